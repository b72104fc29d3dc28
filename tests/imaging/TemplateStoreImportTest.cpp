/*
 * Runs the store against real files in a temporary folder, from a first import through repeated
 * saves to a process killed in mid-save. A save has two halves: prepareLayout works out which art
 * to write and which to retire without writing anything, and commit writes the art, switches the
 * layout file and then retires the old art. The tests check that order by the alpha in the written
 * frames, the names in the layout file and the contents of the Trash. One test starts this same
 * program as a child, kills it at a chosen step and checks what the next start finds.
 */
#include "TemplateStoreFixture.h"

#include "Omberly/Slug.h"
#include "imaging/Collage.h"
#include "support/Eventually.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <csignal>
#include <cstdlib>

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

void setModified(const QString& path, const QDateTime& when) {
    QFile file(path);
    // ReadWrite matters: the file must be open for its time to be set, and WriteOnly would empty
    // it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// A frame a save cut, under a fresh name of the layout's base.
bool isFreshFrame(const QString& path, const QString& base) {
    // The suffix is six characters from an alphabet without 0, 1, i, l and o. A first frame such
    // as party-frame.png has no suffix and doesn't match; party-frame-k3m9qz.png gives the base
    // party.
    static const QRegularExpression fresh(
        QStringLiteral("^(.+)-frame-[23456789abcdefghjkmnpqrstuvwxyz]{6}\\.png$"));
    const QRegularExpressionMatch match = fresh.match(QFileInfo(path).fileName());
    return match.hasMatch() && match.captured(1) == base;
}

} // namespace

class TemplateSavingTest : public TemplateStoreTest {
protected:
    // An opaque 400 × 300 design with one photo area placed by hand at (50, 50, 100, 100).
    TemplateFile importParty() {
        // The area is passed in and not left to the analysis, which would find no window in a
        // plain red image. Columns and rows 50...149 are cut in the frame, and the tests below
        // probe (100, 100) as a point well inside that window.
        const std::optional<TemplateFile> imported =
            store->importDesign(pngBytes(solidImage(400, 300, Qt::red)), QStringLiteral("Party"),
                                QList<Template::Slot>{Template::Slot(50, 50, 100, 100)});
        // ASSERT would need a void function; on failure the caller goes on with an empty file
        // instead.
        EXPECT_TRUE(imported);
        return imported.value_or(TemplateFile{});
    }

    std::optional<TemplateFile> saveNow(const Template& layout, const QString& path) {
        return store->commit(store->prepareLayout(layout, path));
    }
};

TEST_F(TemplateSavingTest, PagesAndAreasAreNormalised) {
    Template layout = layoutNamed(QStringLiteral("Tall"));
    // A side of a page or an area is at least 40, and an area is shrunk to the page and pushed
    // inside it. The first area grows from 10 to 40 wide and moves from x = −5 to 0 and from y =
    // 1990 to 2000 − 50 = 1950.
    layout.page = {30, 2000};
    layout.photos = {Template::Slot(-5, 1990, 10, 50), Template::Slot(0, 0, 500, 5000)};
    const std::optional<TemplateFile> saved = saveNow(layout, inFolder(QStringLiteral("tall.json")));
    ASSERT_TRUE(saved);
    const Template read = store->list().value(0).layout;
    EXPECT_EQ(read.page, (Template::Size{40, 2000}));
    EXPECT_EQ(read.photos.value(0), Template::Slot(0, 1950, 40, 50));
    EXPECT_EQ(read.photos.value(1), Template::Slot(0, 0, 40, 2000));
    // The caller gets the corrected values back, not the ones it passed in, so it agrees with the
    // file.
    EXPECT_EQ(saved->layout, read);
}

