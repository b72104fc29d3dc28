/*
 * Drives the password gate, the fields for a new admin password and the settings section that
 * changes it, by sending key presses and clicks to the widgets. The gate tests build a
 * GateFixture, which marks the gate as presented and shows it on the shared state, and then read
 * the outcome from the gate, from that state and from the secret store. A password check or a save
 * can finish later than the press that starts it, so tests wait for isChecking or isSaving to fall
 * before reading the result. The lockout tests give the gate a clock of their own, so thirty
 * seconds pass without real waiting.
 */
#include "AdminTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/AdminPasswordFields.h"
#include "admin/PasswordGateView.h"
#include "booth/engine/AppState.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// The gate is a member of the derived part, so it is destroyed before the AdminFixture whose state
// it was built on.
struct GateFixture : AdminFixture {
    GateFixture() {
        // Raised by hand, as nothing else here presents the gate. Tests read it afterwards: a
        // refusal must leave it true, and opening the admin window must turn it false.
        state().setPresentingGate(true);
        gate = std::make_unique<PasswordGateView>(state());
        gate->show();
    }
    // Types into the field and presses Return, as the operator does.
    void enter(const QString& text) {
        gate->passwordField()->setFocus();
        QTest::keyClicks(gate->passwordField(), text);
        QTest::keyClick(gate->passwordField(), Qt::Key_Return);
        // A failed ASSERT returns from enter only, not from the test that called it. A test that
        // needs the password to have been accepted therefore asserts that itself, as with
        // mustSetPassword.
        ASSERT_TRUE(waitFor([&] { return !gate->isChecking(); }));
    }
    // Held by pointer, which lets a test put a new gate in its place once it has changed the
    // stored password.
    std::unique_ptr<PasswordGateView> gate;
};

} // namespace

TEST(PasswordGate, TheInitialPasswordShowsTheHintUntilARefusalReplacesIt) {
    GateFixture f;
    ASSERT_TRUE(waitFor([&] { return f.gate->showsHint(); }));
    // The hint may help the operator along but must not spell out the password itself.
    EXPECT_FALSE(PasswordGateView::hintText.contains(initialPassword()));
    // In a QDialog, Return presses the default button, so this keeps the keyboard way of
    // unlocking.
    EXPECT_TRUE(f.gate->unlockButton()->isDefault());

    f.enter(u"nope"_s);
    EXPECT_EQ(f.gate->wrong(), u"That password didn't work"_s);
    EXPECT_FALSE(f.gate->showsHint());
    EXPECT_TRUE(f.gate->passwordField()->text().isEmpty());
    EXPECT_TRUE(f.state().presentingGate());
}

