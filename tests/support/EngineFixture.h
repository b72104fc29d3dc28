#pragma once

// A booth engine on throw-away folders, with fakes at its small interfaces: the camera source, the
// clock, the printer, the photo library and online sharing. Whole-session tests build one fixture,
// adjust the event and the layouts, then call makeEngine().

#include "Omberly/Event.h"
#include "Omberly/Template.h"
#include "Platform/UserDefaults.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "camera/CameraSource.h"
#include "delivery/Mailer.h"
#include "delivery/PhotoLibrary.h"
#include "delivery/PhotoPrinter.h"
#include "imaging/TemplateStore.h"
#include "online/OnlineSharing.h"
#include "storage/SessionStore.h"
#include "support/EngineTestAccess.h"
#include "support/FakeClock.h"

#include <QColor>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace EngineTest {

using namespace std::chrono_literals;

// Collects the log lines written while it lives (from any thread).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    QStringList linesStartingWith(const QString& prefix) const;
    bool contains(const QString& line) const { return lines().contains(line); }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler m_previous;
};

// A camera whose stills are flat colour pictures written to the requested file. All on the GUI
// thread, like every source.
class FakeCameraSource : public Snapwell::CameraSource, public Snapwell::CameraDeviceReporting {
public:
    // What `start` reports, on the next turn of the event loop; none: the test calls `reportReady`.
    std::optional<bool> readyOutcome = true;
    bool denied = false;
    bool mirrored = false;
    // The full-size frame before cropping.
    QSize shotSize{1200, 900};
    QColor shotColor{200, 120, 80};
    // Captures give no image.
    bool failCaptures = false;
    std::optional<QString> captureError;
    // Captures wait until `releaseCapture` or `cancelCapture`.
    bool captureWaits = false;

    int startCount = 0;
    int stopCount = 0;
    int cancelCount = 0;
    int captureCount = 0;
    QList<double> aspectRatios;

    void start() override;
    // A live frame, as the camera would deliver it on the GUI thread.
    void onFrame(const QImage& frame) { emit previewFrame(frame); }
    void stop() override { ++stopCount; }
    QCoro::Task<Snapwell::CaptureResult> capture(double aspectRatio, std::optional<QString> to) override;
    bool previewMirrored() const override { return mirrored; }
    std::optional<QString> deviceName() const override { return QStringLiteral("Fake camera"); }
    bool accessDenied() const override { return denied; }
    void cancelCapture() override;

    void reportReady(bool ok);
    // The camera was unplugged (none) or plugged in again.
    void reportDevice(const std::optional<QString>& name) { emit deviceChanged(name); }
    bool isCaptureWaiting() const { return m_waiting; }
    // Lets a waiting capture finish as if the camera had taken the shot.
    void releaseCapture() { m_release = Release::shoot; }

private:
    enum class Release { none, shoot, cancel };
    bool m_waiting = false;
    Release m_release = Release::none;
};

// A printer whose answers the test scripts. Probes and jobs may be held until the test lets them go;
// completions always arrive on a worker thread, as with a real back-end.
class ScriptedPrinter : public Snapwell::PhotoPrinter {
public:
    struct Job {
        QString file;
        Options options;
        qint64 copies = 0;
        std::optional<QString> printerName;
    };

    bool hasPrinter(const std::optional<QString>& name) override;
    // The scripted status when one is set, else ready or missing as `setPresent` says; a probe either way.
    Snapwell::PrinterStatus status(const std::optional<QString>& name) override;
    QList<Snapwell::PrintQueue> queues() override;
    void print(const QString& file, const Options& options, qint64 copies,
               const std::optional<QString>& printerName, Completion completion) override;

    // The answer of probes from now on.
    void setPresent(bool present);
    void setStatus(std::optional<Snapwell::PrinterStatus> status);
    // The print queues the system lists from now on.
    void setQueues(QList<Snapwell::PrintQueue> queues);
    // The next `count` probes block until `releaseProbes`.
    void holdNextProbes(int count = 1);
    void releaseProbes();
    int probeCount() const { return m_probes.load(); }
    QList<std::optional<QString>> probedNames() const;

    // Jobs complete at once with `jobsSucceed`, or wait for `finishJob` while `holdJobs` is set.
    std::atomic<bool> jobsSucceed{true};
    std::atomic<bool> holdJobs{false};
    QList<Job> jobs() const;
    qsizetype pendingJobs() const;
    // Completes the oldest held job.
    void finishJob(bool ok);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_probeReleased;
    bool m_present = true;
    std::optional<Snapwell::PrinterStatus> m_status;
    QList<Snapwell::PrintQueue> m_queues;
    int m_toHold = 0;
    int m_heldTickets = 0;
    int m_releasedUpTo = 0;
    std::atomic<int> m_probes{0};
    QList<std::optional<QString>> m_probedNames;
    QList<Job> m_jobs;
    QList<Completion> m_held;
};

// Online sharing that records what the engine tells it.
class RecordingOnline : public Snapwell::OnlineSharing {
public:
    using OnlineSharing::OnlineSharing;

    std::optional<QString> link;
    QStringList calls;