TEST_F(TemplateSavingTest, ImportingADesignWritesDesignFrameAndLayout) {
    const TemplateFile imported = importParty();
    EXPECT_EQ(imported.id(), QStringLiteral("party.json"));
    EXPECT_EQ(imported.layout.name, QStringLiteral("Party"));
    EXPECT_EQ(imported.layout.description, QStringLiteral("Imported design"));
    EXPECT_EQ(imported.layout.page, (Template::Size{400, 300}));
    // In memory the frame is a full path while the design stays a bare name; the layout file holds
    // a bare name for the frame too, which is checked below.
    EXPECT_EQ(imported.layout.foreground, inFolder(QStringLiteral("party-frame.png")));
    EXPECT_EQ(imported.layout.design, QStringLiteral("party-design.png"));
    EXPECT_EQ(store->list().value(0), imported);

    // The frame is open inside the area and solid outside it, while the design keeps its picture
    // at the same point. Later cuts depend on that untouched copy.
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("party-frame.png")), 100, 100), 0);
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("party-frame.png")), 10, 10), 255);
    EXPECT_EQ(alphaAt(inFolder(QStringLiteral("party-design.png")), 100, 100), 255);
    EXPECT_EQ(readJSON(inFolder(QStringLiteral("party.json"))).value(QStringLiteral("foreground")).toString(),
              QStringLiteral("party-frame.png"));
}

TEST_F(TemplateSavingTest, MovingAnAreaCutsAFreshFrameFromTheDesign) {
    const TemplateFile imported = importParty();
    const QByteArray design = readBytes(inFolder(QStringLiteral("party-design.png")));
    Template moved = imported.layout;
    moved.photos[0].x = 200;

    const TemplateStore::PendingLayout pending = store->prepareLayout(moved, imported.url);
    // One write means the design isn't written again: it exists already and is just read.
    ASSERT_EQ(pending.writes.size(), 1);
    const QString frame = pending.writes[0].first;
    EXPECT_TRUE(isFreshFrame(frame, QStringLiteral("party"))) << frame.toStdString();
    EXPECT_TRUE(pending.removals.isEmpty());
    // The old frame may go only once the layout file names the new one, so it is listed here for
    // later. It is then deleted instead of moved to the Trash.
    EXPECT_EQ(pending.retired, QStringList{inFolder(QStringLiteral("party-frame.png"))});
    // Nothing is written before the commit.
    EXPECT_FALSE(QFileInfo::exists(frame));

    const std::optional<TemplateFile> saved = store->commit(pending);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->layout.foreground, frame);
    EXPECT_EQ(saved->layout, store->list().value(0).layout);
    EXPECT_EQ(readJSON(imported.url).value(QStringLiteral("foreground")).toString(),
              QFileInfo(frame).fileName());
    EXPECT_EQ(alphaAt(frame, 250, 100), 0);
    // The old window does not stay open: every cut starts from the design.
    EXPECT_EQ(alphaAt(frame, 100, 100), 255);
    EXPECT_EQ(readBytes(inFolder(QStringLiteral("party-design.png"))), design);
    // The frame cut before is gone for good: the design holds its picture.
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("party-frame.png"))));
    EXPECT_FALSE(inTrash(QStringLiteral("party-frame.png")));
}

TEST_F(TemplateSavingTest, AStopBetweenTheFrameAndTheLayoutFileLeavesTheOldLayoutWhole) {
    const TemplateFile imported = importParty();
    Template moved = imported.layout;
    moved.photos[0].x = 200;
    const TemplateStore::PendingLayout pending = store->prepareLayout(moved, imported.url);
    ASSERT_FALSE(pending.writes.isEmpty());
    // The art written as the commit writes it, and then the program stops.
    for (const auto& [path, bytes] : pending.writes) {
        writeBytes(path, bytes);
    }

    // The layout file still names the old frame, whose window lies under the old area.
    const Template stillThere = store->list().value(0).layout;
    // The new frame is on disk, yet nothing refers to it; the old layout and the old frame still
    // belong together.
    EXPECT_EQ(stillThere.photos, imported.layout.photos);
    ASSERT_TRUE(stillThere.foreground);
    EXPECT_EQ(alphaAt(*stillThere.foreground, 100, 100), 0);
    EXPECT_EQ(alphaAt(*stillThere.foreground, 250, 100), 255);

    // The next start clears the frame no layout took up; the layout's own art stays.
    setModified(pending.writes.last().first, QDateTime::currentDateTimeUtc().addSecs(-60));
    TemplateStore restarted(folder(), root() + QStringLiteral("/no-seeds"));
    LogCapture log;
    restarted.removeStrayArt();
    EXPECT_FALSE(QFileInfo::exists(pending.writes.last().first));
    EXPECT_TRUE(QFileInfo::exists(*stillThere.foreground));
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("party-design.png"))));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("TemplateStore: removed ")).size(), 1);
}