// The four clicks send an empty field and the fifth try sends a wrong word. If empty tries did not
// count, the fifth would be the first refusal and would get the ordinary sentence instead of the
// lock.
TEST(PasswordGate, AnEmptyEntryCountsAndTheFifthRefusalLocksForThirtySeconds) {
    GateFixture f;
    FakeClock clock;
    clock.setWallTime(QDateTime::currentDateTimeUtc());
    // Set before the first try, so that the start of the lock and the later readings come from the
    // same clock.
    f.gate->now = clock.wallClock();
    for (int i = 0; i < 4; ++i) {
        // Unlock is never disabled: an empty field is an attempt like any other.
        EXPECT_TRUE(f.gate->unlockButton()->isEnabled());
        click(f.gate->unlockButton());
        ASSERT_TRUE(waitFor([&] { return !f.gate->isChecking(); }));
        EXPECT_EQ(f.gate->wrong(), u"That password didn't work"_s);
    }
    f.enter(u"still wrong"_s);
    EXPECT_EQ(f.gate->wrong(), u"Too many tries. Wait 30 seconds."_s);

    // While locked even the right password is refused unseen, with the wait rounded up.
    clock.advance(std::chrono::milliseconds(10'500));
    // 10.5 of the 30 seconds are gone, which leaves 19.5, shown as 20.
    f.enter(initialPassword());
    EXPECT_EQ(f.gate->wrong(), u"Too many tries. Wait 20 seconds."_s);
    // The initial password would have turned this true had it been looked at, so false shows that
    // the lock decided and not the password.
    EXPECT_FALSE(f.gate->mustSetPassword());
}

TEST(PasswordGate, TheLockoutsWaitCountsDownAndGoesWhenItIsOver) {
    GateFixture f;
    FakeClock clock;
    clock.setWallTime(QDateTime::currentDateTimeUtc());
    f.gate->now = clock.wallClock();
    for (int i = 0; i < 5; ++i) {
        f.enter(u"wrong"_s);
    }
    EXPECT_EQ(f.gate->wrong(), u"Too many tries. Wait 30 seconds."_s);

    // Each wait counts from the row before, not from the start of the lock. After 6 s, 24 remain;
    // after 28.5 s, 1.5 remain and show as 2; after 29.5 s, half a second remains and shows as 1,
    // in the singular; at 30 s no sentence is left, which nullopt stands for.
    struct Step {
        std::chrono::milliseconds later;
        std::optional<QString> shown;
    };
    const Step steps[] = {
        {std::chrono::seconds(6), u"Too many tries. Wait 24 seconds."_s},
        {std::chrono::milliseconds(22'500), u"Too many tries. Wait 2 seconds."_s},
        {std::chrono::milliseconds(1'000), u"Too many tries. Wait 1 second."_s},
        {std::chrono::milliseconds(500), std::nullopt},
    };
    for (const Step& step : steps) {
        clock.advance(step.later);
        // Nobody touches the gate between the steps, so the sentence has to change by itself. It
        // is waited for, as the gate may notice the new time a little after the clock has moved.
        EXPECT_TRUE(waitFor([&] { return f.gate->wrong() == step.shown; }))
            << f.gate->wrong().value_or(u"none"_s).toStdString();
    }
    // Over, as it said: the right password opens.
    f.enter(initialPassword());
    EXPECT_TRUE(f.gate->mustSetPassword());
}

TEST(PasswordGate, TheInitialPasswordLeadsToTheSetPasswordFormAndThenToTheAdminWindow) {
    GateFixture f;
    f.enter(initialPassword());
    // The initial password is accepted but opens nothing yet: the gate stays up and the admin
    // window stays shut until a password of the operator's own is saved.
    ASSERT_TRUE(f.gate->mustSetPassword());
    EXPECT_TRUE(f.state().presentingGate());
    EXPECT_FALSE(f.state().presentingAdmin());

    NewAdminPasswordFields& fields = f.gate->newPasswordFields();
    EXPECT_EQ(fields.saveButton()->text(), u"Save and open admin"_s);
    QTest::keyClicks(fields.newField(), u"magnolia"_s);
    QTest::keyClicks(fields.confirmField(), u"magnolia"_s);
    // Counted before Return is pressed. Taken afterwards, the number might already include the new
    // probe, and the wait at the end would look for a rise that had happened.
    const int probes = f.engine.printer->probeCount();
    QTest::keyClick(fields.confirmField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return f.state().presentingAdmin(); }));
    EXPECT_FALSE(f.state().presentingGate());
    // Read without waiting: the password must already be in the store by the time the admin window
    // may open.
    EXPECT_EQ(f.secrets->stored(SecretStore::adminPasswordAccount), u"magnolia"_s);
    // The printer is asked again before the admin window opens.
    EXPECT_TRUE(waitFor([&] { return f.engine.printer->probeCount() > probes; }));
}

// The set-password sheet kept the height of the gate before it, far more than its one section needs.
TEST(PasswordGate, TheSetPasswordSheetIsNoTallerThanWhatItHolds) {
    GateFixture f;
    f.enter(initialPassword());
    ASSERT_TRUE(f.gate->mustSetPassword());
    FormSection* section = nullptr;
    // Found by its header, because findChildren returns every FormSection below the gate, whether
    // it is visible or not.
    for (FormSection* each : f.gate->findChildren<FormSection*>()) {
        if (each->header() == u"Set an admin password"_s) {
            section = each;
        }
    }
    ASSERT_NE(section, nullptr);
    // The section, its page's margin below it and a little room; or the form's own height, if more.
    const auto held = [&] {
        // The lower edge of the section, in the gate's own coordinates, plus 20 and 8. An edge at
        // 300 allows a height of 328; an edge at 200 would allow 228, so the floor of 280 counts
        // instead.
        return std::max(section->mapTo(f.gate.get(), QPoint(0, section->height())).y() + 20 + 8, 280);
    };
    const auto fits = [&] {
        return section->isVisible() && f.gate->height() <= held();
    };
    // The result is left unused on purpose: a sheet that stays too tall still gets its picture
    // taken below, and the last line then fails with both heights.
    waitFor(fits);
    if (const QString shots = qEnvironmentVariable("LUMABO_SHOTS_DIR"); !shots.isEmpty()) {
        // Saving an image does not create folders, so the path is made first.
        QDir().mkpath(shots);
        f.gate->grab().save(QDir(shots).filePath(u"gate-set-password.png"_s));
    }
    EXPECT_TRUE(fits()) << f.gate->height() << " high for " << held();
}

TEST(PasswordGate, AnOwnPasswordOpensTheAdminWindowAtOnceWithoutTheHint) {
    GateFixture f;
    f.ownPassword(u"tulip-87"_s);
    // A gate was already shown before the password was stored, so a new one is built that starts
    // from the changed store.
    f.gate = std::make_unique<PasswordGateView>(f.state());
    f.gate->show();
    // Gives a hint that is still on its way time to appear. Without this pause its absence would
    // prove little.
    EngineTest::spin(20);
    f.enter(u"tulip-87"_s);
    EXPECT_TRUE(f.state().presentingAdmin());
    EXPECT_FALSE(f.state().presentingGate());
    EXPECT_FALSE(f.gate->showsHint());
    EXPECT_FALSE(f.gate->mustSetPassword());
}

TEST(PasswordGate, EscapeCancels) {
    GateFixture f;
    bool rejected = false;
    QObject::connect(f.gate.get(), &QDialog::rejected, [&] { rejected = true; });
    // The key goes to the field and not to the dialog, so Escape has to get past the line edit to
    // cancel.
    QTest::keyClick(f.gate->passwordField(), Qt::Key_Escape);
    EXPECT_TRUE(rejected);
}

TEST(PasswordGate, ALockedKeyringNeverHoldsUpTheWindow) {
    GateFixture f;
    // Until release is called the secret worker gives no answer, which keeps the check open like a
    // keyring waiting to be unlocked.
    f.secrets->hold();
    f.gate->passwordField()->setText(u"anything"_s);
    // Returns at once; the check waits on the secret worker.
    click(f.gate->unlockButton());
    EXPECT_TRUE(f.gate->isChecking());
    // The field is emptied when the try is taken up, not when its answer comes.
    EXPECT_TRUE(f.gate->passwordField()->text().isEmpty());
    // The window keeps handling events meanwhile.
    bool ticked = false;
    // A zero timer fires only from the event loop, so the tick shows that the check does not block
    // the window's thread.
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(waitFor([&] { return ticked; }));
    // A second press while the first check runs adds no attempt.
    click(f.gate->unlockButton());
    f.secrets->release();
    ASSERT_TRUE(waitFor([&] { return !f.gate->isChecking(); }));
    EXPECT_EQ(f.gate->wrong(), u"That password didn't work"_s);
}

TEST(NewAdminPasswordFields, RefusalsKeepTheEntries) {
    GateFixture f;
    f.enter(initialPassword());
    NewAdminPasswordFields& fields = f.gate->newPasswordFields();
    EXPECT_FALSE(fields.saveButton()->isEnabled());
    QTest::keyClicks(fields.newField(), u"magnolia"_s);
    EXPECT_FALSE(fields.saveButton()->isEnabled());
    QTest::keyClicks(fields.confirmField(), u"magnolio"_s);
    // Two filled fields are enough to enable the button, equal or not. The difference is told
    // after the press.
    EXPECT_TRUE(fields.saveButton()->isEnabled());
    click(fields.saveButton());
    // Read at once, since comparing two entries needs no answer from the keyring.
    EXPECT_EQ(fields.error(), u"The two passwords don't match."_s);
    EXPECT_EQ(fields.newField()->text(), u"magnolia"_s);

    fields.newField()->setText(u"abc"_s);
    fields.confirmField()->setText(u"abc"_s);
    click(fields.saveButton());
    ASSERT_TRUE(waitFor([&] { return !fields.isSaving(); }));
    EXPECT_EQ(fields.error(), u"Use at least 4 characters."_s);
    // Three characters are too few, and the refusal must come before anything is written.
    EXPECT_EQ(f.secrets->stored(SecretStore::adminPasswordAccount), std::nullopt);
    EXPECT_EQ(fields.confirmField()->text(), u"abc"_s);

    // Switched on only now, so that the two refusals above come from the entries themselves and
    // not from the store.
    f.secrets->refuseWrites = true;
    fields.newField()->setText(u"magnolia"_s);
    fields.confirmField()->setText(u"magnolia"_s);
    click(fields.saveButton());
    ASSERT_TRUE(waitFor([&] { return !fields.isSaving(); }));
    EXPECT_EQ(fields.error(), u"Couldn't save the password to the keyring."_s);
    EXPECT_FALSE(f.state().presentingAdmin());
}

TEST(NewAdminPasswordFields, AnEditTakesAwayARefusalOfTheEntriesBefore) {
    GateFixture f;
    f.enter(initialPassword());
    NewAdminPasswordFields& fields = f.gate->newPasswordFields();
    auto* message = f.gate->findChild<NoticeLine*>(u"passwordError"_s);
    ASSERT_NE(message, nullptr);
    QTest::keyClicks(fields.newField(), u"abc"_s);
    QTest::keyClicks(fields.confirmField(), u"abc"_s);
    click(fields.saveButton());
    ASSERT_TRUE(waitFor([&] { return !fields.isSaving(); }));
    EXPECT_EQ(fields.error(), u"Use at least 4 characters."_s);
    // isHidden reads the line's own flag, while isVisible would also depend on the windows around
    // it.
    EXPECT_FALSE(message->isHidden());

    // Either field retyped: the sentence no longer speaks of what is typed.
    for (QLineEdit* field : {fields.newField(), fields.confirmField()}) {
        click(fields.saveButton());
        ASSERT_TRUE(waitFor([&] { return !fields.isSaving(); }));
        ASSERT_TRUE(fields.error().has_value());
        // Selected text is replaced by typing; otherwise the field would end up as "abcmagnolia".
        field->selectAll();
        QTest::keyClicks(field, u"magnolia"_s);
        EXPECT_EQ(fields.error(), std::nullopt);
        EXPECT_TRUE(message->isHidden());
        EXPECT_TRUE(message->text().isEmpty());
    }
}

TEST(AdminPasswordSection, ChangeSaveAndCancel) {
    AdminFixture f;
    f.ownPassword();
    QWidget host;
    // Declared after the host, so the section goes first and the pointer it was given stays valid
    // for its whole life.
    AdminPasswordSection section(f.state().sharedDefaults(), &host);
    auto* layout = new QVBoxLayout(&host);
    layout->addWidget(section.section());
    host.show();
    // The footer says how the password really resets here.
    EXPECT_FALSE(section.section()->footer().contains(u"reinstall"_s));
    EXPECT_TRUE(section.section()->footer().contains(u"admin-password"_s));

    click(section.changeButton());
    EXPECT_TRUE(section.isChanging());
    EXPECT_EQ(section.fields().saveButton()->text(), u"Save password"_s);
    QTest::keyClicks(section.fields().newField(), u"orchid-12"_s);
    click(section.cancelButton());
    EXPECT_FALSE(section.isChanging());
    EXPECT_FALSE(section.showsSaved());
    // "tulip-87" is what ownPassword stored at the start, so the abandoned entry has changed
    // nothing.
    EXPECT_EQ(f.secrets->stored(SecretStore::adminPasswordAccount), u"tulip-87"_s);

    click(section.changeButton());
    // The cancelled entry must be gone. If it stayed, typing would add to it, giving
    // "orchid-12orchid-12", and the two fields would no longer match.
    EXPECT_TRUE(section.fields().newField()->text().isEmpty());
    QTest::keyClicks(section.fields().newField(), u"orchid-12"_s);
    QTest::keyClicks(section.fields().confirmField(), u"orchid-12"_s);
    click(section.fields().saveButton());
    ASSERT_TRUE(waitFor([&] { return section.showsSaved(); }));
    EXPECT_FALSE(section.isChanging());
    EXPECT_EQ(f.secrets->stored(SecretStore::adminPasswordAccount), u"orchid-12"_s);
    // Opening the fields again leaves the mark until the pane is built anew.
    click(section.changeButton());
    click(section.cancelButton());
    EXPECT_TRUE(section.showsSaved());
}
