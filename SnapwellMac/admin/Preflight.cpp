/*
 * Builds the checklist an operator reads before guests arrive. gather() reads the running engine
 * at once, sends the disk and secret reads elsewhere, and gatherRest() waits for both before
 * complete() merges them into the Inputs given to the caller. items() turns such Inputs into rows
 * using nothing but the values in them. verdict(), headline() and sorted() then work on the
 * finished rows: the worst level, one summary line, and the most serious first.
 */
#include "admin/Preflight.h"

#include "Platform/UserDefaults.h"
#include "admin/AdminWork.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "delivery/EmailConfig.h"
#include "delivery/GalleryServer.h"
#include "delivery/Mailer.h"
#include "imaging/TemplateStore.h"
#include "online/CloudClient.h"
#include "online/OnlineSharing.h"
#include "storage/AdminPassword.h"
#include "storage/AppSettings.h"
#include "storage/SecretStore.h"
#include "storage/SessionStore.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>

namespace Snapwell::Preflight {

using namespace Qt::Literals::StringLiterals;

namespace {

// Below this a few sessions may already fail to save; below the next, a long event may.
constexpr qint64 kAlmostFullBytes = 300'000'000;
constexpr qint64 kLowBytes = 2'000'000'000;
// The online gallery client's own words for the same lack.
const QString kBoothKeyMissing = u"The online gallery's booth key is missing."_s;

// The ending is left off only for a count of 1, so 0 gives "0 layouts" and 1 gives "1 layout". The
// caller puts the leading space into the singular word.
QString plural(qint64 count, const QString& singular, const QString& pluralEnding) {
    return QString::number(count) + singular + (count == 1 ? QString() : pluralEnding);
}

// An event that never set the slideshow counts as having it off.
bool liveSlideshowOn(const Omberly::Event& event) {
    return event.settings.liveSlideshow.value_or(false);
}

} // namespace

// A number outside 0 to 3 gives none, so the cast never produces a level from an out-of-range
// value.
std::optional<Level> levelFromRaw(int raw) {
    if (raw < 0 || raw > 3) {
        return std::nullopt;
    }
    return static_cast<Level>(raw);
}

// Counts below 1000 are written out in bytes. Larger ones are divided by 1000 until they fit a
// unit: 1,500,000,000 becomes 1,500,000 KB, then 1500 MB, then "1.5 GB" in an English locale.
QString byteCount(qint64 bytes) {
    // Decimal units, as file sizes are shown to people.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    if (bytes < 1000) {
        return QString::number(bytes) + (bytes == 1 ? u" byte"_s : u" bytes"_s);
    }
    double value = static_cast<double>(bytes);
    int unit = -1;
    // The first pass always runs, since bytes is at least 1000 here, so unit is no longer -1 when
    // it indexes the table. The bound of 4 stops at PB, the last entry. With the limit at 999.95,
    // a count of 999,950 moves on to 0.99995 MB and shows as "1 MB".
    while (value >= 999.95 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    const QLocale locale;
    // One decimal is shown only below 100 and only when it says something: 2.5 stays "2.5", while
    // 2.04 becomes "2" and 250.3 becomes "250".
    const bool whole = value >= 100 || std::abs(value - std::round(value)) < 0.05;
    return locale.toString(value, 'f', whole ? 0 : 1) + u' ' + QString::fromLatin1(units[unit]);
}

QString mediumDate(const QDateTime& date) {
    const QLocale locale;
    // The locale's long date without the weekday and with the month abbreviated: "Jun 14, 2025".
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The forms with a comma or space go first. Removing the bare weekday first would leave its
    // separator behind. "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy", and the next line shortens
    // the month.
    format.remove(u"dddd, "_s).remove(u"dddd "_s).remove(u", dddd"_s).remove(u"dddd"_s);
    format.replace(u"MMMM"_s, u"MMM"_s);
    return locale.toString(date.toLocalTime().date(), format.trimmed());
}

// Gives an address only while the gallery is running and bound to loopback alone. A stopped
// gallery gives none, so items() falls through to its other network cases.
std::optional<QString> galleryLoopback(const GalleryServer& gallery) {
    if (gallery.isRunning() && gallery.listening().loopbackOnly) {
        return GalleryServer::loopbackHost;
    }
    return std::nullopt;
}

// Ends without a full stop because items() continues the sentence after it.
QString loopbackReason(const QString& address) {
    return u"The booth's gallery listens only on "_s + address + u" (LUMABO_GALLERY_LOOPBACK is set)"_s;
}

// ---- Rules --------------------------------------------------------------------------------------

QList<Item> items(const Inputs& in) {
    // Rows are appended in the fixed order of the numbered sections, and sorted() keeps that order
    // within a level. The event, camera, layouts, printer and QR code sections always add one row.
    // The others add one only when their condition holds.
    QList<Item> out;
    const auto add = [&out](const QString& id, Level level, const QString& title, const QString& detail) {
        out.append(Item{id, level, title, detail});
    };

    // 1. The event.
    const QString eventTitle = u"Event: "_s + in.eventName;
    // Both moments are turned into local calendar dates before comparing, so the time of day
    // doesn't matter: an event dated 00:00 still counts as today at 23:00.
    if (in.eventDate.toLocalTime().date() == in.now.toLocalTime().date()) {
        add(u"event"_s, Level::ok, eventTitle, u"Photos are saved under this event. It is dated today."_s);
    } else {
        add(u"event"_s, Level::note, eventTitle,
            u"It is dated "_s + mediumDate(in.eventDate) +
                u", not today. If this is the wrong event, make the right one live in Events."_s);
    }

    // 2. The camera.
    if (!in.cameraReady) {
        add(u"camera"_s, Level::problem, u"No camera"_s,
            u"The booth can't take photos. Plug the camera in or allow camera access, then check again."_s);
    } else if (in.cameraName) {
        add(u"camera"_s, Level::ok, u"Camera ready"_s, u"Taking photos with "_s + *in.cameraName + u'.');
    } else {
        add(u"camera"_s, Level::ok, u"Camera ready"_s, u"The camera is on."_s);
    }

    // 3. The layouts.
    if (in.layoutCount == 0) {
        // Having nothing to choose is tested before missing layouts, so the missing count is
        // mentioned only when guests still have at least one layout.
        add(u"layouts"_s, Level::problem, u"No layouts"_s,
            u"Guests have nothing to choose. Add or import a layout, or pick layouts for this event."_s);
    } else if (in.missingLayouts < 1) {
        add(u"layouts"_s, Level::ok, plural(in.layoutCount, u" layout"_s, u"s"_s) + u" for guests"_s,
            u"Guests choose from these on the booth."_s);
    } else {
        // With 3 layouts and 1 missing the title reads "3 layouts, 1 missing", and the detail
        // switches between "is" and "are" by the missing count alone.
        add(u"layouts"_s, Level::warning,
            plural(in.layoutCount, u" layout"_s, u"s"_s) + u", "_s + QString::number(in.missingLayouts) +
                u" missing"_s,
            u"The event lists "_s + plural(in.missingLayouts, u" layout"_s, u"s"_s) + u" that "_s +
                (in.missingLayouts == 1 ? u"is"_s : u"are"_s) +
                u" no longer on this booth. Open the event and check its layouts."_s);
    }

    // 4. The printer.
    if (in.printMode == Omberly::PrintMode::off) {
        add(u"printer"_s, Level::note, u"Printing is off"_s,
            u"This event doesn't print. Guests get their photos by QR code or email."_s);
    } else {
        // This opening is shared by the three printer outcomes below, so each continues it with a
        // comma.
        const QString lead = in.printMode == Omberly::PrintMode::automatic ? u"Each photo prints on its own"_s
                                                                           : u"Guests tap Print"_s;
        const PrinterStatus& queue = in.printerStatus;
        const bool held =
            queue.state == PrinterStatus::State::paused || queue.state == PrinterStatus::State::rejecting;
        // The queue's state matters only when no printer is usable. This case must come before the
        // plain "No printer" one, which would otherwise send the operator to check cables while
        // the queue is merely paused or rejecting jobs.
        if (!in.hasPrinter && held) {
            // The printer is there; its queue holds the jobs, for the reason the print system gives.
            add(u"printer"_s, Level::problem,
                queue.state == PrinterStatus::State::paused ? u"Printer paused"_s
                                                            : u"Printer not accepting jobs"_s,
                lead + u", but the print queue says \u201c"_s + queue.text() +
                    u"\u201d. Fix that at the printer, then resume the queue in the system's printer "
                    u"settings (CUPS)."_s);
        } else if (!in.hasPrinter) {
            // Without a reason this stays empty, so no empty quotation marks appear. With one, it
            // starts with a space and ends with a full stop to sit between two sentences.
            const QString says = queue.reason.isEmpty()
                                     ? QString()
                                     : u" The print system says \u201c"_s + queue.reason + u"\u201d."_s;
            add(u"printer"_s, Level::problem, u"No printer"_s,
                lead + u", but the booth can't reach a printer."_s + says +
                    u" Switch it on, check the cable or Wi-Fi, or choose it again in settings."_s);
        } else {
            // The word is built from the stem "cop": 1 gives "1 copy each" and 2 gives "2 copies
            // each".
            QString detail = lead + u", "_s + QString::number(in.copies) + u" cop"_s +
                             (in.copies == 1 ? u"y"_s : u"ies"_s) + u" each"_s;
            if (in.printerName) {
                detail += u" on "_s + *in.printerName;
            }
            detail +=
                u". Print one test photo before guests arrive; paper and ribbon can't be checked from here."_s;
            add(u"printer"_s, Level::ok, u"Printer ready"_s, detail);
        }
    }

    // 5. Storage.
    if (in.freeBytes) {
        // When the free space couldn't be read there is no storage row at all, rather than a false
        // alarm.
        const QString free = byteCount(*in.freeBytes);
        // Both limits are exclusive. Exactly 300,000,000 bytes is already only low, and exactly
        // 2,000,000,000 bytes is fine.
        if (*in.freeBytes < kAlmostFullBytes) {
            add(u"storage"_s, Level::problem, u"Storage almost full"_s,
                u"Only "_s + free + u" free. Photos may fail to save. Free up space before the event."_s);
        } else if (*in.freeBytes < kLowBytes) {
            add(u"storage"_s, Level::warning, u"Storage is low"_s,
                free +
                    u" free. That is a few hundred sessions at most. Free up space if the event is long."_s);
        } else {
            add(u"storage"_s, Level::ok, u"Storage"_s, free + u" free."_s);
        }
    }

    // 6. The QR code. Without an online gallery address guests get the booth's own links, whatever the
    // upload setting says.
    const bool online = in.cloudUpload && in.onlineLinks;
    // The first matching case wins. A switched-off QR code hides every network problem, and the
    // online gallery comes before the local cases because its links don't depend on phones
    // reaching the booth.
    if (!in.shareEnabled) {
        add(u"share"_s, Level::note, u"QR code is off"_s, u"Guests get no QR code on the result screen."_s);
    } else if (online && in.cloudBlocked) {
        // The reason must arrive with its full stop, because a new sentence follows it directly.
        // gatherFromEngine() adds one where needed, and the text complete() uses already has it.
        add(u"share"_s, Level::problem, u"QR code: online gallery isn't uploading"_s,
            *in.cloudBlocked +
                u" Guests' QR codes open the online gallery, but their photos only get there once uploads "
                u"run again. Fix it under Online in settings, or turn the online gallery off for this "
                u"event."_s);
    } else if (online) {
        add(u"share"_s, Level::ok, u"QR code: online gallery"_s,
            u"Guests open their photos on mobile data. Uploads wait and go out later if the internet drops."_s);
    } else if (in.loopbackAddress) {
        // Tested before the Wi-Fi address: a booth on the network can have one while its gallery
        // still listens on loopback alone, and phones then can't use it.
        add(u"share"_s, Level::problem, u"QR code: this computer only"_s,
            loopbackReason(*in.loopbackAddress) +
                u", so its QR codes lead to this computer only and guests' phones can't reach it. "
                u"Start the booth without that setting."_s);
    } else if (in.lanAddress) {
        add(u"share"_s, Level::ok, u"QR code: on this Wi-Fi"_s,
            u"Guests must join the same Wi-Fi as the booth ("_s + *in.lanAddress +
                u") to open their photo."_s);
    } else {
        add(u"share"_s, Level::problem, u"QR code has no network"_s,
            u"The booth isn't on Wi-Fi, so the QR code can't open anything. Join the venue Wi-Fi, or turn "
            u"the "
            u"QR code off for this event."_s);
    }

    // 7. E-mail.
    if (in.emailEnabled) {
        if (!in.emailConfigured) {
            add(u"email"_s, Level::problem, u"Email isn't set up"_s,
                u"Guests can ask for their photo by email, but no email service is set. Add it in settings "
                u"or "
                u"turn email off for this event."_s);
        } else if (in.emailLastError && !in.emailLastError->isEmpty()) {
            // An empty error text counts as no error. A real one outranks the waiting count, which
            // is then added to the same row, even when it is 0.
            add(u"email"_s, Level::warning, u"Email had a problem"_s,
                *in.emailLastError + u' ' + QString::number(in.emailsWaiting) +
                    u" waiting to go out. Send a test email from settings."_s);
        } else if (in.emailsWaiting < 1) {
            add(u"email"_s, Level::ok, u"Email ready"_s, u"Guests can have their photo emailed."_s);
        } else {
            add(u"email"_s, Level::ok, u"Email ready"_s,
                QString::number(in.emailsWaiting) + u" waiting to go out."_s);
        }
    }

    // 8. Photos.
    if (in.saveToPhotos && !in.photosAllowed) {
        add(u"photos"_s, Level::warning, u"Can't write to the Lumabo Albums folder"_s,
            u"This event saves each session to an album in the Lumabo Albums folder, but the booth can't "
            u"write there. Check that folder's permissions."_s);
    }

    // 9. The live slideshow.
    if (in.slideshowOn) {
        // An address settles the matter. Only without one do the next two cases say why a TV can't
        // connect, with loopback named ahead of missing Wi-Fi.
        if (in.slideshowURL) {
            add(u"slideshow"_s, Level::ok, u"Live slideshow"_s,
                u"Open "_s + *in.slideshowURL + u" in the browser of a TV on the same Wi-Fi."_s);
        } else if (in.loopbackAddress) {
            add(u"slideshow"_s, Level::warning, u"Live slideshow: this computer only"_s,
                u"The slideshow is on, but the booth's gallery listens only on "_s + *in.loopbackAddress +
                    u", so a TV can't reach it."_s);
        } else {
            add(u"slideshow"_s, Level::warning, u"Live slideshow has no network"_s,
                u"The slideshow is on, but the booth isn't on Wi-Fi, so a TV can't reach it."_s);
        }
    }

    // 10. The admin password.
    if (in.passwordIsDefault) {
        add(u"password"_s, Level::warning, u"Admin password is still the default"_s,
            u"Anyone who knows the booth's default password can open these settings and guests' contact "
            u"details. Set your own password under General before guests arrive."_s);
    }

    // 11. The idle time.
    if (in.idleTimeoutSeconds == 0) {
        // Only 0 adds this row, and as a note, so it changes neither the count nor the wording of
        // the headline.
        add(u"idle"_s, Level::note, u"The booth never resets on its own"_s,
            u"If a guest walks away mid-session, the next guest finds their screen. Set an idle time in "
            u"settings."_s);
    }
    return out;
}

// An empty list gives ok. The comparison relies on the levels being declared from harmless to
// serious, as does sorted().
Level verdict(const QList<Item>& list) {
    Level highest = Level::ok;
    for (const Item& item : list) {
        highest = std::max(highest, item.level);
    }
    return highest;
}

// Problems hide warnings: 1 problem and 2 warnings give "1 thing to fix before guests arrive",
// while 2 warnings alone give "Ready, with 2 things to look at". Notes are not counted, so a list
// of notes still reads as ready.
QString headline(const QList<Item>& list) {
    const qint64 problems = std::count_if(list.cbegin(), list.cend(),
                                          [](const Item& item) { return item.level == Level::problem; });
    const qint64 warnings = std::count_if(list.cbegin(), list.cend(),
                                          [](const Item& item) { return item.level == Level::warning; });
    if (problems >= 1) {
        return plural(problems, u" thing"_s, u"s"_s) + u" to fix before guests arrive"_s;
    }
    if (warnings == 0) {
        return u"Ready for guests"_s;
    }
    return u"Ready, with "_s + plural(warnings, u" thing"_s, u"s"_s) + u" to look at"_s;
}

QList<Item> sorted(const QList<Item>& list) {
    QList<Item> out = list;
    // A stable sort is needed so that rows of equal level stay in the order items() gave them,
    // such as the camera ahead of the printer.
    std::stable_sort(out.begin(), out.end(), [](const Item& a, const Item& b) {
        return static_cast<int>(a.level) > static_cast<int>(b.level);
    });
    return out;
}

// ---- Gathering ------------------------------------------------------------------------------------

Inputs gatherFromEngine(AppState& state, QStringList& eventLayoutIDs) {
    // Fills in what the engine can answer itself. The missing layouts, free space, default
    // password and email setup are left for complete(). The event's layout IDs go out separately,
    // because counting the missing ones needs the layout folder's listing.
    Inputs in;
    const Omberly::Event& event = state.activeEvent();
    const Omberly::ResolvedSettings settings = state.liveSettings();
    in.eventName = event.name;
    in.eventDate = event.date;
    in.cameraReady = state.cameraReady();
    in.cameraName = state.camera().deviceName();
    in.layoutCount = state.formats().size();
    eventLayoutIDs = event.layoutIDs;
    in.printMode = settings.printMode;
    in.hasPrinter = state.hasPrinter();
    in.printerStatus = state.printerStatus();
    if (settings.printerName) {
        in.printerName = RemoteSettings::printerName(*settings.printerName);
    }
    in.copies = settings.copies;
    in.shareEnabled = settings.shareEnabled;
    const GalleryServer& gallery = state.gallery();
    in.lanAddress = gallery.lanAddress();
    in.loopbackAddress = galleryLoopback(gallery);
    in.cloudUpload = settings.cloudUpload;
    // The gallery client is asked only when the event both shares and uploads. Otherwise the
    // online fields keep their initial values.
    if (settings.shareEnabled && settings.cloudUpload) {
        OnlineSharing& online = state.online();
        in.onlineLinks = online.handsOutOnlineLinks();
        const SyncQueueStatus& status = online.cloudQueue().status();
        if (std::optional<QString> setUp = online.cloudReadiness()) {
            // Not set up in this installation: said so even while nothing waits in the queue.
            in.cloudBlocked = setUp->endsWith(u'.') ? *setUp : *setUp + u'.';
        } else if (status.kind == SyncQueueStatus::Kind::paused ||
                   status.kind == SyncQueueStatus::Kind::notReady) {
            // Trimmed first, so that trailing blanks don't hide a full stop already there and
            // cause a second one.
            QString reason = status.summary().trimmed();
            if (!reason.endsWith(u'.')) {
                reason += u'.';
            }
            in.cloudBlocked = reason;
        }
    }
    in.emailEnabled = settings.emailEnabled;
    // With email off, the outbox and last error are not read, and items() shows no email row.
    if (settings.emailEnabled) {
        Mailer& mailer = state.mailer();
        in.emailLastError = mailer.lastError();
        in.emailsWaiting = mailer.outbox().size();
    }
    in.saveToPhotos = settings.saveToPhotos;
    // Limited access is enough here: the warning appears only when access is neither allowed nor
    // limited.
    in.photosAllowed = state.photosAccess() == PhotoLibraryAccess::allowed ||
                       state.photosAccess() == PhotoLibraryAccess::limited;
    in.slideshowURL = state.gallery().slideshowURL(event.id);
    // Comes from the event's own settings, not the resolved ones used above. The address on the
    // line before is fetched either way, but items() looks at it only when the slideshow is on.
    in.slideshowOn = liveSlideshowOn(event);
    in.idleTimeoutSeconds = AppSettings::idleTimeoutSeconds(state.defaults());
    return in;
}

// Runs on a worker thread, so it takes a store and a path instead of the engine.
DiskFacts readDiskFacts(const TemplateStore& layouts, const QString& dataFolder) {
    DiskFacts facts;
    for (const TemplateFile& file : layouts.list()) {
        // A layout's ID is its file name without the last extension, so "a.b.json" gives "a.b".
        // complete() looks up the event's IDs among these.
        facts.libraryIDs << QFileInfo(file.url).completeBaseName();
    }
    const QStorageInfo volume(dataFolder);
    // An invalid or unready volume, or a negative count, leaves freeBytes empty, which items()
    // reads as unknown instead of as a full disk.
    if (volume.isValid() && volume.isReady() && volume.bytesAvailable() >= 0) {
        facts.freeBytes = volume.bytesAvailable();
    }
    return facts;
}

// Puts only yes-or-no answers into its result, so the stored keys themselves don't travel on into
// Inputs.
SecretFacts readSecretFacts(const std::shared_ptr<Platform::UserDefaults>& defaults) {
    SecretFacts facts;
    facts.passwordIsDefault = AdminPassword::isInitial(*defaults);
    const std::optional<QString> key = SecretStore::get(SecretStore::emailAPIKeyAccount);
    // Email counts as set up only with both halves: a sender address containing "@" and a stored
    // key that isn't empty.
    facts.emailConfigured = EmailConfig::load(*defaults).fromAddress.contains(u'@') && key && !key->isEmpty();
    const std::optional<QString> boothKey = SecretStore::get(CloudClient::boothKeyAccount);
    // A key made only of blanks counts as missing.
    facts.boothKeyStored = boothKey && !boothKey->trimmed().isEmpty();
    return facts;
}

Inputs complete(Inputs inputs, const QStringList& eventLayoutIDs, const DiskFacts& disk,
                const SecretFacts& secrets) {
    // Counts the event's IDs that have no file in the library. With "a", "b" and "c" listed and
    // only "a" and "c" on disk the result is 1. An event that lists none gives 0.
    inputs.missingLayouts = std::count_if(eventLayoutIDs.cbegin(), eventLayoutIDs.cend(),
                                          [&](const QString& id) { return !disk.libraryIDs.contains(id); });
    inputs.freeBytes = disk.freeBytes;
    inputs.passwordIsDefault = secrets.passwordIsDefault;
    inputs.emailConfigured = secrets.emailConfigured;
    // Without the key the booth cannot sign in, so nothing uploads, even while the queue is still empty.
    if (inputs.cloudUpload && inputs.onlineLinks && !inputs.cloudBlocked && !secrets.boothKeyStored) {
        // Reached only when no other reason is set, so a more specific one from gatherFromEngine()
        // is kept.
        inputs.cloudBlocked = kBoothKeyMissing;
    }
    return inputs;
}

namespace {

// Everything is taken by value because gather() may return while this waits, and references to its
// locals would then dangle. Both reads have already been started, so awaiting one after the other
// doesn't make them run in turn.
QCoro::Task<> gatherRest(Inputs engine, QStringList eventLayoutIDs, QFuture<DiskFacts> disk,
                         QFuture<SecretFacts> secrets, QPointer<QObject> context,
                         std::function<void(Inputs)> done) {
    const DiskFacts diskFacts = co_await disk;
    const SecretFacts secretFacts = co_await secrets;
    // Checked after both waits, since the context may be destroyed during either. The pointer is
    // then null and the callback is dropped, along with the result.
    if (context) {
        done(complete(std::move(engine), eventLayoutIDs, diskFacts, secretFacts));
    }
}

} // namespace

// The engine is read here, on the caller's thread, and the background reads get only copies and a
// shared pointer. The callback does not run if context is null or gone by the time the reads
// finish.
void gather(AppState& state, QObject* context, std::function<void(Inputs)> done) {
    QStringList eventLayoutIDs;
    Inputs engine = gatherFromEngine(state, eventLayoutIDs);
    // A copy of the layout store: the worker may outlast the booth's.
    const TemplateStore layouts = state.store();
    const QString dataFolder = state.session().baseDir();
    // Shared ownership keeps the settings alive until the secret read has finished with them.
    std::shared_ptr<Platform::UserDefaults> defaults = state.sharedDefaults();
    // The folder and the volume on a worker, the keyring on the secret store's thread: a slow keyring
    // holds up neither the window nor the other's work.
    QFuture<DiskFacts> disk = QtConcurrent::run(
        &adminWorkers(), [layouts, dataFolder] { return readDiskFacts(layouts, dataFolder); });
    QFuture<SecretFacts> secrets = SecretStore::later([defaults] { return readSecretFacts(defaults); });
    // The returned task need not be kept: a QCoro task starts at once and carries on after its
    // handle is destroyed.
    gatherRest(std::move(engine), std::move(eventLayoutIDs), std::move(disk), std::move(secrets),
               QPointer<QObject>(context), std::move(done));
}

} // namespace Snapwell::Preflight
