/*
 * Opens the Canon SDK with dlopen and fills a table of function pointers from it, so the program
 * itself needs no link to the vendor's library. The names to try go from candidates() to load(),
 * and shared() keeps the outcome for the whole process. EDSDKObject returns its reference through
 * that shared table, so the references it holds must come from the same library.
 */
#include "EDSDKBridge/EDSDKLibrary.h"

#include "EDSDKBridge/EDSDKLog.h"

#include <QDebug>
#include <QFile>

#include <dlfcn.h>

#include <mutex>
#include <utility>

namespace {

// The name the SDK's Linux library is installed under.
const QStringList kStandardNames = {QStringLiteral("libEDSDK.so")};

template <class Function>
bool resolve(void* handle, const char* name, Function& function) {
    // The cast takes its type from the field passed in. dlsym matches the name alone, so a wrong
    // signature in EDSDKTypes.h would still load.
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

} // namespace

QStringList EDSDKLibrary::candidates() {
    if (!qEnvironmentVariableIsSet(environmentVariable)) {
        return kStandardNames;
    }
    // "/a/x.so::/b/y.so" gives two paths. A variable that is set but empty gives none, so load()
    // then returns null without trying the standard name.
    return qEnvironmentVariable(environmentVariable).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

std::unique_ptr<EDSDKLibrary> EDSDKLibrary::load(const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        // RTLD_NOW makes a library with unresolved functions fail here instead of at a later call;
        // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
        void* handle = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            continue;
        }
        std::unique_ptr<EDSDKLibrary> library(new EDSDKLibrary);
        library->m_path = candidate;
        const char* missing = nullptr;
        // After the first miss the remaining calls do nothing, so the warning names the first
        // absent symbol.
        const auto need = [&](const char* name, auto& function) {
            if (missing == nullptr && !resolve(handle, name, function)) {
                missing = name;
            }
        };
        need("EdsInitializeSDK", library->initializeSDK);
        need("EdsTerminateSDK", library->terminateSDK);
        need("EdsGetCameraList", library->getCameraList);
        need("EdsGetChildCount", library->getChildCount);
        need("EdsGetChildAtIndex", library->getChildAtIndex);
        need("EdsRelease", library->release);
        need("EdsOpenSession", library->openSession);
        need("EdsCloseSession", library->closeSession);
        need("EdsSetObjectEventHandler", library->setObjectEventHandler);
        need("EdsGetDeviceInfo", library->getDeviceInfo);
        need("EdsSetPropertyData", library->setPropertyData);
        need("EdsSetCapacity", library->setCapacity);
        need("EdsSendCommand", library->sendCommand);
        need("EdsCreateMemoryStream", library->createMemoryStream);
        need("EdsCreateEvfImageRef", library->createEvfImageRef);
        need("EdsDownloadEvfImage", library->downloadEvfImage);
        need("EdsGetPointer", library->getPointer);
        need("EdsGetLength", library->getLength);
        need("EdsGetDirectoryItemInfo", library->getDirectoryItemInfo);
        need("EdsDownload", library->download);
        need("EdsDownloadComplete", library->downloadComplete);
        need("EdsDownloadCancel", library->downloadCancel);
        if (missing != nullptr) {
            qCWarning(lcEdsdk).noquote() << QStringLiteral("EDSDK: %1 lacks %2; not used")
                                                .arg(candidate, QString::fromLatin1(missing));
            // Pointers already filled in lead into this handle, but they go with the library
            // object as this pass ends.
            dlclose(handle);
            continue;
        }
        // Never closed: the SDK may keep threads of its own running until the process ends.
        return library;
    }
    return nullptr;
}

const EDSDKLibrary* EDSDKLibrary::shared() {
    static std::once_flag once;
    static std::unique_ptr<EDSDKLibrary> library;
    // Threads arriving during the first lookup wait for it. A null result is kept too, so an SDK
    // installed later is found only after a restart.
    std::call_once(once, [] {
        const QStringList names = candidates();
        library = load(names);
        if (library) {
            qCInfo(lcEdsdk).noquote() << QStringLiteral("EDSDK: using %1").arg(library->path());
        } else {
            qCInfo(lcEdsdk).noquote() << QStringLiteral("EDSDK: no Canon SDK library found (looked for %1)")
                                             .arg(names.join(QStringLiteral(", ")));
        }
    });
    return library.get();
}

EDSDKObject& EDSDKObject::operator=(EDSDKObject&& other) noexcept {
    // Without this check, a self-move would release the reference it should keep.
    if (this != &other) {
        reset();
        m_ref = other.take();
    }
    return *this;
}

// Leaves the holder empty, so its destructor releases nothing and the caller now owns the
// reference.
EDSDK::Ref EDSDKObject::take() {
    return std::exchange(m_ref, nullptr);
}

void EDSDKObject::reset() {
    if (m_ref == nullptr) {
        return;
    }
    // An object only exists when the library handed it out.
    if (const EDSDKLibrary* library = EDSDKLibrary::shared()) {
        library->release(m_ref);
    }
    // Cleared so that a second reset() or the destructor cannot release it twice.
    m_ref = nullptr;
}
