#pragma once

// A stand-in for the Canon SDK library, built by the tests as a shared library of its own. The bridge
// finds it through LUMABO_EDSDK_LIBRARY; the tests script it through the functions below (the test
// program links the same library, so both see one state).

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace FakeEDSDK {

struct File {
    std::string name;
    std::string bytes;
    std::optional<std::uint64_t> reportedSize; // the size the camera claims; the byte count when absent
};

// Back to a body with one camera, a working SDK and no scripted answers.
void reset();

void setInitializeError(std::uint32_t error);
void setCameraCount(int count);
// The camera shows up only from this call of EdsGetCameraList on (1 is the first).
void setCameraAppearsOnListCall(int call);
void setCameraListError(std::uint32_t error);
void setOpenSessionError(std::uint32_t error);
// Nothing makes EdsGetDeviceInfo fail.
void setDeviceDescription(std::optional<std::string> description);

// Answers of successive shutter presses (releases always succeed); 0 once they are used up.
void setShutterAnswers(std::vector<std::uint32_t> answers);
// The files the camera offers after each accepted press, in order.
void setShotFiles(std::vector<File> files);
void setDownloadError(std::uint32_t error);
// Offers a file now, from the calling thread, as the SDK would from its own.
void offerFile(const File& file);

// The live view picture; empty means "no frame ready".
void setEvfFrame(std::string bytes);
// While held, live view downloads wait; evfWaiting() counts the waiting ones.
void holdEvf(bool hold);
int evfWaiting();

// Calls in order, with their arguments where the tests look at them, e.g. "EdsSendCommand 4 3",
// "EdsSetPropertyData 0x501 1", "EdsDownloadCancel IMG_0001.CR3".
std::vector<std::string> calls();
int count(const std::string& entryPoint);
// SDK objects handed out and not yet released.
int liveObjects();
bool eventHandlerRegistered();

} // namespace FakeEDSDK

// Points the bridge at the fake; call before the first use of the SDK in the process.
inline void useFakeEDSDK() {
    setenv("LUMABO_EDSDK_LIBRARY", LUMABO_FAKE_EDSDK_PATH, 1);
}
