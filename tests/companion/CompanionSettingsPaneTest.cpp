// The settings of a paired booth: read from the booth, changed one field at a time, the booth's answer
// taken as the truth, and the e-mail section sent as a whole.

#include "companion/CompanionSettingsPane.h"
#include "CompanionTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/FakeEventAdminBackend.h"
#include "support/AwaitTask.h"
#include "support/PlatformWords.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace Snapwell;
using namespace CompanionTest;
using namespace Qt::Literals::StringLiterals;
using A = Omberly::AdminResponse;
using Omberly::BoothSettings;
using Omberly::BoothSettingsChange;

namespace {

// The starting values are picked for what the tests read back: an idle time of 0 reads as "never",
// no printer is selected, so the picker reads "None", and a second camera gives the camera picker
// an entry at index 1.
BoothSettings boothSettings() {
    BoothSettings settings;
    settings.countdown = 3;
    settings.copies = 1;
    settings.idleTimeoutSeconds = 0;
    settings.retakeEachPhoto = false;
    settings.skinSmoothing = Omberly::SkinSmoothing::off;
    settings.printing.printers = {{u"ipp://printer.local/p1"_s, u"Lobby printer"_s}};
    settings.camera =
        BoothSettings::CameraSettings{{{u"auto"_s, u"Automatic"_s}, {u"video:1"_s, u"Webcam"_s}},
                                      u"auto"_s,
                                      u"Webcam"_s,
                                      std::nullopt,
                                      false};
    settings.email.provider = u"resend"_s;
    settings.email.fromAddress = u"booth@example.com"_s;
    settings.email.fromName = u"Lumabo"_s;
    settings.email.subject = u"Your photo from {event}"_s;
    settings.email.body = u"Here it is."_s;
    return settings;
}

// A booth that keeps its settings and applies each change it is sent (e-mail aside), unless told to refuse.
struct BoothFixture {
    // The handler captures the fixture itself, so tests can change stored, readable, refusal and
    // odd at any time and the next request sees it. The backend is ready here because members are
    // initialised before the constructor's body runs, wherever they are declared.
    BoothFixture() {
        backend->answer = [this](const Omberly::AdminRequest& request) -> A {
            if (request.as<Omberly::AdminRequestCases::Settings>()) {
                return readable ? A(Omberly::AdminResponseCases::Settings{stored})
                                : A::failed(u"Lost the connection to the booth."_s);
            }
            // Requests other than reading and saving settings are simply acknowledged.
            const auto* save = request.as<Omberly::AdminRequestCases::SaveSettings>();
            if (!save) {
                return A(Omberly::AdminResponseCases::Done{});
            }
            // Recorded before the refusal is looked at, so a refused change counts as sent as
            // well.
            changes.append(save->change);
            // A refusal goes before odd, so a test that wants the odd answer has to clear the
            // refusal first.
            if (refusal) {
                return A::failed(*refusal);
            }
            // Done is a valid response but not one that carries settings, which makes it an
            // unexpected answer to a save.
            if (odd) {
                return A(Omberly::AdminResponseCases::Done{});
            }
            // Only fields that are set are copied into stored. Those not listed here, such as
            // camera, printer or retakeEachPhoto, are accepted but not kept, so the answer still
            // carries their old values.
            const BoothSettingsChange& change = save->change;
            if (change.countdown)
                stored.countdown = *change.countdown;
            if (change.idleTimeoutSeconds)
                stored.idleTimeoutSeconds = *change.idleTimeoutSeconds;
            if (change.copies)
                stored.copies = *change.copies;
            if (change.filtersEnabled)
                stored.filtersEnabled = *change.filtersEnabled;
            if (change.shareEnabled)
                stored.shareEnabled = *change.shareEnabled;
            // The key itself is not kept, only whether there is one: Set turns hasKey on and any
            // other key change turns it off.
            if (change.emailKey)
                stored.email.hasKey = change.emailKey->is<Omberly::SecretChangeCases::Set>();
            // The answer is the whole of the settings and not just the changed field, so the pane
            // can replace everything it holds.
            return A(Omberly::AdminResponseCases::Settings{stored});
        };
    }

