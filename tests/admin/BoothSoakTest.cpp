// A soak of the real window, built by the real composition root with the demo camera: guest sessions
// one after the other (every layout card in turn, the animated ones among them, each with its live
// view during the countdown), with the admin window opened (through the gear and its gate), walked
// through every section and closed after every fourth, while a phone polls the gallery every second.
// Screens, pictures and panes come and go while their workers finish; the booth must neither crash
// nor grow. The process's memory is set up as the program's own start sets it up.
//
// Disabled: it runs for minutes. Run it on its own, for as long as LUMABO_SOAK_MINUTES says (2 unless
// told); every 30 seconds it prints a line "soak-sample:" with the resident memory, threads and
// descriptors:
//     LUMABO_SOAK_MINUTES=60 build/tests/admin_tests --gtest_also_run_disabled_tests
//         --gtest_filter='BoothSoak.*'

#include "AdminTestSupport.h"
#include "Platform/MemoryArenas.h"
#include "Platform/UserDefaults.h"
#include "admin/AdminPasswordFields.h"
#include "admin/AdminView.h"
#include "admin/PasswordGateView.h"
#include "booth/engine/AppState.h"
#include "booth/views/RootView.h"
#include "delivery/GalleryServer.h"
#include "guest/GuestRootView.h"
#include "guest/GuestScreen.h"
#include "guest/ResultView.h"
#include "guest/ReviewView.h"
#include "guest/SelectFormatView.h"
#include "shell/MacShell.h"
#include "shell/MainWindow.h"
#include "shell/RuzOveza.h"
#include "shell/ShellRootView.h"
#include "uikit/Components.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <QDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// The resident memory of this process, in MiB.
qint64 residentMiB() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
        }
    }
    return -1;
}

// Page faults that had to wait for the disk, and the machine's memory pressure (the share of the last
// 10 s some task stalled on memory): a slow sample is told apart from a slow booth.
QByteArray memoryWaits() {
    long long majorFaults = -1;
    QFile stat(u"/proc/self/stat"_s);
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // Fields after the command's closing parenthesis; majflt is the 12th field of the whole line.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        majorFaults = fields.value(9).toLongLong();
    }
    QByteArray pressure = "?";
    QFile memory(u"/proc/pressure/memory"_s);
    if (memory.open(QIODevice::ReadOnly)) {
        const QByteArray some = memory.readLine();
        const qsizetype at = some.indexOf("avg10=");
        if (at >= 0) {
            pressure = some.mid(at + 6).split(' ').value(0);
        }
    }
    return "major faults " + QByteArray::number(majorFaults) + ", memory pressure " + pressure + " %";
}

qint64 entriesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

// A phone on loopback that opens the latest guest's page, and the first pictures it shows, once a
// second, the way a guest reloads it.
class GalleryPoller {
public:
    explicit GalleryPoller(quint16 port) : m_port(port), m_thread([this] { run(); }) {}
    ~GalleryPoller() {
        m_stop = true;
        m_thread.join();
    }
    GalleryPoller(const GalleryPoller&) = delete;
    GalleryPoller& operator=(const GalleryPoller&) = delete;

