/*
 * Tests the general settings pane from its label texts, which need no window, to controls clicked
 * in a shown pane. A change goes from the control into the stored defaults and on to the engine's
 * live state, and the tests look at both ends. Printer news travels the other way: the fake
 * printer is altered, the engine is asked to look, and the pane follows once the event loop has
 * run. What must hold when the pane first shows is therefore set before make().
 */
#include "admin/SettingsPane.h"
#include "AdminTestSupport.h"
#include "Platform/UserDefaults.h"
#include "admin/AdminForm.h"
#include "booth/engine/AppState.h"
#include "storage/AppSettings.h"
#include "storage/SessionStore.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Keys = AppSettings::Keys;

namespace {

// Builds a shown pane on a fresh booth. Each test declares its pane after the fixture, so the pane
// is destroyed first, while the state, link and recorder it was given still live.
struct PaneFixture : AdminFixture {
    std::unique_ptr<SettingsPane> make() {
        auto pane = std::make_unique<SettingsPane>(state(), link, recorder.hooks());
        pane->resize(1000, 800);
        pane->show();
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(built(*pane));
        return pane;
    }
    RecordingHooks recorder;
};

} // namespace

TEST(SettingsPane, Labels) {
    EXPECT_EQ(SettingsPane::countdownLabel(3), u"Countdown: 3s"_s);
    EXPECT_EQ(SettingsPane::idleLabel(90), u"Back to welcome after 90s idle"_s);
    EXPECT_EQ(SettingsPane::idleLabel(0), u"Back to welcome when idle: never"_s);
    EXPECT_EQ(SettingsPane::folderForPeople(u"/home/ana/Pictures/Snapwell/events"_s, u"/home/ana"_s),
              u"~/Pictures/Snapwell/events"_s);
    EXPECT_EQ(SettingsPane::folderForPeople(u"/srv/booth/events"_s, u"/home/ana"_s), u"/srv/booth/events"_s);
    // "/home/anabel" begins with the letters of "/home/ana" but lies outside it, so the home
    // folder may be shortened to "~" only where a whole path part ends.
    EXPECT_EQ(SettingsPane::folderForPeople(u"/home/anabel/x"_s, u"/home/ana"_s), u"/home/anabel/x"_s);
    EXPECT_EQ(SettingsPane::canonSDKLines(u"ready"_s, true).first(), u"Canon SDK: ready (in use)"_s);
    EXPECT_EQ(SettingsPane::canonSDKLines(u"ready"_s, false).first(),
              u"Canon SDK: ready (not in use: generic USB path)"_s);
}

TEST(SettingsPane, PrinterChoicesListTheQueuesAndAStoredQueueThatIsGone) {
    const QList<PrintQueue> queues{{u"Photo_4x6"_s, u"Photo printer"_s, true}, {u"Office"_s, {}, false}};
    using Choice = SettingsPane::PrinterChoice;
    // The value kept for a choice is the queue's name, while its text prefers the description:
    // "Photo_4x6" shows as "Photo printer". "Office" has no description, so its name serves for
    // both. The system default comes first and carries no value.
    EXPECT_EQ(SettingsPane::printerChoices(queues, std::nullopt),
              (QList<Choice>{{u"System default"_s, {}},
                             {u"Photo printer (default)"_s, u"Photo_4x6"_s},
                             {u"Office"_s, u"Office"_s}}));
    // A stored queue that the system no longer lists is still offered, at the end, so the picker
    // can show what is set. The text is shortened to the host, but the value stays the full stored
    // address.
    EXPECT_EQ(SettingsPane::printerChoices({}, u"ipp://printer.local/queue"_s).last(),
              (Choice{u"printer.local (not found)"_s, u"ipp://printer.local/queue"_s}));
}

TEST(SettingsPane, FirstValuesWithNothingStored) {
    PaneFixture f;
    f.ownPassword();
    auto pane = f.make();
    EXPECT_EQ(pane->countdownStepper()->text(), u"Countdown: 3s"_s);
    EXPECT_TRUE(pane->filtersSwitch()->isChecked());
    EXPECT_FALSE(pane->retakeSwitch()->isChecked());
    EXPECT_EQ(pane->skinPicker()->currentText(), u"Off"_s);
    EXPECT_EQ(pane->idleStepper()->text(), u"Back to welcome after 90s idle"_s);
    EXPECT_EQ(pane->copiesStepper()->text(), u"Copies: 1"_s);
    EXPECT_EQ(pane->printerPicker()->currentText(), u"System default"_s);
    // The real data folder, not a fixed one.
    EXPECT_EQ(
        pane->diagnosticsPhotosFolder()->value(),
        SettingsPane::folderForPeople(QDir(f.engine.dataDir()).filePath(u"events"_s), QDir::homePath()));
    // The warning appears only after the event loop has run, so its absence means something only
    // once it has had time to come.
    EngineTest::spin(30);
    EXPECT_TRUE(pane->passwordWarning()->isHidden());
    EXPECT_TRUE(unnamedControls(*pane).isEmpty()) << unnamedControls(*pane).join(u", "_s).toStdString();
}

