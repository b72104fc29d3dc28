#include "delivery/GalleryServer.h"

#include "Omberly/ActivityEntry.h"
#include "Omberly/Slug.h"
#include "Platform/RegularFile.h"
#include "delivery/DeliveryLog.h"
#include "storage/EventStore.h"

#include <QByteArrayView>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QStringDecoder>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <deque>
#include <thread>
#include <unordered_map>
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
// How long a connection that finds no slot it may take waits for one: long enough for the downloads
// ahead of it to end at a phone's pace.
constexpr auto kAdmissionWait = std::chrono::seconds(20);
constexpr std::size_t kMaxWaiting = GalleryServer::maxWaitingConnections;
// A send too slow for a guest gives its slot up when a connection waits for one: far below any phone on
// Wi-Fi (1 Mbit/s is 125 KB/s). The pace is what the client took over the last few seconds, known once
// a couple of them have passed since the first look, which comes after the burst that fills the buffers.
constexpr double kGuestPace = 16 * 1024;
constexpr auto kPaceWindow = std::chrono::seconds(4);
constexpr auto kPaceKnownAfter = std::chrono::seconds(2);
constexpr auto kPaceTick = std::chrono::milliseconds(500);
// An address whose send was given up for its pace takes over no send for a while: its clients coming
// straight back would otherwise cut one another's, and a phone would find only fresh ones to take.
constexpr auto kCrawlerMemory = std::chrono::seconds(30);
constexpr std::size_t kMaxCrawlers = 2 * GalleryServer::maxConnections;
// The system hands over a connection once its first bytes came (or after this many seconds): a newcomer
// is measured by its head against those it could take the slot of.
constexpr int kDeferAcceptSeconds = 5;
// Events whose decoded file is kept; a booth serves one or two at a time.
constexpr qsizetype kMaxDecodedEvents = 16;
// Interface lookups are cheap but links are formed in bursts.
constexpr auto kLANCacheLife = std::chrono::seconds(3);
// A client's progress is looked at this many times per stall limit, or every pace tick when that is
// sooner.
constexpr int kTicksPerStall = 4;
// Pieces read from one connection before the thread turns to the others.
constexpr int kReadsPerTurn = 16;
// New connections taken from the listener per turn of a thread, and how many the system may hold. One at
// a time: a thread serves what it takes before it looks again, so the next goes to a thread that is free
// rather than waiting behind it.
constexpr int kAcceptsPerTurn = 1;
constexpr int kListenBacklog = 128;
// How long a thread leaves the listener alone when the system has no descriptor for a new connection.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Requests are served in parallel on a few threads, each accepting its own.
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

