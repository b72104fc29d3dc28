#pragma once

#include "EDSDKBridge/EDSDKTypes.h"

#include <QString>
#include <QStringList>

#include <memory>

// The Canon SDK, opened at run time. A machine without it simply has no SDK path: every caller
// treats a missing library like an SDK that cannot start.
class EDSDKLibrary {
public:
    // Colon-separated library paths to use instead of the usual names.
    static inline const char* const environmentVariable = "LUMABO_EDSDK_LIBRARY";

    // The paths named by the environment variable when it is set (only those: a library the
    // operator points at is never silently swapped for another), else the SDK's usual names, which
    // the dynamic loader looks up in its search path.
    static QStringList candidates();
    // The first candidate that opens and has every entry point; nothing when none does.
    static std::unique_ptr<EDSDKLibrary> load(const QStringList& candidates);
    // The process's library, looked up once from candidates() on first use; null when there is none.
    // It stays loaded for the life of the process.
    static const EDSDKLibrary* shared();

    QString path() const { return m_path; }

    EDSDK::InitializeSDKFunction initializeSDK = nullptr;
    EDSDK::TerminateSDKFunction terminateSDK = nullptr;
    EDSDK::GetCameraListFunction getCameraList = nullptr;
    EDSDK::GetChildCountFunction getChildCount = nullptr;
    EDSDK::GetChildAtIndexFunction getChildAtIndex = nullptr;
    EDSDK::ReleaseFunction release = nullptr;
    EDSDK::OpenSessionFunction openSession = nullptr;
    EDSDK::CloseSessionFunction closeSession = nullptr;
    EDSDK::SetObjectEventHandlerFunction setObjectEventHandler = nullptr;
    EDSDK::GetDeviceInfoFunction getDeviceInfo = nullptr;
    EDSDK::SetPropertyDataFunction setPropertyData = nullptr;
    EDSDK::SetCapacityFunction setCapacity = nullptr;
    EDSDK::SendCommandFunction sendCommand = nullptr;
    EDSDK::CreateMemoryStreamFunction createMemoryStream = nullptr;
    EDSDK::CreateEvfImageRefFunction createEvfImageRef = nullptr;
    EDSDK::DownloadEvfImageFunction downloadEvfImage = nullptr;
    EDSDK::GetPointerFunction getPointer = nullptr;
    EDSDK::GetLengthFunction getLength = nullptr;
    EDSDK::GetDirectoryItemInfoFunction getDirectoryItemInfo = nullptr;
    EDSDK::DownloadFunction download = nullptr;
    EDSDK::DownloadCompleteFunction downloadComplete = nullptr;
    EDSDK::DownloadCancelFunction downloadCancel = nullptr;

private:
    EDSDKLibrary() = default;

    QString m_path;
};

// One SDK reference, given back to the SDK when the holder goes.
class EDSDKObject {
public:
    EDSDKObject() = default;
    explicit EDSDKObject(EDSDK::Ref ref) : m_ref(ref) {}
    ~EDSDKObject() { reset(); }
    EDSDKObject(EDSDKObject&& other) noexcept : m_ref(other.take()) {}
    EDSDKObject& operator=(EDSDKObject&& other) noexcept;
    EDSDKObject(const EDSDKObject&) = delete;
    EDSDKObject& operator=(const EDSDKObject&) = delete;

    EDSDK::Ref get() const { return m_ref; }
    EDSDK::Ref take();
    void reset();
    explicit operator bool() const { return m_ref != nullptr; }

private:
    EDSDK::Ref m_ref = nullptr;
};
