#include "delivery/GalleryServer.h"

#include "Omberly/ActivityEntry.h"
#include "Omberly/Slug.h"
#include "Platform/OpenFilesLimit.h"
#include "Platform/RegularFile.h"
#include "delivery/DeliveryLog.h"
#include "storage/EventStore.h"

#include <QByteArrayView>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QStringDecoder>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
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
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <deque>
#include <list>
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
// After an answer the server stops sending and waits a while for the client to close, reading and dropping
// what it sends meanwhile: anything that came after a full close (a body, a browser's next request
// pipelined behind the first) would reset the connection under the part of the answer the system has not
// delivered yet. A closing connection no longer counts against the slots, but each holds a descriptor:
// past this many (or a quarter of the gallery's budget, when that is less) the connection is closed at
// once instead, so clients that never close cannot use up descriptors.
constexpr int kMaxClosing = 128;
// One client address closes in stages at most this share of those places: past it only its own
// connections are closed at once, and one machine opening connections faster than it closes them leaves
// the others' answers whole.
constexpr int kClosingSharesPerAddress = 4;
// A connection whose answer went out at once is watched for its client's end in a set of its own, looked at
// whenever its thread wakes anyway and at least this often: a client's end then costs the thread no wake
// of its own, most of what a small answer's staged close would otherwise add.
constexpr auto kClosingLook = std::chrono::milliseconds(10);
// How long a whole request that finds no slot it may take waits for one: long enough for the downloads
// ahead of it to end at a phone's pace.
constexpr auto kAdmissionWait = std::chrono::seconds(20);
constexpr std::size_t kMaxWaiting = GalleryServer::maxWaitingConnections;
// A send too slow for a guest gives its slot up when a request waits for one: far below any phone on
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
// The system hands over a connection once its first bytes came (or after this many seconds), so a head
// that came whole with its connection is read and admitted the moment it is taken.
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
// New connections taken from the listener per turn of the head reader, which reads the others' heads
// between turns.
constexpr int kAcceptsPerTurn = 64;
constexpr int kListenBacklog = 128;
// How long the head reader leaves the listener alone when the system has no descriptor for a new
// connection.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Requests are answered in parallel on a few threads.
constexpr int kMaxServingThreads = 8;
// Heads are read on as many, and never on one alone, so that no single thread held up stops the gallery
// taking connections. A page or a thumbnail is answered on the thread that read its head, which saves
// waking another thread for it (most of what a small answer costs); the gallery then has as many threads
// at work as a server with a worker per core, and gets as large a share of a busy machine's processors.
constexpr int kMinHeadReaders = 2;
constexpr int kMaxHeadReaders = kMaxServingThreads;
// Answers longer than this go out on the serving threads: a full photo takes a phone seconds, and is
// paced and watched there.
constexpr qint64 kMostAnsweredWhereRead = 512 * 1024;
// Below this the gallery could not hold a head beside a request it answers.
constexpr int kMinBudget = 4;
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

