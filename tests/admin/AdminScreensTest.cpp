// The admin window's screens rendered at the booth's two reference sizes, over the booth window as an
// operator sees them. With LUMABO_SHOTS_DIR set, each rendering is also saved there as a PNG to look at.

#include "AdminTestSupport.h"
#include "OnlineSheetsFixture.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/AdminPasswordFields.h"
#include "admin/AdminView.h"
#include "admin/DisplayLinkSection.h"
#include "admin/GuestResultsSection.h"
#include "admin/OnlineEventSection.h"
#include "admin/OnlineSection.h"
#include "admin/PasswordGateView.h"
#include "admin/PreflightView.h"
#include "admin/SettingsPane.h"
#include "booth/engine/AppState.h"
#include "booth/views/RootView.h"
#include "guest/GuestModel.h"
#include "uikit/Theme.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

const QList<QSize> kSizes{QSize(1920, 1080), QSize(1280, 800)};

// Does nothing while the variable is unset, so the tests' expectations run the same with or
// without pictures. mkpath also succeeds when the folder is already there.
void save(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMABO_SHOTS_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder)) {
        image.save(QDir(folder).filePath(name + u".png"_s));
    }
}

QString sizeName(QSize size) {
    return u"%1x%2"_s.arg(size.width()).arg(size.height());
}

// The booth window dimmed under a sheet centred near its top, as a window manager shows it.
QImage overWindow(const QImage& window, const QImage& sheet) {
    // The drawing goes into a separate image, so one grab of the booth can serve as the backdrop
    // of many pictures.
    QImage out = window.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    // An alpha of 120 out of 255 darkens the window by a little under half.
    painter.fillRect(out.rect(), QColor(0, 0, 0, 120));
    // A third of the spare height goes above the sheet: one 500 high in a window of 800 starts at
    // 100. A sheet taller than the window starts at 0, so its top stays in the picture and its
    // bottom is cut off.
    const QPoint at((out.width() - sheet.width()) / 2, std::max(0, (out.height() - sheet.height()) / 3));
    painter.drawImage(at, sheet);
    return out;
}

// Rows of distinct colours: a blank or tofu rendering has few.
int colours(const QImage& image) {
    // Looks at every third pixel of every third row, about a ninth of the image. The result can be
    // lower than the true number of colours but not higher, which suits the "more than" checks
    // made with it.
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            seen.insert(image.pixel(x, y));
        }
    }
    return static_cast<int>(seen.size());
}

// An admin fixture with the standard layouts loaded and a local guest model bound to the same
// state, which is what RootView needs to draw the booth. Without an online service the base
// receives an empty function.
struct ScreensFixture : AdminFixture {
    // `online`: the installation's online gallery service is set up (never reached).
    explicit ScreensFixture(OnlineService* online = nullptr)
        : AdminFixture({}, online ? online->install() : std::function<void(AppState::Services&)>()) {
        if (online) {
            online->fixture = this;
        }
        // The layouts go in before the reload, and both come before the guest model is made, so
        // the model starts from a state that was reloaded with them.
        engine.addStandardLayouts();
        EngineTest::reloadLayouts(state());
        guest = GuestModel::local(state());
        guest->bind(state());
        // As the gate does when it opens the admin window.
        state().refreshPrinter();
    }
    // Declared in the fixture so that it outlives the AdminView objects that the tests create
    // later and that hold its hooks.
    RecordingHooks recorder;
    std::unique_ptr<GuestModel> guest;
};

} // namespace

