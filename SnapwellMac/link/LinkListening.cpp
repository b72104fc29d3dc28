#include "link/LinkListening.h"

#include "Platform/GuiThreadHop.h"
#include "Platform/OpenFilesLimit.h"
#include "Platform/SerialQueue.h"
#include "link/LinkAdvertiser.h"
#include "link/LinkConnection.h"
#include "link/LinkIdentityStore.h"
#include "link/LinkListener.h"
#include "link/LinkLog.h"
#include "link/LinkSocket.h"
#include "link/LinkTLS.h"

#include <QCoroFuture>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace Snapwell {

using namespace Qt::StringLiterals;
using Omberly::LinkRole;

namespace {

// The longest wait between restarts of a failed listener.
constexpr int kLongestRestartSeconds = 30;
// Connections accepted that the GUI thread has not taken yet, silent ones and those on their way: a loop
// of connections faster than the booth takes them up cannot use up its descriptors.
constexpr int kMostConnectionsInHandoff = 256;
// The part of the waiting room one address may hold with silent connections: 64 of a full room. A crowd
// from one machine then replaces its own connections and leaves the rest of the room to the others.
constexpr int kAddressShareOfRoom = 4;
// How long a new connection has to speak before its own address's newcomers may push it out while the
// room has places: past its share an address borrows free places as long as all its connections are this
// young. A crowd reopening at once then fills the room rather than churning through its share, and a
// device behind the crowd's address has, to speak, at least the time the crowd takes to turn the whole
// room over.
constexpr auto kTimeToSpeak = std::chrono::seconds(1);
// Peer events taken from the system at a time.
constexpr int kEventsPerTake = 64;
// Connections the waiting room let go that the closing queue has not closed yet. Past this many the
// accepting thread closes them itself: a starved closing queue cannot use up the descriptors either.
constexpr int kMostAwaitingClose = 1024;
// Connections let go that are closed together. One turn of the accepting thread's event loop can take
// a whole backlog of connections; its closes go out in batches of this many meanwhile.
constexpr size_t kClosingBatch = 64;
// Descriptors kept free of the waiting room and the closing queue for the connections the link serves:
// devices that spoke, proved or not, and those on their way out.
constexpr int kMostServed = 64;
// How soon a listener that ran out of descriptors tries to accept again.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// Processors per network thread, and the most threads: handshakes are the link's heavy work, and the
// rest of the booth (camera, filters, the gallery) needs the other processors.
constexpr int kProcessorsPerNetworkThread = 2;
constexpr int kMostNetworkThreads = 4;

// What one listener's connections may hold of the process's descriptors, from their accept until they
// are closed, wherever they are meanwhile: in the waiting room, on their way to the GUI thread, served,
// or waiting to be closed. Read from the limit of open files when the listener starts, so that a flood
// leaves the rest of the booth (prints, photos, the gallery) the descriptors it needs.
struct DescriptorBudget {
    explicit DescriptorBudget(int budget)
        : most(budget), waiting(std::clamp(budget / 2, 1, kMostConnectionsInHandoff)),
          closing(std::clamp(budget - waiting - std::min(kMostServed, budget / 4), 0, kMostAwaitingClose)),
          addressShare(std::max(1, waiting / kAddressShareOfRoom)) {}

    static int fixedMost() { return kMostConnectionsInHandoff + kMostAwaitingClose + kMostServed; }

    int held() const { return counter->load(); }

    const int most;
    const int waiting; // silent in the room, or on their way to the GUI thread
    const int closing; // on the closing queue
    const int addressShare;
    // Shared with whatever holds one of the descriptors.
    const std::shared_ptr<std::atomic<int>> counter = std::make_shared<std::atomic<int>>(0);
};

// Counts a served connection's descriptor until its socket goes: a child of the socket, deleted after the
// socket has closed its descriptor.
class HeldDescriptor : public QObject {
public:
    HeldDescriptor(std::shared_ptr<std::atomic<int>> held, QObject* socket)
        : QObject(socket), m_held(std::move(held)) {}
    ~HeldDescriptor() override { --*m_held; }
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;

private:
    std::shared_ptr<std::atomic<int>> m_held;
};

// An accepted socket on its way to the GUI thread; deleted on its own queue when nobody takes it (the
// server went, or the listener that accepted it is no longer the current one). It counts among the
// connections in hand-off as long as `counted` is held.
struct SocketHandoff {
    SocketHandoff(LinkSocket* s, std::weak_ptr<Platform::SerialQueue> q, std::shared_ptr<void> c)
        : socket(s), queue(std::move(q)), counted(std::move(c)) {}
    ~SocketHandoff() {
        if (socket == nullptr) {
            return;
        }
        if (const auto q = queue.lock()) {
            q->async([s = socket] { delete s; });
        }
    }
    SocketHandoff(const SocketHandoff&) = delete;
    SocketHandoff& operator=(const SocketHandoff&) = delete;
    LinkSocket* take() { return std::exchange(socket, nullptr); }