// The folder `name` of the folder held open as `parent`, held open in turn: a real folder, never a link.
GalleryServer::SessionFolder subfolder(int parent, const QString& name) {
    return GalleryServer::SessionFolder(::openat(parent, QFile::encodeName(name).constData(),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder of the event `id`, reached from the events folder.
std::optional<GalleryServer::SessionFolder> eventFolder(const EventStore& events, const QString& id) {
    if (!Slug::isSafeComponent(id)) {
        return std::nullopt;
    }
    const GalleryServer::SessionFolder root(
        ::open(QFile::encodeName(events.dir()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    GalleryServer::SessionFolder folder = subfolder(root.descriptor(), id);
    if (folder.descriptor() < 0) {
        return std::nullopt;
    }
    return folder;
}

// The served session `session` of the event whose folder is held: a safe name, a real folder reached
// from the event's one name at a time, none of them a link, and not hidden.
std::optional<GalleryServer::SessionFolder> sessionIn(const GalleryServer::SessionFolder& event,
                                                      const QString& session) {
    if (!Slug::isSafeComponent(session)) {
        return std::nullopt;
    }
    const GalleryServer::SessionFolder photos = subfolder(event.descriptor(), QStringLiteral("photos"));
    GalleryServer::SessionFolder folder = subfolder(photos.descriptor(), session);
    if (folder.descriptor() < 0 || EventStore::isHiddenFolder(folder.descriptor())) {
        return std::nullopt;
    }
    return folder;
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
    char text[INET6_ADDRSTRLEN] = {};
    const char* written = nullptr;
    if (storage.ss_family == AF_INET) {
        written = ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text,
                              sizeof text);
    } else if (storage.ss_family == AF_INET6) {
        const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
        written = IN6_IS_ADDR_V4MAPPED(&address)
                      ? ::inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text)
                      : ::inet_ntop(AF_INET6, &address, text, sizeof text);
    }
    const QString identity = written != nullptr ? QString::fromLatin1(written) : QString();
    return identity.isEmpty() ? QStringLiteral("unknown") : identity;
}

// Who a connection comes from, as the slots count it: an IPv4 client of a dual-stack listener is the
// same client as one of an IPv4 listener.
using ClientAddress = std::array<unsigned char, 16>;

ClientAddress clientAddress(const sockaddr_storage& peer) {
    ClientAddress address{};
    if (peer.ss_family == AF_INET6) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
        std::copy(std::begin(ip.s6_addr), std::end(ip.s6_addr), address.begin());
    } else if (peer.ss_family == AF_INET) {
        address[10] = 0xff;
        address[11] = 0xff;
        const in_addr& ip = reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
        std::memcpy(address.data() + 12, &ip.s_addr, 4);
    }
    return address;
}

using Clock = std::chrono::steady_clock;

// sendfile has no MSG_NOSIGNAL: a client that goes mid-download would raise SIGPIPE, whose default
// ends the whole booth. The serving threads keep it blocked and take back the one a send left pending.
void blockBrokenPipe() {
    sigset_t broken;
    ::sigemptyset(&broken);
    ::sigaddset(&broken, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &broken, nullptr);
}

void takePendingBrokenPipe() {
    const int saved = errno;
    sigset_t broken;
    ::sigemptyset(&broken);
    ::sigaddset(&broken, SIGPIPE);
    const timespec now{};
    while (::sigtimedwait(&broken, nullptr, &now) == SIGPIPE) {
    }
    errno = saved;
}

// What a connection hands back to the thread that serves it.
class Worker;

// What the slots see of a connection's head: whether its thread is reading it this moment, and how many
// bytes of it were read. A newcomer takes over no head that may be complete by now. Whether the head is
// answered or given up is settled once, by whichever of the connection and a newcomer comes first.
struct HeadState {
    enum Stage { readingHead, answering, givenUp };
    std::atomic<int> stage{readingHead};
    std::atomic<bool> reading{false};
    std::atomic<qint64> read{0};

    bool settle(Stage to) {
        int from = readingHead;
        return stage.compare_exchange_strong(from, to);
    }
};

// A connection given a slot, with what its slot sees of its head.
struct Admitted {
    int fd = -1;
    std::shared_ptr<HeadState> head;
};

// One connection: reads one request head, sends one answer, closes. Works on the descriptor itself:
// a picture goes from the page cache to the socket with sendfile, without passing through memory of
// ours.
class Connection {
public:
    Connection(GalleryServer& server, Worker& worker, Admitted admitted)
        : m_server(server), m_worker(worker), m_fd(admitted.fd), m_head(std::move(admitted.head)) {}
    ~Connection() { closeSocket(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int descriptor() const { return m_fd; }
    bool finished() const { return m_finished; }
    Clock::time_point deadline() const { return m_deadline; }

    void begin();
    void events(uint32_t happened) {
        if ((happened & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0) {
            readable();
        }
        if ((happened & EPOLLOUT) != 0 && !m_finished) {
            pump();
        }
    }
    void timeout();

private:
    void readable();
    void readSome();
    void send(GalleryServer::Response response);
    void pump();
    template <typename Send>
    ssize_t sendSome(Send attempt);
    std::optional<qint64> taken() const;
    void watchProgress();
    void notePace(Clock::time_point at, qint64 taken);
    void linger();
    void finish();
    void closeSocket();
    void release();
    void waitForRoom(bool waiting);
    void setDeadline(Clock::time_point at);
    Clock::duration progressTick() const {
        return std::max<Clock::duration>(
            std::chrono::milliseconds(1),
            std::min<Clock::duration>(kPaceTick, m_server.listening().sendStallLimit / kTicksPerStall));
    }

    GalleryServer& m_server;
    Worker& m_worker;
    int m_fd;
    std::shared_ptr<HeadState> m_head;
    Clock::time_point m_deadline = Clock::time_point::max();
    QByteArray m_buffer;
    bool m_answering = false;
    bool m_lingering = false;
    bool m_holdsSlot = true;
    bool m_holdsClosing = false;
    bool m_finished = false;
    bool m_waitingForRoom = false;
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
    Clock::time_point m_lastProgress;
    // What the client had taken at the looks of the last pace window while the answer goes out.
    std::deque<std::pair<Clock::time_point, qint64>> m_paceLooks;
};

// What the threads share: the listening socket, the slots and the connections waiting for one.
class Admission {
public:
    virtual ~Admission() = default;
    // The connection on `fd` gave its slot back; the connection waiting longest that may take it over
    // does (returned), or none. Nothing happens for a connection whose slot was taken from it.
    virtual Admitted release(int fd) = 0;
    // The client of `fd` took its answer at `pace` bytes a second lately. A send too slow for a guest
    // gives its slot to the connection waiting longest that may take it (returned), if any.
    virtual Admitted paced(int fd, double pace) = 0;
    // A connection's answer is out and it waits for its client to close: false when too many do.
    virtual bool beginClosing() = 0;
    virtual void endClosing() = 0;
    // One connection from the listener. `admitted` names it when it got a slot; its descriptor is -1
    // when it was made to wait or closed.
    enum class Accepted { one, none, outOfDescriptors };
    virtual Accepted acceptOne(Admitted& admitted) = 0;
    // Closes the waiting connections whose time is up; when the next one's is.
    virtual Clock::time_point dropLateWaiting() = 0;
    virtual int listener() const = 0;
};

// One serving thread: its own epoll set, in which every thread also waits for the listener, so a
// connection is accepted and served on the same thread without a hand-over.
class Worker {
public:
    Worker(GalleryServer& server, Admission& admission, int index)
        : m_server(server), m_admission(admission), m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
          m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.ptr = &m_wakeTag;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake);
        watchListener();
        m_thread = std::thread([this, index] {
            const QByteArray name = "gallery-" + QByteArray::number(index);
            ::pthread_setname_np(::pthread_self(), name.constData());
            blockBrokenPipe();
            run();
        });
    }
    ~Worker() {
        stop();
        m_connections.clear();
        for (const Admitted& adopted : m_adopted) {
            ::close(adopted.fd);
        }
        ::close(m_wake);
        ::close(m_epoll);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    Admission& admission() { return m_admission; }

    // Ends the thread; its connections stay open until the worker goes.
    void stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            const eventfd_t one = 1;
            ::eventfd_write(m_wake, one);
            m_thread.join();
        }
    }

    bool watch(Connection& connection, uint32_t events, bool added) {
        epoll_event event{};
        event.events = events;
        event.data.ptr = &connection;
        return ::epoll_ctl(m_epoll, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.descriptor(), &event) ==
               0;
    }
    void deadlineAt(Clock::time_point at) { m_nextDeadline = std::min(m_nextDeadline, at); }
    // A slot came free and a waiting connection took it over; served once the current event is done.
    void adoptLater(Admitted admitted) { m_adopted.push_back(std::move(admitted)); }
    // A finished connection goes once no event of this turn can name it any more.
    void retire(Connection* connection) { m_retired.push_back(connection); }

private:
    void watchListener() {
        epoll_event listening{};
        // One thread wakes for a new connection, not all of them.
        listening.events = EPOLLIN | EPOLLEXCLUSIVE;
        listening.data.ptr = &m_listenerTag;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_admission.listener(), &listening);
    }

    void run() {
        std::array<epoll_event, 64> events{};
        while (!m_stop) {
            int wait = -1;
            if (m_nextDeadline != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_nextDeadline - Clock::now());
                wait = static_cast<int>(std::clamp<qint64>(left.count(), 0, 60'000));
            }
            const int count = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), wait);
            for (int i = 0; i < count && !m_stop; ++i) {
                void* tag = events[static_cast<std::size_t>(i)].data.ptr;
                if (tag == &m_listenerTag) {
                    acceptNew();
                    m_nextDeadline = std::min(m_nextDeadline, m_admission.dropLateWaiting());
                } else if (tag == &m_wakeTag) {
                    eventfd_t ignored = 0;
                    ::eventfd_read(m_wake, &ignored);
                } else {
                    static_cast<Connection*>(tag)->events(events[static_cast<std::size_t>(i)].events);
                }
                adoptWaiting();
            }
            if (Clock::now() >= m_nextDeadline) {
                runDeadlines();
            }
            reap();
        }
    }

    // Each connection's head is read as soon as it is admitted, before the next is taken: one whose head
    // came with it is answered at once, and is never the one closed for a newcomer.
    void acceptNew() {
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            Admitted admitted;
            const Admission::Accepted accepted = m_admission.acceptOne(admitted);
            if (accepted == Admission::Accepted::none) {
                return;
            }
            if (accepted == Admission::Accepted::outOfDescriptors) {
                // Out of descriptors or memory: the listener stays readable, so this thread stops waiting
                // for it a while rather than spin.
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_admission.listener(), nullptr);
                m_listenerBackAt = Clock::now() + kAcceptPause;
                deadlineAt(m_listenerBackAt);
                return;
            }
            if (admitted.fd >= 0) {
                adopt(std::move(admitted));
            }
            adoptWaiting();
        }
    }

    void adopt(Admitted admitted) {
        auto connection = std::make_unique<Connection>(m_server, *this, std::move(admitted));
        Connection& started = *connection;
        m_connections.emplace(&started, std::move(connection));
        started.begin();
    }

    void adoptWaiting() {
        while (!m_adopted.empty()) {
            Admitted admitted = std::move(m_adopted.back());
            m_adopted.pop_back();
            adopt(std::move(admitted));
        }
    }

    void runDeadlines() {
        const auto now = Clock::now();
        m_nextDeadline = m_admission.dropLateWaiting();
        if (m_listenerBackAt != Clock::time_point::max()) {
            if (m_listenerBackAt <= now) {
                m_listenerBackAt = Clock::time_point::max();
                watchListener();
            } else {
                m_nextDeadline = std::min(m_nextDeadline, m_listenerBackAt);
            }
        }
        for (const auto& [key, connection] : m_connections) {
            if (!connection->finished() && connection->deadline() <= now) {
                connection->timeout();
            }
            if (!connection->finished()) {
                m_nextDeadline = std::min(m_nextDeadline, connection->deadline());
            }
        }
        adoptWaiting();
    }

    void reap() {
        for (Connection* connection : m_retired) {
            m_connections.erase(connection);
        }
        m_retired.clear();
    }

    GalleryServer& m_server;
    Admission& m_admission;
    int m_epoll;
    int m_wake;
    char m_listenerTag = 0;
    char m_wakeTag = 0;
    std::atomic<bool> m_stop{false};
    std::unordered_map<Connection*, std::unique_ptr<Connection>> m_connections;
    std::vector<Admitted> m_adopted;
    std::vector<Connection*> m_retired;
    Clock::time_point m_nextDeadline = Clock::time_point::max();
    Clock::time_point m_listenerBackAt = Clock::time_point::max();
    std::thread m_thread;
};

