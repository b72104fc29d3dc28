/*
 * Tests the operator dashboard on two levels. Static functions of the dashboard and its rows get
 * hand-built facts and must return exact texts, picture choices and geometry. The other tests open
 * a RootView over a real engine with a fake link: connecting a display brings up the dashboard,
 * then engine state is edited or a screen shown, and the test waits for the widgets to follow.
 * That wait matters because many updates arrive after the call that caused them. The camera
 * preview is tested on its own at the end, with frames handed straight to the source.
 */
#include "booth/views/OperatorDashboard.h"
#include "FakeLink.h"
#include "GuestEngineFixture.h"
#include "admin/AdminHooks.h"
#include "admin/AdminView.h"
#include "admin/PasswordGateView.h"
#include "booth/views/CameraPreview.h"
#include "booth/views/LinkAwareContent.h"
#include "booth/views/PairingBanner.h"
#include "booth/views/RootView.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "support/EngineFixture.h"
#include "uikit/Components.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Snapwell;
using EngineTest::EngineFixture;
using LinkTest::FakeConnection;
using LinkTest::FakeLinkStatus;
using Omberly::BoothScreen;
using Dashboard = OperatorDashboard;

namespace {

// ---- Helpers ---------------------------------------------------------------------------------------

// What the guest screen row shows for a connection time: hours and minutes in the system's style.
QString shortTime(const QDateTime& at) {
    QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    // Removes the separator together with one or two letters s, so "HH:mm:ss" becomes "HH:mm". A
    // format without seconds passes through unchanged.
    format.remove(QRegularExpression(QStringLiteral("[:.]s{1,2}")));
    // The tests pass in UTC times, while the dashboard shows local time, so the conversion has to
    // come before the time of day is taken.
    return QLocale::system().toString(at.toLocalTime().time(), format);
}

// Screenshots for a person to look at, only when asked for (LUMABO_OPERATOR_SHOTS names a folder).
void keepDashboard(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMABO_OPERATOR_SHOTS");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// A finished collage: a print with four photos.
QImage collagePicture() {
    QImage image(1200, 1800, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(250, 246, 236));
    QPainter painter(&image);
    const QImage frame = GuestTest::cameraFrame(QSize(1080, 380));
    // The frames start at y = 60, 480, 900 and 1320. With a frame height of 380 that leaves 40
    // between them, and the last one ends at 1700, inside the 1800 of the print.
    for (int i = 0; i < 4; ++i) {
        painter.drawImage(QPoint(60, 60 + i * 420), frame);
    }
    return image;
}

// A booth window over a real engine, with a camera sending frames and a printer found.
struct Booth {
    // Layouts are added before the engine is made, and the guest model is created from the
    // finished engine state. The wait at the end lets a test start with the camera ready and the
    // printer found. It uses EXPECT because googletest's ASSERT macros return from the function
    // and can't be used in a constructor; after a timeout the test therefore carries on with a
    // recorded failure.
    Booth() {
        engine.addStandardLayouts();
        AppState& state = engine.makeEngine();
        state.reloadActiveEvent();
        EngineTest::reloadLayouts(state);
        state.startCamera();
        guest = GuestModel::local(state);
        guest->bind(state);
        EXPECT_TRUE(EngineTest::settle([&] { return state.cameraReady() && state.hasPrinter(); }));
    }
    AppState& state() const { return *engine.engine; }
    void frame(QSize size = QSize(1280, 720)) { engine.source->onFrame(GuestTest::cameraFrame(size)); }
    // Emits the engine's change signal by hand. Tests call it after editing state through arrange,
    // so that whoever listens looks at the state again.
    void publish() { emit state().changed(); }
    // Makes a session folder for the live event, as archiving one would.
    void addSavedSession(const QString& name) {
        // A failing ASSERT leaves just this function; the calling test goes on. The folder is all
        // that is made here, with nothing inside it, and the engine's count of saved sessions
        // stays as it was until the event is reloaded.
        const auto photos = state().events().photosDir(state().activeEvent().id);
        ASSERT_TRUE(photos.has_value());
        ASSERT_TRUE(QDir().mkpath(QDir(*photos).filePath(name)));
    }

    // Members are destroyed in reverse order, so the guest model goes before the link and the
    // engine it was bound to. Tests declare their RootView after the Booth for the same reason:
    // the window holds references into it and must be destroyed first.
    EngineFixture engine;
    FakeLinkStatus link;
    std::unique_ptr<GuestModel> guest;
};

// Gives null both when there is no dashboard and when it is hidden, so one check covers both. A
// widget counts as visible only once its window is shown, so call show() on the window first.
OperatorDashboard* shownDashboard(const QWidget& window) {
    auto* dashboard = window.findChild<OperatorDashboard*>();
    return dashboard != nullptr && dashboard->isVisible() ? dashboard : nullptr;
}

bool guestScreensShownOn(const QWidget& window) {
    const auto* screens = window.findChild<GuestRootView*>();
    return screens != nullptr && screens->isVisible();
}

// Lets tests look up a row by its title instead of its position. Two rows with the same title
// would collapse into one entry, so a map of five entries also shows that the five titles differ.
QMap<QString, StatusRow::Content> rowsByTitle(const OperatorDashboard& dashboard) {
    QMap<QString, StatusRow::Content> rows;
    for (const StatusRow* row : dashboard.statusRows()) {
        rows.insert(row->content().title, row->content());
    }
    return rows;
}

// Finds a button by object name, not by its text. A hidden button gives null just like a missing
// one, so a non-null result can be clicked as an operator would click it.
QAbstractButton* button(const QWidget& window, const QString& name) {
    auto* found = window.findChild<QAbstractButton*>(name);
    return found != nullptr && found->isVisible() ? found : nullptr;
}

// Share of the sampled pixels of an area near a colour.
double dashboardShareNear(const QImage& image, const QRect& area, const QColor& color, int tolerance = 30) {
    int near = 0;
    int all = 0;
    // Takes every third pixel in both directions, starting at the top left corner. An area of 3 by
    // 3 therefore gives a single sample, and its share is either 0 or 1. A pixel counts when red,
    // green and blue are each within the tolerance; an empty area gives 0 instead of dividing by
    // zero.
    for (int y = area.top(); y <= area.bottom(); y += 3) {
        for (int x = area.left(); x <= area.right(); x += 3) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            near += std::abs(c.red() - color.red()) <= tolerance &&
                            std::abs(c.green() - color.green()) <= tolerance &&
                            std::abs(c.blue() - color.blue()) <= tolerance
                        ? 1
                        : 0;
        }
    }
    return all == 0 ? 0 : double(near) / all;
}

// Builds the facts for one screen, with defaults that suit screens needing no numbers. The shot
// index counts from zero: index 1 with 4 required reads as photo 2 of 4. A missing countdown value
// stands for the moment of the shot, not for zero.
Dashboard::ScreenFacts facts(BoothScreen screen, std::optional<qint64> countdown = std::nullopt,
                             qint64 shotIndex = 0, qint64 shotsRequired = 1, qint64 printCount = 0) {
    Dashboard::ScreenFacts f;
    f.screen = screen;
    f.countdownValue = countdown;
    f.shotIndex = shotIndex;
    f.shotsRequired = shotsRequired;
    f.printCount = printCount;
    return f;
}

// One size for each style of the dashboard: the first gives regular rows, the second compact ones.
const QList<QSize> kDashboardScreens{QSize(1920, 1080), QSize(1280, 800)};

QString dashboardSizeName(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

// ---- Pure decisions --------------------------------------------------------------------------------

TEST(OperatorDashboard, TheCaptionNamesWhatTheGuestSees) {
    // For the result screen the number of prints makes no difference beyond the first: 1 and 3
    // give the same label, while 0 drops the "printed" part.
    const struct {
        Dashboard::ScreenFacts f;
        QString label;
    } cases[] = {
        {facts(BoothScreen::attract), QStringLiteral("Welcome")},
        {facts(BoothScreen::selectFormat), QStringLiteral("Choosing a layout")},
        {facts(BoothScreen::countdown, 3), QStringLiteral("Countdown · 3")},
        // The moment of the shot has no number.
        {facts(BoothScreen::countdown), QStringLiteral("Countdown · 📸")},
        {facts(BoothScreen::review, std::nullopt, 1, 4), QStringLiteral("Reviewing photo 2 of 4")},
        // Plain decimal, never grouped.
        {facts(BoothScreen::review, std::nullopt, 1233, 10000),
         QStringLiteral("Reviewing photo 1234 of 10000")},
        {facts(BoothScreen::processing), QStringLiteral("Making the print")},
        {facts(BoothScreen::result, std::nullopt, 0, 1, 0), QStringLiteral("Result")},
        {facts(BoothScreen::result, std::nullopt, 0, 1, 1), QStringLiteral("Result · printed")},
        {facts(BoothScreen::result, std::nullopt, 0, 1, 3), QStringLiteral("Result · printed")},
        {facts(BoothScreen::error), QStringLiteral("Error")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Dashboard::guestScreenLabel(c.f), c.label);
        EXPECT_EQ(Dashboard::caption(Dashboard::guestScreenLabel(c.f)),
                  QStringLiteral("Guest sees · ") + c.label);
    }
    // QString counts UTF-16 units and this emoji takes two of them, so right(2) picks the whole
    // character. Comparing with the code point fixes exactly which character ends the label,
    // whatever the literal in the table above looks like in an editor.
    EXPECT_EQ(Dashboard::guestScreenLabel(facts(BoothScreen::countdown)).right(2),
              QString::fromUcs4(U"\U0001F4F8"));
}

TEST(OperatorDashboard, ThePanelShowsTheCollageOrTheShotOnlyWhenThereIsOne) {
    using Picture = Dashboard::Picture;
    // A collage belongs to the result screen and a shot to the review screen. Pictures that are
    // still around on another screen must not show: processing with both of them present still
    // gives the camera. There is no falling back from one to the other either, so a result without
    // a collage shows the camera although a shot exists.
    const struct {
        BoothScreen screen;
        bool collage;
        bool shot;
        Picture shown;
    } cases[] = {
        {BoothScreen::result, true, true, Picture::collage},
        {BoothScreen::result, false, true, Picture::camera},
        {BoothScreen::review, true, true, Picture::lastShot},
        {BoothScreen::review, true, false, Picture::camera},
        {BoothScreen::processing, true, true, Picture::camera},
        {BoothScreen::countdown, true, true, Picture::camera},
        {BoothScreen::attract, false, false, Picture::camera},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Dashboard::picture(c.screen, c.collage, c.shot), c.shown)
            << int(c.screen) << " collage " << c.collage << " shot " << c.shot;
    }
}

TEST(OperatorDashboard, StatusRowsTellTheStateOfTheBooth) {
    // A booth where all is well. Each case below uses it as it is or changes the few fields it is
    // about, so a failure points at those fields.
    Dashboard::StatusFacts base;
    base.display = {QStringLiteral("Lobby iPad"), QDateTime::currentDateTimeUtc()};
    base.cameraKind = QStringLiteral("Webcam");
    base.cameraReady = true;
    base.hasPrinter = true;
    base.printerName = QStringLiteral("Photo_Printer");
    base.eventPrints = 12;
    base.sessionsSaved = 3;

    // Works on a copy, so the cases stay independent of each other and of their order.
    const auto with = [&](const std::function<void(Dashboard::StatusFacts&)>& change) {
        Dashboard::StatusFacts facts = base;
        change(facts);
        return facts;
    };
    // The row number is the position in the list: 0 guest screen, 1 camera, 2 printer, 3 prints, 4
    // sessions. The flag of the prints row turns false as soon as the count equals the limit, so
    // 200 of 200 is already a problem while 12 of 200 is not. No saved sessions, on the other
    // hand, is no problem.
    const struct {
        const char* what;
        Dashboard::StatusFacts facts;
        int row;
        StatusRow::Content expected;
    } cases[] = {
        {"camera ready", base, 1, {QStringLiteral("Camera"), QStringLiteral("Webcam"), true}},
        {"camera not ready keeps its kind",
         with([](auto& f) { f.cameraReady = false; }),
         1,
         {QStringLiteral("Camera"), QStringLiteral("Webcam"), false}},
        {"named printer", base, 2, {QStringLiteral("Printer"), QStringLiteral("Photo_Printer"), true}},
        {"printer without a name",
         with([](auto& f) { f.printerName.reset(); }),
         2,
         {QStringLiteral("Printer"), QStringLiteral("System default"), true}},
        {"printer with an empty name",
         with([](auto& f) { f.printerName = QString(); }),
         2,
         {QStringLiteral("Printer"), QStringLiteral("System default"), true}},
        {"no printer",
         with([](auto& f) { f.hasPrinter = false; }),
         2,
         {QStringLiteral("Printer"), QStringLiteral("Not found"), false}},
        {"no print limit", base, 3, {QStringLiteral("Prints this event"), QStringLiteral("12"), true}},
        {"below the limit",
         with([](auto& f) { f.printLimitPerEvent = 200; }),
         3,
         {QStringLiteral("Prints this event"), QStringLiteral("12 of 200"), true}},
        {"at the limit",
         with([](auto& f) { f.printLimitPerEvent = 200, f.eventPrints = 200; }),
         3,
         {QStringLiteral("Prints this event"), QStringLiteral("200 of 200"), false}},
        {"paused queue",
         with([](auto& f) {
             // A known queue state wins over "Not found" even though no usable printer is
             // reported. The row joins the queue's name, its state and the reason with separators.
             f.hasPrinter = false;
             f.printerStatus = {Snapwell::PrinterStatus::State::paused, QStringLiteral("Photo_Printer"),
                                QStringLiteral("Out of paper")};
         }),
         2,
         {QStringLiteral("Printer"), QStringLiteral("Photo_Printer · Paused · Out of paper"), false}},
        {"default queue refusing jobs without a word",
         with([](auto& f) {
             // With no printer name set, the name can come only from the status. The empty reason
             // must leave no separator behind, so the text ends after the state.
             f.hasPrinter = false;
             f.printerName.reset();
             f.printerStatus = {Snapwell::PrinterStatus::State::rejecting, QStringLiteral("Office"), {}};
         }),
         2,
         {QStringLiteral("Printer"), QStringLiteral("Office · Not accepting jobs"), false}},
        {"no printer leaves the prints row alone",
         with([](auto& f) { f.hasPrinter = false; }),
         3,
         {QStringLiteral("Prints this event"), QStringLiteral("12"), true}},
        {"sessions", base, 4, {QStringLiteral("Sessions saved"), QStringLiteral("3 for this event"), true}},
        {"no sessions",
         with([](auto& f) { f.sessionsSaved = 0; }),
         4,
         {QStringLiteral("Sessions saved"), QStringLiteral("0 for this event"), true}},
    };
    for (const auto& c : cases) {
        const QList<StatusRow::Content> rows = Dashboard::statusRows(c.facts);
        // Must stop the test on a wrong size, because the next line indexes the list with a row
        // number of up to 4.
        ASSERT_EQ(rows.size(), 5);
        EXPECT_EQ(rows[c.row], c.expected) << c.what << ": " << rows[c.row].value.toStdString();
    }
    // The first row's value contains a connection time, so just its title and flag are checked
    // here. Its text has a test of its own below.
    const QList<StatusRow::Content> rows = Dashboard::statusRows(base);
    EXPECT_EQ(rows[0].title, QStringLiteral("Guest screen"));
    EXPECT_TRUE(rows[0].ok);
}

TEST(OperatorDashboard, TheGuestScreenRowEndsWithTheRateWhenOneIsKnown) {
    const QDateTime at = QDateTime::currentDateTimeUtc();
    const LinkStatus::Display display{QStringLiteral("Lobby iPad"), at};
    const QString since = QStringLiteral("Lobby iPad · since ") + shortTime(at);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The rate is cut to a whole number, not rounded: 9.7 shows as 9 and 0.4 as 0. A rate of 0 is
    // still shown, which keeps it apart from an unknown one.
    const struct {
        std::optional<double> rate;
        QString value;
    } cases[] = {
        {std::nullopt, since},
        {9.7, since + QStringLiteral(" · 9 fps")},
        {30.0, since + QStringLiteral(" · 30 fps")},
        {0.4, since + QStringLiteral(" · 0 fps")},
        // No number of frames: left out.
        {nan, since},
        {inf, since},
        {-3.0, since},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Dashboard::guestScreenValue(display, c.rate), c.value);
    }
    // Hours and minutes, never seconds.
    const QDateTime fiveAfterTwo(QDate(2024, 6, 1), QTime(14, 5, 33));
    const QString at1405 = Dashboard::guestScreenValue({QStringLiteral("iPad"), fiveAfterTwo}, std::nullopt);
    EXPECT_TRUE(at1405.contains(QStringLiteral("05"))) << at1405.toStdString();
    EXPECT_FALSE(at1405.contains(QStringLiteral("33"))) << at1405.toStdString();
    // Without a known connection time only the name shows.
    EXPECT_EQ(Dashboard::guestScreenValue({QStringLiteral("Lobby iPad"), QDateTime()}, 9.7),
              QStringLiteral("Lobby iPad · 9 fps"));
}

