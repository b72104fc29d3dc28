#pragma once

#include "Omberly/PrintMode.h"
#include "Omberly/RecordCoding.h"
#include "Omberly/ResolvedSettings.h"

#include <QString>

#include <optional>

namespace Omberly {

// An event's own settings. Every field is an override: absent means "Booth default".
struct EventSettings {
    std::optional<qint64> countdown{};
    std::optional<qint64> copies{};
    std::optional<bool> shareEnabled{};
    std::optional<bool> filtersEnabled{};
    std::optional<QString> printerName{};
    std::optional<bool> publicGallery{};
    std::optional<bool> liveSlideshow{}; // read by the web gallery directly; has no booth default
    std::optional<bool> gifEnabled{};
    std::optional<bool> boomerangEnabled{};
    std::optional<bool> emailEnabled{};
    std::optional<bool> phoneCollectionEnabled{};
    std::optional<qint64> printLimitPerSession{}; // 0 or less: no limit, even if the booth has one
    std::optional<qint64> printLimitPerEvent{};   // 0 or less: no limit, even if the booth has one
    std::optional<QString> consentText{};
    std::optional<QString> optInText{};
    std::optional<bool> saveToPhotos{};
    std::optional<bool> autoGif{};
    std::optional<PrintMode> printMode{};
    std::optional<bool> retakeEachPhoto{};
    std::optional<SkinSmoothing> skinSmoothing{};
    std::optional<bool> cloudUpload{};
    std::optional<bool> driveUpload{};

    // The settings in force for this event, given the booth defaults.
    ResolvedSettings resolved(const ResolvedSettings& defaults) const;

    // Every member is optional; a member of the wrong type fails the whole record.
    static constexpr auto jsonFields() {
        using E = EventSettings;
        return JSONFields(
            field(u"countdown", &E::countdown), field(u"copies", &E::copies),
            field(u"shareEnabled", &E::shareEnabled), field(u"filtersEnabled", &E::filtersEnabled),
            field(u"printerName", &E::printerName), field(u"publicGallery", &E::publicGallery),
            field(u"liveSlideshow", &E::liveSlideshow), field(u"gifEnabled", &E::gifEnabled),
            field(u"boomerangEnabled", &E::boomerangEnabled), field(u"emailEnabled", &E::emailEnabled),
            field(u"phoneCollectionEnabled", &E::phoneCollectionEnabled),
            field(u"printLimitPerSession", &E::printLimitPerSession),
            field(u"printLimitPerEvent", &E::printLimitPerEvent), field(u"consentText", &E::consentText),
            field(u"optInText", &E::optInText), field(u"saveToPhotos", &E::saveToPhotos),
            field(u"autoGif", &E::autoGif), field(u"printMode", &E::printMode),
            field(u"retakeEachPhoto", &E::retakeEachPhoto), field(u"skinSmoothing", &E::skinSmoothing),
            field(u"cloudUpload", &E::cloudUpload), field(u"driveUpload", &E::driveUpload));
    }

    friend bool operator==(const EventSettings&, const EventSettings&) = default;
};

size_t qHash(const EventSettings& settings, size_t seed = 0);

} // namespace Omberly
