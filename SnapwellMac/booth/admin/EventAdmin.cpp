/*
 * Answers admin requests about events, their pictures, sessions and layouts by reading and writing
 * the engine's event store. Two kinds of layout request go to the background from perform; the
 * rest pass through handle, which has a branch for each request type. A change such as save or
 * remove looks the event up afresh, checks for a refusal, writes to the store, has the engine
 * reload its live event and then answers with the whole list. That order matters, because the list
 * takes the live event's id from the engine. Refusals are returned as failed answers carrying a
 * sentence for the operator.
 */
#include "booth/admin/EventAdmin.h"

#include "Omberly/LinkService.h"
#include "Omberly/Slug.h"
#include "Platform/UserDefaults.h"
#include "booth/admin/AdminEngineAccess.h"
#include "booth/admin/AdminLog.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "delivery/EmailConfig.h"
#include "delivery/GalleryServer.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/TemplateStore.h"
#include "online/GoogleDriveConfig.h"
#include "online/OnlineSharing.h"
#include "storage/AppSettings.h"
#include "storage/EventStore.h"
#include "storage/EventStoreFiles.h"
#include "storage/SecretStore.h"
#include "storage/UserError.h"

#include <QBuffer>
#include <QDebug>
#include <QFileInfo>
#include <QImageWriter>
#include <QTimeZone>

#include <algorithm>
#include <type_traits>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Omberly::Event;
using Omberly::Slug;
using R = AdminRequest;
using A = AdminResponse;

namespace {

// Used twice in logoThumbnail: as the bound for decoding and as the size of the thumbnail made
// from the result.
constexpr qint64 kLogoThumbnailMaxPixel = 160;

const QString kEventGone = u"That event no longer exists."_s;
const QString kPhotoGone = u"That photo no longer exists."_s;
const QString kInvalidID = u"Invalid event id."_s;
const QString kNameless = u"Give the event a name."_s;
const QString kNotSaved = u"Couldn't save the event."_s;
const QString kDeleteFailed = u"Couldn't delete: "_s;
const QString kTrashFailed = u"Couldn't move the event to the Trash."_s;
const QString kCopyNotSaved = u"Couldn't save the copy."_s;
const QString kFinishingPhoto = u"The booth is finishing this photo. Try again in a moment."_s;
const QString kUnlockElsewhere = u"Unlock is handled by the caller"_s;
const QString kSettingsElsewhere = u"Booth settings are handled by the caller"_s;
const QString kRemoteElsewhere = u"Remote control is handled by the caller"_s;
// A guest session belongs to the live event: taking that event away mid-session would leave the
// session without the event it is archived into.
const QString kDeleteDuringSession =
    u"A guest is using this event. Delete it when the booth is back on the welcome screen."_s;
const QString kActivateDuringSession =
    u"A guest is using the booth. Switch events when it's back on the welcome screen."_s;
const QString kNotMadeLive = u"Couldn't make the event live."_s;

const QString kActiveEventKey = u"activeEventID"_s;

// Encodes into memory and returns nothing when the buffer can't be opened or the writer fails, so
// no partly written picture is handed on.
std::optional<QByteArray> pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        return std::nullopt;
    }
    return bytes;
}

// A store's description may one day name a file; the operator only ever reads the sentence.
QString withoutPaths(const QString& description) {
    // A single slash replaces the whole description. With the prefix that remove puts in front,
    // the operator then reads "Couldn't delete: Couldn't move the event to the Trash."
    return description.contains(u'/') ? kTrashFailed : description;
}

} // namespace

// A caller may supply its own source of printers. The default one holds a guarded pointer, so it
// gives an empty list once the engine is gone instead of reaching into it.
EventAdmin::EventAdmin(AppState& engine, Printers printers)
    : state(engine),
      m_printers(printers ? std::move(printers) : Printers([engine = QPointer<AppState>(&engine)] {
          // As the engine's last printer probe listed them: no print command runs on the GUI thread.
          return engine ? RemoteSettings::printerOptions(engine->printQueues())
                        : QList<Omberly::BoothSettings::Option>();
      })) {}

EventAdmin::~EventAdmin() = default;