TEST_F(TemplateSavingTest, OnlyStrayFramesOfTheStoresOwnNamesAreCleared) {
    const TemplateFile imported = importParty();
    Template moved = imported.layout;
    moved.photos[0].x = 200;
    const std::optional<TemplateFile> saved = saveNow(moved, imported.url);
    ASSERT_TRUE(saved && saved->layout.foreground);
    const QString inUse = *saved->layout.foreground;
    const QByteArray picture = pngBytes(solidImage(10, 10, Qt::red));
    // Names the store makes itself: a fresh frame, the first frame of a base that has a layout
    // file here, a frame with another extension, and the design derived from a fresh frame.
    const QStringList strays{inFolder(QStringLiteral("party-frame-k3m9qz.png")),
                             inFolder(QStringLiteral("party-frame.png")),
                             inFolder(QStringLiteral("party-frame-ab2cde.jpg")),
                             inFolder(QStringLiteral("party-frame-ab2cde-design.png"))};
    // The first frame of a layout of another base, or of none, may be an operator's own.
    const QStringList kept{
        inFolder(QStringLiteral("other-frame.png")), inFolder(QStringLiteral("my-frame.png")),
        inFolder(QStringLiteral("party-frame-ABCDEF.png")), inFolder(QStringLiteral("party-frame-k3m9q.png")),
        inFolder(QStringLiteral("notes.txt"))};
    // The kept names fail for one reason each: another base, twice; capitals, which the suffix
    // alphabet lacks; a suffix of five characters; no frame name at all. They get the same old
    // date as the strays, so it is the name that saves them.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    for (const QString& file : strays + kept + QStringList{inUse}) {
        // The frame in use keeps its real content; the others are made up. party-frame.png has to
        // be written again because the save above deleted it.
        if (!QFileInfo::exists(file)) {
            writeBytes(file, picture);
        }
        setModified(file, before);
    }

    TemplateStore restarted(folder(), root() + QStringLiteral("/no-seeds"));
    // Written after the store was made: a save or a frame choice under way.
    const QString underWay = inFolder(QStringLiteral("party-frame-zz2345.png"));
    writeBytes(underWay, picture);
    // A minute ahead puts the time clearly after the store was made, whatever the file system's
    // time resolution.
    setModified(underWay, QDateTime::currentDateTimeUtc().addSecs(60));
    restarted.removeStrayArt();
    for (const QString& file : strays) {
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    }
    for (const QString& file : kept + QStringList{inUse, underWay}) {
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    }
    EXPECT_EQ(restarted.list().value(0).layout, saved->layout);

    // A layout file that can't be read may name any of them: nothing goes.
    writeBytes(inFolder(QStringLiteral("party-frame-k3m9qz.png")), picture);
    setModified(inFolder(QStringLiteral("party-frame-k3m9qz.png")), before);
    writeBytes(inFolder(QStringLiteral("locked.json")), QByteArray("{}"));
    // An owner who may write but not read makes the layout unreadable. A user such as root can
    // open it all the same, so the check runs only where opening really fails.
    QFile(inFolder(QStringLiteral("locked.json"))).setPermissions(QFileDevice::WriteOwner);
    if (!QFile(inFolder(QStringLiteral("locked.json"))).open(QIODevice::ReadOnly)) {
        restarted.removeStrayArt();
        EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("party-frame-k3m9qz.png"))));
    }
    QFile::remove(inFolder(QStringLiteral("locked.json")));

    // Nor one too large to be read: it is no layout the library lists, but what it names stays.
    writeBytes(inFolder(QStringLiteral("huge.json")),
               R"({"foreground": "party-frame-k3m9qz.png", "description": ")" +
                   QByteArray(TemplateStore::maxLayoutFileBytes, 'x') + R"("})");
    // The filler by itself has the full permitted length, so the file as a whole is over the
    // limit.
    restarted.removeStrayArt();
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("party-frame-k3m9qz.png"))));
}

