/*
 * Reads and writes the camera settings directly in the user-defaults store and caches nothing, so
 * a getter asks the store at every call. A camera choice spans two keys: a raw string whose prefix
 * gives the kind and whose rest is the id, and a separate display name. Setters return the store's
 * result and emit no signal, so a changed orientation has to be announced separately through
 * postOrientationChanged().
 */
#include "camera/CameraPreferences.h"

#include <QJsonValue>

namespace Snapwell {

namespace {
// Raw forms of the stored choice; the prefixes are case-sensitive.
const QString kAutomaticRaw = QStringLiteral("auto");
const QString kTetherPrefix = QStringLiteral("tether:");
const QString kVideoPrefix = QStringLiteral("video:");
} // namespace

CameraPreferencesNotifier* CameraPreferences::notifier() {
    // Never destroyed: receivers may disconnect from it during shutdown in any order.
    static auto* const instance = new CameraPreferencesNotifier;
    return instance;
}

void CameraPreferences::postOrientationChanged() {
    emit notifier()->orientationChanged();
}

// Copies of this object share one store. The pointer is dereferenced unchecked, so it must not be
// null.
CameraPreferences::CameraPreferences(std::shared_ptr<Platform::UserDefaults> defaults)
    : m_defaults(std::move(defaults)) {}

// "tether:42" gives a tethered choice with id "42", and "video:42" a video one. "Tether:42" misses
// the case-sensitive prefix and reads as automatic, as a missing key does. A missing name becomes
// an empty string.
CameraChoice CameraPreferences::choice() const {
    const QString raw = m_defaults->string(Keys::cameraChoice).value_or(kAutomaticRaw);
    const QString name = m_defaults->string(Keys::cameraChoiceName).value_or(QString());
    if (raw.startsWith(kTetherPrefix)) {
        return CameraChoice::tethered(raw.mid(kTetherPrefix.size()), name);
    }
    if (raw.startsWith(kVideoPrefix)) {
        return CameraChoice::video(raw.mid(kVideoPrefix.size()), name);
    }
    return CameraChoice::automatic();
}

bool CameraPreferences::setChoice(const CameraChoice& choice) {
    if (const auto* tethered = choice.as<CameraChoice::Tethered>()) {
        // The id is written first and its result kept, so the name is still written when the id
        // fails. The two writes are not atomic: false can mean that just one key changed.
        const bool rawWritten = m_defaults->set(Keys::cameraChoice, QString(kTetherPrefix + tethered->id));
        return m_defaults->set(Keys::cameraChoiceName, tethered->name) && rawWritten;
    }
    if (const auto* video = choice.as<CameraChoice::Video>()) {
        const bool rawWritten = m_defaults->set(Keys::cameraChoice, QString(kVideoPrefix + video->id));
        return m_defaults->set(Keys::cameraChoiceName, video->name) && rawWritten;
    }
    const bool rawWritten = m_defaults->set(Keys::cameraChoice, kAutomaticRaw);
    return m_defaults->remove(Keys::cameraChoiceName) && rawWritten;
}

std::optional<QString> CameraPreferences::previewID() const {
    return m_defaults->string(Keys::cameraPreviewID);
}

bool CameraPreferences::setPreviewID(const std::optional<QString>& id) {
    return id ? m_defaults->set(Keys::cameraPreviewID, *id) : m_defaults->remove(Keys::cameraPreviewID);
}

bool CameraPreferences::upsideDown() const {
    return m_defaults->boolean(Keys::cameraUpsideDown);
}
bool CameraPreferences::setUpsideDown(bool value) {
    return m_defaults->set(Keys::cameraUpsideDown, value);
}
bool CameraPreferences::vendorLiveView() const {
    return m_defaults->boolean(Keys::tetherVendorLiveView);
}
bool CameraPreferences::setVendorLiveView(bool value) {
    return m_defaults->set(Keys::tetherVendorLiveView, value);
}
bool CameraPreferences::deleteAfterDownload() const {
    return m_defaults->boolean(Keys::tetherDeleteAfterDownload);
}
bool CameraPreferences::setDeleteAfterDownload(bool value) {
    return m_defaults->set(Keys::tetherDeleteAfterDownload, value);
}

} // namespace Snapwell

// Compiled here rather than in the library's shared moc unit, so users of this file link only what they use.
#include "moc_CameraPreferences.cpp"