    LinkSocket* socket;
    std::weak_ptr<Platform::SerialQueue> queue;
    std::shared_ptr<void> counted;
};

// A peer's address, IPv4 as IPv4-mapped IPv6, so that one machine is one address on a dual-stack listener.
using PeerAddress = std::array<unsigned char, 16>;

std::optional<PeerAddress> peerAddressOf(int descriptor) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return std::nullopt;
    }
    PeerAddress address{};
    if (peer.ss_family == AF_INET) {
        address[10] = 0xff;
        address[11] = 0xff;
        std::memcpy(&address[12], &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, 4);
    } else if (peer.ss_family == AF_INET6) {
        std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, 16);
    } else {
        return std::nullopt;
    }
    return address;
}

// Descriptors closed when the last holder lets go, on whichever thread that is; counted meanwhile, and
// held until closed.
struct ClosingBatch {
    ClosingBatch(std::vector<int> d, std::shared_ptr<std::atomic<int>> c, std::shared_ptr<std::atomic<int>> h)
        : descriptors(std::move(d)), counted(std::move(c)), held(std::move(h)) {
        *counted += static_cast<int>(descriptors.size());
    }
    ~ClosingBatch() {
        for (const int descriptor : descriptors) {
            ::close(descriptor);
        }
        *counted -= static_cast<int>(descriptors.size());
        *held -= static_cast<int>(descriptors.size());
    }
    ClosingBatch(const ClosingBatch&) = delete;
    ClosingBatch& operator=(const ClosingBatch&) = delete;

    std::vector<int> descriptors;
    std::shared_ptr<std::atomic<int>> counted;
    std::shared_ptr<std::atomic<int>> held; // of the listener's budget
};

// Accepted connections whose peers have not spoken yet, on the accepting thread. A peer that speaks is
// handed on, one that closes leaves at once, one silent as long as a hello may take is closed. When the
// room or an address's share of it is full, a newcomer takes the place of the longest-silent connection
// of its own address when that holds its share, else of the address that holds the most: silent
// connections cannot keep a device out, and a device speaks at once, before a crowd can push it out in
// turn.
//
// The connections it lets go are closed on a queue of their own: on loopback or a fast network closing
// a TCP connection costs more than accepting it, and the accepting thread must keep up with a loop. When
// the listener's connections hold their whole budget of descriptors, the room closes what it can at once,
// before it keeps another: the newcomer last.
class WaitingRoom : public QObject {
public:
    // `handOn` takes a descriptor whose peer spoke, counted among those in hand-off while it holds
    // `counted`.
    using HandOn = std::function<void(int descriptor, std::shared_ptr<void> counted)>;

