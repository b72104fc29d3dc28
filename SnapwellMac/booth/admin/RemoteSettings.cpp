/*
 * Reads the booth's stored settings into one snapshot and applies requested changes to them, with
 * a sentence for the operator as the result of a refusal. A change passes through two stages: it
 * is checked as a whole without writing anything, then written setting by setting until one write
 * fails. The check also resolves the camera identifier into the choice that the write stage
 * stores. An e-mail key takes a separate path: it is stored after the other settings, on the
 * secret store's thread, and then the mailer and the active event are refreshed on the engine. The
 * engine is held weakly, so code that touches it tests it first or relies on a check that already
 * passed.
 */
#include "booth/admin/RemoteSettings.h"

#include "Platform/UserDefaults.h"
#include "booth/admin/AdminEngineAccess.h"
#include "booth/engine/AppState.h"
#include "camera/AVCameraSource.h"
#include "camera/ApplyCameraChoice.h"
#include "camera/CameraManager.h"
#include "camera/CameraPreferences.h"
#include "delivery/EmailConfig.h"
#include "delivery/Mailer.h"
#include "storage/AppSettings.h"
#include "storage/SecretStore.h"

#include <QCoroFuture>

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <chrono>
#include <iterator>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

// Ranges a console may set; the booth's own screens keep to the same.
constexpr qint64 kMinCountdown = 1;
constexpr qint64 kMaxCountdown = 10;
constexpr qint64 kMinCopies = 1;
constexpr qint64 kMaxCopies = 10;
// Zero is accepted as well, and means that there is no idle wait at all (see `write`).
constexpr qint64 kMaxIdleTimeout = 3600;
constexpr qint64 kMaxEmailTextLength = 4000;
constexpr qint64 kMaxAPIKeyLength = 512;

const QString kNotReady = u"The booth isn't ready."_s;
const QString kCountdownRange = u"The countdown is 1 to 10 seconds."_s;
const QString kCopiesRange = u"Copies are 1 to 10."_s;
const QString kIdleRange = u"The idle timeout is 0 to 3600 seconds."_s;
const QString kCameraGone = u"That camera isn't connected to the booth any more."_s;
const QString kUnknownEmailService = u"Unknown email service."_s;
const QString kTextTooLong = u"That text is too long."_s;
const QString kBadAPIKey = u"That API key doesn't look right."_s;
// A store that does not take a write must not be reported as a success.
const QString kSettingsNotSaved = u"The booth couldn't save the settings."_s;
const QString kKeyNotStored = u"The booth couldn't store the API key; the old key stays in use."_s;
const QString kKeyNotRemoved = u"The booth couldn't remove the API key."_s;

// Camera identifiers as a console sees them: "auto", or a prefix followed by the device's own id.
// The prefixes keep a tethered body and a video device apart even when their ids are equal.
// `choiceIdentifier` builds these strings and `cameraChoice` matches them, so both must keep using
// the same constants.
const QString kAutomatic = u"auto"_s;
const QString kTetherPrefix = u"tether:"_s;
const QString kVideoPrefix = u"video:"_s;

// Characters as the user sees them (grapheme clusters), not bytes or UTF-16 units.
qint64 visibleLength(const QString& text) {
    // The finder starts at 0 and reports the end of each cluster, then -1. For "ab" it stops at 1
    // and 2, which gives 2; an accented letter written as a base letter plus a combining mark has
    // one stop and counts once. Empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

// Tabs and Unicode space separators, including the no-break space. Line breaks do not belong to
// that category, so `trimmedOfSpaces` keeps them, unlike `QString::trimmed`.
bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The inverse of `cameraChoice`. Anything that is neither tethered nor video falls through to
// "auto".
QString choiceIdentifier(const CameraChoice& choice) {
    if (const auto* body = choice.as<CameraChoice::Tethered>()) {
        return kTetherPrefix + body->id;
    }
    if (const auto* device = choice.as<CameraChoice::Video>()) {
        return kVideoPrefix + device->id;
    }
    return kAutomatic;
}

QString choiceName(const CameraChoice& choice) {
    if (const auto* body = choice.as<CameraChoice::Tethered>()) {
        return body->name;
    }
    if (const auto* device = choice.as<CameraChoice::Video>()) {
        return device->name;
    }
    return u"Automatic"_s;
}

std::optional<QString> photosAccessText(PhotoLibraryAccess access) {
    switch (access) {
    case PhotoLibraryAccess::allowed:
    case PhotoLibraryAccess::limited:
        return u"Allowed"_s;
    case PhotoLibraryAccess::notDetermined:
        return u"Not allowed yet"_s;
    case PhotoLibraryAccess::denied:
        return u"Not allowed"_s;
    }
    // Reached only by a value outside the cases above; the switch has no default, so the compiler
    // can warn when an access state is added.
    return std::nullopt;
}

} // namespace

