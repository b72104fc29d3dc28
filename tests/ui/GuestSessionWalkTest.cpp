// Whole guest sessions on a real engine with the demo camera, driven only by taps on the guest root
// view: a four-shot photo with a retake, a filter, copies, a print, an e-mail and a phone number; then a
// GIF and a boomerang. Each ends archived under the live event.

#include "GuestEngineFixture.h"

#include "Omberly/CSV.h"
#include "booth/engine/ConsentText.h"
#include "guest/BoothKeyboard.h"
#include "guest/ContactEntryView.h"
#include "guest/CountdownView.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "guest/ResultView.h"
#include "guest/ReviewView.h"
#include "guest/SelectFormatView.h"
#include "storage/EventStore.h"
#include "support/EngineTestAccess.h"
#include "uikit/Components.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtTest/QTest>

#include <future>

using namespace Qt::StringLiterals;
using namespace Snapwell;
using GuestTest::keep;
using Omberly::BoothScreen;

namespace {

// Fixture for tests that play a guest at a booth. It sets up the engine, binds a model to it and
// shows the root view over that model; the helpers then click real widgets and wait for the
// screens to follow. Waiting goes through GuestTest::settle(), whose result the tests assert,
// since engine and screens answer a tap in their own time. The countdowns hang on the booth's
// clock, which a test holds or releases to stop at a countdown or run past it.
class GuestSession : public ::testing::Test {
protected:
    // Camera, printer, e-mail, layouts and event settings are all in place before booth.start(),
    // so the engine comes up with them. A fatal failure in here makes GoogleTest skip the test
    // body, though TearDown() still runs.
    void SetUp() override {
        booth.useDemoCamera();
        booth.printer = std::make_shared<GuestTest::TakingPrinter>();
        booth.configureEmail(QStringLiteral("booth@example.com"), QStringLiteral("test-key"));
        booth.addLayout(QStringLiteral("postcard"), {QRect(90, 60, 1620, 1080)});
        // Four frames, so choosing this layout asks for four shots. They form a two by two grid
        // with 40 pixel gaps: the left column ends at 40 + 560 = 600, the right one starts at 640
        // and ends at 1200, 40 short of the 1240 wide sheet.
        booth.addLayout(QStringLiteral("strip"),
                        {QRect(40, 40, 560, 420), QRect(640, 40, 560, 420), QRect(40, 500, 560, 420),
                         QRect(640, 500, 560, 420)},
                        QSize(1240, 960));
        // Sharing, e-mail and phone collection give the result screen the QR code and contact rows
        // the tests tap, and the GIF and boomerang switches add the choices behind the two
        // layouts. Printing is manual because the walk taps the print button itself and expects a
        // count of one.
        booth.editEvent([](Omberly::Event& event) {
            auto& s = event.settings;
            s.filtersEnabled = true;
            s.shareEnabled = true;
            s.emailEnabled = true;
            s.phoneCollectionEnabled = true;
            s.gifEnabled = true;
            s.boomerangEnabled = true;
            s.saveToPhotos = false;
            s.printMode = Omberly::PrintMode::manual;
            s.consentText = QStringLiteral("I agree that the host may keep my details to send me my photos.");
            s.optInText = QStringLiteral("Tell me about the photographer's offers.");
        });
        engine = &booth.start();
        model = GuestModel::local(*engine);
        model->bind(*engine);
        root = std::make_unique<GuestRootView>(*model);
        root->resize(1920, 1080);
        root->show();
        // Camera and printer come up after start() returns. Without this wait and the one for a
        // first preview picture, a test could begin tapping before the booth can take or print
        // anything.
        ASSERT_TRUE(GuestTest::settle([&] { return engine->cameraReady() && engine->hasPrinter(); }));
        ASSERT_TRUE(GuestTest::settle([&] { return !model->preview().isNull(); }));
    }

    // The view goes first because it was built on a reference to the model, and the model before
    // the engine it is bound to. The engine lives on in booth until the fixture itself is
    // destroyed.
    void TearDown() override {
        root.reset();
        model.reset();
    }

    // The screen is shown with all its pictures in place.
    bool on(const char* view) {
        // The name is read afresh on every try, as the current screen can change while waiting.
        // False means the wait ran out, so callers wrap this in ASSERT_TRUE.
        return GuestTest::settle(
            [&] { return root->currentScreen()->objectName() == QLatin1String(view) && root->isSettled(); });
    }

