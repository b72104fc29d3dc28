// The local web gallery under load from guests' phones, each figure against nginx serving the same file on
// loopback with keep-alive off, 32 connections, the two taking turns within one run: requests per second and
// the 99th percentile of latency for a session thumbnail and for a full photo; and the memory the booth holds
// while 32 phones download a full photo slowly; how many thumbnails come whole to a client that pipelines a
// second request on its connection, alone and while another address keeps its connections open; and how often
// a phone is served while clients crawl: 200 holding their request heads unfinished (opening with a bare
// request line or with 2,000 bytes, from addresses of their own or all from the phone's), 32 reading a photo
// at 1 KB a second, 12 downloads from one address at a phone's pace; and whether a phone is answered while a
// flood of connections runs under a desktop's open-files limit of 1,024. Needs wrk and nginx (Debian packages
// "wrk" and "nginx-light"); the comparisons skip without them. scripts/install-deps.sh brings wrk but not
// nginx, whose package starts a web server on port 80 when installed on a desktop; here nginx runs as a
// process of the bench's own, with its configuration in a temporary folder and a port of its own.

#include "BenchApplication.h"
#include "BenchSmoke.h"
#include "Platform/MemoryArenas.h"
#include "Platform/UserDefaults.h"
#include "delivery/GalleryServer.h"
#include "storage/EventStore.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

using Snapwell::EventStore;
using Snapwell::GalleryServer;

namespace {

constexpr int kClients = 32;
// wrk's own threads: two keep it from being the bottleneck without taking cores from the server.
constexpr int kWrkThreads = 2;
// The gallery and nginx take turns this many times, each for a few seconds, so that whatever else the
// machine does weighs on both alike.
const int kRounds = BenchSmoke::orLeast(3, 1);
const int kSeconds = BenchSmoke::orLeast(5, 1);
// How long a phone keeps asking beside clients that crawl.
const std::chrono::seconds kPhoneSeconds(BenchSmoke::orLeast(20, 2));
const QString kWrk = QStringLiteral("/usr/bin/wrk");
const QString kNginx = QStringLiteral("/usr/sbin/nginx");

// The process as the booth's main sets it up, and the GUI application the pictures need.
void setUpAsMain() {
    static std::once_flag arenas;
    std::call_once(arenas, [] { Platform::boundMemoryArenas(); });
    ensureGuiApplication();
}

QByteArray encodeNoise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = qRgb(x * 255 / width, static_cast<int>(random.bounded(256)), y * 255 / height);
        }
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return data;
}

// A noisy 3:2 JPEG within a few percent of `bytes`: photo-like data, not one colour that compresses to
// nothing.
QByteArray photo(qint64 bytes) {
    double width = std::sqrt(static_cast<double>(bytes) * 1.5);
    QByteArray data;
    for (int attempt = 0; attempt < 6; ++attempt) {
        data = encodeNoise(static_cast<int>(width), static_cast<int>(width * 2 / 3));
        const double ratio = static_cast<double>(bytes) / static_cast<double>(data.size());
        if (std::abs(ratio - 1) < 0.03) {
            break;
        }
        width *= std::sqrt(ratio);
    }
    return data;
}

void writeGalleryFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("bench: couldn't write %s", qPrintable(path));
    }
}

// One event with one session whose collage is `bytes`, and another whose collage is `otherBytes` when
// given, served on loopback.
struct Gallery {
    explicit Gallery(const QByteArray& bytes, const QByteArray& otherBytes = QByteArray())
        : server(loopback()) {
        const QString id = store.create(QStringLiteral("Gala"), QDateTime::currentDateTimeUtc())->id;
        path = QStringLiteral("/e/") + id + QStringLiteral("/20260603_120000_abcdefghjk/photo.jpg");
        writeGalleryFile(*store.photosDir(id) + QStringLiteral("/20260603_120000_abcdefghjk/collage.jpg"),
                         bytes);
        if (!otherBytes.isEmpty()) {
            otherPath = QStringLiteral("/e/") + id + QStringLiteral("/20260603_130000_mnpqrstvwx/photo.jpg");
            writeGalleryFile(*store.photosDir(id) + QStringLiteral("/20260603_130000_mnpqrstvwx/collage.jpg"),
                             otherBytes);
        }
        server.start(&store);
    }
    static GalleryServer::Listen loopback() {
        GalleryServer::Listen where;
        where.loopbackOnly = true;
        where.port = 0;
        return where;
    }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:") + QString::number(server.port()) + path;
    }

    QTemporaryDir root;
    EventStore store{root.path(), Platform::UserDefaults::at(root.path() + QStringLiteral("/config"),
                                                             QStringLiteral("bench"))};
    QString path;
    QString otherPath;
    GalleryServer server;
};

// What wrk measured in one turn.
struct Load {
    double rate = 0; // requests per second
    qint64 requests = 0;
    double p99 = 0;      // milliseconds
    qint64 failures = 0; // socket errors and answers other than 2xx or 3xx
};

double milliseconds(const QString& value, const QString& unit) {
    const double number = value.toDouble();
    return unit == u"us" ? number / 1000 : unit == u"s" ? number * 1000 : number;
}