    void setPage(const QString& url) {
        // "http://<address>:<port>/path": the path is asked of loopback whatever the address.
        const qsizetype path = url.indexOf(u'/', url.indexOf(u"//"_s) + 2);
        if (path > 0) {
            const std::lock_guard lock(m_lock);
            m_path = url.mid(path).toUtf8();
        }
    }
    int answered() const { return m_answered.load(); }
    int failed() const { return m_failed.load(); }

private:
    // The whole answer, or nothing when the connection failed.
    std::optional<QByteArray> get(const QByteArray& path) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return std::nullopt;
        }
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::optional<QByteArray> answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const QByteArray request =
                "GET " + path + " HTTP/1.1\r\nHost: booth\r\nConnection: close\r\n\r\n";
            if (::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) == request.size()) {
                QByteArray read;
                char buffer[65536];
                ssize_t got = 0;
                while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0 && read.size() < (64 << 20)) {
                    read.append(buffer, got);
                }
                if (got == 0) {
                    answer = read;
                }
            }
        }
        ::close(fd);
        return answer;
    }

    void count(const std::optional<QByteArray>& answer) {
        if (answer && answer->startsWith("HTTP/1.1 ")) {
            ++m_answered;
        } else {
            ++m_failed;
        }
    }

    void run() {
        while (!m_stop) {
            QByteArray path;
            {
                const std::lock_guard lock(m_lock);
                path = m_path;
            }
            if (!path.isEmpty()) {
                const std::optional<QByteArray> page = get(path);
                count(page);
                // The first two pictures the page shows.
                qsizetype from = 0;
                for (int picture = 0; page && picture < 2; ++picture) {
                    const qsizetype source = page->indexOf("src=\"/e/", from);
                    if (source < 0) {
                        break;
                    }
                    const qsizetype end = page->indexOf('"', source + 5);
                    if (end < 0) {
                        break;
                    }
                    count(get(page->mid(source + 5, end - source - 5)));
                    from = end;
                }
            }
            for (int tenth = 0; tenth < 10 && !m_stop; ++tenth) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

    const quint16 m_port;
    std::mutex m_lock;
    QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_failed{0};
    std::thread m_thread;
};

void tap(QWidget* widget, QPoint at = {}) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

class Soak {
public:
    Soak(ShellRootView& view, AppState& state, GuestRootView& guests)
        : m_view(view), m_state(state), m_guests(guests) {}

    QString screenName() const {
        GuestScreen* screen = m_guests.currentScreen();
        return screen ? screen->objectName() : u"(none)"_s;
    }

    // One guest session from the welcome screen back to it; false when it got stuck.
    bool guestSession(int number) {
        bool left = false;
        bool tappedWelcome = false;
        QDeadlineTimer bound(kHangBoundMs * 3);
        while (!bound.hasExpired()) {
            QTest::qWait(50);
            const QString name = screenName();
            if (name == "AttractView"_L1) {
                if (left) {
                    return true;
                }
                if (!tappedWelcome && m_guests.isSettled()) {
                    tap(m_guests.currentScreen());
                    tappedWelcome = true;
                }
                continue;
            }
            left = true;
            if (name == "SelectFormatView"_L1) {
                auto* view = qobject_cast<SelectFormatView*>(m_guests.currentScreen());
                if (view && !view->cards().isEmpty() && m_guests.isSettled()) {
                    LayoutChoice* card = view->cards()[number % view->cards().size()];
                    tap(card, card->cell().center().toPoint());
                }
            } else if (name == "ReviewView"_L1) {
                auto* view = qobject_cast<ReviewView*>(m_guests.currentScreen());
                if (view && view->keepButton()->isVisible() && view->keepButton()->isEnabled() &&
                    m_guests.isSettled()) {
                    tap(view->keepButton());
                }
            } else if (name == "ResultView"_L1) {
                if (m_onResult) {
                    m_onResult();
                }
                const QPointer<ResultView> view = qobject_cast<ResultView*>(m_guests.currentScreen());
                // Left soon, often before its pictures are all made; it may have gone by itself meanwhile.
                QTest::qWait(number % 3 == 0 ? 0 : 400);
                ResultView* const live = view.data();
                if (live != nullptr && live == m_guests.currentScreen() && live->doneButton()->isVisible() &&
                    live->doneButton()->isEnabled()) {
                    tap(live->doneButton());
                }
            } else if (name == "ErrorView"_L1) {
                std::fprintf(stderr, "soak: session %d met the error screen\n", number);
                return false;
            }
        }
        std::fprintf(stderr, "soak: session %d stuck on %s\n", number, qPrintable(screenName()));
        return false;
    }

    // Gear, gate, every section of the admin window, Done.
    bool adminVisit() {
        RootView* root = m_view.rootView();
        tap(m_guests.adminGear());
        PasswordGateView* gate = nullptr;
        if (!waitFor([&] {
                gate = qobject_cast<PasswordGateView*>(root->gateSheet());
                return gate != nullptr && gate->isVisible();
            })) {
            std::fprintf(stderr, "soak: no gate\n");
            return false;
        }
        QTest::keyClicks(gate->passwordField(), m_password ? *m_password : initialPassword());
        QTest::keyClick(gate->passwordField(), Qt::Key_Return);
        AdminView* admin = nullptr;
        const auto adminShown = [&] {
            admin = qobject_cast<AdminView*>(root->adminSheet());
            return admin != nullptr && admin->isVisible();
        };
        if (!waitFor([&] { return adminShown() || (root->gateSheet() && gate->mustSetPassword()); })) {
            std::fprintf(stderr, "soak: the gate did not open\n");
            return false;
        }
        if (!adminShown()) {
            m_password = u"soak-password-7"_s;
            NewAdminPasswordFields& fields = gate->newPasswordFields();
            QTest::keyClicks(fields.newField(), *m_password);
            QTest::keyClicks(fields.confirmField(), *m_password);
            click(fields.saveButton());
            if (!waitFor(adminShown)) {
                std::fprintf(stderr, "soak: no admin window\n");
                return false;
            }
        }
        // Every section in turn, each left while its work may still be under way.
        QListWidget* list = admin->sidebarList();
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->isHidden() || !(list->item(row)->flags() & Qt::ItemIsEnabled)) {
                continue;
            }
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(row)).center());
            QTest::qWait(150 + 100 * (row % 3));
        }
        click(admin->doneButton());
        if (!waitFor([&] { return root->adminSheet() == nullptr && !m_state.presentingAdmin(); })) {
            std::fprintf(stderr, "soak: the admin window did not close\n");
            return false;
        }
        return true;
    }

