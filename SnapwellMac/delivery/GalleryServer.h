#pragma once

#include "Omberly/Event.h"
#include "delivery/ViewDeduper.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Platform {
class RegularFile;
}

namespace Snapwell {

class EventStore;

// The local web gallery: guests open their photo from the booth's QR code, browse the event when its
// public gallery is on, and a TV shows the live slideshow. Plain HTTP/1.1, one request per
// connection, everything looked up in the event folders on each request (an event's file is decoded
// again only when it changed). Request heads are read on a few threads of their own for as many
// connections as the gallery may hold; only a whole request takes one of the serving slots. A page or a
// thumbnail is answered on the thread that read its head, a longer answer on threads of the server's own.
// Every public call may come from any thread.
class GalleryServer {
public:
    static constexpr quint16 defaultPort = 8080;
    // Requests answered at once.
    static constexpr int maxConnections = 32;
    // One client address holds at most a quarter of the slots, so one phone, or one machine opening
    // many connections, leaves the others most of them.
    static constexpr int maxConnectionsPerAddress = maxConnections / 4;
    // Whole requests that find no slot they may take wait for one in the gallery's own queue, in the
    // order they became whole, this many at most, each up to 20 seconds; past it a newcomer is closed at
    // once. Connections the system has not handed over yet wait in its backlog of 128, which this does not
    // count.
    static constexpr int maxWaitingConnections = maxConnections;
    // Every connection the gallery holds (its head being read, waiting, answered, or waiting for its
    // client to close) at most: this many, and no more than a quarter of the open-files limit the process
    // has when the gallery starts, so that a flood leaves the rest of the booth its descriptors.
    static constexpr int maxConnectionsHeld = 1024;
    static constexpr qsizetype maxHeadBytes = 8192;
    static constexpr std::chrono::seconds headDeadline{5};
    // A send ends only when the client took nothing for this long: a full photo to a phone on busy
    // Wi-Fi takes longer than any fixed deadline would allow.
    static constexpr std::chrono::seconds sendStallLimit{10};

    // Where to listen. The booth listens on every address at 8080 (any free port when that is taken);
    // tests listen on loopback at a port the system picks.
    struct Listen {
        bool loopbackOnly = false;
        quint16 port = defaultPort;
        std::chrono::milliseconds headDeadline = GalleryServer::headDeadline;
        std::chrono::milliseconds sendStallLimit = GalleryServer::sendStallLimit;
        // How long an answered connection waits for its client to close.
        std::chrono::milliseconds closeWait{2000};

        // The booth's own, unless the environment variable "LUMABO_GALLERY_LOOPBACK" is "1": then
        // loopback at a free port, so that a booth run by tests never opens a port to the network.
        static Listen fromEnvironment();
    };

    // One answer. Pages and errors come as `body`; a session's picture comes as an open file that is
    // sent in pieces.
    struct Response {
        QByteArray status;
        QByteArray contentType;
        QByteArray body;
        std::shared_ptr<Platform::RegularFile> file;
        qint64 fileLength = 0;

        qint64 length() const { return file ? fileLength : body.size(); }
        // The status line and headers, with the blank line that ends them.
        QByteArray head() const;
    };

    // An IPv4 address of an interface that is up, with what the system says about the interface.
    struct LANCandidate {
        QString name;
        QString ip;
        bool defaultRoute = false; // the interface holds the default route
        bool physical = false;     // a wired or wireless device, not a software one
    };

    GalleryServer(); // does not listen yet; where it will listen comes from Listen::fromEnvironment
    explicit GalleryServer(Listen listen);
    virtual ~GalleryServer();
    GalleryServer(const GalleryServer&) = delete;
    GalleryServer& operator=(const GalleryServer&) = delete;

    const Listen& listening() const { return m_listen; }

    // Keeps the event store (replacing an earlier one) and starts listening unless a listener was
    // made before.
    virtual void start(EventStore* events);
    virtual bool isRunning() const;
    // Requests being answered now (at most `maxConnections`).
    int activeConnections() const;
    // Whole requests waiting for a slot (at most `maxWaitingConnections`).
    int waitingConnections() const;
    // Every connection held now, closing ones included (at most `connectionBudget()`).
    int connectionsHeld() const;
    // The most connections the gallery holds at once, set when it starts listening.
    int connectionBudget() const;
    // The port in use once listening; 8080 before.
    quint16 port() const { return m_port.load(); }
    // The booth's address on the local network while the gallery listens there; none otherwise, also
    // while it listens on loopback only. Looked up at most once every 3 seconds.
    virtual std::optional<QString> lanAddress() const;
    // Where a gallery listening on loopback only is found.
    static inline const QString loopbackHost = QStringLiteral("127.0.0.1");
    // Where guests' links lead: the local network's address, or loopback while the gallery is kept on
    // this computer (as tests and soaks keep it); none when no link would reach it.
    std::optional<QString> shareHost() const;
    // The page behind a guest's QR code: "http://<address>:<port>/e/<event>/<session>", with
    // 127.0.0.1 when there is no address on the local network.
    virtual std::optional<QString> shareURL(const QString& eventID, const QString& session) const;
    // The TV slideshow of an event; none without an address on the local network.
    std::optional<QString> slideshowURL(const QString& eventID) const;