TEST(OperatorDashboard, LayoutFollowsTheWindowSize) {
    // The column height is an input: the room its content needs. 1440 by 900 and 1440 by 899 sit
    // on either side of the switch to compact, which happens below a height of 900. Whether the
    // column scrolls is decided separately, by comparing what it needs with the room left under
    // the title.
    const struct {
        QSize size;
        double columnHeight;
        bool compact;
        bool scrolls;
    } cases[] = {
        {QSize(1920, 1080), 600, false, false},
        {QSize(1280, 800), 460, true, false},
        {QSize(1440, 900), 600, false, false},
        {QSize(1440, 899), 460, true, false},
        // Too short for the column: it scrolls.
        {QSize(1024, 600), 460, true, true},
    };
    for (const auto& c : cases) {
        const Dashboard::Layout l =
            Dashboard::layout(QSizeF(c.size), QStringLiteral("Summer Party"), c.columnHeight);
        SCOPED_TRACE(dashboardSizeName(c.size).toStdString());
        EXPECT_EQ(l.compact, c.compact);
        EXPECT_EQ(l.scrolls, c.scrolls);
        // Traced for a width of 1920: the column ends at 1872 and starts at 1472, and the panel
        // runs from 48 to 1424, leaving 48 between the two. At 1024 the column keeps its 400 and
        // the panel shrinks to the stretch from 48 to 528.
        EXPECT_DOUBLE_EQ(l.column.width(), 400);
        EXPECT_DOUBLE_EQ(l.column.right(), c.size.width() - 48);
        EXPECT_DOUBLE_EQ(l.panel.left(), 48);
        EXPECT_DOUBLE_EQ(l.column.left() - l.panel.right(), 48);
        EXPECT_DOUBLE_EQ(l.panel.top(), l.column.top());
        EXPECT_DOUBLE_EQ(l.panel.height(), l.column.height());
        EXPECT_DOUBLE_EQ(c.size.height() - l.panel.bottom(), c.compact ? 32 : 48);
        // The hairline is 1 thick, so its lower edge lies at y + 1. The gap to the panel is
        // measured from there.
        EXPECT_DOUBLE_EQ(l.panel.top() - l.hairline.y() - 1, c.compact ? 24 : 32);
        EXPECT_DOUBLE_EQ(l.topBar.top(), 24);
        // The gear reaches 20 points past the margin.
        EXPECT_DOUBLE_EQ(l.gear.right(), c.size.width() - 48 + 20);
        EXPECT_DOUBLE_EQ(l.gear.width(), 64);
        EXPECT_EQ(l.titleText->font().pixelSize(), c.compact ? 44 : 56);
    }
    // A long name shrinks to fit on one line, no further than 60 %.
    const QString longName = QStringLiteral("The Annual Midsummer Garden Party of the Riverside Rowing Club");
    const Dashboard::Layout l = Dashboard::layout(QSizeF(1280, 800), longName, 460);
    EXPECT_EQ(l.titleText->lineCount(), 1);
    EXPECT_GE(l.titleText->scale(), 0.6 - 1e-9);
    // The name may fill the width between the two margins of 48, here 1184. The half point of
    // slack is for text measurement, which need not give whole numbers.
    EXPECT_LE(l.title.width(), 1280 - 96 + 0.5);
}

