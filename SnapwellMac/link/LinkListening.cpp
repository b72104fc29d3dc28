#include "link/LinkListening.h"

#include "Platform/GuiThreadHop.h"
#include "Platform/OpenFilesLimit.h"
#include "Platform/QueuedCall.h"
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

#include <fcntl.h>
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
#include <mutex>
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
// Connections an accepting thread takes in one turn of its event loop: the room's timer and its watch on
// the peers get their turn during a flood.
constexpr int kAcceptsPerTurn = 256;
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
    // Of those, the ones on the closing queue.
    const std::shared_ptr<std::atomic<int>> awaitingClose = std::make_shared<std::atomic<int>>(0);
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

// Closes `descriptors` on the closing queue, or at once when that is gone or holds its share already.
void closeLater(std::vector<int> descriptors, const std::weak_ptr<Platform::SerialQueue>& closing,
                const DescriptorBudget& budget) {
    auto batch = std::make_shared<ClosingBatch>(std::move(descriptors), budget.awaitingClose, budget.counter);
    const auto queue = closing.lock();
    if (queue && budget.awaitingClose->load() <= budget.closing) {
        queue->async([batch = std::move(batch)]() mutable { batch.reset(); });
    }
}

class WaitingRoom;

// The way into a listener's waiting room from the threads that accept for it; the room's state is kept
// under its lock. Empty once the room has gone.
struct RoomGate {
    std::mutex mutex;
    WaitingRoom* room = nullptr; // guarded by `mutex`
};

// A connection as an accepting thread took it.
struct Accepted {
    int descriptor;
    std::chrono::steady_clock::time_point since;
    std::optional<PeerAddress> address;
};

// Accepted connections whose peers have not spoken yet, shared by the accepting threads. A peer that speaks
// is handed on, one that closes leaves at once, one silent as long as a hello may take is closed. When the
// room or an address's share of it is full, a newcomer takes the place of the longest-silent connection
// of its own address when that holds its share, else of the address that holds the most: silent
// connections cannot keep a device out, and a device speaks at once, before a crowd can push it out in
// turn.
//
// The connections it lets go are closed on a queue of their own: on loopback or a fast network closing
// a TCP connection costs more than accepting it, and the accepting threads must keep up with a loop. When
// the listener's connections hold their whole budget of descriptors, the room closes what it can at once,
// before it keeps another: the newcomer last.
class WaitingRoom : public QObject {
public:
    // `handOn` takes a descriptor whose peer spoke, counted among those in hand-off while it holds
    // `counted`.
    using HandOn = std::function<void(int descriptor, std::shared_ptr<void> counted)>;