    WaitingRoom(HandOn handOn, std::weak_ptr<Platform::SerialQueue> closing,
                std::shared_ptr<DescriptorBudget> budget, std::chrono::milliseconds longestSilence,
                QObject* parent)
        : QObject(parent), m_handOn(std::move(handOn)), m_closing(std::move(closing)),
          m_budget(std::move(budget)), m_longestSilence(longestSilence),
          m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_silence(new QTimer(this)) {
        m_silence->setSingleShot(true);
        m_silence->setTimerType(Qt::PreciseTimer);
        connect(m_silence, &QTimer::timeout, this, [this] { closeSilent(); });
        if (m_epoll >= 0) {
            auto* notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, [this] { takeEvents(); });
        }
    }
    ~WaitingRoom() override {
        for (const Waiting& waiting : m_waiting) {
            closeNow(waiting.descriptor);
        }
        for (const int descriptor : m_letGo) {
            closeNow(descriptor);
        }
        if (m_epoll >= 0) {
            ::close(m_epoll);
        }
    }
    WaitingRoom(const WaitingRoom&) = delete;
    WaitingRoom& operator=(const WaitingRoom&) = delete;

    // A connection just accepted.
    void admit(int descriptor) {
        ++*m_budget->counter;
        // A peer that left while its connection waited to be taken, as a connect-and-close loop's does,
        // takes no place in the room and no look at its address: the accepting thread keeps up with a
        // loop on a busy machine, and the system's queue does not fill.
        if (hasLeft(descriptor)) {
            if (m_budget->held() > m_budget->most) {
                closeLetGoNow();
                closeNow(descriptor);
            } else {
                letGo(descriptor);
            }
            return;
        }
        const std::optional<PeerAddress> address = peerAddressOf(descriptor);
        if (m_budget->held() > m_budget->most && !makeRoom(address)) {
            closeNow(descriptor);
            return;
        }
        if (!address || m_epoll < 0) {
            letGo(descriptor); // the peer is gone already
            return;
        }
        if (!hasPlaceFor(*address)) {
            // Peers that spoke or left since the last look go first; only then is a silent one put out.
            takeEvents();
            if (!hasPlaceFor(*address) && !putOutFor(*address)) {
                letGo(descriptor); // everything is on its way to the GUI thread
                return;
            }
        }
        // Told once: whatever the peer does first, it leaves the room; one let go before it is closed
        // is not told about again.
        epoll_event watch{};
        watch.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        watch.data.fd = descriptor;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &watch) != 0) {
            letGo(descriptor);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        m_waiting.push_back(Waiting{descriptor, *address, now, now + m_longestSilence});
        ++m_held[*address];
        if (m_waiting.size() == 1) {
            armSilence();
        }
    }

    // The system had no descriptor to give: what is waiting to be closed here goes now.
    void ranShort() { closeLetGoNow(); }

