#pragma once

// The few Canon SDK types, values and entry points the bridge uses, declared by us. The library
// itself is found at run time (EDSDKLibrary); nothing of the vendor's is compiled in.

#include <cstdint>

namespace EDSDK {

using Error = std::uint32_t;
// Every SDK object (camera list, camera, stream, live view image, directory item) is an opaque
// reference that the SDK counts; the holder gives it back with Release.
using Ref = void*;

inline constexpr Error noError = 0;
// The shutter press failed because the camera could not focus.
inline constexpr Error autofocusFailed = 0x8D01;

// Object events: the mask that registers for all of them, and a directory item asking to be transferred.
inline constexpr std::uint32_t objectEventAll = 0x200;
inline constexpr std::uint32_t objectEventRequestTransfer = 0x208;

// Properties and their values.
inline constexpr std::uint32_t propertySaveTo = 0x0B;
inline constexpr std::uint32_t saveToHost = 2;
inline constexpr std::uint32_t propertyEvfOutputDevice = 0x500;
inline constexpr std::uint32_t evfOutputCamera = 1;
inline constexpr std::uint32_t evfOutputComputer = 2;
inline constexpr std::uint32_t propertyEvfMode = 0x501;
inline constexpr std::uint32_t evfModeOn = 1;

// The shutter button command and its states.
inline constexpr std::uint32_t commandShutterButton = 4;
inline constexpr std::int32_t shutterReleased = 0;
inline constexpr std::int32_t shutterPressedCompletely = 3;
inline constexpr std::int32_t shutterPressedCompletelyWithoutAF = 0x10003;

inline constexpr int textLength = 256;

struct DeviceInfo {
    char portName[textLength];
    char deviceDescription[textLength];
    std::uint32_t deviceSubType;
    std::uint32_t reserved;
};

// Room the host offers for pictures saved to it.
struct Capacity {
    std::int32_t numberOfFreeClusters;
    std::int32_t bytesPerSector;
    std::int32_t reset;
};

struct DirectoryItemInfo {
    std::uint64_t size;
    std::int32_t isFolder;
    std::uint32_t groupID;
    std::uint32_t option;
    char fileName[textLength];
    std::uint32_t format;
    std::uint32_t dateTime;
};

using ObjectEventHandler = Error (*)(std::uint32_t event, Ref object, void* context);

// Entry points, one type per symbol the bridge looks up.
using InitializeSDKFunction = Error (*)();
using TerminateSDKFunction = Error (*)();
using GetCameraListFunction = Error (*)(Ref* cameraList);
using GetChildCountFunction = Error (*)(Ref parent, std::uint32_t* count);
using GetChildAtIndexFunction = Error (*)(Ref parent, std::int32_t index, Ref* child);
using ReleaseFunction = std::uint32_t (*)(Ref object);
using OpenSessionFunction = Error (*)(Ref camera);
using CloseSessionFunction = Error (*)(Ref camera);
using SetObjectEventHandlerFunction = Error (*)(Ref camera, std::uint32_t events, ObjectEventHandler handler,
                                                void* context);
using GetDeviceInfoFunction = Error (*)(Ref camera, DeviceInfo* info);
using SetPropertyDataFunction = Error (*)(Ref object, std::uint32_t property, std::int32_t parameter,
                                          std::uint32_t size, const void* data);
using SetCapacityFunction = Error (*)(Ref camera, Capacity capacity);
using SendCommandFunction = Error (*)(Ref camera, std::uint32_t command, std::int32_t parameter);
using CreateMemoryStreamFunction = Error (*)(std::uint64_t size, Ref* stream);
using CreateEvfImageRefFunction = Error (*)(Ref stream, Ref* evfImage);
using DownloadEvfImageFunction = Error (*)(Ref camera, Ref evfImage);
using GetPointerFunction = Error (*)(Ref stream, void** pointer);
using GetLengthFunction = Error (*)(Ref stream, std::uint64_t* length);
using GetDirectoryItemInfoFunction = Error (*)(Ref item, DirectoryItemInfo* info);
using DownloadFunction = Error (*)(Ref item, std::uint64_t size, Ref stream);
using DownloadCompleteFunction = Error (*)(Ref item);
using DownloadCancelFunction = Error (*)(Ref item);

} // namespace EDSDK