    // --- One request ---------------------------------------------------------------------------
    // The decoded path of a request head ("/" for a request line of fewer than two words).
    static QString parsePath(const QByteArray& head);
    // The answer for a path; `client` is the phone's address, used only to count views.
    Response response(const QString& path, const QString& client);
    // The same, the phone's address asked for only when a view is counted.
    Response response(const QString& path, const std::function<QString()>& client);
    // A complete answer with a body.
    static Response http(const QByteArray& status, const QByteArray& contentType, const QByteArray& body);

    // --- What is served ---------------------------------------------------------------------------
    // The routes and the lists that point at them go by these two, so a list never names what a route
    // refuses.
    // A session's folder held open. It is reached from the events folder one name at a time, none of
    // them followed if it is a link, and its files are opened in the folder held: a folder swapped for a
    // link after it was looked at cannot lead a request outside the events folder.
    class SessionFolder {
    public:
        SessionFolder() = default; // serves nothing
        explicit SessionFolder(int descriptor) : m_fd(descriptor) {}
        ~SessionFolder();
        SessionFolder(SessionFolder&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
        SessionFolder& operator=(SessionFolder&& other) noexcept;
        SessionFolder(const SessionFolder&) = delete;
        SessionFolder& operator=(const SessionFolder&) = delete;

        int descriptor() const { return m_fd; }

    private:
        int m_fd = -1;
    };
    // The folder of a session whose page and files are served: a safe name, not hidden, a real folder.
    static std::optional<SessionFolder> servedSession(const EventStore& events, const QString& eventID,
                                                      const QString& session);
    // A session's file as its route sends it, opened; none when it is not served. `requested` is the name
    // in the request ("photo.jpg", "animation.gif", "poses.gif"); only the folder's own regular file is
    // served, never a link, which could lead anywhere on the disk.
    static std::shared_ptr<Platform::RegularFile> servedFile(const SessionFolder& folder,
                                                             QStringView requested);
    static bool servesFile(const SessionFolder& folder, QStringView requested) {
        return servedFile(folder, requested) != nullptr;
    }

    // --- Pages ---------------------------------------------------------------------------------
    static QString escapeHTML(const QString& text);
    static QString accentColor(const std::optional<Omberly::Event>& event);
    static QString backgroundColor(const std::optional<Omberly::Event>& event);
    static QString style(const std::optional<Omberly::Event>& event);
    static QString title(const Omberly::Event& event);
    static QByteArray landing();
    static QByteArray eventIndex(const Omberly::Event& event, const QStringList& sessions);
    // `folder` is the session's folder, looked at for the animation and poses that are served.
    static QByteArray page(const Omberly::Event& event, const QString& session, const SessionFolder& folder);
    static QByteArray slideshow(const Omberly::Event& event);
    static QByteArray slideshowList(const Omberly::Event& event, const EventStore& events);

    // --- The address on the local network ------------------------------------------------------
    // Leaves out loopback, container, VPN and virtual-machine interfaces and link-local addresses;
    // takes the interface of the default route, else a wired or wireless one, else any, each time the
    // name that sorts first.
    static std::optional<QString> pickLAN(const QList<LANCandidate>& candidates);
    static QList<LANCandidate> currentLANCandidates();

    // Defined by the tests only: sets the seam a test holds a thread reading heads up at.
    struct TestAccess;

protected:
    std::atomic<EventStore*> m_events{nullptr};

private:
    class Engine;

    std::optional<QString> cachedLANAddress() const;
    // An event as it is served: its file as the store reads it, and its own folder held open, reached
    // from the events folder without following a link.
    struct ServedEvent {
        std::shared_ptr<const Omberly::Event> event;
        SessionFolder folder;
    };
    // The event named `id`; its file is decoded again only when it changed.
    std::optional<ServedEvent> servedEvent(const EventStore& events, const QString& id) const;

    Listen m_listen;
    // Run by each thread reading heads whenever it is about to wait for events, where it holds no lock;
    // set before the gallery starts, by tests only.
    std::function<void()> m_beforeHeadsWait;
    std::atomic<quint16> m_port{defaultPort};
    mutable std::mutex m_startLock;
    std::unique_ptr<Engine> m_engine;
    std::atomic<bool> m_running{false};
    ViewDeduper m_views;
    mutable std::mutex m_lanLock;
    mutable std::optional<std::pair<std::chrono::steady_clock::time_point, std::optional<QString>>>
        m_lanCache;
    // Decoded event files with what identified each file when it was read: device, inode, size and the
    // times of its last change.
    struct DecodedEvent {
        std::array<qint64, 7> file{};
        std::shared_ptr<const Omberly::Event> event;
    };
    mutable std::mutex m_decodedLock;
    mutable QHash<QString, DecodedEvent> m_decoded;
};

} // namespace Snapwell
