#include "delivery/GalleryServer.h"

#include "Omberly/ActivityEntry.h"
#include "Omberly/Slug.h"
#include "Platform/RegularFile.h"
#include "delivery/DeliveryLog.h"
#include "storage/EventStore.h"

#include <QByteArrayView>
#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

namespace Snapwell {

using Omberly::Slug;

namespace {

// The request head is read in pieces of this size.
constexpr qint64 kReadPiece = 4096;
// Pictures go out in pieces straight from the file, so 32 downloads of a full photo hold no copies.
constexpr qint64 kSendPiece = 1024 * 1024;
// After the answer the server stops sending and waits a while for the client to close, so that a
// request body left unread does not reset the connection before the client has read the answer. A
// closing connection no longer counts against the limit, but each holds a descriptor: past this many
// the connection is closed at once instead, so clients that never close cannot use up descriptors.
constexpr int kMaxClosing = 128;
// How long a connection that finds every slot taken waits for one, and how many may wait.
constexpr auto kAdmissionWait = std::chrono::seconds(1);
constexpr std::size_t kMaxWaiting = GalleryServer::maxConnections;
// Interface lookups are cheap but links are formed in bursts.
constexpr auto kLANCacheLife = std::chrono::seconds(3);
// A client's progress is looked at this many times per stall limit.
constexpr int kTicksPerStall = 4;
// Pieces read from one connection before the thread turns to the others.
constexpr int kReadsPerTurn = 16;
// Requests are served in parallel on a few threads; one thread also accepts.
constexpr int kMaxServingThreads = 8;
// The system's files read to choose the LAN address are a few lines long.
constexpr qint64 kMaxRouteTableBytes = 256 * 1024;

// A requested file name, the file it stands for in the session folder, and its type.
struct FileRoute {
    QStringView requested;
    QStringView stored;
    QByteArrayView type;
};
constexpr std::array<FileRoute, 3> kFiles{{
    {u"photo.jpg", u"collage.jpg", "image/jpeg"},
    {u"animation.gif", u"collage.gif", "image/gif"},
    {u"poses.gif", u"poses.gif", "image/gif"},
}};

const FileRoute* fileRoute(QStringView requested) {
    for (const FileRoute& route : kFiles) {
        if (route.requested == requested) {
            return &route;
        }
    }
    return nullptr;
}

GalleryServer::Response notFound() {
    return GalleryServer::http("404 Not Found", "text/plain", "not found");
}

GalleryServer::Response htmlPage(const QByteArray& body) {
    return GalleryServer::http("200 OK", "text/html; charset=utf-8", body);
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Percent-decodes `text`; none when an escape is broken or the bytes are not UTF-8 (overlong forms
// included).
std::optional<QString> percentDecoded(const QString& text) {
    const QByteArray raw = text.toUtf8();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && (i + 2 >= raw.size() || !isHexDigit(raw[i + 1]) || !isHexDigit(raw[i + 2]))) {
            return std::nullopt;
        }
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(raw);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

// The phone's address without an IPv6 zone; IPv4 clients of a dual-stack listener as plain IPv4.
QString clientIdentity(int descriptor) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return QStringLiteral("unknown");
    }
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    QString text = isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
    text = text.section(u'%', 0, 0);
    return text.isEmpty() ? QStringLiteral("unknown") : text;
}

// One connection: reads one request head, sends one answer, closes. Works on the descriptor itself:
// a picture goes from the page cache to the socket with sendfile, without passing through memory of
// ours.
class Connection : public QObject {
public:
    Connection(GalleryServer& server, std::atomic<int>& closing, std::function<void()> release,
               QObject* parent)
        : QObject(parent), m_server(server), m_closing(closing), m_release(std::move(release)) {}
    ~Connection() override { closeSocket(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void begin(qintptr descriptor) {
        m_fd = static_cast<int>(descriptor);
        const int flags = ::fcntl(m_fd, F_GETFL);
        if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            finish();
            return;
        }
        m_client = clientIdentity(m_fd);
        m_readable = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        m_writable->setEnabled(false);
        connect(m_readable, &QSocketNotifier::activated, this, [this] { readable(); });
        connect(m_writable, &QSocketNotifier::activated, this, [this] { pump(); });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { timeout(); });
        m_timer.start(m_server.listening().headDeadline);
        readable();
    }

private:
    void readable() {
        // A client that keeps sending after its head is drained a bounded amount per turn, so it cannot
        // keep this thread from the other connections.
        for (int turn = 0; turn < kReadsPerTurn && !m_finished; ++turn) {
            char piece[kReadPiece];
            const ssize_t got = ::recv(m_fd, piece, sizeof piece, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (got <= 0) {
                // Closed or failed: before the head that means no answer; later, nothing more to do.
                finish();
                return;
            }
            if (m_answering) {
                // One request per connection: whatever follows the head is read and dropped.
                continue;
            }
            const qsizetype from = std::max<qsizetype>(0, m_buffer.size() - 3);
            m_buffer.append(piece, got);
            const qsizetype end = m_buffer.indexOf("\r\n\r\n", from);
            if (end >= 0) {
                const QByteArray head = m_buffer.left(end);
                m_buffer.clear();
                send(m_server.response(GalleryServer::parsePath(head), m_client));
            } else if (m_buffer.size() > GalleryServer::maxHeadBytes) {
                m_buffer.clear();
                send(GalleryServer::http("431 Request Header Fields Too Large", "text/plain", "too large"));
            }
        }
    }

    void send(GalleryServer::Response response) {
        m_answering = true;
        m_out = response.head();
        if (response.file) {
            m_file = std::move(response.file);
            m_fileLeft = response.fileLength;
        } else {
            m_out += response.body;
        }
        // From here on the deadline is for progress only.
        watchProgress();
        pump();
    }

    // Sends what the socket takes now; waits for it to take more.
    void pump() {
        if (m_finished || m_lingering) {
            return;
        }
        while (m_sent < m_out.size()) {
            const int more = m_file && m_fileLeft > 0 ? MSG_MORE : 0;
            const ssize_t put = ::send(m_fd, m_out.constData() + m_sent,
                                       static_cast<size_t>(m_out.size() - m_sent), MSG_NOSIGNAL | more);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    finish();
                    return;
                }
                m_writable->setEnabled(true);
                return;
            }
            m_sent += put;
            m_handed += put;
        }
        while (m_file && m_fileLeft > 0) {
            const ssize_t put = ::sendfile(m_fd, m_file->descriptor(), &m_fileOffset,
                                           static_cast<size_t>(std::min(m_fileLeft, kSendPiece)));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    finish();
                    return;
                }
                m_writable->setEnabled(true);
                return;
            }
            if (put == 0) {
                // The file shrank under us: the client sees a short body and the connection ends.
                finish();
                return;
            }
            m_fileLeft -= put;
            m_handed += put;
        }
        m_file.reset();
        linger();
    }

    // What the client has taken of the answer so far: what was handed to the system less what still
    // waits in the socket, unsent or unacknowledged. The room the system gives for more comes in large
    // steps, far apart for a slow reader; this moves with every piece the client takes.
    std::optional<qint64> taken() const {
        int waiting = 0;
        if (::ioctl(m_fd, SIOCOUTQ, &waiting) != 0) {
            return std::nullopt;
        }
        return m_handed - waiting;
    }

    void watchProgress() {
        m_watching = true;
        m_lastProgress = std::chrono::steady_clock::now();
        m_taken = 0;
        m_timer.start(progressTick());
    }

    std::chrono::milliseconds progressTick() const {
        return std::max(std::chrono::milliseconds(1), m_server.listening().sendStallLimit / kTicksPerStall);
    }

    void timeout() {
        if (!m_watching) {
            // The head did not come in time, or the client did not close after its answer.
            finish();
            return;
        }
        const std::optional<qint64> now = taken();
        if (!now) {
            finish();
            return;
        }
        const auto at = std::chrono::steady_clock::now();
        if (*now > m_taken) {
            m_taken = *now;
            m_lastProgress = at;
        }
        if (m_lingering && *now >= m_handed) {
            // Everything arrived: the client has a while to close.
            m_watching = false;
            m_timer.start(m_server.listening().closeWait);
            return;
        }
        if (at - m_lastProgress >= m_server.listening().sendStallLimit) {
            finish();
            return;
        }
        m_timer.start(progressTick());
    }

    void linger() {
        m_lingering = true;
        m_writable->setEnabled(false);
        // The answer is out: the slot is free for the next phone, which is often this one reconnecting.
        release();
        if (m_closing.fetch_add(1) >= kMaxClosing) {
            m_closing.fetch_sub(1);
            finish();
            return;
        }
        m_holdsClosing = true;
        ::shutdown(m_fd, SHUT_WR);
        // What the system still holds of the answer goes on at the client's pace; the wait for the
        // client to close starts once it has all of it.
        timeout();
        if (!m_finished) {
            readable();
        }
    }

    void finish() {
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_timer.stop();
        m_file.reset();
        closeSocket();
        release();
        if (m_holdsClosing) {
            m_holdsClosing = false;
            m_closing.fetch_sub(1);
        }
        deleteLater();
    }

    void closeSocket() {
        if (m_readable != nullptr) {
            m_readable->setEnabled(false);
        }
        if (m_writable != nullptr) {
            m_writable->setEnabled(false);
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    void release() {
        if (m_release) {
            m_release();
            m_release = nullptr;
        }
    }

    GalleryServer& m_server;
    std::atomic<int>& m_closing;
    std::function<void()> m_release;
    int m_fd = -1;
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    QTimer m_timer{this};
    QByteArray m_buffer;
    QString m_client;
    bool m_answering = false;
    bool m_lingering = false;
    bool m_holdsClosing = false;
    bool m_finished = false;
    QByteArray m_out;
    qsizetype m_sent = 0;
    std::shared_ptr<Platform::RegularFile> m_file;
    off_t m_fileOffset = 0;
    qint64 m_fileLeft = 0;
    // Bytes of the answer handed to the system, and how many of them the client had taken when last
    // looked at.
    qint64 m_handed = 0;
    qint64 m_taken = 0;
    bool m_watching = false;
    std::chrono::steady_clock::time_point m_lastProgress;
};

} // namespace

