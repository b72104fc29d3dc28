/*
 * Plays the camera SDK in memory: the Eds entry points work on one process-wide State, which the
 * tests script and inspect through the FakeEDSDK functions. Refs handed out are pointers to
 * Objects kept in a set, and a ref is checked against that set before it is used. A shutter press
 * or offerFile makes an item and passes it to the registered handler, which can then fetch its
 * bytes into a stream with the download calls. One mutex guards the state, and it must be free
 * whenever the handler runs, because the handler calls back into these functions.
 */
#include "FakeEDSDK.h"

#include "EDSDKBridge/EDSDKTypes.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

namespace {

// An error the fake gives for calls that make no sense in the state it is in.
constexpr EDSDK::Error kInvalid = 0x61;
// The answer of a live view download with no frame ready.
constexpr EDSDK::Error kNoFrame = 0xA102;

enum class Kind { cameraList, camera, stream, evfImage, item };

// One type serves every kind of ref, so some fields matter for only some kinds. The count starts
// at 1 for whoever receives the ref, and EdsRelease takes it down.
struct Object {
    Kind kind = Kind::item;
    int references = 1;
    std::string bytes;              // stream contents, item contents
    std::string name;               // item file name
    // A camera list keeps its number of cameras here instead.
    std::uint64_t reportedSize = 0; // item size as claimed
    // Borrowed: it adds no reference to the stream, so the stream may be gone before the image is.
    Object* stream = nullptr;       // the stream of a live view image
    bool sessionOpen = false;       // camera
};

struct State {
    std::mutex lock;
    std::condition_variable evfReleased;
    std::set<Object*> objects;
    std::vector<std::string> calls;
    EDSDK::Error initializeError = 0;
    int cameraCount = 1;
    // Compared with listCalls, which is at least 1 by then, so 0 means the camera is there from
    // the start.
    int cameraAppearsOnListCall = 0;
    int listCalls = 0;
    EDSDK::Error cameraListError = 0;
    EDSDK::Error openSessionError = 0;
    std::optional<std::string> description = std::string("Canon EOS R6");
    std::deque<EDSDK::Error> shutterAnswers;
    std::vector<FakeEDSDK::File> shotFiles;
    EDSDK::Error downloadError = 0;
    std::string evfFrame;
    bool evfHeld = false;
    int evfWaiting = 0;
    EDSDK::ObjectEventHandler handler = nullptr;
    void* context = nullptr;
};

State& state() {
    // Built on first use, and the language makes that initialisation safe when several threads
    // arrive at once.
    static State instance;
    return instance;
}

std::string hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Both called with the lock held.
Object* make(State& s, Kind kind) {
    // The set is the record of what is alive: EdsRelease removes from it, liveObjects counts it
    // and reset frees what is left in it.
    auto* made = new Object;
    made->kind = kind;
    s.objects.insert(made);
    return made;
}

void log(State& s, std::string line) {
    s.calls.push_back(std::move(line));
}

Object* object(State& s, EDSDK::Ref ref, Kind kind) {
    auto* candidate = static_cast<Object*>(ref);
    // Looks the address up before reading through it, so a released or foreign ref gives null
    // instead of a read of freed memory. The order of the two tests matters.
    if (s.objects.count(candidate) == 0 || candidate->kind != kind) {
        return nullptr;
    }
    return candidate;
}

void copyText(char* destination, const std::string& text) {
    // Longer text is cut to leave room for the terminator; the destination must hold textLength
    // characters.
    const std::size_t length = std::min(text.size(), std::size_t(EDSDK::textLength - 1));
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

} // namespace

namespace FakeEDSDK {

void reset() {
    State& s = state();
    const std::lock_guard guard(s.lock);
    // Frees objects still held from the test before, so refs kept across a reset are unknown to
    // the fake from here on. evfWaiting is left alone, because each waiting download takes back
    // its own increment.
    for (Object* leftover : s.objects) {
        delete leftover;
    }
    s.objects.clear();
    s.calls.clear();
    s.initializeError = 0;
    s.cameraCount = 1;
    s.cameraAppearsOnListCall = 0;
    s.listCalls = 0;
    s.cameraListError = 0;
    s.openSessionError = 0;
    s.description = std::string("Canon EOS R6");
    s.shutterAnswers.clear();
    s.shotFiles.clear();
    s.downloadError = 0;
    s.evfFrame.clear();
    s.evfHeld = false;
    s.handler = nullptr;
    s.context = nullptr;
}

void setInitializeError(std::uint32_t error) {
    const std::lock_guard guard(state().lock);
    state().initializeError = error;
}

void setCameraCount(int count) {
    const std::lock_guard guard(state().lock);
    state().cameraCount = count;
}

void setCameraAppearsOnListCall(int call) {
    const std::lock_guard guard(state().lock);
    state().cameraAppearsOnListCall = call;
}

void setCameraListError(std::uint32_t error) {
    const std::lock_guard guard(state().lock);
    state().cameraListError = error;
}

void setOpenSessionError(std::uint32_t error) {
    const std::lock_guard guard(state().lock);
    state().openSessionError = error;
}

void setDeviceDescription(std::optional<std::string> description) {
    const std::lock_guard guard(state().lock);
    state().description = std::move(description);
}

void setShutterAnswers(std::vector<std::uint32_t> answers) {
    const std::lock_guard guard(state().lock);
    state().shutterAnswers.assign(answers.begin(), answers.end());
}

void setShotFiles(std::vector<File> files) {
    const std::lock_guard guard(state().lock);
    state().shotFiles = std::move(files);
}

void setDownloadError(std::uint32_t error) {
    const std::lock_guard guard(state().lock);
    state().downloadError = error;
}

void offerFile(const File& file) {
    State& s = state();
    EDSDK::ObjectEventHandler handler = nullptr;
    void* context = nullptr;
    Object* item = nullptr;
    {
        const std::lock_guard guard(s.lock);
        item = make(s, Kind::item);
        item->name = file.name;
        item->bytes = file.bytes;
        // Lets a test claim a size that differs from the bytes really there; without a claim the
        // two agree.
        item->reportedSize = file.reportedSize.value_or(file.bytes.size());
        handler = s.handler;
        context = s.context;
    }
    // Outside the lock: the handler calls back into the SDK.
    if (handler != nullptr) {
        // The item's single reference goes to the handler's side, which has to release it for
        // liveObjects to fall back.
        handler(EDSDK::objectEventRequestTransfer, item, context);
        return;
    }
    // With no handler nobody received the item, so it is removed here; otherwise it would count as
    // a leak.
    const std::lock_guard guard(s.lock);
    s.objects.erase(item);
    delete item;
}

void setEvfFrame(std::string bytes) {
    const std::lock_guard guard(state().lock);
    state().evfFrame = std::move(bytes);
}

void holdEvf(bool hold) {
    {
        // Changed under the lock, so a download cannot test the flag, miss the change and then
        // sleep through the notification.
        const std::lock_guard guard(state().lock);
        state().evfHeld = hold;
    }
    state().evfReleased.notify_all();
}

int evfWaiting() {
    const std::lock_guard guard(state().lock);
    return state().evfWaiting;
}

std::vector<std::string> calls() {
    const std::lock_guard guard(state().lock);
    return state().calls;
}

int count(const std::string& entryPoint) {
    const std::lock_guard guard(state().lock);
    return static_cast<int>(
        std::count_if(state().calls.begin(), state().calls.end(), [&](const std::string& line) {
            // Matches the bare name or the name followed by a space, so "EdsDownload" counts
            // "EdsDownload IMG_0001.CR3" but not "EdsDownloadCancel IMG_0001.CR3".
            return line == entryPoint || line.rfind(entryPoint + " ", 0) == 0;
        }));
}

int liveObjects() {
    const std::lock_guard guard(state().lock);
    return static_cast<int>(state().objects.size());
}

bool eventHandlerRegistered() {
    const std::lock_guard guard(state().lock);
    return state().handler != nullptr;
}

} // namespace FakeEDSDK

extern "C" {

EDSDK::Error EdsInitializeSDK() {
    const std::lock_guard guard(state().lock);
    log(state(), "EdsInitializeSDK");
    return state().initializeError;
}

EDSDK::Error EdsTerminateSDK() {
    const std::lock_guard guard(state().lock);
    log(state(), "EdsTerminateSDK");
    return 0;
}

EDSDK::Error EdsGetCameraList(EDSDK::Ref* list) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    log(s, "EdsGetCameraList");
    // Counted before the scripted error is looked at, so failed calls also bring the camera's
    // appearance nearer.
    ++s.listCalls;
    if (s.cameraListError != 0) {
        return s.cameraListError;
    }
    Object* made = make(s, Kind::cameraList);
    // With the appearance set to 3, the first two lists are empty and the third holds cameraCount
    // cameras.
    const bool present = s.listCalls >= s.cameraAppearsOnListCall;
    // Fixed when the list is made: a later change of the camera count shows only in a new list.
    made->reportedSize = present ? std::uint64_t(s.cameraCount) : 0;
    *list = made;
    return 0;
}

EDSDK::Error EdsGetChildCount(EDSDK::Ref parent, std::uint32_t* count) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    Object* list = object(s, parent, Kind::cameraList);
    if (list == nullptr) {
        return kInvalid;
    }
    *count = static_cast<std::uint32_t>(list->reportedSize);
    return 0;
}