// The folder `path` below the folder held open as `parent`, reached without following a link at any step
// and without leaving `parent`, in one call; none when the system has no such call (a kernel before 5.6,
// or a sandbox that refuses it), and the caller walks the path a name at a time instead.
std::optional<GalleryServer::SessionFolder> linkFreeSubfolder(int parent, const QByteArray& path) {
    static std::atomic<bool> walkUnavailable{false};
    if (walkUnavailable.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, parent, path.constData(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        walkUnavailable = true;
        return std::nullopt;
    }
    if (fd < 0 && errno == EAGAIN) {
        // A rename anywhere on the system during the walk (the booth's own atomic writes among them)
        // makes the call give up rather than answer; the walk a name at a time has no such race.
        return std::nullopt;
    }
    return GalleryServer::SessionFolder(static_cast<int>(fd));
}

// The folder of the event `id`, reached from the events folder: the events folder's own path as the store
// names it, the event's name never followed if it is a link.
std::optional<GalleryServer::SessionFolder> eventFolder(const EventStore& events, const QString& id) {
    if (!Slug::isSafeComponent(id) || events.dir().isEmpty()) {
        return std::nullopt;
    }
    // One walk instead of opening the events folder first: O_NOFOLLOW holds for the last name, the event's.
    GalleryServer::SessionFolder folder(::open(QFile::encodeName(events.dir() + u'/' + id).constData(),
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
    std::optional<GalleryServer::SessionFolder> walked =
        linkFreeSubfolder(event.descriptor(), "photos/" + QFile::encodeName(session));
    GalleryServer::SessionFolder folder =
        walked ? std::move(*walked)
               : subfolder(subfolder(event.descriptor(), QStringLiteral("photos")).descriptor(), session);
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

// A thread of the gallery's own, named as `top` shows it, writing to sockets without being killed by a
// peer that went.
template <class Run>
std::thread galleryThread(const QByteArray& name, Run run) {
    return std::thread([name, run = std::move(run)]() mutable {
        ::pthread_setname_np(::pthread_self(), name.constData());
        blockBrokenPipe();
        run();
    });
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

struct AddressHash {
    std::size_t operator()(const ClientAddress& address) const noexcept {
        return qHashBits(address.data(), address.size());
    }
};

// A connection whose request head came whole, on its way to a slot: the head without its blank line, or
// a head over the limit, which is answered "too large".
struct Request {
    int fd = -1;
    ClientAddress address{};
    QByteArray head;
    bool tooLarge = false;
    // Made by the thread that read the head when the answer is too long for it to send.
    std::optional<GalleryServer::Response> answer{};
};

// The connections the gallery holds, each counted from its accept to its close, in all and per client
// address, and the most it may.
class Holding {
public:
    explicit Holding(int budget) : most(budget) {}
    const int most;

    int held() const { return m_held.load(); }
    bool full() const { return m_held.load() >= most; }
    // A place for a connection about to be taken; false when every place is held. Several readers take
    // connections at once, and none takes the gallery past its budget.
    bool reserve() {
        int held = m_held.load();
        while (held < most) {
            if (m_held.compare_exchange_weak(held, held + 1)) {
                return true;
            }
        }
        return false;
    }
    void unreserve() { --m_held; }
    // The connection taken in a reserved place came from `address`.
    void took(const ClientAddress& address) {
        std::lock_guard lock(m_lock);
        ++m_perAddress[address].connections;
    }
    // A place among the connections waiting for their client to close, for one from `address`: false when
    // `places` wait already, or `share` of them are the address's own.
    bool beginClosing(const ClientAddress& address, int places, int share) {
        std::lock_guard lock(m_lock);
        const auto count = m_perAddress.find(address);
        if (m_closing >= places || count == m_perAddress.end() || count->second.closing >= share) {
            return false;
        }
        ++count->second.closing;
        ++m_closing;
        return true;
    }
    // `closing` when the connection held a place among the closing ones.
    void closed(const ClientAddress& address, bool closing) {
        --m_held;
        std::lock_guard lock(m_lock);
        const auto count = m_perAddress.find(address);
        if (count == m_perAddress.end()) {
            return;
        }
        if (closing) {
            --count->second.closing;
            --m_closing;
        }
        if (--count->second.connections <= 0) {
            m_perAddress.erase(count);
        }
    }
    // How many connections each of `addresses` holds now.
    template <typename Each>
    void countEach(Each each) const {
        std::lock_guard lock(m_lock);
        each([this](const ClientAddress& address) {
            const auto count = m_perAddress.find(address);
            return count == m_perAddress.end() ? 0 : count->second.connections;
        });
    }

private:
    struct Counts {
        int connections = 0;
        int closing = 0;
    };
    std::atomic<int> m_held{0};
    mutable std::mutex m_lock;
    int m_closing = 0;
    std::unordered_map<ClientAddress, Counts, AddressHash> m_perAddress;
};

// What a connection hands back to the thread that serves it.
class Worker;

// One connection given a slot with its whole request: sends one answer, closes. Works on the descriptor
// itself: a picture goes from the page cache to the socket with sendfile, without passing through memory
// of ours.
class Connection {
public:
    Connection(GalleryServer& server, Worker& worker, Request request)
        : m_server(server), m_worker(worker), m_fd(request.fd), m_request(std::move(request)) {}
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
    bool watch(bool closing = false);
    void setDeadline(Clock::time_point at);
    Clock::duration progressTick() const {
        return std::max<Clock::duration>(
            std::chrono::milliseconds(1),
            std::min<Clock::duration>(kPaceTick, m_server.listening().sendStallLimit / kTicksPerStall));
    }

    GalleryServer& m_server;
    Worker& m_worker;
    int m_fd;
    Request m_request;
    Clock::time_point m_deadline = Clock::time_point::max();
    bool m_lingering = false;
    bool m_holdsSlot = true;
    bool m_holdsClosing = false;
    bool m_finished = false;
    bool m_waitingForRoom = false;
    bool m_watched = false;
    bool m_watchedClosing = false;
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

// What the serving threads share: the slots and the requests waiting for one.
class Admission {
public:
    virtual ~Admission() = default;
    // The connection on `fd` gave its slot back; the request waiting longest that may take it over does
    // (returned), or none. Nothing happens for a connection whose slot was taken from it.
    virtual Request release(int fd) = 0;
    // The client of `fd` took its answer at `pace` bytes a second lately. A send too slow for a guest
    // gives its slot to the request waiting longest that may take it (returned), if any.
    virtual Request paced(int fd, double pace) = 0;
    // A connection from `address` has its answer out and waits for its client to close: false when too
    // many do, or too many of that address's.
    virtual bool beginClosing(const ClientAddress& address) = 0;
    // The descriptor of a connection from `address` was closed; `closing` when it waited for its client
    // to close.
    virtual void closed(const ClientAddress& address, bool closing) = 0;
};

// One serving thread with its own epoll set: answers the requests given a slot, the ones the head reader
// hands over and the ones that take a slot this thread's connections give back. A head reader has one of
// its own, run on its thread, for the answers it gives itself.
class Worker {
public:
    Worker(GalleryServer& server, Admission& admission, int index)
        : m_server(server), m_admission(admission), m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
          m_closingEpoll(::epoll_create1(EPOLL_CLOEXEC)), m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.ptr = &m_wakeTag;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake);
        m_thread = galleryThread("gallery-" + QByteArray::number(index), [this] { run(); });
    }
    // Run by its owner's thread, in the owner's epoll set (see handle); an answer longer than a head
    // reader sends goes to `handOff`.
    Worker(GalleryServer& server, Admission& admission, int epoll, std::function<void(Request)> handOff)
        : m_server(server), m_admission(admission), m_epoll(epoll), m_ownsEpoll(false),
          m_closingEpoll(::epoll_create1(EPOLL_CLOEXEC)), m_handOff(std::move(handOff)) {}
    ~Worker() {
        stop();
        m_connections.clear();
        std::lock_guard lock(m_inboxLock);
        for (std::vector<Request>* left : {&m_adopted, &m_inbox}) {
            for (const Request& request : *left) {
                ::close(request.fd);
                m_admission.closed(request.address, false);
            }
        }
        if (m_ownsEpoll) {
            ::close(m_wake);
            ::close(m_epoll);
        }
        ::close(m_closingEpoll);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    Admission& admission() { return m_admission; }
    // When the thread must look at its connections next.
    Clock::time_point nextDeadline() const {
        return m_closingWatched > 0 ? std::min(m_nextDeadline, m_closingLookAt) : m_nextDeadline;
    }
    // Connections this thread holds or has been given.
    int load() const { return m_load.load(); }

    // Ends the thread; its connections stay open until the worker goes.
    void stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            const eventfd_t one = 1;
            ::eventfd_write(m_wake, one);
            m_thread.join();
        }
    }

    // From another thread: a request given a slot, answered on this one.
    void post(Request request) {
        ++m_load;
        {
            std::lock_guard lock(m_inboxLock);
            m_inbox.push_back(std::move(request));
        }
        const eventfd_t one = 1;
        ::eventfd_write(m_wake, one);
    }

    // `closing` for a connection watched only for its client's end, in the set looked at in batches.
    bool watch(Connection& connection, uint32_t events, bool added, bool closing = false) {
        epoll_event event{};
        event.events = events;
        event.data.ptr = &connection;
        if (closing) {
            if (::epoll_ctl(m_closingEpoll, EPOLL_CTL_ADD, connection.descriptor(), &event) != 0) {
                return false;
            }
            if (m_closingWatched++ == 0) {
                m_closingLookAt = Clock::now() + kClosingLook;
            }
            return true;
        }
        return ::epoll_ctl(m_epoll, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.descriptor(), &event) ==
               0;
    }
    // A connection watched in the closing set is done.
    void closingDone() { --m_closingWatched; }
    void deadlineAt(Clock::time_point at) { m_nextDeadline = std::min(m_nextDeadline, at); }
    // A slot came free and a waiting request took it over; answered once the current event is done.
    void adoptLater(Request request) {
        ++m_load;
        m_adopted.push_back(std::move(request));
    }
    // A finished connection goes once no event of this turn can name it any more.
    void retire(Connection* connection) { m_retired.push_back(connection); }

    // For a worker run by its owner: what happened to one of its connections, named by the tag it was
    // watched with.
    void handle(void* tag, uint32_t happened) {
        static_cast<Connection*>(tag)->events(happened);
        adoptWaiting();
    }
    // Answers what was adopted since.
    void settle() { adoptWaiting(); }
    // After a turn of events: the deadlines that passed, and the finished connections go.
    void endTurn() {
        lookAtClosing();
        if (Clock::now() >= m_nextDeadline) {
            runDeadlines();
        }
        reap();
    }

private:
    void run() {
        std::array<epoll_event, 64> events{};
        while (!m_stop) {
            int wait = -1;
            if (nextDeadline() != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextDeadline() - Clock::now());
                wait = static_cast<int>(std::clamp<qint64>(left.count(), 0, 60'000));
            }
            const int count = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), wait);
            for (int i = 0; i < count && !m_stop; ++i) {
                void* tag = events[static_cast<std::size_t>(i)].data.ptr;
                if (tag == &m_wakeTag) {
                    eventfd_t ignored = 0;
                    ::eventfd_read(m_wake, &ignored);
                    std::lock_guard lock(m_inboxLock);
                    for (Request& request : m_inbox) {
                        m_adopted.push_back(std::move(request));
                    }
                    m_inbox.clear();
                    adoptWaiting();
                } else {
                    handle(tag, events[static_cast<std::size_t>(i)].events);
                }
            }
            endTurn();
        }
    }

    void adopt(Request request) {
        if (!request.answer) {
            const int fd = request.fd;
            request.answer = request.tooLarge ? GalleryServer::http("431 Request Header Fields Too Large",
                                                                    "text/plain", "too large")
                                              : m_server.response(GalleryServer::parsePath(request.head),
                                                                  [fd] { return clientIdentity(fd); });
            request.head = QByteArray();
        }
        if (m_handOff && request.answer->length() > kMostAnsweredWhereRead) {
            --m_load;
            m_handOff(std::move(request));
            return;
        }
        auto connection = std::make_unique<Connection>(m_server, *this, std::move(request));
        Connection& started = *connection;
        m_connections.emplace(&started, std::move(connection));
        started.begin();
    }

    void adoptWaiting() {
        while (!m_adopted.empty()) {
            Request request = std::move(m_adopted.back());
            m_adopted.pop_back();
            adopt(std::move(request));
        }
    }

    void runDeadlines() {
        const auto now = Clock::now();
        m_nextDeadline = Clock::time_point::max();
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

    // The ends (and any bytes) that came on the closing connections since the last look.
    void lookAtClosing() {
        if (m_closingWatched == 0) {
            return;
        }
        std::array<epoll_event, 64> events{};
        int count = 0;
        do {
            count = ::epoll_wait(m_closingEpoll, events.data(), static_cast<int>(events.size()), 0);
            for (int i = 0; i < count; ++i) {
                const epoll_event& event = events[static_cast<std::size_t>(i)];
                static_cast<Connection*>(event.data.ptr)->events(event.events);
            }
        } while (count == static_cast<int>(events.size()));
        m_closingLookAt = Clock::now() + kClosingLook;
        adoptWaiting();
    }

    void reap() {
        for (Connection* connection : m_retired) {
            m_connections.erase(connection);
            --m_load;
        }
        m_retired.clear();
    }

    GalleryServer& m_server;
    Admission& m_admission;
    int m_epoll;
    bool m_ownsEpoll = true;
    int m_closingEpoll;
    int m_closingWatched = 0;
    Clock::time_point m_closingLookAt = Clock::time_point::max();
    int m_wake = -1;
    char m_wakeTag = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_load{0};
    std::unordered_map<Connection*, std::unique_ptr<Connection>> m_connections;
    std::vector<Request> m_adopted;
    std::mutex m_inboxLock;
    std::vector<Request> m_inbox;
    std::vector<Connection*> m_retired;
    Clock::time_point m_nextDeadline = Clock::time_point::max();
    std::function<void(Request)> m_handOff;
    std::thread m_thread;
};
// A head reader tells a connection it answers from a head by its tag: a connection's address is even.
static_assert(alignof(Connection) % 2 == 0);

// The connection is watched only once it has to wait: for room, or, its answer out, for its client to
// close.
void Connection::begin() {
    GalleryServer::Response answer = std::move(*m_request.answer);
    m_request.answer.reset();
    send(std::move(answer));
}

void Connection::setDeadline(Clock::time_point at) {
    m_deadline = at;
    m_worker.deadlineAt(at);
}

// One request per connection: whatever follows the head is read and dropped, a bounded amount per turn,
// so a client that keeps sending cannot keep this thread from the other connections.
void Connection::readable() {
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
            // Closed or failed: nothing more to do.
            finish();
            return;
        }
    }
}

void Connection::send(GalleryServer::Response response) {
    m_out = response.head();
    if (response.file) {
        m_file = std::move(response.file);
        m_fileLeft = response.fileLength;
    } else {
        m_out += response.body;
    }
    // The deadline is for progress only.
    watchProgress();
    pump();
}

void Connection::waitForRoom(bool waiting) {
    if (waiting != m_waitingForRoom) {
        m_waitingForRoom = waiting;
        watch();
    }
}

// Watches for the client's bytes and end, and for room while waiting for it; false (finished) when the
// connection cannot be watched.
bool Connection::watch(bool closing) {
    if (!m_worker.watch(*this, EPOLLIN | EPOLLRDHUP | (m_waitingForRoom ? EPOLLOUT : 0U), m_watched,
                        closing)) {
        finish();
        return false;
    }
    m_watched = true;
    m_watchedClosing = closing;
    return true;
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
        // The client did not close after its answer.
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
    Request next = m_worker.admission().paced(m_fd, pace);
    if (next.fd >= 0) {
        m_worker.adoptLater(std::move(next));
    }
}

void Connection::linger() {
    m_lingering = true;
    // The answer is out: the slot is free for the next phone, which is often this one reconnecting.
    release();
    // No look at what the client sent so far tells what it sends next (a browser pipelines its next
    // request a few milliseconds later): every connection is closed in stages.
    if (!m_worker.admission().beginClosing(m_request.address)) {
        finish();
        return;
    }
    m_holdsClosing = true;
    if (!m_watched && !watch(true)) {
        return;
    }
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
    m_worker.retire(this);
}

void Connection::closeSocket() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        m_worker.admission().closed(m_request.address, std::exchange(m_holdsClosing, false));
        if (std::exchange(m_watchedClosing, false)) {
            m_worker.closingDone();
        }
    }
}

