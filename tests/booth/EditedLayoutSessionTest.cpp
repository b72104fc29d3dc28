// A layout edited in the admin window is what the next guest gets: saved the way the layout editor
// saves it, offered after the engine reloads its layouts, and composed with its own areas and print options.

#include "SessionDriver.h"

#include "imaging/TemplateStore.h"

#include <gtest/gtest.h>

#include <QCoroTask>

using namespace EngineTest;
using Omberly::BoothScreen;
using Omberly::SlotShape;
using Omberly::Template;
using Snapwell::AppState;
using Snapwell::TemplateFile;

TEST(EditedLayoutSession, AGuestSessionComposesIntoTheAreasSavedByTheEditor) {
    SessionBooth b;
    b.camera->standard.color = QColor(220, 30, 30);
    AppState& engine = b.start();

    // As the editor does: a new layout, its areas moved, resized and reshaped, saved in the background.
    const std::optional<TemplateFile> created = b.f.templates->createNew(QStringLiteral("a edited"));
    ASSERT_TRUE(created);
    Template edited = created->layout;
    edited.page = {1200, 800};
    edited.photos = {Template::Slot(100, 100, 400, 300, SlotShape::ellipse()),
                     Template::Slot(700, 400, 400, 300, SlotShape::rectangle())};
    edited.printParams[QStringLiteral("PageSize")] = QStringLiteral("w288h432");
    const std::optional<TemplateFile> saved =
        QCoro::waitFor(b.f.templates->saveLayoutInBackground(edited, created->url));
    ASSERT_TRUE(saved);
    ASSERT_TRUE(reloadLayouts(engine));

    b.choose(0);
    ASSERT_TRUE(b.keepUntil(BoothScreen::result));
    ASSERT_TRUE(Access::state(engine).session.sessionTemplate);
    EXPECT_EQ(Access::state(engine).session.sessionTemplate->name, QStringLiteral("a edited"));
    EXPECT_EQ(Access::state(engine).session.sessionTemplate->photos, edited.photos);
    EXPECT_EQ(Access::state(engine).session.sessionTemplate->printParams, edited.printParams);
    const std::optional<QImage>& collage = engine.collageImage();
    ASSERT_TRUE(collage);
    ASSERT_EQ(collage->size(), QSize(1200, 800));
    // The photo fills both areas, and the oval's corners and the page outside them stay without it.
    const QColor shot(220, 30, 30);
    EXPECT_TRUE(nearly(collage->pixelColor(300, 250), shot)) << "inside the oval";
    EXPECT_TRUE(nearly(collage->pixelColor(900, 550), shot)) << "inside the rectangle";
    EXPECT_FALSE(nearly(collage->pixelColor(105, 105), shot)) << "the oval's corner";
    EXPECT_FALSE(nearly(collage->pixelColor(600, 100), shot)) << "outside every area";
}