// The listener and the threads that serve connections.
class GalleryServer::Engine {
public:
    explicit Engine(GalleryServer& server) : m_server(server) {
        const int count = std::clamp(QThread::idealThreadCount(), 1, kMaxServingThreads);
        for (int i = 0; i < count; ++i) {
            auto thread = std::make_unique<QThread>();
            thread->setObjectName(QStringLiteral("gallery-") + QString::number(i));
            auto* home = new QObject();
            home->moveToThread(thread.get());
            thread->start();
            m_homes.push_back(home);
            m_threads.push_back(std::move(thread));
        }
    }

    ~Engine() {
        // Connections, sockets and the listener go with their thread's home object.
        for (std::size_t i = 0; i < m_threads.size(); ++i) {
            m_homes[i]->deleteLater();
            m_threads[i]->quit();
        }
        for (const auto& thread : m_threads) {
            thread->wait();
        }
        for (const Waiting& waiting : m_waiting) {
            ::close(waiting.fd);
        }
    }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Listens on the asked port, else on any free one; the port in use, or none.
    std::optional<quint16> listen(const Listen& where) {
        std::optional<quint16> bound;
        QMetaObject::invokeMethod(
            m_homes.front(),
            [this, &where, &bound] {
                m_listener = new Listener(*this, m_homes.front());
                m_waitingTimer = new QTimer(m_homes.front());
                m_waitingTimer->setSingleShot(true);
                QObject::connect(m_waitingTimer, &QTimer::timeout, m_waitingTimer,
                                 [this] { dropLateWaiting(); });
                const QHostAddress address = where.loopbackOnly ? QHostAddress(QHostAddress::LocalHost)
                                                                : QHostAddress(QHostAddress::Any);
                if (m_listener->listen(address, where.port)) {
                    bound = m_listener->serverPort();
                    return;
                }
                if (where.port != 0) {
                    qCWarning(lcDelivery).noquote()
                        << QStringLiteral("GalleryServer: port ") + QString::number(where.port) +
                               QStringLiteral(" unavailable (") + m_listener->errorString() +
                               QStringLiteral("); using any free port");
                    if (m_listener->listen(address, 0)) {
                        bound = m_listener->serverPort();
                        return;
                    }
                }
                qCWarning(lcDelivery).noquote()
                    << QStringLiteral("GalleryServer: stopped: ") + m_listener->errorString();
            },
            Qt::BlockingQueuedConnection);
        return bound;
    }