const QString RemoteSettings::emailKeyAccount = SecretStore::emailAPIKeyAccount;

// `videoDevices` starts out as the direct query of the capture source; `knownVideoDevices` calls
// it when the camera manager lists nothing.
RemoteSettings::RemoteSettings(AppState* engine, std::shared_ptr<Platform::UserDefaults> defaults,
                               Printers printerList, ApplyCamera cameraRoutine, bool cameras)
    : state(engine), printers(std::move(printerList)), applyCamera(std::move(cameraRoutine)),
      offersCamera(cameras), videoDevices([] { return AVCameraSource::videoDevices(); }),
      m_defaults(std::move(defaults)) {}

// Both callbacks own what they need: the camera routine shares the defaults, and the printer list
// watches the engine through a `QPointer` and turns empty once the engine is gone.
std::unique_ptr<RemoteSettings> RemoteSettings::forBooth(AppState& engine,
                                                         std::shared_ptr<Platform::UserDefaults> defaults) {
    // Takes the choice from the stored preferences, not from an argument. `write` therefore has to
    // store a new choice before it calls this routine.
    auto applyStored = [defaults](CameraManager& manager) {
        applyCameraChoice(&manager, CameraPreferences(defaults));
    };
    // The queues as the engine's printer probe last listed them: no print command runs on the GUI
    // thread for a console's request.
    auto printers = [state = QPointer<AppState>(&engine)] {
        return state ? printerOptions(state->printQueues()) : QList<BoothSettings::Option>();
    };
    return std::make_unique<RemoteSettings>(&engine, defaults, std::move(printers), std::move(applyStored),
                                            true);
}

QList<BoothSettings::Option> RemoteSettings::printerOptions(const QList<PrintQueue>& queues) {
    QList<BoothSettings::Option> options;
    for (const PrintQueue& queue : queues) {
        if (queue.id.isEmpty()) {
            // Options are matched by id, so a queue without one could not be chosen.
            continue;
        }
        // A queue with id "q1", no name and the default flag set is offered as "q1 (default)". The
        // mark goes into the shown name alone; the id stays as it is, since that is what gets
        // stored and compared.
        QString name = queue.name.isEmpty() ? queue.id : queue.name;
        if (queue.isDefault) {
            name += defaultQueueMark;
        }
        options.append({queue.id, name});
    }
    return options;
}

// Asks the system for its queues during the call, unlike the list `forBooth` supplies, which comes
// from the engine's last probe.
QList<BoothSettings::Option> RemoteSettings::systemPrinters() {
    return printerOptions(SystemPrinter::queues());
}

const QString RemoteSettings::defaultQueueMark = u" (default)"_s;

const QString RemoteSettings::unknownPrinter =
    u"That printer isn't one this booth knows. Choose it on the booth first."_s;

// An absent value passes, because a change carries just the settings it touches. Both ends of the
// ranges are allowed: a countdown of 10 passes and 11 is refused. The countdown is tested first,
// so its sentence wins when both values are out of range.
std::optional<QString> RemoteSettings::rangeRefusal(std::optional<qint64> countdown,
                                                    std::optional<qint64> copies) {
    if (countdown && (*countdown < kMinCountdown || *countdown > kMaxCountdown)) {
        return kCountdownRange;
    }
    if (copies && (*copies < kMinCopies || *copies > kMaxCopies)) {
        return kCopiesRange;
    }
    return std::nullopt;
}