// One turn of wrk against `url`, keep-alive off; nothing when it did not run.
std::optional<Load> wrk(const QString& url) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(kWrk, {QStringLiteral("-t") + QString::number(kWrkThreads),
                         QStringLiteral("-c") + QString::number(kClients),
                         QStringLiteral("-d") + QString::number(kSeconds) + u's', QStringLiteral("--latency"),
                         QStringLiteral("-H"), QStringLiteral("Connection: close"), url});
    if (!process.waitForFinished((kSeconds + 30) * 1000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    const QString output = QString::fromUtf8(process.readAll());
    const QRegularExpressionMatch rate =
        QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(output);
    const QRegularExpressionMatch p99 =
        QRegularExpression(QStringLiteral("\\s99%\\s+([0-9.]+)(us|ms|s)\\b")).match(output);
    if (!rate.hasMatch() || !p99.hasMatch()) {
        qWarning("bench: wrk said %s", qPrintable(output));
        return std::nullopt;
    }
    Load load;
    load.rate = rate.captured(1).toDouble();
    const QRegularExpressionMatch requests =
        QRegularExpression(QStringLiteral("([0-9]+) requests in ")).match(output);
    load.requests = requests.captured(1).toLongLong();
    load.p99 = milliseconds(p99.captured(1), p99.captured(2));
    const QRegularExpressionMatch failed =
        QRegularExpression(QStringLiteral("Non-2xx or 3xx responses: ([0-9]+)")).match(output);
    if (failed.hasMatch()) {
        load.failures += failed.captured(1).toLongLong();
    }
    const QRegularExpressionMatch socket =
        QRegularExpression(
            QStringLiteral(
                "Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+)"))
            .match(output);
    if (socket.hasMatch()) {
        for (int i = 1; i <= 4; ++i) {
            load.failures += socket.captured(i).toLongLong();
        }
        qWarning("bench: %s from %s", qPrintable(socket.captured(0)), qPrintable(url));
    }
    return load;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The turns of one side: the mean rate, the median of the turns' p99, every failure, and the processor
// time the server spent on each request.
struct Turns {
    std::vector<double> rates;
    std::vector<double> p99s;
    qint64 failures = 0;
    qint64 requests = 0;
    double cpuSeconds = 0;

    void add(const Load& load, double cpu) {
        rates.push_back(load.rate);
        p99s.push_back(load.p99);
        failures += load.failures;
        requests += load.requests;
        cpuSeconds += cpu;
    }
    double cpuMicrosecondsPerRequest() const {
        return requests > 0 ? cpuSeconds * 1e6 / double(requests) : 0;
    }
    double rate() const {
        return rates.empty() ? 0 : std::accumulate(rates.begin(), rates.end(), 0.0) / double(rates.size());
    }
    double p99() const { return median(p99s); }
};

// The processor time in seconds that the process `pid` and, with `children`, the processes it started
// have used so far.
double processorSeconds(qint64 pid, bool children) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray line = stat.readAll();
    // The fields after the command, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double seconds = fields.size() > 12 ? (fields[11].toDouble() + fields[12].toDouble()) / ticks : 0;
    if (children) {
        QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (list.open(QIODevice::ReadOnly)) {
            for (const QByteArray& child : list.readAll().split(' ')) {
                if (!child.trimmed().isEmpty()) {
                    seconds += processorSeconds(child.trimmed().toLongLong(), false);
                }
            }
        }
    }
    return seconds;
}

// A port nobody listens on now, for nginx.
quint16 freePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(probe);
    return port;
}

// nginx as Debian configures it (a worker per core, sendfile), keep-alive off, serving `bytes` at the
// gallery's path.
class Nginx {
public:
    Nginx(const QByteArray& bytes, const QString& path) : m_port(freePort()) {
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther);
        writeGalleryFile(m_dir.path() + QStringLiteral("/www") + path, bytes);
        const QString config =
            QStringLiteral(
                "daemon off; worker_processes auto; pid %1/nginx.pid; error_log %1/error.log;\n"
                "events { worker_connections 1024; }\n"
                "http { access_log off; sendfile on; tcp_nopush on; keepalive_timeout 0;\n"
                "  types { image/jpeg jpg; }\n"
                "  client_body_temp_path %1/body; proxy_temp_path %1/proxy; fastcgi_temp_path %1/fcgi;\n"
                "  uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
                "  server { listen 127.0.0.1:%2; root %1/www; } }\n")
                .arg(m_dir.path())
                .arg(m_port);
        writeGalleryFile(m_dir.path() + QStringLiteral("/nginx.conf"), config.toUtf8());
        // Workers read the file as nginx's unprivileged user.
        for (QString folder = QFileInfo(m_dir.path() + QStringLiteral("/www") + path).absolutePath();
             folder.startsWith(m_dir.path()); folder = QFileInfo(folder).absolutePath()) {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther);
        }
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(kNginx, {QStringLiteral("-c"), m_dir.path() + QStringLiteral("/nginx.conf"),
                                 QStringLiteral("-p"), m_dir.path()});
        m_process.waitForStarted();
        QThread::msleep(500);
    }
    ~Nginx() {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool running() const { return m_process.state() == QProcess::Running; }
    // The processor time nginx and its workers have used so far.
    double processorSeconds() const { return ::processorSeconds(m_process.processId(), true); }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:") + QString::number(m_port) + path;
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port;
    QProcess m_process;
};