TEST(StatusRow, RegularRowsStackTheValueUnderTheTitleCompactRowsUseOneLine) {
    const StatusRow::Content content{QStringLiteral("Printer"), QStringLiteral("System default"), false};
    const StatusRow::Layout regular = StatusRow::layout(content, 400, false);
    EXPECT_GT(regular.valueAt.y(), regular.titleAt.y() + regular.title->size().height());
    EXPECT_DOUBLE_EQ(regular.valueAt.x(), 0);
    EXPECT_EQ(regular.value->font().pixelSize(), 20);

    const StatusRow::Layout compact = StatusRow::layout(content, 400, true);
    // The compact row saves height by putting both texts on one line. Their fonts may differ in
    // height, so the centres are compared, not the tops.
    EXPECT_LT(compact.height, regular.height);
    EXPECT_NEAR(compact.titleAt.y() + compact.title->size().height() / 2,
                compact.valueAt.y() + compact.value->size().height() / 2, 0.5);
    // The value ends 16 before the dot, the dot is 8 × 8 at the end, centred.
    EXPECT_NEAR(compact.valueAt.x() + compact.value->size().width(), 400 - 8 - 16, 0.5);
    for (const StatusRow::Layout* l : {&regular, &compact}) {
        // With a row width of 400 the dot starts at 392 in both styles, and half its height is
        // taken off the middle of the row to centre it.
        EXPECT_EQ(l->dot, QRectF(392, l->height / 2 - 4, 8, 8));
    }
    // A long value shrinks to 80 % and then is cut, never wrapping to a second line.
    const StatusRow::Layout longValue =
        StatusRow::layout({QStringLiteral("Guest screen"),
                           QStringLiteral("A very long device name of an iPad · since 14:05 · 30 fps")},
                          400, true);
    EXPECT_EQ(longValue.value->lineCount(), 1);
    EXPECT_GE(longValue.value->scale(), 0.8 - 1e-9);
    // Shrinking the text must not change the row's height, or the rows of the column would shift
    // whenever a value gets longer.
    EXPECT_DOUBLE_EQ(longValue.height, compact.height);
}