    template <class View>
    View* screen() {
        // Gives null when the current screen is of another type, so wait for the right screen
        // first. The pointer belongs to the root view; fetch it again after moving to another
        // screen.
        return qobject_cast<View*>(root->currentScreen());
    }

    // Clicks the middle of the widget as a guest's finger would, after checking that it exists and
    // is visible. A failed ASSERT leaves just this helper: the failure is recorded, but the
    // calling test carries on with its next line.
    void tap(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible()) << widget->metaObject()->className();
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    // Each entry names a key, not a character, so one entry may type several, as the domain key
    // does for the e-mail address.
    void typeOn(ContactEntryView* sheet, const QStringList& keys) {
        for (const QString& key : keys) {
            tap(sheet->keyboard()->keyButton(key));
        }
    }

    // From the welcome screen to the choice at `index`.
    void choose(qsizetype index) {
        // The booth has to be back at the welcome screen, so a session must be finished with its
        // done button before the next choice. As the tests use it, 0 is the one-shot postcard, 1
        // the four-shot strip, 2 the GIF and 3 the boomerang.
        ASSERT_TRUE(on("AttractView"));
        tap(root->currentScreen());
        ASSERT_TRUE(on("SelectFormatView"));
        auto* view = screen<SelectFormatView>();
        ASSERT_GT(view->cards().size(), index);
        LayoutChoice* card = view->cards()[index];
        // The click goes to the centre of the drawn cell, given in the card's own coordinates, and
        // not to the centre of the whole widget as tap() would do.
        QTest::mouseClick(card, Qt::LeftButton, {}, card->cell().center().toPoint());
    }

    // The sessions archived under the live event, oldest first.
    QStringList archived() {
        // A store opened anew on the booth's data folder, so the answer comes from what was
        // archived and not from the engine's state. The reversal lets a test index sessions in the
        // order it made them: 0 for the photo, 1 for the GIF, 2 for the boomerang.
        EventStore events(booth.dataDir(), booth.defaults);
        QStringList sessions = events.sessions(booth.eventID());
        std::reverse(sessions.begin(), sessions.end());
        return sessions;
    }

    QString archivedFolder(const QString& session) {
        EventStore events(booth.dataDir(), booth.defaults);
        return QDir(*events.photosDir(booth.eventID())).filePath(session);
    }

    // Declared first and therefore destroyed last, after the model and view that depend on its
    // engine.
    GuestTest::GuestEngine booth;
    // Not owned: it points at the engine that booth.start() returned.
    AppState* engine = nullptr;
    std::unique_ptr<GuestModel> model;
    std::unique_ptr<GuestRootView> root;
};

} // namespace