// The process's resident memory in KiB.
qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return 0;
}

// The gallery and nginx serving the same file, taking turns; the figures as counters.
void compareWithNginx(benchmark::State& state, qint64 bytes) {
    if (!QFileInfo::exists(kWrk) || !QFileInfo::exists(kNginx)) {
        state.SkipWithError("skipped: the comparison needs wrk and nginx (Debian packages wrk, nginx-light)");
        return;
    }
    setUpAsMain();
    const QByteArray file = photo(bytes);
    Gallery gallery(file);
    Nginx nginx(file, gallery.path);
    if (!nginx.running()) {
        state.SkipWithError("skipped: nginx did not start");
        return;
    }
    const qint64 before = residentKiB();
    Turns ours;
    Turns theirs;
    qint64 peak = before;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Each goes first every other round.
            for (int side = 0; side < 2; ++side) {
                const bool gallerySide = (side + round) % 2 == 0;
                const double cpuBefore =
                    gallerySide ? processorSeconds(::getpid(), false) : nginx.processorSeconds();
                const std::optional<Load> load = wrk(gallerySide ? gallery.url() : nginx.url(gallery.path));
                const double cpu =
                    (gallerySide ? processorSeconds(::getpid(), false) : nginx.processorSeconds()) -
                    cpuBefore;
                if (!load) {
                    state.SkipWithError("wrk did not run");
                    return;
                }
                (gallerySide ? ours : theirs).add(*load, cpu);
                peak = std::max(peak, residentKiB());
            }
        }
    }
    state.counters["file_KB"] = static_cast<double>(file.size()) / 1024;
    state.counters["gallery_req_per_s"] = ours.rate();
    state.counters["nginx_req_per_s"] = theirs.rate();
    state.counters["ratio"] = theirs.rate() > 0 ? ours.rate() / theirs.rate() : 0;
    state.counters["gallery_p99_ms"] = ours.p99();
    state.counters["nginx_p99_ms"] = theirs.p99();
    state.counters["p99_ratio"] = theirs.p99() > 0 ? ours.p99() / theirs.p99() : 0;
    state.counters["gallery_failures"] = static_cast<double>(ours.failures);
    state.counters["nginx_failures"] = static_cast<double>(theirs.failures);
    state.counters["added_rss_MB"] = static_cast<double>(peak - before) / 1024;
    state.counters["gallery_cpu_us_per_req"] = ours.cpuMicrosecondsPerRequest();
    state.counters["nginx_cpu_us_per_req"] = theirs.cpuMicrosecondsPerRequest();
}

// A session thumbnail as the event index shows it, 182 KB.
void BM_GalleryThumbnailAgainstNginx(benchmark::State& state) {
    compareWithNginx(state, 182 * 1024);
}
BENCHMARK(BM_GalleryThumbnailAgainstNginx)->Iterations(1)->Unit(benchmark::kSecond);

// A full photo, 5 MB.
void BM_GalleryPhotoAgainstNginx(benchmark::State& state) {
    compareWithNginx(state, 5 * 1024 * 1024);
}
BENCHMARK(BM_GalleryPhotoAgainstNginx)->Iterations(1)->Unit(benchmark::kSecond);

// A loopback address: 127.0.0.<n> for small n. Linux lets a client take any address of 127/8, so each
// stands for a phone of its own.
in_addr_t loopbackHost(int n) {
    return INADDR_LOOPBACK - 1 + static_cast<in_addr_t>(n);
}

// A TCP socket from `from` to the gallery on `port`; connected unless `blocking` is false, in which case
// the connection may still be on its way.
int galleryClientSocket(in_addr_t from, quint16 port, bool blocking, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    return fd;
}

// When a pipelining client sends its next request on the same connection: with its head, 5 to 50 ms
// after it, or once it has read the first 16 KB of the answer.
enum class NextRequest { withTheHead, later, afterPartOfTheAnswer };

// One thumbnail asked for by a client that pipelines a second request, through a receive buffer small
// enough that most of the answer is still unsent when the second request comes: whether the answer came
// whole, with an end rather than a reset.
bool pipelinedThumbnailCameWhole(quint16 port, const QString& path, const QByteArray& thumbnail,
                                 NextRequest next, std::chrono::milliseconds later) {
    const int fd = galleryClientSocket(loopbackHost(1), port, true, 4096);
    const timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    const QByteArray request = "GET " + path.toUtf8() + " HTTP/1.1\r\nHost: booth\r\n\r\n";
    const auto sendAll = [fd](const QByteArray& bytes) {
        return ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    };
    // Not connected, the first send fails.
    bool sent = sendAll(next == NextRequest::withTheHead ? request + request : request);
    QByteArray answer;
    char piece[16 * 1024];
    if (sent && next == NextRequest::afterPartOfTheAnswer) {
        for (ssize_t got = 1; got > 0 && answer.size() < qsizetype(sizeof piece);) {
            got = ::recv(fd, piece, sizeof piece - static_cast<size_t>(answer.size()), 0);
            answer.append(piece, std::max<ssize_t>(got, 0));
        }
    }
    if (sent && next == NextRequest::later) {
        std::this_thread::sleep_for(later);
    }
    if (sent && next != NextRequest::withTheHead) {
        sent = sendAll(request);
    }
    bool ended = false;
    for (ssize_t got = sent ? 1 : -1; got > 0;) {
        got = ::recv(fd, piece, sizeof piece, 0);
        answer.append(piece, std::max<ssize_t>(got, 0));
        ended = got == 0;
    }
    ::close(fd);
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return ended && answer.startsWith("HTTP/1.1 200 OK") && end >= 0 && answer.mid(end + 4) == thumbnail;
}