// ---- The dashboard in the booth window -------------------------------------------------------------

TEST(OperatorDashboard, APairedGuestScreenBringsTheDashboardWithTheBoothsStatus) {
    Booth b;
    b.engine.editEvent([](Omberly::Event& event) { event.settings.printLimitPerEvent = 200; });
    b.addSavedSession(QStringLiteral("20240601-120000-aaaa"));
    b.addSavedSession(QStringLiteral("20240601-121500-bbbb"));
    // The limit and the two folders have to be in place before this call, since the reload is what
    // makes the engine take up the edited event and count the sessions.
    b.state().reloadActiveEvent();
    // The engine counts the sessions on a worker.
    ASSERT_TRUE(EngineTest::settle([&] { return b.state().savedSessions() == 2; }));
    // Set after the reload, because reloading reads the event's counter again and would overwrite
    // the 12.
    EngineTest::Access::arrange(b.state(), [&](Snapwell::EngineState& s) { s.results.eventPrints = 12; });
    RootView root(b.state(), b.link, *b.guest);
    root.resize(1920, 1080);
    root.show();
    EXPECT_TRUE(guestScreensShownOn(root));
    EXPECT_EQ(shownDashboard(root), nullptr);

    const QDateTime at = QDateTime::currentDateTimeUtc();
    // The time is passed in explicitly, so the same value can be used below to work out the
    // expected "since" text.
    b.link.connectDisplay(QStringLiteral("Lobby iPad"), nullptr, at);
    // Read without waiting: the dashboard has to be up, and the guest screens gone, by the time
    // connectDisplay returns.
    OperatorDashboard* dashboard = shownDashboard(root);
    ASSERT_NE(dashboard, nullptr);
    EXPECT_FALSE(guestScreensShownOn(root));
    EXPECT_FALSE(dashboard->isCompact());

    auto rows = rowsByTitle(*dashboard);
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[QStringLiteral("Guest screen")].value,
              QStringLiteral("Lobby iPad · since ") + shortTime(at));
    EXPECT_EQ(rows[QStringLiteral("Camera")],
              (StatusRow::Content{QStringLiteral("Camera"), QStringLiteral("Camera"), true}));
    EXPECT_EQ(rows[QStringLiteral("Printer")].value, QStringLiteral("System default"));
    EXPECT_TRUE(rows[QStringLiteral("Printer")].ok);
    EXPECT_EQ(rows[QStringLiteral("Prints this event")].value, QStringLiteral("12 of 200"));
    EXPECT_TRUE(rows[QStringLiteral("Prints this event")].ok);
    EXPECT_EQ(rows[QStringLiteral("Sessions saved")].value, QStringLiteral("2 for this event"));
    EXPECT_EQ(dashboard->captionText(), QStringLiteral("Guest sees · Welcome"));

    // The rate arrives. The count is the engine's: a change of the booth lists no folder, and the
    // next reload counts again.
    b.link.setFPS(9.7);
    b.addSavedSession(QStringLiteral("20240601-123000-cccc"));
    b.publish();
    // Waiting for the rate first gives the dashboard a chance to refresh. The count still being 2
    // afterwards, with a third folder on disk, shows that a plain change does not count again.
    ASSERT_TRUE(EngineTest::settle([&] {
        return rowsByTitle(*dashboard)[QStringLiteral("Guest screen")].value.endsWith(
            QStringLiteral(" · 9 fps"));
    }));
    EXPECT_EQ(rowsByTitle(*dashboard)[QStringLiteral("Sessions saved")].value,
              QStringLiteral("2 for this event"));
    b.state().reloadActiveEvent();
    EngineTest::Access::arrange(b.state(), [&](Snapwell::EngineState& s) { s.results.eventPrints = 200; });
    b.publish();
    // The new count comes from a worker, so the test waits for it to reach the row before it reads
    // the others.
    ASSERT_TRUE(EngineTest::settle([&] {
        return rowsByTitle(*dashboard)[QStringLiteral("Sessions saved")].value ==
               QStringLiteral("3 for this event");
    }));
    rows = rowsByTitle(*dashboard);
    EXPECT_TRUE(rows[QStringLiteral("Guest screen")].value.endsWith(QStringLiteral(" · 9 fps")));
    EXPECT_EQ(rows[QStringLiteral("Prints this event")].value, QStringLiteral("200 of 200"));
    EXPECT_FALSE(rows[QStringLiteral("Prints this event")].ok);

    // The event's own limit of 0 means none, even with prints counted.
    b.engine.editEvent([](Omberly::Event& event) { event.settings.printLimitPerEvent = 0; });
    b.state().reloadActiveEvent();
    EngineTest::Access::arrange(b.state(), [&](Snapwell::EngineState& s) {
        s.results.eventPrints = 200;
    }); // reloading read the event's counter afresh
    b.publish();
    ASSERT_TRUE(EngineTest::settle([&] {
        return rowsByTitle(*dashboard)[QStringLiteral("Prints this event")].value == QStringLiteral("200");
    }));
    EXPECT_TRUE(rowsByTitle(*dashboard)[QStringLiteral("Prints this event")].ok);

    // No printer: the problem dot.
    b.engine.printer->setPresent(false);
    b.state().refreshPrinter();
    // Two waits, one after the other: first the engine has to notice that the printer is gone,
    // then the row has to follow. If this fails, it shows which of the two steps got stuck.
    ASSERT_TRUE(EngineTest::settle([&] { return !b.state().hasPrinter(); }));
    ASSERT_TRUE(EngineTest::settle([&] {
        return rowsByTitle(*dashboard)[QStringLiteral("Printer")] ==
               StatusRow::Content{QStringLiteral("Printer"), QStringLiteral("Not found"), false};
    }));

    // A paused queue is no missing printer: its state and the print system's reason show.
    b.engine.printer->setStatus(Snapwell::PrinterStatus{Snapwell::PrinterStatus::State::paused,
                                                        QStringLiteral("Photo_Printer"),
                                                        QStringLiteral("Out of paper")});
    b.state().refreshPrinter();
    ASSERT_TRUE(EngineTest::settle([&] {
        return rowsByTitle(*dashboard)[QStringLiteral("Printer")] ==
               StatusRow::Content{QStringLiteral("Printer"),
                                  QStringLiteral("Photo_Printer · Paused · Out of paper"), false};
    }));
}