TEST_F(TemplateSavingTest, AnAreaMovedPartlyOverSolidArtGetsItsWholeWindowAndKeepsIt) {
    // A design with a transparent hole, imported as found: its frame is the design, with the hole.
    QImage drawn = solidImage(400, 300, Qt::red);
    for (int y = 100; y < 200; ++y) {
        for (int x = 100; x < 200; ++x) {
            drawn.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
    }
    const std::optional<TemplateFile> imported = store->importDesign(pngBytes(drawn), QStringLiteral("Hole"));
    ASSERT_TRUE(imported && imported->layout.photos.size() == 1);
    EXPECT_EQ(imported->layout.photos[0], Template::Slot(98, 98, 104, 104));

    // Moved 40 pixels right: most of it still over the hole, its right part over solid art.
    Template moved = imported->layout;
    // The area now spans columns 138...241, and the hole still fills about 57 % of it. By the
    // half-open rule it would be left alone with solid art across its right part, so a moved area
    // has to be cut by the stricter rule.
    moved.photos[0].x += 40;
    std::optional<TemplateFile> saved = saveNow(moved, imported->url);
    ASSERT_TRUE(saved && saved->layout.foreground);
    EXPECT_EQ(alphaAt(*saved->layout.foreground, 220, 150), 0) << "over what was solid art";
    EXPECT_EQ(alphaAt(*saved->layout.foreground, 250, 150), 255) << "beyond the area";

    // Saved again unchanged: every cut starts from the design, and the window is cut again.
    Template renamed = saved->layout;
    // The area is no longer where the analysis would put it, though this save doesn't move it. A
    // cut that went by the latest change alone would lose the window.
    renamed.description = QStringLiteral("Renamed");
    saved = saveNow(renamed, imported->url);
    ASSERT_TRUE(saved && saved->layout.foreground);
    EXPECT_EQ(alphaAt(*saved->layout.foreground, 220, 150), 0);
}

TEST_F(TemplateSavingTest, AnAreaAsFoundOverAShapedHoleLeavesTheHoleAsDrawn) {
    // A hole with round corners: the area found over it is its box, which the corners do not fill.
    QImage drawn = solidImage(400, 300, Qt::red);
    {
        // The painter lives in its own block because it has to finish before the image is encoded.
        QPainter painter(&drawn);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRect(100, 60, 200, 180), 30, 30);
    }
    const std::optional<TemplateFile> imported =
        store->importDesign(pngBytes(drawn), QStringLiteral("Round"));
    ASSERT_TRUE(imported && imported->layout.photos.size() == 1 && imported->layout.foreground);
    const QByteArray frame = readBytes(*imported->layout.foreground);

    Template renamed = imported->layout;
    renamed.name = QStringLiteral("Round corners");
    const std::optional<TemplateFile> saved = saveNow(renamed, imported->url);
    ASSERT_TRUE(saved && saved->layout.foreground);
    // A cut would open the whole box: the area starts at (98, 58), its window inside the inset at
    // (100, 60), and the pixel (103, 63) would be gone. That pixel lies outside the rounded
    // corner, well over 30 pixels from the centre (130, 90) of an arc of radius 30.
    EXPECT_EQ(readBytes(*saved->layout.foreground), frame) << "no window was cut";
    EXPECT_EQ(alphaAt(*saved->layout.foreground, 103, 63), 255) << "the hole's corner stays drawn";
}

TEST_F(TemplateSavingTest, WithoutAreasTheDesignBecomesTheFrameAndGoesToTheTrash) {
    const TemplateFile imported = importParty();
    Template empty = imported.layout;
    // With no area left there is nothing to cut, so a separate design has no use: its picture is
    // written as the new frame.
    empty.photos.clear();

    const std::optional<TemplateFile> saved = saveNow(empty, imported.url);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->layout.design);
    EXPECT_FALSE(readJSON(imported.url).contains(QStringLiteral("design")));
    ASSERT_TRUE(saved->layout.foreground);
    EXPECT_EQ(alphaAt(*saved->layout.foreground, 100, 100), 255);
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("party-frame.png"))));
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("party-design.png"))));
    // The imported picture goes to the Trash, where it can be recovered; the cut frame was derived
    // from it and is simply deleted.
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
    // save stores the layout without cutting, so the chosen frame is in force and still solid when
    // saveNow runs.
    ASSERT_TRUE(store->save(layout, inFolder(QStringLiteral("party.json"))));

    const std::optional<TemplateFile> saved = saveNow(layout, inFolder(QStringLiteral("party.json")));
    ASSERT_TRUE(saved && saved->layout.foreground);
    // The design is named after the frame it came from, suffix included, and is a PNG although a
    // JPEG was chosen. The chosen file's copy then has no user left and goes to the Trash.
    EXPECT_EQ(saved->layout.design, base + QStringLiteral("-design.png"));
    EXPECT_TRUE(isFreshFrame(*saved->layout.foreground, QStringLiteral("party")))
        << saved->layout.foreground->toStdString();
    EXPECT_EQ(alphaAt(inFolder(base + QStringLiteral("-design.png")), 100, 100), 255);
    EXPECT_EQ(alphaAt(*saved->layout.foreground, 100, 100), 0);
    EXPECT_FALSE(QFileInfo::exists(*art));
    EXPECT_TRUE(inTrash(QFileInfo(*art).fileName()));
}