// Another machine, 127.0.0.2, opening `perSecond` connections a second, each asking for the landing page
// and then kept open, its answer unread, for 5 seconds; on a thread of its own.
class KeptOpenConnections {
public:
    KeptOpenConnections(quint16 port, int perSecond) : m_port(port), m_perSecond(perSecond) {
        if (perSecond > 0) {
            m_thread = std::thread([this] { run(); });
        }
    }
    ~KeptOpenConnections() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    KeptOpenConnections(const KeptOpenConnections&) = delete;
    KeptOpenConnections& operator=(const KeptOpenConnections&) = delete;

    qint64 connections() const { return m_connections.load(); }

private:
    void run() {
        constexpr auto kKept = std::chrono::seconds(5);
        const QByteArray request = "GET / HTTP/1.1\r\nHost: booth\r\n\r\n";
        std::deque<std::pair<std::chrono::steady_clock::time_point, int>> open;
        const auto start = std::chrono::steady_clock::now();
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            while (!open.empty() && (now - open.front().first >= kKept || m_stop)) {
                ::close(open.front().second);
                open.pop_front();
            }
            const int fd = galleryClientSocket(loopbackHost(2), m_port, true);
            ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
            open.emplace_back(now, fd);
            ++m_connections;
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(1'000'000 * m_connections.load() / m_perSecond));
        }
        for (const auto& [since, fd] : open) {
            ::close(fd);
        }
    }

    quint16 m_port;
    int m_perSecond;
    std::atomic<qint64> m_connections{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Browsers that pipeline a second request 5 to 50 ms after the first (or with it, or after reading a
// little of the answer) on a connection the gallery answers once: how many of 20 thumbnails came whole in
// each way, while 127.0.0.2 opens the argument's count of connections a second and keeps each open.
void BM_GalleryThumbnailToAPipeliningClient(benchmark::State& state) {
    setUpAsMain();
    constexpr int kTries = 20;
    const QByteArray thumbnail = photo(182 * 1024);
    Gallery gallery(thumbnail);
    const quint16 port = gallery.server.port();
    int withTheHead = 0;
    int later = 0;
    int afterPart = 0;
    qint64 kept = 0;
    for (auto _ : state) {
        KeptOpenConnections other(port, static_cast<int>(state.range(0)));
        // Long enough for the other machine's connections to fill what the gallery keeps closing.
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0) > 0 ? 3 : 0));
        for (int i = 0; i < kTries; ++i) {
            const std::chrono::milliseconds wait(5 + 45 * i / (kTries - 1));
            withTheHead +=
                pipelinedThumbnailCameWhole(port, gallery.path, thumbnail, NextRequest::withTheHead, wait);
            later += pipelinedThumbnailCameWhole(port, gallery.path, thumbnail, NextRequest::later, wait);
            afterPart += pipelinedThumbnailCameWhole(port, gallery.path, thumbnail,
                                                     NextRequest::afterPartOfTheAnswer, wait);
        }
        kept = other.connections();
    }
    state.counters["tries"] = kTries;
    state.counters["whole_sent_with_head"] = withTheHead;
    state.counters["whole_sent_5_to_50ms_later"] = later;
    state.counters["whole_sent_after_16KB_read"] = afterPart;
    state.counters["other_address_connections"] = static_cast<double>(kept);
}
BENCHMARK(BM_GalleryThumbnailToAPipeliningClient)
    ->Arg(0)
    ->Arg(60)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One phone on busy Wi-Fi: a small receive buffer, read a piece at a time.
class SlowPhone {
public:
    SlowPhone(quint16 port, const QString& path) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int buffer = 32 * 1024;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        const timeval bound{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray request = "GET " + path.toUtf8() + " HTTP/1.1\r\n\r\n";
        m_ok = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               ::send(m_fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) ==
                   request.size();
    }
    ~SlowPhone() { ::close(m_fd); }
    SlowPhone(const SlowPhone&) = delete;
    SlowPhone& operator=(const SlowPhone&) = delete;

    // Reads one piece; false at the end or on an error.
    bool readPiece(qint64& received) {
        char piece[16 * 1024];
        const ssize_t got = m_ok ? ::recv(m_fd, piece, sizeof piece, 0) : -1;
        if (got <= 0) {
            m_ok = false;
            return false;
        }
        received += got;
        return true;
    }

private:
    int m_fd;
    bool m_ok = false;
};