QString RemoteSettings::trimmedOfSpaces(const QString& text) {
    const QChar* first = std::find_if_not(text.cbegin(), text.cend(), isBlank);
    // The backward search stops at `first`. Text made of blanks alone has `first` at the end,
    // which leaves an empty range and a length of 0, instead of a `last` that lies before `first`.
    // For " a b " the result is "a b"; inner blanks stay.
    const QChar* last = std::find_if_not(text.crbegin(), std::make_reverse_iterator(first), isBlank).base();
    return QString(first, last - first);
}

QString RemoteSettings::printerName(const QString& id) {
    // Queue addresses such as "dnssd://Canon%20SELPHY._ipp._tcp.local./" keep their host as written,
    // percent escapes included; only a well-formed address with a scheme and a host counts.
    static const QRegularExpression address(
        uR"(^[A-Za-z][A-Za-z0-9+.\-]*://(?:[^/?#@]*@)?(\[[^\]]*\]|[^/?#:\[\]]*)(?::[0-9]*)?(?:[/?#].*)?$)"_s,
        QRegularExpression::DotMatchesEverythingOption);
    // Lets through ASCII address characters and complete percent escapes. A space or a lone "%"
    // fails here, and the id is then shown unchanged.
    static const QRegularExpression wellFormed(
        uR"(^(?:[A-Za-z0-9\-._~:/?#\[\]@!$&'()*+,;=]|%[0-9A-Fa-f]{2})*$)"_s);
    if (!wellFormed.match(id).hasMatch()) {
        return id;
    }
    const QRegularExpressionMatch match = address.match(id);
    if (!match.hasMatch() || match.capturedLength(1) == 0) {
        return id;
    }
    return match.captured(1);
}

// The state is added to the name for display. A state not tested here leaves the bare name.
QString CameraSettingsLabels::label(const TetheredCameraInfo& camera) {
    const TetheredDeviceState& state = camera.state;
    if (state.is<TetheredDeviceState::Connecting>()) {
        return camera.name + u" \u00b7 connecting\u2026"_s;
    }
    if (state.is<TetheredDeviceState::Ready>()) {
        return camera.name + u" \u00b7 tethered (generic)"_s;
    }
    if (state.is<TetheredDeviceState::FileTransferOnly>()) {
        return camera.name + u" \u00b7 file transfer only"_s;
    }
    if (state.is<TetheredDeviceState::Failed>()) {
        return camera.name + u" \u00b7 not available"_s;
    }
    return camera.name;
}

// ---- Snapshot -------------------------------------------------------------------------------------

QList<VideoDeviceInfo> RemoteSettings::knownVideoDevices() const {
    // Prefers the manager's own list and queries the devices directly just when that list is
    // empty. It dereferences the engine without a test, so callers have to check `state`
    // beforehand, as `cameraSnapshot` and `cameraChoice` do.
    const QList<VideoDeviceInfo>& listed = AdminEngineAccess::camera(*state).status().videoDevices;
    if (!listed.isEmpty() || !videoDevices) {
        return listed;
    }
    return videoDevices();
}