TEST_F(TemplateSavingTest, InlineFramesAreWrittenOutOnTheirFirstCut) {
    Template layout = layoutNamed(QStringLiteral("Inline"));
    layout.page = {400, 300};
    layout.photos = {Template::Slot(50, 50, 100, 100)};
    // The picture sits in the layout itself as a data URI; the cut moves it out into a design and
    // a frame file, and the layout file then names the frame.
    layout.foreground = QStringLiteral("data:image/png;base64,") +
                        QString::fromLatin1(pngBytes(solidImage(400, 300, Qt::green)).toBase64());
    const std::optional<TemplateFile> saved = saveNow(layout, inFolder(QStringLiteral("inline.json")));
    ASSERT_TRUE(saved && saved->layout.foreground);
    EXPECT_TRUE(isFreshFrame(*saved->layout.foreground, QStringLiteral("inline")))
        << saved->layout.foreground->toStdString();
    EXPECT_EQ(saved->layout.design, QStringLiteral("inline-design.png"));
    const QJsonObject json = readJSON(inFolder(QStringLiteral("inline.json")));
    EXPECT_EQ(json.value(QStringLiteral("foreground")).toString(),
              QFileInfo(*saved->layout.foreground).fileName());
    EXPECT_EQ(alphaAt(*saved->layout.foreground, 100, 100), 0);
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
    // The frame lies outside the store's folder, so the save leaves it solid under the area and
    // changes the layout file alone.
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
    ASSERT_TRUE(saved && saved->layout.foreground);
    EXPECT_TRUE(isFreshFrame(*saved->layout.foreground, QStringLiteral("one")));
    EXPECT_EQ(saved->layout.design, QStringLiteral("one-2-design.png"));
    EXPECT_EQ(alphaAt(*saved->layout.foreground, 100, 100), 0);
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
    // B uses the file name that a's own design would normally get, and this one reference is
    // enough to protect the file.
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
    // Without this second reference the save below would move the design to the Trash, as the test
    // without areas shows.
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
    // A folder with the file's name makes the write fail for any user, root included.
    QDir().mkpath(inFolder(QStringLiteral("blocked.png")));
    // The pending save is altered by hand: the first write succeeds and the second fails, with a
    // changed description that must not reach the file.
    TemplateStore::PendingLayout pending = store->prepareLayout(imported.layout, imported.url);
    pending.layout.description = QStringLiteral("changed");
    pending.writes = {{inFolder(QStringLiteral("first.png")), QByteArray("png")},
                      {inFolder(QStringLiteral("blocked.png")), QByteArray("png")}};
    // Listed as art that was there before, first.png must survive when the failed commit clears up
    // after itself.
    pending.previousArt = {inFolder(QStringLiteral("first.png"))};

    LogCapture log;
    EXPECT_FALSE(store->commit(pending));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("TemplateStore: can't write blocked.png: ")).size(), 1)
        << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("TemplateStore: ")).size(), 1);
    EXPECT_EQ(readBytes(inFolder(QStringLiteral("first.png"))), QByteArray("png"));
    // The layout file is written after the art, so a failure there leaves it byte for byte as it
    // was.
    EXPECT_EQ(readBytes(imported.url), json);
}

TEST_F(TemplateSavingTest, BlankNamesImportAsImportedLayout) {
    const QByteArray design = pngBytes(solidImage(300, 300, Qt::white));
    // Whitespace alone counts as no name. The second blank import gets the number 2 in its name,
    // layout file and frame alike, so it overwrites nothing of the first.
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
    // The width is raised to 40 and x to 0; the height is cut to the page's 300, which leaves 0 as
    // the only possible y.
    EXPECT_EQ(imported->layout.photos, QList<Template::Slot>{Template::Slot(0, 0, 40, 300)});
}

