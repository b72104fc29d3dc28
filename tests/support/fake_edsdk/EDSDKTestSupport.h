/*
 * Helpers for tests that drive the bridge against the fake camera SDK. The fixture points the
 * bridge at the fake and clears its script; a test then starts the bridge, triggers captures and
 * compares the calls the fake logged with the ones it expects. Answers may arrive on other
 * threads, so Answer keeps them behind a mutex and startBridge polls an atomic flag.
 */
#pragma once

#include "EDSDKBridge/KXEDSDKBridge.h"
#include "support/Eventually.h"
#include "support/TestImages.h"
#include "support/fake_edsdk/FakeEDSDK.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace EDSDKTest {

inline std::string jpeg(int width, int height) {
    const QByteArray bytes = TestImages::encoded(TestImages::marked(width, height), "JPEG");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The calls the fake saw include these, in this order (others may come between).
inline ::testing::AssertionResult callsInclude(const std::vector<std::string>& expected) {
    const std::vector<std::string> calls = FakeEDSDK::calls();
    auto from = calls.begin();
    for (const std::string& line : expected) {
        // The search resumes where the last match ended, which is what enforces the order.
        from = std::find(from, calls.end(), line);
        if (from == calls.end()) {
            std::string all;
            for (const std::string& call : calls) {
                all += "\n  " + call;
            }
            return ::testing::AssertionFailure() << "missing \"" << line << "\" in order; calls:" << all;
        }
        // Steps past the match, so an expected line given twice needs two separate calls: A, A is
        // found in A, B, A but not in A, B.
        ++from;
    }
    return ::testing::AssertionSuccess();
}

// What a capture completion received, and on which thread.
class Answer {
public:
    // The returned function holds a bare pointer to this object, so the Answer has to outlive
    // whatever may still call it.
    KXEDSDKBridge::CaptureCompletion completion() {
        return [this](const std::optional<QImage>& image) {
            const std::lock_guard guard(m_lock);
            m_value = image;
            m_thread = QThread::currentThread()->objectName();
            // The count tells "answered without an image" from "not answered yet", which an empty
            // m_value alone could not, and it exposes a completion that runs twice.
            ++m_calls;
        };
    }
    bool answered() const {
        const std::lock_guard guard(m_lock);
        return m_calls > 0;
    }
    std::optional<QImage> image() const {
        const std::lock_guard guard(m_lock);
        return m_value;
    }
    QString thread() const {
        const std::lock_guard guard(m_lock);
        return m_thread;
    }
    int calls() const {
        const std::lock_guard guard(m_lock);
        return m_calls;
    }

private:
    mutable std::mutex m_lock;
    std::optional<QImage> m_value;
    QString m_thread;
    int m_calls = 0;
};

// Starts the bridge and waits for its answer.
inline bool startBridge(KXEDSDKBridge& bridge, KXEDSDKBridge::FrameHandler handler = {}) {
    // -1 means no answer yet, 0 refused, 1 open. The callback shares ownership of the flag, so an
    // answer that comes after this function has returned still writes to live memory.
    auto opened = std::make_shared<std::atomic<int>>(-1);
    bridge.startWithFrameHandler(std::move(handler), [opened](bool open) { *opened = open ? 1 : 0; });
    eventually([&] { return *opened >= 0; });
    return *opened == 1;
}

inline KXEDSDKBridge::Timing timing(qint64 captureTimeoutMs, qint64 stopWaitMs) {
    return {std::chrono::milliseconds(captureTimeoutMs), std::chrono::milliseconds(stopWaitMs)};
}

// Runs a source's capture to its end, whenever that comes.
struct CaptureOutcome {
    bool done = false;
    std::optional<QImage> image;
    std::optional<QString> error;
};

template <class Source>
QCoro::Task<> captureInto(Source& source, double aspectRatio, std::optional<QString> to,
                          CaptureOutcome* outcome) {
    // The target is taken by value and lives in the coroutine frame, while the source and the
    // outcome are only referred to and must stay alive until done is set.
    auto capture = source.capture(aspectRatio, std::move(to));
    auto result = co_await capture;
    outcome->image = std::move(result.image);
    outcome->error = std::move(result.error);
    // Set last, so whoever sees done also finds the image and the error in place.
    outcome->done = true;
}

class FakeSDKTest : public ::testing::Test {
protected:
    void SetUp() override {
        useFakeEDSDK();
        FakeEDSDK::reset();
    }
};

} // namespace EDSDKTest