// Returns nothing without an engine. The choices are built in a fixed order: automatic, tethered
// bodies, video devices and, if needed, the stored camera that is not connected.
std::optional<BoothSettings::CameraSettings> RemoteSettings::cameraSnapshot() const {
    if (!state) {
        return std::nullopt;
    }
    const CameraManager& manager = AdminEngineAccess::camera(*state);
    const CameraStatus& status = manager.status();

    BoothSettings::CameraSettings camera;
    camera.choices.append({kAutomatic, u"Automatic"_s});
    for (const TetheredCameraInfo& body : status.tethered) {
        camera.choices.append({kTetherPrefix + body.id, CameraSettingsLabels::label(body)});
    }
    for (const VideoDeviceInfo& device : knownVideoDevices()) {
        camera.choices.append({kVideoPrefix + device.id, device.name});
    }

    const CameraPreferences preferences(m_defaults);
    const CameraChoice stored = preferences.choice();
    camera.selected = choiceIdentifier(stored);
    const bool listed =
        std::any_of(camera.choices.cbegin(), camera.choices.cend(),
                    [&](const BoothSettings::Option& option) { return option.id == camera.selected; });
    // Keeps `selected` pointing at an entry of the list when the stored camera is unplugged. Its
    // name comes from the stored choice, since no connected device can supply it. Automatic does
    // not get here, as it was added first.
    if (!listed) {
        camera.choices.append({camera.selected, choiceName(stored) + u" (not connected)"_s});
    }
    // Falls back to the manager's device name when the status names no source for stills.
    camera.takingPhotos = status.stills ? status.stills : manager.deviceName();
    camera.note = status.note;
    camera.deleteAfterDownload = preferences.deleteAfterDownload();
    return camera;
}

// Resolves an identifier against what is connected now, and fetches the current name along with
// it. The "(not connected)" entry of a snapshot finds no device here and gives nothing, which
// `refusal` reports as a camera that is gone. Automatic is answered before the engine test because
// it depends on no device.
std::optional<CameraChoice> RemoteSettings::cameraChoice(const QString& identifier) const {
    if (identifier == kAutomatic) {
        return CameraChoice::automatic();
    }
    if (!state) {
        return std::nullopt;
    }
    for (const TetheredCameraInfo& body : AdminEngineAccess::camera(*state).status().tethered) {
        if (kTetherPrefix + body.id == identifier) {
            return CameraChoice::tethered(body.id, body.name);
        }
    }
    for (const VideoDeviceInfo& device : knownVideoDevices()) {
        if (kVideoPrefix + device.id == identifier) {
            return CameraChoice::video(device.id, device.name);
        }
    }
    return std::nullopt;
}

BoothSettings RemoteSettings::snapshot() const {
    const Platform::UserDefaults& store = *m_defaults;
    const EmailConfig email = EmailConfig::load(store);
    // Whether a key is stored, as the mailer last read it: the secret store is never asked on the GUI
    // thread.
    bool hasKey = false;

    BoothSettings settings;
    // Without an engine the snapshot is still built from the stored settings; the mail queue,
    // photo access and printer detection keep their initial values, and `hasKey` stays false.
    if (state) {
        const Mailer& mailer = AdminEngineAccess::mailer(*state);
        hasKey = mailer.hasKey();
        settings.email.queued = mailer.outbox().size();
        settings.email.lastError = mailer.lastError();
        settings.photosAccess = photosAccessText(AdminEngineAccess::photosAccess(*state));
        settings.printing.detected = AdminEngineAccess::hasPrinter(*state);
    }

    settings.printing.printers = printers ? printers() : QList<BoothSettings::Option>();
    if (const std::optional<QString> stored = store.string(AppSettings::Keys::printerName)) {
        settings.printing.selected = stored;
        const bool listed =
            std::any_of(settings.printing.printers.cbegin(), settings.printing.printers.cend(),
                        [&](const BoothSettings::Option& option) { return option.id == *stored; });
        // A stored queue that is not listed at the moment is added under a name derived from its
        // id, so the selection still has an entry to show.
        if (!listed) {
            settings.printing.printers.append({*stored, printerName(*stored)});
        }
    }

    const qint64 countdown = store.integer(AppSettings::Keys::countdown);
    // Zero lies outside the range a console may set and stands for the default: 0 reads as 3,
    // while 5 stays 5. Copies below work the same way, with 0 read as 1.
    settings.countdown = countdown == 0 ? 3 : countdown;
    const qint64 copies = store.integer(AppSettings::Keys::copies);
    settings.copies = copies == 0 || copies == 1 ? 1 : copies;
    settings.idleTimeoutSeconds = AppSettings::idleTimeoutSeconds(store);
    // These two switches are on until something is stored, so presence has to be tested first: a
    // plain boolean read could not tell a missing value from a stored false. The switches read
    // with `boolean` directly get no such treatment.
    const auto onUnlessStored = [&](const QString& name) {
        return store.contains(name) ? store.boolean(name) : true;
    };
    settings.filtersEnabled = onUnlessStored(AppSettings::Keys::filtersEnabled);
    settings.shareEnabled = onUnlessStored(AppSettings::Keys::shareEnabled);
    settings.printMode = AppSettings::printMode(store);
    settings.autoGif = store.boolean(AppSettings::Keys::autoGif);
    settings.saveToPhotos = store.boolean(AppSettings::Keys::saveToPhotos);
    settings.retakeEachPhoto = store.boolean(AppSettings::Keys::retakeEachPhoto);
    settings.skinSmoothing = AppSettings::skinSmoothing(store);

    if (offersCamera) {
        settings.camera = cameraSnapshot();
    }

    settings.email.provider = Omberly::toRaw(email.provider);
    settings.email.fromAddress = email.fromAddress;
    settings.email.fromName = email.fromName;
    settings.email.subject = email.subject;
    settings.email.body = email.body;
    settings.email.hasKey = hasKey;
    // The same two conditions as for the booth's e-mail in general: a stored key and a sender
    // containing "@". The address is not examined further.
    settings.email.ready = hasKey && email.fromAddress.contains(u'@');
    return settings;
}