// ---- The admin window's backend --------------------------------------------------------------------

QCoro::Task<AdminResponse> EventAdmin::perform(AdminRequest request) {
    // Asking for the list also renews the e-mail flag. The key is read in the background, so
    // emailConfigured may still give the earlier answer when this list arrives.
    if (request.is<R::ListEvents>()) {
        refreshEmailConfigured();
    }
    // The request is moved into the background work and can't be used here afterwards. If that
    // work ends without an answer, the general sentence below is returned.
    if (request.is<R::LayoutArt>() || request.is<R::SaveLayoutAreas>()) {
        auto working = handleInBackground(std::move(request));
        std::optional<AdminResponse> answer = co_await working;
        co_return answer ? std::move(*answer) : A::failed(u"The booth couldn't do that."_s);
    }
    co_return handle(request);
}

void EventAdmin::refreshEmailConfigured() {
    // The sender from this booth's settings; the key from the secret store, off the GUI thread.
    const bool sender = EmailConfig::load(AdminEngineAccess::defaults(state)).fromAddress.contains(u'@');
    // The settings are read before this starts, and the lambda captures the flag's pointer and the
    // sender result rather than this, so the background work reads no member of this object.
    SecretStore::later([configured = m_emailConfigured, sender] {
        const std::optional<QString> key = SecretStore::get(SecretStore::emailAPIKeyAccount);
        // A sender, a stored key and a non-empty key are all required. The flag is written in
        // either case, so it drops back to false after a key has been removed.
        configured->store(sender && key && !key->isEmpty());
    });
}

bool EventAdmin::emailConfigured() const {
    return m_emailConfigured->load();
}

bool EventAdmin::driveConfigured() const {
    return GoogleDriveConfig::fromInstallation().isUsable();
}

OnlineLinks EventAdmin::onlineLinks(const QString& eventID) const {
    OnlineSharing& online = state.online();
    // The gallery link is asked for regardless of Drive, while the folder link is left empty
    // unless Drive is usable on this installation.
    return {online.galleryLink(eventID), driveConfigured() ? online.driveFolderLink(eventID) : std::nullopt};
}

std::optional<Omberly::ResolvedSettings> EventAdmin::boothDefaults() const {
    return AppSettings::defaults(AdminEngineAccess::defaults(state));
}