TEST(OperatorDashboard, ThePanelFollowsTheGuestScreen) {
    Booth b;
    RootView root(b.state(), b.link, *b.guest);
    root.resize(1280, 800);
    root.show();
    b.link.connectDisplay(QStringLiteral("Lobby iPad"));
    OperatorDashboard* dashboard = shownDashboard(root);
    ASSERT_NE(dashboard, nullptr);
    using Picture = Dashboard::Picture;

    // Review without a shot image: the live camera.
    EngineTest::Access::arrange(b.state(), [&](Snapwell::EngineState& s) { s.capture.shotIndex = 0; });
    b.engine.showScreen(BoothScreen::review);
    ASSERT_TRUE(EngineTest::settle([&] {
        return dashboard->captionText().startsWith(QStringLiteral("Guest sees · Reviewing photo 1 of "));
    }));
    EXPECT_EQ(dashboard->shownPicture(), Picture::camera);

    EngineTest::Access::arrange(b.state(), [&](Snapwell::EngineState& s) {
        s.capture.lastShotImage = GuestTest::cameraFrame(QSize(1200, 900));
    });
    b.publish();
    ASSERT_TRUE(EngineTest::settle([&] { return dashboard->shownPicture() == Picture::lastShot; }));

    // Result without a collage: the live camera; with one, the collage, and "printed" after a print.
    EngineTest::Access::arrange(b.state(), [](Snapwell::EngineState& s) { s.capture.lastShotImage.reset(); });
    b.engine.showScreen(BoothScreen::result);
    ASSERT_TRUE(EngineTest::settle(
        [&] { return dashboard->captionText() == QStringLiteral("Guest sees · Result"); }));
    EXPECT_EQ(dashboard->shownPicture(), Picture::camera);
    // Both edits are made before the single publish, so the collage and the print count reach the
    // dashboard together and the caption can be read once the collage shows.
    EngineTest::Access::arrange(b.state(),
                                [&](Snapwell::EngineState& s) { s.output.collageImage = collagePicture(); });
    EngineTest::Access::arrange(b.state(), [&](Snapwell::EngineState& s) { s.results.printCount = 1; });
    b.publish();
    ASSERT_TRUE(EngineTest::settle([&] { return dashboard->shownPicture() == Picture::collage; }));
    EXPECT_EQ(dashboard->captionText(), QStringLiteral("Guest sees · Result · printed"));
    ASSERT_TRUE(EngineTest::settle([&] { return dashboard->isSettled(); }));
}

