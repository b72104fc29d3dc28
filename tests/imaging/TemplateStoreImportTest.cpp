#include "TemplateStoreFixture.h"

#include "Omberly/Slug.h"

#include <QBuffer>
#include <QCoro/QCoroTask>

using LumaboTest::LogCapture;
using LumaboTest::TemplateStoreTest;
using Omberly::Template;
using Snapwell::TemplateFile;
using Snapwell::TemplateStore;

namespace {

QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int alphaAt(const QString& path, int x, int y) {
    return qAlpha(QImage(path).pixel(x, y));
}

} // namespace

class TemplateSavingTest : public TemplateStoreTest {
protected:
    // An opaque 400 × 300 design with one photo area placed by hand at (50, 50, 100, 100).
    TemplateFile importParty() {
        const std::optional<TemplateFile> imported =
            store->importDesign(pngBytes(solidImage(400, 300, Qt::red)), QStringLiteral("Party"),
                                QList<Template::Slot>{Template::Slot(50, 50, 100, 100)});
        EXPECT_TRUE(imported);
        return imported.value_or(TemplateFile{});
    }

    std::optional<TemplateFile> saveNow(const Template& layout, const QString& path) {
        return store->commit(store->prepareLayout(layout, path));
    }
};

TEST_F(TemplateSavingTest, PagesAndAreasAreNormalised) {
    Template layout = layoutNamed(QStringLiteral("Tall"));
    layout.page = {30, 2000};
    layout.photos = {Template::Slot(-5, 1990, 10, 50), Template::Slot(0, 0, 500, 5000)};
    const std::optional<TemplateFile> saved = saveNow(layout, inFolder(QStringLiteral("tall.json")));
    ASSERT_TRUE(saved);
    const Template read = store->list().value(0).layout;
    EXPECT_EQ(read.page, (Template::Size{40, 2000}));
    EXPECT_EQ(read.photos.value(0), Template::Slot(0, 1950, 40, 50));
    EXPECT_EQ(read.photos.value(1), Template::Slot(0, 0, 40, 2000));
    EXPECT_EQ(saved->layout, read);
}

TEST_F(TemplateSavingTest, ImportingADesignWritesDesignFrameAndLayout) {
    const TemplateFile imported = importParty();
    EXPECT_EQ(imported.id(), QStringLiteral("party.json"));
    EXPECT_EQ(imported.layout.name, QStringLiteral("Party"));
    EXPECT_EQ(imported.layout.description, QStringLiteral("Imported design"));
    EXPECT_EQ(imported.layout.page, (Template::Size{400, 300}));
    EXPECT_EQ(imported.layout.foreground, inFolder(QStringLiteral("party-frame.png")));
    EXPECT_EQ(imported.layout.design, QStringLiteral("party-design.png"));
    EXPECT_EQ(store->list().value(0), imported);

    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("party-frame.png")), 100, 100), 0);
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("party-frame.png")), 10, 10), 255);
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("party-design.png")), 100, 100), 255);
    EXPECT_EQ(readJSON(inFolder(QStringLiteral("party.json"))).value(QStringLiteral("foreground")).toString(),
              QStringLiteral("party-frame.png"));
}

TEST_F(TemplateSavingTest, MovingAnAreaCutsTheFrameAgainFromTheDesign) {
    const TemplateFile imported = importParty();
    const QByteArray design = readBytes(inFolder(QStringLiteral("party-design.png")));
    Template moved = imported.layout;
    moved.photos[0].x = 200;

    const TemplateStore::PendingLayout pending = store->prepareLayout(moved, imported.url);
    ASSERT_EQ(pending.writes.size(), 1);
    EXPECT_EQ(pending.writes[0].first, inFolder(QStringLiteral("party-frame.png")));
    EXPECT_TRUE(pending.removals.isEmpty());
    // Nothing is written before the commit.
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("party-frame.png")), 250, 100), 255);

    const std::optional<TemplateFile> saved = store->commit(pending);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->layout, store->list().value(0).layout);
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("party-frame.png")), 250, 100), 0);
    // The old window does not stay open: every cut starts from the design.
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("party-frame.png")), 100, 100), 255);
    EXPECT_EQ(readBytes(inFolder(QStringLiteral("party-design.png"))), design);
}