TEST(AdminScreens, GateAdminWindowAndReadyCheckAtBothSizes) {
    for (const QSize size : kSizes) {
        // Each size starts from a new fixture, so nothing opened or selected in one pass carries
        // over into the next.
        ScreensFixture f;
        RootView root(f.state(), f.link, *f.guest);
        root.resize(size);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        // Taken before the gate or the admin window opens. It is the backdrop of every picture in
        // this pass.
        const QImage booth = root.grab().toImage();

        PasswordGateView gate(f.state(), &root);
        gate.show();
        // The hint appears some time after the gate is shown, and the picture is meant to include
        // it.
        ASSERT_TRUE(waitFor([&] { return gate.showsHint(); }));
        // The text is set without pressing Return, so no attempt is made and the gate is pictured
        // with a filled field.
        gate.passwordField()->setText(u"wrong"_s);
        save(overWindow(booth, gate.grab().toImage()), u"admin-gate-"_s + sizeName(size));

        AdminView admin(f.state(), f.link, f.recorder.hooks(), &root);
        admin.show();
        // The window has to keep its working width and still fit the booth: at 1280 × 800 that
        // allows 920 to 1280 across and up to 800 down.
        EXPECT_GE(admin.width(), 920);
        EXPECT_LE(admin.width(), size.width());
        EXPECT_LE(admin.height(), size.height());
        save(overWindow(booth, admin.grab().toImage()), u"admin-events-"_s + sizeName(size));

        // Sidebar rows are picked by position: 1 is the settings form, 2 the layouts and 3 the
        // ready check. If the order changes, the casts below give null and the assertions stop the
        // test.
        admin.sidebarList()->setCurrentRow(1);
        auto* pane = qobject_cast<SettingsPane*>(admin.pane());
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(built(*pane));
        // The printer list and the password warning are filled in after the form is built. Waiting
        // for both keeps the pages from being pictured half filled.
        ASSERT_TRUE(waitFor(
            [&] { return pane->printerPicker()->count() == 3 && !pane->passwordWarning()->isHidden(); }));
        EngineTest::spin(10);
        // Every part of the long form, page by page.
        QScrollBar* bar = pane->verticalScrollBar();
        int page = 0;
        // Each step is 60 pixels less than the visible height, so neighbouring pictures overlap
        // and a row cut at one edge is whole in the next. With a view of 700 and a maximum of 1500
        // the bar stops at 0, 640, 1280 and 1500, four pages. A form that needs no scrolling gives
        // one page, because the end is tested after the picture.
        for (int offset = 0;; offset += pane->viewport()->height() - 60) {
            bar->setValue(std::min(offset, bar->maximum()));
            EngineTest::spin(3);
            const QImage shot = admin.grab().toImage();
            EXPECT_GT(colours(shot), 40);
            save(overWindow(booth, shot),
                 u"admin-general-"_s + QString::number(++page) + u'-' + sizeName(size));
            if (bar->value() >= bar->maximum()) {
                break;
            }
        }

        admin.sidebarList()->setCurrentRow(3);
        auto* ready = qobject_cast<PreflightView*>(admin.pane());
        ASSERT_NE(ready, nullptr);
        // The findings are read once the count has left zero; before that the list may still be
        // empty.
        ASSERT_TRUE(waitFor([&] { return ready->checksDone() > 0; }));
        EXPECT_FALSE(ready->findingRows().isEmpty());
        save(overWindow(booth, admin.grab().toImage()), u"admin-ready-"_s + sizeName(size));

        admin.sidebarList()->setCurrentRow(2);
        save(overWindow(booth, admin.grab().toImage()), u"admin-layouts-"_s + sizeName(size));
    }
}