    int activeConnections() const { return m_active.load(); }

private:
    class Listener : public QTcpServer {
    public:
        Listener(Engine& engine, QObject* parent) : QTcpServer(parent), m_engine(engine) {}

    protected:
        void incomingConnection(qintptr descriptor) override { m_engine.accept(descriptor); }

    private:
        Engine& m_engine;
    };

    // A connection takes a free slot. When every slot is taken it waits a moment for one, in order of
    // arrival: a slot is given back just after the client has its answer, so the client's next
    // connection often comes before it; closing that one at once would refuse a phone for nothing.
    void accept(qintptr descriptor) {
        const int fd = static_cast<int>(descriptor);
        {
            std::lock_guard lock(m_admission);
            if (m_active.load() >= maxConnections) {
                if (m_waiting.size() >= kMaxWaiting) {
                    // Over the limit the connection is closed without an answer.
                    ::close(fd);
                    return;
                }
                m_waiting.push_back({fd, std::chrono::steady_clock::now() + kAdmissionWait});
                if (!m_waitingTimer->isActive()) {
                    m_waitingTimer->start(kAdmissionWait);
                }
                return;
            }
            ++m_active;
        }
        serve(fd, true);
    }

    // A connection is done with its slot: the connection waiting longest takes it over, else it is free.
    void release() {
        int next = -1;
        {
            std::lock_guard lock(m_admission);
            const auto now = std::chrono::steady_clock::now();
            while (!m_waiting.empty() && next < 0) {
                const Waiting waiting = m_waiting.front();
                m_waiting.pop_front();
                if (waiting.until <= now) {
                    ::close(waiting.fd);
                } else {
                    next = waiting.fd;
                }
            }
            if (next < 0) {
                --m_active;
            }
        }
        if (next >= 0) {
            serve(next, false);
        }
    }