TEST_F(TemplateSavingTest, WithoutAreasTheDesignBecomesTheFrameAndGoesToTheTrash) {
    const TemplateFile imported = importParty();
    Template empty = imported.layout;
    empty.photos.clear();

    const std::optional<TemplateFile> saved = saveNow(empty, imported.url);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->layout.design);
    EXPECT_FALSE(readJSON(imported.url).contains(QStringLiteral("design")));
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("party-frame.png")), 100, 100), 255);
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("party-design.png"))));
    EXPECT_TRUE(inTrash(QStringLiteral("party-design.png")));
}

TEST_F(TemplateSavingTest, AnImportedFrameBecomesTheDesignOfItsFirstCut) {
    const QString source = root() + QStringLiteral("/chosen/frame.jpg");
    QDir().mkpath(QFileInfo(source).absolutePath());
    ASSERT_TRUE(solidImage(400, 300, Qt::blue).save(source, "JPEG"));
    const std::optional<QString> art = store->importArt(source, QStringLiteral("Party"));
    ASSERT_TRUE(art);
    const QString base = QFileInfo(*art).completeBaseName();
    EXPECT_TRUE(base.startsWith(QLatin1StringView("party-frame-")) && base.size() == 18)
        << base.toStdString();
    EXPECT_EQ(QFileInfo(*art).suffix(), QStringLiteral("jpg"));

    Template layout = layoutNamed(QStringLiteral("Party"));
    layout.page = {400, 300};
    layout.photos = {Template::Slot(50, 50, 100, 100)};
    layout.foreground = *art;
    ASSERT_TRUE(store->save(layout, inFolder(QStringLiteral("party.json"))));

    const std::optional<TemplateFile> saved = saveNow(layout, inFolder(QStringLiteral("party.json")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->layout.design, base + QStringLiteral("-design.png"));
    EXPECT_EQ(saved->layout.foreground, inFolder(base + QStringLiteral(".png")));
    EXPECT_EQ(alphaAt(inFolder(base + QStringLiteral("-design.png")), 100, 100), 255);
    EXPECT_EQ(alphaAt(inFolder(base + QStringLiteral(".png")), 100, 100), 0);
    EXPECT_FALSE(QFileInfo::exists(*art));
    EXPECT_TRUE(inTrash(QFileInfo(*art).fileName()));
}

TEST_F(TemplateSavingTest, InlineFramesAreWrittenOutOnTheirFirstCut) {
    Template layout = layoutNamed(QStringLiteral("Inline"));
    layout.page = {400, 300};
    layout.photos = {Template::Slot(50, 50, 100, 100)};
    layout.foreground = QStringLiteral("data:image/png;base64,") +
                        QString::fromLatin1(pngBytes(solidImage(400, 300, Qt::green)).toBase64());
    const std::optional<TemplateFile> saved = saveNow(layout, inFolder(QStringLiteral("inline.json")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->layout.foreground, inFolder(QStringLiteral("inline-frame.png")));
    EXPECT_EQ(saved->layout.design, QStringLiteral("inline-design.png"));
    const QJsonObject json = readJSON(inFolder(QStringLiteral("inline.json")));
    EXPECT_EQ(json.value(QStringLiteral("foreground")).toString(), QStringLiteral("inline-frame.png"));
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("inline-frame.png")), 100, 100), 0);
}

TEST_F(TemplateSavingTest, FramesOutsideTheLibraryAreNeverCut) {
    const QString outside = root() + QStringLiteral("/elsewhere/frame.png");
    writePNG(outside, solidImage(400, 300, Qt::red));
    const QByteArray before = readBytes(outside);
    Template layout = layoutNamed(QStringLiteral("Outside"));
    layout.page = {400, 300};
    layout.photos = {Template::Slot(50, 50, 100, 100)};
    layout.foreground = outside;

    const TemplateStore::PendingLayout pending =
        store->prepareLayout(layout, inFolder(QStringLiteral("o.json")));
    EXPECT_TRUE(pending.writes.isEmpty());
    const std::optional<TemplateFile> saved = store->commit(pending);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->layout.foreground, outside);
    EXPECT_EQ(saved->layout.photos, layout.photos);
    EXPECT_EQ(readBytes(outside), before);
}

