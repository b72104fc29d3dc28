/*
 * Checks that each component below the screens logs under its own category name, and that logging
 * rules reach exactly the categories they name. A table pairs each name with the function that
 * returns its category; the helpers log one debug and one info line through each entry and compare
 * what was captured with a list built from the same table, in the same order. Filter rules are
 * global to the process, so a scope object puts them in force and clears them again. The last test
 * does the same with a real message of the platform layer.
 */
#include "EDSDKBridge/EDSDKLog.h"
#include "Platform/PlatformLog.h"
#include "Platform/UserDefaults.h"
#include "camera/CameraLog.h"
#include "camera/ptp/PTPLog.h"
#include "delivery/DeliveryLog.h"
#include "imaging/ImagingLog.h"
#include "link/LinkLog.h"
#include "online/OnlineLog.h"
#include "storage/StorageLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>

#include <iterator>

namespace {

// The category is held as a function because that's how Qt's category macros define it; the
// logging macros below take the function and call it themselves.
struct Component {
    const char* name;
    const QLoggingCategory& (*category)();
};

// The components whose categories live below the screens.
const Component kComponents[] = {
    {"lumabo.camera", &Snapwell::lcCamera},     {"lumabo.storage", &Snapwell::lcStorage},
    {"lumabo.imaging", &Snapwell::lcImaging},   {"lumabo.online", &Snapwell::lcOnline},
    {"lumabo.delivery", &Snapwell::lcDelivery}, {"lumabo.link", &Snapwell::lcLink},
    {"lumabo.platform", &Platform::lcPlatform}, {"lumabo.edsdk", &lcEdsdk},
    {"lumabo.camera.ptp", &Snapwell::lcPTP},
};

// Rules written the way QT_LOGGING_RULES takes them (';' between rules), in force while it lives.
class LoggingRules {
public:
    // Qt expects one rule per line here. A call replaces the rules set by the one before, so two
    // of these objects alive together wouldn't add up.
    explicit LoggingRules(const QString& rules) {
        QLoggingCategory::setFilterRules(QString(rules).replace(u';', u'\n'));
    }
    // Clearing the rules puts the categories back to their defaults, which the following tests and
    // loop rounds count on.
    ~LoggingRules() { QLoggingCategory::setFilterRules(QString()); }
    // A copy would clear the rules when it goes away, while the first object is still supposed to
    // hold them.
    LoggingRules(const LoggingRules&) = delete;
    LoggingRules& operator=(const LoggingRules&) = delete;
};

// One debug and one info line from every component; returns what got through.
QStringList logFromEveryComponent() {
    // The capture has to exist before the first line is logged and to last until the lines are
    // read.
    const TestSupport::LogCapture capture;
    for (const Component& component : kComponents) {
        qCDebug(component.category, "%s debug", component.name);
        qCInfo(component.category, "%s info", component.name);
    }
    return capture.lines();
}

// What gets through with default settings, in table order; the tests with rules start from this
// list and add to it.
QStringList everyInfoLine() {
    QStringList lines;
    for (const Component& component : kComponents) {
        lines.append(QString::fromLatin1(component.name) + QStringLiteral(" info"));
    }
    return lines;
}

class LogCategories : public ::testing::Test {
protected:
    void SetUp() override {
        // Rules from the environment come after the program's own and would decide instead.
        if (!qEnvironmentVariableIsEmpty("QT_LOGGING_RULES") ||
            !qEnvironmentVariableIsEmpty("QT_LOGGING_CONF")) {
            // Skipping in SetUp keeps the test body from running at all.
            GTEST_SKIP() << "logging rules are set in the environment";
        }
    }
};

} // namespace

TEST_F(LogCategories, EachComponentLogsUnderItsOwnName) {
    QStringList names;
    for (const Component& component : kComponents) {
        EXPECT_STREQ(component.category().categoryName(), component.name);
        names.append(QString::fromLatin1(component.category().categoryName()));
    }
    // Two entries sharing a category would shorten the list, even if each name matched its entry.
    names.removeDuplicates();
    EXPECT_EQ(names.size(), static_cast<qsizetype>(std::size(kComponents)));
}

TEST_F(LogCategories, DebugIsOffAndInfoOnWithoutRules) {
    EXPECT_EQ(logFromEveryComponent(), everyInfoLine());
}

TEST_F(LogCategories, ARuleTurnsOnOneComponentsDebugAndNoOther) {
    for (const Component& chosen : kComponents) {
        SCOPED_TRACE(chosen.name);
        // Without a wildcard the rule matches the exact name, so the one for lumabo.camera leaves
        // lumabo.camera.ptp quiet.
        const LoggingRules rules(QString::fromLatin1(chosen.name) + QStringLiteral(".debug=true"));
        QStringList expected = everyInfoLine();
        // Each component logs debug before info, so the extra line goes in at the position of its
        // info line. For lumabo.storage that is index 1, and its info line moves to 2.
        const qsizetype at = expected.indexOf(QString::fromLatin1(chosen.name) + QStringLiteral(" info"));
        expected.insert(at, QString::fromLatin1(chosen.name) + QStringLiteral(" debug"));
        EXPECT_EQ(logFromEveryComponent(), expected);
    }
}

TEST_F(LogCategories, AWildcardWithOneExceptionLeavesThatComponentQuiet) {
    // Later rules override earlier ones, so the wildcard has to come before its exceptions.
    const LoggingRules rules(
        QStringLiteral("lumabo.*.debug=true;lumabo.storage.debug=false;lumabo.storage.info=false"));
    QStringList expected;
    for (const Component& component : kComponents) {
        if (QLatin1StringView(component.name) != QLatin1StringView("lumabo.storage")) {
            expected.append(QString::fromLatin1(component.name) + QStringLiteral(" debug"));
            expected.append(QString::fromLatin1(component.name) + QStringLiteral(" info"));
        }
    }
    EXPECT_EQ(logFromEveryComponent(), expected);
}

// A real line of the platform layer follows the platform's rules and no other component's.
TEST_F(LogCategories, AProductLineFollowsItsComponentsRule) {
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Makes a folder with the name of the settings file, which brings about the message under
    // test.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("settings.json")));
    const QString line =
        QStringLiteral("UserDefaults: %1/settings.json is a folder; ignored").arg(folder.path());
    // Each call sets its own rules and starts its own capture, so the second result can't contain
    // a line from the first.
    const auto readsFolder = [&](const QString& rules) {
        const LoggingRules inForce(rules);
        const TestSupport::LogCapture capture;
        Platform::UserDefaults::at(folder.path(), QStringLiteral("settings"));
        return capture.contains(line);
    };
    EXPECT_TRUE(readsFolder(QStringLiteral("lumabo.camera.warning=false")));
    EXPECT_FALSE(readsFolder(QStringLiteral("lumabo.platform.warning=false")));
}
