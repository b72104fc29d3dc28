#pragma once

#include "Omberly/JSONCoding.h"

#include <QString>

#include <optional>

namespace Snapwell {

class EventStore;

// An event's online sharing record, "cloud.json" in the event's folder.
struct CloudEventRecord {
    QString publicCode;
    bool confirmed = false;
    std::optional<QString> galleryURL;
    std::optional<QString> syncedSignature;
    bool codesShown = false;
    friend bool operator==(const CloudEventRecord&, const CloudEventRecord&) = default;
};

// A session's online sharing record, "cloud.json" in the session's folder.
struct CloudSessionRecord {
    QString shareCode;
    std::optional<QString> shareURL;
    bool qrShown = false;
    bool registered = false;
    bool uploaded = false;
    friend bool operator==(const CloudSessionRecord&, const CloudSessionRecord&) = default;
};

// Finds the event and session folders that online sharing keeps its records in, and reads those
// records. A record that cannot be read counts as none.
class OnlineRecords {
public:
    // The most bytes read of a record; they are a few hundred.
    static constexpr qint64 maxRecordBytes = 64 * 1024;

    explicit OnlineRecords(const EventStore& events) : m_events(&events) {}

    // "<event>/photos/<session>" when both names are safe and it exists.
    std::optional<QString> sessionFolder(const QString& eventID, const QString& session) const;
    std::optional<CloudEventRecord> cloudEvent(const QString& eventID) const;
    std::optional<CloudSessionRecord> cloudSession(const QString& eventID, const QString& session) const;

private:
    const EventStore* m_events;
};

} // namespace Snapwell

// Every member without a value is required.
template <>
struct Omberly::JSONCoder<Snapwell::CloudEventRecord> {
    static QJsonValue encode(const Snapwell::CloudEventRecord& record);
    static Snapwell::CloudEventRecord decode(const JSONValue& in);
};

template <>
struct Omberly::JSONCoder<Snapwell::CloudSessionRecord> {
    static QJsonValue encode(const Snapwell::CloudSessionRecord& record);
    static Snapwell::CloudSessionRecord decode(const JSONValue& in);
};