EDSDK::Error EdsGetChildAtIndex(EDSDK::Ref parent, std::int32_t index, EDSDK::Ref* child) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    Object* list = object(s, parent, Kind::cameraList);
    // The negative test comes first, because the conversion to unsigned would turn -1 into a huge
    // index.
    if (list == nullptr || index < 0 || std::uint64_t(index) >= list->reportedSize) {
        return kInvalid;
    }
    *child = make(s, Kind::camera);
    return 0;
}

std::uint32_t EdsRelease(EDSDK::Ref ref) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    auto* released = static_cast<Object*>(ref);
    // A ref released once too often is logged rather than touched, so a test can look for
    // "EdsRelease unknown". Ordinary releases leave no line.
    if (s.objects.count(released) == 0) {
        log(s, "EdsRelease unknown");
        return 0;
    }
    const int left = --released->references;
    if (left == 0) {
        s.objects.erase(released);
        delete released;
    }
    return static_cast<std::uint32_t>(left);
}

EDSDK::Error EdsOpenSession(EDSDK::Ref ref) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    log(s, "EdsOpenSession");
    Object* camera = object(s, ref, Kind::camera);
    if (camera == nullptr) {
        return kInvalid;
    }
    // The call is already logged, but the session stays closed, so commands that need one go on
    // failing.
    if (s.openSessionError != 0) {
        return s.openSessionError;
    }
    camera->sessionOpen = true;
    return 0;
}