std::optional<QUrl> EventAdmin::slideshowURL(const QString& eventID) const {
    const std::optional<QString> text = state.gallery().slideshowURL(eventID);
    if (!text) {
        return std::nullopt;
    }
    // Strict parsing refuses malformed text instead of repairing it, so such text gives no address
    // at all.
    const QUrl url(*text, QUrl::StrictMode);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

QCoro::Task<AdminResponse> EventAdmin::duplicate(Omberly::Event event) {
    // Just the id is taken from the event passed in. The other overload reads the stored event
    // again, so the copy reflects what is saved and not what the caller last saw.
    co_return duplicate(event.id);
}

// One map serves the whole process, whichever EventAdmin asks. It has no lock, so its users have
// to stay on one thread.
std::map<QString, EventAdmin::LogoThumbnail>& EventAdmin::logoCache() {
    static std::map<QString, LogoThumbnail> cache;
    return cache;
}

AdminResponse EventAdmin::handle(const AdminRequest& request) {
    EventStore& store = AdminEngineAccess::events(state);
    // A picture request: the event, then the store's operation, then the live event again.
    const auto setPicture = [&](const QString& eventID, const QByteArray& image,
                                std::optional<Event> (EventStore::*set)(const QByteArray&, const Event&),
                                const QString& refusal) -> AdminResponse {
        const std::optional<Event> event = lookup(eventID);
        if (!event) {
            return A::failed(kEventGone);
        }
        // The store returns the updated event, but here only its presence counts, since the answer
        // is read from the store again. A refused picture stops before the reload.
        if (!(store.*set)(image, *event)) {
            return A::failed(refusal);
        }
        AdminEngineAccess::reloadActiveEvent(state);
        return eventList();
    };
    // Removal answers with the fresh list whatever the store returns; a missing event is the one
    // refusal.
    const auto removePicture = [&](const QString& eventID,
                                   std::optional<Event> (EventStore::*take)(const Event&)) -> AdminResponse {
        const std::optional<Event> event = lookup(eventID);
        if (!event) {
            return A::failed(kEventGone);
        }
        (store.*take)(*event);
        AdminEngineAccess::reloadActiveEvent(state);
        return eventList();
    };

    // The branch is picked at compile time for each type the request can hold. The static_assert
    // in the last branch makes a newly added type fail to build until it has a branch of its own,
    // instead of being treated as a change of layout areas.
    return std::visit(
        [&](const auto& r) -> AdminResponse {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, R::Unlock>) {
                return A::failed(kUnlockElsewhere);
            } else if constexpr (std::is_same_v<T, R::ListEvents>) {
                return eventList();
            } else if constexpr (std::is_same_v<T, R::SaveEvent>) {
                return save(r.event);
            } else if constexpr (std::is_same_v<T, R::DeleteEvent>) {
                return remove(r.id);
            } else if constexpr (std::is_same_v<T, R::ActivateEvent>) {
                return activate(r.id);
            } else if constexpr (std::is_same_v<T, R::SetLogo>) {
                return setPicture(r.eventID, r.image, &EventStore::setLogo,
                                  u"That image couldn't be used as a logo."_s);
            } else if constexpr (std::is_same_v<T, R::RemoveLogo>) {
                return removePicture(r.eventID, &EventStore::removeLogo);
            } else if constexpr (std::is_same_v<T, R::SetBackdrop>) {
                return setPicture(r.eventID, r.image, &EventStore::setBackdrop,
                                  u"That image couldn't be used as a backdrop."_s);
            } else if constexpr (std::is_same_v<T, R::RemoveBackdrop>) {
                return removePicture(r.eventID, &EventStore::removeBackdrop);
            } else if constexpr (std::is_same_v<T, R::SetStartImage>) {
                return setPicture(r.eventID, r.image, &EventStore::setStartImage,
                                  u"That image couldn't be used on the welcome screen."_s);
            } else if constexpr (std::is_same_v<T, R::RemoveStartImage>) {
                return removePicture(r.eventID, &EventStore::removeStartImage);
            } else if constexpr (std::is_same_v<T, R::Report>) {
                if (!lookup(r.eventID)) {
                    return A::failed(kEventGone);
                }
                // The report is worked out in the time zone of the machine the booth runs on, not
                // that of whoever asks.
                return A::Report{
                    Omberly::EventReport(store.activity(r.eventID), QTimeZone::systemTimeZone())};
            } else if constexpr (std::is_same_v<T, R::Sessions>) {
                if (!lookup(r.eventID)) {
                    return A::failed(kEventGone);
                }
                return sessions(r.eventID);
            } else if constexpr (std::is_same_v<T, R::SetSessionHidden>) {
                return setSessionHidden(r);
            } else if constexpr (std::is_same_v<T, R::Settings> || std::is_same_v<T, R::SaveSettings>) {
                return A::failed(kSettingsElsewhere);
            } else if constexpr (std::is_same_v<T, R::OperatorCommand>) {
                return startOver();
            } else if constexpr (std::is_same_v<T, R::RemoteIntent>) {
                return A::failed(kRemoteElsewhere);
            } else if constexpr (std::is_same_v<T, R::ListLayouts>) {
                return A::Layouts{layouts()};
            } else if constexpr (std::is_same_v<T, R::LayoutArt>) {
                // perform sends this kind and the next to the background, so these two branches
                // serve direct calls of handle.
                return layoutArt(state, r.id);
            } else {
                static_assert(std::is_same_v<T, R::SaveLayoutAreas>);
                return saveAreas(r.id, r.areas);
            }
        },
        request.value);
}

// ---- Events ---------------------------------------------------------------------------------------

std::optional<Event> EventAdmin::lookup(const QString& id) {
    // Read afresh every time; an unsafe identifier, a missing or unreadable file all mean "no event".
    return AdminEngineAccess::events(state).event(id);
}

AdminResponse EventAdmin::eventList() {
    return A::Events{list()};
}