private:
    struct Waiting {
        int descriptor;
        PeerAddress address;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point until;
    };

    // Whether the peer has closed its end (having spoken or not).
    static bool hasLeft(int descriptor) {
        pollfd look{descriptor, POLLRDHUP, 0};
        return ::poll(&look, 1, 0) == 1 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    int heldBy(const PeerAddress& address) const {
        const auto held = m_held.find(address);
        return held == m_held.end() ? 0 : held->second;
    }

    // The longest-silent connection of an address that holds one.
    std::vector<Waiting>::iterator longestSilentOf(const PeerAddress& address) {
        return std::find_if(m_waiting.begin(), m_waiting.end(),
                            [&](const Waiting& waiting) { return waiting.address == address; });
    }

    // Whether a newcomer from `address` takes a place without putting anyone out.
    bool hasPlaceFor(const PeerAddress& address) {
        if (static_cast<int>(m_waiting.size()) + m_inHandoff->load() >= m_budget->waiting) {
            return false;
        }
        return heldBy(address) < m_budget->addressShare ||
               std::chrono::steady_clock::now() - longestSilentOf(address)->since < kTimeToSpeak;
    }

    // Whose place a newcomer from `address` takes: its own address's once that holds its share, else the
    // address holding the most. An address under its share keeps its places even when crowds elsewhere
    // hold exactly theirs: a loop on a tablet's machine then cannot push out the tablet.
    PeerAddress placeTakenFor(const PeerAddress& address) const {
        if (heldBy(address) >= m_budget->addressShare) {
            return address;
        }
        const auto most = std::max_element(m_held.begin(), m_held.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        const int count = most->second;
        // Of the addresses holding that many, the one whose connection has been silent longest.
        return std::find_if(m_waiting.begin(), m_waiting.end(),
                            [&](const Waiting& waiting) { return m_held.at(waiting.address) == count; })
            ->address;
    }

    // Brings the descriptors held back within the budget for a newcomer from `address`: those waiting to
    // be closed here go first, then silent connections as the newcomer would put them out. False when
    // that was not enough.
    bool makeRoom(const std::optional<PeerAddress>& address) {
        closeLetGoNow();
        while (m_budget->held() > m_budget->most && !m_waiting.empty()) {
            if (const auto descriptor = takeOut(address.value_or(m_waiting.front().address))) {
                closeNow(*descriptor);
            }
        }
        return m_budget->held() <= m_budget->most;
    }

    // Closes the longest-silent connection of the address whose place a newcomer from `address` takes;
    // false when nobody is waiting.
    bool putOutFor(const PeerAddress& address) {
        while (!m_waiting.empty()) {
            if (const auto descriptor = takeOut(address)) {
                letGo(*descriptor);
                return true;
            }
        }
        return false;
    }

    // Out of the room: the longest-silent connection of the address whose place a newcomer from `address`
    // takes. None when the one chosen had spoken or gone meanwhile, and was dealt with as such.
    std::optional<int> takeOut(const PeerAddress& address) {
        const auto found = longestSilentOf(placeTakenFor(address));
        const int descriptor = found->descriptor;
        // A peer whose first bytes came after the last look has spoken: a device in its TLS handshake
        // is no silent connection.
        pollfd look{descriptor, POLLIN | POLLRDHUP, 0};
        if (::poll(&look, 1, 0) == 1 && look.revents != 0) {
            heard(descriptor, static_cast<quint32>(look.revents));
            return std::nullopt;
        }
        leave(found);
        return descriptor;
    }

    void takeEvents() {
        std::array<epoll_event, kEventsPerTake> events{};
        int taken = 0;
        do {
            taken = ::epoll_wait(m_epoll, events.data(), kEventsPerTake, 0);
            for (int i = 0; i < taken; ++i) {
                heard(events[i].data.fd, events[i].events);
            }
        } while (taken == kEventsPerTake);
    }

    // `events` as epoll or poll tell them; Linux gives the flags both the same values.
    void heard(int descriptor, quint32 events) {
        static_assert(EPOLLIN == POLLIN && EPOLLRDHUP == POLLRDHUP && EPOLLHUP == POLLHUP &&
                      EPOLLERR == POLLERR);
        const auto found = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Waiting& waiting) {
            return waiting.descriptor == descriptor;
        });
        if (found == m_waiting.end()) {
            return;
        }
        leave(found);
        // A peer that speaks and closes at once is no device either.
        if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
            letGo(descriptor);
            return;
        }
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, descriptor, nullptr);
        ++*m_inHandoff;
        // Counted until the GUI thread has taken the connection or it was dropped on the way.
        std::shared_ptr<void> counted(nullptr, [inHandoff = m_inHandoff](void*) { --*inHandoff; });
        m_handOn(descriptor, std::move(counted));
    }

    // Out of the room; the caller closes the descriptor or hands it on.
    void leave(std::vector<Waiting>::iterator waiting) {
        if (const auto held = m_held.find(waiting->address); held != m_held.end() && --held->second == 0) {
            m_held.erase(held);
        }
        const bool wasFirst = waiting == m_waiting.begin();
        m_waiting.erase(waiting);
        if (wasFirst) {
            armSilence();
        }
    }

    void closeSilent() {
        const auto now = std::chrono::steady_clock::now();
        while (!m_waiting.empty() && m_waiting.front().until <= now) {
            const int descriptor = m_waiting.front().descriptor;
            leave(m_waiting.begin());
            letGo(descriptor);
        }
        armSilence();
    }

    // Out of the room and to be closed: together with the others of this turn of the event loop, on
    // the closing queue.
    void letGo(int descriptor) {
        if (m_letGo.empty()) {
            QMetaObject::invokeMethod(
                this, [this] { closeLetGo(); }, Qt::QueuedConnection);
        }
        m_letGo.push_back(descriptor);
        if (m_letGo.size() >= kClosingBatch) {
            closeLetGo();
        }
    }

    void closeLetGo() {
        if (m_letGo.empty()) {
            return;
        }
        auto batch =
            std::make_shared<ClosingBatch>(std::exchange(m_letGo, {}), m_awaitingClose, m_budget->counter);
        const auto closing = m_closing.lock();
        if (closing && m_awaitingClose->load() <= m_budget->closing) {
            closing->async([batch = std::move(batch)]() mutable { batch.reset(); });
        }
    }

    void closeLetGoNow() {
        for (const int descriptor : std::exchange(m_letGo, {})) {
            closeNow(descriptor);
        }
    }

    void closeNow(int descriptor) {
        ::close(descriptor);
        --*m_budget->counter;
    }

    // For the longest-silent connection's time; the room is kept in the order connections came.
    void armSilence() {
        if (m_waiting.empty()) {
            m_silence->stop();
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_waiting.front().until -
                                                                       std::chrono::steady_clock::now());
        m_silence->start(std::max(left, std::chrono::milliseconds(0)));
    }

    HandOn m_handOn;
    std::weak_ptr<Platform::SerialQueue> m_closing;
    std::shared_ptr<DescriptorBudget> m_budget;
    const std::chrono::milliseconds m_longestSilence;
    std::vector<int> m_letGo;
    std::shared_ptr<std::atomic<int>> m_awaitingClose = std::make_shared<std::atomic<int>>(0);
    int m_epoll;
    QTimer* m_silence;
    std::vector<Waiting> m_waiting; // oldest first
    std::map<PeerAddress, int> m_held;
    std::shared_ptr<std::atomic<int>> m_inHandoff = std::make_shared<std::atomic<int>>(0);
};

} // namespace