// ---- Applying a change ----------------------------------------------------------------------------

std::optional<QString> RemoteSettings::refusal(const BoothSettingsChange& change,
                                               std::optional<CameraChoice>& camera) const {
    // Checks the whole change before anything is written, so a bad field late in the change does
    // not leave earlier ones stored. It has no effect beyond filling `camera`, and it ends at the
    // first refusal. The engine test comes first because the camera lookup and `write` depend on
    // it.
    if (!state) {
        return kNotReady;
    }
    if (std::optional<QString> outside = rangeRefusal(change.countdown, change.copies)) {
        return outside;
    }
    if (change.idleTimeoutSeconds &&
        (*change.idleTimeoutSeconds < 0 || *change.idleTimeoutSeconds > kMaxIdleTimeout)) {
        return kIdleRange;
    }
    if (change.printer) {
        if (const auto* chosen = change.printer->as<BoothSettingsChange::PrinterChoice::Printer>()) {
            // The length is checked before the lookup, so an overlong id is refused even if it
            // equals the stored one.
            if (chosen->id.size() > maxPrinterIDLength) {
                return unknownPrinter;
            }
            const QList<BoothSettings::Option> known = printers ? printers() : QList<BoothSettings::Option>();
            const bool listed =
                std::any_of(known.cbegin(), known.cend(),
                            [&](const BoothSettings::Option& option) { return option.id == chosen->id; });
            // Sending back the printer in force always works, even when its queue is not listed now.
            if (!listed && m_defaults->string(AppSettings::Keys::printerName) != chosen->id) {
                return unknownPrinter;
            }
        }
    }
    if (change.camera) {
        if (!offersCamera) {
            return kCameraGone;
        }
        // The resolved choice is handed on to `write`, which stores it without a second lookup; a
        // camera unplugged in between cannot change the outcome.
        camera = cameraChoice(*change.camera);
        if (!camera) {
            return kCameraGone;
        }
    }
    if (change.email) {
        const BoothSettingsChange::EmailChange& email = *change.email;
        // `write` dereferences the same conversion without a test and relies on this check.
        if (!Omberly::fromRaw<EmailProvider>(email.provider)) {
            return kUnknownEmailService;
        }
        for (const QString* text : {&email.fromAddress, &email.fromName, &email.subject, &email.body}) {
            // The limit applies to each text by itself: 4000 visible characters pass, 4001 do not.
            if (visibleLength(*text) > kMaxEmailTextLength) {
                return kTextTooLong;
            }
        }
    }
    if (change.emailKey) {
        // Removing the key needs no check; just a new key is examined.
        if (const auto* set = change.emailKey->as<BoothSettingsChange::SecretChange::Set>()) {
            if (std::optional<QString> refused = emailKeyRefusal(set->key)) {
                return refused;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> RemoteSettings::emailKeyRefusal(const QString& key) {
    // Measured after trimming, in the form `writeEmailKey` stores. A key of nothing but whitespace
    // counts as empty and is refused, so it cannot be mistaken for a removal.
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty() || visibleLength(trimmed) > kMaxAPIKeyLength) {
        return kBadAPIKey;
    }
    return std::nullopt;
}

// An absent key means removal. It works from its argument and the secret store alone, so `apply`
// can run it on another thread after this object is gone.
std::optional<QString> RemoteSettings::writeEmailKey(const std::optional<QString>& key) {
    if (key) {
        if (!SecretStore::set(key->trimmed(), emailKeyAccount)) {
            return kKeyNotStored;
        }
    } else if (!SecretStore::set(std::nullopt, emailKeyAccount)) {
        return kKeyNotRemoved;
    }
    return std::nullopt;
}

std::optional<QString> RemoteSettings::write(const BoothSettingsChange& change,
                                             const std::optional<CameraChoice>& camera) {
    using Keys = AppSettings::Keys;
    // Needs a change that `refusal` has accepted: the engine and the e-mail provider are
    // dereferenced without a test. Nothing is rolled back, so when a write fails, the settings
    // stored before it stay stored.
    Platform::UserDefaults& store = *m_defaults;
    AppState& engine = *state;

    if (change.countdown && !store.set(Keys::countdown, *change.countdown)) {
        return kSettingsNotSaved;
    }
    if (change.copies && !store.set(Keys::copies, *change.copies)) {
        return kSettingsNotSaved;
    }
    if (change.idleTimeoutSeconds) {
        if (!store.set(Keys::idleTimeout, *change.idleTimeoutSeconds)) {
            return kSettingsNotSaved;
        }
        // Reads the value back through `AppSettings`, so the running wait follows the same
        // interpretation as later reads. Zero restarts it with no duration; 90 becomes 90000
        // milliseconds.
        const qint64 seconds = AppSettings::idleTimeoutSeconds(store);
        AdminEngineAccess::restartIdleWait(
            engine, seconds == 0 ? std::nullopt
                                 : std::optional(std::chrono::milliseconds(std::chrono::seconds(seconds))));
    }
    // In the order the settings are written; the first that fails stops the change.
    const auto writeFlag = [&](const QString& key, const std::optional<bool>& value) {
        // A flag the change does not mention counts as written, which lets the callers chain
        // several flags with `||` and stop at the first real failure.
        return !value || store.set(key, *value);
    };
    if (!writeFlag(Keys::filtersEnabled, change.filtersEnabled)) {
        return kSettingsNotSaved;
    }
    if (change.printMode && !store.set(Keys::printMode, Omberly::toRaw(*change.printMode))) {
        return kSettingsNotSaved;
    }
    if (!writeFlag(Keys::shareEnabled, change.shareEnabled) || !writeFlag(Keys::autoGif, change.autoGif) ||
        !writeFlag(Keys::retakeEachPhoto, change.retakeEachPhoto)) {
        return kSettingsNotSaved;
    }
    if (change.skinSmoothing && !store.set(Keys::skinSmoothing, Omberly::toRaw(*change.skinSmoothing))) {
        return kSettingsNotSaved;
    }
    if (change.saveToPhotos) {
        if (!store.set(Keys::saveToPhotos, *change.saveToPhotos)) {
            return kSettingsNotSaved;
        }
        // Access is requested after the setting has been stored, and just when saving is switched
        // on; switching it off asks for nothing.
        if (*change.saveToPhotos) {
            AdminEngineAccess::requestPhotosAccessLater(engine);
        }
    }
    if (change.printer) {
        const auto* chosen = change.printer->as<BoothSettingsChange::PrinterChoice::Printer>();
        // Any choice other than a named printer removes the stored name, after which a snapshot
        // carries no stored selection.
        const bool written =
            chosen ? store.set(Keys::printerName, chosen->id) : store.remove(Keys::printerName);
        if (!written) {
            return kSettingsNotSaved;
        }
    }
    CameraPreferences preferences(m_defaults);
    if (change.deleteAfterDownload && !preferences.setDeleteAfterDownload(*change.deleteAfterDownload)) {
        return kSettingsNotSaved;
    }
    if (camera) {
        // Stored before it is applied, because the routine from `forBooth` reads the stored
        // choice. If storing fails, the running camera is left alone.
        if (!preferences.setChoice(*camera)) {
            return kSettingsNotSaved;
        }
        if (applyCamera) {
            applyCamera(AdminEngineAccess::camera(engine));
        }
    }
    if (change.email) {
        // The e-mail settings are replaced as a group, not merged field by field. Just the sender
        // address is trimmed; name, subject and body are kept as typed.
        EmailConfig config;
        config.provider = *Omberly::fromRaw<EmailProvider>(change.email->provider);
        config.fromAddress = trimmedOfSpaces(change.email->fromAddress);
        config.fromName = change.email->fromName;
        config.subject = change.email->subject;
        config.body = change.email->body;
        if (!config.save(store)) {
            return kSettingsNotSaved;
        }
    }
    // The key goes last, on the secret store's thread (see apply).
    return std::nullopt;
}

// The synchronous path: it checks and writes, but does not store an e-mail key or refresh the
// mailer and the active event. Those steps belong to `apply`.
std::optional<QString> RemoteSettings::store(const BoothSettingsChange& change) {
    std::optional<CameraChoice> camera;
    if (const std::optional<QString> refused = refusal(change, camera)) {
        return refused;
    }
    return write(change, camera);
}

QCoro::Task<std::optional<QString>> RemoteSettings::apply(BoothSettingsChange change) {
    std::optional<CameraChoice> camera;
    // A refused change ends here, before any write and without the refresh at the end.
    if (const std::optional<QString> refused = refusal(change, camera)) {
        co_return refused;
    }
    std::optional<QString> failed = write(change, camera);
    // What follows may outlive this object (a console's request does not keep it): only copies.
    const QPointer<AppState> engine = state;
    const std::shared_ptr<Platform::UserDefaults> defaults = m_defaults;
    // The key is left untouched when an earlier setting could not be written, so the first failure
    // is the one reported.
    if (!failed && change.emailKey) {
        // A keyring may take seconds to answer, or wait for an unlock: never on the GUI thread.
        const auto* set = change.emailKey->as<BoothSettingsChange::SecretChange::Set>();
        // Copied out of the change as a plain optional: a value to store, or nothing to remove the
        // key. The job below captures this copy and not `this`.
        const std::optional<QString> key = set ? std::optional<QString>(set->key) : std::nullopt;
        const QFuture<std::optional<QString>> storing =
            SecretStore::later([key] { return writeEmailKey(key); });
        failed = co_await storing;
    }
    // The engine may have been destroyed during the wait. What was written stays stored, so the
    // result is still returned; there is just nothing left to refresh.
    if (!engine) {
        co_return failed;
    }
    // Whatever was written takes effect, also when a later write failed.
    if (change.email || change.emailKey) {
        // Loaded from the defaults instead of taken from the change, so the mailer gets what was
        // really stored, even if the e-mail settings were not written. It is set before due
        // e-mails are sent, so that they go out with the new configuration.
        AdminEngineAccess::mailer(*engine).config = EmailConfig::load(*defaults);
        AdminEngineAccess::refreshEmailAvailability(*engine);
        AdminEngineAccess::sendDueEmailsLater(*engine);
    }
    // Runs for every change that passed the check, including one without e-mail settings, so the
    // active event is reloaded against the booth-wide values as they are now.
    AdminEngineAccess::reloadActiveEvent(*engine);
    co_return failed;
}

} // namespace Snapwell
