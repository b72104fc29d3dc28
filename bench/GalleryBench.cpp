// The local gallery under load from guests' phones: requests per second for a session thumbnail with
// 32 clients (wrk), against nginx serving the same file with keep-alive off, and the memory the server
// holds while 32 phones download a full photo. Needs wrk and nginx (Debian packages "wrk" and
// "nginx-light"); skips without them. scripts/install-deps.sh brings wrk but not nginx, whose package
// starts a web server on port 80 when installed on a desktop.

#include "Platform/UserDefaults.h"
#include "delivery/GalleryServer.h"
#include "storage/EventStore.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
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
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

using Snapwell::EventStore;
using Snapwell::GalleryServer;

namespace {

constexpr int kClients = 32;
// wrk's own threads: two keep it from being the bottleneck without taking cores from the server.
constexpr int kWrkThreads = 2;
constexpr int kSeconds = 10;
const QString kWrk = QStringLiteral("/usr/bin/wrk");
const QString kNginx = QStringLiteral("/usr/sbin/nginx");

void ensureApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    static int argc = 1;
    static char name[] = "lumabo_bench";
    static char* argv[] = {name, nullptr};
    static const auto app = std::make_unique<QCoreApplication>(argc, argv);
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

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("bench: couldn't write %s", qPrintable(path));
    }
}

// One event with one session whose collage is `bytes`, served on loopback.
struct Gallery {
    explicit Gallery(const QByteArray& bytes) : server(loopback()) {
        const QString id = store.create(QStringLiteral("Gala"), QDateTime::currentDateTimeUtc())->id;
        path = QStringLiteral("/e/") + id + QStringLiteral("/20260603_120000_abcdefghjk/photo.jpg");
        write(*store.photosDir(id) + QStringLiteral("/20260603_120000_abcdefghjk/collage.jpg"), bytes);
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
    GalleryServer server;
};

// Requests per second that wrk measured against `url`; 0 when it did not run.
double wrk(const QString& url) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(kWrk, {QStringLiteral("-t") + QString::number(kWrkThreads),
                         QStringLiteral("-c") + QString::number(kClients),
                         QStringLiteral("-d") + QString::number(kSeconds) + u's', url});
    if (!process.waitForFinished((kSeconds + 30) * 1000)) {
        process.kill();
        process.waitForFinished();
        return 0;
    }
    const QString output = QString::fromUtf8(process.readAll());
    const QRegularExpressionMatch rate =
        QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(output);
    const QRegularExpressionMatch errors =
        QRegularExpression(QStringLiteral("Non-2xx or 3xx responses: ([0-9]+)")).match(output);
    if (errors.hasMatch()) {
        qWarning("bench: wrk saw %s failed answers from %s", qPrintable(errors.captured(1)), qPrintable(url));
    }
    const QRegularExpressionMatch socketErrors =
        QRegularExpression(QStringLiteral("Socket errors: [^\n]*")).match(output);
    if (socketErrors.hasMatch()) {
        qWarning("bench: %s from %s", qPrintable(socketErrors.captured(0)), qPrintable(url));
    }
    return rate.hasMatch() ? rate.captured(1).toDouble() : 0;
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
        write(m_dir.path() + QStringLiteral("/www") + path, bytes);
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
        write(m_dir.path() + QStringLiteral("/nginx.conf"), config.toUtf8());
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

// Thumbnail requests per second with 32 clients, the gallery and then nginx, in one run.
void BM_GalleryThumbnailAgainstNginx(benchmark::State& state) {
    if (!QFileInfo::exists(kWrk) || !QFileInfo::exists(kNginx)) {
        state.SkipWithError("wrk and nginx are needed (Debian packages wrk, nginx-light)");
        return;
    }
    ensureApplication();
    const QByteArray thumbnail = photo(200 * 1024);
    Gallery gallery(thumbnail);
    Nginx nginx(thumbnail, gallery.path);
    if (!nginx.running()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        ours = wrk(gallery.url());
        theirs = wrk(nginx.url(gallery.path));
    }
    state.counters["thumbnail_KB"] = static_cast<double>(thumbnail.size()) / 1024;
    state.counters["gallery_req_per_s"] = ours;
    state.counters["nginx_req_per_s"] = theirs;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_GalleryThumbnailAgainstNginx)->Iterations(1)->Unit(benchmark::kSecond);

// Resident memory added while 32 phones keep downloading a 5 MB photo.
void BM_GalleryMemoryWith32PhotoDownloads(benchmark::State& state) {
    if (!QFileInfo::exists(kWrk)) {
        state.SkipWithError("wrk is needed (Debian package wrk)");
        return;
    }
    ensureApplication();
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
    double rate = 0;
    for (auto _ : state) {
        rate = wrk(gallery.url());
    }
    sampling = false;
    sampler.join();
    state.counters["photo_MB"] = static_cast<double>(full.size()) / (1024 * 1024);
    state.counters["downloads_per_s"] = rate;
    state.counters["added_rss_MB"] = static_cast<double>(peak.load() - before) / 1024;
}
BENCHMARK(BM_GalleryMemoryWith32PhotoDownloads)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
