#include "online/OnlineRecords.h"

#include "Omberly/BoothJSON.h"
#include "Omberly/Slug.h"
#include "storage/EventStore.h"
#include "storage/EventStoreFiles.h"

#include <QDir>
#include <QFileInfo>

namespace Snapwell {

namespace {

const QString kRecordFile = QStringLiteral("cloud.json");

template <class Record>
std::optional<Record> readRecord(const QString& path) {
    const auto bytes = EventStoreFiles::readBounded(path, OnlineRecords::maxRecordBytes);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return Omberly::BoothJSON::decoder().decode<Record>(*bytes);
    } catch (const Omberly::DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<QString> OnlineRecords::sessionFolder(const QString& eventID, const QString& session) const {
    if (!Omberly::Slug::isSafeComponent(eventID) || !Omberly::Slug::isSafeComponent(session)) {
        return std::nullopt;
    }
    const QString folder = QDir(m_events->dir()).filePath(eventID + QStringLiteral("/photos/") + session);
    // Only a real folder: a link there would lead uploads and records out of the data folder.
    const QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir()) {
        return std::nullopt;
    }
    return folder;
}

std::optional<CloudEventRecord> OnlineRecords::cloudEvent(const QString& eventID) const {
    if (!Omberly::Slug::isSafeComponent(eventID)) {
        return std::nullopt;
    }
    return readRecord<CloudEventRecord>(QDir(m_events->dir()).filePath(eventID + u'/' + kRecordFile));
}

std::optional<CloudSessionRecord> OnlineRecords::cloudSession(const QString& eventID,
                                                              const QString& session) const {
    const auto folder = sessionFolder(eventID, session);
    if (!folder) {
        return std::nullopt;
    }
    return readRecord<CloudSessionRecord>(QDir(*folder).filePath(kRecordFile));
}

} // namespace Snapwell

namespace Omberly {

QJsonValue JSONCoder<Snapwell::CloudEventRecord>::encode(const Snapwell::CloudEventRecord& record) {
    JSONObjectWriter out;
    out.put(QStringLiteral("publicCode"), record.publicCode);
    out.put(QStringLiteral("confirmed"), record.confirmed);
    out.put(QStringLiteral("galleryURL"), record.galleryURL);
    out.put(QStringLiteral("syncedSignature"), record.syncedSignature);
    out.put(QStringLiteral("codesShown"), record.codesShown);
    return out.take();
}

Snapwell::CloudEventRecord JSONCoder<Snapwell::CloudEventRecord>::decode(const JSONValue& in) {
    in.object();
    Snapwell::CloudEventRecord record;
    record.publicCode = in.required<QString>(u"publicCode");
    record.confirmed = in.required<bool>(u"confirmed");
    record.galleryURL = in.optional<QString>(u"galleryURL");
    record.syncedSignature = in.optional<QString>(u"syncedSignature");
    record.codesShown = in.required<bool>(u"codesShown");
    return record;
}

QJsonValue JSONCoder<Snapwell::CloudSessionRecord>::encode(const Snapwell::CloudSessionRecord& record) {
    JSONObjectWriter out;
    out.put(QStringLiteral("shareCode"), record.shareCode);
    out.put(QStringLiteral("shareURL"), record.shareURL);
    out.put(QStringLiteral("qrShown"), record.qrShown);
    out.put(QStringLiteral("registered"), record.registered);
    out.put(QStringLiteral("uploaded"), record.uploaded);
    return out.take();
}

Snapwell::CloudSessionRecord JSONCoder<Snapwell::CloudSessionRecord>::decode(const JSONValue& in) {
    in.object();
    Snapwell::CloudSessionRecord record;
    record.shareCode = in.required<QString>(u"shareCode");
    record.shareURL = in.optional<QString>(u"shareURL");
    record.qrShown = in.required<bool>(u"qrShown");
    record.registered = in.required<bool>(u"registered");
    record.uploaded = in.required<bool>(u"uploaded");
    return record;
}

} // namespace Omberly