EDSDK::Error EdsCloseSession(EDSDK::Ref ref) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    log(s, "EdsCloseSession");
    Object* camera = object(s, ref, Kind::camera);
    // A second close fails, yet both attempts are in the log.
    if (camera == nullptr || !camera->sessionOpen) {
        return kInvalid;
    }
    camera->sessionOpen = false;
    return 0;
}

EDSDK::Error EdsSetObjectEventHandler(EDSDK::Ref ref, std::uint32_t events, EDSDK::ObjectEventHandler handler,
                                      void* context) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    // Logs only whether there is a handler, since its address would differ from run to run.
    log(s, "EdsSetObjectEventHandler " + hex(events) + (handler != nullptr ? " set" : " none"));
    if (object(s, ref, Kind::camera) == nullptr) {
        return kInvalid;
    }
    // There is one handler for the whole fake, not one per camera; a null one unregisters it.
    s.handler = handler;
    s.context = context;
    return 0;
}

EDSDK::Error EdsGetDeviceInfo(EDSDK::Ref ref, EDSDK::DeviceInfo* info) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    log(s, "EdsGetDeviceInfo");
    if (object(s, ref, Kind::camera) == nullptr || !s.description) {
        return kInvalid;
    }
    copyText(info->portName, "usb:001,004");
    copyText(info->deviceDescription, *s.description);
    return 0;
}

