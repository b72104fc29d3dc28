/*
 * Sends a session's files to Google Drive, into a root folder, an event folder and a session
 * folder nested in that order. perform() runs upload(), which settles the folders, lists what the
 * session folder already holds and sends the rest one file after another through resumable upload
 * sessions. The job's progress map links one run to the next: it holds the session folder, the
 * open upload addresses and the finished files. Folder and listing requests go through call(),
 * which repeats a refused request once, while uploads take their token straight from authorized().
 * Failures travel as exceptions up to perform(), which turns them into an outcome.
 */
#include "online/DriveUploader.h"

#include "Omberly/Slug.h"
#include "Platform/RegularFile.h"
#include "Platform/UserDefaults.h"
#include "online/OnlineLog.h"
#include "online/OnlineRecords.h"
#include "online/UploadFile.h"
#include "storage/EventStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace Snapwell {

namespace {

// Keys of the job's progress map. For a file a.jpg, "upload:a.jpg" holds the address of its open
// upload session and "done:a.jpg" holds "1" once nothing is left to send; "folder" holds the
// session folder's ID.
const QString kUploadPrefix = QStringLiteral("upload:");
const QString kDonePrefix = QStringLiteral("done:");
const QString kFolderKey = QStringLiteral("folder");
const QByteArray kJSONContentType = QByteArrayLiteral("application/json; charset=UTF-8");
// Pieces of a file copied for a resumed upload.
constexpr qint64 kCopyPieceBytes = 1024 * 1024;
// How much of a "Range" answer that makes no sense reaches the log.
constexpr qsizetype kMaxLoggedRange = 80;

// Drive's identifiers; anything else from a settings file or record is not put into a request.
bool isDriveID(const QString& id) {
    // No quote, slash or space gets through, which is what lets an ID be put unescaped into a URL
    // path or between the quotes of a search query.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,200}$"));
    return id == QStringLiteral("root") || pattern.match(id).hasMatch();
}

// A query whose values are percent-encoded in full ("+" included, which a server would read as a
// space).
QString encodedQuery(const QList<std::pair<QString, QString>>& items) {
    // The '&' and '=' added here stay bare as separators, while those inside a name or value are
    // escaped. The result is pure ASCII, so the Latin-1 conversion loses nothing.
    QByteArray out;
    for (const auto& [name, value] : items) {
        if (!out.isEmpty()) {
            out += '&';
        }
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return QString::fromLatin1(out);
}

// A body that is not JSON, or is not an object, gives an empty object, so callers see a missing
// member instead of a parse error.
QJsonObject objectOf(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object();
}

// Where an interrupted upload goes on, from the "Range" of Drive's 308 answer ("bytes=0-99": the first
// 100 bytes arrived); no header means none arrived. None when the answer names no byte of the file, so
// that a claim past its end can neither finish the file nor make a negative length.
std::optional<qint64> resumePoint(const QByteArray& range, qint64 size) {
    if (range.isEmpty()) {
        return 0;
    }
    // Nineteen digits can still exceed a qint64, which is why `ok` is tested as well as the match.
    static const QRegularExpression pattern(QStringLiteral("^bytes=0-([0-9]{1,19})$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(range.trimmed()));
    bool ok = false;
    const qint64 last = match.hasMatch() ? match.captured(1).toLongLong(&ok) : -1;
    // For a file of 100 bytes, "bytes=0-39" gives 40 and "bytes=0-100" gives none. "bytes=0-99"
    // gives 100, the size itself, which the caller must handle as nothing left to send.
    if (!ok || last < 0 || last >= size) {
        return std::nullopt;
    }
    return last + 1;
}

// The rest of a file from `first` on, copied to a temporary file of its own; its path.
QString copyRemainder(const QString& path, qint64 first) {
    Platform::RegularFile source(path, Platform::Links::refuse);
    if (!source.isOpen() || !source.seek(first)) {
        throw UploadFileError(QStringLiteral("Couldn't read ") + QDir(path).dirName() +
                              QStringLiteral(" to resume its upload: ") + source.errorString());
    }
    // The random name together with NewOnly means an existing file is never overwritten. Once the
    // path is returned, the caller has to delete the copy.
    const QString copy =
        QDir(QDir::tempPath())
            .filePath(QStringLiteral("lumabo-drive-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw UploadFileError(QStringLiteral("Couldn't make a temporary copy to resume an upload: ") +
                              out.errorString());
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (;;) {
        const std::optional<QByteArray> piece = source.read(kCopyPieceBytes);
        // No piece means that reading failed, an empty piece that the end was reached. A short
        // write counts as a failure too, and the partial copy is removed here because the caller
        // never learns its path.
        if (!piece || (!piece->isEmpty() && out.write(*piece) != piece->size())) {
            out.close();
            QFile::remove(copy);
            throw UploadFileError(QStringLiteral("Couldn't copy the rest of a file to resume its upload."));
        }
        if (piece->isEmpty()) {
            break;
        }
    }
    // Writes are buffered, so a full disk may show only now. Unnoticed, it would leave a copy
    // shorter than the Content-Length that putBytes() announces.
    if (!out.flush()) {
        out.close();
        QFile::remove(copy);
        throw UploadFileError(QStringLiteral("Couldn't copy the rest of a file to resume its upload."));
    }
    out.close();
    return copy;
}

} // namespace

// `auth` must not be null, as it is used without a test. `defaults` may be null: rootFolderID()
// then finds the folder by name each time and stores nothing.
DriveUploader::DriveUploader(std::shared_ptr<GoogleAuth> auth, EventStore& events,
                             std::shared_ptr<Platform::UserDefaults> defaults)
    : m_auth(std::move(auth)), m_events(events), m_defaults(std::move(defaults)) {}

// No value means ready; otherwise the text says what the queue is waiting for. The configuration
// is tested first, since connecting an account is of no use without it.
SyncReadiness DriveUploader::readiness() const {
    if (!m_auth->config().isUsable()) {
        return QStringLiteral("Google Drive is not set up in this build");
    }
    if (!m_auth->isConnected()) {
        return QStringLiteral("Waiting for Google Drive to be connected");
    }
    return std::nullopt;
}

// Other kinds of job have nothing to do on Drive and count as done. The job is taken by reference,
// so the progress that upload() records stays in the caller's job even when the upload fails; the
// job must outlive the task.
QCoro::Task<SyncOutcome> DriveUploader::perform(SyncJob& job) {
    if (job.kind != SyncJob::Kind::uploadSession) {
        co_return SyncOutcome::done();
    }
    std::optional<SyncOutcome> result;
    std::exception_ptr failure;
    try {
        auto uploading = upload(job);
        result = co_await uploading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (result) {
        co_return *result;
    }
    co_return DriveOutcomes::outcome(failure);
}

// A job without a session, with an unusable event ID, or whose event, folder or files are gone
// ends as done rather than as an error, because there is nothing to send. These tests come before
// the first request, so such a job never reaches the network.
QCoro::Task<SyncOutcome> DriveUploader::upload(SyncJob& job) {
    if (!job.sessionID || !Omberly::Slug::isSafeComponent(job.eventID)) {
        co_return SyncOutcome::done();
    }
    const std::optional<Omberly::Event> event = m_events.event(job.eventID);
    if (!event) {
        co_return SyncOutcome::done();
    }
    const QString sessionID = *job.sessionID;
    const auto folder = OnlineRecords(m_events).sessionFolder(job.eventID, sessionID);
    if (!folder) {
        co_return SyncOutcome::done();
    }
    const QList<SessionUploadFile> files = SessionUploads::files(*folder);
    if (files.isEmpty()) {
        co_return SyncOutcome::done();
    }
    auto findingEvent = eventFolderID(*event);
    const QString eventFolder = co_await findingEvent;

    std::optional<QString> sessionFolder;
    if (job.progress.contains(kFolderKey)) {
        auto checking = folderExists(job.progress.value(kFolderKey));
        if (co_await checking) {
            sessionFolder = job.progress.value(kFolderKey);
        }
    }
    if (!sessionFolder) {
        auto making = findOrCreateFolder(sessionID, eventFolder);
        sessionFolder = co_await making;
        // Recorded before the listing and the uploads, so that a failure in either leaves the
        // folder's ID for the next run, which then needs no search by name.
        job.progress.insert(kFolderKey, *sessionFolder);
    }
    auto listing = children(*sessionFolder);
    const QMap<QString, qint64> present = co_await listing;

    for (const SessionUploadFile& upload : files) {
        const QString done = kDonePrefix + upload.name;
        // Tested before the file is measured, so a finished file need not be readable any more.
        if (job.progress.contains(done)) {
            continue;
        }
        // Measured, never assumed: a file that cannot be read stops the session here.
        const qint64 size = measureUploadFile(upload.local, false).size;
        // Catches a file that Drive completed although its answer never arrived. Name and size
        // decide, not content: a.jpg with 2048 bytes on both sides is marked done unsent. The
        // default of -2 stands for an absent name and differs from the -1 that children() stores
        // for an unknown size; neither can equal a measured size.
        if (!present.isEmpty() && present.value(upload.name, -2) == size) {
            job.progress.insert(done, QStringLiteral("1"));
            continue;
        }
        auto sending = uploadFile(File{upload.local, upload.name, upload.contentType}, size, *sessionFolder,
                                  job.progress);
        // When this throws, the loop ends with the earlier files marked done, and an upload
        // address still stored for this file lets the next run resume it. The address is removed
        // only after the file is marked done.
        co_await sending;
        job.progress.insert(done, QStringLiteral("1"));
        job.progress.remove(kUploadPrefix + upload.name);
    }
    co_return SyncOutcome::done();
}

// The recorded folder ID goes before the name, so an event renamed later keeps its folder as long
// as that folder exists. Only without a usable record is the folder looked up by name and day
// below the root folder.
QCoro::Task<QString> DriveUploader::eventFolderID(Omberly::Event event) {
    const OnlineRecords records(m_events);
    if (const auto record = records.driveEvent(event.id)) {
        auto checking = folderExists(record->folderID);
        if (co_await checking) {
            co_return record->folderID;
        }
    }
    // The day is the local one, so an event late in the evening in UTC can carry the next day's
    // date in its folder name.
    const QString name = event.name + QStringLiteral(" (") +
                         event.date.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")) + u')';
    auto rooting = rootFolderID();
    const QString root = co_await rooting;
    auto finding = findOrCreateFolder(name, root);
    const QString id = co_await finding;
    // Losing the record only costs a search next time.
    records.saveDriveEvent(DriveEventRecord{id, name}, event.id);
    co_return id;
}

// Works like eventFolderID(), with the ID kept in the user defaults instead of an event's record.
QCoro::Task<QString> DriveUploader::rootFolderID() {
    if (const auto stored = m_defaults ? m_defaults->string(rootFolderKey) : std::nullopt) {
        auto checking = folderExists(*stored);
        if (co_await checking) {
            co_return *stored;
        }
    }
    // Drive accepts "root" as an alias for the top folder of the account, so no ID has to be
    // fetched for it.
    auto finding = findOrCreateFolder(rootFolderName, QStringLiteral("root"));
    const QString id = co_await finding;
    if (m_defaults) {
        m_defaults->set(rootFolderKey, id);
    }
    co_return id;
}

// False sends the caller on to find or create another folder. That is why only a malformed ID, a
// 404 or a trashed folder gives false, and other errors throw: a passing server failure must not
// lead to a second folder.
QCoro::Task<bool> DriveUploader::folderExists(QString id) {
    if (!isDriveID(id) || id == QStringLiteral("root")) {
        co_return false;
    }
    QUrl url = apiURL(QStringLiteral("/drive/v3/files/") + id);
    url.setQuery(QStringLiteral("fields=id,trashed"));
    auto calling = call(QByteArrayLiteral("GET"), url);
    const HTTPResponse response = co_await calling;
    if (response.status == 404) {
        co_return false;
    }
    check(response);
    // Drive still answers for a folder in the trash, so a success alone does not prove it usable.
    // An answer without the flag counts as existing.
    const QJsonValue trashed = objectOf(response.body).value(QStringLiteral("trashed"));
    co_return trashed.isBool() ? !trashed.toBool() : true;
}

QCoro::Task<QString> DriveUploader::findOrCreateFolder(QString name, QString parent) {
    if (!isDriveID(parent)) {
        throw DriveError::http(0, QStringLiteral("not a Drive folder identifier"));
    }
    QString escaped = name;
    // Backslashes have to be doubled before quotes are escaped. "It's" becomes "It\'s"; in the
    // opposite order the new backslash would be doubled as well, and the quote would end the
    // string early.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("\\'"));
    const QString q = QStringLiteral("name = '") + escaped + QStringLiteral("' and mimeType = '") +
                      folderMimeType + QStringLiteral("' and '") + parent +
                      QStringLiteral("' in parents and trashed = false");
    QUrl search = apiURL(QStringLiteral("/drive/v3/files"));
    search.setQuery(encodedQuery({{QStringLiteral("q"), q},
                                  {QStringLiteral("fields"), QStringLiteral("files(id)")},
                                  {QStringLiteral("spaces"), QStringLiteral("drive")}}),
                    QUrl::StrictMode);
    auto searching = call(QByteArrayLiteral("GET"), search);
    const HTTPResponse found = co_await searching;
    check(found);
    const QJsonArray matches = objectOf(found.body).value(QStringLiteral("files")).toArray();
    // Drive allows several folders of the same name in one place; the first one listed is used. If
    // it has no usable ID, a new folder is made.
    if (!matches.isEmpty()) {
        if (const auto id = GoogleSignIn::textMember(matches.first().toObject(), QStringLiteral("id"))) {
            co_return *id;
        }
    }
    QUrl create = apiURL(QStringLiteral("/drive/v3/files"));
    create.setQuery(QStringLiteral("fields=id"));
    const QJsonObject body{{QStringLiteral("name"), name},
                           {QStringLiteral("mimeType"), folderMimeType},
                           {QStringLiteral("parents"), QJsonArray{parent}}};
    auto creating = call(QByteArrayLiteral("POST"), create,
                         QJsonDocument(body).toJson(QJsonDocument::Compact), kJSONContentType);
    const HTTPResponse made = co_await creating;
    check(made);
    const auto id = GoogleSignIn::textMember(objectOf(made.body), QStringLiteral("id"));
    // A success without an ID is still an error, since the files would have no parent to go to.
    if (!id) {
        throw DriveError::http(made.status, QStringLiteral("no folder id"));
    }
    co_return *id;
}

// Maps file names to sizes for the comparison in upload(). When two files share a name, the one
// listed later replaces the earlier.
QCoro::Task<QMap<QString, qint64>> DriveUploader::children(QString folderID) {
    if (!isDriveID(folderID)) {
        throw DriveError::http(0, QStringLiteral("not a Drive folder identifier"));
    }
    QUrl url = apiURL(QStringLiteral("/drive/v3/files"));
    url.setQuery(encodedQuery({{QStringLiteral("q"),
                                u'\'' + folderID + QStringLiteral("' in parents and trashed = false")},
                               {QStringLiteral("fields"), QStringLiteral("files(name,size)")},
                               {QStringLiteral("pageSize"), QStringLiteral("100")}}),
                 QUrl::StrictMode);
    auto listing = call(QByteArrayLiteral("GET"), url);
    const HTTPResponse response = co_await listing;
    check(response);
    QMap<QString, qint64> sizes;
    for (const QJsonValue& entry : objectOf(response.body).value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = entry.toObject();
        const auto name = GoogleSignIn::textMember(file, QStringLiteral("name"));
        if (!name) {
            continue;
        }
        // Drive sends sizes as decimal strings. An entry without one, such as a folder, is kept
        // with -1, so its name is known but matches no local file.
        bool ok = false;
        const qint64 size = file.value(QStringLiteral("size")).toString().toLongLong(&ok);
        sizes.insert(*name, ok ? size : -1);
    }
    co_return sizes;
}

// A stored session is asked first how far it got; then the file is complete, is resumed, or gets a
// new session. `progress` is changed between suspensions and must outlive the task, while the
// other arguments are copies held by the coroutine.
QCoro::Task<> DriveUploader::uploadFile(File file, qint64 size, QString parent, Progress& progress) {
    const QString key = kUploadPrefix + file.name;
    const std::shared_ptr<HTTPTransport> transport = m_auth->transport();
    if (progress.contains(key)) {
        const QUrl session(progress.value(key), QUrl::StrictMode);
        if (!isUploadAddress(session)) {
            // Never sent anywhere with the token: a new session takes its place.
            qCWarning(lcOnline).noquote() << QStringLiteral(
                "DriveUploader: dropped a stored upload address outside Drive's upload host");
            progress.remove(key);
        } else {
            auto authorizing = authorized(QByteArrayLiteral("PUT"), session);
            HTTPRequest probe = co_await authorizing;
            probe.setHeader(QByteArrayLiteral("Content-Range"),
                            QByteArrayLiteral("bytes */") + QByteArray::number(size));
            probe.setHeader(QByteArrayLiteral("Content-Length"), QByteArrayLiteral("0"));
            probe.body = QByteArray();
            auto probing = transport->data(std::move(probe));
            const HTTPResponse answer = co_await probing;
            // The last byte had arrived in an earlier run and only the answer was lost, so sending
            // again would make a duplicate.
            if (answer.status == 200 || answer.status == 201) {
                co_return;
            }
            const std::optional<qint64> resume =
                answer.status == 308 ? resumePoint(answer.header("Range"), size) : std::nullopt;
            // With 1000 bytes and "bytes=0-399" the upload goes on at 400. With "bytes=0-999" the
            // resume point is 1000, not below the size, and the session is dropped below.
            if (resume && *resume < size) {
                auto sending = putBytes(file, *resume, size, session);
                co_await sending;
                co_return;
            }
            if (answer.status == 308) {
                // Drive holds every byte yet never completed the file, or claims bytes the file does not
                // have: nothing in this session can be trusted, and a new one takes its place.
                qCWarning(lcOnline).noquote()
                    << QStringLiteral("DriveUploader: dropped an upload session that reported bytes ") +
                           QString::fromLatin1(answer.header("Range").left(kMaxLoggedRange)) +
                           QStringLiteral(" of ") + QString::number(size);
                progress.remove(key);
            } else if (answer.status == 404 || answer.status == 410) {
                // Drive no longer knows the session, as happens once it has expired, so the upload
                // starts over.
                progress.remove(key);
            } else {
                // An error such as 500 throws here with the address still stored, so a later run
                // can ask the same session again.
                check(answer);
            }
        }
    }
    QUrl start = m_auth->endpoints().driveUpload;
    start.setPath(QStringLiteral("/upload/drive/v3/files"));
    start.setQuery(QStringLiteral("uploadType=resumable&fields=id"));
    auto authorizing = authorized(QByteArrayLiteral("POST"), start);
    HTTPRequest request = co_await authorizing;
    // This type describes the JSON in the request's body; the two X-Upload headers announce the
    // file that follows in a request of its own.
    request.setHeader(QByteArrayLiteral("Content-Type"), kJSONContentType);
    request.setHeader(QByteArrayLiteral("X-Upload-Content-Type"), file.contentType.toUtf8());
    request.setHeader(QByteArrayLiteral("X-Upload-Content-Length"), QByteArray::number(size));
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("name"), file.name},
                                             {QStringLiteral("parents"), QJsonArray{parent}}})
                       .toJson(QJsonDocument::Compact);
    auto starting = transport->data(std::move(request));
    const HTTPResponse started = co_await starting;
    check(started);
    const QUrl session(QString::fromUtf8(started.header("Location")), QUrl::StrictMode);
    // The address in the answer passes the same test as a stored one, because the access token is
    // sent to it along with the file.
    if (started.header("Location").isEmpty() || !isUploadAddress(session)) {
        throw DriveError::http(started.status, QStringLiteral("no upload session"));
    }
    // Stored before the first byte is sent; otherwise an interruption in putBytes() would leave no
    // session to resume. The fully encoded form can be parsed again in strict mode.
    progress.insert(key, session.toString(QUrl::FullyEncoded));
    auto sending = putBytes(file, 0, size, session);
    co_await sending;
}

QCoro::Task<> DriveUploader::putBytes(File file, qint64 first, qint64 size, QUrl session) {
    // The lower bound of 1 lets an empty file through with `first` 0. A file of 5 bytes allows 0
    // to 4, and 5 is refused because no range could be written for it.
    if (first < 0 || first >= std::max<qint64>(size, 1)) {
        throw DriveError::http(0, QStringLiteral("no bytes left to send"));
    }
    std::optional<QString> copy;
    // The transport takes a path and no offset, so the rest of a file has to become a file of its
    // own.
    if (first > 0) {
        copy = copyRemainder(file.local, first);
    }
    std::exception_ptr failure;
    try {
        auto authorizing = authorized(QByteArrayLiteral("PUT"), session);
        HTTPRequest request = co_await authorizing;
        request.setHeader(QByteArrayLiteral("Content-Type"), file.contentType.toUtf8());
        // Resuming 1000 bytes at 400 gives a length of 600 and the range "bytes 400-999/1000". The
        // range's end is inclusive, hence the size minus one. A whole file goes without a range.
        request.setHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(size - first));
        if (first > 0) {
            request.setHeader(QByteArrayLiteral("Content-Range"),
                              QByteArrayLiteral("bytes ") + QByteArray::number(first) + '-' +
                                  QByteArray::number(size - 1) + '/' + QByteArray::number(size));
        }
        const std::shared_ptr<HTTPTransport> transport = m_auth->transport();
        auto sending = transport->upload(std::move(request), copy.value_or(file.local));
        const HTTPResponse answer = co_await sending;
        check(answer);
        // Only Drive's answer that the file is complete makes it done; any other success is not one.
        if (answer.status != 200 && answer.status != 201) {
            throw DriveError::http(answer.status, QStringLiteral("the upload was not completed"));
        }
    } catch (...) {
        // Held back until the temporary copy is removed, so success and failure share one cleanup,
        // and then thrown on unchanged.
        failure = std::current_exception();
    }
    if (copy) {
        QFile::remove(*copy);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Taking the token may suspend, so the request is built only afterwards. Callers have to make sure
// that the address belongs to Drive, since only its form is tested here.
QCoro::Task<HTTPRequest> DriveUploader::authorized(QByteArray method, QUrl url) {
    if (!url.isValid()) {
        throw DriveError::http(0, QStringLiteral("not a valid address"));
    }
    auto taking = m_auth->validAccessToken(QDateTime::currentDateTimeUtc());
    const QString token = co_await taking;
    HTTPRequest request;
    request.url = url;
    request.method = method;
    // A redirect would take the request to an address that no check here has seen, so it comes
    // back as an ordinary answer, which check() rejects.
    request.followRedirects = false;
    request.setHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());
    co_return request;
}

QCoro::Task<HTTPResponse> DriveUploader::call(QByteArray method, QUrl url, std::optional<QByteArray> body,
                                              QByteArray contentType) {
    const std::shared_ptr<HTTPTransport> transport = m_auth->transport();
    for (int attempt = 0;; ++attempt) {
        // Built anew in each round, because the earlier request was moved away and carried the
        // refused token. There are at most two rounds: a second 401 is returned, and the caller's
        // check() throws it.
        auto authorizing = authorized(method, url);
        HTTPRequest request = co_await authorizing;
        request.body = body;
        if (!contentType.isEmpty()) {
            request.setHeader(QByteArrayLiteral("Content-Type"), contentType);
        }
        auto sending = transport->data(std::move(request));
        HTTPResponse response = co_await sending;
        if (response.status == 401 && attempt == 0) {
            // One silent renewal of the access token.
            m_auth->clearAccessToken();
            continue;
        }
        co_return response;
    }
}

// Everything outside 200 to 299 throws, including the 308 of an unfinished upload, so uploadFile()
// reads that status before it calls this. After a 401 the token is dropped, which makes the next
// request ask for another.
void DriveUploader::check(const HTTPResponse& response) {
    if (response.status >= 200 && response.status <= 299) {
        return;
    }
    if (response.status == 401) {
        m_auth->clearAccessToken();
    }
    throw DriveError::http(response.status, QString::fromUtf8(response.body.left(maxErrorBytes)));
}

QUrl DriveUploader::apiURL(const QString& path) const {
    QUrl url = m_auth->endpoints().driveAPI;
    url.setPath(path);
    return url;
}

// Guards where the token and the files go. Ports are compared as written, so an explicit port
// differs from an omitted one even when it is the scheme's default. User information in the
// address is refused.
bool DriveUploader::isUploadAddress(const QUrl& address) const {
    const QUrl& upload = m_auth->endpoints().driveUpload;
    return address.isValid() && !address.isRelative() && address.scheme() == upload.scheme() &&
           address.host().compare(upload.host(), Qt::CaseInsensitive) == 0 &&
           address.port() == upload.port() && address.userInfo().isEmpty() &&
           address.path().startsWith(QStringLiteral("/upload/"));
}

// Built from the stored record without asking Drive, so the folder may have been deleted since.
// There is no link before the first upload has recorded a folder.
std::optional<QUrl> DriveUploader::folderLink(const QString& eventID) const {
    const auto record = OnlineRecords(m_events).driveEvent(eventID);
    if (!record || !isDriveID(record->folderID)) {
        return std::nullopt;
    }
    QUrl link = m_auth->endpoints().driveWeb;
    link.setPath(QStringLiteral("/drive/folders/") + record->folderID);
    return link;
}

} // namespace Snapwell