void Connection::release() {
    if (m_holdsSlot) {
        m_holdsSlot = false;
        Request next = m_worker.admission().release(m_fd);
        if (next.fd >= 0) {
            m_worker.adoptLater(std::move(next));
        }
    }
}

// Where the head reader hands a whole request, and has late waiting requests closed.
class Intake {
public:
    virtual ~Intake() = default;
    // True when the request took a slot and is the caller's to answer; otherwise it waits for one or was
    // closed.
    virtual bool admit(Request& request) = 0;
    // Answered on a serving thread: a request that took a slot and whose answer is too long for the head
    // reader.
    virtual void serve(Request request) = 0;
    // Closes the waiting requests whose time is up; when the next one's is.
    virtual Clock::time_point dropLateWaiting() = 0;
};

// Takes new connections and reads their request heads, on one thread with one epoll set, for as many
// connections as the gallery may hold: a head costs a descriptor and its bytes, not a slot. Nothing a
// client sends before its head is whole tells a phone from a client that crawls, so no unfinished head
// is given a slot: each is cut at its deadline, and an address over its share, or a gallery holding all
// it may, makes room for a newcomer by giving up one of this reader's heads (see makeRoom). A few of
// these share the listener, each woken alone for a new connection: a reader held up (its pages faulted
// back in on a machine short of memory, or its core given to others) leaves the others to take phones.
class HeadReader {
public:
    // `beforeWait`, when set, is run each time the thread is about to wait for events.
    HeadReader(GalleryServer& server, Admission& admission, int listener, Holding& holding, Intake& intake,
               int index, std::function<void()> beforeWait)
        : m_headDeadline(server.listening().headDeadline), m_beforeWait(std::move(beforeWait)),
          m_listener(listener), m_holding(holding), m_intake(intake), m_epoll(::epoll_create1(EPOLL_CLOEXEC)),
          m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          m_answers(server, admission, m_epoll,
                    [&intake](Request request) { intake.serve(std::move(request)); }) {
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = kWakeTag;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake);
        watchListener(true);
        m_thread = galleryThread("gallery-heads-" + QByteArray::number(index), [this] { run(); });
    }
    ~HeadReader() {
        stop();
        while (!m_heads.empty()) {
            drop(m_heads.begin());
        }
        ::close(m_wake);
        ::close(m_epoll);
    }
    HeadReader(const HeadReader&) = delete;
    HeadReader& operator=(const HeadReader&) = delete;

    void stop() {
        if (m_thread.joinable()) {
            m_stop = true;
            const eventfd_t one = 1;
            ::eventfd_write(m_wake, one);
            m_thread.join();
        }
    }

