#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>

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