    // Connections that found no slot in time are closed without an answer.
    void dropLateWaiting() {
        std::lock_guard lock(m_admission);
        const auto now = std::chrono::steady_clock::now();
        while (!m_waiting.empty() && m_waiting.front().until <= now) {
            ::close(m_waiting.front().fd);
            m_waiting.pop_front();
        }
        if (!m_waiting.empty()) {
            m_waitingTimer->start(
                std::chrono::ceil<std::chrono::milliseconds>(m_waiting.front().until - now));
        }
    }

    // Serves an admitted connection on the next thread; right here when that is this thread and
    // `here` allows it.
    void serve(int fd, bool here) {
        QObject* home = m_homes[m_next.fetch_add(1) % m_homes.size()];
        const auto begin = [this, home, fd] {
            auto* connection = new Connection(
                m_server, m_closing, [this] { release(); }, home);
            connection->begin(fd);
        };
        if (here && home->thread() == QThread::currentThread()) {
            begin();
        } else {
            QMetaObject::invokeMethod(home, begin, Qt::QueuedConnection);
        }
    }

    struct Waiting {
        int fd;
        std::chrono::steady_clock::time_point until;
    };

    GalleryServer& m_server;
    std::vector<std::unique_ptr<QThread>> m_threads;
    std::vector<QObject*> m_homes;
    Listener* m_listener = nullptr;
    QTimer* m_waitingTimer = nullptr;
    std::mutex m_admission;
    std::atomic<int> m_active{0}; // changed under m_admission
    std::deque<Waiting> m_waiting;
    std::atomic<int> m_closing{0};
    std::atomic<std::size_t> m_next{0};
};