private:
    struct Head {
        quint64 id;
        int fd;
        ClientAddress address;
        Clock::time_point deadline;
        QByteArray bytes;
    };
    // Oldest first, which is also the order of their deadlines.
    using Heads = std::list<Head>;
    // Heads are tagged with odd numbers; the connections answered here with their even addresses.
    static constexpr quint64 kWakeTag = 0;
    static constexpr quint64 kListenerTag = 1;
    // How often a listener set aside while the gallery holds all it may is looked at again.
    static constexpr auto kRoomCheck = std::chrono::milliseconds(10);
    // How often at least the waiting requests' time is looked at.
    static constexpr auto kWaitingCheck = std::chrono::seconds(1);

    enum class Read { more, whole, ended };

    void run() {
        std::array<epoll_event, 64> events{};
        while (!m_stop) {
            if (m_beforeWait) {
                m_beforeWait();
            }
            auto next = m_nextWaitingCheck;
            if (!m_heads.empty()) {
                next = std::min(next, m_heads.front().deadline);
            }
            if (!m_listening) {
                next = std::min(next, m_listenerBackAt);
            }
            next = std::min(next, m_answers.nextDeadline());
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
            const int wait = static_cast<int>(std::clamp<qint64>(left.count(), 0, 60'000));
            const int count = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), wait);
            for (int i = 0; i < count && !m_stop; ++i) {
                const epoll_event& event = events[static_cast<std::size_t>(i)];
                const quint64 tag = event.data.u64;
                if (tag == kListenerTag) {
                    if (m_listening) {
                        acceptSome();
                    }
                } else if (tag == kWakeTag) {
                    eventfd_t ignored = 0;
                    ::eventfd_read(m_wake, &ignored);
                } else if (tag % 2 == 1) {
                    readable(tag);
                } else {
                    m_answers.handle(event.data.ptr, event.events);
                }
            }
            m_answers.endTurn();
            const auto now = Clock::now();
            while (!m_heads.empty() && m_heads.front().deadline <= now) {
                drop(m_heads.begin());
            }
            if (now >= m_nextWaitingCheck) {
                m_nextWaitingCheck = std::min(m_intake.dropLateWaiting(), now + kWaitingCheck);
            }
            if (!m_listening && now >= m_listenerBackAt) {
                if (m_holding.full()) {
                    m_listenerBackAt = now + kRoomCheck;
                } else {
                    watchListener(true);
                }
            }
        }
    }

    void watchListener(bool on) {
        m_listening = on;
        if (on) {
            epoll_event listening{};
            // Only one reader waiting is woken for a new connection; one that is not waiting is passed over.
            listening.events = EPOLLIN | EPOLLEXCLUSIVE;
            listening.data.u64 = kListenerTag;
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &listening);
        } else {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listener, nullptr);
        }
    }

    // Room is made before a connection is taken, so a new descriptor never takes the gallery past its
    // budget.
    void acceptSome() {
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            if (!m_holding.reserve()) {
                // Everything held is being answered, waits for a slot or closes: the system's backlog holds
                // the next ones until some of it is gone.
                watchListener(false);
                m_listenerBackAt = Clock::now() + kRoomCheck;
                return;
            }
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                m_holding.unreserve();
                if (error == ECONNABORTED || error == EINTR) {
                    // A connection that failed before it was taken leaves the others to take.
                    continue;
                }
                if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                    // Out of descriptors or memory elsewhere in the booth: the listener stays readable, so
                    // it is set aside a while rather than spun on; what is held goes on being served.
                    watchListener(false);
                    m_listenerBackAt = Clock::now() + kAcceptPause;
                }
                return;
            }
            const ClientAddress address = clientAddress(peer);
            m_holding.took(address);
            take(fd, address);
        }
    }

    // A new connection's head is read at once: one that came whole with it is admitted without being
    // watched at all.
    void take(int fd, const ClientAddress& address) {
        m_lastID += 2;
        Head head{m_lastID, fd, address, Clock::now() + m_headDeadline, QByteArray()};
        Request whole;
        const Read read = readSome(head, whole);
        if (read == Read::ended || !makeRoom(address, read == Read::whole)) {
            close(fd, address);
        } else if (read == Read::whole) {
            admit(std::move(whole));
        } else {
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.u64 = head.id;
            if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
                close(fd, address);
                return;
            }
            m_byID.emplace(head.id, m_heads.insert(m_heads.end(), std::move(head)));
        }
    }

    // Keeps the newcomer's address within its share of what the gallery holds (a quarter), and one place
    // free for the next newcomer, whose head may come whole with it. An unfinished head this reader reads
    // gives its place up (the counts are the whole gallery's): the oldest of the newcomer's own address when
    // that is over its share; else, when the gallery holds all it may, the oldest of the address holding the
    // most connections of any kind (heads, requests answered or waiting, connections closing), as long as
    // that holds more than the newcomer's own (a whole request takes a place from an address holding as many,
    // too). A flood from a few addresses takes its places from itself; a phone's address that holds one head
    // keeps it. False when the newcomer is the one to go.
    bool makeRoom(const ClientAddress& newcomer, bool whole) {
        const int share = std::max(1, m_holding.most / 4);
        int newcomerCount = 0;
        Heads::iterator ownOldest = m_heads.end();
        Heads::iterator mostHeld = m_heads.end();
        int mostCount = 0;
        m_holding.countEach([&](const auto& countOf) {
            newcomerCount = countOf(newcomer);
            for (auto head = m_heads.begin(); head != m_heads.end(); ++head) {
                const bool own = head->address == newcomer;
                if (own && ownOldest == m_heads.end()) {
                    ownOldest = head;
                }
                const int count = countOf(head->address);
                if (mostHeld == m_heads.end() || count > mostCount ||
                    (count == mostCount && own && mostHeld->address != newcomer)) {
                    mostHeld = head;
                    mostCount = count;
                }
            }
        });
        if (newcomerCount > share) {
            if (ownOldest == m_heads.end()) {
                return false;
            }
            drop(ownOldest);
            return true;
        }
        if (!m_holding.full() || mostHeld == m_heads.end()) {
            // With no head to give up, the listener waits for room instead.
            return true;
        }
        if (mostHeld->address != newcomer &&
            (mostCount < newcomerCount || (mostCount == newcomerCount && !whole))) {
            return false;
        }
        drop(mostHeld);
        return true;
    }

    void readable(quint64 id) {
        const auto found = m_byID.find(id);
        if (found == m_byID.end()) {
            return;
        }
        Request whole;
        const Read read = readSome(*found->second, whole);
        if (read == Read::whole) {
            forget(found->second);
            admit(std::move(whole));
        } else if (read == Read::ended) {
            drop(found->second);
        }
    }

    Read readSome(Head& head, Request& whole) {
        for (int turn = 0; turn < kReadsPerTurn; ++turn) {
            char piece[kReadPiece];
            const ssize_t got = ::recv(head.fd, piece, sizeof piece, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return Read::more;
            }
            if (got <= 0) {
                // Closed or failed before the head was whole: no answer.
                return Read::ended;
            }
            const qsizetype from = std::max<qsizetype>(0, head.bytes.size() - 3);
            head.bytes.append(piece, got);
            const qsizetype end = head.bytes.indexOf("\r\n\r\n", from);
            if (end >= 0) {
                // Anything after it is read, and dropped, by the thread that answers.
                whole = Request{head.fd, head.address, head.bytes.left(end), false};
                return Read::whole;
            }
            if (head.bytes.size() > GalleryServer::maxHeadBytes) {
                whole = Request{head.fd, head.address, QByteArray(), true};
                return Read::whole;
            }
        }
        return Read::more;
    }

    // A request that takes a slot at once is answered here unless its answer is long.
    void admit(Request whole) {
        if (m_intake.admit(whole)) {
            m_answers.adoptLater(std::move(whole));
            m_answers.settle();
        }
    }

    // The head is no longer read here; its descriptor stays open.
    void forget(Heads::iterator head) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, head->fd, nullptr);
        m_byID.erase(head->id);
        m_heads.erase(head);
    }

    void drop(Heads::iterator head) {
        const int fd = head->fd;
        const ClientAddress address = head->address;
        forget(head);
        close(fd, address);
    }

    void close(int fd, const ClientAddress& address) {
        ::close(fd);
        m_holding.closed(address, false);
    }

    const std::chrono::milliseconds m_headDeadline;
    const std::function<void()> m_beforeWait;
    const int m_listener;
    Holding& m_holding;
    Intake& m_intake;
    int m_epoll;
    int m_wake;
    std::atomic<bool> m_stop{false};
    bool m_listening = false;
    Clock::time_point m_listenerBackAt = Clock::time_point::max();
    Clock::time_point m_nextWaitingCheck = Clock::now();
    quint64 m_lastID = kListenerTag;
    Heads m_heads;
    std::unordered_map<quint64, Heads::iterator> m_byID;
    // The answers given on this thread, watched in its epoll set.
    Worker m_answers;
    std::thread m_thread;
};

} // namespace

