#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>
#include <optional>

#include <sys/resource.h>

// The benchmarks that draw or stream pictures need a GUI application; all of them share the one made
// first, offscreen unless the caller chose a platform.
inline void ensureGuiApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "lumabo_bench";
    static char* argv[] = {name, nullptr};
    static const auto app = std::make_unique<QGuiApplication>(argc, argv);
}

// The application of a benchmark that needs a kind of its own (widgets, a timed event loop): made if
// none is yet, offscreen unless the caller chose a platform; null when another kind was made first.
template <class Application>
Application* ensureApplicationOf() {
    if (QCoreApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "lumabo_bench";
        static char* argv[] = {name, nullptr};
        static auto* app = new Application(argc, argv);
        return app;
    }
    return dynamic_cast<Application*>(QCoreApplication::instance());
}

// An environment variable set (or unset, with no value) for as long as a benchmark needs it, and put
// back as it was when it ends, by whichever way out: the next benchmark starts from the same process.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const std::optional<QByteArray>& value)
        : m_name(name),
          m_saved(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        set(value);
    }
    ~ScopedEnvironmentVariable() { set(m_saved); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    void set(const std::optional<QByteArray>& value) const {
        if (value) {
            qputenv(m_name, *value);
        } else {
            qunsetenv(m_name);
        }
    }

    const char* m_name;
    std::optional<QByteArray> m_saved;
};

// Minor page faults of the whole process so far (every thread): memory the process touched afresh,
// each one mapped and zeroed by the system.
inline long minorPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}