QByteArray GalleryServer::Response::head() const {
    return QByteArrayLiteral("HTTP/1.1 ") + status + QByteArrayLiteral("\r\nContent-Type: ") + contentType +
           QByteArrayLiteral("\r\nContent-Length: ") + QByteArray::number(length()) +
           QByteArrayLiteral("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
}

GalleryServer::Listen GalleryServer::Listen::fromEnvironment() {
    if (qEnvironmentVariable("LUMABO_GALLERY_LOOPBACK") == u"1") {
        Listen loopback;
        loopback.loopbackOnly = true;
        loopback.port = 0;
        return loopback;
    }
    return Listen{};
}

GalleryServer::GalleryServer() : GalleryServer(Listen::fromEnvironment()) {}

GalleryServer::GalleryServer(Listen listen) : m_listen(listen) {}

GalleryServer::~GalleryServer() {
    m_engine.reset();
}

void GalleryServer::start(EventStore* events) {
    m_events = events;
    std::lock_guard lock(m_startLock);
    // A listener made once stays, even a failed one: the booth does not keep retrying.
    if (m_engine) {
        return;
    }
    m_engine = std::make_unique<Engine>(*this);
    if (const std::optional<quint16> bound = m_engine->listen(m_listen)) {
        m_port = *bound;
        m_running = true;
        qCInfo(lcDelivery).noquote() << QStringLiteral("GalleryServer: http://") +
                                            cachedLANAddress().value_or(QStringLiteral("127.0.0.1")) + u':' +
                                            QString::number(*bound) + u'/';
    }
}

int GalleryServer::activeConnections() const {
    std::lock_guard lock(m_startLock);
    return m_engine ? m_engine->activeConnections() : 0;
}

bool GalleryServer::isRunning() const {
    return m_running.load();
}

std::optional<QString> GalleryServer::lanAddress() const {
    if (!isRunning()) {
        return std::nullopt;
    }
    return cachedLANAddress();
}

std::optional<QString> GalleryServer::cachedLANAddress() const {
    std::lock_guard lock(m_lanLock);
    const auto now = std::chrono::steady_clock::now();
    if (m_lanCache && now - m_lanCache->first < kLANCacheLife) {
        return m_lanCache->second;
    }
    std::optional<QString> address = pickLAN(currentLANCandidates());
    m_lanCache = std::make_pair(std::chrono::steady_clock::now(), address);
    return address;
}

std::optional<QString> GalleryServer::shareURL(const QString& eventID, const QString& session) const {
    return QStringLiteral("http://") + lanAddress().value_or(QStringLiteral("127.0.0.1")) + u':' +
           QString::number(port()) + QStringLiteral("/e/") + eventID + u'/' + session;
}

std::optional<QString> GalleryServer::slideshowURL(const QString& eventID) const {
    const std::optional<QString> address = lanAddress();
    if (!address) {
        return std::nullopt;
    }
    return QStringLiteral("http://") + *address + u':' + QString::number(port()) + QStringLiteral("/e/") +
           eventID + QStringLiteral("/live");
}

// ---- One request -------------------------------------------------------------------------------

QString GalleryServer::parsePath(const QByteArray& head) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(head);
    const QString requestLine = text.section(QStringLiteral("\r\n"), 0, 0);
    const QStringList words = requestLine.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2) {
        return QStringLiteral("/");
    }
    QString path = words[1].section(u'?', 0, 0);
    if (path.isEmpty()) {
        path = QStringLiteral("/");
    }
    // Decoded before the router splits it, so an encoded "/" separates components too.
    return percentDecoded(path).value_or(path);
}