// The listening socket, the slots, the head reader and the threads that answer requests.
class GalleryServer::Engine : public Admission, public Intake {
public:
    explicit Engine(GalleryServer& server) : m_server(server) {}

    ~Engine() override {
        // Nothing is handed over once the readers stop, and every serving thread ends before any connection
        // closes: a thread giving a slot to a waiting request shuts down the descriptor of another thread's
        // connection, which must still be that connection's.
        for (const std::unique_ptr<HeadReader>& reader : m_readers) {
            reader->stop();
        }
        for (const std::unique_ptr<Worker>& worker : m_workers) {
            worker->stop();
        }
        m_workers.clear();
        m_readers.clear();
        for (const Waiting& waiting : m_waiting) {
            ::close(waiting.request.fd);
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
        // Closing connections included, like every network face of the booth.
        m_holding =
            std::make_unique<Holding>(std::max(kMinBudget, Platform::networkFaceBudget(maxConnectionsHeld)));
        const int count = std::clamp(QThread::idealThreadCount(), 1, kMaxServingThreads);
        for (int i = 0; i < count; ++i) {
            m_workers.push_back(std::make_unique<Worker>(m_server, *this, i));
        }
        for (int i = 0; i < std::clamp(count, kMinHeadReaders, kMaxHeadReaders); ++i) {
            m_readers.push_back(std::make_unique<HeadReader>(m_server, *this, m_listener, *m_holding, *this,
                                                             i, m_server.m_beforeHeadsWait));
        }
        return bound;
    }

    int activeConnections() const { return m_active.load(); }
    int waitingConnections() const { return m_waitingCount.load(); }
    int connectionsHeld() const { return m_holding ? m_holding->held() : 0; }
    int budget() const { return m_holding ? m_holding->most : 0; }

    // A whole request takes a free slot unless its address holds a quarter of them. Otherwise, when no
    // request that became whole before it waits, it takes over the slot of the send that goes slowest, too
    // slow for a guest (among its own address's when that holds its quarter: phones behind one router).
    // Else it waits for a slot in the order requests became whole.
    bool admit(Request& request) override {
        std::unique_lock lock(m_admission);
        const auto now = Clock::now();
        if (takeSlot(request.fd, request.address, now)) {
            return true;
        }
        if (m_waiting.size() < kMaxWaiting) {
            m_waiting.push_back({std::move(request), now + kAdmissionWait});
            m_waitingCount = static_cast<int>(m_waiting.size());
        } else {
            // Over the limit the connection is closed without an answer.
            lock.unlock();
            ::close(request.fd);
            closed(request.address, false);
        }
        return false;
    }

    void serve(Request request) override { leastLoaded().post(std::move(request)); }

    Request release(int fd) override {
        std::lock_guard lock(m_admission);
        const auto held =
            std::find_if(m_slots.begin(), m_slots.end(), [fd](const Slot& slot) { return slot.fd == fd; });
        if (held == m_slots.end()) {
            return {};
        }
        m_slots.erase(held);
        m_active = static_cast<int>(m_slots.size());
        const auto now = Clock::now();
        Request next;
        for (auto waiting = m_waiting.begin(); waiting != m_waiting.end();) {
            if (waiting->until <= now) {
                ::close(waiting->request.fd);
                closed(waiting->request.address, false);
                waiting = m_waiting.erase(waiting);
            } else if (slotsOf(waiting->request.address) < maxConnectionsPerAddress) {
                next = std::move(waiting->request);
                m_slots.push_back({next.fd, next.address, now});
                m_active = static_cast<int>(m_slots.size());
                m_waiting.erase(waiting);
                break;
            } else {
                ++waiting;
            }
        }
        m_waitingCount = static_cast<int>(m_waiting.size());
        return next;
    }

    Request paced(int fd, double pace) override {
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
            const ClientAddress& address = waiting->request.address;
            const bool ownAddress = address == held->address;
            if (waiting->until <= now || crawledLately(address, now) ||
                (!ownAddress && slotsOf(address) >= maxConnectionsPerAddress)) {
                continue;
            }
            giveUp(*held, now);
            Request next = std::move(waiting->request);
            *held = Slot{next.fd, next.address, now};
            m_waiting.erase(waiting);
            m_waitingCount = static_cast<int>(m_waiting.size());
            return next;
        }
        return {};
    }

