#include "shell/MainWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>

// A missing font still paints (as boxes), so pixel checks cannot catch it: ask the font system.
TEST(Fonts, ARealFontResolves) {
    QFont font = QApplication::font();
    QFontInfo info(font);
    EXPECT_FALSE(info.family().isEmpty());
    QFontMetrics metrics(font);
    for (char32_t c : {U'L', U'u', U'm', U'a', U'b', U'o', U'Ä', U'é', U'7'}) {
        EXPECT_TRUE(metrics.inFontUcs4(c)) << "no glyph for U+" << std::hex << static_cast<unsigned>(c);
    }
}

TEST(MainWindow, IsTitledLumabo) {
    Snapwell::MainWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Lumabo"));
    EXPECT_GE(window.minimumWidth(), 1024);
    EXPECT_GE(window.minimumHeight(), 640);
}