TEST_F(TemplateSavingTest, ImportingRefusesWhatIsNoImageOrTooLarge) {
    EXPECT_FALSE(store->importDesign("not an image", QStringLiteral("Bad")));
    // 24002 pixels are few, so it is the length of the side that is refused and not the amount of
    // data.
    EXPECT_FALSE(store->importDesign(pngBytes(solidImage(12001, 2, Qt::red)), QStringLiteral("Wide")));
    // Hidden entries are included, so a forgotten temporary file would be noticed too.
    EXPECT_TRUE(QDir(folder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(TemplateSavingTest, AFailedImportLeavesNothingBehind) {
    // Without its folder the first write fails, and the import doesn't create the folder to make
    // it work. The design comes first, so the log has one line, about the design.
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
        // Empty when the file must be refused; otherwise the suffix of the copy, which is the
        // file's own with its capitals kept, or png when it has none.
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
            // The copy is the file itself, not a new encoding of its picture.
            EXPECT_EQ(readBytes(*copy), c.bytes);
        }
    }
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files).size(), 2);
}

TEST_F(TemplateSavingTest, BackgroundSaveAndImportGiveWhatTheDirectCallsGive) {
    // waitFor runs the event loop until the task has finished, so the result can be checked like
    // that of a direct call.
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
    ASSERT_TRUE(saved->layout.foreground);
    EXPECT_EQ(alphaAt(*saved->layout.foreground, 250, 100), 0);
}

namespace {

// Passed in the child's environment: the first holds the layout folder and marks the process as
// the child, the second holds a step and a count, such as "artWritten 3".
const QString kSaverDirVariable = QStringLiteral("LUMABO_LAYOUT_SAVER_DIR");
const QString kSaverStopVariable = QStringLiteral("LUMABO_LAYOUT_SAVER_STOP");
// Where each layout's one area goes, save after save: both over the design's solid art.
constexpr qint64 kFirstPlace = 50;
// The two places cover columns 50...149 and 200...299. They don't overlap, so a window at one
// can't be taken for a window at the other.
constexpr qint64 kSecondPlace = 200;

// Whether the layout's frame has its window exactly under its area: open in the area, closed where the
// area goes on the other saves. Empty when whole, else what is wrong.
QString wholeness(const TemplateFile& file) {
    const Template& layout = file.layout;
    if (layout.photos.size() != 1 || !layout.foreground) {
        return QStringLiteral("no area or no frame");
    }
    const QImage frame(*layout.foreground);
    // An image that couldn't be read has size zero and ends up here too.
    if (frame.size() != QSize(400, 300)) {
        return QStringLiteral("frame unreadable: ") + *layout.foreground;
    }
    const Template::Slot& area = layout.photos[0];
    const qint64 other = area.x == kFirstPlace ? kSecondPlace : kFirstPlace;
    // The probe is at x = 100 or 250 and y = 100, well inside the area. A new layout with the old
    // frame, or the reverse, would find solid art here.
    if (qAlpha(frame.pixel(int(area.x + 50), 100)) != 0) {
        return QStringLiteral("no window under the area at x %1").arg(area.x);
    }
    if (qAlpha(frame.pixel(int(other + 50), 100)) != 255) {
        return QStringLiteral("a window where the area is not, at x %1").arg(other);
    }
    return {};
}

QString stepName(TemplateStore::CommitStep step) {
    return step == TemplateStore::CommitStep::artWritten ? QStringLiteral("artWritten")
                                                         : QStringLiteral("switched");
}

} // namespace

