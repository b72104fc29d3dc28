#pragma once

// Runs a coroutine to its end and keeps what it came to: its value or the exception it threw.

#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

template <typename T>
struct Attempted {
    std::optional<T> value;
    std::exception_ptr error;

    // The error as E, when it was one.
    template <typename E>
    std::optional<E> errorAs() const {
        if (!error) {
            return std::nullopt;
        }
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
    QString errorText() const {
        if (!error) {
            return {};
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("?");
        }
    }
};

template <typename T>
QCoro::Task<Attempted<T>> capture(QCoro::Task<T> task) {
    Attempted<T> out;
    try {
        out.value = co_await std::move(task);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

// The coroutine's outcome; a coroutine that does not end within the hang bound fails the test.
template <typename T>
Attempted<T> attempt(QCoro::Task<T> task) {
    std::optional<Attempted<T>> result = finish(capture(std::move(task)));
    EXPECT_TRUE(result) << "the coroutine hung";
    return result.value_or(Attempted<T>{});
}

inline QCoro::Task<bool> completed(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

// A coroutine without a value: `value` holds true when it ended without an exception.
inline Attempted<bool> attempt(QCoro::Task<> task) {
    return attempt(completed(std::move(task)));
}
