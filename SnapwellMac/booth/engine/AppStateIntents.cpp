#include "booth/engine/AppState.h"

#include "Omberly/Slug.h"
#include "booth/engine/Contacts.h"
#include "booth/engine/EngineLog.h"
#include "booth/engine/FileWork.h"
#include "booth/engine/ResultActions.h"
#include "booth/engine/SessionArchive.h"
#include "booth/engine/SessionCapture.h"
#include "booth/engine/SessionFiles.h"
#include "booth/engine/SessionOutput.h"
#include "camera/CameraManager.h"
#include "imaging/ImageWorkers.h"
#include "online/OnlineSharing.h"
#include "storage/SessionStore.h"

#include <QDir>
#include <QThreadPool>

#include <algorithm>

namespace Snapwell {

namespace {

const QString kAccessDeniedSentence =
    QStringLiteral("Lumabo needs camera access. Allow it in Settings, then come back.");
const QString kNoCameraSentence = QStringLiteral("No camera found. Connect a camera, then try again.");
// When an earlier guest's result can neither be archived nor set aside, no new session starts.
const QString kSessionRefused = QStringLiteral("Sorry, that didn't work — please ask the host.");
// Four poses at half a second each loop in two seconds.
constexpr double kGIFFrameDelay = 0.5;
// A boomerang plays at the preview's 15 frames a second.
constexpr double kBoomerangFrameDelay = 1.0 / 15.0;

// What archiving moves: every visible entry of the work folder but the print sheets.
bool holdsUnarchivedFiles(const QString& tmpDir) {
    const QStringList names = QDir(tmpDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(names.begin(), names.end(),
                       [](const QString& name) { return !name.contains(QStringLiteral("_print")); });
}

// Sets the work folder's result aside; true when nothing unarchived is left in it. A folder with
// nothing to set aside counts as done, or a stale print sheet would block every later purge.
bool setAsideUnsaved(SessionStore& store) {
    return store.setAsideTmp() || !holdsUnarchivedFiles(store.tmpDir());
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace

QString AppState::caseName(const BoothIntent& intent) {
    // The case only: addresses and numbers in the payload never reach a log line.
    return intent.caseName();
}

QFuture<void> AppState::handle(const BoothIntent& intent) {
    m_state.booth.lastActivity = m_clock->now();
    const BoothScreen on = m_state.booth.screen;
    QFuture<void> answered = QtFuture::makeReadyFuture();
    const bool accepted = std::visit(
        Overloaded{
            [&](const BoothIntent::Start&) {
                // A session without a running camera would count down over black and fail.
                if (on != BoothScreen::attract || !m_state.booth.cameraReady) {
                    return false;
                }
                setScreen(BoothScreen::selectFormat);
                return true;
            },
            [&](const BoothIntent::SelectLayout& select) {
                if (on != BoothScreen::selectFormat || select.index < 0 ||
                    select.index >= m_state.booth.formats.size() + extraModes().size()) {
                    return false;
                }
                startSession(select.index);
                return true;
            },
            [&](const BoothIntent::Keep& keepIntent) {
                if (on != BoothScreen::review) {
                    return false;
                }
                keep(Omberly::fromRaw<FilterPreset>(keepIntent.filter).value_or(FilterPreset::none));
                return true;
            },
            [&](const BoothIntent::Redo&) {
                if (on != BoothScreen::review) {
                    return false;
                }
                retake();
                return true;
            },
            [&](const BoothIntent::Print&) {
                if (on != BoothScreen::result || !canPrintNow()) {
                    return false;
                }
                m_results->printCollage();
                return true;
            },
            [&](const BoothIntent::SetPrintCopies& set) {
                if (on != BoothScreen::result || !canPrintNow()) {
                    return false;
                }
                m_results->chooseCopies(std::max<qint64>(1, std::min(maxPrintCopies(), set.copies)));
                return true;
            },
            [&](const BoothIntent::Share&) {
                if (on != BoothScreen::result || !liveSettings().shareEnabled || m_state.results.shareURL) {
                    return false;
                }
                publishLink(true);
                return true;
            },
            [&](const BoothIntent::StartOver&) {
                if (on == BoothScreen::processing) {
                    return false;
                }
                startOver();
                return true;
            },
            [&](const BoothIntent::Retry&) {
                if (on != BoothScreen::error) {
                    return false;
                }
                if (m_state.booth.cameraReady) {
                    startOver();
                } else {
                    startCamera();
                }
                return true;
            },
            [&](const BoothIntent::Activity&) { return true; },
            [&](const BoothIntent::SendEmail& email) {
                if (on != BoothScreen::result || !m_state.booth.emailEnabled) {
                    return false;
                }
                answered = m_contacts->sendEmail(email.address, email.consent);
                return true;
            },
            [&](const BoothIntent::LeavePhone& phone) {
                if (on != BoothScreen::result || !liveSettings().phoneCollectionEnabled) {
                    return false;
                }
                answered = m_contacts->leavePhone(phone.number, phone.consent);
                return true;
            },
        },
        intent.value);
    if (!accepted) {
        qCInfo(lcEngine).noquote() << QStringLiteral("AppState: ignored ") + caseName(intent) +
                                          QStringLiteral(" on ") + Omberly::toRaw(on);
    } else {
        qCDebug(lcEngine).noquote() << QStringLiteral("AppState: ") + caseName(intent) +
                                           QStringLiteral(" on ") + Omberly::toRaw(on);
    }
    return answered;
}

void AppState::startSession(qint64 index) {
    EngineState& s = m_state;
    if (s.booth.tmpHoldsUnsaved) {
        if (setAsideUnsaved(*m_session)) {
            s.booth.tmpHoldsUnsaved = false;
        } else {
            qCWarning(lcEngine).noquote()
                << "AppState: tmp still holds an unarchived session; not purging it";
            // A new session would overwrite the earlier guest's shots and be archived together with
            // them; the booth waits for the host instead.
            fail(kSessionRefused, false);
            return;
        }
    }
    const ResolvedSettings live = liveSettings();
    if (index < s.booth.formats.size()) {
        s.booth.selectedFormat = index;
        s.session.selectedMode = CaptureMode::photo;
        s.session.sessionTemplate = s.booth.formats[index];
        s.session.sessionArt = Collage::Art(s.booth.formats[index]);
    } else {
        s.session.selectedMode = extraModes().at(index - s.booth.formats.size());
        s.session.sessionTemplate.reset();
        s.session.sessionArt.reset();
    }
    s.session.sessionEventID = s.booth.activeEvent.id;
    s.session.sessionRetakeEach = live.retakeEachPhoto;
    s.session.sessionBackdrop = s.booth.backdropImage;
    s.session.sessionSkinSmoothing = live.skinSmoothing;
    s.session.sessionCountdown = live.countdown;
    m_results->startSession();

    // After any file job still pending, so a late write cannot land in the emptied folder.
    SessionStore* store = m_session;
    enqueueFileWork([store] { store->purgeTmp(); });
    qCDebug(lcEngine).noquote() << QStringLiteral("AppState: a session starts for event ") +
                                       s.session.sessionEventID.value_or(QStringLiteral("-")) +
                                       QStringLiteral(": ") +
                                       (s.session.sessionTemplate ? s.session.sessionTemplate->name
                                                                  : Omberly::toRaw(s.session.selectedMode)) +
                                       QStringLiteral(", countdown ") +
                                       (s.session.sessionCountdown
                                            ? QString::number(*s.session.sessionCountdown) + u's'
                                            : QStringLiteral("default"));
    markChanged();
    m_capture->startSession();
}

void AppState::retake() {
    m_capture->retake();
}

void AppState::keep(FilterPreset filter) {
    const CaptureState& capture = m_state.capture;
    const bool perShotReview = m_state.session.sessionRetakeEach || shotsRequired() < 2;
    if (!perShotReview) {
        m_output->filterShots(capture.capturedURLs, filter);
        startCollage();
        return;
    }
    if (capture.lastShotImage) {
        m_output->filterReviewed(*capture.lastShotImage,
                                 SessionFiles::shotFile(m_session->tmpDir(), capture.shotIndex), filter);
    }
    if (capture.shotIndex + 1 < shotsRequired()) {
        m_capture->nextShot();
    } else {
        startCollage();
    }
}

void AppState::startCollage() {
    m_output->startCollage(m_state.capture.capturedURLs);
}

void AppState::burstRecorded(QList<QImage> frames) {
    m_output->buildAnimation(std::move(frames), kBoomerangFrameDelay, std::nullopt, 1.0, true);
}

void AppState::shotsTaken() {
    setScreen(BoothScreen::processing);
    const std::shared_ptr<Flow> assembly = replaceFlow(false);
    m_output->buildAnimationFromShots(m_state.capture.capturedURLs, kGIFFrameDelay, assembly);
}

void AppState::showProcessingFrame(const QImage& frame) {
    m_capture->show(frame);
}

void AppState::resultReady() {
    showResult();
}

void AppState::showResult() {
    m_results->startResult();
    markChanged();

    m_archive->archiveSession();
    setScreen(BoothScreen::result);
    m_archive->logSession();
    if (liveSettings().shareEnabled) {
        publishLink(false);
    }
    m_results->autoPrintIfWanted();
}

void AppState::publishLink(bool asked) {
    if (const std::optional<QString> note = m_results->publishLink(asked)) {
        m_contacts->setNote(*note);
    }
}

std::optional<SessionHost::SavedSession> AppState::archiveSession() {
    if (!m_archive->archiveSession()) {
        return std::nullopt;
    }
    return m_archive->savedSession();
}

std::optional<SessionHost::SavedSession> AppState::savedSession() const {
    return m_archive->savedSession();
}

void AppState::startOver() {
    EngineState& s = m_state;
    if (m_flowTask) {
        m_flowTask->cancel();
        m_flowTask.reset();
    }
    if (s.booth.screen == BoothScreen::countdown) {
        if (const auto& source = m_camera->source()) {
            source->cancelCapture();
        }
    }
    s.session.sessionToken += 1;
    *m_liveToken = s.session.sessionToken;

    if (s.booth.screen == BoothScreen::result && !s.archive.savedSessionName) {
        if (!m_archive->archiveSession()) {
            s.booth.tmpHoldsUnsaved = !setAsideUnsaved(*m_session);
        }
    } else if (s.output.buildFailed) {
        // A result that could not be made (a full disk, say) is no reason to lose the shots the guest kept:
        // they go to "unsaved", as after a crash.
        s.booth.tmpHoldsUnsaved = !setAsideUnsaved(*m_session);
    }
    if (!s.booth.tmpHoldsUnsaved) {
        SessionStore* store = m_session;
        enqueueFileWork([store] { store->purgeTmp(); });
    }

    // The last shot may be a whole 12-megapixel still: freed off the GUI thread. What the session's
    // pictures took stays with the allocator for the next guest, whose pictures reuse it; it goes back to
    // the system once the booth has stood idle (see the idle watch). Handing it back here made every
    // next session fault its buffers in afresh.
    imageWorkers().start(
        [last = std::exchange(s.capture.lastShotImage, std::nullopt).value_or(QImage())]() mutable {
            last = QImage();
        });
    m_freedMemoryToHandBack = true;
    s.clearSession();
    markChanged();

    setScreen(BoothScreen::attract);
}

void AppState::fail(const QString& sentence, bool accessDenied) {
    EngineState& s = m_state;
    // Stays set: the next flow replaces it.
    if (m_flowTask) {
        m_flowTask->cancel();
    }
    m_capture->stop();
    s.booth.errorMessage = sentence;
    s.booth.cameraAccessDenied = accessDenied;
    markChanged();
    setScreen(BoothScreen::error);
}

void AppState::cameraStarted(bool ok) {
    m_state.booth.cameraReady = ok;
    markChanged();
    if (ok) {
        m_state.booth.cameraAccessDenied = false;
        if (m_state.booth.screen == BoothScreen::error) {
            startOver();
        }
        return;
    }
    const auto& source = m_camera->source();
    const bool denied = source && source->accessDenied();
    fail(denied ? kAccessDeniedSentence : kNoCameraSentence, denied);
}

// ---- The event store's notices ----------------------------------------------------------------------

bool AppState::needsTellingOfDeletion(const QString& eventID) const {
    // Only an event that was ever shared online needs online sharing told (and built).
    return m_onlineBuilt ||
           (Omberly::Slug::isSafeComponent(eventID) && OnlineRecords(*m_events).cloudEvent(eventID));
}

void AppState::noteEventDeletion(const QString& eventID) {
    // On the deleting thread: reads records, touches nothing else of the engine.
    const bool tell = needsTellingOfDeletion(eventID);
    const std::lock_guard lock(m_deletionsMutex);
    if (tell) {
        m_deletionsToTell.insert(eventID);
    } else {
        m_deletionsToTell.remove(eventID);
    }
}

void AppState::eventDeleted(const QString& eventID) {
    {
        const std::lock_guard lock(m_deletionsMutex);
        if (!m_deletionsToTell.remove(eventID)) {
            return;
        }
    }
    online().eventWillBeDeleted(eventID);
}

void AppState::eventWillBeDeleted(const QString& eventID) {
    if (needsTellingOfDeletion(eventID)) {
        online().eventWillBeDeleted(eventID);
    }
}

void AppState::sessionHiddenChanged(const QString& eventID, const QString& session, bool hidden) {
    if (!m_online) {
        const OnlineRecords records(*m_events);
        if (!records.sessionFolder(eventID, session) || !records.cloudSession(eventID, session)) {
            return;
        }
    }
    online().sessionHiddenChanged(eventID, session, hidden);
}

} // namespace Snapwell