TEST(SettingsPane, TheWarningLeadsTheFormWhileTheInitialPasswordIsInForce) {
    PaneFixture f;
    auto pane = f.make();
    ASSERT_TRUE(waitFor([&] { return !pane->passwordWarning()->isHidden(); }));
    const QWidget* column = pane->passwordWarning()->parentWidget();
    QWidget* first = nullptr;
    for (QObject* child : column->children()) {
        // children() also holds objects that are not widgets, such as the layout, which the cast
        // skips. isHidden() passes over widgets that were explicitly hidden, so the first one left
        // is what leads the form.
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isHidden()) {
            first = widget;
            break;
        }
    }
    EXPECT_EQ(first, pane->passwordWarning());
}

TEST(SettingsPane, CaptureChangesAreWrittenAtOnce) {
    PaneFixture f;
    auto pane = f.make();
    click(pane->countdownStepper()->increaseButton());
    EXPECT_EQ(f.engine.defaults->integer(Keys::countdown), 4);
    click(pane->filtersSwitch());
    EXPECT_FALSE(f.engine.defaults->boolean(Keys::filtersEnabled));
    // A key that was never written can also read as false; this shows that the switch really
    // stored its value.
    EXPECT_TRUE(f.engine.defaults->contains(Keys::filtersEnabled));
    click(pane->retakeSwitch());
    EXPECT_TRUE(f.engine.defaults->boolean(Keys::retakeEachPhoto));
    pane->skinPicker()->setCurrentIndex(2);
    // QComboBox emits activated only when a person chooses, not on setCurrentIndex, so the test
    // sends it by hand to stand for the choice. The printer picker is driven the same way.
    emit pane->skinPicker()->activated(2);
    EXPECT_EQ(f.engine.defaults->string(Keys::skinSmoothing), u"strong"_s);
    EXPECT_EQ(f.state().liveSettings().skinSmoothing, Omberly::SkinSmoothing::strong);
}

TEST(SettingsPane, SteppingTheIdleTimeDownToNeverStoresZeroAndRestartsTheWait) {
    PaneFixture f;
    // 15 seconds is the lowest time before "never": one step down gives 0 and one step up from
    // there gives 15 again. It is stored before the pane is built, so that the stepper starts from
    // it.
    f.engine.setDefault(Keys::idleTimeout, 15);
    auto pane = f.make();
    // Moves the fake clock 40 seconds on from the start, so that lastActivity can equal now() only
    // if the step itself restarted the wait.
    f.engine.clock->advance(std::chrono::seconds(40));
    click(pane->idleStepper()->decreaseButton());
    EXPECT_EQ(pane->idleStepper()->text(), u"Back to welcome when idle: never"_s);
    // Reads the raw value, which tells a stored 0 from a missing key; with nothing stored the time
    // would be 90 seconds. The engine holds the same "never" as an empty optional.
    EXPECT_EQ(f.engine.defaults->object(Keys::idleTimeout), QJsonValue(0));
    EXPECT_EQ(EngineTest::Access::state(f.state()).booth.idleTimeout, std::nullopt);
    EXPECT_EQ(EngineTest::Access::state(f.state()).booth.lastActivity, f.engine.clock->now());
    EXPECT_FALSE(pane->idleStepper()->decreaseButton()->isEnabled());
    click(pane->idleStepper()->increaseButton());
    EXPECT_EQ(EngineTest::Access::state(f.state()).booth.idleTimeout, std::chrono::milliseconds(15000));
}

TEST(SettingsPane, ThePrinterIsChosenFromTheSystemsQueues) {
    PaneFixture f;
    auto pane = f.make();
    QComboBox* picker = pane->printerPicker();
    // The queues come with the engine's printer check (the gate starts one), never from the pane.
    EXPECT_EQ(picker->count(), 1);
    f.state().refreshPrinter();
    // Three entries: the system default and the two queues that the fake print system lists.
    ASSERT_TRUE(waitFor([&] { return picker->count() == 3; }));
    EXPECT_EQ(picker->itemText(1), u"Photo printer 4x6 (default)"_s);
    // Counted before the choice, so a higher number afterwards shows that choosing a queue makes
    // the engine ask about it at once.
    const int probes = f.engine.printer->probeCount();
    picker->setCurrentIndex(2);
    emit picker->activated(2);
    EXPECT_EQ(f.engine.defaults->string(Keys::printerName), u"Office"_s);
    EXPECT_TRUE(waitFor([&] { return f.engine.printer->probeCount() > probes; }));
    // Back to the system default: the key goes, so printing uses the system's default queue.
    picker->setCurrentIndex(0);
    emit picker->activated(0);
    EXPECT_FALSE(f.engine.defaults->contains(Keys::printerName));
}