// An accepted descriptor on its way to the network queue; closed when the queue drops the job, and held
// until then.
struct LinkListening::DescriptorHandoff {
    DescriptorHandoff(qintptr d, std::shared_ptr<std::atomic<int>> h) : descriptor(d), held(std::move(h)) {}
    ~DescriptorHandoff() {
        if (descriptor >= 0) {
            ::close(static_cast<int>(descriptor));
            --*held;
        }
    }
    DescriptorHandoff(const DescriptorHandoff&) = delete;
    DescriptorHandoff& operator=(const DescriptorHandoff&) = delete;
    qintptr take() { return std::exchange(descriptor, -1); }

    qintptr descriptor;
    std::shared_ptr<std::atomic<int>> held;
};

// The network threads as the accepting side sees them: a connection whose peer spoke goes to the one
// with the fewest connections still setting up, so that a thread held up (off the processor, or busy
// with a slow job) gets no more until it has caught up; ties go round in turn.
struct LinkListening::NetThreads {
    struct Thread {
        std::weak_ptr<Platform::SerialQueue> queue;
        // Handed to the thread whose TLS and WebSocket handshakes are not over yet.
        std::shared_ptr<std::atomic<int>> settingUp = std::make_shared<std::atomic<int>>(0);
    };

    explicit NetThreads(const std::vector<std::shared_ptr<Platform::SerialQueue>>& queues) {
        for (const auto& queue : queues) {
            threads.push_back(Thread{queue});
        }
    }

    bool gone() const { return threads.front().queue.expired(); }

    const Thread& pick() {
        const size_t count = threads.size();
        const size_t first = next.fetch_add(1, std::memory_order_relaxed) % count;
        size_t best = first;
        for (size_t i = 1; i < count; ++i) {
            const size_t candidate = (first + i) % count;
            if (threads[candidate].settingUp->load() < threads[best].settingUp->load()) {
                best = candidate;
            }
        }
        return threads[best];
    }

    std::vector<Thread> threads;
    std::atomic<size_t> next{0};
};