    // Waits until nothing is pending and the spinner is gone, which holds for the form and for the
    // notice alike. A timeout is reported as a failure but the pane is still returned. The fixture
    // keeps one host, so a second call lets go of the first.
    std::unique_ptr<CompanionSettingsPane> shownPane(const QSize& size = QSize(1280, 800)) {
        auto pane = std::make_unique<CompanionSettingsPane>(backend);
        host = hostAt(pane.get(), size);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pane->pending() == 0 && pane->showing() != u"spinner"_s; },
                                    kHangBoundMs));
        return pane;
    }

    std::shared_ptr<AdminTest::FakeEventAdminBackend> backend =
        std::make_shared<AdminTest::FakeEventAdminBackend>();
    BoothSettings stored = boothSettings();
    bool readable = true;
    std::optional<QString> refusal;
    bool odd = false;
    // Changes in the order they arrived. Tests clear the list before an action to count only what
    // that action sent.
    QList<BoothSettingsChange> changes;
    // A test declares its pane after the fixture, so the pane is destroyed before this host.
    std::unique_ptr<Host> host;
};

// Returns false if requests are still pending when the time bound is reached, so callers assert on
// it before they read the pane.
bool settled(const CompanionSettingsPane& pane) {
    return QTest::qWaitFor([&] { return pane.pending() == 0; }, kHangBoundMs);
}

// The photos and key settings are turned on so that the rows which depend on them are shown and
// their words are checked too.
TEST(CompanionSettingsPane, SpeaksOfTheBoothAndThisComputer) {
    BoothFixture f;
    f.stored.saveToPhotos = true;
    f.stored.photosAccess = u"Allowed"_s;
    f.stored.email.hasKey = true;
    auto pane = f.shownPane();
    const QStringList texts = PlatformWords::textsOf(*pane);
    // An empty pane would have no offending words either; the count makes sure there was something
    // to check.
    EXPECT_GT(texts.size(), 30);
    EXPECT_EQ(PlatformWords::offending(texts), QStringList());
}

TEST(CompanionSettingsPane, ShowsTheBoothsSettingsOrWhyItCant) {
    BoothFixture f;
    f.readable = false;
    auto failing = f.shownPane();
    EXPECT_EQ(failing->showing(), u"notice"_s);
    EXPECT_EQ(failing->noticeText()->text(), u"Lost the connection to the booth."_s);

    // The first pane keeps its notice. A second one is made to read again, which is why two
    // settings requests are expected at the end.
    f.readable = true;
    auto pane = f.shownPane();
    EXPECT_EQ(pane->showing(), u"form"_s);
    EXPECT_EQ(pane->countdownStepper()->text(), u"Countdown: 3s"_s);
    EXPECT_EQ(pane->idleStepper()->text(), u"Back to welcome when idle: never"_s);
    EXPECT_EQ(pane->printerPicker()->combo()->currentText(), u"None"_s);
    // The selected camera is "auto", yet the row shows "Webcam": it names the camera in use, not
    // the picker's choice.
    EXPECT_EQ(pane->takingPhotosRow()->value(), u"Webcam"_s);
    EXPECT_EQ(f.backend->sent(), (QStringList{u"settings"_s, u"settings"_s}));
}