TEST(OperatorDashboard, ResetReturnsTheGuestScreenToWelcomeEvenWhileProcessing) {
    Booth b;
    RootView root(b.state(), b.link, *b.guest);
    root.resize(1280, 800);
    root.show();
    b.link.connectDisplay(QStringLiteral("Lobby iPad"));
    // Processing is the hard case: the booth is busy with a print, and the reset must not wait for
    // it.
    b.engine.showScreen(BoothScreen::processing);
    OperatorDashboard* dashboard = shownDashboard(root);
    ASSERT_NE(dashboard, nullptr);
    ASSERT_TRUE(EngineTest::settle(
        [&] { return dashboard->captionText() == QStringLiteral("Guest sees · Making the print"); }));

    QAbstractButton* reset = button(root, QStringLiteral("resetToWelcome"));
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), QStringLiteral("Reset to welcome"));
    QTest::mouseClick(reset, Qt::LeftButton);
    // The engine has to be on the welcome screen as soon as the click returns; the caption may
    // follow later and is waited for.
    EXPECT_EQ(b.state().screen(), BoothScreen::attract);
    ASSERT_TRUE(EngineTest::settle(
        [&] { return dashboard->captionText() == QStringLiteral("Guest sees · Welcome"); }));
    // The dashboard stays: the iPad is still the guest screen.
    EXPECT_EQ(shownDashboard(root), dashboard);
}

