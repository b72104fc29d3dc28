// The pairing banner over the admin window and each of its sheets and questions, as they are really shown
// over the booth window at the booth's screen sizes: it lies whole on the topmost one and over none of
// its controls, texts or lists, and is placed again when what lies under it changes.

#include "AdminTestSupport.h"
#include "OnlineSheetsFixture.h"
#include "admin/AdminView.h"
#include "admin/EventEditView.h"
#include "admin/EventEditorView.h"
#include "admin/EventsPane.h"
#include "admin/LayoutEditorSheet.h"
#include "admin/OperatorFileDialog.h"
#include "admin/SettingsPane.h"
#include "admin/TemplatesPane.h"
#include "booth/engine/AppState.h"
#include "booth/views/PairingBanner.h"
#include "booth/views/RootView.h"
#include "guest/GuestModel.h"
#include "storage/EventStore.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>

#include <stdexcept>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

const QList<QSize> kBannerSizes{QSize(1024, 640), QSize(1280, 800), QSize(1920, 1080)};

QString bannerSizeName(QSize size) {
    return u"%1x%2"_s.arg(size.width()).arg(size.height());
}

// The booth window filling a screen of `size`, the admin window opened over it as the gate does, and a
// device asking to pair.
struct PairingBooth {
    explicit PairingBooth(QSize size) {
        f.host.hide();
        f.admin.engine.addStandardLayouts();
        EngineTest::reloadLayouts(f.admin.state());
        f.admin.state().events().create(u"Maya & Leo's wedding"_s,
                                        QDateTime::currentDateTimeUtc().addDays(12));
        guest = GuestModel::local(f.admin.state());
        guest->bind(f.admin.state());
        root = std::make_unique<RootView>(f.admin.state(), f.admin.link, *guest);
        root->setGeometry(QRect(QPoint(0, 0), size));
        root->setAdminSheets(AdminView::sheets(f.admin.state(), f.admin.link, recorder.hooks()));
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        f.admin.state().setPresentingAdmin(true);
        EXPECT_TRUE(waitFor([&] { return root->findChild<AdminView*>() != nullptr; }));
        admin = root->findChild<AdminView*>();
        EXPECT_TRUE(admin != nullptr && QTest::qWaitForWindowExposed(admin));
        events = admin ? qobject_cast<EventsPane*>(admin->pane()) : nullptr;
        EXPECT_TRUE(events != nullptr &&
                    waitFor([&] { return pane().cards().size() == 2 && pane().counted(); }));
        // The longest words a device sends make the widest banner.
        f.admin.link.fakePairing().startPairing(u"Front desk tablet by the east entrance"_s, u"042917"_s);
    }
    ~PairingBooth() {
        f.admin.state().setPresentingAdmin(false);
        EngineTest::spin(5);
        if (events != nullptr) {
            waitFor([&] {
                EventsPane* const live = events.data();
                return live == nullptr || live->counted();
            });
        }
        root.reset();
        EngineTest::spin(5);
    }

    PairingBanner& banner() const { return root->pairingBanner(); }
    EventsPane& pane() const {
        EventsPane* const live = events.data();
        if (live == nullptr) {
            throw std::logic_error("the events pane has gone");
        }
        return *live;
    }
    TemplatesPane* layouts() const {
        admin->select(AdminView::AdminSection::layouts);
        return qobject_cast<TemplatesPane*>(admin->pane());
    }

    SheetsFixture f{true, true};
    RecordingHooks recorder;
    std::unique_ptr<GuestModel> guest;
    std::unique_ptr<RootView> root;
    AdminView* admin = nullptr;
    QPointer<EventsPane> events;
};

// Where a widget shows on its window: inside every widget it lies in.
QRect shownOnWindow(QWidget* widget, QWidget* window) {
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (QWidget* up = widget->parentWidget(); up != nullptr && up != window; up = up->parentWidget()) {
        shown &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    }
    return shown & window->rect();
}

QString describeForBanner(QWidget* widget) {
    QString text = widget->property("text").toString();
    if (text.isEmpty()) {
        text = widget->accessibleName();
    }
    return QString::fromLatin1(widget->metaObject()->className()) + u" \""_s + text.left(40) + u"\""_s;
}