AdminEventList EventAdmin::list() {
    EventStore& store = AdminEngineAccess::events(state);
    AdminEventList result;
    result.events = store.list();
    for (const Event& event : result.events) {
        // An event without sessions gets an entry of 0, whereas an event whose logo is absent or
        // can't be read gets no thumbnail entry. Readers of the two maps have to allow for that
        // difference.
        result.sessionCounts[event.id] = store.sessions(event.id).size();
        if (const std::optional<QString> logo = store.logoURL(event)) {
            if (std::optional<QByteArray> png = logoThumbnail(*logo)) {
                result.logoThumbnails[event.id] = std::move(*png);
            }
        }
    }
    // Taken from the engine and not from the stored key, so a change of the live event shows here
    // only after the engine has reloaded.
    result.activeEventID = AdminEngineAccess::activeEvent(state).id;
    result.layouts = layouts();
    return result;
}

std::optional<QByteArray> EventAdmin::logoThumbnail(const QString& path) {
    const QFileInfo info(path);
    const QDateTime lastModified = info.lastModified();
    // A file without a date counts as made in the distant past.
    const QDateTime modified =
        lastModified.isValid() ? lastModified.toUTC() : QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    auto& cache = logoCache();
    // Path, date and size must all match. A new logo of the same size under the same path is still
    // noticed by its date. Failures are not remembered, so an unreadable file is tried again at
    // each listing.
    if (const auto cached = cache.find(path);
        cached != cache.end() && cached->second.modified == modified && cached->second.size == info.size()) {
        return cached->second.png;
    }
    // Two limits apply in turn: the file's length while reading, then the picture's dimensions
    // while decoding.
    const std::optional<QByteArray> bytes =
        EventStoreFiles::readBounded(path, ImageIOUtil::maxImageFileBytes);
    if (!bytes) {
        return std::nullopt;
    }
    const std::optional<QImage> decoded = Platform::decodeBounded(*bytes, kLogoThumbnailMaxPixel);
    if (!decoded) {
        return std::nullopt;
    }
    // When no thumbnail can be made, the decoded picture itself is encoded; it has already been
    // through the same pixel limit.
    const std::optional<QByteArray> png =
        pngOf(ImageIOUtil::thumbnail(*decoded, kLogoThumbnailMaxPixel).value_or(*decoded));
    if (!png) {
        return std::nullopt;
    }
    // The date was taken before the bytes were read. If the file is replaced in between, the
    // stored date no longer matches the new one and the next listing decodes it again.
    cache[path] = LogoThumbnail{modified, info.size(), *png};
    return png;
}

// Returns the sentence to show, or nothing when the settings are acceptable. It writes nothing, so
// save can stop on a refusal with the stored event unchanged.
std::optional<QString> EventAdmin::settingsRefusal(const Event& event) {
    const Omberly::EventSettings& settings = event.settings;
    // The same ranges as the booth-wide settings a console may set.
    if (std::optional<QString> outside = RemoteSettings::rangeRefusal(settings.countdown, settings.copies)) {
        return outside;
    }
    if (settings.printerName) {
        const QString& id = *settings.printerName;
        // Checked before the printers are listed, so an overlong id gets the same answer as an
        // unknown one without being compared with anything.
        if (id.size() > RemoteSettings::maxPrinterIDLength) {
            return RemoteSettings::unknownPrinter;
        }
        const QList<Omberly::BoothSettings::Option> known = m_printers();
        const bool listed =
            std::any_of(known.cbegin(), known.cend(),
                        [&](const Omberly::BoothSettings::Option& option) { return option.id == id; });
        // The printer in force for the booth or already stored for this event can always be sent back.
        const bool inForce = AdminEngineAccess::defaults(state).string(AppSettings::Keys::printerName) == id;
        const std::optional<Event> stored = lookup(event.id);
        const bool keptByEvent = stored && stored->settings.printerName == id;
        // One of the three reasons is enough. If an event was stored with printer A and A is no
        // longer listed, keptByEvent still holds and the event's other settings can be saved;
        // switching that event to an unlisted printer B is refused unless B is the booth's own.
        if (!listed && !inForce && !keptByEvent) {
            return RemoteSettings::unknownPrinter;
        }
    }
    return std::nullopt;
}

