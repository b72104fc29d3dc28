#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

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

// Minor page faults of the whole process so far (every thread): memory the process touched afresh,
// each one mapped and zeroed by the system.
inline long minorPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}