// Resident memory added while 32 phones download a 5 MB photo at about 160 KB/s each.
void BM_GalleryMemoryWith32SlowDownloads(benchmark::State& state) {
    setUpAsMain();
    const QByteArray full = photo(5 * 1024 * 1024);
    Gallery gallery(full);
    const qint64 before = residentKiB();
    std::atomic<bool> sampling{true};
    std::atomic<qint64> peak{before};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), residentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::atomic<qint64> received{0};
    for (auto _ : state) {
        std::vector<std::thread> phones;
        for (int i = 0; i < kClients; ++i) {
            phones.emplace_back([&] {
                SlowPhone phone(gallery.server.port(), gallery.path);
                qint64 mine = 0;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds * 2);
                while (std::chrono::steady_clock::now() < end && phone.readPiece(mine)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                received += mine;
            });
        }
        for (std::thread& phone : phones) {
            phone.join();
        }
    }
    sampling = false;
    sampler.join();
    state.counters["photo_MB"] = static_cast<double>(full.size()) / (1024 * 1024);
    state.counters["received_MB"] = static_cast<double>(received.load()) / (1024 * 1024);
    state.counters["added_rss_MB"] = static_cast<double>(peak.load() - before) / 1024;
}
BENCHMARK(BM_GalleryMemoryWith32SlowDownloads)->Iterations(1)->Unit(benchmark::kSecond);

// Clients that open with `opening` bytes of a request head, send a byte more every second and never
// finish it, connecting again at once when the server cuts them off: each from an address of its own
// (127.0.0.2 on), or all from `oneAddress`. All run on one thread of their own.
class SlowHeads {
public:
    SlowHeads(quint16 port, int count, QByteArray opening, std::optional<in_addr_t> oneAddress = std::nullopt)
        : m_port(port), m_opening(std::move(opening)), m_oneAddress(oneAddress),
          m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
        m_sockets.assign(static_cast<std::size_t>(count), -1);
        m_opened.assign(static_cast<std::size_t>(count), false);
        for (int i = 0; i < count; ++i) {
            open(i);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~SlowHeads() {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_sockets) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        ::close(m_epoll);
    }
    SlowHeads(const SlowHeads&) = delete;
    SlowHeads& operator=(const SlowHeads&) = delete;