GalleryServer::Response GalleryServer::http(const QByteArray& status, const QByteArray& contentType,
                                            const QByteArray& body) {
    Response response;
    response.status = status;
    response.contentType = contentType;
    response.body = body;
    return response;
}

GalleryServer::Response GalleryServer::response(const QString& path, const QString& client) {
    EventStore* events = m_events.load();
    if (events == nullptr) {
        return notFound();
    }
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return htmlPage(landing());
    }
    if (parts.first() != u"e" || parts.size() < 2 || parts.size() > 4) {
        return notFound();
    }
    // The event's own file names its identifier; a folder copied under another name is not served.
    const auto readEvent = [events](const QString& id) -> std::optional<Omberly::Event> {
        if (!Slug::isSafeComponent(id)) {
            return std::nullopt;
        }
        std::optional<Omberly::Event> event = events->event(id);
        if (!event || event->id != id) {
            return std::nullopt;
        }
        return event;
    };

    if (parts.size() == 3 && (parts[2] == u"live" || parts[2] == u"live.json")) {
        const std::optional<Omberly::Event> event = readEvent(parts[1]);
        if (!event || event->settings.liveSlideshow != true) {
            return notFound();
        }
        if (parts[2] == u"live") {
            return htmlPage(slideshow(*event));
        }
        return http("200 OK", "application/json", slideshowList(*event, *events));
    }

    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (!Slug::isSafeComponent(parts[i]) && fileRoute(parts[i]) == nullptr) {
            return notFound();
        }
    }
    const std::optional<Omberly::Event> event = readEvent(parts[1]);
    if (!event) {
        return notFound();
    }
    const QString& eventID = event->id;

    if (parts.size() == 2) {
        if (event->settings.publicGallery != true) {
            return notFound();
        }
        // Each card shows the session's photo.
        QStringList visible;
        for (const QString& session : events->sessions(eventID)) {
            const std::optional<QString> folder = servedSession(*events, eventID, session);
            if (folder && servesFile(*folder, u"photo.jpg")) {
                visible.append(session);
            }
        }
        return htmlPage(eventIndex(*event, visible));
    }

    const QString& session = parts[2];
    const std::optional<QString> folder = servedSession(*events, eventID, session);
    if (!folder) {
        return notFound();
    }

    if (parts.size() == 3) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (m_views.shouldCount(eventID + u'/' + session + u'/' + client, now)) {
            const QDateTime second = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
            events->log(Omberly::ActivityEntry(second, Omberly::ActivityEntry::Kind::galleryView, session),
                        eventID);
        }
        return htmlPage(page(*event, session, *folder));
    }

    const FileRoute* route = fileRoute(parts[3]);
    if (route == nullptr) {
        return notFound();
    }
    std::shared_ptr<Platform::RegularFile> file = servedFile(*folder, route->requested);
    if (!file) {
        return notFound();
    }
    Response found;
    found.status = "200 OK";
    found.contentType = route->type.toByteArray();
    found.fileLength = file->size();
    found.file = std::move(file);
    return found;
}

std::optional<QString> GalleryServer::servedSession(const EventStore& events, const QString& eventID,
                                                    const QString& session) {
    if (!Slug::isSafeComponent(session)) {
        return std::nullopt;
    }
    // The store's folder is never a link, so this looks at the folder itself.
    std::optional<QString> folder = events.sessionDir(session, eventID);
    if (!folder || !QFileInfo(*folder).isDir() || events.isHidden(session, eventID)) {
        return std::nullopt;
    }
    return folder;
}