    // Requests that found no slot in time are closed without an answer.
    Clock::time_point dropLateWaiting() override {
        std::lock_guard lock(m_admission);
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (auto waiting = m_waiting.begin(); waiting != m_waiting.end();) {
            if (waiting->until <= now) {
                ::close(waiting->request.fd);
                closed(waiting->request.address, false);
                waiting = m_waiting.erase(waiting);
            } else {
                next = std::min(next, waiting->until);
                ++waiting;
            }
        }
        m_waitingCount = static_cast<int>(m_waiting.size());
        return next;
    }

    // Connections waiting for their client to close hold descriptors but no slot; they are kept within a
    // quarter of the budget, so that heads keep room to be read, and each address within its share.
    bool beginClosing(const ClientAddress& address) override {
        const int most = std::min(kMaxClosing, m_holding->most / 4);
        return m_holding->beginClosing(address, most, std::max(1, most / kClosingSharesPerAddress));
    }

    void closed(const ClientAddress& address, bool closing) override { m_holding->closed(address, closing); }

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

    // A request's slot: its descriptor, where it comes from, since when it holds the slot, and how fast its
    // client takes the answer lately.
    struct Slot {
        int fd;
        ClientAddress address;
        Clock::time_point since;
        std::optional<double> pace{};
    };
    struct Waiting {
        Request request;
        Clock::time_point until;
    };