    // Connections made, the first ones included.
    qint64 connections() const { return m_connections.load(); }

private:
    void open(int i) {
        const int fd = galleryClientSocket(m_oneAddress.value_or(loopbackHost(2 + i)), m_port, false);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        m_sockets[static_cast<std::size_t>(i)] = fd;
        m_opened[static_cast<std::size_t>(i)] = false;
        ++m_connections;
    }
    // The opening goes once the connection is up, which may be a moment after connect for a socket that
    // does not wait for it.
    void sendOpening(std::size_t i) {
        if (!m_opened[i] && ::send(m_sockets[i], m_opening.constData(), static_cast<size_t>(m_opening.size()),
                                   MSG_NOSIGNAL) == m_opening.size()) {
            m_opened[i] = true;
        }
    }
    void run() {
        std::array<epoll_event, 64> events{};
        auto nextByte = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < m_sockets.size(); ++i) {
                sendOpening(i);
            }
            if (now >= nextByte) {
                // One more byte every second, never the blank line.
                for (std::size_t i = 0; i < m_sockets.size(); ++i) {
                    if (m_opened[i]) {
                        ::send(m_sockets[i], "x", 1, MSG_NOSIGNAL);
                    }
                }
                nextByte = now + std::chrono::seconds(1);
            }
            const int count = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 50);
            for (int e = 0; e < count; ++e) {
                const auto i = events[static_cast<std::size_t>(e)].data.u32;
                const int fd = m_sockets[i];
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
                ::close(fd);
                open(static_cast<int>(i));
                sendOpening(i);
            }
        }
    }

    quint16 m_port;
    QByteArray m_opening;
    std::optional<in_addr_t> m_oneAddress;
    int m_epoll;
    std::vector<int> m_sockets;
    std::vector<bool> m_opened;
    std::atomic<qint64> m_connections{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Clients that download a photo reading 1 KB a second through a small receive buffer, so that the
// server hands the photo over in small steps for as long as they read; `perAddress` from each address
// of 127.0.0.2 on. A client cut off, or done, asks again at once. All run on one thread of their own.
class SlowReaders {
public:
    SlowReaders(quint16 port, QString path, int count, int perAddress, int receiveBuffer)
        : m_port(port), m_request("GET " + path.toUtf8() + " HTTP/1.1\r\n\r\n"), m_perAddress(perAddress),
          m_receiveBuffer(receiveBuffer), m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
        m_sockets.assign(static_cast<std::size_t>(count), -1);
        for (int i = 0; i < count; ++i) {
            open(i);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~SlowReaders() {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_sockets) {
            ::close(fd);
        }
        ::close(m_epoll);
    }
    SlowReaders(const SlowReaders&) = delete;
    SlowReaders& operator=(const SlowReaders&) = delete;

    qint64 connections() const { return m_connections.load(); }

private:
    void open(int i) {
        const int fd = galleryClientSocket(loopbackHost(2 + i / m_perAddress), m_port, true, m_receiveBuffer);
        ::send(fd, m_request.constData(), static_cast<size_t>(m_request.size()), MSG_NOSIGNAL);
        // Only the end of the connection wakes the thread; the reading goes by the clock.
        epoll_event event{};
        event.events = EPOLLRDHUP;
        event.data.u32 = static_cast<uint32_t>(i);
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        m_sockets[static_cast<std::size_t>(i)] = fd;
        ++m_connections;
    }
    void reopen(int i) {
        const int fd = m_sockets[static_cast<std::size_t>(i)];
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        open(i);
    }
    void run() {
        std::array<epoll_event, 64> events{};
        auto nextRead = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextRead) {
                for (std::size_t i = 0; i < m_sockets.size(); ++i) {
                    char piece[1024];
                    const ssize_t got = ::recv(m_sockets[i], piece, sizeof piece, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        reopen(static_cast<int>(i));
                    }
                }
                nextRead = now + std::chrono::seconds(1);
            }
            const int count = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 50);
            for (int e = 0; e < count; ++e) {
                reopen(static_cast<int>(events[static_cast<std::size_t>(e)].data.u32));
            }
        }
    }

    quint16 m_port;
    QByteArray m_request;
    int m_perAddress;
    int m_receiveBuffer;
    int m_epoll;
    std::vector<int> m_sockets;
    std::atomic<qint64> m_connections{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One request of a phone, from 127.0.0.1: how long it took when the whole answer came and its body is
// `expected`. The head goes in two parts `split` apart when `split` is set, as when a segment is lost on
// Wi-Fi.
std::optional<double> phoneRequest(quint16 port, const QString& path, const QByteArray& expected,
                                   std::chrono::milliseconds split = std::chrono::milliseconds(0)) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = galleryClientSocket(INADDR_LOOPBACK, port, true);
    const timeval bound{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    const QByteArray line = "GET " + path.toUtf8() + " HTTP/1.1\r\n";
    const QByteArray rest = "Host: booth\r\n\r\n";
    const auto sendAll = [fd](const QByteArray& bytes) {
        return ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    };
    bool sent = false;
    if (split.count() > 0) {
        sent = sendAll(line);
        std::this_thread::sleep_for(split);
        sent = sent && sendAll(rest);
    } else {
        sent = sendAll(line + rest);
    }
    QByteArray answer;
    if (sent) {
        char piece[64 * 1024];
        for (ssize_t got = ::recv(fd, piece, sizeof piece, 0); got > 0;
             got = ::recv(fd, piece, sizeof piece, 0)) {
            answer.append(piece, got);
        }
    }
    ::close(fd);
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200 OK") || end < 0 || answer.mid(end + 4) != expected) {
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A phone's requests, one after another 20 ms apart, for `duration`: the share answered whole, and the
// latency of those.
struct PhoneTally {
    qint64 requests = 0;
    std::vector<double> latencies;

    void run(quint16 port, const QString& path, const QByteArray& expected, std::chrono::seconds duration,
             std::chrono::milliseconds split) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            ++requests;
            if (const std::optional<double> took = phoneRequest(port, path, expected, split)) {
                latencies.push_back(*took);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    double percentile(double p) {
        std::sort(latencies.begin(), latencies.end());
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1,
                                        static_cast<std::size_t>(p * double(latencies.size())))];
    }
    void report(benchmark::State& state) {
        state.counters["requests"] = static_cast<double>(requests);
        state.counters["served_percent"] =
            requests > 0 ? 100.0 * double(latencies.size()) / double(requests) : 0;
        state.counters["served_p50_ms"] = percentile(0.5);
        state.counters["served_p99_ms"] = percentile(0.99);
    }
};

// The first `bytes` of a request head that never ends: a bare request line, then a header that goes on.
QByteArray unfinishedHead(qsizetype bytes) {
    QByteArray head = "GET / HTTP/1.1\r\n";
    if (bytes > head.size()) {
        head += "X-Filler: " + QByteArray(std::max<qsizetype>(0, bytes - head.size() - 10), 'x');
    }
    return head.left(bytes);
}

// A phone asking for a session thumbnail for 20 seconds while 200 clients hold their heads unfinished,
// each opening with `opening` bytes, from addresses of their own or all from the phone's own; the phone's
// head whole, or in two parts `split` apart, a bare request line first.
void phoneAmongSlowHeads(benchmark::State& state, qsizetype opening, std::chrono::milliseconds split,
                         bool onPhonesAddress) {
    setUpAsMain();
    const QByteArray thumbnail = photo(182 * 1024);
    Gallery gallery(thumbnail);
    const quint16 port = gallery.server.port();
    PhoneTally phone;
    qint64 slowConnections = 0;
    for (auto _ : state) {
        SlowHeads slow(port, 200, unfinishedHead(opening),
                       onPhonesAddress ? std::optional<in_addr_t>(INADDR_LOOPBACK) : std::nullopt);
        // Past the first head deadline, so that the slow clients come back as they are cut.
        std::this_thread::sleep_for(GalleryServer::headDeadline + std::chrono::seconds(1));
        phone.run(port, gallery.path, thumbnail, kPhoneSeconds, split);
        slowConnections = slow.connections();
    }
    phone.report(state);
    state.counters["slow_connections"] = static_cast<double>(slowConnections);
}

// 200 slow heads, each from an address of its own, opening with the first argument in bytes; the phone's
// head whole (0) or in two parts the second argument in milliseconds apart.
void BM_GalleryPhoneAmongSlowHeads(benchmark::State& state) {
    phoneAmongSlowHeads(state, state.range(0), std::chrono::milliseconds(state.range(1)), false);
}
BENCHMARK(BM_GalleryPhoneAmongSlowHeads)
    ->Apply([](benchmark::internal::Benchmark* benchmark) {
        benchmark->Args({16, 0});
        if (!BenchSmoke::on()) {
            benchmark->Args({2000, 0})->Args({16, 300})->Args({2000, 300});
        }
    })
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The phone's head in two parts, the argument in milliseconds apart; 200 slow heads, each from an
// address of its own, opening with a bare request line.
void BM_GalleryPhoneSplitHeadAmongSlowHeads(benchmark::State& state) {
    phoneAmongSlowHeads(state, 16, std::chrono::milliseconds(state.range(0)), false);
}
BENCHMARK(BM_GalleryPhoneSplitHeadAmongSlowHeads)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

// 200 slow heads all from the phone's own address, 127.0.0.1, opening with the first argument in bytes;
// the phone's head whole (0) or in two parts the second argument in milliseconds apart.
void BM_GalleryPhoneAmongSlowHeadsOnItsAddress(benchmark::State& state) {
    phoneAmongSlowHeads(state, state.range(0), std::chrono::milliseconds(state.range(1)), true);
}
BENCHMARK(BM_GalleryPhoneAmongSlowHeadsOnItsAddress)
    ->Apply([](benchmark::internal::Benchmark* benchmark) {
        benchmark->Args({16, 0});
        if (!BenchSmoke::on()) {
            benchmark->Args({2000, 0})->Args({16, 300})->Args({2000, 300});
        }
    })
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A phone asking for a session thumbnail for 20 seconds while 32 clients, 8 from each of 4 addresses,
// download a 5 MB photo at 1 KB a second; their receive buffer is the argument in bytes. With 4 KB the
// system takes more of the photo every couple of seconds, so no reader looks stalled.
void BM_GalleryPhoneAmongSlowReaders(benchmark::State& state) {
    setUpAsMain();
    const QByteArray thumbnail = photo(182 * 1024);
    Gallery gallery(photo(5 * 1024 * 1024), thumbnail);
    const quint16 port = gallery.server.port();
    PhoneTally phone;
    qint64 readerConnections = 0;
    for (auto _ : state) {
        SlowReaders readers(port, gallery.path, kClients, kClients / 4, static_cast<int>(state.range(0)));
        // Long enough for every reader to have shown its pace.
        std::this_thread::sleep_for(std::chrono::seconds(BenchSmoke::orLeast(8, 1)));
        phone.run(port, gallery.otherPath, thumbnail, kPhoneSeconds, std::chrono::milliseconds(0));
        readerConnections = readers.connections();
    }
    phone.report(state);
    state.counters["reader_connections"] = static_cast<double>(readerConnections);
}
BENCHMARK(BM_GalleryPhoneAmongSlowReaders)
    ->Apply(BenchSmoke::args<4096, 8192>)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// 12 downloads of a 5 MB photo at once from one address (two phones behind one router, each browser
// opening 6), each read at 1 MB/s: how many came whole.
void BM_GalleryDownloadsFromOneAddress(benchmark::State& state) {
    setUpAsMain();
    const QByteArray full = photo(5 * 1024 * 1024);
    Gallery gallery(full);
    const quint16 port = gallery.server.port();
    constexpr int kDownloads = 12;
    constexpr double kBytesPerSecond = 1024.0 * 1024;
    std::atomic<int> whole{0};
    std::vector<double> seconds(kDownloads, 0);
    for (auto _ : state) {
        std::vector<std::thread> downloads;
        for (int d = 0; d < kDownloads; ++d) {
            downloads.emplace_back([&, d] {
                const auto start = std::chrono::steady_clock::now();
                const int fd = galleryClientSocket(loopbackHost(7), port, true);
                const timeval bound{30, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
                const QByteArray request = "GET " + gallery.path.toUtf8() + " HTTP/1.1\r\n\r\n";
                QByteArray answer;
                if (::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) ==
                    request.size()) {
                    char piece[64 * 1024];
                    for (ssize_t got = ::recv(fd, piece, sizeof piece, 0); got > 0;
                         got = ::recv(fd, piece, sizeof piece, 0)) {
                        answer.append(piece, got);
                        std::this_thread::sleep_until(
                            start + std::chrono::microseconds(
                                        static_cast<qint64>(double(answer.size()) / kBytesPerSecond * 1e6)));
                    }
                }
                ::close(fd);
                const qsizetype end = answer.indexOf("\r\n\r\n");
                if (answer.startsWith("HTTP/1.1 200 OK") && end >= 0 && answer.mid(end + 4) == full) {
                    ++whole;
                }
                seconds[static_cast<std::size_t>(d)] =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            });
        }
        for (std::thread& download : downloads) {
            download.join();
        }
    }
    state.counters["downloads"] = kDownloads;
    state.counters["whole"] = whole.load();
    state.counters["last_done_s"] = *std::max_element(seconds.begin(), seconds.end());
}
BENCHMARK(BM_GalleryDownloadsFromOneAddress)->Iterations(1)->Unit(benchmark::kSecond);

// The flood of BM_GalleryPhoneDuringFlood: for `seconds`, a connect-and-close loop from 8 threads on
// 127.0.0.1 and `silent` connections that never send a byte from 127.0.0.2–5, each one the gallery closes
// opened again at once. Prints how many connections the loop made.
void flood(quint16 port, int silent, int seconds) {
    // Its own sockets are not the booth's: as many as it needs.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<qint64> looped{0};
    std::vector<std::thread> loops;
    for (int t = 0; t < 8; ++t) {
        loops.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                // Reset rather than closed: a closing client keeps its port in TIME_WAIT for a minute, and
                // the loop's tens of thousands would use up loopback's ports, the gallery's and the phone's
                // included.
                const int fd = galleryClientSocket(INADDR_LOOPBACK, port, true);
                const linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::close(fd);
                ++looped;
            }
        });
    }
    std::vector<pollfd> watched(static_cast<std::size_t>(silent));
    for (int i = 0; i < silent; ++i) {
        watched[static_cast<std::size_t>(i)] = {galleryClientSocket(loopbackHost(2 + i % 4), port, false),
                                                POLLRDHUP, 0};
    }
    while (std::chrono::steady_clock::now() < end) {
        ::poll(watched.data(), watched.size(), 100);
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents != 0) {
                ::close(watched[i].fd);
                watched[i].fd = galleryClientSocket(loopbackHost(2 + static_cast<int>(i) % 4), port, false);
            }
        }
    }
    for (std::thread& loop : loops) {
        loop.join();
    }
    std::printf("looped %lld\n", static_cast<long long>(looped.load()));
    std::fflush(stdout);
}