TEST_F(GuestSession, PhotoGIFAndBoomerangFromWelcomeToTheArchive) {
    // ---- A four-shot photo --------------------------------------------------------------------
    choose(1);
    ASSERT_TRUE(on("CountdownView"));
    EXPECT_EQ(engine->boothState().shotsRequired, 4);
    // The clock still holds its sleeps here, so the countdown stands at its first number and can
    // be checked and pictured without a race.
    EXPECT_EQ(engine->boothState().countdown, 3);
    keep(root->grab().toImage(), QStringLiteral("walk-photo-countdown"));

    // The countdowns run out and the four shots are taken; all four are reviewed together.
    booth.clock->releaseSleeps();
    ASSERT_TRUE(on("ReviewView"));
    auto* review = screen<ReviewView>();
    EXPECT_EQ(ReviewView::label(model->state()), QStringLiteral("Your 4 photos"));
    EXPECT_EQ(review->retakeRow()->text(), QStringLiteral("Retake all"));
    // The filter previews arrive after the review screen itself, so their number is awaited before
    // the picture is kept.
    ASSERT_TRUE(GuestTest::settle([&] { return model->filterPreviews().size() == 6 && root->isSettled(); }));
    keep(root->grab().toImage(), QStringLiteral("walk-photo-review"));

    // Retake all: four new shots, a new picture to review.
    const qint64 revision = engine->boothState().reviewImageRevision;
    tap(review->retakeRow());
    ASSERT_TRUE(GuestTest::settle([&] {
        return engine->boothState().reviewImageRevision == revision + 1 &&
               root->currentScreen()->objectName() == QLatin1String("ReviewView") && root->isSettled();
    }));
    // Fetched again, since the retake may have put a new review view in place of the earlier one.
    review = screen<ReviewView>();
    tap(review->thumb(FilterPreset::mono));
    ASSERT_TRUE(on("ReviewView"));
    keep(root->grab().toImage(), QStringLiteral("walk-photo-review-mono"));
    EXPECT_EQ(review->keepButton()->text(), QStringLiteral("Finish"));
    tap(review->keepButton());

    // The collage and the QR code can come later than the screen that shows them, so all are
    // awaited together before the panel is checked.
    ASSERT_TRUE(GuestTest::settle([&] {
        return root->currentScreen()->objectName() == QLatin1String("ResultView") &&
               !model->collageImage().isNull() && !model->qrImage().isNull() && root->isSettled();
    }));
    auto* result = screen<ResultView>();
    EXPECT_TRUE(result->panel().qrTile.has_value());
    keep(root->grab().toImage(), QStringLiteral("walk-photo-result"));

    // Two copies, printed.
    tap(result->copiesPicker()->plusButton());
    ASSERT_TRUE(GuestTest::settle([&] { return model->state().printCopies == 2; }));
    EXPECT_TRUE(result->copiesPicker()->minusButton()->isEnabled());
    tap(result->printButton());
    // One tap is one print however many copies it makes: printCount becomes 1 while the printer is
    // asked for 2.
    ASSERT_TRUE(GuestTest::settle([&] { return model->state().printCount == 1; }));
    EXPECT_EQ(booth.printer->copies.load(), 2);
    EXPECT_EQ(result->printButton()->text(), QStringLiteral("Print again"));

    // An e-mail address, typed on the booth's keyboard, with the consent box ticked.
    tap(result->actionRow(ResultView::Action::email));
    ASSERT_TRUE(
        GuestTest::settle([&] { return result->contactSheet() && result->contactSheet()->isVisible(); }));
    ContactEntryView* sheet = result->contactSheet();
    typeOn(sheet, {u"a"_s, u"n"_s, u"n"_s, u"a"_s, BoothKeyboard::firstDomain});
    tap(sheet->consentToggle());
    keep(root->grab().toImage(), QStringLiteral("walk-photo-email"));
    tap(sheet->sendButton());
    // The note is optional, so it is tested before it is read. Only its opening is compared here.
    ASSERT_TRUE(GuestTest::settle([&] {
        return model->state().contactNote &&
               model->state().contactNote->startsWith(QStringLiteral("Sending it to"));
    }));

    // A phone number for the host.
    ASSERT_TRUE(GuestTest::settle([&] { return result->contactSheet() == nullptr && root->isSettled(); }));
    tap(result->actionRow(ResultView::Action::phone));
    ASSERT_TRUE(
        GuestTest::settle([&] { return result->contactSheet() && result->contactSheet()->isVisible(); }));
    sheet = result->contactSheet();
    typeOn(sheet, {u"+"_s, u"4"_s, u"4"_s, u"7"_s, u"7"_s, u"0"_s, u"0"_s, u"9"_s, u"0"_s, u"0"_s, u"1"_s,
                   u"2"_s, u"3"_s});
    tap(sheet->consentToggle());
    tap(sheet->sendButton());
    // The whole text is compared because a note from the e-mail is already set; waiting for just
    // any note would pass too early.
    ASSERT_TRUE(GuestTest::settle([&] {
        return model->state().contactNote == QStringLiteral("Thanks! The host may text you your photo.");
    }));
    ASSERT_TRUE(GuestTest::settle([&] { return result->contactSheet() == nullptr && root->isSettled(); }));
    keep(root->grab().toImage(), QStringLiteral("walk-photo-result-after"));
    EventStore events(booth.dataDir(), booth.defaults);
    // One contact for the e-mail address and one for the phone number.
    EXPECT_EQ(events.contactCount(booth.eventID()), 2);

    tap(result->doneButton());
    ASSERT_TRUE(on("AttractView"));
    QStringList sessions = archived();
    ASSERT_EQ(sessions.size(), 1);
    const QDir photo(archivedFolder(sessions[0]));
    EXPECT_TRUE(photo.exists(QStringLiteral("collage.jpg")));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(photo.exists(QStringLiteral("capture-%1.jpg").arg(i))) << i;
    }

    // ---- A GIF: four quick shots, straight to the result -----------------------------------------
    choose(2);
    ASSERT_TRUE(GuestTest::settle([&] {
        return root->currentScreen()->objectName() == QLatin1String("ResultView") &&
               !model->animationFrames().isEmpty() && root->isSettled();
    }));
    result = screen<ResultView>();
    EXPECT_TRUE(result->isAnimated());
    EXPECT_EQ(ResultView::caption(model->state(), true), QStringLiteral("GIF · Loops"));
    EXPECT_FALSE(result->printButton()->isVisible()); // animations are not printed
    keep(root->grab().toImage(), QStringLiteral("walk-gif-result"));
    tap(result->doneButton());
    ASSERT_TRUE(on("AttractView"));
    sessions = archived();
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(archivedFolder(sessions[1]) + QStringLiteral("/collage.gif")));

    // ---- A boomerang: recorded from the live picture --------------------------------------------
    booth.clock->holdSleeps();
    choose(3);
    ASSERT_TRUE(on("CountdownView"));
    EXPECT_EQ(CountdownView::heading(model->state()).second, QStringLiteral("in…"));
    booth.clock->releaseSleeps();
    ASSERT_TRUE(GuestTest::settle([&] {
        return root->currentScreen()->objectName() == QLatin1String("ResultView") &&
               !model->animationFrames().isEmpty() && root->isSettled();
    }));
    result = screen<ResultView>();
    EXPECT_EQ(ResultView::caption(model->state(), true), QStringLiteral("Boomerang · Back and forth"));
    keep(root->grab().toImage(), QStringLiteral("walk-boomerang-result"));
    tap(result->doneButton());
    ASSERT_TRUE(on("AttractView"));
    sessions = archived();
    ASSERT_EQ(sessions.size(), 3);
    EXPECT_TRUE(QFileInfo::exists(archivedFolder(sessions[2]) + QStringLiteral("/collage.gif")));
}