    Worker& leastLoaded() {
        return **std::min_element(m_workers.begin(), m_workers.end(),
                                  [](const auto& a, const auto& b) { return a->load() < b->load(); });
    }

    int slotsOf(const ClientAddress& address) const {
        return static_cast<int>(std::count_if(m_slots.begin(), m_slots.end(), [&address](const Slot& slot) {
            return slot.address == address;
        }));
    }

    // Gives `fd` a slot: a free one, or one taken over (see admit). Called under m_admission.
    bool takeSlot(int fd, const ClientAddress& address, Clock::time_point now) {
        const bool ownOnly = slotsOf(address) >= maxConnectionsPerAddress;
        if (!ownOnly && m_slots.size() < static_cast<std::size_t>(maxConnections)) {
            m_slots.push_back({fd, address, now});
            m_active = static_cast<int>(m_slots.size());
            return true;
        }
        if (!m_waiting.empty() || crawledLately(address, now)) {
            return false;
        }
        Slot* crawler = nullptr;
        for (Slot& held : m_slots) {
            if ((!ownOnly || held.address == address) && held.pace && *held.pace < kGuestPace &&
                (crawler == nullptr || *held.pace < *crawler->pace)) {
                crawler = &held;
            }
        }
        if (crawler == nullptr) {
            return false;
        }
        giveUp(*crawler, now);
        *crawler = Slot{fd, address, now};
        return true;
    }

