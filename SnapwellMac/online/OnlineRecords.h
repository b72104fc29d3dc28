#pragma once

#include "Omberly/BoothJSON.h"
#include "Omberly/JSONCoding.h"

#include <QIODevice>
#include <QList>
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

// The Google Drive folder of an event, "drive.json" in the event's folder.
struct DriveEventRecord {
    QString folderID;
    QString folderName;
    friend bool operator==(const DriveEventRecord&, const DriveEventRecord&) = default;
};

// Finds the event and session folders that online sharing keeps its records in, and reads and writes
// those records. A record that cannot be read counts as none; every write replaces the whole file in one
// step, so that a reader sees the old or the new record.
class OnlineRecords {
public:
    // The most bytes read of a record; they are a few hundred.
    static constexpr qint64 maxRecordBytes = 64 * 1024;
    static const QString cloudRecordFile; // "cloud.json"
    static const QString driveRecordFile; // "drive.json"

    explicit OnlineRecords(const EventStore& events) : m_events(&events) {}

    // "<events>/<event>" when the name is safe and it exists.
    std::optional<QString> eventFolder(const QString& eventID) const;
    // "<event>/photos/<session>" when both names are safe and it exists.
    std::optional<QString> sessionFolder(const QString& eventID, const QString& session) const;
    std::optional<CloudEventRecord> cloudEvent(const QString& eventID) const;
    std::optional<CloudSessionRecord> cloudSession(const QString& eventID, const QString& session) const;
    std::optional<DriveEventRecord> driveEvent(const QString& eventID) const;

    // Writes the event's record when its folder exists (a record never makes an event folder); true
    // when it is stored.
    bool saveCloudEvent(const CloudEventRecord& record, const QString& eventID) const;
    // Writes the session's record when its folder exists; true when it is stored.
    bool saveCloudSession(const CloudSessionRecord& record, const QString& eventID,
                          const QString& session) const;
    bool saveDriveEvent(const DriveEventRecord& record, const QString& eventID) const;
    // The session's record, or a new one with a fresh share code, written at once; nothing without a
    // session folder or when no secure code can be made. A record that cannot be read is replaced.
    // The new record comes back also when writing it failed: read it back to know it is stored.
    std::optional<CloudSessionRecord> ensureCloudSession(const QString& eventID,
                                                         const QString& session) const;

    // A new event record with a fresh public code; nothing when no secure code can be made.
    static std::optional<CloudEventRecord> newCloudEvent();

    // Any record as sorted, indented JSON, replacing the file at `path` in one step; the folder must
    // exist. True when it is stored.
    template <class Record>
    static bool write(const Record& record, const QString& path) {
        return writeBytes(Omberly::BoothJSON::encoder().encode(record), path);
    }

private:
    static bool writeBytes(const QByteArray& bytes, const QString& path);

    const EventStore* m_events;
};

// One file of a session as it goes online.
struct SessionUploadFile {
    QString local;       // the file in the session folder
    QString name;        // its name online
    QString contentType; // its MIME type
    friend bool operator==(const SessionUploadFile&, const SessionUploadFile&) = default;
};

// Which files of an archived session go online, and their sizes and hashes.
namespace SessionUploads {

// The most files of one session that go online.
inline constexpr qsizetype maxFiles = 12;

// collage.jpg, collage.gif and poses.gif when they exist, then the shots in capture order as
// shot-01.jpg, shot-02.jpg...; at most maxFiles in all.
QList<SessionUploadFile> files(const QString& sessionFolder);
// The file's size in bytes; 0 when it cannot be known.
qint64 size(const QString& file);
// The SHA-256 of the whole file as 64 lower-case hex digits, read in 1 MiB pieces; nothing when it is
// no regular file or cannot be read to its end: a hash of part of a file would pass for the file.
std::optional<QString> sha256(const QString& file);
std::optional<QString> sha256(QIODevice& device);

} // namespace SessionUploads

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

template <>
struct Omberly::JSONCoder<Snapwell::DriveEventRecord> {
    static QJsonValue encode(const Snapwell::DriveEventRecord& record);
    static Snapwell::DriveEventRecord decode(const JSONValue& in);
};