EDSDK::Error EdsSetPropertyData(EDSDK::Ref ref, std::uint32_t property, std::int32_t parameter,
                                std::uint32_t size, const void* data) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    // Stays 0 unless exactly four bytes were passed, and the log line then carries the "(odd
    // form)" mark when the size is wrong.
    std::uint32_t value = 0;
    if (size == sizeof value && data != nullptr) {
        std::memcpy(&value, data, sizeof value);
    }
    log(s, "EdsSetPropertyData " + hex(property) + " " + std::to_string(value) +
               (parameter != 0 || size != 4 ? " (odd form)" : ""));
    Object* camera = object(s, ref, Kind::camera);
    return camera != nullptr && camera->sessionOpen ? 0 : kInvalid;
}

EDSDK::Error EdsSetCapacity(EDSDK::Ref ref, EDSDK::Capacity capacity) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    // The two sizes are logged in hexadecimal and the reset flag in decimal; a test has to spell
    // them the same way.
    log(s, "EdsSetCapacity " + hex(std::uint32_t(capacity.numberOfFreeClusters)) + " " +
               hex(std::uint32_t(capacity.bytesPerSector)) + " " + std::to_string(capacity.reset));
    return object(s, ref, Kind::camera) != nullptr ? 0 : kInvalid;
}

EDSDK::Error EdsSendCommand(EDSDK::Ref ref, std::uint32_t command, std::int32_t parameter) {
    State& s = state();
    std::vector<FakeEDSDK::File> offered;
    EDSDK::Error answer = 0;
    {
        const std::lock_guard guard(s.lock);
        // The command is written in decimal and the parameter in hexadecimal: command 4 with
        // parameter 3 reads "EdsSendCommand 4 0x3". The cast makes -1 read 0xffffffff.
        log(s, "EdsSendCommand " + std::to_string(command) + " " + hex(std::uint32_t(parameter)));
        Object* camera = object(s, ref, Kind::camera);
        if (camera == nullptr || !camera->sessionOpen) {
            return kInvalid;
        }
        // A release returns before the script is touched, so it uses up no scripted answer. Any
        // other parameter counts as a press, whatever the command is.
        if (parameter == EDSDK::shutterReleased) {
            return 0;
        }
        // With answers 5 and 0, the first press fails with 5 and offers nothing, the second
        // succeeds and offers the files, and so do later ones, since an empty queue means 0.
        if (!s.shutterAnswers.empty()) {
            answer = s.shutterAnswers.front();
            s.shutterAnswers.pop_front();
        }
        if (answer == 0) {
            // Copied so that the files can be offered after the lock is gone.
            offered = s.shotFiles;
        }
    }
    // offerFile takes the same non-recursive mutex, so this has to come after the block. The
    // handler runs on the caller's thread, before the command has returned.
    for (const FakeEDSDK::File& file : offered) {
        FakeEDSDK::offerFile(file);
    }
    return answer;
}

EDSDK::Error EdsCreateMemoryStream(std::uint64_t size, EDSDK::Ref* stream) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    // The size is only logged; it sets no limit on what a download puts into the stream, which
    // starts empty.
    log(s, "EdsCreateMemoryStream " + std::to_string(size));
    *stream = make(s, Kind::stream);
    return 0;
}

EDSDK::Error EdsCreateEvfImageRef(EDSDK::Ref stream, EDSDK::Ref* evfImage) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    Object* target = object(s, stream, Kind::stream);
    if (target == nullptr) {
        return kInvalid;
    }
    Object* made = make(s, Kind::evfImage);
    made->stream = target;
    *evfImage = made;
    return 0;
}