QString describeForBanner(const QRect& r) {
    return u"%1,%2 %3x%4"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The banner lies whole on `window`, the topmost sheet, settled, and over none of its controls, texts or
// lists; nor over any part of a list or page that scrolls, where anything may be brought.
::testing::AssertionResult clearOnTop(PairingBanner& banner, QWidget* window) {
    if (!waitFor([&] { return banner.window() == window && banner.isVisible() && banner.isSettled(); })) {
        return ::testing::AssertionFailure()
               << "the banner is not settled on " << window->metaObject()->className() << " but on "
               << banner.window()->metaObject()->className();
    }
    // Whatever the window does after it settles has been followed.
    EngineTest::spin(5);
    const QRect at = banner.geometry();
    if (!window->rect().contains(at)) {
        return ::testing::AssertionFailure()
               << "the banner at " << describeForBanner(at).toStdString() << " is cut by its window "
               << describeForBanner(window->rect()).toStdString();
    }
    // Nor does the sheet, made larger for it, leave the window it was opened over.
    if (QWidget* below = window->parentWidget();
        below != nullptr && banner.madeRoom() && !below->window()->geometry().contains(window->geometry())) {
        return ::testing::AssertionFailure()
               << window->metaObject()->className() << " at "
               << describeForBanner(window->geometry()).toStdString() << " leaves the window below at "
               << describeForBanner(below->window()->geometry()).toStdString();
    }
    for (QWidget* each : window->findChildren<QWidget*>()) {
        if (each == &banner || banner.isAncestorOf(each) || each->window() != window ||
            !each->isVisibleTo(window)) {
            continue;
        }
        const auto* label = qobject_cast<QLabel*>(each);
        const auto* area = qobject_cast<QAbstractScrollArea*>(each);
        const bool scrolls = area != nullptr && (area->verticalScrollBar()->maximum() > 0 ||
                                                 area->horizontalScrollBar()->maximum() > 0);
        const bool inTheWay =
            scrolls || (label != nullptr && !label->text().trimmed().isEmpty()) ||
            qobject_cast<QAbstractButton*>(each) != nullptr || qobject_cast<QLineEdit*>(each) != nullptr ||
            qobject_cast<QComboBox*>(each) != nullptr || qobject_cast<QAbstractSpinBox*>(each) != nullptr ||
            qobject_cast<QTabBar*>(each) != nullptr || qobject_cast<QAbstractItemView*>(each) != nullptr;
        // A canvas or picture of our own, drawn by hand, that takes the pointer.
        const bool drawnByHand = !QByteArray(each->metaObject()->className()).startsWith('Q') &&
                                 each->findChildren<QWidget*>().isEmpty() &&
                                 !each->testAttribute(Qt::WA_TransparentForMouseEvents);
        if (!inTheWay && !drawnByHand) {
            continue;
        }
        const QRect shown = shownOnWindow(each, window);
        if (shown.intersects(at)) {
            return ::testing::AssertionFailure()
                   << describeForBanner(each).toStdString() << " at "
                   << describeForBanner(shown).toStdString() << " lies under the banner at "
                   << describeForBanner(at).toStdString() << " on " << window->metaObject()->className()
                   << " " << describeForBanner(window->rect()).toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

int bannerWindowDepth(const QWidget* window) {
    int steps = 0;
    for (const QWidget* up = window->parentWidget(); up != nullptr; up = up->parentWidget()) {
        ++steps;
    }
    return steps;
}

// What the screen shows: every visible window's picture at its place, parents first.
QImage composedScreen(QSize size) {
    QList<QWidget*> windows;
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (each->isVisible()) {
            windows.append(each);
        }
    }
    std::stable_sort(windows.begin(), windows.end(), [](const QWidget* a, const QWidget* b) {
        return bannerWindowDepth(a) < bannerWindowDepth(b);
    });
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    QPainter painter(&out);
    for (QWidget* each : windows) {
        painter.drawImage(each->geometry().topLeft(), each->grab().toImage());
    }
    return out;
}

// Keeps a picture of the screen for a person to look at when LUMABO_OPERATOR_SHOTS names a folder.
void keepScreen(QSize size, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMABO_OPERATOR_SHOTS");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    composedScreen(size).save(
        QDir(folder).filePath(u"banner-over-%1-%2.png"_s.arg(name, bannerSizeName(size))));
}

} // namespace

// Over the events, each of their sheets and the question before one goes to the Trash.
TEST(PairingBannerOverSheets, ItCoversNoControlOrQuestionOfTheEventSheetsAtEachSize) {
    for (const QSize size : kBannerSizes) {
        SCOPED_TRACE(bannerSizeName(size).toStdString());
        PairingBooth booth(size);
        ASSERT_NE(booth.events, nullptr);
        PairingBanner& banner = booth.banner();
        EXPECT_TRUE(clearOnTop(banner, booth.admin));
        keepScreen(size, u"events"_s);
        const Omberly::Event event = booth.pane().cards().front()->event();

        booth.pane().askToDelete(event);
        QMessageBox* trash = booth.pane().deleteDialog();
        ASSERT_NE(trash, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(trash));
        EXPECT_TRUE(clearOnTop(banner, trash));
        keepScreen(size, u"trash-question"_s);
        trash->close();
        EXPECT_TRUE(clearOnTop(banner, booth.admin));

        booth.pane().showReport(event);
        QDialog* report = booth.pane().reportSheet();
        ASSERT_NE(report, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(report));
        EXPECT_TRUE(clearOnTop(banner, report));
        keepScreen(size, u"report"_s);
        report->close();

        booth.pane().showPhotos(event);
        ASSERT_NE(booth.pane().photosSheet(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(booth.pane().photosSheet()));
        EXPECT_TRUE(clearOnTop(banner, booth.pane().photosSheet()));
        booth.pane().photosSheet()->close();

        booth.pane().edit(event);
        EventEditorView* editor = booth.pane().editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
        for (const EventEditView::Tab tab : EventEditView::tabs()) {
            SCOPED_TRACE(EventEditView::tabTitle(tab).toStdString());
            editor->form()->setTab(tab);
            EXPECT_TRUE(clearOnTop(banner, editor));
        }
        keepScreen(size, u"event-editor"_s);
        editor->form()->cancel();
        ASSERT_TRUE(waitFor([&] { return booth.pane().editor() == nullptr; }));
        EXPECT_TRUE(clearOnTop(banner, booth.admin));

        booth.admin->select(AdminView::AdminSection::general);
        auto* general = qobject_cast<SettingsPane*>(booth.admin->pane());
        ASSERT_NE(general, nullptr);
        ASSERT_TRUE(built(*general));
        EXPECT_TRUE(clearOnTop(banner, booth.admin));
        OnlineSheet* gallery = general->online().openGallerySheet();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(gallery));
        EXPECT_TRUE(clearOnTop(banner, gallery));
        gallery->close();
        EXPECT_TRUE(clearOnTop(banner, booth.admin));
    }
}

// Over the layouts, the layout editor, the question before its changes are dropped and the question
// before a layout is deleted; and over the list again once the editor has closed.
TEST(PairingBannerOverSheets, ItCoversNoControlOrQuestionOfTheLayoutScreensAtEachSize) {
    for (const QSize size : kBannerSizes) {
        SCOPED_TRACE(bannerSizeName(size).toStdString());
        PairingBooth booth(size);
        ASSERT_NE(booth.events, nullptr);
        PairingBanner& banner = booth.banner();
        TemplatesPane* layouts = booth.layouts();
        ASSERT_NE(layouts, nullptr);
        ASSERT_TRUE(waitFor([&] { return layouts->isLoaded() && !layouts->cards().isEmpty(); }));
        EXPECT_TRUE(clearOnTop(banner, booth.admin));
        keepScreen(size, u"layouts"_s);

        const TemplateFile first = layouts->files().front();
        layouts->edit(first);
        ASSERT_TRUE(waitFor([&] { return layouts->editorSheet() != nullptr; }));
        LayoutEditorSheet* sheet = layouts->editorSheet();
        EXPECT_TRUE(clearOnTop(banner, booth.admin));
        keepScreen(size, u"layout-editor"_s);

        QTest::keyClicks(sheet->nameField(), u" 2"_s);
        click(sheet->cancelButton());
        QMessageBox* discard = sheet->discardQuestion();
        ASSERT_NE(discard, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(discard));
        EXPECT_TRUE(clearOnTop(banner, discard));
        keepScreen(size, u"discard-question"_s);
        click([&]() -> QAbstractButton* {
            for (QAbstractButton* each : discard->buttons()) {
                if (each->text() == u"Discard"_s) {
                    return each;
                }
            }
            return nullptr;
        }());
        ASSERT_TRUE(waitFor([&] { return layouts->editorSheet() == nullptr; }));
        // The list is back under the banner's window: it is placed again, clear of every row.
        EXPECT_TRUE(clearOnTop(banner, booth.admin));
        keepScreen(size, u"layouts-after-editor"_s);

        layouts->askToDelete(first);
        QMessageBox* remove = layouts->deleteDialog();
        ASSERT_NE(remove, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(remove));
        EXPECT_TRUE(clearOnTop(banner, remove));
        keepScreen(size, u"layout-delete-question"_s);
        remove->close();
        EXPECT_TRUE(clearOnTop(banner, booth.admin));
    }
}

// The chooser and the question it asks when the file named is not there.
TEST(PairingBannerOverSheets, ItCoversNoControlOfTheChooserNorItsFileNotFoundQuestionAtEachSize) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const QSize size : kBannerSizes) {
        SCOPED_TRACE(bannerSizeName(size).toStdString());
        PairingBooth booth(size);
        ASSERT_NE(booth.events, nullptr);
        PairingBanner& banner = booth.banner();
        QFileDialog* chooser =
            OperatorFileDialog::makeOpen(booth.admin, u"Import design"_s, folder.path(), u"Images (*.png)"_s);
        chooser->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
        EXPECT_TRUE(clearOnTop(banner, chooser));
        keepScreen(size, u"chooser"_s);

        // The question runs its own loop: it is looked at from inside it, then answered.
        bool asked = false;
        ::testing::AssertionResult clear = ::testing::AssertionFailure() << "no question came";
        QTimer::singleShot(0, [&] {
            QTimer* poll = new QTimer;
            QObject::connect(poll, &QTimer::timeout, [&, poll] {
                auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (question == nullptr || !question->isVisible()) {
                    return;
                }
                poll->deleteLater();
                asked = true;
                clear = clearOnTop(banner, question);
                keepScreen(size, u"file-not-found"_s);
                question->done(QMessageBox::Ok);
            });
            poll->start(10);
        });
        auto* name = chooser->findChild<QLineEdit*>(u"fileNameEdit"_s);
        ASSERT_NE(name, nullptr);
        name->setText(u"missing.png"_s);
        QMetaObject::invokeMethod(chooser, "accept", Qt::DirectConnection);
        ASSERT_TRUE(waitFor([&] { return asked; }));
        EXPECT_TRUE(clear);
        EXPECT_TRUE(clearOnTop(banner, chooser));
        chooser->reject();
        EXPECT_TRUE(clearOnTop(banner, booth.admin));
    }
}