TEST(OperatorDashboard, TheGearAsksForTheAdminPassword) {
    Booth b;
    RootView root(b.state(), b.link, *b.guest);
    root.setAdminSheets(AdminView::sheets(b.state(), b.link, AdminHooks{}));
    root.resize(1920, 1080);
    root.show();
    b.link.connectDisplay(QStringLiteral("Lobby iPad"));
    OperatorDashboard* dashboard = shownDashboard(root);
    ASSERT_NE(dashboard, nullptr);
    IconButton* gear = dashboard->adminGear();
    EXPECT_EQ(gear->toolTip(), QStringLiteral("Admin"));
    EXPECT_EQ(gear->systemImage(), QStringLiteral("gearshape"));
    EXPECT_FALSE(gear->isOutlined());
    EXPECT_FALSE(gear->hasScrim());
    QTest::mouseClick(gear, Qt::LeftButton, {}, gear->rect().center());
    EXPECT_TRUE(b.state().presentingGate());
    // Filled in by the wait below and used after it. The cast gives null while there is no sheet
    // or when the sheet is of another type, so the wait ends only with a visible password sheet.
    PasswordGateView* gate = nullptr;
    ASSERT_TRUE(EngineTest::settle([&] {
        gate = qobject_cast<PasswordGateView*>(root.gateSheet());
        return gate != nullptr && gate->isVisible();
    }));
    // Cancelling must also clear the engine's flag; otherwise the engine would go on believing
    // that the gate is open.
    gate->reject();
    EXPECT_TRUE(EngineTest::settle([&] { return !b.state().presentingGate(); }));
}

TEST(OperatorDashboard, ASmallWindowUsesCompactRowsAndScrollsTheColumn) {
    Booth b;
    RootView root(b.state(), b.link, *b.guest);
    root.resize(1280, 800);
    root.show();
    b.link.connectDisplay(QStringLiteral("Lobby iPad"));
    OperatorDashboard* dashboard = shownDashboard(root);
    ASSERT_NE(dashboard, nullptr);
    EXPECT_TRUE(dashboard->isCompact());
    EXPECT_FALSE(dashboard->statusScrolls());
    for (const StatusRow* row : dashboard->statusRows()) {
        EXPECT_TRUE(row->isCompact());
    }
    // The actions sit at the bottom of the plain column.
    QAbstractButton* disconnect = button(root, QStringLiteral("disconnect"));
    ASSERT_NE(disconnect, nullptr);
    // Whatever the guest screen runs on.
    EXPECT_EQ(disconnect->text(), QStringLiteral("Disconnect guest screen"));
    const auto* scroll = dashboard->findChild<QScrollArea*>(QStringLiteral("statusColumn"));
    ASSERT_NE(scroll, nullptr);
    // The mapped point is the edge just below the button. With the added 1 and the tolerance of 1,
    // that edge may be level with the end of the scroll area or up to two pixels above it.
    EXPECT_NEAR(disconnect->mapTo(scroll, QPoint(0, disconnect->height())).y() + 1, scroll->height(), 1);

    root.resize(1024, 600);
    ASSERT_TRUE(EngineTest::settle([&] { return dashboard->statusScrolls(); }));
    // The column can be scrolled without a scroll bar being drawn. That its content really is
    // taller than the visible part is checked by the heights on the next line.
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height());
    // 32 points between the last status row and the first action.
    const StatusRow* last = dashboard->statusRows().last();
    const QAbstractButton* reset = button(root, QStringLiteral("resetToWelcome"));
    ASSERT_NE(reset, nullptr);
    // QRect's bottom() is the last row of pixels inside the rectangle, so another 1 has to come
    // off to get the number of pixels between the two widgets. The gap expected here is 33.
    EXPECT_EQ(reset->geometry().top() - last->geometry().bottom() - 1, 1 + 32);

    // Growing the same window again must undo both the compact style and the scrolling, in the
    // rows that already exist.
    root.resize(1920, 1080);
    ASSERT_TRUE(EngineTest::settle([&] { return !dashboard->isCompact(); }));
    EXPECT_FALSE(dashboard->statusScrolls());
    for (const StatusRow* row : dashboard->statusRows()) {
        EXPECT_FALSE(row->isCompact());
    }
}

TEST(OperatorDashboard, ThePanelShowsTheLiveCamera) {
    Booth b;
    RootView root(b.state(), b.link, *b.guest);
    root.resize(1280, 800);
    root.show();
    b.link.connectDisplay(QStringLiteral("Lobby iPad"));
    OperatorDashboard* dashboard = shownDashboard(root);
    ASSERT_NE(dashboard, nullptr);
    // A frame in one flat colour looks the same however it is cropped, scaled or mirrored to fill
    // the panel, so the expected colour holds at every point the camera picture covers.
    QImage plain(1280, 720, QImage::Format_ARGB32_Premultiplied);
    plain.fill(QColor(40, 160, 220));
    b.engine.source->onFrame(plain);
    ASSERT_TRUE(EngineTest::settle([&] { return dashboard->isSettled(); }));
    // The layout is worked out again here just to learn where the panel lies. The column's height
    // is given as 0 because the column itself isn't looked at.
    const Dashboard::Layout l = Dashboard::layout(QSizeF(dashboard->size()), b.state().activeEvent().name, 0);
    const QImage shot = dashboard->grab().toImage();
    // The top of the panel, above the shade: the camera's colour.
    const QRect top = l.panel.toRect().adjusted(20, 20, -20, 0);
    EXPECT_GT(dashboardShareNear(shot, QRect(top.topLeft(), QSize(top.width(), top.height() / 3)),
                                 QColor(40, 160, 220)),
              0.9);
}

// ---- Screenshots -----------------------------------------------------------------------------------