AdminResponse EventAdmin::save(const Event& sent) {
    // Comes first because the id is used for the lookups and the write further down.
    if (!Slug::isSafeComponent(sent.id)) {
        return A::failed(kInvalidID);
    }
    Event event = sent;
    // The trimmed name is the one stored: "  Gala " becomes "Gala", and a name of spaces alone is
    // refused as empty.
    event.name = sent.name.trimmed();
    if (event.name.isEmpty()) {
        return A::failed(kNameless);
    }
    if (const std::optional<QString> refused = settingsRefusal(event)) {
        return A::failed(*refused);
    }

    QSet<QString> known;
    for (const Omberly::LayoutSummary& layout : layouts()) {
        known.insert(layout.id);
    }
    // Unknown layouts are dropped without refusing the save, and the order of the others is kept:
    // with a and b known, the list a, c, b becomes a, b.
    event.layoutIDs.removeIf([&](const QString& id) { return !known.contains(id); });

    // Pictures change only through the picture requests; a console cannot name image files.
    if (const std::optional<Event> stored = lookup(sent.id)) {
        event.branding.logoFile = stored->branding.logoFile;
        event.branding.backdropFile = stored->branding.backdropFile;
        event.branding.startImageFile = stored->branding.startImageFile;
        // An existing event keeps its stored creation date whatever was sent. For a new event the
        // date sent is the one saved.
        event.createdAt = stored->createdAt;
    } else {
        event.branding.logoFile.reset();
        event.branding.backdropFile.reset();
        event.branding.startImageFile.reset();
    }

    if (!AdminEngineAccess::events(state).save(event)) {
        return A::failed(kNotSaved);
    }
    // Done whichever event was saved, since it may be the live one, and reached only after the
    // store has accepted it.
    AdminEngineAccess::reloadActiveEvent(state);
    AdminEngineAccess::requestPhotosAccessIfNeeded(state, event);
    return eventList();
}

AdminResponse EventAdmin::remove(const QString& id) {
    if (!lookup(id)) {
        return A::failed(kEventGone);
    }
    // During a session both the live event and the session's own event are protected, and they are
    // compared separately because they may differ. If the session belongs to A while B is live, A
    // and B are refused and C can be deleted. An empty session id equals no event.
    if (AdminEngineAccess::guestSessionOnScreen(state) &&
        (id == AdminEngineAccess::activeEvent(state).id || AdminEngineAccess::sessionEventID(state) == id)) {
        return A::failed(kDeleteDuringSession);
    }
    try {
        // Failure arrives as an exception, which skips the reload and the list below and becomes a
        // failed answer.
        AdminEngineAccess::events(state).deleteEvent(id);
    } catch (const UserError& error) {
        return A::failed(kDeleteFailed + withoutPaths(error.sentence()));
    }
    AdminEngineAccess::reloadActiveEvent(state);
    return eventList();
}

AdminResponse EventAdmin::activate(const QString& id) {
    const std::optional<Event> event = lookup(id);
    if (!event) {
        return A::failed(kEventGone);
    }
    // Choosing the event that is already live is allowed even during a session, as it takes no
    // event away from the guest.
    if (AdminEngineAccess::guestSessionOnScreen(state) && id != AdminEngineAccess::activeEvent(state).id) {
        return A::failed(kActivateDuringSession);
    }
    // The choice is stored before the engine reloads. If it can't be stored, the reload is skipped
    // and the operator is told.
    if (!AdminEngineAccess::defaults(state).set(kActiveEventKey, event->id)) {
        return A::failed(kNotMadeLive);
    }
    AdminEngineAccess::reloadActiveEvent(state);
    return eventList();
}

AdminResponse EventAdmin::sessions(const QString& eventID) {
    // The number of sessions returned is capped, so an event's list can be shorter than the count
    // shown for it in the event list.
    return A::Sessions{
        AdminEngineAccess::events(state).sessionSummaries(eventID, Omberly::LinkService::maxSessionsListed)};
}