// Makes the write fail by blocking the file's path, checks that the sheet keeps the number and
// gives the reason, then clears the path and sends again from the same sheet.
TEST_F(GuestSession, ANumberTheBoothCannotSaveStaysOnTheSheetWithItsReason) {
    choose(0);
    ASSERT_TRUE(on("CountdownView"));
    booth.clock->releaseSleeps();
    ASSERT_TRUE(on("ReviewView"));
    tap(screen<ReviewView>()->keepButton());
    ASSERT_TRUE(GuestTest::settle([&] {
        return root->currentScreen()->objectName() == QLatin1String("ResultView") &&
               !model->collageImage().isNull() && root->isSettled();
    }));
    auto* result = screen<ResultView>();

    // A folder where the contacts file belongs: no number can be written.
    const QString contactsFile =
        QDir(booth.dataDir())
            .filePath(QStringLiteral("events/") + booth.eventID() + QStringLiteral("/contacts.csv"));
    // A directory named contacts.csv cannot be opened as a file for writing, so saving fails
    // without any change to permissions.
    ASSERT_TRUE(QDir().mkpath(contactsFile));
    tap(result->actionRow(ResultView::Action::phone));
    ASSERT_TRUE(
        GuestTest::settle([&] { return result->contactSheet() && result->contactSheet()->isVisible(); }));
    ContactEntryView* sheet = result->contactSheet();
    typeOn(sheet, {u"+"_s, u"4"_s, u"4"_s, u"7"_s, u"7"_s, u"0"_s, u"0"_s, u"9"_s, u"0"_s, u"0"_s, u"1"_s,
                   u"2"_s, u"3"_s});
    tap(sheet->consentToggle());
    tap(sheet->sendButton());
    ASSERT_TRUE(GuestTest::settle([&] { return sheet->refusal().has_value(); }));
    EXPECT_EQ(sheet->refusal(),
              QStringLiteral("Sorry, your number couldn't be saved — please ask the host."));
    // The same sheet, not a new one with the text copied over. The second send below depends on
    // its number and ticked consent still being there.
    EXPECT_EQ(result->contactSheet(), sheet);
    EXPECT_EQ(sheet->text(), QStringLiteral("+447700900123"));
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    // The refusal is pictured at two screen sizes. Each resize lays the screen out anew, so it has
    // to settle before the grab, and the rest of the test runs at the smaller size.
    for (const QSize size : {QSize(1920, 1080), QSize(1280, 800)}) {
        root->resize(size);
        ASSERT_TRUE(GuestTest::settle([&] { return root->isSettled(); }));
        keep(root->grab().toImage(), QStringLiteral("walk-phone-not-saved-") + GuestTest::sizeName(size));
    }
    EventStore events(booth.dataDir(), booth.defaults);
    // A number that was not saved must not appear in the event's activity as one that was.
    for (const ActivityEntry& entry : events.activity(booth.eventID())) {
        EXPECT_NE(entry.kind, ActivityEntry::Kind::phone);
    }

    // Once the host has cleared the way, the same number is sent again from the sheet and taken.
    ASSERT_TRUE(QDir(contactsFile).removeRecursively());
    // The consent box is not tapped again, as a second tap would untick it.
    tap(sheet->sendButton());
    ASSERT_TRUE(GuestTest::settle([&] {
        return model->state().contactNote == QStringLiteral("Thanks! The host may text you your photo.");
    }));
    ASSERT_TRUE(GuestTest::settle([&] { return result->contactSheet() == nullptr && root->isSettled(); }));
    // One, not two: the refused try left nothing behind to be counted.
    EXPECT_EQ(events.contactCount(booth.eventID()), 1);
}