TEST(CompanionSettingsPane, RowsFollowWhatTheSnapshotCarries) {
    BoothFixture f;
    // A setting without a value means the booth doesn't offer it, and its control is hidden
    // instead of showing a default.
    f.stored.camera.reset();
    f.stored.retakeEachPhoto.reset();
    f.stored.skinSmoothing.reset();
    f.stored.saveToPhotos = true;
    f.stored.photosAccess = u"Allowed"_s;
    f.stored.email.hasKey = true;
    auto pane = f.shownPane();
    // isVisibleTo asks whether the widget would show if the pane did, so the result doesn't depend
    // on the window being on screen.
    EXPECT_FALSE(pane->cameraSection()->isVisibleTo(pane.get()));
    EXPECT_FALSE(pane->retakeSwitch()->isVisibleTo(pane.get()));
    EXPECT_FALSE(pane->skinPicker()->isVisibleTo(pane.get()));
    EXPECT_TRUE(pane->photosAccessRow()->isVisibleTo(pane.get()));
    EXPECT_TRUE(pane->removeKeyButton()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->keyRow()->title(), u"API key (saved on the booth \u2014 type to replace)"_s);
}

// All cases run on one pane, one after the other, so each starts from the booth's answer to the
// case before it.
TEST(CompanionSettingsPane, EachControlSendsItsOneFieldAndShowsTheBoothsAnswer) {
    BoothFixture f;
    auto pane = f.shownPane();
    struct Case {
        QString name;
        std::function<void()> act;
        BoothSettingsChange expected;
    };
    // Builds a change with a single field set. Comparing it with what was sent therefore also
    // proves that no other field went along.
    const auto change = [](const std::function<void(BoothSettingsChange&)>& set) {
        BoothSettingsChange c;
        set(c);
        return c;
    };
    // The steppers start from the fixture's values: countdown 3 goes to 4, copies 1 to 2, and idle
    // 0 to 15, one step. Emitting activated hands the picker an index without changing the combo's
    // current entry, so the pane has to act on the index it is given.
    const QList<Case> cases{
        {u"countdown up"_s, [&] { pane->countdownStepper()->increaseButton()->click(); },
         change([](BoothSettingsChange& c) { c.countdown = 4; })},
        {u"idle up"_s, [&] { pane->idleStepper()->increaseButton()->click(); },
         change([](BoothSettingsChange& c) { c.idleTimeoutSeconds = 15; })},
        {u"filters"_s, [&] { pane->filtersSwitch()->click(); },
         change([](BoothSettingsChange& c) { c.filtersEnabled = true; })},
        {u"retake"_s, [&] { pane->retakeSwitch()->click(); },
         change([](BoothSettingsChange& c) { c.retakeEachPhoto = true; })},
        {u"skin"_s, [&] { pane->skinPicker()->combo()->activated(2); },
         change([](BoothSettingsChange& c) { c.skinSmoothing = Omberly::SkinSmoothing::strong; })},
        {u"camera"_s, [&] { pane->cameraPicker()->combo()->activated(1); },
         change([](BoothSettingsChange& c) { c.camera = u"video:1"_s; })},
        {u"delete after download"_s, [&] { pane->deleteAfterDownloadSwitch()->click(); },
         change([](BoothSettingsChange& c) { c.deleteAfterDownload = true; })},
        {u"a printer"_s, [&] { pane->printerPicker()->combo()->activated(1); },
         change([](BoothSettingsChange& c) {
             // Index 0 is "None", so the first printer is at index 1. It is sent by its
             // identifier, not by the name shown.
             c.printer = BoothSettingsChange::PrinterChoice(
                 Omberly::PrinterChoiceCases::Printer{u"ipp://printer.local/p1"_s});
         })},
        {u"no printer"_s, [&] { pane->printerPicker()->combo()->activated(0); },
         change([](BoothSettingsChange& c) {
             // Choosing no printer is a change of its own; leaving the field unset would mean that
             // the printer isn't touched.
             c.printer = BoothSettingsChange::PrinterChoice(Omberly::PrinterChoiceCases::None{});
         })},
        {u"copies"_s, [&] { pane->copiesStepper()->increaseButton()->click(); },
         change([](BoothSettingsChange& c) { c.copies = 2; })},
        {u"printing"_s, [&] { pane->printingPicker()->combo()->activated(1); },
         change([](BoothSettingsChange& c) { c.printMode = Omberly::PrintMode::automatic; })},
        {u"share"_s, [&] { pane->shareSwitch()->click(); },
         change([](BoothSettingsChange& c) { c.shareEnabled = true; })},
        {u"gif"_s, [&] { pane->gifSwitch()->click(); },
         change([](BoothSettingsChange& c) { c.autoGif = true; })},
        {u"photos"_s, [&] { pane->photosSwitch()->click(); },
         change([](BoothSettingsChange& c) { c.saveToPhotos = true; })},
    };
    for (const Case& each : cases) {
        // Without this the count below would include the changes of earlier cases.
        f.changes.clear();
        each.act();
        ASSERT_TRUE(settled(*pane)) << each.name.toStdString();
        ASSERT_EQ(f.changes.size(), 1) << each.name.toStdString();
        EXPECT_EQ(f.changes[0], each.expected) << each.name.toStdString();
    }
    // The booth's answer is the truth: what it stored is what the pane shows.
    EXPECT_EQ(pane->settings(), f.stored);
    // 0 plus one step of 15 was stored by the booth, and the wording moves from "never" to the
    // seconds.
    EXPECT_EQ(pane->idleStepper()->text(), u"Back to welcome after 15s idle"_s);
}