void Connection::begin() {
    if (!m_worker.watch(*this, EPOLLIN | EPOLLRDHUP, false)) {
        finish();
        return;
    }
    setDeadline(Clock::now() + m_server.listening().headDeadline);
    readable();
}

void Connection::setDeadline(Clock::time_point at) {
    m_deadline = at;
    m_worker.deadlineAt(at);
}

void Connection::readable() {
    // While the head is read, the slot is not one a newcomer may take: this read may complete it.
    HeadState* head = m_answering ? nullptr : m_head.get();
    if (head != nullptr) {
        head->reading = true;
    }
    readSome();
    if (head != nullptr) {
        head->read = m_buffer.size();
        head->reading = false;
    }
}

void Connection::readSome() {
    // A client that keeps sending after its head is drained a bounded amount per turn, so it cannot keep
    // this thread from the other connections.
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
            const int fd = m_fd;
            send(m_server.response(GalleryServer::parsePath(head), [fd] { return clientIdentity(fd); }));
            // Anything after it is read, and dropped, when it comes up again.
            return;
        } else if (m_buffer.size() > GalleryServer::maxHeadBytes) {
            m_buffer.clear();
            send(GalleryServer::http("431 Request Header Fields Too Large", "text/plain", "too large"));
        }
    }
}

void Connection::send(GalleryServer::Response response) {
    // The whole head is in: its slot is no longer one to be taken over as a head, unless it went to a
    // newcomer meanwhile.
    if (!m_head->settle(HeadState::answering)) {
        finish();
        return;
    }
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

void Connection::waitForRoom(bool waiting) {
    if (waiting != m_waitingForRoom) {
        m_waitingForRoom = waiting;
        if (!m_worker.watch(*this, EPOLLIN | EPOLLRDHUP | (waiting ? EPOLLOUT : 0U), true)) {
            finish();
        }
    }
}

// One `attempt` at sending, again while a signal interrupts it. Below zero when nothing more can go now:
// the socket is full and a wait for room is set, or the connection failed and is finished.
template <typename Send>
ssize_t Connection::sendSome(Send attempt) {
    ssize_t put = attempt();
    while (put < 0 && errno == EINTR) {
        put = attempt();
    }
    if (put < 0) {
        if (errno == EPIPE) {
            takePendingBrokenPipe();
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            finish();
        } else {
            waitForRoom(true);
        }
    }
    return put;
}

// Sends what the socket takes now; waits for it to take more.
void Connection::pump() {
    if (m_finished || m_lingering) {
        return;
    }
    while (m_sent < m_out.size()) {
        const int more = m_file && m_fileLeft > 0 ? MSG_MORE : 0;
        const ssize_t put = sendSome([&] {
            return ::send(m_fd, m_out.constData() + m_sent, static_cast<size_t>(m_out.size() - m_sent),
                          MSG_NOSIGNAL | more);
        });
        if (put < 0) {
            return;
        }
        m_sent += put;
        m_handed += put;
    }
    while (m_file && m_fileLeft > 0) {
        const ssize_t put = sendSome([&] {
            return ::sendfile(m_fd, m_file->descriptor(), &m_fileOffset,
                              static_cast<size_t>(std::min(m_fileLeft, kSendPiece)));
        });
        if (put < 0) {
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
    waitForRoom(false);
    if (!m_finished) {
        linger();
    }
}

// What the client has taken of the answer so far: what was handed to the system less what still waits
// in the socket, unsent or unacknowledged. The room the system gives for more comes in large steps, far
// apart for a slow reader; this moves with every piece the client takes.
std::optional<qint64> Connection::taken() const {
    int waiting = 0;
    if (::ioctl(m_fd, SIOCOUTQ, &waiting) != 0) {
        return std::nullopt;
    }
    return m_handed - waiting;
}

void Connection::watchProgress() {
    m_watching = true;
    m_lastProgress = Clock::now();
    m_taken = 0;
    setDeadline(m_lastProgress + progressTick());
}

void Connection::timeout() {
    if (m_finished) {
        return;
    }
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
    const auto at = Clock::now();
    if (*now > m_taken) {
        m_taken = *now;
        m_lastProgress = at;
    }
    if (!m_lingering) {
        notePace(at, *now);
        if (m_finished) {
            return;
        }
    }
    if (m_lingering && *now >= m_handed) {
        // Everything arrived: the client has a while to close.
        m_watching = false;
        setDeadline(at + m_server.listening().closeWait);
        return;
    }
    if (at - m_lastProgress >= m_server.listening().sendStallLimit) {
        finish();
        return;
    }
    setDeadline(at + progressTick());
}

void Connection::notePace(Clock::time_point at, qint64 taken) {
    m_paceLooks.emplace_back(at, taken);
    while (m_paceLooks.size() > 2 && at - m_paceLooks[1].first >= kPaceWindow) {
        m_paceLooks.pop_front();
    }
    const auto span = at - m_paceLooks.front().first;
    if (span < kPaceKnownAfter) {
        return;
    }
    const double pace =
        static_cast<double>(taken - m_paceLooks.front().second) / std::chrono::duration<double>(span).count();
    Admitted next = m_worker.admission().paced(m_fd, pace);
    if (next.fd >= 0) {
        m_worker.adoptLater(std::move(next));
    }
}

void Connection::linger() {
    m_lingering = true;
    // The answer is out: the slot is free for the next phone, which is often this one reconnecting.
    release();
    if (!m_worker.admission().beginClosing()) {
        finish();
        return;
    }
    m_holdsClosing = true;
    ::shutdown(m_fd, SHUT_WR);
    // What the system still holds of the answer goes on at the client's pace; the wait for the client to
    // close starts once it has all of it. Its closing is seen when it comes.
    timeout();
}

void Connection::finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_file.reset();
    // The slot goes while the descriptor is still ours: the slots name connections by it.
    release();
    closeSocket();
    if (m_holdsClosing) {
        m_holdsClosing = false;
        m_worker.admission().endClosing();
    }
    m_worker.retire(this);
}

void Connection::closeSocket() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void Connection::release() {
    if (m_holdsSlot) {
        m_holdsSlot = false;
        Admitted next = m_worker.admission().release(m_fd);
        if (next.fd >= 0) {
            m_worker.adoptLater(std::move(next));
        }
    }
}

} // namespace

// The listening socket, the slots, and the threads that serve connections.
class GalleryServer::Engine : public Admission {
public:
    explicit Engine(GalleryServer& server) : m_server(server) {}

    ~Engine() override {
        // Every thread ends before any connection closes: a thread taking a slot for a newcomer shuts
        // down the descriptor of another thread's connection, which must still be that connection's.
        for (const std::unique_ptr<Worker>& worker : m_workers) {
            worker->stop();
        }
        m_workers.clear();
        for (const Waiting& waiting : m_waiting) {
            ::close(waiting.fd);
        }
        if (m_listener >= 0) {
            ::close(m_listener);
        }
    }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Listens on the asked port, else on any free one, and starts serving; the port in use, or none.
    std::optional<quint16> listen(const Listen& where) {
        std::optional<quint16> bound = open(where.loopbackOnly, where.port);
        if (!bound && where.port != 0) {
            qCWarning(lcDelivery).noquote()
                << QStringLiteral("GalleryServer: port ") + QString::number(where.port) +
                       QStringLiteral(" unavailable (") + m_error + QStringLiteral("); using any free port");
            bound = open(where.loopbackOnly, 0);
        }
        if (!bound) {
            qCWarning(lcDelivery).noquote() << QStringLiteral("GalleryServer: stopped: ") + m_error;
            return std::nullopt;
        }
        const int count = std::clamp(QThread::idealThreadCount(), 1, kMaxServingThreads);
        for (int i = 0; i < count; ++i) {
            m_workers.push_back(std::make_unique<Worker>(m_server, *this, i));
        }
        return bound;
    }

    int activeConnections() const { return m_active.load(); }

    int listener() const override { return m_listener; }

    // A connection takes a free slot unless its address holds a quarter of them. Otherwise it takes over
    // a slot held by a connection that crawls, among those of its own address when that holds its
    // quarter (phones behind one router), else among all: the head that has come the least way, no
    // further than the newcomer's own, so that clients sending their head a byte at a time keep out no
    // phone and never cut one whose head comes in two parts; else the send that goes slowest, too slow
    // for a guest. When no slot can be had, the connection waits for one in order of arrival: a slot
    // is given back once a client has its answer, often just after the client's next connection came.
    Accepted acceptOne(Admitted& admitted) override {
        admitted = Admitted{};
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const bool shortage = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
            // A connection that failed before it was taken leaves the others to take.
            return shortage                ? Accepted::outOfDescriptors
                   : errno == ECONNABORTED ? Accepted::one
                                           : Accepted::none;
        }
        const ClientAddress address = clientAddress(peer);
        auto head = std::make_shared<HeadState>();
        std::lock_guard lock(m_admission);
        const auto now = Clock::now();
        if (takeSlot(fd, address, head, now)) {
            admitted = Admitted{fd, std::move(head)};
        } else if (m_waiting.size() < kMaxWaiting) {
            m_waiting.push_back({fd, address, now + kAdmissionWait});
        } else {
            // Over the limit the connection is closed without an answer.
            ::close(fd);
        }
        return Accepted::one;
    }

    Admitted release(int fd) override {
        std::lock_guard lock(m_admission);
        const auto held =
            std::find_if(m_slots.begin(), m_slots.end(), [fd](const Slot& slot) { return slot.fd == fd; });
        if (held == m_slots.end()) {
            return {};
        }
        m_slots.erase(held);
        m_active = static_cast<int>(m_slots.size());
        const auto now = Clock::now();
        for (auto waiting = m_waiting.begin(); waiting != m_waiting.end();) {
            if (waiting->until <= now) {
                ::close(waiting->fd);
                waiting = m_waiting.erase(waiting);
            } else if (slotsOf(waiting->address) < maxConnectionsPerAddress) {
                Admitted next{waiting->fd, std::make_shared<HeadState>()};
                m_slots.push_back({next.fd, waiting->address, now, next.head});
                m_active = static_cast<int>(m_slots.size());
                m_waiting.erase(waiting);
                return next;
            } else {
                ++waiting;
            }
        }
        return {};
    }

    Admitted paced(int fd, double pace) override {
        std::lock_guard lock(m_admission);
        const auto held =
            std::find_if(m_slots.begin(), m_slots.end(), [fd](const Slot& slot) { return slot.fd == fd; });
        if (held == m_slots.end()) {
            return {};
        }
        held->pace = pace;
        if (pace >= kGuestPace) {
            return {};
        }
        const auto now = Clock::now();
        for (auto waiting = m_waiting.begin(); waiting != m_waiting.end(); ++waiting) {
            const bool ownAddress = waiting->address == held->address;
            if (waiting->until <= now || crawledLately(waiting->address, now) ||
                (!ownAddress && slotsOf(waiting->address) >= maxConnectionsPerAddress)) {
                continue;
            }
            if (!giveUp(*held, now)) {
                return {};
            }
            Admitted next{waiting->fd, std::make_shared<HeadState>()};
            *held = Slot{next.fd, waiting->address, now, next.head};
            m_waiting.erase(waiting);
            return next;
        }
        return {};
    }

    // Connections that found no slot in time are closed without an answer.
    Clock::time_point dropLateWaiting() override {
        std::lock_guard lock(m_admission);
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (auto waiting = m_waiting.begin(); waiting != m_waiting.end();) {
            if (waiting->until <= now) {
                ::close(waiting->fd);
                waiting = m_waiting.erase(waiting);
            } else {
                next = std::min(next, waiting->until);
                ++waiting;
            }
        }
        return next;
    }

    bool beginClosing() override {
        if (m_closing.fetch_add(1) >= kMaxClosing) {
            m_closing.fetch_sub(1);
            return false;
        }
        return true;
    }
    void endClosing() override { m_closing.fetch_sub(1); }

private:
    // Opens the listening socket: loopback only, or every address of both families when the system has
    // them.
    std::optional<quint16> open(bool loopbackOnly, quint16 port) {
        const int family = loopbackOnly ? AF_INET : AF_INET6;
        int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        bool dualStack = !loopbackOnly;
        if (fd < 0 && dualStack) {
            dualStack = false;
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        }
        if (fd < 0) {
            m_error = qt_error_string(errno);
            return std::nullopt;
        }
        const int on = 1;
        const int off = 0;
        // A booth started again soon after it stopped gets its port back.
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (dualStack) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_port = htons(port);
            address->sin6_addr = in6addr_any;
            length = sizeof(sockaddr_in6);
        } else {
            auto* address = reinterpret_cast<sockaddr_in*>(&storage);
            address->sin_family = AF_INET;
            address->sin_port = htons(port);
            address->sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
            length = sizeof(sockaddr_in);
        }
        ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferAcceptSeconds, sizeof kDeferAcceptSeconds);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
            ::listen(fd, kListenBacklog) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
            m_error = qt_error_string(errno);
            ::close(fd);
            return std::nullopt;
        }
        m_listener = fd;
        return ntohs(dualStack ? reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port
                               : reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }

    // A connection's slot: its descriptor, where it comes from, since when it holds the slot, whether its
    // head is still being read and what is seen of it, and how fast its client takes the answer lately.
    struct Slot {
        int fd;
        ClientAddress address;
        Clock::time_point since;
        std::shared_ptr<HeadState> head;
        std::optional<double> pace{};
    };
    struct Waiting {
        int fd;
        ClientAddress address;
        Clock::time_point until;
    };

    int slotsOf(const ClientAddress& address) const {
        return static_cast<int>(std::count_if(m_slots.begin(), m_slots.end(), [&address](const Slot& slot) {
            return slot.address == address;
        }));
    }

    // Gives `fd` a slot: a free one, or one taken over (see acceptOne). Called under m_admission.
    bool takeSlot(int fd, const ClientAddress& address, const std::shared_ptr<HeadState>& head,
                  Clock::time_point now) {
        const bool ownOnly = slotsOf(address) >= maxConnectionsPerAddress;
        if (!ownOnly && m_slots.size() < static_cast<std::size_t>(maxConnections)) {
            m_slots.push_back({fd, address, now, head});
            m_active = static_cast<int>(m_slots.size());
            return true;
        }
        // A head whose connection has just begun its answer is no longer one to take: look again.
        for (std::size_t look = 0; look < m_slots.size(); ++look) {
            Slot* taken = slotToTakeOver(fd, address, ownOnly, now);
            if (taken == nullptr) {
                return false;
            }
            if (giveUp(*taken, now)) {
                *taken = Slot{fd, address, now, head};
                return true;
            }
        }
        return false;
    }

    // How many bytes of its head the slot's connection has shown; none while its head may be complete
    // unseen: bytes wait unread in its socket, or its thread is reading them. Looked at in this order, so
    // bytes taken from the socket are never missed. Called under m_admission.
    static std::optional<qint64> headCame(const Slot& slot) {
        int unread = 0;
        if (::ioctl(slot.fd, FIONREAD, &unread) != 0 || unread > 0 || slot.head->reading.load()) {
            return std::nullopt;
        }
        return slot.head->read.load();
    }

    Slot* slotToTakeOver(int fd, const ClientAddress& address, bool ownOnly, Clock::time_point now) {
        // The newcomer is measured by what it sent so far, all of it unread.
        int newcomer = 0;
        if (::ioctl(fd, FIONREAD, &newcomer) != 0) {
            newcomer = 0;
        }
        Slot* head = nullptr;
        qint64 headBytes = 0;
        Slot* crawler = nullptr;
        for (Slot& held : m_slots) {
            if (ownOnly && held.address != address) {
                continue;
            }
            const int stage = held.head->stage.load();
            if (stage == HeadState::readingHead) {
                const std::optional<qint64> came = headCame(held);
                if (came && *came <= newcomer &&
                    (head == nullptr || *came < headBytes ||
                     (*came == headBytes && held.since < head->since))) {
                    head = &held;
                    headBytes = *came;
                }
            } else if (stage == HeadState::answering && held.pace && *held.pace < kGuestPace &&
                       (crawler == nullptr || *held.pace < *crawler->pace)) {
                crawler = &held;
            }
        }
        if (head != nullptr) {
            return head;
        }
        return crawler != nullptr && !crawledLately(address, now) ? crawler : nullptr;
    }

    // Takes the slot from its connection, which is shut down: its own thread sees it end and closes it.
    // False for a head whose connection has just begun its answer.
    bool giveUp(const Slot& slot, Clock::time_point now) {
        if (slot.head->stage.load() == HeadState::readingHead) {
            if (!slot.head->settle(HeadState::givenUp)) {
                return false;
            }
        } else {
            // Reset, so that what the system still holds of the answer is dropped at once rather than sent at
            // the pace it was given up for.
            const linger reset{1, 0};
            ::setsockopt(slot.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            rememberCrawler(slot.address, now);
        }
        ::shutdown(slot.fd, SHUT_RDWR);
        return true;
    }

    bool crawledLately(const ClientAddress& address, Clock::time_point now) const {
        return std::any_of(m_crawlers.begin(), m_crawlers.end(), [&](const auto& crawler) {
            return crawler.first == address && now - crawler.second < kCrawlerMemory;
        });
    }

    void rememberCrawler(const ClientAddress& address, Clock::time_point now) {
        std::erase_if(m_crawlers, [&](const auto& crawler) {
            return crawler.first == address || now - crawler.second >= kCrawlerMemory;
        });
        if (m_crawlers.size() >= kMaxCrawlers) {
            m_crawlers.erase(m_crawlers.begin());
        }
        m_crawlers.emplace_back(address, now);
    }

    GalleryServer& m_server;
    int m_listener = -1;
    QString m_error;
    std::mutex m_admission;
    std::atomic<int> m_active{0}; // the slots taken; changed under m_admission
    std::vector<Slot> m_slots;
    std::deque<Waiting> m_waiting;
    // Addresses whose send was given up for its pace, and when, the oldest first.
    std::vector<std::pair<ClientAddress, Clock::time_point>> m_crawlers;
    std::atomic<int> m_closing{0};
    // Last, so that the threads stop before what they use goes.
    std::vector<std::unique_ptr<Worker>> m_workers;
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
        // Where it is bound: the local network's address means nothing to a loopback listener.
        const QString host = m_listen.loopbackOnly ? loopbackHost : cachedLANAddress().value_or(loopbackHost);
        qCInfo(lcDelivery).noquote() << QStringLiteral("GalleryServer: http://") + host + u':' +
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
    if (!isRunning() || m_listen.loopbackOnly) {
        return std::nullopt;
    }
    return cachedLANAddress();
}