    // Lives on the first accepting thread, where its timer runs; every accepting thread watches its peers.
    WaitingRoom(std::shared_ptr<RoomGate> gate, HandOn handOn, std::weak_ptr<Platform::SerialQueue> closing,
                std::shared_ptr<DescriptorBudget> budget, std::chrono::milliseconds longestSilence,
                QObject* parent)
        : QObject(parent), m_gate(std::move(gate)), m_handOn(std::move(handOn)),
          m_closing(std::move(closing)), m_budget(std::move(budget)), m_longestSilence(longestSilence),
          m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_silence(new QTimer(this)) {
        m_silence->setSingleShot(true);
        m_silence->setTimerType(Qt::PreciseTimer);
        connect(m_silence, &QTimer::timeout, this, [this] {
            const std::lock_guard lock(m_gate->mutex);
            closeSilent();
            closeLetGo();
        });
        const std::lock_guard lock(m_gate->mutex);
        m_gate->room = this;
    }
    ~WaitingRoom() override {
        const std::lock_guard lock(m_gate->mutex);
        m_gate->room = nullptr;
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

    // A connection just accepted whose peer was still there; under the gate's lock.
    void admit(const Accepted& accepted) {
        const int descriptor = accepted.descriptor;
        ++*m_budget->counter;
        const std::optional<PeerAddress>& address = accepted.address;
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
        m_waiting.push_back(Waiting{descriptor, *address, accepted.since, accepted.since + m_longestSilence});
        ++m_held[*address];
        if (m_waiting.size() == 1) {
            armSilenceSoon();
        }
    }

    // The system had no descriptor to give: what is waiting to be closed here goes now. Under the gate's
    // lock.
    void ranShort() { closeLetGoNow(); }

    // Where the system tells of peers that spoke or left; the accepting threads watch it, and whichever
    // runs first takes the events (takeEvents(), under the gate's lock). Negative when there is none.
    int peerEvents() const { return m_epoll; }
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

    // Whether the peer has closed its end (having spoken or not).
    static bool hasLeft(int descriptor) {
        pollfd look{descriptor, POLLRDHUP, 0};
        return ::poll(&look, 1, 0) == 1 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

private:
    struct Waiting {
        int descriptor;
        PeerAddress address;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point until;
    };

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
            armSilenceSoon();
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

    // Out of the room and to be closed: together with the others of this turn (see closeLetGo()), on the
    // closing queue.
    void letGo(int descriptor) {
        m_letGo.push_back(descriptor);
        if (m_letGo.size() >= kClosingBatch) {
            closeLetGo();
        }
    }

public:
    // Ends a turn of whichever thread let connections go: they go to be closed. Under the gate's lock.
    void closeLetGo() {
        if (!m_letGo.empty()) {
            closeLater(std::exchange(m_letGo, {}), m_closing, *m_budget);
        }
    }

private:
    void closeLetGoNow() {
        for (const int descriptor : std::exchange(m_letGo, {})) {
            closeNow(descriptor);
        }
    }

    void closeNow(int descriptor) {
        ::close(descriptor);
        --*m_budget->counter;
    }

    // The timer lives on the room's thread; another accepting thread has it armed there.
    void armSilenceSoon() {
        if (QThread::currentThread() == thread()) {
            armSilence();
            return;
        }
        if (std::exchange(m_armingSoon, true)) {
            return;
        }
        Platform::invokeQueued(this, [this] {
            const std::lock_guard lock(m_gate->mutex);
            m_armingSoon = false;
            armSilence();
        });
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

    std::shared_ptr<RoomGate> m_gate;
    HandOn m_handOn;
    std::weak_ptr<Platform::SerialQueue> m_closing;
    std::shared_ptr<DescriptorBudget> m_budget;
    const std::chrono::milliseconds m_longestSilence;
    std::vector<int> m_letGo;
    int m_epoll;
    QTimer* m_silence;
    bool m_armingSoon = false;      // a call to arm the timer is on its way to the room's thread
    std::vector<Waiting> m_waiting; // oldest first
    std::map<PeerAddress, int> m_held;
    std::shared_ptr<std::atomic<int>> m_inHandoff = std::make_shared<std::atomic<int>>(0);
};

// What one listener's accepting threads share.
struct AcceptShared {
    std::shared_ptr<RoomGate> gate;
    std::shared_ptr<DescriptorBudget> budget;
    std::weak_ptr<Platform::SerialQueue> closing;
    // Connections are taken from the system one at a time under this lock, which a connection whose peer
    // is still there keeps until it holds the room's: the room takes them in the order they came, and
    // puts them out oldest first, whichever thread took them.
    std::mutex taking;
    std::function<bool()> serving;              // false once the server has gone
    std::function<void(const QString&)> failed; // the listener cannot take connections any more
    std::atomic<bool> stalled{false};           // out of descriptors, told once
    std::atomic<bool> failedOnce{false};
};

// Takes the connections waiting on the listening socket on one accepting thread and admits them to the
// room. Each accepting thread has one: while one is off the processor on a busy machine, the others go on
// emptying the system's queue of new connections. It holds a descriptor of its own for the socket, so
// that the listener may close whenever it goes.
class Acceptor : public QObject {
public:
    // Descriptors of its own for the listening socket and the room's peer events, made where the listener
    // lives, closed with the acceptor or, when it is never made, with the last copy of this.
    struct Watched {
        Watched(int listeningSocket, int roomEvents)
            : listening(::fcntl(listeningSocket, F_DUPFD_CLOEXEC, 0)),
              peerEvents(roomEvents >= 0 ? ::fcntl(roomEvents, F_DUPFD_CLOEXEC, 0) : -1) {}
        ~Watched() {
            for (const int descriptor : {listening, peerEvents}) {
                if (descriptor >= 0) {
                    ::close(descriptor);
                }
            }
        }
        Watched(const Watched&) = delete;
        Watched& operator=(const Watched&) = delete;
        int listening;
        int peerEvents;
    };

    Acceptor(Watched& watched, std::shared_ptr<AcceptShared> shared)
        : m_listening(std::exchange(watched.listening, -1)),
          m_peerEvents(std::exchange(watched.peerEvents, -1)), m_shared(std::move(shared)) {
        if (m_listening >= 0) {
            m_notifier = new QSocketNotifier(m_listening, QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, [this] { takeWaitingTurn(); });
        }
        if (m_peerEvents >= 0) {
            m_peersNotifier = new QSocketNotifier(m_peerEvents, QSocketNotifier::Read, this);
            connect(m_peersNotifier, &QSocketNotifier::activated, this, [this] { takePeerEvents(); });
        }
        // Without either, the other threads do this one's share.
    }
    ~Acceptor() override {
        closeLetGoNow();
        delete m_notifier;
        delete m_peersNotifier;
        for (const int descriptor : {m_listening, m_peerEvents}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

private:
    void takeWaiting() {
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            std::unique_lock taking(m_shared->taking);
            Accepted accepted{};
            accepted.descriptor = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            const int error = errno;
            accepted.since = std::chrono::steady_clock::now();
            if (accepted.descriptor < 0) {
                taking.unlock();
                if (!goOnAfter(error)) {
                    return;
                }
                continue;
            }
            m_shared->stalled = false;
            // A peer that left while its connection waited to be taken, as a connect-and-close loop's does,
            // takes no place in the room, no look at its address and not the room's lock: the accepting
            // threads keep up with a loop on a busy machine, and the system's queue does not fill.
            if (!m_shared->serving() || WaitingRoom::hasLeft(accepted.descriptor)) {
                taking.unlock();
                letGo(accepted.descriptor);
                continue;
            }
            accepted.address = peerAddressOf(accepted.descriptor);
            const std::lock_guard lock(m_shared->gate->mutex);
            taking.unlock();
            if (m_shared->gate->room == nullptr) {
                ::close(accepted.descriptor);
                continue;
            }
            m_shared->gate->room->admit(accepted);
        }
    }

    // Its own batch of connections to close, counted in the budget from their accept; past the budget
    // they are closed at once, the newest last.
    void letGo(int descriptor) {
        const DescriptorBudget& budget = *m_shared->budget;
        ++*budget.counter;
        if (budget.held() > budget.most) {
            closeLetGoNow();
            ::close(descriptor);
            --*budget.counter;
            return;
        }
        m_letGo.push_back(descriptor);
        if (m_letGo.size() >= kClosingBatch) {
            closeLater(std::exchange(m_letGo, {}), m_shared->closing, budget);
        }
    }

    void closeLetGoNow() {
        for (const int descriptor : std::exchange(m_letGo, {})) {
            ::close(descriptor);
            --*m_shared->budget->counter;
        }
    }

    // Takes what is waiting, then closes what it and the room let go meanwhile.
    void takeWaitingTurn() {
        takeWaiting();
        if (!m_letGo.empty()) {
            closeLater(std::exchange(m_letGo, {}), m_shared->closing, *m_shared->budget);
        }
        const std::lock_guard lock(m_shared->gate->mutex);
        if (m_shared->gate->room != nullptr) {
            m_shared->gate->room->closeLetGo();
        }
    }

    void takePeerEvents() {
        const std::lock_guard lock(m_shared->gate->mutex);
        if (m_shared->gate->room == nullptr) {
            m_peersNotifier->setEnabled(false); // nobody takes them any more
            return;
        }
        m_shared->gate->room->takeEvents();
        m_shared->gate->room->closeLetGo();
    }

    // Whether to take the next connection after `accept` failed with `error`.
    bool goOnAfter(int error) {
        switch (error) {
        case EAGAIN:
            return false; // all taken
        case EINVAL:
            m_notifier->setEnabled(false); // the listener has closed; this goes with it
            return false;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            ranShort();
            return false;
        case EINTR:
        case ECONNABORTED:
        case EPERM:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true; // that connection went, or was never let through
        default:
            m_notifier->setEnabled(false);
            if (!m_shared->failedOnce.exchange(true)) {
                m_shared->failed(qt_error_string(error));
            }
            return false;
        }
    }

    // Out of descriptors for the moment, through no fault of the listener: it keeps its port, lets go of
    // what it can and accepts again shortly.
    void ranShort() {
        closeLetGoNow();
        {
            const std::lock_guard lock(m_shared->gate->mutex);
            if (m_shared->gate->room != nullptr) {
                m_shared->gate->room->ranShort();
            }
        }
        if (!m_shared->stalled.exchange(true)) {
            linkLog(u"LinkServer: no connection can be taken for now (Out of resources); taking them again "
                    u"shortly"_s);
        }
        m_notifier->setEnabled(false);
        QTimer::singleShot(kAcceptRetry, this, [this] { m_notifier->setEnabled(true); });
    }

    const int m_listening;
    const int m_peerEvents;
    std::shared_ptr<AcceptShared> m_shared;
    std::vector<int> m_letGo;
    QSocketNotifier* m_notifier = nullptr;
    QSocketNotifier* m_peersNotifier = nullptr;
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
      m_closeQueue(std::make_shared<Platform::SerialQueue>(u"link.close"_s)),
      m_restartTimer(new QTimer(this)) {
    m_restartTimer->setSingleShot(true);
    // As many as there are network threads: taking a connection in costs far less than its handshakes,
    // but a thread of either kind may be kept off the processor as long as the other.
    const int accepting = static_cast<int>(m_netQueues.size());
    for (int i = 1; i <= accepting; ++i) {
        m_acceptQueues.push_back(
            std::make_shared<Platform::SerialQueue>(u"link.accept"_s + QString::number(i)));
    }
    m_net = std::make_shared<NetSide>();
    m_net->acceptors.resize(m_acceptQueues.size());
}

LinkListening::~LinkListening() {
    if (m_advertiser) {
        m_advertiser->stop();
    }
    // The accepting queues end with the server, dropping jobs not yet started: the listeners and their
    // acceptors go now.
    m_listener = 0;
    m_acceptQueues.front()->syncFor(std::chrono::minutes(1), [net = m_net] {
        while (!net->listeners.empty()) {
            closeListenerNow(net, net->listeners.begin()->first, {});
        }
    });
    for (size_t i = 0; i < m_acceptQueues.size(); ++i) {
        m_acceptQueues[i]->syncFor(std::chrono::minutes(1), [net = m_net, i] {
            for (const auto& [serial, acceptor] : net->acceptors[i]) {
                delete acceptor;
            }
            net->acceptors[i].clear();
        });
    }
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
    // The listener has threads of their own that only accept and keep the waiting room: the system's
    // queue of new connections is emptied at once, and peers that close are seen to, whatever the
    // network threads and the GUI thread are busy with. A connection whose peer spoke then becomes a
    // socket on a network thread, where its handshakes run, and goes on to the GUI thread.
    auto budget =
        std::make_shared<DescriptorBudget>(Platform::networkFaceBudget(DescriptorBudget::fixedMost()));
    std::vector<std::weak_ptr<Platform::SerialQueue>> accepting(m_acceptQueues.begin(), m_acceptQueues.end());
    m_acceptQueues.front()->async([net = m_net, threads = m_netThreads, self, serial, tls, port,
                                   address = m_options.listenAddress,
                                   closing = std::weak_ptr<Platform::SerialQueue>(m_closeQueue), budget,
                                   silence = m_options.helloDeadline, accepting] {
        // Every thread the listener hands work to is running before the first connection comes: a
        // thread starting later needs descriptors of its own, which a booth out of them cannot give.
        std::vector<std::shared_ptr<Platform::SerialQueue>> helpers;
        for (const auto& thread : threads->threads) {
            helpers.push_back(thread.queue.lock());
        }
        helpers.push_back(closing.lock());
        for (const auto& queue : accepting) {
            helpers.push_back(queue.lock());
        }
        for (const auto& queue : helpers) {
            if (queue && !queue->isCurrent()) {
                queue->syncFor(std::chrono::seconds(10), [] {});
            }
        }
        auto* listener = new LinkListener(tls, LinkTLS::boothMaximumMessageSize);
        net->listeners[serial] = listener;
        auto shared = std::make_shared<AcceptShared>();
        shared->gate = std::make_shared<RoomGate>();
        shared->budget = budget;
        shared->closing = closing;
        // A peer silent for as long as its hello may take has no hello to say.
        const auto* room = new WaitingRoom(
            shared->gate,
            [threads, self, serial, tls, held = budget->counter](int descriptor,
                                                                 std::shared_ptr<void> counted) {
                handOn(threads, self, serial, tls, descriptor, std::move(counted), held);
            },
            closing, budget, silence, listener);
        shared->serving = [threads] {
            return !threads->gone();
        };
        shared->failed = [self, serial](const QString& description) {
            const ListenerEvent event = ListenerFailed{description, false};
            Platform::postToGuiThread([self, serial, event] {
                if (self) {
                    self->listenerChanged(serial, event);
                }
            });
        };
        ListenerEvent event = ListenerReady{0};
        if (listener->listenOn(port, address)) {
            event = ListenerReady{listener->serverPort()};
            // The accepting threads take every connection, this one included.
            listener->pauseAccepting();
            for (size_t i = 0; i < accepting.size(); ++i) {
                const auto queue = accepting[i].lock();
                if (!queue) {
                    continue;
                }
                auto watched = std::make_shared<Acceptor::Watched>(
                    static_cast<int>(listener->socketDescriptor()), room->peerEvents());
                queue->async([net, serial, shared, watched, i] {
                    net->acceptors[i][serial] = new Acceptor(*watched, shared);
                });
            }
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

// On the first accepting thread. The socket stops listening at once, so that its port is free again,
// though the other accepting threads hold it until their acceptors go.
void LinkListening::closeListenerNow(const std::shared_ptr<NetSide>& net, quint64 serial,
                                     const std::vector<std::weak_ptr<Platform::SerialQueue>>& accepting) {
    const auto found = net->listeners.find(serial);
    if (found == net->listeners.end()) {
        return;
    }
    LinkListener* listener = found->second;
    if (listener->isListening()) {
        ::shutdown(static_cast<int>(listener->socketDescriptor()), SHUT_RDWR);
    }
    listener->close();
    delete listener;
    net->listeners.erase(found);
    // Asked for from here after the acceptors were, so each thread makes its acceptor before this.
    for (size_t i = 0; i < accepting.size(); ++i) {
        if (const auto queue = accepting[i].lock()) {
            queue->async([net, serial, i] {
                auto& acceptors = net->acceptors[i];
                if (const auto acceptor = acceptors.find(serial); acceptor != acceptors.end()) {
                    delete acceptor->second;
                    acceptors.erase(acceptor);
                }
            });
        }
    }
}

void LinkListening::closeListener() {
    if (m_advertiser) {
        m_advertiser->stop();
    }
    if (m_listener == 0) {
        return;
    }
    const quint64 serial = std::exchange(m_listener, 0);
    std::vector<std::weak_ptr<Platform::SerialQueue>> accepting(m_acceptQueues.begin(), m_acceptQueues.end());
    m_acceptQueues.front()->async(
        [net = m_net, serial, accepting] { closeListenerNow(net, serial, accepting); });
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
