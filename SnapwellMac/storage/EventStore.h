#pragma once

#include "Omberly/ActivityEntry.h"
#include "Omberly/Event.h"
#include "Omberly/SessionSummary.h"
#include "Platform/UserDefaults.h"
#include "Platform/WorkGate.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace Snapwell {

using Omberly::ActivityEntry;
using Omberly::Event;
using Omberly::SessionSummary;

// Every event of the booth, one folder each under "<data folder>/events". There is no index: the
// folder tree is the only truth and every call reads it afresh. Safe to call from several threads;
// the activity log has its own lock. Its signals are emitted on the calling thread. Work on another
// thread, which may outlast the store, holds it as `forWorkers()` gives it.
class EventStore : public QObject {
    Q_OBJECT

public:
    // What a guest agreed to when leaving a contact.
    struct Consent {
        QString text;                       // the consent sentence shown; empty when none was asked
        std::optional<bool> marketing = {}; // the opt-in answer; absent when none was asked
    };

    static const QString contactsHeader; // "time,session,type,value,consent,marketing\n"
    // The longest sides the booth uses the event's pictures at: the logo in the welcome screen's top bar
    // (480 px on a 4K screen) and on the consoles (800), the welcome picture filling the screen, the
    // backdrop behind the guest in the photo and the print. Nothing larger is stored, nor decoded.
    static constexpr qint64 logoMaxPixel = 1024;
    static constexpr qint64 startImageMaxPixel = 2400;
    static constexpr qint64 backdropMaxPixel = 3000;
    static std::mutex& activityLock(); // one lock for every activity log of the process

    // Creates "events" and moves sessions of the legacy "save" folder into an event.
    EventStore(const QString& baseDir, std::shared_ptr<Platform::UserDefaults> defaults);
    // Waits for the calls of work on other threads under way.
    ~EventStore() override;

    const QString& dir() const { return m_dir; }

    // The store as work on another thread holds it: each call runs while the store exists, and none once
    // it has begun to go.
    Platform::Guarded<EventStore> forWorkers() { return {*this, m_workers.ticket()}; }
    Platform::Guarded<const EventStore> forWorkers() const { return {*this, m_workers.ticket()}; }

    // --- Events ---------------------------------------------------------------------------------
    // The live event ("activeEventID"), else the newest, else a new "My Event". Never fails; the
    // event may exist only in memory when it could not be saved. A live event whose "event.json" cannot
    // be read stays live: the file is kept aside as "event.json.bad" and the folder, with its sessions,
    // contacts and activity, becomes an event again with what could be read of it. Every change of the
    // live event made here is logged.
    Event activeEvent();
    // Every readable event, newest date first. An event folder that is a symbolic link is skipped.
    QList<Event> list() const;
    // One event by identifier; nothing for an unsafe identifier or an unreadable file.
    std::optional<Event> event(const QString& id) const;
    // QObject's event handler stays reachable beside the lookup of the same name.
    using QObject::event;
    // Writes "event.json" atomically and returns the event as read back, or nothing.
    std::optional<Event> save(const Event& event);
    // Makes and saves a new event; nothing when it could not be saved.
    std::optional<Event> create(const QString& name, const QDateTime& date);
    // Moves the event's folder to the Trash; throws UserError when that fails (the event stays).
    void deleteEvent(const QString& id);
    // "events/<id>/photos", created on demand; nothing when the event has no "event.json" (a session
    // archived there would be invisible everywhere).
    std::optional<QString> photosDir(const QString& id);

    // --- Activity, counters, contacts ------------------------------------------------------------
    // The three writes below return whether the record is on disk; a failure is logged (a full disk
    // would otherwise lose prints and contacts without a word). An unsafe identifier does nothing.
    bool log(const ActivityEntry& entry, const QString& eventID);
    // The decodable entries of the log's last 5 MiB, in file order; an unfinished last line is no entry.
    QList<ActivityEntry> activity(const QString& eventID) const;
    bool addPrints(qint64 count, const QString& eventID);
    // The "prints" counter of "stats.json" (0 when missing or unreadable).
    qint64 printCount(const QString& eventID) const;
    // The contacts file has no lock: the booth appends and purges only on its engine's file work, one
    // after the other, so that a purge can neither lose a row being written nor cut one in two.
    bool appendContact(const QString& eventID, const QString& session, const QString& type,
                       const QString& value, const Consent& consent);
    // The finished lines after the header; an unfinished last line (a torn write) is not counted.
    qint64 contactCount(const QString& eventID) const;
    bool purgeContacts(const QString& eventID);

    // --- Branding images -----------------------------------------------------------------------
    std::optional<QString> logoURL(const Event& event) const;
    std::optional<QString> backdropURL(const Event& event) const;
    std::optional<QString> startImageURL(const Event& event) const;
    std::optional<Event> setLogo(const QByteArray& imageData, const Event& event);
    std::optional<Event> setLogoFromFile(const QString& path, const Event& event);
    std::optional<Event> setBackdrop(const QByteArray& imageData, const Event& event);
    std::optional<Event> setStartImage(const QByteArray& imageData, const Event& event);
    std::optional<Event> removeLogo(const Event& event);
    std::optional<Event> removeBackdrop(const Event& event);
    std::optional<Event> removeStartImage(const Event& event);

    // A reduced JPEG (quality 0.7) of an image file.
    static std::optional<QByteArray> thumbnailJPEG(const QString& path, qint64 maxPixel);

    // --- Session archive -----------------------------------------------------------------------
    // Session identifiers, newest first. Only real folders count: a symbolic link is skipped (and logged
    // once), so nothing is read or written outside the data folder through it.
    QStringList sessions(const QString& eventID) const;
    QList<SessionSummary> sessionSummaries(const QString& eventID, qint64 limit) const;
    bool isHidden(const QString& session, const QString& eventID) const;
    // The same for a session folder held open, `folder` its descriptor: its own marker, whatever its path
    // leads to by now.
    static bool isHiddenFolder(int folder);
    // False when there is no such session or the marker could not be written or removed.
    bool setHidden(bool hidden, const QString& session, const QString& eventID);
    // The session's folder; nothing for unsafe identifiers, a missing folder or a symbolic link.
    std::optional<QString> sessionDir(const QString& session, const QString& eventID) const;

signals:
    // Just before an event's folder goes to the Trash, while its records can still be read. Receivers
    // that need those records connect with Qt::DirectConnection and only read there (from the deleting
    // thread); whatever they undo waits for `eventDeleted`, so that nothing is undone for an event that
    // stays.
    void willDeleteEvent(const QString& eventID);
    // The event's folder went to the Trash.
    void eventDeleted(const QString& eventID);
    // A session was hidden or shown again.
    void hiddenChanged(const QString& eventID, const QString& session, bool hidden);

private:
    std::optional<QByteArray> cachedThumbnail(const QString& sessionFolder) const;
    // The event of a folder whose "event.json" is there but unreadable, made anew; nothing otherwise.
    std::optional<Event> recoverEvent(const QString& id);
    void migrateLegacySessions();
    QString eventFolder(const QString& id) const;
    // The event's folder when it is a real folder (not a symbolic link); nothing otherwise.
    std::optional<QString> ownEventFolder(const QString& id) const;

    QString m_dir;
    QString m_legacySaveDir;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
    Platform::WorkGate m_workers;
};

} // namespace Snapwell
