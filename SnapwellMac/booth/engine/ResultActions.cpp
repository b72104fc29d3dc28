/*
 * Sends the session's picture to the printer, keeps the copy counts right while jobs are under
 * way, and makes the link and QR code for the guest. Copies move from the in-flight counters to
 * the finished ones when printFinished runs on the GUI thread, which may be after the next session
 * has begun. The session token and event ID taken at the start of a job decide which counters its
 * outcome may touch. Publishing archives the session first, because the link is made from the
 * archived name and its event.
 */
#include "booth/engine/ResultActions.h"

#include "Omberly/ActivityEntry.h"
#include "booth/engine/EngineLog.h"
#include "booth/engine/GuestNotes.h"
#include "delivery/GalleryServer.h"
#include "delivery/PhotoPrinter.h"
#include "imaging/QRCode.h"
#include "online/OnlineSharing.h"
#include "storage/EventStore.h"
#include "storage/SessionStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

namespace Snapwell {

namespace {

// Big enough to scan from a phone held at arm's length.
constexpr double kQRScale = 12;

const QString kPrinterNotResponding = QStringLiteral("The printer isn't responding — please ask the host.");

std::optional<QString> existing(const QString& path) {
    if (QFileInfo(path).isFile()) {
        return path;
    }
    return std::nullopt;
}

} // namespace

ResultActions::ResultActions(SessionHost& engine, ResultState& state) : m_engine(engine), m_state(state) {}

void ResultActions::startSession() {
    // autoPrintIfWanted prints once while this is set, so clearing it gives the new session its
    // own automatic print.
    m_state.autoPrinted = false;
    m_state.printError.reset();
}

void ResultActions::startResult() {
    m_state.clearForResult();
}

void ResultActions::chooseCopies(qint64 copies) {
    // Holds for one print only: printCollage clears it when the job starts, and the copies then
    // come from the settings again.
    m_state.chosenCopies = copies;
    m_engine.markChanged();
}

std::optional<QString> ResultActions::printFileURL() const {
    if (const std::optional<QString> sheet = m_engine.session().printURL()) {
        return sheet;
    }
    if (const std::optional<QString> collage =
            existing(m_engine.session().tmpDir() + QStringLiteral("/collage.jpg"))) {
        return collage;
    }
    // Once archived, the session may be found only in its event's folder, so that collage is the
    // last place to look.
    if (const std::optional<SessionHost::SavedSession> saved = m_engine.savedSession()) {
        return existing(saved->collageURL);
    }
    return std::nullopt;
}

void ResultActions::printCollage() {
    const std::optional<QString> file = printFileURL();
    const std::optional<Template>& layout = m_engine.setup().sessionTemplate;
    if (!layout || !file) {
        qCInfo(lcEngine).noquote() << QStringLiteral("AppState: nothing to print");
        return;
    }
    // Everything the outcome needs is read now and carried by the job, since the session and the
    // live event may have changed when the printer answers. The copies must be read before
    // chosenCopies is cleared below.
    const qint64 copies = m_engine.printCopies();
    const std::optional<SessionHost::SavedSession> saved = m_engine.savedSession();
    const QString eventID = saved ? saved->eventID : m_engine.sessionEvent();
    const std::optional<QString> sessionName = saved ? std::optional<QString>(saved->name) : std::nullopt;
    const qint64 token = m_engine.setup().sessionToken;

    // Counted before the printer answers, so that the limits hold meanwhile: with 2 prints per
    // session, a job of 2 copies uses up the limit at once.
    m_state.inFlightSessionCopies += copies;
    m_state.inFlightEventCopies += copies;
    m_state.chosenCopies.reset();
    m_engine.markChanged();

    const ResolvedSettings settings = m_engine.liveSettings();
    PhotoPrinter& printer = m_engine.printer();
    // The callback also carries a plain pointer to this object, which may be used only while this
    // guard is still set.
    const QPointer<QObject> self(m_engine.lifetime());
    printer.print(*file, layout->printParams, copies, settings.printerName,
                  [self, results = this, copies, eventID, sessionName, token](bool ok) {
                      // The printer answers on its own thread; the outcome is applied on the GUI thread, and
                      // dropped once the engine is gone.
                      QCoreApplication* app = QCoreApplication::instance();
                      if (app == nullptr) {
                          return;
                      }
                      QMetaObject::invokeMethod(
                          app, [self, results, ok, copies, eventID, sessionName, token] {
                              // The engine, and so its parts, still exists.
                              if (self) {
                                  results->printFinished(ok, copies, eventID, sessionName, token);
                              }
                          });
                  });
}

void ResultActions::printFinished(bool ok, qint64 copies, const QString& eventID,
                                  const std::optional<QString>& session, qint64 token) {
    // A job from an earlier session still settles the event's counts but leaves the present
    // session's counts and error message alone.
    const bool current = token == m_engine.setup().sessionToken;
    m_state.inFlightEventCopies = std::max<qint64>(0, m_state.inFlightEventCopies - copies);
    if (current) {
        m_state.inFlightSessionCopies = std::max<qint64>(0, m_state.inFlightSessionCopies - copies);
    }
    if (!ok) {
        qCWarning(lcEngine).noquote() << QStringLiteral("AppState: print failed; not counted");
        if (current) {
            m_state.printError = kPrinterNotResponding;
        }
        m_engine.markChanged();
        // The queue may have stopped (out of paper): the booth stops offering prints until it runs again,
        // and the operator sees why.
        m_engine.refreshPrinter();
        return;
    }
    m_engine.events().addPrints(copies, eventID);
    m_engine.events().log(ActivityEntry(QDateTime::currentDateTimeUtc(), ActivityEntry::Kind::print, session,
                                        std::nullopt, copies),
                          eventID);
    // eventPrints mirrors the live event only; the record of the job's own event was already
    // updated above.
    if (m_engine.booth().activeEvent.id == eventID) {
        m_state.eventPrints += copies;
    }
    if (current) {
        // One job counts once here however many copies it made: a job of 3 adds 1 to printCount
        // and 3 to sessionCopies.
        ++m_state.printCount;
        m_state.sessionCopies += copies;
        m_state.printError.reset();
    }
    m_engine.markChanged();
}

void ResultActions::autoPrintIfWanted() {
    if (m_engine.booth().screen != BoothScreen::result || m_state.autoPrinted ||
        m_engine.liveSettings().printMode != Omberly::PrintMode::automatic || !m_engine.canPrintNow()) {
        return;
    }
    // Set before the job starts and not cleared by a failure, so a printer that does not respond
    // is not sent the same automatic print again and again.
    m_state.autoPrinted = true;
    printCollage();
}

std::optional<QString> ResultActions::publishLink(bool asked) {
    // A link already made is kept, so repeated calls neither archive again nor log a second QR
    // entry.
    if (!m_engine.liveSettings().shareEnabled || m_state.shareURL) {
        return std::nullopt;
    }
    const std::optional<SessionHost::SavedSession> saved = m_engine.archiveSession();
    if (!saved) {
        return std::nullopt;
    }
    const QString& name = saved->name;
    const QString& eventID = saved->eventID;
    std::optional<QString> link;
    // The settings of the session's own event decide here, which need not be the live event.
    if (m_engine.resolvedSettings(eventID).cloudUpload) {
        link = m_engine.online().cloudShareLink(eventID, name);
    }
    // Reached with no link when the event does not upload or the online side gave none; the local
    // gallery then serves the guest, provided the booth has a network address.
    if (!link) {
        if (!m_engine.gallery().shareHost()) {
            qCInfo(lcEngine).noquote()
                << QStringLiteral("AppState: no local network address; not showing a QR");
            if (asked) {
                return GuestNotes::noNetwork();
            }
            return std::nullopt;
        }
        link = m_engine.gallery().shareURL(eventID, name);
    }
    m_state.shareURL = link;
    m_state.qrImage = QRCode::generate(*link, kQRScale);
    m_engine.markChanged();
    m_engine.events().log(ActivityEntry(QDateTime::currentDateTimeUtc(), ActivityEntry::Kind::qr, name),
                          eventID);
    return std::nullopt;
}

} // namespace Snapwell