TEST(AdminScreens, StatesWorthLookingAt) {
    // Declared before the fixture, which is given a pointer to it, so the service is destroyed
    // after the fixture.
    OnlineService service;
    ScreensFixture f(&service);
    RootView root(f.state(), f.link, *f.guest);
    root.resize(1280, 800);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    const QImage booth = root.grab().toImage();

    // The gate after a refusal, and the form that replaces the initial password.
    PasswordGateView gate(f.state(), &root);
    gate.show();
    QTest::keyClicks(gate.passwordField(), u"guess"_s);
    QTest::keyClick(gate.passwordField(), Qt::Key_Return);
    // The refusal arrives through the event loop, so the picture waits until the gate has a reason
    // to show.
    ASSERT_TRUE(waitFor([&] { return gate.wrong().has_value(); }));
    save(overWindow(booth, gate.grab().toImage()), u"admin-gate-refused"_s);
    // keyClicks types into whatever the field holds. Getting past the gate here thus also depends
    // on the refused guess no longer being in the way.
    QTest::keyClicks(gate.passwordField(), initialPassword());
    QTest::keyClick(gate.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return gate.mustSetPassword(); }));
    // The two entries differ in their last letter, so the form is pictured after an attempt to
    // save passwords that do not match.
    QTest::keyClicks(gate.newPasswordFields().newField(), u"abc"_s);
    QTest::keyClicks(gate.newPasswordFields().confirmField(), u"abd"_s);
    QTest::mouseClick(gate.newPasswordFields().saveButton(), Qt::LeftButton);
    EngineTest::spin(5);
    save(overWindow(booth, gate.grab().toImage()), u"admin-gate-set-password"_s);

    // The link section while a device pairs, with paired devices.
    f.link.fakePairing().startPairing(u"Lobby iPad"_s, u"042917"_s);
    // The two devices differ in role and in age, one day against two hours, so the list shows both
    // kinds of row.
    f.link.pairing().registerDevice(u"d1"_s, u"Lobby iPad"_s, Omberly::LinkRole::display,
                                    QDateTime::currentDateTimeUtc().addDays(-1));
    f.link.pairing().registerDevice(u"d2"_s, u"Ana's iPhone"_s, Omberly::LinkRole::console,
                                    QDateTime::currentDateTimeUtc().addSecs(-7200));
    // Pairing stays open for nine minutes, longer than the jump of 301 seconds made further down.
    // That leaves a moment when the code has run out but the window has not.
    f.link.pairing().setPairingOpenUntil(QDateTime::currentDateTimeUtc().addSecs(540));
    // A queue out of paper.
    f.engine.printer->setStatus(
        PrinterStatus{PrinterStatus::State::paused, u"Photo_4x6"_s, u"Out of paper"_s});
    // The status is set first and then read into the state, and the form is built after that.
    f.state().refreshPrinter();
    AdminView admin(f.state(), f.link, f.recorder.hooks(), &root);
    admin.show();
    admin.sidebarList()->setCurrentRow(1);
    auto* pane = qobject_cast<SettingsPane*>(admin.pane());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(built(*pane));
    // The margin of 300 pixels brings the rows around the button into view as well, not just the
    // button.
    pane->ensureWidgetVisible(pane->displayLink().windowButton(), 0, 300);
    EngineTest::spin(5);
    save(overWindow(booth, admin.grab().toImage()), u"admin-link-pairing"_s);
    // The code's time is up while the window is still open: the row goes by itself, the window stays.
    DisplayLinkSection& link = pane->displayLink();
    // Without this check the wait below would pass at once if the row had never been shown.
    ASSERT_TRUE(link.codeRow()->isVisible());
    // 301 seconds ahead is past the code's time, yet about 239 seconds short of the end of the
    // 540-second pairing window.
    const QDateTime expired = QDateTime::currentDateTimeUtc().addSecs(301);
    // The section's clock is replaced by one fixed moment, held by value, so the test does not
    // have to wait five minutes.
    link.now = [expired] {
        return expired;
    };
    // Nothing calls tick here: the row has to go through the section's own updating.
    ASSERT_TRUE(waitFor([&] { return !link.codeRow()->isVisible(); }));
    // One more update at the same moment must leave the pairing window open, which the button
    // shows by still offering Stop.
    link.tick();
    EXPECT_EQ(link.windowButton()->text(), u"Stop"_s);
    EngineTest::spin(5);
    save(overWindow(booth, admin.grab().toImage()), u"admin-link-code-expired"_s);

    // The printer out of paper.
    ASSERT_TRUE(waitFor([&] { return !pane->printerProblemLine()->text().isEmpty(); }));
    pane->ensureWidgetVisible(pane->printerProblemLine(), 0, 200);
    EngineTest::spin(5);
    save(overWindow(booth, admin.grab().toImage()), u"admin-printer-paused"_s);

    // The online gallery with its booth key saved.
    OnlineSection& online = pane->online();
    // hasKey has no value until the section has found out whether a key is stored. Typing starts
    // after that answer is in.
    ASSERT_TRUE(waitFor([&] { return online.hasKey().has_value(); }));
    QTest::keyClicks(online.keyRow()->field(), u"bk_live_123"_s);
    QTest::mouseClick(online.saveKeyButton(), Qt::LeftButton);
    // Comparing with true fails both for "not known yet" and for "no key", so the wait ends when
    // the key is reported as saved.
    ASSERT_TRUE(waitFor([&] { return online.hasKey() == true; }));
    pane->ensureWidgetVisible(online.keyNotice(), 0, 200);
    EngineTest::spin(5);
    save(overWindow(booth, admin.grab().toImage()), u"admin-online-key"_s);
    // Covers the whole test: building the form and saving a key must not send a single request.
    EXPECT_EQ(service.transport->requests, 0);
}