    // Takes the slot from a send too slow for a guest. Its connection is reset, so that what the system
    // still holds of the answer is dropped at once rather than sent at the pace it was given up for; its
    // own thread sees it end and closes it.
    void giveUp(const Slot& slot, Clock::time_point now) {
        const linger reset{1, 0};
        ::setsockopt(slot.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        rememberCrawler(slot.address, now);
        ::shutdown(slot.fd, SHUT_RDWR);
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
    std::unique_ptr<Holding> m_holding;
    std::mutex m_admission;
    std::atomic<int> m_active{0};       // the slots taken; changed under m_admission
    std::atomic<int> m_waitingCount{0}; // the requests waiting; changed under m_admission
    std::vector<Slot> m_slots;
    std::deque<Waiting> m_waiting;
    // Addresses whose send was given up for its pace, and when, the oldest first.
    std::vector<std::pair<ClientAddress, Clock::time_point>> m_crawlers;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<std::unique_ptr<HeadReader>> m_readers;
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

int GalleryServer::waitingConnections() const {
    std::lock_guard lock(m_startLock);
    return m_engine ? m_engine->waitingConnections() : 0;
}

int GalleryServer::connectionsHeld() const {
    std::lock_guard lock(m_startLock);
    return m_engine ? m_engine->connectionsHeld() : 0;
}

int GalleryServer::connectionBudget() const {
    std::lock_guard lock(m_startLock);
    return m_engine ? m_engine->budget() : 0;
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