// Countdown ends at 10 and copies at 1. The idle stepper is at its lower end already, since the
// fixture starts it at 0.
TEST(CompanionSettingsPane, SteppersStopAtTheirEnds) {
    BoothFixture f;
    f.stored.countdown = 10;
    f.stored.copies = 1;
    auto pane = f.shownPane();
    EXPECT_FALSE(pane->countdownStepper()->increaseButton()->isEnabled());
    EXPECT_FALSE(pane->copiesStepper()->decreaseButton()->isEnabled());
    EXPECT_FALSE(pane->idleStepper()->decreaseButton()->isEnabled());
}

TEST(CompanionSettingsPane, ARefusalReadsTheSettingsAgainAndKeepsTheBoothsSentence) {
    BoothFixture f;
    auto pane = f.shownPane();
    f.refusal = u"Countdown must be between 1 and 10 seconds."_s;
    // Holding keeps the save unanswered, so the check below sees the pane's own edit and not the
    // booth's reply.
    f.backend->holding = true;
    pane->countdownStepper()->increaseButton()->click();
    // Shown at once, before the booth answers.
    EXPECT_EQ(pane->countdownStepper()->text(), u"Countdown: 4s"_s);
    ASSERT_EQ(f.backend->waiting.size(), 1);
    // Turned off before the held save is resolved, so that the reading which follows the refusal
    // is answered and doesn't wait as well.
    f.backend->holding = false;
    // Runs the fixture's handler by hand on the held request, which records the change and gives
    // the refusal as the result.
    f.backend->resolve(0, f.backend->answer(f.backend->waiting[0].request));
    ASSERT_TRUE(settled(*pane));
    // The reading brought back the stored 3, as the refused 4 was never kept. The refusal's
    // sentence has to survive that successful reading.
    EXPECT_EQ(pane->countdownStepper()->text(), u"Countdown: 3s"_s);
    EXPECT_EQ(pane->problem(), f.refusal);
    EXPECT_TRUE(pane->problemLine()->isVisibleTo(pane.get()));

    // Refused while the booth can't be reached: the edit stays and the reading's sentence shows.
    f.readable = false;
    // The refusal is still set, so the save fails first and the reading after it fails too. With
    // no settings to fall back on, the pane keeps its 4.
    pane->countdownStepper()->increaseButton()->click();
    ASSERT_TRUE(settled(*pane));
    EXPECT_EQ(pane->countdownStepper()->text(), u"Countdown: 4s"_s);
    EXPECT_EQ(pane->problem(), u"Lost the connection to the booth."_s);

    // Any other answer: the pane's own sentence, no reading, the edit stays.
    f.refusal.reset();
    f.readable = true;
    f.odd = true;
    // One more request than before means the save alone was sent, with no reading after it.
    const qsizetype before = f.backend->requests.size();
    pane->filtersSwitch()->click();
    ASSERT_TRUE(settled(*pane));
    EXPECT_EQ(f.backend->requests.size(), before + 1);
    EXPECT_EQ(pane->problem(), CompanionSettingsPane::unexpectedAnswer);
    // The booth never stored the filters, so this value can only be the pane's own edit.
    EXPECT_TRUE(pane->settings()->filtersEnabled);
}

