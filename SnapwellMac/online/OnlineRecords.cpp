/*
 * Turns event and session names into paths below the event store's folder and keeps small JSON
 * records there. Names pass the Slug check before they become part of a path. Loads end in
 * readRecord, where a failed read or decode looks like a missing record; saves first ask for an
 * existing folder and then replace the file. The SessionUploads functions pick a session's files
 * for upload and hash them. The JSONCoder functions at the end fix the keys on disk, so encode and
 * decode have to change together.
 */
#include "online/OnlineRecords.h"

#include "Omberly/BoothJSON.h"
#include "Omberly/Slug.h"
#include "Platform/RegularFile.h"
#include "online/SecureRandom.h"
#include "storage/EventStore.h"
#include "storage/EventStoreFiles.h"
#include "storage/SessionStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace Snapwell {

namespace {

const QString kRecordFile = QStringLiteral("cloud.json");
// Large animations are hashed a piece at a time, in constant memory.
constexpr qint64 kHashChunkBytes = 1024 * 1024;

// A missing file, a failed read and JSON that does not fit the record all come out as nothing, so
// callers cannot tell them apart. ensureCloudSession builds on this: it replaces a damaged record
// the same way it makes a first one.
template <class Record>
std::optional<Record> readRecord(const QString& path) {
    const auto bytes = EventStoreFiles::readBounded(path, OnlineRecords::maxRecordBytes);
    if (!bytes) {
        return std::nullopt;
    }
    // The decoder reports bad content by throwing. Only its own error is turned into nothing here;
    // any other exception goes on to the caller.
    try {
        return Omberly::BoothJSON::decoder().decode<Record>(*bytes);
    } catch (const Omberly::DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

const QString OnlineRecords::cloudRecordFile = QStringLiteral("cloud.json");
const QString OnlineRecords::driveRecordFile = QStringLiteral("drive.json");

std::optional<QString> OnlineRecords::eventFolder(const QString& eventID) const {
    // Checked before the name is joined to the path: a separator or ".." in it could lead to
    // another folder.
    if (!Omberly::Slug::isSafeComponent(eventID)) {
        return std::nullopt;
    }
    const QString folder = QDir(m_events->dir()).filePath(eventID);
    const QFileInfo info(folder);
    // isDir follows links, so a link to a folder would pass it; isSymLink has to be asked as well.
    if (info.isSymLink() || !info.isDir()) {
        return std::nullopt;
    }
    return folder;
}

std::optional<QString> OnlineRecords::sessionFolder(const QString& eventID, const QString& session) const {
    if (!Omberly::Slug::isSafeComponent(eventID) || !Omberly::Slug::isSafeComponent(session)) {
        return std::nullopt;
    }
    // Event "gala" with session "s1" gives "gala/photos/s1" below the store's folder.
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
    // A missing event folder needs no case of its own: the file in it cannot be read either, which
    // gives nothing.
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

std::optional<DriveEventRecord> OnlineRecords::driveEvent(const QString& eventID) const {
    if (!Omberly::Slug::isSafeComponent(eventID)) {
        return std::nullopt;
    }
    return readRecord<DriveEventRecord>(QDir(m_events->dir()).filePath(eventID + u'/' + driveRecordFile));
}

bool OnlineRecords::saveCloudEvent(const CloudEventRecord& record, const QString& eventID) const {
    const auto folder = eventFolder(eventID);
    // Without a folder the && stops before *folder is read, and the save counts as failed.
    return folder && write(record, QDir(*folder).filePath(kRecordFile));
}

bool OnlineRecords::saveCloudSession(const CloudSessionRecord& record, const QString& eventID,
                                     const QString& session) const {
    const auto folder = sessionFolder(eventID, session);
    return folder && write(record, QDir(*folder).filePath(kRecordFile));
}

bool OnlineRecords::saveDriveEvent(const DriveEventRecord& record, const QString& eventID) const {
    const auto folder = eventFolder(eventID);
    return folder && write(record, QDir(*folder).filePath(driveRecordFile));
}

std::optional<CloudSessionRecord> OnlineRecords::ensureCloudSession(const QString& eventID,
                                                                    const QString& session) const {
    if (auto existing = cloudSession(eventID, session)) {
        return existing;
    }
    // Asked before a code is made: cloudSession gives nothing both for a missing record and for a
    // missing folder, and only the first may lead to a new record.
    if (!sessionFolder(eventID, session)) {
        return std::nullopt;
    }
    const std::optional<QString> code = SecureRandom::makeCode();
    if (!code) {
        return std::nullopt;
    }
    CloudSessionRecord record;
    record.shareCode = *code;
    saveCloudSession(record, eventID, session);
    return record;
}

// The record exists in memory only until the caller saves it. confirmed and codesShown start as
// false, so OnlineSharing::galleryLink makes no link from it yet.
std::optional<CloudEventRecord> OnlineRecords::newCloudEvent() {
    const std::optional<QString> code = SecureRandom::makeCode();
    if (!code) {
        return std::nullopt;
    }
    CloudEventRecord record;
    record.publicCode = *code;
    return record;
}

bool OnlineRecords::writeBytes(const QByteArray& bytes, const QString& path) {
    // writeAtomically hands back something only when it failed, so the negation turns its result
    // into "stored".
    return !EventStoreFiles::writeAtomically(path, bytes);
}

namespace SessionUploads {

QList<SessionUploadFile> files(const QString& sessionFolder) {
    QList<SessionUploadFile> out;
    const QDir folder(sessionFolder);
    // These come before the shots so that the limit on files can only cut off shots, never a
    // collage or an animation.
    for (const auto& [name, type] : {std::pair{QStringLiteral("collage.jpg"), QStringLiteral("image/jpeg")},
                                     std::pair{QStringLiteral("collage.gif"), QStringLiteral("image/gif")},
                                     std::pair{QStringLiteral("poses.gif"), QStringLiteral("image/gif")}}) {
        if (QFileInfo::exists(folder.filePath(name))) {
            out.append({folder.filePath(name), name, type});
        }
    }
    const QStringList shots = SessionStore::shotFiles(sessionFolder);
    // With all three files above present, nine shots still fit (3 + 9 = 12), shot-01.jpg to
    // shot-09.jpg; with none of them, twelve do. i starts at 0, so the online number is i + 1,
    // padded to two digits.
    for (qsizetype i = 0; i < shots.size() && out.size() < maxFiles; ++i) {
        out.append({shots[i], QStringLiteral("shot-%1.jpg").arg(i + 1, 2, 10, QChar(u'0')),
                    QStringLiteral("image/jpeg")});
    }
    return out;
}

qint64 size(const QString& file) {
    const QFileInfo info(file);
    return info.exists() ? info.size() : 0;
}

std::optional<QString> sha256(QIODevice& device) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(kHashChunkBytes, Qt::Uninitialized);
    for (;;) {
        // A read may fill only part of the buffer, so just the first got bytes are hashed; the
        // rest is uninitialized or left from the piece before. A file of 2.5 MiB can come as 1, 1
        // and 0.5 MiB, then 0 ends the loop. A negative result is an error and gives no hash at
        // all.
        const qint64 got = device.read(chunk.data(), chunk.size());
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        hash.addData(QByteArrayView(chunk.constData(), got));
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<QString> sha256(const QString& file) {
    // Only a regular file: a FIFO could stall the hash, a device feed it without end.
    const Platform::RegularFile source(file);
    // QFile gets a duplicate of its own to close, apart from the descriptor that source holds. -1
    // covers both a file that was not opened and a dup that failed.
    const int fd = source.isOpen() ? ::dup(source.descriptor()) : -1;
    if (fd < 0) {
        return std::nullopt;
    }
    QFile device;
    // Once open succeeds, AutoCloseHandle makes QFile close the duplicate; after a failed open it
    // still has to be closed by hand.
    if (!device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return sha256(device);
}

} // namespace SessionUploads

} // namespace Snapwell

namespace Omberly {

// The keys are the file format: renaming one makes records already on disk unreadable to decode
// below.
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
    // A further required key would make files written without it count as no record, and the event
    // would then get a new public code. New members are better read as optional.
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
    // The share code is part of links already given out, so a record without one is not usable and
    // fails as a whole.
    record.shareCode = in.required<QString>(u"shareCode");
    record.shareURL = in.optional<QString>(u"shareURL");
    record.qrShown = in.required<bool>(u"qrShown");
    record.registered = in.required<bool>(u"registered");
    record.uploaded = in.required<bool>(u"uploaded");
    return record;
}

} // namespace Omberly

namespace Omberly {

QJsonValue JSONCoder<Snapwell::DriveEventRecord>::encode(const Snapwell::DriveEventRecord& record) {
    JSONObjectWriter out;
    out.put(QStringLiteral("folderID"), record.folderID);
    out.put(QStringLiteral("folderName"), record.folderName);
    return out.take();
}

Snapwell::DriveEventRecord JSONCoder<Snapwell::DriveEventRecord>::decode(const JSONValue& in) {
    in.object();
    Snapwell::DriveEventRecord record;
    record.folderID = in.required<QString>(u"folderID");
    record.folderName = in.required<QString>(u"folderName");
    return record;
}

} // namespace Omberly