struct LinkListening::ReadyAwaiter {
    std::shared_ptr<ReadyWait> wait;
    bool await_ready() const noexcept { return wait->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { wait->handle = handle; }
    std::optional<quint16> await_resume() const noexcept { return wait->result; }
};

QString LinkListening::localBoothName() {
    const QString name = QSysInfo::machineHostName().trimmed();
    return name.isEmpty() ? u"Lumabo booth"_s : name;
}

int LinkListening::networkThreadCount() {
    return std::clamp(QThread::idealThreadCount() / kProcessorsPerNetworkThread, 2, kMostNetworkThreads);
}

LinkListening::LinkListening(const LinkServerOptions& options, std::optional<LinkIdentity> identity,
                             QSet<LinkRole> roles, QString boothName,
                             std::vector<std::shared_ptr<Platform::SerialQueue>> netQueues, QObject* parent)
    : QObject(parent), m_options(options), m_identity(std::move(identity)), m_roles(std::move(roles)),
      m_boothName(std::move(boothName)), m_netQueues(std::move(netQueues)),
      m_netThreads(std::make_shared<NetThreads>(m_netQueues)),
      m_acceptQueue(std::make_shared<Platform::SerialQueue>(u"link.accept"_s)),
      m_closeQueue(std::make_shared<Platform::SerialQueue>(u"link.close"_s)),
      m_net(std::make_shared<NetSide>()), m_restartTimer(new QTimer(this)) {
    m_restartTimer->setSingleShot(true);
}

LinkListening::~LinkListening() {
    if (m_advertiser) {
        m_advertiser->stop();
    }
    // The accepting queue ends with the server, dropping jobs not yet started: the listeners go now.
    m_listener = 0;
    m_acceptQueue->syncFor(std::chrono::minutes(1), [net = m_net] {
        for (const auto& [serial, listener] : net->listeners) {
            listener->close();
            delete listener;
        }
        net->listeners.clear();
    });
    // Starts still waiting learn that nothing came of them once the server is gone.
    QList<std::shared_ptr<ReadyWait>> waits = std::exchange(m_readyContinuations, {});
    if (!waits.isEmpty()) {
        Platform::postToGuiThread([waits] {
            for (const auto& wait : waits) {
                if (wait->handle) {
                    wait->handle.resume();
                }
            }
        });
    }
}

// --- Starting and stopping ---------------------------------------------------------------------------

LinkListening::ReadyAwaiter LinkListening::waitForReady() {
    auto wait = std::make_shared<ReadyWait>();
    m_readyContinuations.append(wait);
    return ReadyAwaiter{wait};
}

QCoro::Task<std::optional<quint16>> LinkListening::start(std::optional<quint16> port, bool advertise) {
    if (m_port) {
        co_return m_port;
    }
    if (m_starting) {
        co_return co_await waitForReady();
    }
    m_starting = true;
    ReadyAwaiter ready = waitForReady();
    if (m_identity) {
        listen(port, advertise);
    } else {
        // Not awaited here: a stop() meanwhile answers this start at once, whatever the load takes.
        loadIdentityThenListen(QPointer<LinkListening>(this), m_stopGeneration, port, advertise);
    }
    co_return co_await ready;
}

QCoro::Task<> LinkListening::loadIdentityThenListen(QPointer<LinkListening> self, quint64 generation,
                                                    std::optional<quint16> port, bool advertise) {
    if (!m_identityLoad) {
        m_identityLoad = QtConcurrent::run([loader = m_options.identityLoader]() -> IdentityOutcome {
            try {
                return loader ? loader() : LinkIdentityStore::loadOrCreate();
            } catch (const LinkIdentityStore::Failure& failure) {
                return failure.description();
            } catch (const std::exception& error) {
                return QString::fromUtf8(error.what());
            }
        });
    }
    const QFuture<IdentityOutcome> load = *m_identityLoad;
    const IdentityOutcome outcome = co_await load;
    if (!self) {
        co_return;
    }
    if (m_identityLoad && m_identityLoad->isFinished()) {
        m_identityLoad.reset(); // a later start after a failure tries again
    }
    if (const auto* identity = std::get_if<LinkIdentity>(&outcome); identity && !m_identity) {
        m_identity = *identity;
    }
    if (generation != m_stopGeneration) {
        co_return; // stopped meanwhile; stop() answered the starts of then
    }
    if (const auto* error = std::get_if<QString>(&outcome)) {
        setLastError(u"Can't set up the encrypted display link: "_s + *error + u"."_s);
        linkLog(u"LinkServer: "_s + *m_lastError);
        m_starting = false;
        resumeReady(std::nullopt);
        co_return;
    }
    listen(port, advertise);
}

void LinkListening::listen(std::optional<quint16> port, bool advertise) {
    const QString fingerprint = LinkTLS::fingerprint(m_identity->certificateDER);
    if (m_fingerprint != fingerprint) {
        m_fingerprint = fingerprint;
        emit fingerprintChanged();
    }
    m_startedOnFixedPort = port.has_value();
    m_requestedPort = port;
    m_startedAdvertising = advertise;
    openListener(port);
}

// On a network thread: the connection whose peer spoke becomes a socket and goes to the GUI thread.
// Peers that close first, as a connect-and-close loop does, or say nothing, cost no socket and never
// reach the GUI thread, where they would count among the unproven connections and push a device out.
void LinkListening::handOn(const std::shared_ptr<NetThreads>& threads, const QPointer<LinkListening>& self,
                           quint64 serial, const QSslConfiguration& tls, int descriptor,
                           std::shared_ptr<void> counted, std::shared_ptr<std::atomic<int>> held) {
    auto accepted = std::make_shared<DescriptorHandoff>(descriptor, held);
    const NetThreads::Thread& thread = threads->pick();
    const auto q = thread.queue.lock();
    if (!q) {
        return;
    }
    // Counted from now, so that the next connection sees this thread's share even before it runs.
    ++*thread.settingUp;
    std::shared_ptr<void> settingUp(nullptr, [count = thread.settingUp](void*) { --*count; });
    q->async([queue = thread.queue, self, serial, tls, accepted, counted = std::move(counted), held,
              settingUp = std::move(settingUp)]() mutable {
        const qintptr taken = accepted->take();
        LinkSocket* socket = LinkListener::socketFor(taken, tls, LinkTLS::boothMaximumMessageSize);
        if (socket == nullptr) {
            ::close(static_cast<int>(taken));
            --*held;
            return;
        }
        // The descriptor counts until the socket that owns it goes.
        new HeldDescriptor(held, socket);
        QObject::connect(socket, &LinkSocket::stateChanged, socket,
                         [settingUp = std::move(settingUp)](LinkSocket::State state) mutable {
                             if (state != LinkSocket::State::setup) {
                                 settingUp.reset();
                             }
                         });
        auto handoff = std::make_shared<SocketHandoff>(socket, queue, counted);
        Platform::postToGuiThread([self, serial, handoff] {
            LinkListening* server = self.data();
            const auto home = handoff->queue.lock();
            if (server != nullptr && home && server->m_listener == serial) {
                server->acceptSocket(handoff->take(), home, serial);
            }
        });
    });
}

void LinkListening::openListener(std::optional<quint16> port) {
    const quint64 serial = ++m_listenerSerial;
    m_listener = serial;
    const QSslConfiguration tls = LinkTLS::serverConfiguration(m_identity->identity);
    QPointer<LinkListening> self(this);
    // The listener has a thread of its own that only accepts and keeps the waiting room: the system's
    // queue of new connections is emptied at once, and peers that close are seen to, whatever the
    // network threads and the GUI thread are busy with. A connection whose peer spoke then becomes a
    // socket on a network thread, where its handshakes run, and goes on to the GUI thread.
    auto budget =
        std::make_shared<DescriptorBudget>(Platform::networkFaceBudget(DescriptorBudget::fixedMost()));
    m_acceptQueue->async([net = m_net, threads = m_netThreads, self, serial, tls, port,
                          address = m_options.listenAddress,
                          closing = std::weak_ptr<Platform::SerialQueue>(m_closeQueue), budget,
                          silence = m_options.helloDeadline] {
        auto* listener = new LinkListener(tls, LinkTLS::boothMaximumMessageSize);
        net->listeners[serial] = listener;
        // A peer silent for as long as its hello may take has no hello to say.
        auto* room = new WaitingRoom(
            [threads, self, serial, tls, held = budget->counter](int descriptor,
                                                                 std::shared_ptr<void> counted) {
                handOn(threads, self, serial, tls, descriptor, std::move(counted), held);
            },
            closing, budget, silence, listener);
        auto stalled = std::make_shared<bool>(false);
        listener->handDescriptorsTo([threads, room, stalled](qintptr accepted) {
            *stalled = false;
            if (threads->gone()) {
                ::close(static_cast<int>(accepted));
                return;
            }
            room->admit(static_cast<int>(accepted));
        });
        QObject::connect(listener, &QTcpServer::acceptError, listener,
                         [self, serial, listener, room, stalled](QAbstractSocket::SocketError error) {
                             if (error == QAbstractSocket::SocketResourceError) {
                                 // Out of descriptors for the moment, through no fault of the listener: it
                                 // keeps its port, lets go of what it can and accepts again shortly.
                                 room->ranShort();
                                 if (!std::exchange(*stalled, true)) {
                                     linkLog(u"LinkServer: no connection can be taken for now ("_s +
                                             listener->errorText() + u"); taking them again shortly"_s);
                                 }
                                 QTimer::singleShot(kAcceptRetry, listener,
                                                    [listener] { listener->resumeAccepting(); });
                                 return;
                             }
                             const ListenerEvent event = ListenerFailed{listener->errorText(), false};
                             Platform::postToGuiThread([self, serial, event] {
                                 if (self) {
                                     self->listenerChanged(serial, event);
                                 }
                             });
                         });
        ListenerEvent event = ListenerReady{0};
        if (listener->listenOn(port, address)) {
            event = ListenerReady{listener->serverPort()};
        } else {
            event = ListenerFailed{listener->errorText(), listener->addressInUse()};
        }
        Platform::postToGuiThread([self, serial, event] {
            if (self) {
                self->listenerChanged(serial, event);
            }
        });
    });
}

void LinkListening::closeListener() {
    if (m_advertiser) {
        m_advertiser->stop();
    }
    if (m_listener == 0) {
        return;
    }
    const quint64 serial = std::exchange(m_listener, 0);
    m_acceptQueue->async([net = m_net, serial] {
        const auto found = net->listeners.find(serial);
        if (found != net->listeners.end()) {
            found->second->close();
            delete found->second;
            net->listeners.erase(found);
        }
    });
}

void LinkListening::listenerChanged(quint64 listener, const ListenerEvent& event) {
    if (listener == 0 || listener != m_listener) {
        return;
    }
    if (const auto* ready = std::get_if<ListenerReady>(&event)) {
        setPort(ready->port);
        setListening(true);
        setLastError(std::nullopt);
        m_restartAttempts = 0;
        linkLog(u"LinkServer: listening on "_s + QString::number(ready->port) + u" as \u201c"_s +
                m_boothName + u"\u201d"_s);
        if (m_startedAdvertising) {
            advertise(ready->port);
        }
        m_starting = false;
        resumeReady(ready->port);
        return;
    }
    const auto& failed = std::get<ListenerFailed>(event);
    if (failed.addressInUse && m_startedOnFixedPort && m_requestedPort) {
        // The waiting starts stay registered and learn the port of the listener that follows.
        linkLog(u"LinkServer: port "_s + QString::number(*m_requestedPort) +
                u" is in use; trying any free port"_s);
        closeListener();
        QPointer<LinkListening> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, generation = m_stopGeneration] {
                LinkListening* server = self.data();
                if (server == nullptr || generation != server->m_stopGeneration) {
                    return; // stop() came first and answered the waiting starts
                }
                server->m_startedOnFixedPort = false;
                server->m_requestedPort = std::nullopt;
                server->openListener(std::nullopt);
            },
            Qt::QueuedConnection);
        return;
    }
    setLastError(u"Display link stopped: "_s + failed.description);
    linkLog(u"LinkServer: "_s + *m_lastError);
    setListening(false);
    closeListener();
    setPort(std::nullopt);
    m_starting = false;
    restartAfterFailure();
    resumeReady(std::nullopt);
}

