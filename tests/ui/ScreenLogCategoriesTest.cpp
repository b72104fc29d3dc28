/*
 * Checks that the five logging categories of the program carry their own names and that a filter
 * rule for one of them leaves the others alone. Each test puts rules in force, lets code log while
 * a LogCapture is alive, then compares the captured lines with an expected list. Qt's filter rules
 * belong to the whole process, so rules must be taken back before the next set is tried.
 */
#include "Platform/UserDefaults.h"
#include "booth/admin/AdminLog.h"
#include "booth/engine/EngineLog.h"
#include "booth/views/ViewsLog.h"
#include "guest/GuestLog.h"
#include "shell/RuzOveza.h"
#include "shell/ShellLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>

#include <iterator>

using namespace Snapwell;

namespace {

struct Component {
    const char* name;
    // Held as the function that returns the category, a form the qCDebug and qCInfo macros accept
    // as their first argument.
    const QLoggingCategory& (*category)();
};

// The components of the booth's engine, its admin services, screens and shell.
const Component kComponents[] = {
    {"lumabo.engine", &lcEngine}, {"lumabo.admin", &lcAdmin}, {"lumabo.views", &lcViews},
    {"lumabo.guest", &lcGuest},   {"lumabo.shell", &lcShell},
};

// Rules written the way QT_LOGGING_RULES takes them (';' between rules), in force while it lives.
class LoggingRules {
public:
    explicit LoggingRules(const QString& rules) {
        // Qt reads one rule per line, so "a=false;b=false" has to become two lines. The copy is
        // needed because replace() edits in place.
        QLoggingCategory::setFilterRules(QString(rules).replace(u';', u'\n'));
    }
    // This clears the rules instead of bringing back earlier ones, so two of these objects must
    // not overlap in time.
    ~LoggingRules() { QLoggingCategory::setFilterRules(QString()); }
    // A copy's destructor would clear the rules while the other object still counts on them.
    LoggingRules(const LoggingRules&) = delete;
    LoggingRules& operator=(const LoggingRules&) = delete;
};

// Must give the same text as the log calls below, for example "lumabo.admin info".
QString line(const Component& component, const char* level) {
    return QString::fromLatin1(component.name) + u' ' + QLatin1StringView(level);
}

// One debug and one info line from every component; returns what got through.
QStringList logFromEveryComponent() {
    const TestSupport::LogCapture capture;
    for (const Component& component : kComponents) {
        qCDebug(component.category, "%s debug", component.name);
        qCInfo(component.category, "%s info", component.name);
    }
    return capture.lines();
}

class ScreenLogCategories : public ::testing::Test {
protected:
    void SetUp() override {
        // Rules from the environment come after the program's own and would decide instead.
        if (!qEnvironmentVariableIsEmpty("QT_LOGGING_RULES") ||
            !qEnvironmentVariableIsEmpty("QT_LOGGING_CONF")) {
            GTEST_SKIP() << "logging rules are set in the environment";
        }
    }
};

} // namespace

TEST_F(ScreenLogCategories, EachComponentLogsUnderItsOwnName) {
    QStringList names;
    for (const Component& component : kComponents) {
        EXPECT_STREQ(component.category().categoryName(), component.name);
        names.append(QString::fromLatin1(component.category().categoryName()));
    }
    names.removeDuplicates();
    // Two components sharing a category would shrink the list below five here.
    EXPECT_EQ(names.size(), static_cast<qsizetype>(std::size(kComponents)));
}

TEST_F(ScreenLogCategories, ARuleTurnsOnOneComponentsDebugAndNoOther) {
    QStringList infoOnly;
    for (const Component& component : kComponents) {
        infoOnly.append(line(component, "info"));
    }
    // The starting point without rules: info passes and debug does not.
    EXPECT_EQ(logFromEveryComponent(), infoOnly);
    for (const Component& chosen : kComponents) {
        SCOPED_TRACE(chosen.name);
        const LoggingRules rules(QString::fromLatin1(chosen.name) + QStringLiteral(".debug=true"));
        QStringList expected = infoOnly;
        // A component logs debug before info, so for lumabo.admin the new line goes in at index 1,
        // between the engine's info and its own.
        expected.insert(expected.indexOf(line(chosen, "info")), line(chosen, "debug"));
        EXPECT_EQ(logFromEveryComponent(), expected);
    }
}

// A real line of the shell follows the shell's rules and no other component's.
TEST_F(ScreenLogCategories, AShellLineFollowsTheShellsRule) {
    const QString migrated = QStringLiteral("Migrated 1 settings from %1").arg(RuzOveza::legacyDomain);
    const auto migrates = [&](const QString& rules) {
        const QTemporaryDir config;
        EXPECT_TRUE(config.isValid());
        const auto current = Platform::UserDefaults::at(config.path(), QStringLiteral("Lumabo"));
        Platform::UserDefaults::at(config.path(), RuzOveza::legacyDomain)->set(QStringLiteral("copies"), 2);
        const LoggingRules inForce(rules);
        const TestSupport::LogCapture capture;
        RuzOveza::migrateLegacyDefaults(*current);
        // Checked in both runs, so a missing line below means it was filtered, not that the
        // migration did nothing.
        EXPECT_EQ(current->integer(QStringLiteral("copies")), 2);
        return capture.contains(migrated);
    };
    EXPECT_TRUE(migrates(QStringLiteral("lumabo.engine.info=false;lumabo.guest.info=false")));
    EXPECT_FALSE(migrates(QStringLiteral("lumabo.shell.info=false")));
}