// The consent a contact is recorded with is the text its guest's sheet showed, to the character: whole at
// the longest a guest is shown, and cut as shown past it, also where two UTF-16 units make one character.
TEST_F(GuestSession, TheRecordedConsentIsTheTextTheSheetShowed) {
    choose(0);
    ASSERT_TRUE(on("CountdownView"));
    booth.clock->releaseSleeps();
    ASSERT_TRUE(on("ReviewView"));
    tap(screen<ReviewView>()->keepButton());
    ASSERT_TRUE(GuestTest::settle([&] {
        return root->currentScreen()->objectName() == QLatin1String("ResultView") &&
               !model->collageImage().isNull() && root->isSettled();
    }));
    auto* result = screen<ResultView>();

    const qsizetype bound = ConsentText::maxLength;
    const QString agree = u"I agree that the host may keep my number. "_s;
    // Lengths are in UTF-16 units: the first text is exactly at the bound, the second one over. In
    // the third, trimmed, bound - 2 units precede the emoji. A plain cut keeping bound - 1 units
    // plus the ellipsis would split its pair, so one unit fewer must be kept. The different filler
    // letters matter too: they keep the text of the previous case from passing as the new one in
    // the wait below.
    const struct {
        QString consent;
        bool whole;
        QStringList number;
    } cases[] = {
        {agree + QString(bound - agree.size(), u'a'),
         true,
         {u"+"_s, u"4"_s, u"4"_s, u"7"_s, u"7"_s, u"0"_s, u"0"_s, u"9"_s, u"0"_s, u"0"_s, u"1"_s}},
        {agree + QString(bound + 1 - agree.size(), u'b'),
         false,
         {u"+"_s, u"4"_s, u"4"_s, u"7"_s, u"7"_s, u"0"_s, u"0"_s, u"9"_s, u"0"_s, u"0"_s, u"2"_s}},
        // Blank edges, and a character of two units where the cut falls.
        {u"\n  "_s + agree + QString(bound - 2 - agree.size(), u'c') + u"\U0001F600"_s + QString(3000, u'd') +
             u"  \n"_s,
         false,
         {u"+"_s, u"4"_s, u"4"_s, u"7"_s, u"7"_s, u"0"_s, u"0"_s, u"9"_s, u"0"_s, u"0"_s, u"3"_s}},
    };
    const QString contactsFile =
        QDir(booth.dataDir())
            .filePath(QStringLiteral("events/") + booth.eventID() + QStringLiteral("/contacts.csv"));
    EventStore events(booth.dataDir(), booth.defaults);
    qsizetype saved = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.consent.size());
        booth.editEvent([&c](Omberly::Event& event) { event.settings.consentText = c.consent; });
        // The edit changes the stored event; the running engine takes it up on this reload.
        engine->reloadActiveEvent();
        // For a cut text the last character, the ellipsis, is taken off before comparing, since it
        // does not occur in the original.
        ASSERT_TRUE(GuestTest::settle([&] {
            const std::optional<QString>& state = model->state().consentText;
            return state && c.consent.trimmed().startsWith(state->chopped(c.whole ? 0 : 1));
        }));
        tap(result->actionRow(ResultView::Action::phone));
        ASSERT_TRUE(
            GuestTest::settle([&] { return result->contactSheet() && result->contactSheet()->isVisible(); }));
        ContactEntryView* sheet = result->contactSheet();
        const QString shown = sheet->consentToggle()->text();
        // The ellipsis counts towards the bound.
        EXPECT_LE(shown.size(), bound);
        if (c.whole) {
            EXPECT_EQ(shown, c.consent.trimmed());
        } else {
            EXPECT_TRUE(shown.endsWith(u"\u2026"_s));
            EXPECT_TRUE(c.consent.trimmed().startsWith(shown.chopped(1)));
            // Ending on a high surrogate would mean that half of the emoji had been kept.
            EXPECT_FALSE(shown.chopped(1).back().isHighSurrogate());
        }
        typeOn(sheet, c.number);
        tap(sheet->consentToggle());
        tap(sheet->sendButton());
        ++saved;
        // Both are needed: the row must be in the file before it is read, and the sheet closed
        // before the next case opens its own.
        ASSERT_TRUE(GuestTest::settle([&] {
            return events.contactCount(booth.eventID()) == saved && result->contactSheet() == nullptr &&
                   root->isSettled();
        }));
        QFile file(contactsFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // A header line and one row for each number so far. Splitting at line breaks works because
        // the shown texts have none inside; those in the third case are at its edges and get
        // trimmed.
        ASSERT_EQ(lines.size(), saved + 1);
        // The consent is the fifth field, quoted; the opt-in offered and not ticked follows.
        EXPECT_TRUE(lines.last().endsWith(u","_s + Omberly::CSV::quoted(shown) + u","_s +
                                          Omberly::CSV::quoted(u"no"_s)))
            << lines.last().right(80).toStdString();
    }
}

