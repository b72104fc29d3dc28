/*
 * Tests the check page shown before an event, both with a fixed list of findings and checking the
 * live booth by itself. The fixed page must hold its list until a person presses the button; the
 * live one checks on arrival and again when the camera or printer changes. Results arrive through
 * the event loop, so the tests watch checksDone() or an item's title before they compare anything.
 */
#include "admin/PreflightView.h"
#include "AdminTestSupport.h"
#include "booth/engine/AppState.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Preflight::Item;
using Preflight::Level;

namespace {

QStringList shownIDs(const PreflightView& view) {
    QStringList ids;
    for (QWidget* row : view.findingRows()) {
        // Cuts the prefix by its length alone, so "finding-camera" gives "camera". A row named
        // without the prefix would lose its first eight characters too and fail the comparison.
        ids << row->objectName().mid(QStringLiteral("finding-").size());
    }
    return ids;
}

} // namespace

TEST(PreflightView, SymbolsColoursAndTheCheckedLine) {
    EXPECT_EQ(PreflightView::symbolName(Level::ok), u"checkmark.circle.fill"_s);
    EXPECT_EQ(PreflightView::symbolName(Level::note), u"info.circle"_s);
    EXPECT_EQ(PreflightView::symbolName(Level::warning), u"exclamationmark.triangle.fill"_s);
    EXPECT_EQ(PreflightView::symbolName(Level::problem), u"xmark.octagon.fill"_s);
    EXPECT_TRUE(
        PreflightView::checkedText(QDateTime::currentDateTime())
            .endsWith(u". Take one test photo and print it as well: paper, ribbon and focus can't be checked "
                      u"from here."_s));
}

TEST(PreflightView, AFixedPageShowsItsItemsMostSeriousFirstUntilCheckAgain) {
    AdminFixture f;
    const QList<Item> given{{u"event"_s, Level::ok, u"Event: x"_s, u"d"_s},
                            {u"layouts"_s, Level::warning, u"2 layouts, 1 missing"_s, u"d"_s},
                            {u"storage"_s, Level::warning, u"Storage is low"_s, u"d"_s},
                            {u"camera"_s, Level::problem, u"No camera"_s, u"d"_s},
                            {u"idle"_s, Level::note, u"Never resets"_s, u"d"_s}};
    PreflightView view(f.state(), given, QDateTime::currentDateTime(), true);
    view.resize(900, 700);
    view.show();
    EngineTest::spin(10);
    EXPECT_EQ(view.checksDone(), 0);
    // The two warnings share a level and must stay in the order given, layouts before storage, so
    // the sorting has to be stable.
    EXPECT_EQ(shownIDs(view), (QStringList{u"camera"_s, u"layouts"_s, u"storage"_s, u"idle"_s, u"event"_s}));
    // Only the problem is counted: the two warnings and the note do not raise the number.
    EXPECT_EQ(view.headline(), u"1 thing to fix before guests arrive"_s);
    // A printer turning up makes a live page check again, but must leave a fixed one alone. The
    // spin gives a wrongly started check time to show in the count.
    f.engine.findPrinter();
    EngineTest::spin(10);
    EXPECT_EQ(view.checksDone(), 0);
    click(view.checkAgainButton());
    ASSERT_TRUE(waitFor([&] { return view.checksDone() == 1; }));
    EXPECT_NE(view.items(), given);
}

TEST(PreflightView, ChecksOnArrivalAndWhenCameraOrPrinterComeOrGo) {
    AdminFixture f;
    f.ownPassword();
    f.engine.addStandardLayouts();
    EngineTest::reloadLayouts(f.state());
    f.engine.printer->setPresent(true);
    PreflightView view(f.state());
    view.resize(900, 700);
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.checksDone() >= 1; }));
    auto item = [&](const QString& id) {
        for (const Item& each : view.items()) {
            if (each.id == id) {
                return each;
            }
        }
        // An id that is not listed gives a default item, so the title comparison fails, or a wait
        // goes on, instead of reading past the list.
        return Item{};
    };
    EXPECT_EQ(item(u"camera"_s).title, u"No camera"_s);
    // Taken before the camera starts, so the wait below needs a check later than the one made on
    // arrival.
    const int done = view.checksDone();
    f.state().startCamera();
    ASSERT_TRUE(waitFor([&] { return f.state().cameraReady(); }));
    ASSERT_TRUE(
        waitFor([&] { return view.checksDone() > done && item(u"camera"_s).title == u"Camera ready"_s; }));
    EXPECT_TRUE(view.checkedLine().startsWith(u"Checked "_s));

    f.engine.findPrinter();
    ASSERT_TRUE(waitFor([&] { return item(u"printer"_s).title == u"Printer ready"_s; }));
    f.engine.printer->setPresent(false);
    f.state().refreshPrinter();
    ASSERT_TRUE(waitFor([&] { return item(u"printer"_s).title == u"No printer"_s; }));
}

TEST(PreflightView, AnEmptyListIsReadyForGuests) {
    AdminFixture f;
    PreflightView view(f.state(), {}, QDateTime::currentDateTime(), true);
    view.show();
    EXPECT_EQ(view.headline(), u"Ready for guests"_s);
    EXPECT_TRUE(view.findingRows().isEmpty());
}
