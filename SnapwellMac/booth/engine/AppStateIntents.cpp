#include "booth/engine/AppState.h"

#include "Omberly/Slug.h"
#include "camera/CameraManager.h"
#include "online/OnlineSharing.h"
#include "storage/SessionStore.h"

#include <QDir>

#include <algorithm>

namespace Snapwell {

namespace {

const QString kAccessDeniedSentence =
    QStringLiteral("Lumabo needs camera access. Allow it in Settings, then come back.");
const QString kNoCameraSentence = QStringLiteral("No camera found. Connect a camera, then try again.");
// When an earlier guest's result can neither be archived nor set aside, no new session starts.
const QString kSessionRefused = QStringLiteral("Sorry, that didn't work — please ask the host.");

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

void AppState::handle(const BoothIntent& intent) {
    lastActivity = m_clock->now();
    const BoothScreen on = m_screen;
    const bool accepted = std::visit(
        Overloaded{
            [&](const BoothIntent::Start&) {
                if (on != BoothScreen::attract) {
                    return false;
                }
                setScreen(BoothScreen::selectFormat);
                return true;
            },
            [&](const BoothIntent::SelectLayout& select) {
                if (on != BoothScreen::selectFormat || select.index < 0 ||
                    select.index >= formats.size() + extraModes().size()) {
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
                printCollage();
                return true;
            },
            [&](const BoothIntent::SetPrintCopies& set) {
                if (on != BoothScreen::result || !canPrintNow()) {
                    return false;
                }
                chosenCopies = std::max<qint64>(1, std::min(maxPrintCopies(), set.copies));
                markChanged();
                return true;
            },
            [&](const BoothIntent::Share&) {
                if (on != BoothScreen::result || !liveSettings().shareEnabled || shareURL) {
                    return false;
                }
                publishLink();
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
                if (cameraReady) {
                    startOver();
                } else {
                    startCamera();
                }
                return true;
            },
            [&](const BoothIntent::Activity&) { return true; },
            [&](const BoothIntent::SendEmail& email) {
                if (on != BoothScreen::result || !emailEnabled) {
                    return false;
                }
                sendEmail(email.address, email.consent);
                return true;
            },
            [&](const BoothIntent::LeavePhone& phone) {
                if (on != BoothScreen::result || !liveSettings().phoneCollectionEnabled) {
                    return false;
                }
                leavePhone(phone.number, phone.consent);
                return true;
            },
        },
        intent.value);
    if (!accepted) {
        qInfo().noquote() << QStringLiteral("AppState: ignored ") + caseName(intent) +
                                 QStringLiteral(" on ") + Omberly::toRaw(on);
    }
}

void AppState::startSession(qint64 index) {
    if (tmpHoldsUnsaved) {
        if (setAsideUnsaved(*m_session)) {
            tmpHoldsUnsaved = false;
        } else {
            qWarning().noquote() << "AppState: tmp still holds an unarchived session; not purging it";
            // A new session would overwrite the earlier guest's shots and be archived together with
            // them; the booth waits for the host instead.
            fail(kSessionRefused, false);
            return;
        }
    }
    const ResolvedSettings live = liveSettings();
    if (index < formats.size()) {
        selectedFormat = index;
        selectedMode = CaptureMode::photo;
        sessionTemplate = formats[index];
        sessionArt = Collage::Art(formats[index]);
    } else {
        selectedMode = extraModes().at(index - formats.size());
        sessionTemplate.reset();
        sessionArt.reset();
    }
    sessionEventID = activeEvent.id;
    autoPrinted = false;
    shotIndex = 0;
    sessionRetakeEach = live.retakeEachPhoto;
    sessionBackdrop = backdropImage;
    sessionSkinSmoothing = live.skinSmoothing;
    sessionCountdown = live.countdown;
    seriesShots.clear();
    printError.reset();

    // After any file job still pending, so a late write cannot land in the emptied folder.
    SessionStore* store = m_session;
    enqueueFileWork([store] { store->purgeTmp(); });
    capturedURLs.clear();
    markChanged();
    beginCountdown(std::nullopt);
}

void AppState::retake() {
    if (selectedMode != CaptureMode::photo || sessionRetakeEach || shotsRequired() < 2) {
        beginCountdown(std::nullopt);
        return;
    }
    // A series reviewed as a whole starts over from its first shot.
    shotIndex = 0;
    capturedURLs.clear();
    seriesShots.clear();
    markChanged();
    beginCountdown(std::nullopt);
}

void AppState::startOver() {
    if (m_flowTask) {
        m_flowTask->cancel();
        m_flowTask.reset();
    }
    if (m_screen == BoothScreen::countdown) {
        if (const auto& source = m_camera->source()) {
            source->cancelCapture();
        }
    }
    sessionToken += 1;
    *m_liveToken = sessionToken;

    if (m_screen == BoothScreen::result && !savedSessionName) {
        if (!archiveSession()) {
            tmpHoldsUnsaved = !setAsideUnsaved(*m_session);
        }
    }
    if (!tmpHoldsUnsaved) {
        SessionStore* store = m_session;
        enqueueFileWork([store] { store->purgeTmp(); });
    }

    capturedURLs.clear();
    shotIndex = 0;
    countdownValue.reset();
    flash = false;
    lastShotImage.reset();
    collageImage.reset();
    qrImage.reset();
    shareURL.reset();
    printCount = 0;
    sessionCopies = 0;
    inFlightSessionCopies = 0;
    chosenCopies.reset();
    printError.reset();
    autoPrinted = false;
    savedCollageURL.reset();
    savedSessionName.reset();
    savedSessionEventID.reset();
    sessionTemplate.reset();
    sessionArt.reset();
    sessionBackdrop.reset();
    sessionSkinSmoothing = SkinSmoothing::off;
    sessionCountdown.reset();
    sessionEventID.reset();
    sessionEmails.clear();
    sessionPhones.clear();
    cameraAccessDenied = false;
    selectedMode = CaptureMode::photo;
    recording = false;
    animationFrames.clear();
    contactNote.reset();
    markChanged();

    setScreen(BoothScreen::attract);
}

void AppState::fail(const QString& sentence, bool accessDenied) {
    // Stays set: the next flow replaces it.
    if (m_flowTask) {
        m_flowTask->cancel();
    }
    countdownValue.reset();
    flash = false;
    recording = false;
    errorMessage = sentence;
    cameraAccessDenied = accessDenied;
    markChanged();
    setScreen(BoothScreen::error);
}

void AppState::cameraStarted(bool ok) {
    cameraReady = ok;
    markChanged();
    if (ok) {
        cameraAccessDenied = false;
        if (m_screen == BoothScreen::error) {
            startOver();
        }
        return;
    }
    const auto& source = m_camera->source();
    const bool denied = source && source->accessDenied();
    fail(denied ? kAccessDeniedSentence : kNoCameraSentence, denied);
}

std::function<void()> AppState::prepareEventDeletion(const QString& eventID) {
    const QPointer<AppState> self(this);
    // Only an event that was ever shared online needs online sharing told (and built).
    if (!m_online) {
        if (!Omberly::Slug::isSafeComponent(eventID) || !OnlineRecords(*m_events).cloudEvent(eventID)) {
            return {};
        }
    }
    return [self, eventID] {
        if (AppState* engine = self.data()) {
            engine->online().eventWillBeDeleted(eventID);
        }
    };
}

void AppState::eventWillBeDeleted(const QString& eventID) {
    if (const auto tell = prepareEventDeletion(eventID)) {
        tell();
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