TEST(SettingsPane, ThePrinterStatusFollowsTheEngine) {
    PaneFixture f;
    f.engine.printer->setPresent(false);
    f.state().refreshPrinter();
    auto pane = f.make();
    EngineTest::settle([&] { return f.engine.printer->probeCount() > 0; });
    EngineTest::spin(10);
    EXPECT_EQ(pane->printerStatus()->value(), u"Not detected"_s);
    EXPECT_EQ(pane->diagnosticsPrinter()->value(), u"no"_s);
    f.engine.findPrinter();
    ASSERT_TRUE(waitFor([&] { return pane->printerStatus()->value() == u"Detected \u2713"_s; }));
    EXPECT_EQ(pane->diagnosticsPrinter()->value(), u"yes"_s);
}

TEST(SettingsPane, WhatThePrintSystemSaysOfAQueueThatDoesNotPrint) {
    using State = PrinterStatus::State;
    // An empty optional means that no extra line is shown. A paused or rejecting queue gives its
    // state, with the reason after a middle dot if there is one; a missing one gives the reason
    // alone.
    struct Case {
        PrinterStatus status;
        std::optional<QString> shown;
    };
    const Case cases[] = {
        {{State::ready, u"Photo"_s, {}}, std::nullopt},
        {{State::paused, u"Photo"_s, u"Out of paper"_s}, u"Paused \u00b7 Out of paper"_s},
        {{State::paused, u"Photo"_s, {}}, u"Paused"_s},
        {{State::rejecting, u"Photo"_s, u"Disabled by the administrator"_s},
         u"Not accepting jobs \u00b7 Disabled by the administrator"_s},
        // "Not detected" says it already; a reason the print system gave is added.
        {{State::missing, {}, {}}, std::nullopt},
        {{State::missing, u"Photo"_s, u"The printer is unplugged"_s}, u"The printer is unplugged"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsPane::printerProblem(c.status), c.shown) << c.status.text().toStdString();
    }
}

TEST(SettingsPane, APausedQueueShowsItsStateAndReasonUntilItPrintsAgain) {
    PaneFixture f;
    f.engine.printer->setStatus(
        PrinterStatus{PrinterStatus::State::paused, u"Photo_4x6"_s, u"Out of paper"_s});
    f.state().refreshPrinter();
    auto pane = f.make();
    ASSERT_TRUE(
        waitFor([&] { return pane->printerProblemLine()->text() == u"Paused \u00b7 Out of paper"_s; }));
    // The queue is there: the row says it holds the jobs, not that no printer was found.
    EXPECT_EQ(pane->printerStatus()->value(), u"Paused"_s);
    EXPECT_EQ(pane->printerProblemLine()->symbolName(), u"exclamationmark.triangle.fill"_s);

    f.engine.printer->setStatus(
        PrinterStatus{PrinterStatus::State::rejecting, u"Photo_4x6"_s, u"Disabled by the administrator"_s});
    // Pressed through the button a person would use, found by its object name, so the test covers
    // its connection to the engine as well as the new texts.
    click(pane->findChild<QPushButton*>(u"printerCheckAgain"_s));
    ASSERT_TRUE(waitFor([&] { return pane->printerStatus()->value() == u"Not accepting jobs"_s; }));

    // Paper in, "Check again": the engine asks the print system on a worker.
    f.engine.printer->setStatus(std::nullopt);
    click(pane->findChild<QPushButton*>(u"printerCheckAgain"_s));
    ASSERT_TRUE(waitFor([&] { return pane->printerStatus()->value() == u"Detected \u2713"_s; }));
    EXPECT_TRUE(pane->printerProblemLine()->text().isEmpty());
}

TEST(MacModeSection, AsksTheShellOnlyWhenItRunsTheBooth) {
    PaneFixture f;
    auto pane = f.make();
    click(pane->mode().companionButton());
    EXPECT_EQ(f.recorder.companionProposals, 1);
    f.recorder.companion = true;
    click(pane->mode().companionButton());
    // The recorder's count adds up over the whole test, so staying at 1 shows that this click, and
    // the next one with no answer from the shell, proposed nothing.
    EXPECT_EQ(f.recorder.companionProposals, 1);
    f.recorder.companion = std::nullopt;
    click(pane->mode().companionButton());
    EXPECT_EQ(f.recorder.companionProposals, 1);
}