TEST(OperatorDashboard, Screenshots) {
    // Each size gets a booth and a window of its own, so the result screen and the pairing request
    // of one round do not show up in the next.
    for (const QSize size : kDashboardScreens) {
        Booth b;
        b.engine.editEvent([](Omberly::Event& event) { event.settings.printLimitPerEvent = 200; });
        b.state().reloadActiveEvent();
        EngineTest::Access::arrange(b.state(), [&](Snapwell::EngineState& s) { s.results.eventPrints = 48; });
        b.addSavedSession(QStringLiteral("20240601-120000-aaaa"));
        RootView root(b.state(), b.link, *b.guest);
        root.resize(size);
        root.show();
        b.link.connectDisplay(QStringLiteral("Lobby iPad"), nullptr,
                              QDateTime::currentDateTimeUtc().addSecs(-3600));
        b.link.setFPS(29.97);
        OperatorDashboard* dashboard = shownDashboard(root);
        ASSERT_NE(dashboard, nullptr);
        b.frame();
        ASSERT_TRUE(EngineTest::settle([&] { return dashboard->isSettled(); }));
        // The picture is taken whether or not a folder is named, since the dots are checked on it
        // as well. Grabbing before the dashboard has settled could catch it with its picture
        // unfinished.
        const QImage live = root.grab().toImage();
        keepDashboard(live, QStringLiteral("dashboard-live-") + dashboardSizeName(size));

        // The OK dots are green, the printer's too (a printer is found).
        for (const StatusRow* row : dashboard->statusRows()) {
            const QPoint dot = row->mapTo(&root, row->rect().center());
            // The dot is 8 wide and sits at the end of the row, so its centre is 4 from the right
            // and halfway down. Just one pixel of the small square is sampled. All rows have to be
            // OK for this to pass, including the prints row with 48 of 200.
            const QPoint dotCenter(row->mapTo(&root, QPoint(row->width() - 4, row->height() / 2)));
            EXPECT_GT(dashboardShareNear(live, QRect(dotCenter - QPoint(1, 1), QSize(3, 3)), Theme::confirm),
                      0.5)
                << row->content().title.toStdString() << " at " << dot.x();
        }

        // The collage is put in place before the result screen is shown, so it is there when the
        // dashboard looks for it.
        EngineTest::Access::arrange(
            b.state(), [&](Snapwell::EngineState& s) { s.output.collageImage = collagePicture(); });
        b.engine.showScreen(BoothScreen::result);
        ASSERT_TRUE(
            EngineTest::settle([&] { return dashboard->shownPicture() == Dashboard::Picture::collage; }));
        ASSERT_TRUE(EngineTest::settle([&] { return dashboard->isSettled(); }));
        keepDashboard(root.grab().toImage(), QStringLiteral("dashboard-result-") + dashboardSizeName(size));

        // The pairing banner over the dashboard.
        b.link.fakePairing().startPairing(QStringLiteral("Sam’s iPad"), QStringLiteral("482913"));
        ASSERT_TRUE(EngineTest::settle([&] { return root.pairingBanner().isSettled(); }));
        keepDashboard(root.grab().toImage(), QStringLiteral("dashboard-pairing-") + dashboardSizeName(size));
    }
    // A window too short for the status column.
    Booth b;
    RootView root(b.state(), b.link, *b.guest);
    root.resize(1024, 600);
    root.show();
    b.link.connectDisplay(QStringLiteral("Lobby iPad"));
    OperatorDashboard* dashboard = shownDashboard(root);
    ASSERT_NE(dashboard, nullptr);
    b.frame();
    ASSERT_TRUE(EngineTest::settle([&] { return dashboard->isSettled(); }));
    keepDashboard(root.grab().toImage(), QStringLiteral("dashboard-scrolls-1024x600"));
}

// ---- Camera preview --------------------------------------------------------------------------------

TEST(CameraPreview, FramesArePreparedAtTheirSizeMirroredWhenTheSourceAsks) {
    for (const bool mirrored : {false, true}) {
        EngineFixture f;
        // Set before the camera starts and before the preview is built, so that the first frame is
        // already prepared with the right setting.
        f.source->mirrored = mirrored;
        f.camera->start();
        CameraPreview preview(*f.camera, false);
        preview.setSize(QSize(320, 180), 1);
        // The frame has the same proportions as the preview and twice its size, so filling the
        // area cuts nothing off. The left half is red and the right half blue, which makes a
        // mirrored picture easy to tell.
        QImage frame(640, 360, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::blue);
        // The painter is a temporary that ends with this statement, so the drawing is finished
        // before the frame is handed to the source.
        QPainter(&frame).fillRect(QRect(0, 0, 320, 360), Qt::red);
        f.source->onFrame(frame);
        ASSERT_TRUE(EngineTest::settle([&] { return preview.isReady() && !preview.frame().isNull(); }));
        EXPECT_EQ(preview.isMirrored(), mirrored);
        EXPECT_EQ(preview.frame().size(), QSize(320, 180));
        // This point lies well inside the left half: red as sent, blue when mirrored. Comparing
        // the two channels, not exact values, leaves room for small changes from scaling.
        const QColor left = preview.frame().pixelColor(10, 90);
        EXPECT_EQ(left.red() > left.blue(), !mirrored) << "mirrored " << mirrored;
    }
    // Blurred only when asked; always filling the area.
    const PrepSpec plain = CameraPreview::spec(QSize(320, 180), 2, false, false);
    const PrepSpec blurred = CameraPreview::spec(QSize(320, 180), 2, true, true);
    EXPECT_EQ(plain.mode, PrepSpec::Mode::fill);
    EXPECT_EQ(plain.blur, 0);
    EXPECT_GT(blurred.blur, 0);
    EXPECT_TRUE(blurred.mirrored);
    EXPECT_EQ(blurred.devicePixelRatio, 2);
}
