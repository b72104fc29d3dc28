#pragma once

#include "online/GoogleDriveConfig.h"
#include "online/SyncBackend.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace Platform {
class SecretBackend;
class UserDefaults;
} // namespace Platform

namespace Snapwell {

class EventStore;
class HTTPTransport;

// One event as the online gallery's account lists it, as far as the coordinator reads it.
struct CloudEventListing {
    QString eventId;
    QString publicCode;
    std::optional<QString> galleryUrl;
    friend bool operator==(const CloudEventListing&, const CloudEventListing&) = default;
};

// The online gallery client as the coordinator sees it.
class CloudGallery : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // The events the service's account lists; none while the account is unknown or lists none.
    virtual std::optional<QList<CloudEventListing>> accountEvents() const = 0;
    // Drops one event (by its cloud identifier) from the account as last fetched.
    virtual void forgetEvent(const QString& cloudID) { Q_UNUSED(cloudID); }

signals:
    // Anything a settings screen shows changed (the account, the last error).
    void changed();
};

// The Google sign-in as the coordinator sees it.
class DriveConnection : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual GoogleDriveConfig config() const = 0;
    virtual bool isConnected() const = 0;

signals:
    // Only when the connection really changes, with the new state.
    void connectedChanged(bool connected);
    // Anything a settings screen shows changed.
    void changed();
};

// What the uploaders are built from: the coordinator's own arguments.
struct OnlineContext {
    EventStore& events;
    std::shared_ptr<HTTPTransport> transport;
    GoogleDriveConfig driveConfig;
    std::shared_ptr<Platform::UserDefaults> defaults;
    std::shared_ptr<Platform::SecretBackend> secrets;
    // The online gallery service's API address; empty when this installation has none.
    QUrl cloudBaseURL;
};

// The gallery client, the Google sign-in and the back-ends of the two queues. The coordinator holds
// them for its life; the back-ends are used only through the queues, and a queue keeps its back-end
// alive until an attempt that is still running has ended, even past the coordinator's end.
struct OnlineParts {
    std::shared_ptr<CloudGallery> cloud;
    std::shared_ptr<SyncBackend> cloudUploader;
    std::shared_ptr<DriveConnection> google;
    std::shared_ptr<SyncBackend> driveUploader;

    // The parts of this build, made over `context`.
    static OnlineParts make(const OnlineContext& context);
};

} // namespace Snapwell
