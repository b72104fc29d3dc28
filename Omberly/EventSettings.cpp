/*
 * Lays an event's own settings over the booth defaults: a value the event has wins, an absent one
 * is taken from the booth, and the two print limits follow a rule of their own. The liveSlideshow,
 * consentText and optInText fields take no part in this.
 */
#include "Omberly/EventSettings.h"

namespace Omberly {

namespace {

// A stored limit of 0 or less lifts the booth's limit instead of falling back to it.
std::optional<qint64> resolvedLimit(const std::optional<qint64>& own, const std::optional<qint64>& fallback) {
    // With a booth limit of 5, an absent own limit gives 5, an own limit of 3 gives 3, and an own
    // limit of 0 gives no limit.
    if (!own) {
        return fallback;
    }
    return *own >= 1 ? own : std::nullopt;
}

} // namespace

ResolvedSettings EventSettings::resolved(const ResolvedSettings& defaults) const {
    const ResolvedSettings& d = defaults;
    // The initialisers must follow the member order of ResolvedSettings. A member left out would
    // still compile and silently ignore both the event and the booth.
    return ResolvedSettings{
        .countdown = countdown.value_or(d.countdown),
        .copies = copies.value_or(d.copies),
        .shareEnabled = shareEnabled.value_or(d.shareEnabled),
        .filtersEnabled = filtersEnabled.value_or(d.filtersEnabled),
        .printerName = printerName ? printerName : d.printerName,
        .publicGallery = publicGallery.value_or(d.publicGallery),
        .gifEnabled = gifEnabled.value_or(d.gifEnabled),
        .boomerangEnabled = boomerangEnabled.value_or(d.boomerangEnabled),
        .emailEnabled = emailEnabled.value_or(d.emailEnabled),
        .phoneCollectionEnabled = phoneCollectionEnabled.value_or(d.phoneCollectionEnabled),
        .printLimitPerSession = resolvedLimit(printLimitPerSession, d.printLimitPerSession),
        .printLimitPerEvent = resolvedLimit(printLimitPerEvent, d.printLimitPerEvent),
        .saveToPhotos = saveToPhotos.value_or(d.saveToPhotos),
        .autoGif = autoGif.value_or(d.autoGif),
        .printMode = printMode.value_or(d.printMode),
        .retakeEachPhoto = retakeEachPhoto.value_or(d.retakeEachPhoto),
        .skinSmoothing = skinSmoothing.value_or(d.skinSmoothing),
        .cloudUpload = cloudUpload.value_or(d.cloudUpload),
        .driveUpload = driveUpload.value_or(d.driveUpload),
    };
}

size_t qHash(const EventSettings& settings, size_t seed) {
    return hashRecord(seed, settings);
}

} // namespace Omberly
