// Work the admin window hands to worker threads may still wait for a thread, or run, when the window and
// the booth's stores go, as when the program quits: it never touches a store that is gone. Each case
// holds the workers, starts the work, takes the view and the booth away, and only then lets the work run
// (under the address sanitizer a store read after its end stops the run).

#include "AdminTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/AdminWork.h"
#include "admin/DesignImportSheet.h"
#include "admin/EmailSettingsSection.h"
#include "admin/EventsPane.h"
#include "admin/LayoutEditorSheet.h"
#include "admin/OnlineGallerySettingsView.h"
#include "admin/TemplatesPane.h"
#include "booth/engine/AppState.h"
#include "imaging/TemplateStore.h"
#include "support/BusyPool.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// The booth with the view over it and what the test leaves behind to look at afterwards.
struct Booth {
    AdminFixture admin;
    RecordingHooks hooks;
    QTemporaryDir files;

    QString contactsFile() {
        return QDir(admin.engine.dataDir())
            .filePath(u"events/"_s + admin.engine.event().id + u"/contacts.csv"_s);
    }
    // The booth's stores go; the folders stay.
    void end() {
        admin.engine.engine.reset();
        admin.engine.templates.reset();
    }
};

// ---- Work that reads or writes the event store, on the admin window's workers

struct EventStoreCase {
    const char* name;
    // Makes the view over the booth; its work is handed to the held workers. True once it is waiting.
    std::function<std::unique_ptr<QObject>(Booth&)> start;
    std::function<bool(QObject&)> waiting;
    // What the booth's folder holds after the work ran without its store.
    std::function<void(Booth&)> check = {};
};

struct EventStoreWork : ::testing::TestWithParam<EventStoreCase> {};

TEST_P(EventStoreWork, RunsWithoutTheStoreOnceTheBoothWent) {
    Booth booth;
    {
        BusyPool held(&adminWorkers());
        std::unique_ptr<QObject> view = GetParam().start(booth);
        ASSERT_TRUE(view);
        EXPECT_TRUE(GetParam().waiting(*view)) << "the work ran before the test let it";
        view.reset();
        EngineTest::spin(5);
        booth.end();
    }
    ASSERT_TRUE(adminWorkers().waitForDone(kHangBoundMs));
    EngineTest::spin(5);
    if (GetParam().check) {
        GetParam().check(booth);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AdminWorkLifetime, EventStoreWork,
    ::testing::Values(EventStoreCase{"TheEventsPanesSessionCounts",
                                     [](Booth& booth) -> std::unique_ptr<QObject> {
                                         auto pane = std::make_unique<EventsPane>(booth.admin.state());
                                         pane->show();
                                         return pane;
                                     },
                                     [](QObject& view) {
                                         return !static_cast<EventsPane&>(view).counted();
                                     }},
                      EventStoreCase{"TheOnlineGallerySheetsListOfEvents",
                                     [](Booth& booth) -> std::unique_ptr<QObject> {
                                         AppState& state = booth.admin.state();
                                         return std::make_unique<OnlineGallerySettingsView>(
                                             state.online(), state.events(), [](const QUrl&) {});
                                     },
                                     [](QObject& view) {
                                         return !static_cast<OnlineGallerySettingsView&>(view).eventsLoaded();
                                     }}),
    [](const ::testing::TestParamInfo<EventStoreCase>& test) { return std::string(test.param.name); });

// ---- Work on the layout store, on Qt's shared workers

QString designFile(Booth& booth) {
    QImage image(600, 1800, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 90, 160));
    for (int y = 50; y < 450; ++y) {
        for (int x = 50; x < 550; ++x) {
            image.setPixel(x, y, 0);
        }
    }
    const QString path = booth.files.filePath(u"strip.png"_s);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

struct LayoutCase {
    const char* name;
    // Opens a sheet on the pane and returns its save button once the sheet is ready.
    std::function<QPushButton*(Booth&, TemplatesPane&)> open;
    // The layout store's folder after the save ended on its own.
    std::function<void(Booth&)> check;
};

struct LayoutSave : ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutSave, EndsOnItsOwnCopyOfTheStoreOnceTheBoothWent) {
    Booth booth;
    ASSERT_TRUE(booth.files.isValid());
    auto pane = std::make_unique<TemplatesPane>(booth.admin.state());
    pane->resize(1100, 760);
    pane->show();
    ASSERT_TRUE(waitFor([&] { return pane->isLoaded(); }));
    QPushButton* save = GetParam().open(booth, *pane);
    ASSERT_TRUE(save && save->isEnabled());
    // Painting scales pictures on the shared workers: nothing is shown while they are held.
    pane->hide();
    EngineTest::spin(5);
    {
        BusyPool held;
        save->click();
        pane.reset();
        EngineTest::spin(5);
        booth.end();
    }
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(kHangBoundMs));
    EngineTest::spin(20);
    GetParam().check(booth);
}

// The layout of that name as the folder holds it, read by a store of the test's own.
std::optional<Omberly::Template> storedLayout(Booth& booth, const QString& name) {
    const TemplateStore store(booth.admin.engine.layoutDir(), booth.admin.engine.root.filePath(u"no-seed"_s));
    for (const TemplateFile& file : store.list()) {
        if (file.layout.name == name) {
            return file.layout;
        }
    }
    return std::nullopt;
}

INSTANTIATE_TEST_SUITE_P(
    AdminWorkLifetime, LayoutSave,
    ::testing::Values(
        LayoutCase{"TheDesignImport",
                   [](Booth& booth, TemplatesPane& pane) -> QPushButton* {
                       pane.openDesign(designFile(booth));
                       if (!waitFor([&] { return pane.importSheet() && pane.importSheet()->isLoaded(); })) {
                           return nullptr;
                       }
                       return pane.importSheet()->saveButton();
                   },
                   // The layout is stored whole, as an import that ends after its sheet went is.
                   [](Booth& booth) {
                       const std::optional<Omberly::Template> stored = storedLayout(booth, u"strip"_s);
                       ASSERT_TRUE(stored);
                       ASSERT_TRUE(stored->foreground);
                       EXPECT_TRUE(QFile::exists(*stored->foreground));
                   }},
        LayoutCase{"TheLayoutEditorsSave",
                   [](Booth& booth, TemplatesPane& pane) -> QPushButton* {
                       const std::optional<TemplateFile> made =
                           booth.admin.state().store().createNew(u"Party"_s);
                       if (!made) {
                           return nullptr;
                       }
                       pane.edit(*made);
                       LayoutEditorSheet* sheet = pane.editorSheet();
                       if (!sheet || !waitFor([sheet] { return sheet->artLoaded(); })) {
                           return nullptr;
                       }
                       QTest::keyClicks(sheet->descriptionField(), u"kept"_s);
                       return sheet->saveButton();
                   },
                   [](Booth& booth) {
                       ASSERT_TRUE(waitFor([&] {
                           const std::optional<Omberly::Template> stored = storedLayout(booth, u"Party"_s);
                           return stored && stored->description.endsWith(u"kept"_s);
                       }));
                   }}),
    [](const ::testing::TestParamInfo<LayoutCase>& test) { return std::string(test.param.name); });

} // namespace