// The saving half of the kill test below: saves its layouts with their area moved, over and over, and
// stops for good at the step and passage of it the test names (LUMABO_LAYOUT_SAVER_STOP, "<step> <n>"),
// where the test kills it.
TEST(TemplateSaveCrash, SaverChild) {
    const QString dir = qEnvironmentVariable(qPrintable(kSaverDirVariable));
    // In a normal run the variable isn't set and this test is skipped, which matters because the
    // loop below has no end of its own.
    if (dir.isEmpty()) {
        GTEST_SKIP() << "runs only as the child of KillDuringSavesLeavesEveryLayoutWhole";
    }
    const QStringList stop = qEnvironmentVariable(qPrintable(kSaverStopVariable)).split(u' ');
    ASSERT_EQ(stop.size(), 2);
    const TemplateStore::CommitStep step = stop[0] == stepName(TemplateStore::CommitStep::artWritten)
                                               ? TemplateStore::CommitStep::artWritten
                                               : TemplateStore::CommitStep::switched;
    const int stopAt = stop[1].toInt();
    // toInt gives 0 for text that is no number, so a bad count stops here.
    ASSERT_GT(stopAt, 0);
    // The parent waits for a line on standard output. It must be flushed, since a killed process
    // never writes out what is still buffered.
    QFile out;
    ASSERT_TRUE(out.open(stdout, QIODevice::WriteOnly));
    TemplateStore store(dir, dir + QStringLiteral("/no-seeds"));
    int passed = 0;
    store.setCommitHook([&](TemplateStore::CommitStep reached) {
        // The count goes up only for the step in question, because || skips its right side when
        // the steps differ. With 4, the first three passages return and the fourth stops.
        if (reached != step || ++passed < stopAt) {
            return;
        }
        out.write("stopped\n");
        out.flush();
        // Held here until the test kills it; a child whose test went ends by itself.
        QThread::sleep(60);
        // Ends at once without running destructors, so nothing gets tidied that a kill would
        // leave.
        std::_Exit(1);
    });
    // A round saves each layout once. With the three layouts of the test below, passages 1 to 3
    // fall in the first round and 4 to 6 in the second.
    for (;;) {
        for (const TemplateFile& file : store.list()) {
            Template moved = file.layout;
            moved.photos[0].x = moved.photos[0].x == kFirstPlace ? kSecondPlace : kFirstPlace;
            ASSERT_TRUE(store.commit(store.prepareLayout(moved, file.url)));
        }
    }
}