void LinkListening::resumeReady(std::optional<quint16> port) {
    const QList<std::shared_ptr<ReadyWait>> waits = std::exchange(m_readyContinuations, {});
    for (const auto& wait : waits) {
        wait->result = port;
        wait->done = true;
    }
    for (const auto& wait : waits) {
        if (wait->handle) {
            wait->handle.resume();
        }
    }
}

void LinkListening::restartAfterFailure() {
    ++m_restartAttempts;
    const int seconds = std::min(2 * m_restartAttempts, kLongestRestartSeconds);
    const std::optional<quint16> port = m_requestedPort;
    const bool advertising = m_startedAdvertising;
    m_restartTimer->disconnect();
    connect(m_restartTimer, &QTimer::timeout, this, [this, port, advertising] {
        if (m_listener != 0 || m_port) {
            return; // started again meanwhile
        }
        start(port, advertising);
    });
    m_restartTimer->start(std::chrono::seconds(seconds));
}

void LinkListening::stop() {
    m_restartTimer->stop();
    m_restartAttempts = 0;
    ++m_stopGeneration;
    closeListener();
    setPort(std::nullopt);
    setListening(false);
    m_starting = false;
    resumeReady(std::nullopt);
}

void LinkListening::advertise(quint16 port) {
    if (!m_advertiser) {
        m_advertiser = new LinkAdvertiser(this);
    }
    m_advertiser->advertise(m_boothName, Omberly::LinkService::bonjourType, port,
                            Omberly::LinkService::txtRecord(m_roles));
}

// --- Accepted connections ----------------------------------------------------------------------------

void LinkListening::acceptSocket(LinkSocket* socket, std::shared_ptr<Platform::SerialQueue> queue,
                                 quint64 listener) {
    if (socket == nullptr || listener != m_listener) {
        return;
    }
    emit accepted(std::make_shared<LinkConnection>(socket, std::move(queue)));
}

// --- Published state ---------------------------------------------------------------------------------

void LinkListening::setPort(std::optional<quint16> port) {
    if (m_port != port) {
        m_port = port;
        emit portChanged();
    }
}

void LinkListening::setListening(bool listening) {
    if (m_isListening != listening) {
        m_isListening = listening;
        emit isListeningChanged();
    }
}

void LinkListening::setLastError(std::optional<QString> error) {
    if (m_lastError != error) {
        m_lastError = std::move(error);
        emit lastErrorChanged();
    }
}

} // namespace Snapwell
