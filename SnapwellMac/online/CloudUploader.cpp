/*
 * Carries out sync jobs against the online gallery service and turns the way each one ends into a
 * SyncOutcome. perform() hands session uploads to upload() and the hide and delete jobs to
 * change(); what they throw is sorted by outcome(). An upload keeps a fixed order: put the event,
 * find or register the session, send the files the service lacks, then complete the session. Codes
 * and progress are saved in local records along the way, so a later run picks up where the last
 * one stopped. A code the service reports as taken is replaced only while no QR code with it has
 * been shown.
 */
#include "online/CloudUploader.h"

#include "Omberly/BoothJSON.h"
#include "Omberly/HexColor.h"
#include "Omberly/Slug.h"
#include "online/OnlineLog.h"
#include "online/UploadFile.h"
#include "storage/EventStore.h"

#include <QDir>
#include <QJsonDocument>
#include <QMap>
#include <QTextBoundaryFinder>

namespace Snapwell {

namespace {

// The service shows at most this many characters of an event's name.
constexpr qsizetype kMaxNameCharacters = 120;
// Fresh codes tried in one run when the service says a code is taken.
constexpr int kMaxFreshCodes = 2;

const QString kInvalidID = QStringLiteral("Invalid id");
const QString kCodeTaken = QStringLiteral("code_taken");

// The first `count` user-perceived characters.
QString leftCharacters(const QString& text, qsizetype count) {
    // Counts graphemes, so that an emoji or a letter with a combining accent is not cut in half.
    // For "e", a combining accent, "a", "b" and a count of 2, the boundaries reached are 2 and 3,
    // and the first three UTF-16 units are kept.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count && finder.toNextBoundary() != -1) {
        ++taken;
    }
    // Fewer characters than `count` means that the text ended first, so all of it is returned.
    return taken < count ? text : text.left(finder.position());
}

// `error` must not be null, as rethrowing a null exception_ptr is undefined; callers ask only
// after a request has failed. The same holds for isNotFound() and outcomeOf().
bool isCodeTaken(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CloudAPIError& api) {
        return api.code() == kCodeTaken;
    } catch (...) {
        return false;
    }
}

bool isNotFound(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CloudAPIError& api) {
        return api.status() == 404;
    } catch (...) {
        return false;
    }
}

SyncOutcome outcomeOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return CloudUploader::outcome(e);
    } catch (...) {
        return SyncOutcome::retry(QStringLiteral("The upload failed."));
    }
}

// Both keys must come from CloudConfig::cloudID(): its pattern admits no slash, so an id can't add
// a level to the path.
QString sessionPath(const QString& eventKey, const QString& sessionKey) {
    return QStringLiteral("/v1/events/") + eventKey + QStringLiteral("/sessions/") + sessionKey;
}

} // namespace

CloudUploader::CloudUploader(std::shared_ptr<CloudClient> client, EventStore& events)
    : m_client(std::move(client)), m_events(events), m_records(events) {}

std::optional<QString> CloudUploader::readiness() const {
    // Looks at the address alone. A missing booth key shows up only when a token is fetched, and
    // outcome() then answers with a retry.
    if (!m_client->isSetUp()) {
        return QStringLiteral("The online gallery is not set up in this installation");
    }
    return std::nullopt;
}