    void start() override { calls << QStringLiteral("start"); }
    std::optional<QString> cloudShareLink(const QString& eventID, const QString& session) override;
    void sessionArchived(const QString& eventID, const QString& session,
                         const Omberly::ResolvedSettings& settings,
                         std::optional<QFuture<void>> after) override;
    void eventWillBeDeleted(const QString& eventID) override;
    void sessionHiddenChanged(const QString& eventID, const QString& session, bool hidden) override;
};

// A photo library whose permission and additions the test scripts.
class FakePhotoLibrary : public Snapwell::PhotoLibrarySaving {
public:
    Snapwell::PhotoLibraryAccess status = Snapwell::PhotoLibraryAccess::notDetermined;
    Snapwell::PhotoLibraryAccess answer = Snapwell::PhotoLibraryAccess::allowed;
    std::optional<Snapwell::PhotoLibraryError::Kind> failure;
    int requests = 0;
    struct Addition {
        QStringList files;
        QString albumTitle;
        std::optional<QString> albumID;
    };
    QList<Addition> additions;

    Snapwell::PhotoLibraryAccess authorizationStatus() const override { return status; }
    QCoro::Task<Snapwell::PhotoLibraryAccess> requestAccess() override;
    QCoro::Task<QString> add(QStringList files, QString albumTitle, std::optional<QString> albumID) override;
};

// How long a test waits for something before it calls it a hang. Only a guard: a loaded machine may
// take long, and nothing is measured against it.
inline constexpr int kHangBoundMs = 60000;

// Waits for the event loop (never for a clock) until `done`; false once the hang bound has passed.
bool settle(const std::function<bool()>& done, int boundMs = kHangBoundMs);
// Runs the event loop for a few turns so that queued work and detached coroutines move on.
void spin(int turns = 20);
// Waits until every file job the engine enqueued so far has run; false on a hang.
bool drain(Snapwell::AppState& engine);
// Waits until the engine's reads of the layout library (made off the GUI thread) are shown; false on a hang.
bool layoutsRead(Snapwell::AppState& engine);
// Has the engine read the layout library again and waits for the layouts it offers; false on a hang.
bool reloadLayouts(Snapwell::AppState& engine);
// Waits for the background work of both pools the engine uses: its own picture pool and Qt's shared one.
void waitForPools();

class EngineFixture {
public:
    EngineFixture();
    ~EngineFixture();
    EngineFixture(const EngineFixture&) = delete;
    EngineFixture& operator=(const EngineFixture&) = delete;

    QTemporaryDir root;
    QString dataDir() const;   // the session store's base folder
    QString layoutDir() const; // the layout library
    std::shared_ptr<Platform::UserDefaults> defaults;
    std::unique_ptr<Snapwell::SessionStore> session;
    std::unique_ptr<Snapwell::TemplateStore> templates;
    std::shared_ptr<FakeCameraSource> source = std::make_shared<FakeCameraSource>();
    std::unique_ptr<Snapwell::CameraManager> camera;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<ScriptedPrinter> printer = std::make_shared<ScriptedPrinter>();
    std::shared_ptr<FakePhotoLibrary> photos = std::make_shared<FakePhotoLibrary>();
    // The API key the mailer sees; the sender address comes from "emailConfig" in `defaults`.
    std::optional<QString> emailKey;
    // Set once the engine built online sharing.
    RecordingOnline* online = nullptr;
    int mailersBuilt = 0;
    int onlinesBuilt = 0;
    // The engine's skin smoothing; none: the booth's own.
    Snapwell::AppState::SkinSmootherHook skinSmoother;

    std::unique_ptr<Snapwell::AppState> engine;

    // The live event, saved in the event folder and named by "activeEventID". Usable before and
    // after the engine exists; call `engine->reloadActiveEvent()` afterwards to apply a change.
    Omberly::Event& event() { return m_event; }
    void saveEvent();
    void editEvent(const std::function<void(Omberly::Event&)>& change);

    // A layout file "<id>.json" with one slot per rectangle (x, y, width, height).
    void addLayout(const QString& id, const QList<QRect>& areas, QSize page = QSize(1800, 1200));
    // The usual four-shot strip and single-shot postcard, as "strip" and "postcard".
    void addStandardLayouts();
    // Booth-wide setting in user defaults.
    void setDefault(const QString& key, const QJsonValue& value) { defaults->set(key, value); }
    void configureEmail(const QString& fromAddress, std::optional<QString> key);

    // Builds the engine with the fakes (the clock, printer, photos, mailer and online builders).
    Snapwell::AppState& makeEngine();
    Snapwell::AppState::Services services();

    // Writes a few shot files and a collage into the work folder, as a finished session leaves it.
    void fillWorkFolder(int shots = 1);
    // Puts the engine on a screen directly, without a session (for guards and snapshots).
    void showScreen(Omberly::BoothScreen screen) { Access::showScreen(*engine, screen); }
    // Chooses the layout or mode at `index` and leaves at once: the choice stays, the session goes.
    void chooseAndLeave(qint64 index);
    // Lets the printer probe find the printer.
    void findPrinter();

private:
    Omberly::Event m_event;
};

} // namespace EngineTest