std::optional<QString> GalleryServer::shareHost() const {
    if (isRunning() && m_listen.loopbackOnly) {
        return loopbackHost;
    }
    return lanAddress();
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
    return QStringLiteral("http://") + lanAddress().value_or(loopbackHost) + u':' + QString::number(port()) +
           QStringLiteral("/e/") + eventID + u'/' + session;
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
    return response(path, [&client] { return client; });
}

GalleryServer::Response GalleryServer::response(const QString& path, const std::function<QString()>& client) {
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

    if (parts.size() == 3 && (parts[2] == u"live" || parts[2] == u"live.json")) {
        const std::optional<ServedEvent> served = servedEvent(*events, parts[1]);
        if (!served || served->event->settings.liveSlideshow != true) {
            return notFound();
        }
        if (parts[2] == u"live") {
            return htmlPage(slideshow(*served->event));
        }
        return http("200 OK", "application/json", slideshowList(*served->event, *events));
    }

    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (!Slug::isSafeComponent(parts[i]) && fileRoute(parts[i]) == nullptr) {
            return notFound();
        }
    }
    // The event's own file names its identifier; a folder copied under another name is not served.
    const std::optional<ServedEvent> served = servedEvent(*events, parts[1]);
    if (!served) {
        return notFound();
    }
    const Omberly::Event& event = *served->event;
    const QString& eventID = event.id;

    if (parts.size() == 2) {
        if (event.settings.publicGallery != true) {
            return notFound();
        }
        // Each card shows the session's photo.
        QStringList visible;
        for (const QString& session : events->sessions(eventID)) {
            const std::optional<SessionFolder> folder = sessionIn(served->folder, session);
            if (folder && servesFile(*folder, u"photo.jpg")) {
                visible.append(session);
            }
        }
        return htmlPage(eventIndex(event, visible));
    }

    const QString& session = parts[2];
    const std::optional<SessionFolder> folder = sessionIn(served->folder, session);
    if (!folder) {
        return notFound();
    }

    if (parts.size() == 3) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (m_views.shouldCount(eventID + u'/' + session + u'/' + client(), now)) {
            const QDateTime second = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
            events->log(Omberly::ActivityEntry(second, Omberly::ActivityEntry::Kind::galleryView, session),
                        eventID);
        }
        return htmlPage(page(event, session, *folder));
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