QJsonObject CloudUploader::eventBody(const Omberly::Event& event, const QString& code) {
    // A title of blanks alone counts as none, and the event's own name is sent.
    const QString title = event.branding.title.value_or(QString()).trimmed();
    QJsonObject body{
        {QStringLiteral("name"), leftCharacters(title.isEmpty() ? event.name : title, kMaxNameCharacters)},
        {QStringLiteral("date"), event.date.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"))},
        {QStringLiteral("publicGallery"), event.settings.publicGallery.value_or(false)},
        {QStringLiteral("publicCode"), code},
    };
    // A colour that can't be parsed is left out of the body. The zero fill keeps leading zeros:
    // 0x00AAFF is sent as "#00AAFF", not "#AAFF".
    if (const auto accent = Omberly::parseHexColor(event.branding.accentHex)) {
        body.insert(QStringLiteral("accent"),
                    QString(u'#' + QStringLiteral("%1").arg(*accent, 6, 16, QLatin1Char('0')).toUpper()));
    }
    return body;
}

// Tells upload() whether the service has the event's present details: name, date, gallery setting
// and accent. The public code is kept out, so a new code alone doesn't change the signature. The
// date is taken in local time, so another time zone can change it.
QString CloudUploader::signature(const Omberly::Event& event) {
    // Slashes escaped as well-known JSON writers do, so the text is the same wherever it was made.
    QString text =
        QString::fromUtf8(QJsonDocument(eventBody(event, QString())).toJson(QJsonDocument::Compact));
    text.replace(u'/', QStringLiteral("\\/"));
    return text;
}

SyncOutcome CloudUploader::outcome(const std::exception& error) {
    if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
        if (transport->meansOffline()) {
            return SyncOutcome::offline(CloudClient::describe(error));
        }
        return SyncOutcome::retry(transport->description());
    }
    if (const auto* api = dynamic_cast<const CloudAPIError*>(&error)) {
        // Either sign of a full storage is enough, and it is tested before the general rules,
        // which would answer with a retry or a failure.
        if (api->status() == 402 || api->code() == QStringLiteral("quota_exceeded")) {
            return SyncOutcome::paused(SyncPause::storageFull());
        }
        // Tested before the permanent codes, so a 503 is retried even if its body names one of
        // them. A 401 gets here after send() has already tried a fresh token.
        if (api->status() >= 500 || api->status() == 429 || api->status() == 401) {
            return SyncOutcome::retry(CloudClient::describe(error));
        }
        // Errors about the session's own content or names, which the same request would meet
        // again. Codes not listed here, "http_404" among them, are retried.
        static const QStringList permanent{
            QStringLiteral("too_many_files"),   QStringLiteral("file_too_large"),
            QStringLiteral("content_mismatch"), QStringLiteral("invalid_name"),
            QStringLiteral("invalid_id"),       QStringLiteral("unsupported_media_type"),
            QStringLiteral("no_files"),
        };
        if (permanent.contains(api->code())) {
            return SyncOutcome::failed(QStringLiteral("Couldn't put a session online: ") +
                                       CloudClient::describe(error));
        }
        return SyncOutcome::retry(CloudClient::describe(error));
    }
    // Everything else is retried with its own sentence, including setup errors and answers that
    // couldn't be decoded.
    return SyncOutcome::retry(CloudClient::describe(error));
}

void CloudUploader::saveEvent(CloudEventRecord record, const QString& eventID) {
    // `record` was read before the requests, and a QR code may have been shown while they ran.
    // Taking over the stored flag keeps the older copy from erasing that, which would let a code
    // guests already have be replaced. saveSession() does the same for qrShown.
    if (const auto stored = m_records.cloudEvent(eventID)) {
        record.codesShown = record.codesShown || stored->codesShown;
    }
    m_records.saveCloudEvent(record, eventID);
}

void CloudUploader::saveSession(CloudSessionRecord record, const QString& eventID, const QString& session) {
    if (const auto stored = m_records.cloudSession(eventID, session)) {
        record.qrShown = record.qrShown || stored->qrShown;
    }
    m_records.saveCloudSession(record, eventID, session);
}