// Holds up the booth's file work so that the number's write stays pending, changes something
// unrelated, and checks that the sheet neither closes nor loses its text until the write is done.
TEST_F(GuestSession, ANumberStaysOnTheSheetUntilItsOwnWriteAnswersWhateverElseChanges) {
    choose(0);
    ASSERT_TRUE(on("CountdownView"));
    booth.clock->releaseSleeps();
    ASSERT_TRUE(on("ReviewView"));
    tap(screen<ReviewView>()->keepButton());
    ASSERT_TRUE(GuestTest::settle([&] {
        return root->currentScreen()->objectName() == QLatin1String("ResultView") &&
               !model->collageImage().isNull() && root->isSettled();
    }));
    auto* result = screen<ResultView>();

    // The booth's file work is busy with something else: the number's write waits its turn.
    std::promise<void> release;
    // Shared so that the lambda holding it can be copied.
    const std::shared_future<void> released = release.get_future().share();
    // If an ASSERT leaves the test early, this frees the waiting file work. It is declared after
    // the promise and so runs before the promise is destroyed.
    auto letGo = qScopeGuard([&release] { release.set_value(); });
    // Queued before the send button is tapped, so the number's write lands behind it. The one
    // minute limit keeps the file work from waiting forever.
    AppState::TestAccess::enqueueFileWork(*engine,
                                          [released] { released.wait_for(std::chrono::minutes(1)); });

    tap(result->actionRow(ResultView::Action::phone));
    ASSERT_TRUE(
        GuestTest::settle([&] { return result->contactSheet() && result->contactSheet()->isVisible(); }));
    ContactEntryView* sheet = result->contactSheet();
    typeOn(sheet, {u"+"_s, u"4"_s, u"4"_s, u"7"_s, u"7"_s, u"0"_s, u"0"_s, u"9"_s, u"0"_s, u"0"_s, u"1"_s,
                   u"2"_s, u"3"_s});
    tap(sheet->consentToggle());
    tap(sheet->sendButton());

    // Meanwhile something else on the booth changes, and the screens read it.
    engine->handle(Omberly::BoothIntent(Omberly::BoothIntent::SetPrintCopies{2}));
    // Seeing the 2 in the model proves that the unrelated change has reached the guest's side;
    // checked earlier, the sheet might just not have been refreshed yet.
    ASSERT_TRUE(GuestTest::settle([&] { return model->state().printCopies == 2 && root->isSettled(); }));
    EXPECT_EQ(result->contactSheet(), sheet);
    EXPECT_TRUE(sheet->isWaiting());
    EXPECT_EQ(sheet->text(), QStringLiteral("+447700900123"));

    // Once the number is in the contacts file, its own answer closes the sheet.
    letGo.dismiss();
    release.set_value();
    ASSERT_TRUE(GuestTest::settle([&] {
        return model->state().contactNote == QStringLiteral("Thanks! The host may text you your photo.");
    }));
    ASSERT_TRUE(GuestTest::settle([&] { return result->contactSheet() == nullptr && root->isSettled(); }));
    EventStore events(booth.dataDir(), booth.defaults);
    EXPECT_EQ(events.contactCount(booth.eventID()), 1);
}
