#pragma once

#include "Omberly/Event.h"
#include "online/GoogleAuth.h"
#include "online/HTTPTransport.h"
#include "online/SyncBackend.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class EventStore;

// Copies archived sessions into the operator's Google Drive: "Lumabo" / "<event> (<date>)" /
// "<session>" / files, with Drive's resumable uploads. The job keeps how far each file got, so a later
// attempt resumes where Drive stopped receiving bytes. Only upload jobs do anything; Drive copies are
// never hidden or deleted. GUI thread only.
class DriveUploader : public SyncBackend {
public:
    using Progress = QMap<QString, QString>;

    static inline const QString rootFolderKey = QStringLiteral("google.drive.rootFolderID");
    static inline const QString rootFolderName = QStringLiteral("Lumabo");
    static inline const QString folderMimeType = QStringLiteral("application/vnd.google-apps.folder");
    // The start of an error answer that is kept with the error.
    static constexpr qsizetype maxErrorBytes = 400;

    DriveUploader(std::shared_ptr<GoogleAuth> auth, EventStore& events,
                  std::shared_ptr<Platform::UserDefaults> defaults);

    SyncReadiness readiness() const override;
    QCoro::Task<SyncOutcome> perform(SyncJob& job) override;

    // The event's Drive folder on Drive's web pages, from "drive.json" alone; nothing for an event never
    // uploaded.
    std::optional<QUrl> folderLink(const QString& eventID) const;
    // Whether an upload session's address may receive the Google token: an address on Drive's upload
    // host with the same scheme (https for Google), never anywhere else.
    bool isUploadAddress(const QUrl& address) const;

    // The steps of an upload; public for tests.
    QCoro::Task<SyncOutcome> upload(SyncJob& job);
    QCoro::Task<QString> eventFolderID(Omberly::Event event);
    QCoro::Task<QString> rootFolderID();
    QCoro::Task<bool> folderExists(QString id);
    QCoro::Task<QString> findOrCreateFolder(QString name, QString parent);
    QCoro::Task<QMap<QString, qint64>> children(QString folderID);

private:
    struct File {
        QString local;
        QString name;
        QString contentType;
    };

    QCoro::Task<> uploadFile(File file, qint64 size, QString parent, Progress& progress);
    QCoro::Task<> putBytes(File file, qint64 first, qint64 size, QUrl session);
    QCoro::Task<HTTPRequest> authorized(QByteArray method, QUrl url);
    QCoro::Task<HTTPResponse> call(QByteArray method, QUrl url, std::optional<QByteArray> body = {},
                                   QByteArray contentType = {});
    void check(const HTTPResponse& response);
    QUrl apiURL(const QString& path) const;

    std::shared_ptr<GoogleAuth> m_auth;
    EventStore& m_events;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
};

} // namespace Snapwell