QCoro::Task<SyncOutcome> CloudUploader::perform(SyncJob& job) {
    // Both branches work on this copy, so nothing reads the caller's `job` after the coroutine has
    // first been suspended.
    const SyncJob copy = job;
    std::optional<SyncOutcome> result;
    std::exception_ptr failure;
    try {
        if (copy.kind == SyncJob::Kind::uploadSession) {
            auto uploading = upload(copy);
            result = co_await uploading;
        } else {
            auto changing = change(copy);
            result = co_await changing;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (result) {
        co_return *result;
    }
    co_return outcomeOf(failure);
}

QCoro::Task<SyncOutcome> CloudUploader::change(SyncJob job) {
    const auto eventKey = CloudConfig::cloudID(job.eventID);
    if (!eventKey) {
        co_return SyncOutcome::failed(kInvalidID);
    }
    const auto sessionKey = job.sessionID ? CloudConfig::cloudID(*job.sessionID) : std::nullopt;
    // Deleting an event is the one kind that needs no session id.
    if (job.kind != SyncJob::Kind::deleteEvent && !sessionKey) {
        co_return SyncOutcome::failed(kInvalidID);
    }
    std::exception_ptr failure;
    try {
        switch (job.kind) {
        // A session the service doesn't know ends as done here, and the setting isn't lost:
        // upload() sends the hidden state with its completing request. A job without a value sends
        // false.
        case SyncJob::Kind::setHidden: {
            auto sending =
                m_client->send(QByteArrayLiteral("PATCH"), sessionPath(*eventKey, *sessionKey),
                               QJsonObject{{QStringLiteral("hidden"), job.hidden.value_or(false)}});
            co_await sending;
            break;
        }
        case SyncJob::Kind::deleteSession: {
            auto sending = m_client->send(QByteArrayLiteral("DELETE"), sessionPath(*eventKey, *sessionKey));
            co_await sending;
            break;
        }
        case SyncJob::Kind::deleteEvent: {
            auto sending =
                m_client->send(QByteArrayLiteral("DELETE"), QStringLiteral("/v1/events/") + *eventKey);
            co_await sending;
            break;
        }
        // perform() sends this kind to upload(), so it doesn't arrive here.
        case SyncJob::Kind::uploadSession:
            break;
        }
    } catch (...) {
        // Kept until after the handler, because C++ allows no co_await inside a catch block and a
        // deleted event still has the account refresh to wait for.
        failure = std::current_exception();
    }
    // Already gone on the service counts as done.
    if (failure && !isNotFound(failure)) {
        co_return outcomeOf(failure);
    }
    // Brings the account up to date after the deletion. The result is ignored: a failed refresh is
    // noted in the client's lastError(), and the job is done all the same.
    if (job.kind == SyncJob::Kind::deleteEvent) {
        auto refreshing = m_client->refreshAccount();
        co_await refreshing;
    }
    co_return SyncOutcome::done();
}

QCoro::Task<SyncOutcome> CloudUploader::upload(SyncJob job) {
    const auto eventKey = CloudConfig::cloudID(job.eventID);
    const auto sessionKey = job.sessionID ? CloudConfig::cloudID(*job.sessionID) : std::nullopt;
    if (!eventKey || !sessionKey) {
        co_return SyncOutcome::failed(kInvalidID);
    }
    // Two forms of each id are in use from here: the original one names local records and folders,
    // the lower-case key goes into the service's paths.
    const QString session = *job.sessionID;
    if (!Omberly::Slug::isSafeComponent(job.eventID)) {
        co_return SyncOutcome::done();
    }
    // Gone from this computer: nothing left to upload.
    const std::optional<Omberly::Event> event = m_events.event(job.eventID);
    if (!event) {
        co_return SyncOutcome::done();
    }
    const auto folder = m_records.sessionFolder(job.eventID, session);
    if (!folder) {
        co_return SyncOutcome::done();
    }
    const QList<SessionUploadFile> files = SessionUploads::files(*folder);
    // Unlike a missing folder, a folder without files is reported as a failure.
    if (files.isEmpty()) {
        co_return SyncOutcome::failed(QStringLiteral("Session ") + session +
                                      QStringLiteral(" has no photos to upload"));
    }

    // The event's entry on the service.
    CloudEventRecord eventRecord;
    if (const auto stored = m_records.cloudEvent(job.eventID)) {
        eventRecord = *stored;
    } else {
        eventRecord = CloudEventRecord{CloudConfig::makeCode(), false, std::nullopt, std::nullopt, false};
        // Saved before the first request. If the run breaks off after the service has accepted the
        // code, the next run sends the same one instead of making another.
        m_records.saveCloudEvent(eventRecord, job.eventID);
    }
    const QString eventSignature = signature(*event);
    int freshEventCodes = 0;
    // Skipped when the service has confirmed the event and its details haven't changed since, so
    // further sessions of an unchanged event cost no request here.
    while (!eventRecord.confirmed || eventRecord.syncedSignature != eventSignature) {
        std::exception_ptr failure;
        std::optional<CloudEventObject> accepted;
        try {
            auto sending = m_client->send(QByteArrayLiteral("PUT"), QStringLiteral("/v1/events/") + *eventKey,
                                          eventBody(*event, eventRecord.publicCode));
            const QByteArray answer = co_await sending;
            accepted = Omberly::BoothJSON::decoder().decode<CloudEventObject>(answer);
        } catch (...) {
            failure = std::current_exception();
        }
        if (accepted) {
            // The service's answer decides: if it holds another code than the one sent, that code
            // is stored and goes with the session and its files.
            eventRecord.publicCode = accepted->publicCode;
            eventRecord.galleryURL = accepted->galleryUrl;
            eventRecord.confirmed = true;
            eventRecord.syncedSignature = eventSignature;
            saveEvent(eventRecord, job.eventID);
            break;
        }
        // `failure` is set here, since `accepted` stayed empty. Only a taken code can be mended by
        // trying again.
        if (!isCodeTaken(failure)) {
            std::rethrow_exception(failure);
        }
        // The stored record is read again, because a QR code may have been shown during the
        // request, after eventRecord was loaded.
        const bool shown =
            eventRecord.codesShown || m_records.cloudEvent(job.eventID).value_or(eventRecord).codesShown;
        // With a limit of 2, one run makes at most three attempts: the stored code, then two fresh
        // ones. The count starts anew in each run.
        if (shown || freshEventCodes >= kMaxFreshCodes) {
            qCWarning(lcOnline).noquote() << QStringLiteral("CloudUploader: gallery code of ") + job.eventID +
                                                 QStringLiteral(" is taken and QR codes were already shown");
            co_return SyncOutcome::failed(
                QStringLiteral("The online gallery code for “") + event->name +
                QStringLiteral("” is already used; QR codes shown for it can't be fixed."));
        }
        ++freshEventCodes;
        eventRecord.publicCode = CloudConfig::makeCode();
        saveEvent(eventRecord, job.eventID);
    }

    // The session on the service.
    std::optional<CloudSessionRecord> sessionRecord = m_records.ensureCloudSession(job.eventID, session);
    if (!sessionRecord) {
        co_return SyncOutcome::done();
    }
    std::optional<CloudSessionObject> online;
    // A registered session is looked up first to learn which files the service holds. A 404 leaves
    // `online` empty, so the loop below registers the session again.
    if (sessionRecord->registered) {
        std::exception_ptr failure;
        try {
            auto looking = m_client->send(QByteArrayLiteral("GET"), sessionPath(*eventKey, *sessionKey));
            const QByteArray answer = co_await looking;
            online = Omberly::BoothJSON::decoder().decode<CloudSessionObject>(answer);
        } catch (...) {
            failure = std::current_exception();
        }
        // Forgotten by the service: registered again under its code.
        if (failure && !isNotFound(failure)) {
            std::rethrow_exception(failure);
        }
    }
    int freshShareCodes = 0;
    while (!online) {
        std::exception_ptr failure;
        try {
            auto registering =
                m_client->send(QByteArrayLiteral("POST"), sessionPath(*eventKey, *sessionKey),
                               QJsonObject{{QStringLiteral("shareCode"), sessionRecord->shareCode},
                                           {QStringLiteral("publicCode"), eventRecord.publicCode}});
            const QByteArray answer = co_await registering;
            online = Omberly::BoothJSON::decoder().decode<CloudSessionObject>(answer);
        } catch (...) {
            failure = std::current_exception();
        }
        if (online) {
            break;
        }
        // As with the event, errors other than a taken code end the run, and the same limit of
        // fresh codes applies.
        if (!isCodeTaken(failure)) {
            std::rethrow_exception(failure);
        }
        const bool shown = sessionRecord->qrShown ||
                           m_records.cloudSession(job.eventID, session).value_or(*sessionRecord).qrShown;
        if (shown || freshShareCodes >= kMaxFreshCodes) {
            qCWarning(lcOnline).noquote() << QStringLiteral("CloudUploader: share code of ") + session +
                                                 QStringLiteral(" is taken and its QR was already shown");
            co_return SyncOutcome::failed(
                QStringLiteral("A guest link for session ") + session +
                QStringLiteral(" collided with another; that QR code will keep showing "
                               "the waiting page."));
        }
        ++freshShareCodes;
        sessionRecord->shareCode = CloudConfig::makeCode();
        saveSession(*sessionRecord, job.eventID, session);
    }
    sessionRecord->shareCode = online->shareCode;
    sessionRecord->shareURL = online->shareUrl;
    // Saved before any file is sent: if the upload breaks off, the next run starts with the lookup
    // and sends only what is still lacking.
    sessionRecord->registered = true;
    saveSession(*sessionRecord, job.eventID, session);

    // The files the service lacks; the first entry of a name counts.
    QMap<QString, QString> held;
    for (const CloudSessionObject::File& file : online->files) {
        if (!held.contains(file.name)) {
            held.insert(file.name, file.sha256);
        }
    }
    for (const SessionUploadFile& file : files) {
        // A file that cannot be read stops the session here: it is never completed without it.
        const MeasuredFile measured = measureUploadFile(file.local, true);
        // Names and digests must both match, so a photo changed under the same name is sent again.
        // If a run stopped after three of five files, the next one measures all five and sends
        // two. Files the service holds but the folder no longer has are left there.
        if (held.value(file.name) == measured.sha256) {
            continue;
        }
        // The files go one at a time, each awaited before the next is measured. An error leaves
        // the function, so the session isn't completed.
        auto sending = m_client->send(
            QByteArrayLiteral("PUT"),
            sessionPath(*eventKey, *sessionKey) + QStringLiteral("/files/") + file.name, std::nullopt,
            {{QByteArrayLiteral("Content-Type"), file.contentType.toUtf8()},
             {QByteArrayLiteral("Content-Length"), QByteArray::number(measured.size)},
             {QByteArrayLiteral("X-Content-SHA256"), measured.sha256.toLatin1()},
             {QByteArrayLiteral("X-Public-Code"), eventRecord.publicCode.toUtf8()},
             {QByteArrayLiteral("X-Share-Code"), sessionRecord->shareCode.toUtf8()}},
            file.local);
        co_await sending;
    }

    // Reached only when the service holds each file of the list. The hidden state is read now, not
    // at the start, so a change made during the upload is included.
    auto completing = m_client->send(
        QByteArrayLiteral("POST"), sessionPath(*eventKey, *sessionKey) + QStringLiteral("/complete"),
        QJsonObject{{QStringLiteral("hidden"), m_events.isHidden(session, job.eventID)}});
    co_await completing;
    // Set only once the service has accepted the completion; an earlier failure leaves the flag as
    // it was.
    sessionRecord->uploaded = true;
    saveSession(*sessionRecord, job.eventID, session);
    co_return SyncOutcome::done();
}

} // namespace Snapwell
