#pragma once

// Runs the event loop until a coroutine finishes. The bound only keeps a broken test from hanging.

#include "support/Eventually.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace AwaitTask {

inline constexpr int kHangBoundMs = 60000;

template <typename T>
struct State {
    std::optional<T> value;
    bool done = false;
};

template <typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<State<T>> state) {
    state->value = co_await std::move(task);
    state->done = true;
}

inline QCoro::Task<> collectVoid(QCoro::Task<> task, std::shared_ptr<bool> done) {
    co_await std::move(task);
    *done = true;
}

} // namespace AwaitTask

// The task's result, or none when it did not finish within the hang bound.
template <typename T>
std::optional<T> finish(QCoro::Task<T> task) {
    auto state = std::make_shared<AwaitTask::State<T>>();
    AwaitTask::collect(std::move(task), state);
    if (!eventually([&] { return state->done; }, AwaitTask::kHangBoundMs)) {
        return std::nullopt;
    }
    return state->value;
}

// True when the task finished within the hang bound.
inline bool finishes(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    AwaitTask::collectVoid(std::move(task), done);
    return eventually([&] { return *done; }, AwaitTask::kHangBoundMs);
}