EDSDK::Error EdsDownloadEvfImage(EDSDK::Ref ref, EDSDK::Ref evfImage) {
    State& s = state();
    // A unique_lock, because the wait has to give the mutex up; a held download would otherwise
    // block every other call, holdEvf included.
    std::unique_lock guard(s.lock);
    log(s, "EdsDownloadEvfImage");
    // Other threads can see this increment only while a download is held, as the lock is otherwise
    // kept until it is taken back.
    ++s.evfWaiting;
    s.evfReleased.wait(guard, [&] { return !s.evfHeld; });
    --s.evfWaiting;
    // Looked up after the wait: during it another thread may have closed the session or released
    // the camera, the image or its stream.
    Object* camera = object(s, ref, Kind::camera);
    Object* image = object(s, evfImage, Kind::evfImage);
    if (camera == nullptr || !camera->sessionOpen || image == nullptr ||
        s.objects.count(image->stream) == 0) {
        return kInvalid;
    }
    if (s.evfFrame.empty()) {
        return kNoFrame;
    }
    // Replaces the whole frame, so a pointer obtained earlier from EdsGetPointer may no longer be
    // valid.
    image->stream->bytes = s.evfFrame;
    return 0;
}

EDSDK::Error EdsGetPointer(EDSDK::Ref ref, void** pointer) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    // The caller gets a pointer into the stream's own bytes, good until the next download into it
    // or its release. An empty stream gives null with success, not an error.
    Object* stream = object(s, ref, Kind::stream);
    if (stream == nullptr) {
        return kInvalid;
    }
    *pointer = stream->bytes.empty() ? nullptr : stream->bytes.data();
    return 0;
}

EDSDK::Error EdsGetLength(EDSDK::Ref ref, std::uint64_t* length) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    Object* stream = object(s, ref, Kind::stream);
    if (stream == nullptr) {
        return kInvalid;
    }
    *length = stream->bytes.size();
    return 0;
}

EDSDK::Error EdsGetDirectoryItemInfo(EDSDK::Ref ref, EDSDK::DirectoryItemInfo* info) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    Object* item = object(s, ref, Kind::item);
    if (item == nullptr) {
        return kInvalid;
    }
    info->size = item->reportedSize;
    copyText(info->fileName, item->name);
    return 0;
}

EDSDK::Error EdsDownload(EDSDK::Ref ref, std::uint64_t size, EDSDK::Ref stream) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    // Found before the line is logged, so the log can name the file; an unknown ref shows as "?".
    Object* item = object(s, ref, Kind::item);
    log(s, "EdsDownload " + (item != nullptr ? item->name : std::string("?")));
    Object* target = object(s, stream, Kind::stream);
    if (item == nullptr || target == nullptr) {
        return kInvalid;
    }
    if (s.downloadError != 0) {
        return s.downloadError;
    }
    // Copies at most what the item holds: of 10 bytes, a size of 4 gives 4 and a size of 20 gives
    // 10. A size claimed too large therefore ends in a short stream, not in an error.
    target->bytes = item->bytes.substr(0, static_cast<std::size_t>(size));
    return 0;
}

EDSDK::Error EdsDownloadComplete(EDSDK::Ref ref) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    Object* item = object(s, ref, Kind::item);
    log(s, "EdsDownloadComplete " + (item != nullptr ? item->name : std::string("?")));
    // Neither completing nor cancelling gives up the item's reference; the caller still has to
    // release it.
    return item != nullptr ? 0 : kInvalid;
}

EDSDK::Error EdsDownloadCancel(EDSDK::Ref ref) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    Object* item = object(s, ref, Kind::item);
    log(s, "EdsDownloadCancel " + (item != nullptr ? item->name : std::string("?")));
    return item != nullptr ? 0 : kInvalid;
}

} // extern "C"