// Adds a window smaller than the two booth sizes, where the sheets have the least room to fit
// inside the admin window.
TEST(AdminScreens, OnlineSheetsAtThreeSizes) {
    for (const QSize size : {QSize(1024, 640), QSize(1280, 800), QSize(1920, 1080)}) {
        SheetsFixture f(true, true);
        f.admin.engine.addStandardLayouts();
        EngineTest::reloadLayouts(f.admin.state());
        auto guest = GuestModel::local(f.admin.state());
        guest->bind(f.admin.state());
        f.makeEvent(u"party"_s, u"Summer Party"_s, true);
        // A long name with an ampersand and a dash tries both the width of the row and the
        // handling of special characters; Qt can take an ampersand as a shortcut mark.
        f.makeEvent(u"wedding"_s, u"Ana & Luis \u2014 wedding reception at the old harbour"_s);
        f.makeEvent(u"birthday"_s, u"Theo turns 40"_s);
        // Party and wedding get public codes and one shared session each, such as PARTY and
        // party-1. Birthday is left out, so the list also has an event without them.
        for (const QString& id : {u"party"_s, u"wedding"_s}) {
            f.gallery.events[id].publicCode = id.toUpper();
            f.gallery.events[id].body = {{u"name"_s, id}};
            f.gallery.events[id].sessions[u"s1"_s].shareCode = id + u"-1"_s;
        }
        f.gallery.events[u"party"_s].sessions[u"s2"_s].shareCode = u"party-2"_s;
        const QString live = f.admin.state().activeEvent().id;
        // The Drive folder is recorded for the event that is active now. The folder row expected
        // in the Drive sheet below relies on this record.
        ASSERT_TRUE(f.online().records().saveDriveEvent({u"1AbCdEfGh"_s, u"Party"_s}, live));

        RootView root(f.admin.state(), f.admin.link, *guest);
        root.resize(size);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        const QImage booth = root.grab().toImage();
        RecordingHooks recorder;
        AdminView admin(f.admin.state(), f.admin.link, recorder.hooks(), &root);
        admin.show();
        admin.sidebarList()->setCurrentRow(1);
        auto* pane = qobject_cast<SettingsPane*>(admin.pane());
        ASSERT_NE(pane, nullptr);
        ASSERT_TRUE(built(*pane));
        OnlineSection& online = pane->online();
        ASSERT_TRUE(waitFor([&] { return online.hasKey().has_value(); }));
        pane->ensureWidgetVisible(pane->guestResults().section(), 0, 40);
        EngineTest::spin(5);
        save(overWindow(booth, admin.grab().toImage()), u"online-guest-results-"_s + sizeName(size));
        pane->ensureWidgetVisible(online.keyRow(), 0, 40);
        EngineTest::spin(5);
        // The admin window over the booth becomes the backdrop for both sheets, so their pictures
        // show all three layers.
        const QImage general = overWindow(booth, admin.grab().toImage());
        save(general, u"online-general-"_s + sizeName(size));

        OnlineSheet* gallery = online.openGallerySheet();
        auto* galleryView = static_cast<OnlineGallerySettingsView*>(gallery->content());
        // The usage figures come in after the sheet opens. Waiting for the wedding's keeps them
        // from being missing in the picture.
        ASSERT_TRUE(waitFor([&] { return galleryView->usage(u"wedding"_s) != nullptr; }));
        EngineTest::spin(5);
        EXPECT_LE(gallery->width(), admin.width());
        EXPECT_LE(gallery->height(), admin.height());
        const QImage galleryShot = gallery->grab().toImage();
        EXPECT_GT(colours(galleryShot), 40);
        save(overWindow(general, galleryShot), u"online-gallery-"_s + sizeName(size));
        gallery->close();
        // The section lets go of a closed sheet a little later, so the Drive sheet is opened once
        // the gallery is gone.
        ASSERT_TRUE(waitFor([&] { return online.gallerySheet() == nullptr; }));

        OnlineSheet* drive = online.openDriveSheet();
        auto* driveView = static_cast<GoogleDriveSettingsView*>(drive->content());
        EXPECT_NE(driveView->folderRow(), nullptr);
        EngineTest::spin(5);
        const QImage driveShot = drive->grab().toImage();
        EXPECT_GT(colours(driveShot), 40);
        save(overWindow(general, driveShot), u"online-drive-"_s + sizeName(size));
        drive->close();
    }
}