TEST_F(TemplateSavingTest, ACutNeverWritesIntoAnotherLayoutsFrame) {
    writePNG(inFolder(QStringLiteral("shared-frame.png")), solidImage(400, 300, Qt::red));
    const QByteArray shared = readBytes(inFolder(QStringLiteral("shared-frame.png")));
    for (const QString& name : {QStringLiteral("one"), QStringLiteral("two")}) {
        Template layout = layoutNamed(name);
        layout.page = {400, 300};
        layout.photos = {Template::Slot(50, 50, 100, 100)};
        layout.foreground = QStringLiteral("shared-frame.png");
        writeLayout(name + QStringLiteral(".json"), layout);
    }
    const std::optional<TemplateFile> saved =
        saveNow(store->list().value(0).layout, inFolder(QStringLiteral("one.json")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->layout.foreground, inFolder(QStringLiteral("one-2-frame.png")));
    EXPECT_EQ(saved->layout.design, QStringLiteral("one-2-design.png"));
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("one-2-frame.png")), 100, 100), 0);
    // The other layout keeps its frame as it was.
    EXPECT_EQ(readBytes(inFolder(QStringLiteral("shared-frame.png"))), shared);
    EXPECT_EQ(store->list().value(1).layout.foreground, inFolder(QStringLiteral("shared-frame.png")));
}

TEST_F(TemplateSavingTest, ACutNeverWritesIntoAnotherLayoutsDesign) {
    writePNG(inFolder(QStringLiteral("a-frame.png")), solidImage(400, 300, Qt::red));
    writePNG(inFolder(QStringLiteral("a-design.png")), solidImage(400, 300, Qt::blue));
    const QByteArray othersDesign = readBytes(inFolder(QStringLiteral("a-design.png")));
    Template a = layoutNamed(QStringLiteral("A"));
    a.page = {400, 300};
    a.photos = {Template::Slot(50, 50, 100, 100)};
    a.foreground = QStringLiteral("a-frame.png");
    writeLayout(QStringLiteral("a.json"), a);
    Template b = layoutNamed(QStringLiteral("B"));
    b.design = QStringLiteral("a-design.png");
    writeLayout(QStringLiteral("b.json"), b);

    const std::optional<TemplateFile> saved =
        saveNow(store->list().value(0).layout, inFolder(QStringLiteral("a.json")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->layout.design, QStringLiteral("a-2-design.png"));
    EXPECT_EQ(readBytes(inFolder(QStringLiteral("a-design.png"))), othersDesign);
    // Its old frame, used by nobody now, goes to the Trash.
    EXPECT_TRUE(inTrash(QStringLiteral("a-frame.png")));
}

TEST_F(TemplateSavingTest, ADesignAnotherLayoutUsesIsNotRetired) {
    const TemplateFile imported = importParty();
    Template twin = layoutNamed(QStringLiteral("Twin"));
    twin.design = QStringLiteral("party-design.png");
    writeLayout(QStringLiteral("twin.json"), twin);
    Template empty = imported.layout;
    empty.photos.clear();
    ASSERT_TRUE(saveNow(empty, imported.url));
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("party-design.png"))));
}

TEST_F(TemplateSavingTest, AFailedArtWriteKeepsTheOldLayout) {
    const TemplateFile imported = importParty();
    const QByteArray json = readBytes(imported.url);
    QDir().mkpath(inFolder(QStringLiteral("blocked.png")));
    TemplateStore::PendingLayout pending = store->prepareLayout(imported.layout, imported.url);
    pending.layout.description = QStringLiteral("changed");
    pending.writes = {{inFolder(QStringLiteral("first.png")), QByteArray("png")},
                      {inFolder(QStringLiteral("blocked.png")), QByteArray("png")}};
    pending.previousArt = {inFolder(QStringLiteral("first.png"))};

    LogCapture log;
    EXPECT_FALSE(store->commit(pending));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("TemplateStore: can't write blocked.png: ")).size(), 1)
        << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("TemplateStore: ")).size(), 1);
    EXPECT_EQ(readBytes(inFolder(QStringLiteral("first.png"))), QByteArray("png"));
    EXPECT_EQ(readBytes(imported.url), json);
}