TEST_F(TemplateSavingTest, KillDuringSavesLeavesEveryLayoutWhole) {
    const QByteArray design = pngBytes(solidImage(400, 300, QColor(200, 40, 60)));
    for (const QString& name : {QStringLiteral("Anna"), QStringLiteral("Ben"), QStringLiteral("Cleo")}) {
        ASSERT_TRUE(store->importDesign(design, name,
                                        QList<Template::Slot>{Template::Slot(kFirstPlace, 50, 100, 100)}));
    }
    // A kill at each step a save leaves a frame behind at, at each of the three layouts, in the first and
    // in a later round of saves.
    for (const TemplateStore::CommitStep step :
         {TemplateStore::CommitStep::artWritten, TemplateStore::CommitStep::switched}) {
        // The folder isn't reset between the twelve kills, so a run starts from what the one
        // before left and has to find it whole.
        for (int stopAt = 1; stopAt <= 6; ++stopAt) {
            const std::string run = stepName(step).toStdString() + " " + std::to_string(stopAt);
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(kSaverDirVariable, folder());
            env.insert(kSaverStopVariable, stepName(step) + u' ' + QString::number(stopAt));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=TemplateSaveCrash.SaverChild")});
            ASSERT_TRUE(child.waitForStarted(60'000));
            QByteArray said;
            // Output arrives in pieces and the test framework prints its own lines first, so it is
            // collected until the whole marker is there.
            while (!said.contains("stopped\n")) {
                ASSERT_TRUE(child.waitForReadyRead(60'000))
                    << run << ": " << said.toStdString() << child.readAllStandardError().toStdString();
                said += child.readAllStandardOutput();
            }
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            ASSERT_TRUE(child.waitForFinished(60'000));

            // The next start: what the save left half-done is cleared, and every layout is whole. It comes
            // later than the killed save's last write, as every start after a stop does.
            QDateTime lastWrite = QDateTime::fromMSecsSinceEpoch(0);
            for (const QFileInfo& file : QDir(folder()).entryInfoList(QDir::Files)) {
                lastWrite = std::max(lastWrite, file.lastModified());
            }
            // removeStrayArt leaves alone what is newer than its store. Without this wait a coarse
            // file time could make the leftover frame look like a save under way, and the check
            // would fail by chance.
            ASSERT_TRUE(eventually([&] { return QDateTime::currentDateTime() > lastWrite; }, 60'000));
            TemplateStore restarted(folder(), root() + QStringLiteral("/no-seeds"));
            const QStringList before =
                QDir(folder()).entryList({QStringLiteral("*-frame*.png")}, QDir::Files);
            restarted.removeStrayArt();
            const QList<TemplateFile> layouts = restarted.list();
            ASSERT_EQ(layouts.size(), 3) << run;
            QStringList frames;
            for (const TemplateFile& file : layouts) {
                EXPECT_EQ(wholeness(file), QString()) << run << ": " << file.id().toStdString();
                frames << QFileInfo(file.layout.foreground.value_or(QString())).fileName();
            }
            // The kill left one frame beside the three in force (the new one not yet taken up, or the old
            // one not yet retired), and it is gone.
            const QStringList after = QDir(folder()).entryList({QStringLiteral("*-frame*.png")}, QDir::Files);
            EXPECT_EQ(before.size(), 4) << run;
            // Compared as sets because order doesn't matter: what remains must be exactly the
            // frames the three layouts name.
            EXPECT_EQ(QSet<QString>(after.begin(), after.end()), QSet<QString>(frames.begin(), frames.end()))
                << run;
        }
    }
}

TEST_F(TemplateSavingTest, ALayoutWithAFullPageOfArtInlineIsListedEditedAndPrinted) {
    // A page of noise, which no compression makes small, with a window for the one photo.
    QImage art(1500, 1000, QImage::Format_ARGB32);
    // A fixed seed gives the same noise in each run.
    QRandomGenerator noise(7);
    for (int y = 0; y < art.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(art.scanLine(y));
        for (int x = 0; x < art.width(); ++x) {
            line[x] = qRgb(noise.bounded(256), noise.bounded(256), noise.bounded(256));
        }
    }
    const QRect window(100, 100, 600, 400);
    for (int y = window.top(); y <= window.bottom(); ++y) {
        for (int x = window.left(); x <= window.right(); ++x) {
            art.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
    }
    const QString inlineArt =
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngBytes(art).toBase64());
    // 1260000 opaque pixels at 3 bytes are 3.78 MB, and base64 turns 3 bytes into 4 characters,
    // which makes about 5.04 million.
    ASSERT_GT(inlineArt.size(), 5'000'000);
    Template layout = layoutNamed(QStringLiteral("Full page"));
    layout.page = {1500, 1000};
    layout.photos = {Template::Slot(window.x(), window.y(), window.width(), window.height())};
    layout.foreground = inlineArt;
    writeLayout(QStringLiteral("full-page.json"), layout);
    const QString shot = root() + QStringLiteral("/shot.jpg");
    ASSERT_TRUE(solidImage(600, 400, Qt::blue).save(shot, "JPEG", 95));

    // The photo under the window, the art everywhere else.
    const auto printsWithItsArt = [&](const Template& printed, const QString& name) {
        const std::optional<QImage> page = Snapwell::Collage::compose(printed, {shot}, root() + u'/' + name);
        if (!page || page->size() != art.size()) {
            return false;
        }
        // Allows a difference of 8 per channel for what JPEG changes.
        const auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
                   std::abs(qBlue(a) - qBlue(b)) <= 8;
        };
        // One point lies in the window and two in the art. Neighbouring noise pixels have nothing
        // in common, so art that was shifted or scaled would almost surely miss.
        return near(page->pixel(window.center()), qRgb(0, 0, 255)) &&
               near(page->pixel(1000, 800), art.pixel(1000, 800)) &&
               near(page->pixel(50, 950), art.pixel(50, 950));
    };

    const QList<TemplateFile> listed = store->list();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].id(), QStringLiteral("full-page.json"));
    EXPECT_EQ(listed[0].layout.foreground, inlineArt);
    EXPECT_TRUE(printsWithItsArt(listed[0].layout, QStringLiteral("first.jpg")));

    // Edited as the editor saves it.
    Template edited = listed[0].layout;
    edited.name = QStringLiteral("Full page, edited");
    ASSERT_TRUE(saveNow(edited, listed[0].url));
    const QList<TemplateFile> after = store->list();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].layout.name, QStringLiteral("Full page, edited"));
    EXPECT_TRUE(printsWithItsArt(after[0].layout, QStringLiteral("edited.jpg")));
}