AdminResponse EventAdmin::setSessionHidden(const AdminRequest::SetSessionHidden& request) {
    // The event is looked up first, so the store isn't asked to change a session of an event that
    // can't be read. Both failures give the same sentence.
    if (!lookup(request.eventID) ||
        !AdminEngineAccess::events(state).setHidden(request.hidden, request.session, request.eventID)) {
        return A::failed(kPhotoGone);
    }
    return sessions(request.eventID);
}

AdminResponse EventAdmin::startOver() {
    const Omberly::BoothScreen screen = AdminEngineAccess::screen(state);
    // Processing is the one screen that blocks this; from the others the session is ended at once.
    if (screen == Omberly::BoothScreen::processing) {
        return A::failed(kFinishingPhoto);
    }
    qCInfo(lcAdmin).noquote() << QString(u"EventAdmin: operator ended the session from a console (was "_s +
                                         Omberly::toRaw(screen) + u')');
    AdminEngineAccess::startOver(state);
    return A::Done{};
}

// ---- Duplicating ----------------------------------------------------------------------------------

QString EventAdmin::copyName(const QString& name, const QSet<QString>& taken) {
    const QString first = name + u" copy"_s;
    if (!taken.contains(first)) {
        return first;
    }
    // Numbering starts at 2, the unnumbered copy being the first. With "Gala copy" and "Gala copy
    // 2" taken, counter 2 fails and 3 gives "Gala copy 3". The suffix is not parsed, so copying
    // "Gala copy" starts from "Gala copy copy". The loop ends because the set of taken names is
    // finite.
    for (qint64 counter = 2;; ++counter) {
        QString candidate = name + u" copy "_s + QString::number(counter);
        if (!taken.contains(candidate)) {
            return candidate;
        }
    }
}

AdminResponse EventAdmin::duplicate(const QString& id) {
    const std::optional<Event> source = lookup(id);
    if (!source) {
        return A::failed(kEventGone);
    }
    EventStore& store = AdminEngineAccess::events(state);
    // One moment serves both the new id and the event made from it, so the two can't fall on
    // different sides of a clock change.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QSet<QString> taken;
    for (const Event& event : store.list()) {
        taken.insert(event.name);
    }
    const QString name = copyName(source->name, taken);
    Omberly::EventBranding branding = source->branding;
    // The file names point at the source's pictures, so the copy starts without them and gains its
    // own through the store below. The rest of the branding is carried over.
    branding.logoFile.reset();
    branding.backdropFile.reset();
    branding.startImageFile.reset();
    const Event made(Event::makeID(name, now), name, now, source->layoutIDs, source->settings, branding,
                     QDateTime::currentDateTimeUtc());

    // Stored before any picture is copied, so a failure here leaves no pictures to deal with, and
    // the steps below start from the event as the store returned it.
    std::optional<Event> copy = store.save(made);
    if (!copy) {
        return A::failed(kCopyNotSaved);
    }
    // Each picture that can be copied replaces the copy with the store's updated event; one that
    // cannot is left out without a word.
    if (const std::optional<QString> logo = store.logoURL(*source)) {
        if (std::optional<Event> updated = store.setLogoFromFile(*logo, *copy)) {
            // The next picture must build on this updated event. Passing the earlier one on would
            // hand the store a copy that knows nothing of the logo just added.
            copy = std::move(updated);
        }
    }
    // Unlike the logo, which the store takes from a file, these pictures are handed over as bytes,
    // so they are read here under the size limit. The method pointer chooses which picture is set.
    const auto copyPicture = [&](const std::optional<QString>& file,
                                 std::optional<Event> (EventStore::*set)(const QByteArray&, const Event&)) {
        if (!file) {
            return;
        }
        const std::optional<QByteArray> bytes =
            EventStoreFiles::readBounded(*file, ImageIOUtil::maxImageFileBytes);
        if (!bytes) {
            return;
        }
        if (std::optional<Event> updated = (store.*set)(*bytes, *copy)) {
            copy = std::move(updated);
        }
    };
    copyPicture(store.backdropURL(*source), &EventStore::setBackdrop);
    copyPicture(store.startImageURL(*source), &EventStore::setStartImage);
    // The copy is not made live, so the engine isn't asked to reload before the list is built.
    return eventList();
}

} // namespace Snapwell
