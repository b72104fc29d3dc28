#include "storage/AppSettings.h"

#include "storage/StorageLog.h"

#include <QDebug>
#include <QSet>

#include <mutex>

namespace Snapwell {

namespace {

// Fallbacks for absent keys (and for a stored 0 where 0 makes no sense).
constexpr qint64 kDefaultCountdown = 3;
constexpr qint64 kDefaultCopies = 1;
constexpr qint64 kDefaultIdleTimeout = 90;

const Platform::UserDefaults& standardDefaults() {
    // Created once; every read still goes to the store at the moment of the call.
    static const std::shared_ptr<Platform::UserDefaults> store = Platform::UserDefaults::standard();
    return *store;
}

// An integer whose stored 0 (or absence) means "use the fallback".
qint64 nonZero(const Platform::UserDefaults& store, const QString& key, qint64 fallback) {
    const qint64 value = store.integer(key);
    return value == 0 ? fallback : value;
}

// A Boolean that is on unless a value is stored: a stored false must stay false.
bool onUnlessStored(const Platform::UserDefaults& store, const QString& key) {
    return store.contains(key) ? store.boolean(key) : true;
}

// An unknown value is worth one line in the log per key and value, not one per read.
void reportUnknownOnce(const QString& key, const QString& value) {
    static std::mutex mutex;
    static QSet<QString> reported;
    std::lock_guard lock(mutex);
    if (!reported.contains(key + u'=' + value)) {
        reported.insert(key + u'=' + value);
        qCWarning(lcStorage, "AppSettings: \"%s\" holds the unknown value \"%s\"; using the default",
                  qPrintable(key), qPrintable(value));
    }
}

template <class E>
E enumeration(const Platform::UserDefaults& store, const QString& key, E fallback) {
    const std::optional<QString> text = store.string(key);
    if (!text) {
        return fallback;
    }
    if (const std::optional<E> value = Omberly::fromRaw<E>(*text)) {
        return *value;
    }
    reportUnknownOnce(key, *text);
    return fallback;
}

} // namespace

ResolvedSettings AppSettings::defaults() {
    return defaults(standardDefaults());
}

ResolvedSettings AppSettings::defaults(const Platform::UserDefaults& store) {
    return ResolvedSettings{
        .countdown = nonZero(store, Keys::countdown, kDefaultCountdown),
        .copies = nonZero(store, Keys::copies, kDefaultCopies),
        .shareEnabled = onUnlessStored(store, Keys::shareEnabled),
        .filtersEnabled = onUnlessStored(store, Keys::filtersEnabled),
        .printerName = store.string(Keys::printerName),
        .publicGallery = false,
        .gifEnabled = false,
        .boomerangEnabled = false,
        .emailEnabled = false,
        .phoneCollectionEnabled = false,
        .printLimitPerSession = std::nullopt,
        .printLimitPerEvent = std::nullopt,
        .saveToPhotos = store.boolean(Keys::saveToPhotos),
        .autoGif = store.boolean(Keys::autoGif),
        .printMode = printMode(store),
        .retakeEachPhoto = store.boolean(Keys::retakeEachPhoto),
        .skinSmoothing = skinSmoothing(store),
        .cloudUpload = store.boolean(Keys::cloudUpload),
        .driveUpload = store.boolean(Keys::driveUpload),
    };
}

PrintMode AppSettings::printMode() {
    return printMode(standardDefaults());
}

PrintMode AppSettings::printMode(const Platform::UserDefaults& store) {
    return enumeration(store, Keys::printMode, PrintMode::manual);
}

SkinSmoothing AppSettings::skinSmoothing() {
    return skinSmoothing(standardDefaults());
}

SkinSmoothing AppSettings::skinSmoothing(const Platform::UserDefaults& store) {
    return enumeration(store, Keys::skinSmoothing, SkinSmoothing::off);
}

qint64 AppSettings::idleTimeoutSeconds() {
    return idleTimeoutSeconds(standardDefaults());
}

qint64 AppSettings::idleTimeoutSeconds(const Platform::UserDefaults& store) {
    if (!store.contains(Keys::idleTimeout)) {
        return kDefaultIdleTimeout;
    }
    return std::max<qint64>(store.integer(Keys::idleTimeout), 0);
}

bool AppSettings::displayLinkEnabled() {
    return displayLinkEnabled(standardDefaults());
}

bool AppSettings::displayLinkEnabled(const Platform::UserDefaults& store) {
    return onUnlessStored(store, Keys::displayLinkEnabled);
}

} // namespace Snapwell
