#pragma once

// A scripted stand-in for the system's video devices: tests plug devices in and out, make them fail
// to open (missing, busy, no permission), feed frames, break streams mid-way and hold device calls.

#include "Platform/V4L2Backend.h"

#include <QBuffer>
#include <QImageWriter>
#include <QMetaObject>

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace Fake {

struct DeviceScript {
    Platform::V4L2DeviceInfo info;
    int openError = 0;        // error number for opening (ENOENT, EBUSY, EACCES …)
    int startError = 0;       // error number for starting the stream
    bool rotation180 = false; // the device can turn its picture itself
};

inline QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A frame as an MJPEG webcam sends it.
inline Platform::V4L2Frame mjpegFrame(const QImage& image, int quality = 85) {
    Platform::V4L2Frame frame;
    frame.pixelFormat = V4L2_PIX_FMT_MJPEG;
    frame.width = image.width();
    frame.height = image.height();
    QBuffer buffer(&frame.data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return frame;
}

// A frame of packed RGB, exact to the pixel.
inline Platform::V4L2Frame rgbFrame(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    Platform::V4L2Frame frame;
    frame.pixelFormat = V4L2_PIX_FMT_RGB24;
    frame.width = rgb.width();
    frame.height = rgb.height();
    frame.bytesPerLine = rgb.width() * 3;
    for (int y = 0; y < rgb.height(); ++y) {
        frame.data.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    }
    return frame;
}

inline Platform::V4L2DeviceInfo device(const QString& id, const QString& name, qint64 node, bool external,
                                       std::optional<qint64> vendor = std::nullopt) {
    Platform::V4L2DeviceInfo info;
    info.id = id;
    info.path = QStringLiteral("/dev/video") + QString::number(node);
    info.node = node;
    info.name = name;
    info.busInfo = external ? QStringLiteral("usb-0000:00:14.0-") + QString::number(node) : QString();
    info.usbVendorID = vendor;
    info.isExternal = external;
    return info;
}

// Device calls a test can hold: a held call blocks, as a broken driver's does, until it is released.
enum class HeldCall { open, takeFrame };

class FakeV4L2Stream;

struct FakeState {
    std::mutex mutex;
    QList<DeviceScript> devices;
    std::map<QString, FakeV4L2Stream*> streams; // the open stream of each device
    std::map<QString, qint64> opens;
    std::map<QString, qint64> closes;
    qint64 closesInUse = 0; // streams closed while one of their calls was still running
    std::map<QString, bool> rotated;
    std::map<QString, Platform::V4L2Frame> continuous;

    std::condition_variable heldChanged;
    std::set<HeldCall> held;
    std::map<HeldCall, int> blocked; // calls now waiting to be released

    // Called with `lock` on `mutex`; returns once `call` is not held (at once when it never was).
    void passLocked(std::unique_lock<std::mutex>& lock, HeldCall call) {
        if (held.count(call) == 0) {
            return;
        }
        ++blocked[call];
        heldChanged.notify_all();
        heldChanged.wait(lock, [&] { return held.count(call) == 0; });
        --blocked[call];
    }
};

class FakeV4L2Stream : public Platform::V4L2Stream {
public:
    FakeV4L2Stream(std::shared_ptr<FakeState> state, DeviceScript script)
        : m_state(std::move(state)), m_script(std::move(script)) {}

    ~FakeV4L2Stream() override {
        const std::lock_guard lock(m_state->mutex);
        ++m_state->closes[m_script.info.id];
        if (m_callsRunning > 0) {
            ++m_state->closesInUse;
        }
        auto found = m_state->streams.find(m_script.info.id);
        if (found != m_state->streams.end() && found->second == this) {
            m_state->streams.erase(found);
        }
    }

    std::optional<int> start() override {
        const std::lock_guard lock(m_state->mutex);
        if (m_script.startError != 0) {
            return m_script.startError;
        }
        m_streaming = true;
        if (m_state->continuous.count(m_script.info.id) != 0) {
            announceLocked();
        }
        return std::nullopt;
    }

    void stop() override {
        const std::lock_guard lock(m_state->mutex);
        m_streaming = false;
        m_newest.reset();
    }

    bool isStreaming() const override {
        const std::lock_guard lock(m_state->mutex);
        return m_streaming;
    }

    std::optional<Platform::V4L2Frame> takeFrame() override {
        std::unique_lock lock(m_state->mutex);
        ++m_callsRunning;
        m_state->passLocked(lock, HeldCall::takeFrame);
        --m_callsRunning;
        auto continuous = m_state->continuous.find(m_script.info.id);
        if (continuous != m_state->continuous.end() && m_streaming) {
            // An endless camera: the next frame is ready as soon as this one is taken.
            announceLocked();
            return continuous->second;
        }
        return std::exchange(m_newest, std::nullopt);
    }

    bool supportsRotation180() const override { return m_script.rotation180; }

    bool setRotation180(bool on) override {
        const std::lock_guard lock(m_state->mutex);
        m_state->rotated[m_script.info.id] = on;
        return true;
    }

    // Called with the state's lock held.
    bool deliverLocked(const Platform::V4L2Frame& frame) {
        if (!m_streaming) {
            return false;
        }
        m_newest = frame;
        announceLocked();
        return true;
    }

    bool streamingLocked() const { return m_streaming; }

    void failLocked(int error) {
        m_streaming = false;
        QMetaObject::invokeMethod(
            this, [this, error] { emit failed(error, errorText(error)); }, Qt::QueuedConnection);
    }

private:
    void announceLocked() {
        QMetaObject::invokeMethod(
            this, [this] { emit frameReady(); }, Qt::QueuedConnection);
    }

    std::shared_ptr<FakeState> m_state;
    DeviceScript m_script;
    bool m_streaming = false;
    int m_callsRunning = 0;
    std::optional<Platform::V4L2Frame> m_newest;
};

class FakeV4L2Backend : public Platform::V4L2Backend {
public:
    QList<Platform::V4L2DeviceInfo> devices() override {
        const std::lock_guard lock(m_state->mutex);
        QList<Platform::V4L2DeviceInfo> found;
        for (const DeviceScript& script : m_state->devices) {
            found.append(script.info);
        }
        return found;
    }

    OpenResult open(const Platform::V4L2DeviceInfo& info) override {
        std::unique_lock lock(m_state->mutex);
        ++m_state->opens[info.id];
        m_state->passLocked(lock, HeldCall::open);
        OpenResult result;
        const DeviceScript* script = find(info.id);
        const int error = script ? script->openError : ENOENT;
        if (error != 0) {
            result.error = error;
            result.errorText = errorText(error);
            return result;
        }
        auto stream = std::make_unique<FakeV4L2Stream>(m_state, *script);
        m_state->streams[info.id] = stream.get();
        result.stream = std::move(stream);
        return result;
    }

    bool startMonitoring() override {
        ++m_monitorStarts;
        ++m_monitorUsers;
        return true;
    }

    void stopMonitoring() override { --m_monitorUsers; }

    // Scripting. `announce` plays the part of udev; without it a change goes unnoticed.
    void addDevice(const DeviceScript& script, bool announce = true) {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->devices.append(script);
        }
        if (announce) {
            emit devicesChanged();
        }
    }

    void removeDevice(const QString& id, bool announce = true) {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->devices.removeIf([&](const DeviceScript& script) { return script.info.id == id; });
            if (auto stream = m_state->streams.find(id); stream != m_state->streams.end()) {
                stream->second->failLocked(ENODEV);
            }
        }
        if (announce) {
            emit devicesChanged();
        }
    }

    void setOpenError(const QString& id, int error) {
        const std::lock_guard lock(m_state->mutex);
        if (DeviceScript* script = find(id)) {
            script->openError = error;
        }
    }

    // False when the device has no running stream to take the frame.
    bool pushFrame(const QString& id, const Platform::V4L2Frame& frame) {
        const std::lock_guard lock(m_state->mutex);
        auto stream = m_state->streams.find(id);
        return stream != m_state->streams.end() && stream->second->deliverLocked(frame);
    }

    // Every frame taken is followed by this one again, as fast as it is taken.
    void setContinuousFrame(const QString& id, const Platform::V4L2Frame& frame) {
        const std::lock_guard lock(m_state->mutex);
        m_state->continuous[id] = frame;
    }

    void failStream(const QString& id, int error) {
        const std::lock_guard lock(m_state->mutex);
        if (auto stream = m_state->streams.find(id); stream != m_state->streams.end()) {
            stream->second->failLocked(error);
        }
    }

    bool isStreaming(const QString& id) {
        const std::lock_guard lock(m_state->mutex);
        auto found = m_state->streams.find(id);
        return found != m_state->streams.end() && found->second->streamingLocked();
    }

    // How many of the device's streams were closed.
    qint64 closeCount(const QString& id) {
        const std::lock_guard lock(m_state->mutex);
        return m_state->closes[id];
    }

    // How many streams were closed under a call still running on them, as no driver allows.
    qint64 closesInUse() {
        const std::lock_guard lock(m_state->mutex);
        return m_state->closesInUse;
    }

    // From now on `call` blocks wherever it is made, until `release`.
    void hold(HeldCall call) {
        const std::lock_guard lock(m_state->mutex);
        m_state->held.insert(call);
    }

    // True once a call of the kind is blocked; false when none was within `timeout`.
    bool waitUntilHeld(HeldCall call, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_state->mutex);
        return m_state->heldChanged.wait_for(lock, timeout, [&] { return m_state->blocked[call] > 0; });
    }

    void release(HeldCall call) {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->held.erase(call);
        }
        m_state->heldChanged.notify_all();
    }

    qint64 openCount(const QString& id) {
        const std::lock_guard lock(m_state->mutex);
        return m_state->opens[id];
    }

    std::optional<bool> rotated(const QString& id) {
        const std::lock_guard lock(m_state->mutex);
        auto found = m_state->rotated.find(id);
        return found == m_state->rotated.end() ? std::nullopt : std::optional<bool>(found->second);
    }

    qint64 monitorStarts() const { return m_monitorStarts; }
    qint64 monitorUsers() const { return m_monitorUsers; }

private:
    DeviceScript* find(const QString& id) {
        for (DeviceScript& script : m_state->devices) {
            if (script.info.id == id) {
                return &script;
            }
        }
        return nullptr;
    }

    std::shared_ptr<FakeState> m_state = std::make_shared<FakeState>();
    qint64 m_monitorStarts = 0;
    qint64 m_monitorUsers = 0;
};

} // namespace Fake