TEST(AdminScreens, OnlineStatesWorthLookingAt) {
    // No booth key yet, Drive not connected after a refused sign-in.
    SheetsFixture f(false);
    f.makeEvent(u"party"_s, u"Summer Party"_s);
    // No booth is needed here: an empty window in the admin look serves as the backdrop.
    QWidget window;
    AdminLook::apply(&window);
    window.resize(1280, 800);
    window.show();
    const QImage behind = window.grab().toImage();

    OnlineSheet* gallery = f.section->openGallerySheet();
    auto* galleryView = static_cast<OnlineGallerySettingsView*>(gallery->content());
    // The message about the missing key appears after the sheet has opened, so the picture waits
    // for its text.
    ASSERT_TRUE(waitFor([&] { return !galleryView->errorLine()->text().isEmpty(); }));
    EngineTest::spin(5);
    save(overWindow(behind, gallery->grab().toImage()), u"online-gallery-no-key"_s);
    gallery->close();
    ASSERT_TRUE(waitFor([&] { return f.section->gallerySheet() == nullptr; }));

    // The error can be set on the concrete class, so the cast has to succeed before the test goes
    // on.
    auto* google = qobject_cast<GoogleAuth*>(&f.online().google());
    ASSERT_NE(google, nullptr);
    // Set before the sheet opens, so the refusal is already there when the sheet is first built.
    google->setLastError(u"Couldn't connect: Google answered 400 (invalid_grant: Malformed auth code.)."_s);
    OnlineSheet* drive = f.section->openDriveSheet();
    EngineTest::spin(5);
    save(overWindow(behind, drive->grab().toImage()), u"online-drive-refused"_s);
    drive->close();

    // The per-event section as an event's form shows it.
    QWidget form;
    AdminLook::apply(&form);
    form.resize(640, 420);
    auto* column = new QVBoxLayout(&form);
    column->setContentsMargins(24, 20, 24, 20);
    Omberly::EventSettings settings;
    settings.cloudUpload = true;
    auto* section = new OnlineEventSection(settings, true, QUrl(u"https://gallery.test/g/PUB"_s),
                                           QUrl(u"https://drive.example/drive/folders/1AbC"_s), {}, &form);
    column->addWidget(section);
    // The stretch takes up the spare height, so the section keeps its natural size at the top of
    // the form.
    column->addStretch(1);
    // Comes after the section has been added, so that it is already among the form's children when
    // the fonts are adopted.
    AdminLook::adoptFonts(&form);
    form.show();
    EngineTest::spin(5);
    const QImage shot = form.grab().toImage();
    // The limit is lower than for the full windows, since this small form holds a single section.
    // It is saved on its own, without a window behind it.
    EXPECT_GT(colours(shot), 20);
    save(shot, u"online-event-section"_s);
}
