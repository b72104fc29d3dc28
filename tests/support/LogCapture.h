/*
 * Puts a handler of its own in place of Qt's process-wide message handler and stores each message
 * in the live capture, without passing it on to the earlier handler. The static s_current names
 * the one capture that receives, so captures must not overlap. A separate guard sets logging rules
 * that let a category's debug lines through.
 */
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace TestSupport {

// Collects the log lines written while it lives, from any thread (workers log too).
class LogCapture {
public:
    LogCapture() {
        const std::lock_guard lock(mutex());
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() {
        // The old handler goes back first. A thread still inside handler() then either appends
        // before the lock is taken here or finds s_current null, so none writes into a destroyed
        // list.
        qInstallMessageHandler(m_previous);
        const std::lock_guard lock(mutex());
        s_current = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const {
        const std::lock_guard lock(mutex());
        return m_lines;
    }
    // Matches a whole line, not a part of one.
    bool contains(const QString& line) const { return lines().contains(line); }
    QStringList linesStartingWith(const QString& prefix) const {
        QStringList matching;
        for (const QString& line : lines()) {
            if (line.startsWith(prefix)) {
                matching.append(line);
            }
        }
        return matching;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
        const std::lock_guard lock(mutex());
        if (s_current != nullptr) {
            s_current->m_lines.append(message);
        }
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }

    static inline LogCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

// Turns the debug lines of one category on while it lives (rules from the environment still decide).
class DebugLines {
public:
    explicit DebugLines(const char* category) {
        QLoggingCategory::setFilterRules(QString::fromLatin1(category) + QStringLiteral(".debug=true"));
    }
    // Empty rules also drop what was set through setFilterRules before this object was made.
    ~DebugLines() { QLoggingCategory::setFilterRules(QString()); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;
};

} // namespace TestSupport