// The flood runs in a process of its own, so that its sockets count against another process's limit:
// this program started again with LUMABO_GALLERY_FLOOD set to "<port> <silent> <seconds>" floods the
// gallery and ends before any benchmark runs.
[[maybe_unused]] const bool kFloodProcess = [] {
    const char* spec = std::getenv("LUMABO_GALLERY_FLOOD");
    if (spec == nullptr) {
        return false;
    }
    const QList<QByteArray> fields = QByteArray(spec).split(' ');
    if (fields.size() == 3) {
        flood(static_cast<quint16>(fields[0].toUInt()), fields[1].toInt(), fields[2].toInt());
    }
    std::_Exit(0);
}();

// How many descriptors this process has open now.
int galleryOpenDescriptors() {
    return static_cast<int>(
               QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()) -
           1;
}

// The booth started under a desktop's soft open-files limit of 1,024, which its main does not raise: 40
// seconds of a connect-and-close loop from 8 threads on the phone's own address and the argument's count of
// silent connections from 127.0.0.2–5, in a process of their own. A phone asks for a thumbnail every 4
// seconds. Reports the phone's answers, the most descriptors the process held, and how often the process
// could not open a pipe (what the printer's command needs) meanwhile.
void BM_GalleryPhoneDuringFlood(benchmark::State& state) {
    setUpAsMain();
    const int kFloodSeconds = BenchSmoke::orLeast(40, 4);
    constexpr int kPhoneRequests = 10;
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit desktop = saved;
    desktop.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &desktop);
    const QByteArray thumbnail = photo(182 * 1024);
    int answered = 0;
    double slowest = 0;
    std::atomic<int> mostOpen{0};
    std::atomic<int> pipesRefused{0};
    QString looped;
    {
        Gallery gallery(thumbnail);
        const quint16 port = gallery.server.port();
        for (auto _ : state) {
            QProcess flooding;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LUMABO_GALLERY_FLOOD"),
                               QStringLiteral("%1 %2 %3").arg(port).arg(state.range(0)).arg(kFloodSeconds));
            flooding.setProcessEnvironment(environment);
            flooding.start(QStringLiteral("/proc/self/exe"), {});
            if (!flooding.waitForStarted()) {
                state.SkipWithError("the flood did not start");
                break;
            }
            std::atomic<bool> sampling{true};
            std::thread sampler([&] {
                while (sampling) {
                    mostOpen = std::max(mostOpen.load(), galleryOpenDescriptors());
                    int ends[2];
                    if (::pipe(ends) == 0) {
                        ::close(ends[0]);
                        ::close(ends[1]);
                    } else {
                        ++pipesRefused;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kPhoneRequests; ++i) {
                std::this_thread::sleep_until(
                    start + std::chrono::seconds(kFloodSeconds * (i + 1) / (kPhoneRequests + 1)));
                if (const std::optional<double> took = phoneRequest(port, gallery.path, thumbnail)) {
                    ++answered;
                    slowest = std::max(slowest, *took);
                }
            }
            flooding.waitForFinished((kFloodSeconds + 30) * 1000);
            sampling = false;
            sampler.join();
            looped = QString::fromUtf8(flooding.readAllStandardOutput()).trimmed();
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    state.counters["phone_answered"] = answered;
    state.counters["phone_requests"] = kPhoneRequests;
    state.counters["phone_slowest_ms"] = slowest;
    state.counters["most_open_descriptors"] = mostOpen.load();
    state.counters["pipes_refused"] = pipesRefused.load();
    state.counters["loop_connections"] = looped.section(u' ', 1).toDouble();
}
BENCHMARK(BM_GalleryPhoneDuringFlood)
    ->Apply(BenchSmoke::args<300, 600>)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