// The booth window changes size under the admin window and an open report: each time the banner is
// placed again on the topmost, clear of what it holds now.
TEST(PairingBannerOverSheets, ItIsPlacedAgainAsTheWindowsUnderItChangeSize) {
    PairingBooth booth(kBannerSizes.last());
    ASSERT_NE(booth.events, nullptr);
    PairingBanner& banner = booth.banner();
    EXPECT_TRUE(clearOnTop(banner, booth.admin));
    const QList<QSize> sizes{QSize(1024, 640), QSize(1920, 1080), QSize(1280, 800)};
    for (const QSize size : sizes) {
        SCOPED_TRACE(bannerSizeName(size).toStdString());
        booth.root->setGeometry(QRect(QPoint(0, 0), size));
        EXPECT_TRUE(clearOnTop(banner, booth.admin));
    }
    const Omberly::Event event = booth.pane().cards().front()->event();
    booth.pane().showReport(event);
    QDialog* report = booth.pane().reportSheet();
    ASSERT_NE(report, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(report));
    EXPECT_TRUE(clearOnTop(banner, report));
    for (const QSize size : sizes) {
        SCOPED_TRACE("report " + bannerSizeName(size).toStdString());
        booth.root->setGeometry(QRect(QPoint(0, 0), size));
        EXPECT_TRUE(clearOnTop(banner, report));
    }
    report->close();
    EXPECT_TRUE(clearOnTop(banner, booth.admin));
}