std::optional<GalleryServer::ServedEvent> GalleryServer::servedEvent(const EventStore& events,
                                                                     const QString& id) const {
    std::optional<SessionFolder> folder = eventFolder(events, id);
    // The store reads only a regular file; what identifies the file is taken before it is read, so a
    // change while it is read shows as a change the next time.
    struct stat info {};
    if (!folder || ::fstatat(folder->descriptor(), "event.json", &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const std::array<qint64, 7> file{static_cast<qint64>(info.st_dev),
                                     static_cast<qint64>(info.st_ino),
                                     static_cast<qint64>(info.st_size),
                                     info.st_mtim.tv_sec,
                                     info.st_mtim.tv_nsec,
                                     info.st_ctim.tv_sec,
                                     info.st_ctim.tv_nsec};
    {
        std::lock_guard lock(m_decodedLock);
        const auto found = m_decoded.constFind(id);
        if (found != m_decoded.constEnd() && found->file == file) {
            return ServedEvent{found->event, std::move(*folder)};
        }
    }
    std::optional<Omberly::Event> read = events.event(id);
    if (!read || read->id != id) {
        return std::nullopt;
    }
    auto event = std::make_shared<const Omberly::Event>(std::move(*read));
    std::lock_guard lock(m_decodedLock);
    if (m_decoded.size() >= kMaxDecodedEvents) {
        m_decoded.clear();
    }
    m_decoded.insert(id, DecodedEvent{file, event});
    return ServedEvent{std::move(event), std::move(*folder)};
}

GalleryServer::SessionFolder::~SessionFolder() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

GalleryServer::SessionFolder& GalleryServer::SessionFolder::operator=(SessionFolder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

std::optional<GalleryServer::SessionFolder>
GalleryServer::servedSession(const EventStore& events, const QString& eventID, const QString& session) {
    // What was looked at by its path may be renamed or replaced by a link at any moment: the folder
    // served is the one reached from the events folder, each step a real folder.
    const std::optional<SessionFolder> event = eventFolder(events, eventID);
    return event ? sessionIn(*event, session) : std::nullopt;
}

std::shared_ptr<Platform::RegularFile> GalleryServer::servedFile(const SessionFolder& folder,
                                                                 QStringView requested) {
    const FileRoute* route = fileRoute(requested);
    if (route == nullptr || folder.descriptor() < 0) {
        return nullptr;
    }
    auto file = std::make_shared<Platform::RegularFile>(folder.descriptor(), route->stored.toString());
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
