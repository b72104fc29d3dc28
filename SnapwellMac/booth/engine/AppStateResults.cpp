// What a guest can do with the result: print it, have it e-mailed, leave a phone number for the host,
// or scan a link to it; with the bookkeeping of print jobs and the consent that goes with a contact.

#include "booth/engine/AppState.h"

#include "delivery/ContactValidation.h"
#include "delivery/GalleryServer.h"
#include "delivery/Mailer.h"
#include "delivery/PhotoPrinter.h"
#include "imaging/QRCode.h"
#include "online/OnlineSharing.h"
#include "storage/SessionStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

namespace Snapwell {

namespace {

// A guest can send one result to a small group, not to a mailing list.
constexpr qsizetype kMaxSessionEmails = 3;
// The check runs before the append, so three different numbers are taken and a fourth is turned
// away.
constexpr qsizetype kMaxSessionPhones = 3;
// Big enough to scan from a phone held at arm's length.
constexpr double kQRScale = 12;

const QString kPrinterNotResponding = QStringLiteral("The printer isn't responding — please ask the host.");
const QString kTickFirst = QStringLiteral("Please tick the box to agree first.");
const QString kBadEmail = QStringLiteral("That email doesn't look right — try again.");
const QString kTooManyEmails = QStringLiteral("That's the most addresses one photo can go to.");
const QString kBadPhone = QStringLiteral("That number doesn't look right — try again.");
const QString kTooManyPhones = QStringLiteral("That's the most numbers we can take for one photo.");
const QString kPhoneThanks = QStringLiteral("Thanks! The host may text you your photo.");
const QString kContactFailed = QStringLiteral("Sorry, that didn't work — please ask the host.");

QDateTime now() {
    return QDateTime::currentDateTimeUtc();
}

// A missing path and a folder both give nullopt; only a regular file passes.
std::optional<QString> existing(const QString& path) {
    if (QFileInfo(path).isFile()) {
        return path;
    }
    return std::nullopt;
}

// An unset text and one of spaces alone both come out empty, so callers test a single case.
QString trimmed(const std::optional<QString>& text) {
    return text ? text->trimmed() : QString();
}

} // namespace

// Tries the print sheet first, then the plain collage in the work folder, then the archived copy.
// The last covers a work folder that no longer holds the picture.
std::optional<QString> AppState::printFileURL() const {
    if (const std::optional<QString> sheet = session().printURL()) {
        return sheet;
    }
    if (const std::optional<QString> collage =
            existing(session().tmpDir() + QStringLiteral("/collage.jpg"))) {
        return collage;
    }
    if (savedCollageURL) {
        return existing(*savedCollageURL);
    }
    return std::nullopt;
}

// Counts the copies as in flight before the job goes out; printFinished() takes the same number
// off again, whether the job succeeds or fails. Without a template there are no print parameters,
// so nothing is printed.
void AppState::printCollage() {
    const std::optional<QString> file = printFileURL();
    if (!sessionTemplate || !file) {
        qInfo().noquote() << QStringLiteral("AppState: nothing to print");
        return;
    }
    const qint64 copies = printCopies();
    // Fixed now and carried through the callback, since the job may end after the booth has moved
    // on. The event the session was archived under wins over the session's own.
    const QString eventID = savedSessionEventID ? *savedSessionEventID : sessionEvent();
    const std::optional<QString> sessionName = savedSessionName;
    const qint64 token = sessionToken;

    inFlightSessionCopies += copies;
    inFlightEventCopies += copies;
    chosenCopies.reset();
    markChanged();

    const ResolvedSettings settings = liveSettings();
    // The printer may answer after the engine is gone, so the callback holds it weakly and tests
    // it just before use.
    QPointer<AppState> self(this);
    printer().print(*file, sessionTemplate->printParams, copies, settings.printerName,
                    [self, copies, eventID, sessionName, token](bool ok) {
                        const auto finish = [self, ok, copies, eventID, sessionName, token] {
                            if (self) {
                                self->printFinished(ok, copies, eventID, sessionName, token);
                            }
                        };
                        QCoreApplication* app = QCoreApplication::instance();
                        // The counters are touched on the application's thread only: an answer
                        // arriving there is handled at once, one from another thread is queued to
                        // it. With no application object left, the answer is dropped.
                        if (app != nullptr && QThread::currentThread() == app->thread()) {
                            finish();
                        } else if (app != nullptr) {
                            QMetaObject::invokeMethod(app, finish, Qt::QueuedConnection);
                        }
                    });
}

// Event totals are settled for every job, session figures only while the token still matches. A
// job sent under token 7 that ends under token 8 lowers the event's in-flight count but leaves the
// new guest's counts and error message alone.
void AppState::printFinished(bool ok, qint64 copies, const QString& eventID,
                             const std::optional<QString>& session, qint64 token) {
    const bool current = token == sessionToken;
    inFlightEventCopies = std::max<qint64>(0, inFlightEventCopies - copies);
    if (current) {
        inFlightSessionCopies = std::max<qint64>(0, inFlightSessionCopies - copies);
    }
    if (!ok) {
        qWarning().noquote() << QStringLiteral("AppState: print failed; not counted");
        if (current) {
            printError = kPrinterNotResponding;
        }
        markChanged();
        return;
    }
    events().addPrints(copies, eventID);
    events().log(ActivityEntry(now(), ActivityEntry::Kind::print, session, std::nullopt, copies), eventID);
    // This running count belongs to the active event; copies for another event go to the store
    // alone.
    if (activeEvent.id == eventID) {
        eventPrints += copies;
    }
    if (current) {
        // One counts jobs, the other sheets: two jobs of 3 copies give 1 + 1 = 2 here and 3 + 3 =
        // 6 below.
        ++printCount;
        sessionCopies += copies;
        printError.reset();
    }
    markChanged();
}

// An empty result means the guest has still to tick the box, and the note saying so is already
// set; callers just return. Where the event has no consent text, no tick is demanded and the
// record's text stays unset.
std::optional<EventStore::Consent> AppState::consentRecord(const ContactConsent& consent) {
    EventStore::Consent record;
    const QString consentText = trimmed(activeEvent.settings.consentText);
    if (!consentText.isEmpty()) {
        if (!consent.agreed) {
            contactNote = kTickFirst;
            markChanged();
            return std::nullopt;
        }
        record.text = consentText;
    }
    // Set only where the guest was asked, so an event without an opt-in text records no answer
    // rather than a refusal.
    if (!trimmed(activeEvent.settings.optInText).isEmpty()) {
        record.marketing = consent.optIn;
    }
    return record;
}

// Nothing is stored or queued until consent, address, repeat, limit and archive have all passed.
// The address joins the session's list last, so a failed try doesn't use up one of the three
// places.
void AppState::sendEmail(const QString& address, const ContactConsent& consent) {
    const std::optional<EventStore::Consent> record = consentRecord(consent);
    if (!record) {
        return;
    }
    const auto setNote = [this](const QString& note) {
        contactNote = note;
        markChanged();
    };
    const std::optional<QString> email = ContactValidation::email(address);
    if (!email) {
        setNote(kBadEmail);
        return;
    }
    // Comes before the limit: a guest who has used all three places and retypes one of them hears
    // that it is on its way, not that there are too many.
    if (sessionEmails.contains(*email)) {
        setNote(QStringLiteral("Already sending it to ") + ContactValidation::masked(*email));
        return;
    }
    if (sessionEmails.size() >= kMaxSessionEmails) {
        setNote(kTooManyEmails);
        return;
    }
    const std::optional<QString> name = archiveSession();
    const std::optional<QString> eventID = savedSessionEventID;
    const std::optional<QString> photos = eventID ? events().photosDir(*eventID) : std::nullopt;
    if (!name || !eventID || !photos) {
        setNote(kContactFailed);
        return;
    }
    const QString folder = *photos + u'/' + *name;
    const QString animation = folder + QStringLiteral("/collage.gif");
    // For an animation, collage.jpg is only the poster frame, so the GIF goes out whenever there
    // is one.
    const QString attachment =
        QFileInfo::exists(animation) ? animation : folder + QStringLiteral("/collage.jpg");

    events().appendContact(*eventID, *name, QStringLiteral("email"), *email, *record);

    const std::optional<QString>& title = activeEvent.branding.title;
    const QString eventName = title && !title->isEmpty() ? *title : activeEvent.name;
    std::optional<QString> link;
    if (resolvedSettings(*eventID).cloudUpload) {
        link = online().cloudShareLink(*eventID, *name);
    }
    mailer().enqueue(*email, attachment, eventName, activeEvent.branding.accentHex, link);
    events().log(ActivityEntry(now(), ActivityEntry::Kind::email, *name), *eventID);

    sessionEmails.append(*email);
    setNote(QStringLiteral("Sending it to ") + ContactValidation::masked(*email));
}

// Sends nothing itself: the number is kept with the event for the host. A repeated number gets the
// same thanks without a second contact record.
void AppState::leavePhone(const QString& number, const ContactConsent& consent) {
    const std::optional<EventStore::Consent> record = consentRecord(consent);
    if (!record) {
        return;
    }
    const auto setNote = [this](const QString& note) {
        contactNote = note;
        markChanged();
    };
    const std::optional<QString> phone = ContactValidation::phone(number);
    if (!phone) {
        setNote(kBadPhone);
        return;
    }
    if (sessionPhones.contains(*phone)) {
        setNote(kPhoneThanks);
        return;
    }
    if (sessionPhones.size() >= kMaxSessionPhones) {
        setNote(kTooManyPhones);
        return;
    }
    const std::optional<QString> name = archiveSession();
    const std::optional<QString> eventID = savedSessionEventID;
    if (!name || !eventID) {
        setNote(kContactFailed);
        return;
    }
    events().appendContact(*eventID, *name, QStringLiteral("phone"), *phone, *record);
    events().log(ActivityEntry(now(), ActivityEntry::Kind::phone, *name), *eventID);
    sessionPhones.append(*phone);
    setNote(kPhoneThanks);
}

// Each early return leaves shareURL unset, so a later call can try again; once it is set, further
// calls do nothing until it is cleared.
void AppState::publishLink() {
    if (!liveSettings().shareEnabled || shareURL) {
        return;
    }
    const std::optional<QString> name = archiveSession();
    const std::optional<QString> eventID = savedSessionEventID;
    if (!name || !eventID) {
        return;
    }
    std::optional<QString> link;
    if (resolvedSettings(*eventID).cloudUpload) {
        link = online().cloudShareLink(*eventID, *name);
    }
    // Reached when cloud upload is off or gave no link. The gallery's link needs a local network
    // address, and without one no code is shown.
    if (!link) {
        if (!gallery().lanAddress()) {
            qInfo().noquote() << QStringLiteral("AppState: no local network address; not showing a QR");
            return;
        }
        link = gallery().shareURL(*eventID, *name);
    }
    shareURL = link;
    qrImage = QRCode::generate(*link, kQRScale);
    markChanged();
    // Logged once per link, as the shareURL test at the top stops a second pass.
    events().log(ActivityEntry(now(), ActivityEntry::Kind::qr, *name), *eventID);
}

} // namespace Snapwell
