#pragma once

#include "Omberly/ResolvedSettings.h"
#include "online/OnlineRecords.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class EventStore;

// Uploads archived sessions to the online gallery and Google Drive and keeps their sharing records.
// GUI thread only; tests subclass it to watch what the engine tells it. Sharing is not switched on yet: the
// upload queues stay empty and no link is made.
class OnlineSharing : public QObject {
    Q_OBJECT

public:
    OnlineSharing(const QString& baseDir, EventStore& events,
                  std::shared_ptr<Platform::UserDefaults> defaults, QObject* parent = nullptr);

    // Told of every session whose upload to the online gallery finished: event and session.
    std::function<void(const QString& eventID, const QString& session)> onCloudUpload;

    const OnlineRecords& records() const { return m_records; }
    const QString& baseDir() const { return m_baseDir; }

    ~OnlineSharing() override;

    // Starts draining the upload queues; repeated calls are harmless.
    virtual void start();
    // The guest's link to the session in the online gallery; none while it is not set up.
    virtual std::optional<QString> cloudShareLink(const QString& eventID, const QString& session);
    // Queues the uploads of an archived session once `after` has finished.
    virtual void sessionArchived(const QString& eventID, const QString& session,
                                 const Omberly::ResolvedSettings& settings,
                                 std::optional<QFuture<void>> after);
    // The event is gone from the booth: its online gallery and pending Drive jobs go too.
    virtual void eventWillBeDeleted(const QString& eventID);
    // The session was hidden or shown in the guest gallery.
    virtual void sessionHiddenChanged(const QString& eventID, const QString& session, bool hidden);

private:
    QString m_baseDir;
    EventStore& m_events;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
    OnlineRecords m_records;
};

} // namespace Snapwell
