#include "Omberly/EventSettings.h"

#include "Omberly/Hashing.h"

#include <type_traits>

namespace Omberly {

namespace {

// Visits every field with its member name, in declaration order; coding and hashing share it.
template <class Settings, class Visit>
void forEachField(Settings& s, Visit&& visit) {
    visit(QStringLiteral("countdown"), s.countdown);
    visit(QStringLiteral("copies"), s.copies);
    visit(QStringLiteral("shareEnabled"), s.shareEnabled);
    visit(QStringLiteral("filtersEnabled"), s.filtersEnabled);
    visit(QStringLiteral("printerName"), s.printerName);
    visit(QStringLiteral("publicGallery"), s.publicGallery);
    visit(QStringLiteral("liveSlideshow"), s.liveSlideshow);
    visit(QStringLiteral("gifEnabled"), s.gifEnabled);
    visit(QStringLiteral("boomerangEnabled"), s.boomerangEnabled);
    visit(QStringLiteral("emailEnabled"), s.emailEnabled);
    visit(QStringLiteral("phoneCollectionEnabled"), s.phoneCollectionEnabled);
    visit(QStringLiteral("printLimitPerSession"), s.printLimitPerSession);
    visit(QStringLiteral("printLimitPerEvent"), s.printLimitPerEvent);
    visit(QStringLiteral("consentText"), s.consentText);
    visit(QStringLiteral("optInText"), s.optInText);
    visit(QStringLiteral("saveToPhotos"), s.saveToPhotos);
    visit(QStringLiteral("autoGif"), s.autoGif);
    visit(QStringLiteral("printMode"), s.printMode);
    visit(QStringLiteral("retakeEachPhoto"), s.retakeEachPhoto);
    visit(QStringLiteral("skinSmoothing"), s.skinSmoothing);
    visit(QStringLiteral("cloudUpload"), s.cloudUpload);
    visit(QStringLiteral("driveUpload"), s.driveUpload);
}

// A stored limit of 0 or less lifts the booth's limit instead of falling back to it.
std::optional<qint64> resolvedLimit(const std::optional<qint64>& own, const std::optional<qint64>& fallback) {
    if (!own) {
        return fallback;
    }
    return *own >= 1 ? own : std::nullopt;
}

} // namespace

ResolvedSettings EventSettings::resolved(const ResolvedSettings& defaults) const {
    const ResolvedSettings& d = defaults;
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
    forEachField(settings,
                 [&](const QString&, const auto& field) { seed = hashCombine(seed, hashValue(field)); });
    return seed;
}

QJsonValue JSONCoder<EventSettings>::encode(const EventSettings& settings) {
    JSONObjectWriter out;
    forEachField(settings, [&](const QString& key, const auto& field) { out.put(key, field); });
    return out.take();
}

EventSettings JSONCoder<EventSettings>::decode(const JSONValue& in) {
    in.object();
    EventSettings settings;
    forEachField(settings, [&](const QString& key, auto& field) {
        using Value = typename std::remove_reference_t<decltype(field)>::value_type;
        field = in.optional<Value>(key);
    });
    return settings;
}

} // namespace Omberly