TEST(CompanionSettingsPane, TheEmailSectionSendsItsDraftAndATrimmedKeyTogether) {
    BoothFixture f;
    auto pane = f.shownPane();
    EXPECT_FALSE(pane->saveButton()->isEnabled());
    // Blanks and tabs trim down to nothing, which doesn't count as a key, so there is still
    // nothing to save.
    pane->keyRow()->field()->setText(u" \t "_s);
    EXPECT_FALSE(pane->saveButton()->isEnabled());
    pane->keyRow()->field()->setText(u"  re_secret_key \n"_s);
    EXPECT_TRUE(pane->saveButton()->isEnabled());
    pane->subjectRow()->field()->setText(u"A photo from {event}"_s);
    QTest::mouseClick(pane->saveButton(), Qt::LeftButton);
    // Checked before waiting: the key leaves the field on the click, not when the booth answers.
    EXPECT_TRUE(pane->keyRow()->field()->text().isEmpty());
    ASSERT_TRUE(settled(*pane));
    ASSERT_EQ(f.changes.size(), 1);
    const BoothSettingsChange& sent = f.changes[0];
    ASSERT_TRUE(sent.email.has_value());
    EXPECT_EQ(sent.email->subject, u"A photo from {event}"_s);
    // The address wasn't edited but is sent all the same, because the section goes as a whole.
    EXPECT_EQ(sent.email->fromAddress, u"booth@example.com"_s);
    ASSERT_TRUE(sent.emailKey.has_value());
    ASSERT_NE(sent.emailKey->as<Omberly::SecretChangeCases::Set>(), nullptr);
    EXPECT_EQ(sent.emailKey->as<Omberly::SecretChangeCases::Set>()->key, u"re_secret_key"_s);
    EXPECT_FALSE(sent.countdown.has_value());
    EXPECT_TRUE(pane->emailSaved());
    EXPECT_TRUE(pane->statusLabel()->text().endsWith(u"Saved"_s));

    // A changed draft without a key carries no key change.
    f.changes.clear();
    // The key field was emptied by the first save. An empty field has to mean "leave the key
    // alone", not "remove it".
    pane->fromNameRow()->field()->setText(u"The Booth"_s);
    QTest::mouseClick(pane->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(settled(*pane));
    ASSERT_EQ(f.changes.size(), 1);
    EXPECT_FALSE(f.changes[0].emailKey.has_value());
    EXPECT_EQ(f.changes[0].email->fromName, u"The Booth"_s);

    // Remove key: hidden at once, the field's label back to "API key".
    QTest::mouseClick(pane->removeKeyButton(), Qt::LeftButton);
    EXPECT_FALSE(pane->removeKeyButton()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->keyRow()->title(), u"API key"_s);
    ASSERT_TRUE(settled(*pane));
}

// A part with nothing to say is left out along with its separator, so a ready section with no
// queue and no recent save reads just "Ready".
TEST(CompanionSettingsPane, TheEmailStatusJoinsItsParts) {
    BoothSettings::EmailSettings email;
    email.ready = true;
    EXPECT_EQ(CompanionSettingsPane::emailStatus(email, false), u"Ready"_s);
    email.ready = false;
    email.queued = 2;
    EXPECT_EQ(CompanionSettingsPane::emailStatus(email, true), u"Not set up \u00b7 2 waiting \u00b7 Saved"_s);
}

} // namespace