std::shared_ptr<Platform::RegularFile> GalleryServer::servedFile(const QString& folder,
                                                                 QStringView requested) {
    const FileRoute* route = fileRoute(requested);
    if (route == nullptr) {
        return nullptr;
    }
    auto file = std::make_shared<Platform::RegularFile>(folder + u'/' + route->stored.toString(),
                                                        Platform::Links::refuse);
    if (!file->isOpen()) {
        return nullptr;
    }
    return file;
}

// ---- The address on the local network ------------------------------------------------------------

std::optional<QString> GalleryServer::pickLAN(const QList<LANCandidate>& candidates) {
    // Loopback, containers and virtual machines, VPN tunnels, and the Mac's private links: guests'
    // phones reach none of them. A hotspot interface ("ap0") is where guests are, so it stays.
    static const std::array<QStringView, 31> skipped{
        u"lo",       u"docker", u"br-",     u"veth", u"virbr",   u"vnet", u"vmnet",  u"vboxnet",
        u"lxcbr",    u"lxdbr",  u"incusbr", u"cni",  u"flannel", u"cali", u"cilium", u"kube",
        u"vxlan",    u"weave",  u"podman",  u"tun",  u"tap",     u"wg",   u"zt",     u"tailscale",
        u"nordlynx", u"utun",   u"awdl",    u"llw",  u"bridge",  u"gif",  u"stf"};
    QList<LANCandidate> kept;
    for (const LANCandidate& candidate : candidates) {
        const bool virtualName =
            std::any_of(skipped.begin(), skipped.end(),
                        [&candidate](QStringView prefix) { return candidate.name.startsWith(prefix); });
        const bool unusable = candidate.ip.startsWith(u"169.254.") || candidate.ip.startsWith(u"127.") ||
                              candidate.ip == u"0.0.0.0" || candidate.ip.isEmpty();
        if (!virtualName && !unusable) {
            kept.append(candidate);
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const LANCandidate& a, const LANCandidate& b) { return a.name < b.name; });
    for (const auto& wanted : std::initializer_list<bool (*)(const LANCandidate&)>{
             [](const LANCandidate& c) { return c.defaultRoute; },
             [](const LANCandidate& c) { return c.physical; },
             [](const LANCandidate&) { return true; },
         }) {
        const auto found = std::find_if(kept.begin(), kept.end(), wanted);
        if (found != kept.end()) {
            return found->ip;
        }
    }
    return std::nullopt;
}

QList<GalleryServer::LANCandidate> GalleryServer::currentLANCandidates() {
    // The default route's interface: destination and mask 0.0.0.0, up, the lowest metric.
    QString routeInterface;
    const Platform::FileRead routes =
        Platform::readFile(QStringLiteral("/proc/net/route"), kMaxRouteTableBytes);
    if (routes.ok()) {
        qint64 bestMetric = -1;
        const QList<QByteArray> lines = routes.bytes.split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 8 || fields[1] != "00000000" || fields[7] != "00000000") {
                continue;
            }
            bool flagsOK = false;
            bool metricOK = false;
            const uint flags = fields[3].toUInt(&flagsOK, 16);
            const qint64 metric = fields[6].toLongLong(&metricOK);
            if (flagsOK && metricOK && (flags & 0x1U) != 0 && (bestMetric < 0 || metric < bestMetric)) {
                bestMetric = metric;
                routeInterface = QString::fromUtf8(fields[0]);
            }
        }
    }
    QList<LANCandidate> candidates;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        const QString name = interface.name();
        // Hardware has a device behind it; bridges, tunnels and veth pairs do not.
        const bool physical =
            QFileInfo::exists(QStringLiteral("/sys/class/net/") + name + QStringLiteral("/device"));
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) {
                continue;
            }
            candidates.append(LANCandidate{name, entry.ip().toString(), name == routeInterface, physical});
        }
    }
    return candidates;
}

} // namespace Snapwell