private:
    ShellRootView& m_view;
    AppState& m_state;
    GuestRootView& m_guests;
    std::optional<QString> m_password;

public:
    // Called while a guest's result is on the screen.
    std::function<void()> m_onResult;
};

} // namespace

TEST(BoothSoak, DISABLED_GuestSessionsWithTheAdminWindowAfterEveryFourth) {
    bool minutesGiven = false;
    const int minutes = qEnvironmentVariableIntValue("LUMABO_SOAK_MINUTES", &minutesGiven);
    const qint64 lengthMs = qint64(minutesGiven && minutes > 0 ? minutes : 2) * 60 * 1000;

    // As the program's start does, before any thread is made.
    Platform::boundMemoryArenas();
    QTemporaryDir dir;
    qputenv("SNAPWELL_DEMO_CAMERA", "1");
    qputenv("LUMABO_GALLERY_LOOPBACK", "1");
    qputenv("LUMABO_DATA_DIR", QFile::encodeName(dir.filePath(u"data"_s)));
    SecretStore::setBackend(std::make_shared<MemorySecrets>());
    AdminPassword::resetAttemptState();
    {
        const auto defaults = Platform::UserDefaults::at(dir.filePath(u"config"_s), u"Lumabo"_s);
        MacShell shell(defaults);
        shell.setQuit([] {});
        MainWindow window;
        auto* view = new ShellRootView(shell, &window);
        window.setCentralWidget(view);
        window.resize(1920, 1080);
        window.show();

        GuestRootView* guests = nullptr;
        ASSERT_TRUE(waitFor([&] {
            guests = view->rootView() ? view->rootView()->findChild<GuestRootView*>() : nullptr;
            return guests != nullptr && guests->adminGear()->isVisible() && guests->isSettled();
        }));
        AppState& state = shell.booth()->state();
        Soak soak(*view, state, *guests);
        ASSERT_TRUE(waitFor([&] { return state.gallery().isRunning(); }));
        GalleryPoller phone(state.gallery().port());
        soak.m_onResult = [&] {
            if (const std::optional<QString> url = state.boothState().shareURL) {
                phone.setPage(*url);
            }
        };

        QElapsedTimer clock;
        clock.start();
        int sessions = 0;
        QTimer sampler;
        const auto sample = [&] {
            std::fprintf(stderr,
                         "soak-sample: %lld s, %d sessions, %lld MiB resident, %lld threads, %lld "
                         "descriptors, gallery %d answered %d failed, %s\n",
                         static_cast<long long>(clock.elapsed() / 1000), sessions,
                         static_cast<long long>(residentMiB()),
                         static_cast<long long>(entriesIn(u"/proc/self/task"_s)),
                         static_cast<long long>(entriesIn(u"/proc/self/fd"_s)), phone.answered(),
                         phone.failed(), memoryWaits().constData());
        };
        QObject::connect(&sampler, &QTimer::timeout, sample);
        sampler.start(30'000);
        sample();
        qint64 firstMiB = -1;
        int visits = 0;
        while (clock.elapsed() < lengthMs) {
            ASSERT_TRUE(soak.guestSession(sessions)) << "after " << sessions << " sessions";
            ++sessions;
            if (sessions == 1) {
                firstMiB = residentMiB();
            }
            if (sessions % 4 == 0) {
                ASSERT_TRUE(soak.adminVisit()) << "after " << sessions << " sessions";
                ++visits;
            }
            std::fprintf(stderr, "soak: %lld s, %d sessions, %d admin visits, %lld MiB resident\n",
                         static_cast<long long>(clock.elapsed() / 1000), sessions, visits,
                         static_cast<long long>(residentMiB()));
        }
        sample();
        std::fprintf(
            stderr,
            "soak: done: %d sessions, %d admin visits, %lld MiB after the first session, %lld MiB now\n",
            sessions, visits, static_cast<long long>(firstMiB), static_cast<long long>(residentMiB()));
        EXPECT_GT(phone.answered(), 0);
        shell.shutDown();
    }
    SecretStore::setBackend(nullptr);
    AdminPassword::resetAttemptState();
    qunsetenv("SNAPWELL_DEMO_CAMERA");
    qunsetenv("LUMABO_GALLERY_LOOPBACK");
    qunsetenv("LUMABO_DATA_DIR");
}