TEST_F(TemplateSavingTest, BlankNamesImportAsImportedLayout) {
    const QByteArray design = pngBytes(solidImage(300, 300, Qt::white));
    const std::optional<TemplateFile> first = store->importDesign(design, QStringLiteral("  \n\t "));
    const std::optional<TemplateFile> second = store->importDesign(design, QString());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->layout.name, QStringLiteral("Imported layout"));
    EXPECT_EQ(first->id(), QStringLiteral("imported-layout.json"));
    EXPECT_EQ(first->layout.foreground, inFolder(QStringLiteral("imported-layout-frame.png")));
    EXPECT_EQ(second->layout.name, QStringLiteral("Imported layout 2"));
    EXPECT_EQ(second->id(), QStringLiteral("imported-layout-2.json"));
    EXPECT_EQ(second->layout.foreground, inFolder(QStringLiteral("imported-layout-2-frame.png")));
    // The analysis found no photo area: its default area is cut and the design kept.
    EXPECT_EQ(first->layout.description, QStringLiteral("Imported design (adjust the photo area)"));
    EXPECT_EQ(first->layout.design, QStringLiteral("imported-layout-design.png"));
}

TEST_F(TemplateSavingTest, AreasPlacedByHandAreKeptOnThePage) {
    const std::optional<TemplateFile> imported =
        store->importDesign(pngBytes(solidImage(400, 300, Qt::red)), QStringLiteral("Hand"),
                            QList<Template::Slot>{Template::Slot(-50, 10, 20, 2000)});
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->layout.photos, QList<Template::Slot>{Template::Slot(0, 0, 40, 300)});
}

TEST_F(TemplateSavingTest, ImportingRefusesWhatIsNoImageOrTooLarge) {
    EXPECT_FALSE(store->importDesign("not an image", QStringLiteral("Bad")));
    EXPECT_FALSE(store->importDesign(pngBytes(solidImage(12001, 2, Qt::red)), QStringLiteral("Wide")));
    EXPECT_TRUE(QDir(folder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(TemplateSavingTest, AFailedImportLeavesNothingBehind) {
    QDir(folder()).removeRecursively();
    LogCapture log;
    EXPECT_FALSE(store->importDesign(pngBytes(solidImage(300, 300, Qt::red)), QStringLiteral("Party")));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("TemplateStore: can't write party-design.png: ")).size(),
              1)
        << log.lines().join(u'\n').toStdString();
    EXPECT_FALSE(QDir(folder()).exists());
}

TEST_F(TemplateSavingTest, ImportedFramesMustBeImagesWithinTheBounds) {
    struct Case {
        QString file;
        QByteArray bytes;
        std::optional<QString> extension;
    };
    const QList<Case> cases{
        {QStringLiteral("plain"), pngBytes(solidImage(20, 20, Qt::red)), QStringLiteral("png")},
        {QStringLiteral("upper.PNG"), pngBytes(solidImage(20, 20, Qt::red)), QStringLiteral("PNG")},
        {QStringLiteral("script.png"), QByteArray("#!/bin/sh\necho hi\n"), std::nullopt},
        {QStringLiteral("huge.png"), pngBytes(solidImage(12001, 2, Qt::red)), std::nullopt},
        {QStringLiteral("missing.png"), QByteArray(), std::nullopt},
    };
    for (const Case& c : cases) {
        const QString source = root() + QStringLiteral("/chosen/") + c.file;
        if (!c.bytes.isEmpty()) {
            writeBytes(source, c.bytes);
        }
        const std::optional<QString> copy = store->importArt(source, QStringLiteral("Fête"));
        EXPECT_EQ(copy.has_value(), c.extension.has_value()) << c.file.toStdString();
        if (copy && c.extension) {
            EXPECT_EQ(QFileInfo(*copy).suffix(), *c.extension);
            EXPECT_TRUE(QFileInfo(*copy).fileName().startsWith(QLatin1StringView("fete-frame-")));
            EXPECT_EQ(readBytes(*copy), c.bytes);
        }
    }
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 2);
}

TEST_F(TemplateSavingTest, BackgroundSaveAndImportGiveWhatTheDirectCallsGive) {
    const std::optional<TemplateFile> imported = QCoro::waitFor(
        store->importDesignInBackground(pngBytes(solidImage(400, 300, Qt::red)), QStringLiteral("Party"),
                                        QList<Template::Slot>{Template::Slot(50, 50, 100, 100)}));
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->id(), QStringLiteral("party.json"));

    Template moved = imported->layout;
    moved.photos[0].x = 200;
    const std::optional<TemplateFile> saved =
        QCoro::waitFor(store->saveLayoutInBackground(moved, imported->url));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->layout.photos, moved.photos);
    EXPECT_EQ(store->list().value(0), *saved);
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("party-frame.png")), 250, 100), 0);
}
