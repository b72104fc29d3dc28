#include "booth/views/PairingBanner.h"
#include "FakeLink.h"
#include "booth/views/LinkAwareContent.h"
#include "booth/views/OperatorDashboard.h"
#include "booth/views/RootView.h"
#include "guest/ContactEntryView.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "guest/ResultView.h"
#include "support/EngineFixture.h"
#include "uikit/Motion.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace Snapwell;
using EngineTest::EngineFixture;
using LinkTest::FakeLinkStatus;
using LinkTest::FakePairingStore;
using Omberly::BoothScreen;
using Omberly::BoothState;
using Omberly::CaptureMode;
using Omberly::LayoutSummary;
using Omberly::SlotRect;

namespace {

void keepBanner(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMABO_OPERATOR_SHOTS");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

struct Window {
    Window() {
        engine.makeEngine();
        engine.engine->reloadActiveEvent();
        guest = GuestModel::local(*engine.engine);
        guest->bind(*engine.engine);
    }
    EngineFixture engine;
    FakeLinkStatus link;
    std::unique_ptr<GuestModel> guest;
};

const QList<QSize> kBannerScreens{QSize(1024, 640), QSize(1280, 800), QSize(1920, 1080)};

QString bannerSizeName(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// A booth whose guest screens show what the test sets, on a window of `size` with a device pairing.
struct PairingGuestBooth {
    explicit PairingGuestBooth(QSize size) {
        engine.makeEngine();
        engine.engine->reloadActiveEvent();
        model =
            std::make_unique<GuestModel>(state(BoothScreen::attract), [this](const Omberly::BoothIntent&) {});
        model->setAdminOffered(true);
        root = std::make_unique<RootView>(*engine.engine, link, *model);
        root->resize(size);
        root->show();
        link.fakePairing().startPairing(QStringLiteral("Front desk tablet by the east entrance"),
                                        QStringLiteral("482913"));
    }

    // A session's state on `screen`, of a booth that prints, shares and takes contacts.
    static BoothState state(BoothScreen screen) {
        BoothState state = GuestModel::placeholderState();
        state.screen = screen;
        state.event.name = QStringLiteral("Anna & Ben");
        state.layouts = {LayoutSummary(QStringLiteral("strip"), QStringLiteral("Photo strip"), QString(),
                                       1240, 960,
                                       {SlotRect(40, 40, 560, 420), SlotRect(640, 40, 560, 420),
                                        SlotRect(40, 500, 560, 420), SlotRect(640, 500, 560, 420)},
                                       CaptureMode::photo),
                         LayoutSummary(QStringLiteral("__gif"), QStringLiteral("GIF"), QString(), 1080, 1080,
                                       {SlotRect(0, 0, 1080, 1080)}, CaptureMode::gif)};
        state.shotsRequired = 4;
        state.shotIndex = 1;
        state.countdown = 3;
        state.canPrint = true;
        state.printCopies = 1;
        state.maxPrintCopies = 10;
        state.shareEnabled = true;
        state.emailEnabled = true;
        state.phoneCollectionEnabled = true;
        state.filtersEnabled = true;
        state.consentText = QStringLiteral("I agree that the host may keep my number to send me my photos.");
        state.errorMessage = QStringLiteral("The camera stopped answering.");
        return state;
    }

    GuestRootView& screens() const { return *root->findChild<GuestRootView*>(); }
    PairingBanner& banner() const { return root->pairingBanner(); }

    EngineFixture engine;
    FakeLinkStatus link;
    std::unique_ptr<GuestModel> model;
    std::unique_ptr<RootView> root;
};

// What lies under the banner on the booth window, the banner and its shadow taken away: nothing of the
// screen below, only the window's own background; and no control of it.
::testing::AssertionResult nothingUnderTheBanner(RootView& root) {
    PairingBanner& banner = root.pairingBanner();
    const QRect at = banner.geometry();
    if (!root.rect().contains(at)) {
        return ::testing::AssertionFailure() << "the banner is cut by the window";
    }
    for (QWidget* each : root.content().findChildren<QWidget*>()) {
        const bool control =
            qobject_cast<QAbstractButton*>(each) != nullptr || qobject_cast<QLineEdit*>(each) != nullptr ||
            qobject_cast<QAbstractScrollArea*>(each) != nullptr ||
            (qobject_cast<QLabel*>(each) != nullptr && !qobject_cast<QLabel*>(each)->text().isEmpty());
        if (control && each->isVisibleTo(&root) &&
            QRect(each->mapTo(&root, QPoint(0, 0)), each->size()).intersects(at)) {
            return ::testing::AssertionFailure()
                   << each->metaObject()->className() << " \"" << each->accessibleName().toStdString()
                   << "\" under the banner";
        }
    }
    QWidget* shadow = root.findChild<QWidget*>(QStringLiteral("pairingBannerShadow"));
    banner.hide();
    if (shadow != nullptr) {
        shadow->hide();
    }
    const QImage below = root.grab().toImage();
    banner.show();
    if (shadow != nullptr) {
        shadow->show();
    }
    const QColor background = root.palette().color(QPalette::Window);
    int painted = 0;
    for (int y = at.top(); y <= at.bottom(); ++y) {
        for (int x = at.left(); x <= at.right(); ++x) {
            const QColor pixel = below.pixelColor(x, y);
            if (std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green()) +
                    std::abs(pixel.blue() - background.blue()) >
                6) {
                ++painted;
            }
        }
    }
    if (painted > 0) {
        return ::testing::AssertionFailure()
               << painted << " pixels of the screen below lie under the banner at " << at.x() << "," << at.y()
               << " " << at.width() << "x" << at.height();
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(PairingBanner, SixCharacterCodesShowAsTwoGroupsOfThree) {
    const struct {
        QString code;
        QString shown;
        QString spoken;
    } cases[] = {
        {QStringLiteral("482913"), QStringLiteral("482 913"), QStringLiteral("Code 4 8 2 9 1 3")},
        {QStringLiteral("AB12CD"), QStringLiteral("AB1 2CD"), QStringLiteral("Code A B 1 2 C D")},
        {QStringLiteral("48291"), QStringLiteral("48291"), QStringLiteral("Code 4 8 2 9 1")},
        {QStringLiteral("4829137"), QStringLiteral("4829137"), QStringLiteral("Code 4 8 2 9 1 3 7")},
        {QString(), QString(), QStringLiteral("Code ")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PairingBanner::formatted(c.code), c.shown);
        EXPECT_EQ(PairingBanner::spokenCode(c.code), c.spoken);
    }
    EXPECT_EQ(PairingBanner::sentence(QStringLiteral("Sam’s iPad")),
              QStringLiteral("“Sam’s iPad” wants to pair with this booth"));
}

TEST(PairingBanner, DigitsTakeEqualWidthsSoTheCodeNeverShifts) {
    const auto width = [](const QString& code) {
        return PairingBanner::layout(LinkTest::pendingPairing(QStringLiteral("iPad"), code), 1800)
            .code.width();
    };
    EXPECT_DOUBLE_EQ(width(QStringLiteral("111111")), width(QStringLiteral("888888")));
    EXPECT_DOUBLE_EQ(width(QStringLiteral("101010")), width(QStringLiteral("474747")));
}

TEST(PairingBanner, LayoutKeepsItsPaddingAndGivesWayToALongName) {
    const PairingBanner::Layout l = PairingBanner::layout(
        LinkTest::pendingPairing(QStringLiteral("Sam’s iPad"), QStringLiteral("482913")), 1800);
    EXPECT_DOUBLE_EQ(l.labelAt.x(), 32);
    EXPECT_NEAR(l.size.width() - l.cancel.right(), 16, 1);
    EXPECT_DOUBLE_EQ(l.cancel.width(), 44);
    EXPECT_DOUBLE_EQ(l.divider.height(), 48);
    EXPECT_NEAR(l.code.left() - l.divider.right(), 24, 1e-9);
    EXPECT_NEAR(l.cancel.left() - l.code.right(), 24, 1e-9);
    // Everything is centred on one line, 14 points in from top and bottom at the tallest item.
    EXPECT_NEAR(l.cancel.center().y(), l.size.height() / 2, 0.5);
    EXPECT_NEAR(l.divider.center().y(), l.size.height() / 2, 0.5);

    EXPECT_FALSE(l.stacked);

    // Longer than the link lets a device name be: it stays inside the width, cut only at the end.
    const QString longName(300, u'W');
    const PairingBanner::Layout narrow =
        PairingBanner::layout(LinkTest::pendingPairing(longName, QStringLiteral("482913")), 900);
    EXPECT_LE(narrow.size.width(), 901);
    EXPECT_LE(narrow.sentence->lineCount(), 3);
}

// The room a banner has on the booth window at each screen size, and over the narrower sheets: its
// words are never cut; where one row would cut them they wrap above the code.
TEST(PairingBanner, ItsWordsAreWholeAtEveryWidth) {
    const QString names[] = {
        QStringLiteral("iPad"), QStringLiteral("Front desk tablet by the east entrance"),
        // As long as the link lets a device name be.
        QStringLiteral("Photo booth companion tablet at the far end of the great hall").left(60)};
    for (const double width : {1888.0, 1248.0, 992.0, 944.0, 720.0, 528.0, 420.0}) {
        for (const QString& name : names) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(name).arg(width).toStdString());
            const PairingBanner::Layout l =
                PairingBanner::layout(LinkTest::pendingPairing(name, QStringLiteral("482913")), width);
            EXPECT_LE(l.size.width(), width + 1);
            EXPECT_FALSE(l.label->truncated());
            EXPECT_FALSE(l.sentence->truncated());
            const QRectF inside(QPointF(0, 0), l.size);
            EXPECT_TRUE(inside.contains(QRectF(l.labelAt, l.label->size())));
            EXPECT_TRUE(inside.contains(QRectF(l.sentenceAt, l.sentence->size())));
            EXPECT_TRUE(inside.contains(l.code));
            EXPECT_TRUE(inside.contains(l.cancel));
            EXPECT_FALSE(l.code.intersects(l.cancel));
            EXPECT_FALSE(QRectF(l.sentenceAt, l.sentence->size()).intersects(l.code));
        }
    }
    // A full-HD booth window keeps the one row even for the longest name.
    EXPECT_FALSE(
        PairingBanner::layout(LinkTest::pendingPairing(names[2], QStringLiteral("482913")), 1888).stacked);
    EXPECT_TRUE(
        PairingBanner::layout(LinkTest::pendingPairing(names[1], QStringLiteral("482913")), 528).stacked);
}

// On a sheet the banner goes where the sheet's bar and buttons are not: along the bottom first.
TEST(PairingBanner, OverASheetItStandsClearOfWhatItMustNotCover) {
    const QSize sheet(984, 600);
    const QSizeF banner(700, 92);
    const auto at = [&](const QList<QRectF>& keepClear) {
        return PairingBanner::spot(sheet, banner, keepClear, true);
    };
    // Nothing in the way: the bottom centre, coming up from the bottom edge.
    const std::optional<PairingBanner::Spot> free = at({});
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(free->edge, Qt::BottomEdge);
    EXPECT_DOUBLE_EQ(free->at.x(), 142);
    EXPECT_DOUBLE_EQ(free->at.y() + banner.height(), 600 - 24);
    // A caption at the bottom left (the admin window's sidebar): the bottom right.
    const std::optional<PairingBanner::Spot> sidebar = at({QRectF(16, 540, 190, 40)});
    ASSERT_TRUE(sidebar.has_value());
    EXPECT_EQ(sidebar->edge, Qt::BottomEdge);
    EXPECT_DOUBLE_EQ(sidebar->at.x() + banner.width(), 984 - 16);
    // Buttons all along the bottom and a bar at the top: just above the buttons, with some air.
    const QList<QRectF> bars{QRectF(0, 520, 984, 80), QRectF(0, 0, 984, 60)};
    const std::optional<PairingBanner::Spot> raised = at(bars);
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->edge, Qt::BottomEdge);
    EXPECT_DOUBLE_EQ(raised->at.y() + banner.height(), 520 - 8);
    // Everywhere taken: no place, and the sheet must make room.
    const QList<QRectF> crowded{QRectF(0, 0, 984, 300), QRectF(0, 380, 984, 220)};
    EXPECT_FALSE(at(crowded).has_value());
    const PairingBanner::Placement room = PairingBanner::place(sheet, {banner}, crowded, true);
    EXPECT_TRUE(room.makeRoom);
    // On the booth window: the top centre, whatever lies there.
    const std::optional<PairingBanner::Spot> booth =
        PairingBanner::spot(QSize(1920, 1080), banner, {QRectF(0, 0, 1920, 200)}, false);
    ASSERT_TRUE(booth.has_value());
    EXPECT_EQ(booth->edge, Qt::TopEdge);
    EXPECT_DOUBLE_EQ(booth->at.y(), 24);
    // From the bottom edge it comes up out of sight, shadow and all.
    const QRectF hidden = PairingBanner::frame(*free, sheet, banner, 0);
    EXPECT_GE(hidden.top() - 36 + 12, 600);
    EXPECT_EQ(PairingBanner::frame(*free, sheet, banner, 1).topLeft(), free->at);
}

TEST(PairingBanner, ItSlidesInFromTheTopEdgeAndFades) {
    const QSizeF banner(760, 92);
    const QRectF in = PairingBanner::frame(QSize(1920, 1080), banner, 1);
    EXPECT_DOUBLE_EQ(in.top(), 24);
    EXPECT_DOUBLE_EQ(in.center().x(), 960);
    // Out of sight, shadow and all.
    const QRectF out = PairingBanner::frame(QSize(1920, 1080), banner, 0);
    EXPECT_LE(out.bottom() + 48, 0);
    const QRectF half = PairingBanner::frame(QSize(1920, 1080), banner, 0.5);
    EXPECT_GT(half.top(), out.top());
    EXPECT_LT(half.top(), in.top());
    EXPECT_DOUBLE_EQ(PairingBanner::opacity(0), 0);
    EXPECT_DOUBLE_EQ(PairingBanner::opacity(0.5), 0.5);
    // A spring passing its target never makes the banner more than opaque.
    EXPECT_DOUBLE_EQ(PairingBanner::opacity(1.04), 1);
}

TEST(PairingBanner, TheWindowShowsTheBannerWhileADeviceIsPairing) {
    Window w;
    RootView root(*w.engine.engine, w.link, *w.guest);
    root.resize(1920, 1080);
    root.show();
    PairingBanner& banner = root.pairingBanner();
    EXPECT_FALSE(banner.isVisible());

    w.link.fakePairing().startPairing(QStringLiteral("Sam’s iPad"), QStringLiteral("482913"));
    EXPECT_TRUE(banner.isVisible());
    ASSERT_TRUE(EngineTest::settle([&] { return banner.isSettled(); }));
    EXPECT_EQ(banner.geometry().top(), 24);
    EXPECT_LE(std::abs(banner.geometry().center().x() - root.width() / 2), 1);
    EXPECT_EQ(banner.accessibleName(), QStringLiteral("“Sam’s iPad” wants to pair with this booth"));
    EXPECT_EQ(banner.accessibleDescription(), QStringLiteral("Code 4 8 2 9 1 3"));
    // Over the guest screens, which stay.
    EXPECT_TRUE(root.findChild<GuestRootView*>()->isVisible());
    const QImage shot = root.grab().toImage();
    keepBanner(shot, QStringLiteral("pairing-over-welcome-1920x1080"));
    // The capsule is dark ink over the screen.
    const QColor middle = shot.pixelColor(banner.geometry().left() + 40, banner.geometry().top() + 6);
    EXPECT_LT(middle.lightness(), 40);

    // Another device takes over: the banner follows without leaving.
    w.link.fakePairing().startPairing(QStringLiteral("Front desk iPad"), QStringLiteral("135790"));
    EXPECT_TRUE(banner.isVisible());
    EXPECT_EQ(banner.shown()->code, QStringLiteral("135790"));

    QAbstractButton* cancel = banner.cancelButton();
    EXPECT_EQ(cancel->toolTip(), QStringLiteral("Cancel pairing"));
    EXPECT_EQ(cancel->accessibleName(), QStringLiteral("Cancel pairing"));
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    EXPECT_FALSE(w.link.pairing().pending().has_value());
    ASSERT_TRUE(EngineTest::settle([&] { return !banner.isVisible(); }));
    EXPECT_FALSE(banner.shown().has_value());
}

TEST(PairingBanner, ItLeavesWhenThePairingEndsElsewhereAndCanComeBackMidway) {
    Window w;
    RootView root(*w.engine.engine, w.link, *w.guest);
    root.resize(1280, 800);
    root.show();
    PairingBanner& banner = root.pairingBanner();
    FakePairingStore& pairing = w.link.fakePairing();

    pairing.startPairing(QStringLiteral("iPad"), QStringLiteral("246810"));
    ASSERT_TRUE(EngineTest::settle([&] { return banner.isSettled(); }));
    keepBanner(root.grab().toImage(), QStringLiteral("pairing-over-welcome-1280x800"));
    // The store ends the pairing by itself (it timed out, or the device paired).
    pairing.closePairing();
    EXPECT_TRUE(banner.isVisible()); // on its way out
    // Before it is gone a new pairing turns it back.
    pairing.startPairing(QStringLiteral("iPad"), QStringLiteral("975310"));
    ASSERT_TRUE(EngineTest::settle([&] { return banner.isSettled(); }));
    EXPECT_TRUE(banner.isVisible());
    EXPECT_EQ(banner.geometry().top(), 24);
    EXPECT_EQ(banner.shown()->code, QStringLiteral("975310"));

    // A narrow window keeps the banner inside it.
    root.resize(800, 600);
    ASSERT_TRUE(EngineTest::settle([&] { return banner.geometry().right() < root.width(); }));
    EXPECT_GE(banner.geometry().left(), 0);
}

TEST(PairingBanner, NoDeviceLinkServerNeverShowsIt) {
    EngineFixture engine;
    engine.makeEngine();
    std::unique_ptr<GuestModel> guest = GuestModel::local(*engine.engine);
    guest->bind(*engine.engine);
    NoDeviceLinkServer link;
    RootView root(*engine.engine, link, *guest);
    root.resize(1280, 800);
    root.show();
    EXPECT_FALSE(link.pairing().pending().has_value());
    EXPECT_FALSE(root.pairingBanner().isVisible());
    EXPECT_FALSE(link.display().has_value());
    EXPECT_EQ(link.active(), nullptr);
    EXPECT_FALSE(link.previewFPSShown().has_value());
    EXPECT_TRUE(root.findChild<GuestRootView*>()->isVisible());
}

// A code is shown only while it can still be entered.
TEST(PairingBanner, ACodeShowsOnlyWhileTheWindowIsOpenTheCodeValidAndTheDeviceThere) {
    const QDateTime now = QDateTime(QDate(2025, 6, 14), QTime(18, 0), Qt::UTC);
    PairingStore::Pending pending =
        LinkTest::pendingPairing(QStringLiteral("iPad"), QStringLiteral("482913"));
    pending.deviceID = QStringLiteral("ipad-1");
    pending.expires = now.addSecs(300);
    const QSet<QString> here{QStringLiteral("ipad-1")};
    const struct {
        const char* what;
        std::optional<PairingStore::Pending> pending;
        std::optional<QDateTime> openUntil;
        QSet<QString> atPrompt;
        bool shows;
    } cases[] = {
        {"pairing", pending, now.addSecs(600), here, true},
        {"no pairing", std::nullopt, now.addSecs(600), here, false},
        {"the window closed", pending, std::nullopt, here, false},
        {"the window's end passed", pending, now.addSecs(-1), here, false},
        {"the window ends now", pending, now, here, false},
        {"the code expires now",
         [&] {
             PairingStore::Pending expired = pending;
             expired.expires = now;
             return std::optional(expired);
         }(),
         now.addSecs(600), here, false},
        {"the device left", pending, now.addSecs(600), {}, false},
        {"another device is there", pending, now.addSecs(600), {QStringLiteral("ipad-2")}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PairingStore::showsCode(c.pending, c.openUntil, now, c.atPrompt), c.shows) << c.what;
    }
    // It ends by time at the earlier of the code's expiry and the window's end.
    EXPECT_EQ(PairingStore::codeEndsAt(pending, now.addSecs(600)), now.addSecs(300));
    EXPECT_EQ(PairingStore::codeEndsAt(pending, now.addSecs(100)), now.addSecs(100));
}

// The device leaves, its code expires, the window's end passes, the window is closed, or pairing is
// cancelled: the banner is gone within a second of the booth's own animation time.
TEST(PairingBanner, ItIsGoneWithinASecondOfEachEndOfThePairing) {
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const struct {
        const char* end;
        std::function<void(FakeLinkStatus&, PairingBanner&)> happen;
    } ends[] = {
        {"the device left",
         [](FakeLinkStatus& link, PairingBanner&) {
             link.deviceLeft(QStringLiteral("iPad"));
         }},
        {"the code expired",
         [start](FakeLinkStatus&, PairingBanner& banner) {
             banner.setClock([start] { return start.addSecs(300); });
         }},
        {"the window's end passed",
         [start](FakeLinkStatus& link, PairingBanner& banner) {
             link.fakePairing().setPairingOpenUntil(start.addSecs(120));
             banner.setClock([start] { return start.addSecs(121); });
         }},
        {"the window was closed",
         [](FakeLinkStatus& link, PairingBanner&) {
             link.fakePairing().setPairingOpenUntil(std::nullopt);
         }},
        {"pairing was cancelled",
         [](FakeLinkStatus& link, PairingBanner&) {
             link.fakePairing().closePairing();
         }},
    };
    for (const auto& each : ends) {
        SCOPED_TRACE(each.end);
        Window w;
        RootView root(*w.engine.engine, w.link, *w.guest);
        root.resize(1280, 800);
        root.show();
        PairingBanner& banner = root.pairingBanner();
        banner.setClock([start] { return start.addSecs(60); });
        w.link.fakePairing().startPairing(QStringLiteral("iPad"), QStringLiteral("246810"), start);
        ASSERT_TRUE(EngineTest::settle([&] { return banner.isVisible() && banner.isSettled(); }));
        EXPECT_TRUE(banner.madeRoom());

        const Motion::TimePoint moment = Motion::now();
        Motion::setNowForTesting(moment);
        each.happen(w.link, banner);
        Motion::setNowForTesting(moment + std::chrono::seconds(1));
        const bool settled = EngineTest::settle([&] { return banner.isSettled(); });
        Motion::setNowForTesting(std::nullopt);
        ASSERT_TRUE(settled);
        EXPECT_FALSE(banner.isVisible());
        // The screen below has its room back.
        EXPECT_FALSE(banner.madeRoom());
        ASSERT_TRUE(EngineTest::settle([&] { return root.content().geometry() == root.rect(); }));
    }
}

// Nothing tells the banner that the code's time is up: it looks at the clock itself and goes, the
// window's end as the code's expiry.
TEST(PairingBanner, ItGoesByItselfWhenTheCodeOrTheWindowRunsOut) {
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (const bool windowFirst : {false, true}) {
        SCOPED_TRACE(windowFirst ? "the window's end" : "the code's expiry");
        Window w;
        RootView root(*w.engine.engine, w.link, *w.guest);
        root.resize(1024, 640);
        root.show();
        PairingBanner& banner = root.pairingBanner();
        QDateTime now = start;
        banner.setClock([&now] { return now; });
        w.link.fakePairing().startPairing(QStringLiteral("iPad"), QStringLiteral("246810"), start);
        if (windowFirst) {
            w.link.fakePairing().setPairingOpenUntil(start.addSecs(30));
        }
        ASSERT_TRUE(EngineTest::settle([&] { return banner.isVisible() && banner.isSettled(); }));
        now = start.addSecs(windowFirst ? 30 : 300);
        ASSERT_TRUE(EngineTest::settle([&] { return !banner.isVisible(); }));
        EXPECT_FALSE(banner.madeRoom());
    }
}

// A device that comes back to its prompt while its code is still valid sees the same code on the booth.
TEST(PairingBanner, ADeviceBackAtItsPromptBringsItsCodeBack) {
    Window w;
    RootView root(*w.engine.engine, w.link, *w.guest);
    root.resize(1280, 800);
    root.show();
    PairingBanner& banner = root.pairingBanner();
    w.link.fakePairing().startPairing(QStringLiteral("iPad"), QStringLiteral("246810"));
    ASSERT_TRUE(EngineTest::settle([&] { return banner.isVisible() && banner.isSettled(); }));
    w.link.deviceLeft(QStringLiteral("iPad"));
    ASSERT_TRUE(EngineTest::settle([&] { return !banner.isVisible(); }));
    w.link.deviceBack(QStringLiteral("iPad"));
    ASSERT_TRUE(EngineTest::settle([&] { return banner.isVisible() && banner.isSettled(); }));
    EXPECT_EQ(banner.shown()->code, QStringLiteral("246810"));
}

// On every guest screen, the contact sheets among them, and on the operator dashboard, the screen gives
// way to the banner: nothing of it, heading, button or field, lies under the banner, and none is cut.
TEST(PairingBanner, OnEveryGuestScreenNothingLiesUnderItAtEachSize) {
    for (const QSize size : kBannerScreens) {
        SCOPED_TRACE(bannerSizeName(size).toStdString());
        PairingGuestBooth booth(size);
        PairingBanner& banner = booth.banner();
        const auto check = [&](const QString& name) {
            SCOPED_TRACE(name.toStdString());
            ASSERT_TRUE(EngineTest::settle(
                [&] { return banner.isVisible() && banner.isSettled() && booth.screens().isSettled(); }));
            EngineTest::spin(3);
            EXPECT_TRUE(nothingUnderTheBanner(*booth.root));
            // The screen keeps its whole width's shape, drawn below the banner.
            EXPECT_GE(booth.root->content().geometry().top(), banner.geometry().bottom());
            keepBanner(booth.root->grab().toImage(),
                       QStringLiteral("pairing-over-%1-%2").arg(name, bannerSizeName(size)));
        };
        for (const BoothScreen screen :
             {BoothScreen::attract, BoothScreen::selectFormat, BoothScreen::countdown, BoothScreen::review,
              BoothScreen::processing, BoothScreen::error, BoothScreen::result}) {
            booth.model->setState(PairingGuestBooth::state(screen));
            check(GuestRootView::viewName(screen));
        }
        auto* result = qobject_cast<ResultView*>(booth.screens().currentScreen());
        ASSERT_NE(result, nullptr);
        for (const ResultView::Action action : {ResultView::Action::email, ResultView::Action::phone}) {
            QWidget* row = result->actionRow(action);
            ASSERT_NE(row, nullptr);
            QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
            ASSERT_TRUE(EngineTest::settle(
                [&] { return result->contactSheet() && result->contactSheet()->isVisible(); }));
            check(ContactEntryView::title(*result->entering()));
            QTest::mouseClick(result->contactSheet()->cancelButton(), Qt::LeftButton, {},
                              result->contactSheet()->cancelButton()->rect().center());
            ASSERT_TRUE(EngineTest::settle([&] { return result->contactSheet() == nullptr; }));
        }
        booth.link.connectDisplay(QStringLiteral("Lobby iPad"));
        ASSERT_TRUE(
            EngineTest::settle([&] { return booth.root->findChild<OperatorDashboard*>() != nullptr; }));
        check(QStringLiteral("dashboard"));
    }
}
