/*
 * Runs TemplateStore against real files under a test root and checks what it returns, what is left
 * on disk or moved to the trash, and what it logs. A typical test lays files into folder(), calls
 * list(), save(), createNew() or deleteLayout() on the shared store, and compares paths, names and
 * log lines. The seeding tests add a second folder of shipped layouts and replace the store to
 * stand for a restart. LogCapture has to exist before the call whose lines are counted, and a
 * second list() can log the same skipped files again, so counts are taken before listing anew.
 */
#include "TemplateStoreFixture.h"

#include "Omberly/Slug.h"
#include "support/FileTraps.h"

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;
using LumaboTest::LogCapture;
using LumaboTest::TemplateStoreTest;
using Omberly::Template;
using Snapwell::TemplateFile;
using Snapwell::TemplateStore;

namespace {

// Keeps the order of the list, so a comparison with a QStringList checks the sorting as well as
// which files are there.
QStringList ids(const QList<TemplateFile>& files) {
    QStringList names;
    for (const TemplateFile& file : files) {
        names.append(file.id());
    }
    return names;
}

} // namespace

// Order goes by character code: '.' is 0x2E, 'A' is 0x41 and 'b' is 0x62, so the hidden file leads
// and capitals come before small letters. The suffix match is case-sensitive, which drops c.JSON.
// broken.json is valid JSON without a page, so it is no layout. A leading dot alone does not
// exclude a file.
TEST_F(TemplateStoreTest, ListsLayoutFilesInScalarOrderAndSkipsTheRest) {
    writeLayout(QStringLiteral("b.json"), layoutNamed(QStringLiteral("Bee")));
    writeLayout(QStringLiteral("A.json"), layoutNamed(QStringLiteral("Ay")));
    writeLayout(QStringLiteral(".hidden.json"), layoutNamed(QStringLiteral("Hidden")));
    writeLayout(QStringLiteral("c.JSON"), layoutNamed(QStringLiteral("Upper-case extension")));
    writeBytes(inFolder(QStringLiteral("notes.txt")), "hello");
    writeBytes(inFolder(QStringLiteral("broken.json")), R"({"name": "no page"})");

    const QList<TemplateFile> files = store->list();
    EXPECT_EQ(ids(files), (QStringList{QStringLiteral(".hidden.json"), QStringLiteral("A.json"),
                                       QStringLiteral("b.json")}));
    // Index 1 is A.json because .hidden.json sorts ahead of it. The url is the full path, while
    // id() is the bare file name.
    EXPECT_EQ(files[1].url, inFolder(QStringLiteral("A.json")));
    EXPECT_EQ(files[1].layout.name, QStringLiteral("Ay"));
}

TEST_F(TemplateStoreTest, LayoutFilesWithMoreAreasThanALayoutMayHaveAreRefusedAndLogged) {
    // Builds the file text by hand, because save() refuses a layout with too many areas and so
    // could not produce these files.
    const auto areas = [](qint64 count) {
        QString photos;
        for (qint64 i = 0; i < count; ++i) {
            // The first area gets no comma before it. The remainder keeps x between 0 and 39, so
            // the areas stay small and within the page however many there are.
            photos += QStringLiteral("%1{\"x\": %2, \"y\": 0, \"width\": 40, \"height\": 40}")
                          .arg(i == 0 ? QString() : QStringLiteral(","))
                          .arg(i % 40);
        }
        // The count is filled in first and the areas second, so a count of 31 gives the name N31
        // and a list of 31 areas.
        return QStringLiteral(R"({"name": "N%1", "page": {"width": 1800, "height": 1200}, "photos": [%2]})")
            .arg(count)
            .arg(photos)
            .toUtf8();
    };
    // The two files on either side of the limit: 30 areas are listed, 31 are refused.
    writeBytes(inFolder(QStringLiteral("thirty.json")), areas(Template::maxPhotos));
    writeBytes(inFolder(QStringLiteral("many.json")), areas(Template::maxPhotos + 1));
    // As many as fit in the bytes of a layout file; a file of more areas is larger than that.
    writeBytes(inFolder(QStringLiteral("hostile.json")), areas(30'000));
    // An area takes about 45 bytes here, so 30,000 of them come to some 1.3 MB and 100,000 to some
    // 4.5 MB. The first is still read and its areas counted, so its log line can give the number.
    // The second is past the size bound, so its line speaks of bytes and not of areas.
    writeBytes(inFolder(QStringLiteral("huge.json")), areas(100'000));

    LogCapture log;
    const QList<TemplateFile> files = store->list();
    EXPECT_EQ(ids(files), QStringList{QStringLiteral("thirty.json")});
    EXPECT_EQ(files.value(0).layout.photos.size(), 30);
    // Counting the matching lines, and not just looking for one, also catches a file that is
    // reported twice in one listing.
    EXPECT_EQ(
        log.linesStartingWith(QStringLiteral("TemplateStore: skipped many.json: 31 photo areas, at most 30"))
            .size(),
        1)
        << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("TemplateStore: skipped hostile.json: 30000 photo areas"))
                  .size(),
              1);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("TemplateStore: skipped huge.json: more than")).size(), 1);

    // Nor is such a layout written.
    Template crowded = layoutNamed(QStringLiteral("Crowded"));
    // One area over the limit, built in memory, so the refusal has to come from save() itself and
    // not from reading a file.
    crowded.photos = QList<Template::Slot>(Template::maxPhotos + 1, Template::Slot(0, 0, 40, 40));
    // A refused save returns nothing, leaves no file behind and logs one line, the same as a write
    // that fails on the disk.
    EXPECT_FALSE(store->save(crowded, inFolder(QStringLiteral("crowded.json"))));
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("crowded.json"))));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("TemplateStore: can't write crowded.json")).size(), 1);
}

// Ties maxLayoutFileBytes to the largest layout that save() produces, from both sides: the bound
// must be at least twice that size and at most four times. If the encoder's output or one of the
// limits grows, this test tells that the bound has to move with it.
TEST_F(TemplateStoreTest, ALayoutFileLargerThanALayoutCanNeedIsLeftOutAndKept) {
    // The largest layout the store writes: every area it may have, each cut to an outline of the most
    // points, each point with all its decimals.
    Template fullest = layoutNamed(QString(200, u'N'));
    // Long texts and large page numbers add to the size, though the outlines below make up the
    // bulk of it.
    fullest.description = QString(500, u'D');
    fullest.page = {12000, 12000};
    QList<Omberly::ShapePoint> outline;
    for (qint64 i = 0; i < Omberly::SlotShape::maxPathPoints; ++i) {
        // Spreads the points evenly round an ellipse. The index stops one step short of a full
        // turn, so the first point is not repeated at the end. The radii keep x between 0.0629 and
        // 0.9371 and y between 0.0871 and 0.9129, inside the unit square, and their uneven values
        // give coordinates with long decimals.
        const double turn = 2 * std::numbers::pi * static_cast<double>(i) / Omberly::SlotShape::maxPathPoints;
        outline.append({0.5 + 0.4371 * std::cos(turn), 0.5 + 0.4129 * std::sin(turn)});
    }
    fullest.photos.clear();
    for (qint64 i = 0; i < Template::maxPhotos; ++i) {
        // The last of the 30 areas starts at 1029 and ends at 1029 + 1234 = 2263, well inside the
        // 12000 page. The four-digit numbers make the text longer than small ones would.
        fullest.photos.append(
            Template::Slot(1000 + i, 1000 + i, 1234, 1234, Omberly::SlotShape::path(outline, false)));
    }
    // Stops the test on failure, as the size comparisons below mean nothing without the file.
    ASSERT_TRUE(store->save(fullest, inFolder(QStringLiteral("fullest.json"))));
    // The bound leaves room for other writers' forms of the same layout, and no more than a few times
    // what it needs.
    const qint64 fullestBytes = QFileInfo(inFolder(QStringLiteral("fullest.json"))).size();
    // With a fullest layout of F bytes the two checks together say 2F <= bound <= 4F. The second
    // is written as a product so that integer division cannot round it in its favour.
    EXPECT_LE(fullestBytes, TemplateStore::maxLayoutFileBytes / 2);
    EXPECT_GE(fullestBytes * 4, TemplateStore::maxLayoutFileBytes);

    // A layout made larger than that (here by its description) is not read.
    Template padded = layoutNamed(QStringLiteral("Padded"));
    // The description alone has as many one-byte characters as the bound allows, so the JSON
    // around it is sure to carry the file past it.
    padded.description = QString(TemplateStore::maxLayoutFileBytes, u'x');
    writeLayout(QStringLiteral("padded.json"), padded);
    // Taken before list() runs, to compare with the bytes afterwards.
    const QByteArray written = readBytes(inFolder(QStringLiteral("padded.json")));

    LogCapture log;
    const QList<TemplateFile> files = store->list();
    EXPECT_EQ(ids(files), QStringList{QStringLiteral("fullest.json")});
    // Stops here if the count is wrong, because the next line indexes the list and takes its last
    // area.
    ASSERT_EQ(files.value(0).layout.photos.size(), Template::maxPhotos);
    // The outline comes back as a path, so a layout at the limits survives the way through save()
    // and list(), not just the size check.
    EXPECT_EQ(files[0].layout.photos.last().shape.kind(), Omberly::SlotShape::Kind::path);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("TemplateStore: skipped padded.json: more than %1 bytes")
                                        .arg(TemplateStore::maxLayoutFileBytes))
                  .size(),
              1)
        << log.lines().join(u'\n').toStdString();
    // The file itself stays as it was.
    EXPECT_EQ(readBytes(inFolder(QStringLiteral("padded.json"))), written);
}

// A plain open of a FIFO for reading blocks until something opens it for writing, and nothing here
// does. A store that opened whatever ends in .json would stall in list(), so a file's kind has to
// be settled without such an open.
TEST_F(TemplateStoreTest, AFifoAmongTheLayoutsHangsNothing) {
    writeLayout(QStringLiteral("a.json"), layoutNamed(QStringLiteral("Ay")));
    const QString fifo = inFolder(QStringLiteral("b.json"));
    ASSERT_TRUE(FileTraps::makeFifo(fifo));
    QList<TemplateFile> files;
    // The list is handed out through the capture, and the assertion comes first because files
    // holds nothing useful if the call did not finish.
    ASSERT_TRUE(FileTraps::finishes([&] { files = store->list(); }, {fifo}));
    EXPECT_EQ(ids(files), QStringList{QStringLiteral("a.json")});
}

// Bare names keep a layout valid when its folder is moved. Art elsewhere, or in a subfolder, has
// no such short form and keeps its full path, and inline data is stored as it is.
TEST_F(TemplateStoreTest, ArtIsStoredAsBareNamesOnlyForFilesDirectlyInTheFolder) {
    struct Case {
        QString foreground;
        QString written;
    };
    const QString outside = root() + QStringLiteral("/elsewhere/art.png");
    const QString nested = inFolder(QStringLiteral("sub/art.png"));
    const QString inlineArt = QStringLiteral("data:image/png;base64,AAAA");
    const QList<Case> cases{
        {inFolder(QStringLiteral("party-frame.png")), QStringLiteral("party-frame.png")},
        {outside, outside},
        {nested, nested},
        {inlineArt, inlineArt},
    };
    // Each turn saves over the same party.json, so the folder holds a single layout and value(0)
    // below is the one just written.
    for (const Case& c : cases) {
        Template layout = layoutNamed(QStringLiteral("Party"));
        // The same reference goes into both members, to show that foreground and background are
        // shortened by the same rule.
        layout.foreground = c.foreground;
        layout.background = c.foreground;
        const std::optional<QString> written = store->save(layout, inFolder(QStringLiteral("party.json")));
        ASSERT_TRUE(written);
        const QJsonObject json = readJSON(*written);
        EXPECT_EQ(json.value(QStringLiteral("foreground")).toString(), c.written);
        EXPECT_EQ(json.value(QStringLiteral("background")).toString(), c.written);
        // A member without a value is left out of the JSON and not written as null.
        EXPECT_FALSE(json.contains(QStringLiteral("design")));
        // Listed again in resolved form: what was saved.
        EXPECT_EQ(store->list().value(0).layout.foreground, c.foreground);
    }
}

// A bare name is joined to the folder, and an absolute path is left alone. An empty reference
// stays empty instead of turning into the path of the folder, and an absent one stays absent, so
// callers can still tell the two apart.
TEST_F(TemplateStoreTest, ArtReferencesResolve) {
    EXPECT_EQ(store->resolvedArt(QStringLiteral("a.png")), inFolder(QStringLiteral("a.png")));
    EXPECT_EQ(store->resolvedArt(QStringLiteral("/x/a.png")), QStringLiteral("/x/a.png"));
    EXPECT_EQ(store->resolvedArt(QString()), QString());
    EXPECT_EQ(store->resolvedArt(std::nullopt), std::nullopt);
    EXPECT_EQ(store->artURL(QStringLiteral("a.png")), inFolder(QStringLiteral("a.png")));
    EXPECT_EQ(store->artURL(std::nullopt), std::nullopt);
}

// The base becomes a file name, so slug() must give a usable path component for any of these
// names, including an empty one or one in a script it cannot fold to Latin letters.
TEST_F(TemplateStoreTest, FileBasesAreSafeComponentsWhateverTheName) {
    struct Case {
        QString name;
        QString base;
    };
    // Letters are lowered and stripped of accents, ß becomes ss and æ becomes ae, and other
    // characters turn into one dash apiece. Dashes are neither merged nor trimmed: two Chinese
    // characters and a space give three dashes before 2026. Only the empty name falls back to
    // "template", and a name of 60 letters is cut to 40.
    const QList<Case> cases{
        {QStringLiteral("Wedding 2026!"), QStringLiteral("wedding-2026-")},
        {QStringLiteral("!!!"), QStringLiteral("---")},
        {QString(), QStringLiteral("template")},
        {QStringLiteral("Été"), QStringLiteral("ete")},
        {QStringLiteral("Cre\u0301pes"), QStringLiteral("crepes")}, // decomposed accent
        {QStringLiteral("Straße Ærø"), QStringLiteral("strasse-aero")},
        {QStringLiteral("婚礼 2026"), QStringLiteral("---2026")},
        {QString(60, u'x'), QString(40, u'x')},
    };
    for (const Case& c : cases) {
        const QString base = TemplateStore::slug(c.name);
        EXPECT_EQ(base, c.base) << c.name.toStdString();
        // Checked on its own and again below with the 23-character suffix added. For the name cut
        // to 40 that makes 63 characters, the longest component tried here.
        EXPECT_TRUE(Omberly::Slug::isSafeComponent(base)) << base.toStdString();
        // Room for every file derived from a base.
        EXPECT_TRUE(
            Omberly::Slug::isSafeComponent(QString(base + QStringLiteral("-frame-abcdef-design-99"))));
    }
}

// Names are compared without regard to case when a layout is created: "Party" clashes with
// "party", so both the name and the file base move on to 2. The capital the caller typed is kept.
TEST_F(TemplateStoreTest, NewLayoutsGetUniqueNamesAndFileBases) {
    ASSERT_TRUE(store->createNew(QStringLiteral("party")));
    const std::optional<TemplateFile> second = store->createNew(QStringLiteral("Party"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->layout.name, QStringLiteral("Party 2"));
    EXPECT_EQ(second->id(), QStringLiteral("party-2.json"));
    // Apart from the number in its name, the result is what makeNew() gives, so nothing is carried
    // over from the first layout.
    EXPECT_EQ(second->layout, Template::makeNew(QStringLiteral("Party 2")));
    EXPECT_EQ(store->list().size(), 2);
}

// Here the name "Party" is free and only the file base is taken, so the layout keeps its name and
// just its file is numbered. Frame and design images count as taking a base, since a new layout
// with that base would otherwise share its art names with files already there.
TEST_F(TemplateStoreTest, AFileBaseIsTakenByItsJSONFrameOrDesign) {
    for (const QString& taken : {QStringLiteral("party.json"), QStringLiteral("party-frame.png"),
                                 QStringLiteral("party-design.png")}) {
        // Each turn needs an empty folder. The party-2.json of the turn before would otherwise
        // take that base too and push the next file to party-3.json.
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        if (taken.endsWith(QLatin1StringView(".json"))) {
            // The different name inside the file keeps the name check out of play, leaving the
            // file name as the only clash.
            writeLayout(taken, layoutNamed(QStringLiteral("Another name")));
        } else {
            // The bytes are no real image. The file's presence under that name is what takes the
            // base.
            writeBytes(inFolder(taken), "png");
        }
        const std::optional<TemplateFile> created = store->createNew(QStringLiteral("Party"));
        ASSERT_TRUE(created);
        EXPECT_EQ(created->layout.name, QStringLiteral("Party")) << taken.toStdString();
        EXPECT_EQ(created->id(), QStringLiteral("party-2.json")) << taken.toStdString();
    }
}

// Folding applies to the file and not to the name shown: ê and é lose their accents, and the space
// and the apostrophe each become a dash, giving fete-d-ete.
TEST_F(TemplateStoreTest, NamesKeepTheirLettersWhileFilesAreReachable) {
    const std::optional<TemplateFile> created = store->createNew(QStringLiteral("Fête d'été"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->layout.name, QStringLiteral("Fête d'été"));
    EXPECT_EQ(created->id(), QStringLiteral("fete-d-ete.json"));
    EXPECT_TRUE(Omberly::Slug::isSafeComponent(QFileInfo(created->url).completeBaseName()));
}

// save() without a path picks the file itself. It reuses the file of a layout with exactly the
// same name, and otherwise takes the next free base. Unlike in createNew(), case matters here:
// "PARTY" is another layout than "Party", although both fold to party.
TEST_F(TemplateStoreTest, SavingWithoutAFileNeverReplacesAnotherLayout) {
    const std::optional<QString> first = store->save(layoutNamed(QStringLiteral("Party")));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, inFolder(QStringLiteral("party.json")));

    // Another layout whose name folds to the same base.
    const std::optional<QString> other = store->save(layoutNamed(QStringLiteral("PARTY")));
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, inFolder(QStringLiteral("party-2.json")));

    // The layout itself is saved over its own file.
    Template changed = layoutNamed(QStringLiteral("Party"));
    changed.description = QStringLiteral("changed");
    // The result is compared with the first path, so the changed layout must land in party.json
    // and not in a third file.
    EXPECT_EQ(store->save(changed), first);
    EXPECT_EQ(readJSON(*first).value(QStringLiteral("description")).toString(), QStringLiteral("changed"));
    // Two layouts after three saves: the third replaced one and added none.
    EXPECT_EQ(store->list().size(), 2);
}

// The parent folder is not there, and save() does not make it for a path it is given. The caller
// gets an empty optional, and the reason for the failure goes to the log after the file's name.
TEST_F(TemplateStoreTest, AFailedWriteIsLoggedAndGivesNothing) {
    LogCapture log;
    const std::optional<QString> written =
        store->save(layoutNamed(QStringLiteral("Party")), root() + QStringLiteral("/missing/party.json"));
    EXPECT_FALSE(written);
    const QStringList lines =
        log.linesStartingWith(QStringLiteral("TemplateStore: can't write party.json: "));
    EXPECT_EQ(lines.size(), 1) << log.lines().join(u'\n').toStdString();
}

// A plain file stands where the folder belongs, so nothing can be written below it. This works for
// root as well, whom permission bits on a folder would not stop.
TEST_F(TemplateStoreTest, CreatingFailsWhenTheFolderIsNotWritable) {
    QDir(folder()).removeRecursively();
    writeBytes(folder(), "a file where the folder should be");
    LogCapture log;
    EXPECT_FALSE(store->createNew(QStringLiteral("Party")));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("TemplateStore: can't write ")).size(), 1);
}

// Art is removed with the last layout that refers to it. The frame has two users and the design
// one, so deleting "Two" must leave the frame in place and deleting "One" must take both images.
TEST_F(TemplateStoreTest, DeletingKeepsArtOtherLayoutsUse) {
    writePNG(inFolder(QStringLiteral("shared-frame.png")), solidImage(10, 10, Qt::red));
    writePNG(inFolder(QStringLiteral("one-design.png")), solidImage(10, 10, Qt::blue));
    Template one = layoutNamed(QStringLiteral("One"));
    one.foreground = QStringLiteral("shared-frame.png");
    one.design = QStringLiteral("one-design.png");
    Template two = layoutNamed(QStringLiteral("Two"));
    two.foreground = QStringLiteral("shared-frame.png");
    writeLayout(QStringLiteral("one.json"), one);
    writeLayout(QStringLiteral("two.json"), two);

    // Deleting moves the file to the trash, so a layout removed by mistake can be brought back.
    store->deleteLayout(inFolder(QStringLiteral("two.json")));
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("two.json"))));
    EXPECT_TRUE(inTrash(QStringLiteral("two.json")));
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("shared-frame.png"))));

    // The last user takes its frame and design with it.
    store->deleteLayout(inFolder(QStringLiteral("one.json")));
    for (const QString& name :
         {QStringLiteral("one.json"), QStringLiteral("shared-frame.png"), QStringLiteral("one-design.png")}) {
        EXPECT_FALSE(QFileInfo::exists(inFolder(name))) << name.toStdString();
        EXPECT_TRUE(inTrash(name)) << name.toStdString();
    }
}

// The search for other users has to look at every art role. The two layouts hold the same two
// images with the roles swapped, so comparing foreground with foreground and design with design
// would find no other user and remove files that Keeper still needs.
TEST_F(TemplateStoreTest, DeletingKeepsAFileAnotherLayoutUsesInAnotherRole) {
    writePNG(inFolder(QStringLiteral("x-frame.png")), solidImage(10, 10, Qt::red));
    writePNG(inFolder(QStringLiteral("x-design.png")), solidImage(10, 10, Qt::blue));
    Template doomed = layoutNamed(QStringLiteral("Doomed"));
    doomed.foreground = QStringLiteral("x-frame.png");
    doomed.design = QStringLiteral("x-design.png");
    Template keeper = layoutNamed(QStringLiteral("Keeper"));
    keeper.foreground = QStringLiteral("x-design.png");
    keeper.design = QStringLiteral("x-frame.png");
    writeLayout(QStringLiteral("doomed.json"), doomed);
    writeLayout(QStringLiteral("keeper.json"), keeper);

    store->deleteLayout(inFolder(QStringLiteral("doomed.json")));
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("doomed.json"))));
    // Doomed's own file is gone, yet both of its images stay, each held by Keeper in the other
    // role.
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("x-frame.png"))));
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("x-design.png"))));
}

// Covers three ways out of the folder: art given by an absolute path, art reached through a
// symbolic link, and a layout file that itself lies elsewhere.
TEST_F(TemplateStoreTest, DeletingNeverTouchesFilesOutsideTheFolder) {
    const QString outsideArt = root() + QStringLiteral("/elsewhere/frame.png");
    writePNG(outsideArt, solidImage(10, 10, Qt::red));
    Template layout = layoutNamed(QStringLiteral("Outside"));
    layout.foreground = outsideArt;
    writeLayout(QStringLiteral("outside.json"), layout);
    // A link in the folder that leads out of it is not the folder's art either.
    ASSERT_TRUE(QFile::link(outsideArt, inFolder(QStringLiteral("link.png"))));
    Template linked = layoutNamed(QStringLiteral("Linked"));
    linked.background = QStringLiteral("link.png");
    writeLayout(QStringLiteral("linked.json"), linked);
    const QString strayJSON = root() + QStringLiteral("/elsewhere/stray.json");
    // The relative name climbs out of the folder and arrives at the same file as strayJSON.
    writeLayout(QStringLiteral("../elsewhere/stray.json"), layoutNamed(QStringLiteral("Stray")));

    store->deleteLayout(inFolder(QStringLiteral("outside.json")));
    store->deleteLayout(inFolder(QStringLiteral("linked.json")));
    store->deleteLayout(strayJSON);
    EXPECT_TRUE(QFileInfo::exists(outsideArt));
    // QFileInfo::exists() follows links, so this holds only if both the link and the file it
    // points to are still there.
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("link.png"))));
    EXPECT_TRUE(QFileInfo::exists(strayJSON));
    // The two layouts in the folder are gone. Art that has to stay does not hold up the deletion
    // of the layout that names it.
    EXPECT_TRUE(store->list().isEmpty());
}

// A file that cannot be parsed names no art, so none is removed with it. The matching name of
// broken-frame.png is not taken as proof that it belongs to this layout.
TEST_F(TemplateStoreTest, DeletingAnUnreadableLayoutRemovesOnlyItsFile) {
    writeBytes(inFolder(QStringLiteral("broken.json")), "{");
    writeBytes(inFolder(QStringLiteral("broken-frame.png")), "png");
    store->deleteLayout(inFolder(QStringLiteral("broken.json")));
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("broken.json"))));
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("broken-frame.png"))));
}

// Candidates are judged one by one. A path outside the folder is refused, a missing file is passed
// over, and a file that a layout refers to, as background or as design, stays.
TEST_F(TemplateStoreTest, UnusedArtGoesToTheTrashAndNothingElse) {
    const QString outside = root() + QStringLiteral("/elsewhere/old.png");
    writeBytes(outside, "png");
    writeBytes(inFolder(QStringLiteral("unused.png")), "png");
    writeBytes(inFolder(QStringLiteral("used.png")), "png");
    writeBytes(inFolder(QStringLiteral("used-design.png")), "png");
    Template layout = layoutNamed(QStringLiteral("User"));
    layout.background = QStringLiteral("used.png");
    layout.design = QStringLiteral("used-design.png");
    writeLayout(QStringLiteral("user.json"), layout);

    // The one file that may go comes last, so the test also shows that the entries kept before it
    // do not end the work early.
    store->removeArtIfUnused(
        {outside, inFolder(QStringLiteral("missing.png")), inFolder(QStringLiteral("used.png")),
         inFolder(QStringLiteral("used-design.png")), inFolder(QStringLiteral("unused.png"))});
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("used.png"))));
    EXPECT_TRUE(QFileInfo::exists(inFolder(QStringLiteral("used-design.png"))));
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("unused.png"))));
    EXPECT_TRUE(inTrash(QStringLiteral("unused.png")));
}

// The two images differ in size, so the size of the result tells which was loaded: 30x20 is the
// design and 15x10 the foreground.
TEST_F(TemplateStoreTest, DesignArtIsTheDesignElseTheForeground) {
    writePNG(inFolder(QStringLiteral("d-design.png")), solidImage(30, 20, Qt::blue));
    writePNG(inFolder(QStringLiteral("d-frame.png")), solidImage(15, 10, Qt::red));
    Template layout = layoutNamed(QStringLiteral("D"));
    layout.foreground = inFolder(QStringLiteral("d-frame.png"));
    layout.design = QStringLiteral("d-design.png");
    // A missing result becomes a null image of size 0x0, so the comparison fails with a readable
    // message instead of reading an empty optional.
    EXPECT_EQ(store->designArt(layout).value_or(QImage()).size(), QSize(30, 20));

    // A design that is missing, that climbs out of the folder or that is hidden counts as no
    // design, and the foreground stands in for it.
    for (const QString& unusable :
         {QStringLiteral("missing.png"), QStringLiteral("../d-design.png"), QStringLiteral(".hidden.png")}) {
        layout.design = unusable;
        EXPECT_EQ(store->designArt(layout).value_or(QImage()).size(), QSize(15, 10))
            << unusable.toStdString();
    }
    // With the last unusable design still set, neither a foreground whose file is missing nor an
    // absent one gives an image, so the result is empty.
    layout.foreground = inFolder(QStringLiteral("missing-frame.png"));
    EXPECT_FALSE(store->designArt(layout));
    layout.foreground.reset();
    EXPECT_FALSE(store->designArt(layout));
}

// Fixture for copying shipped layouts into the operator's folder. The base fixture is set up first
// and its layout folder then removed, so start() finds the state of a first run unless a test puts
// files there beforehand. The seed folder holds two layouts and a text file.
class TemplateSeedingTest : public TemplateStoreTest {
protected:
    void SetUp() override {
        TemplateStoreTest::SetUp();
        QDir(folder()).removeRecursively();
        for (const QString& name : {QStringLiteral("alpha.json"), QStringLiteral("beta.json")}) {
            Template layout = layoutNamed(name);
            // Marks the shipped copy, so that a test can tell it from one the operator has
            // changed.
            layout.description = QStringLiteral("shipped");
            writeBytes(seeds() + u'/' + name, Omberly::BoothJSON::encoder().encode(layout));
        }
        // No layout, so it must not be copied along with the others.
        writeBytes(seeds() + QStringLiteral("/readme.txt"), "not a layout");
    }
    QString seeds() const { return root() + QStringLiteral("/seeds"); }
    // A new store over the same two folders stands for the next start of the application. What one
    // start passes on to the next has to be on disk, in the layouts and the .seeded record.
    void start() { store = std::make_unique<TemplateStore>(folder(), seeds()); }
    // The record of the layouts already offered: sorted file names with a newline between them and
    // none at the end.
    QString seeded() const { return QString::fromUtf8(readBytes(inFolder(QStringLiteral(".seeded")))); }
};

// Goes through three starts. The first copies alpha and beta. Beta is then deleted, and the second
// start must not bring it back because the record still names it. The third finds gamma in the
// seeds but not in the record, and copies it.
TEST_F(TemplateSeedingTest, ShippedLayoutsAreOfferedOnce) {
    start();
    EXPECT_EQ(ids(store->list()), (QStringList{QStringLiteral("alpha.json"), QStringLiteral("beta.json")}));
    EXPECT_EQ(seeded(), QStringLiteral("alpha.json\nbeta.json"));
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("readme.txt"))));

    // A copied layout is an ordinary file the operator can save over.
    Template changed = store->list().value(0).layout;
    // The changed text would read "shipped" again if the second start copied alpha once more.
    changed.description = QStringLiteral("mine");
    ASSERT_TRUE(store->save(changed, inFolder(QStringLiteral("alpha.json"))));

    store->deleteLayout(inFolder(QStringLiteral("beta.json")));
    start();
    EXPECT_EQ(ids(store->list()), QStringList{QStringLiteral("alpha.json")});
    EXPECT_EQ(store->list().value(0).layout.description, QStringLiteral("mine"));

    // A layout shipped later arrives at the next start.
    writeBytes(seeds() + QStringLiteral("/gamma.json"),
               Omberly::BoothJSON::encoder().encode(layoutNamed(QStringLiteral("Gamma"))));
    start();
    EXPECT_EQ(ids(store->list()), (QStringList{QStringLiteral("alpha.json"), QStringLiteral("gamma.json")}));
    // Beta stays in the record though its file is gone. Dropping it would make the deleted layout
    // come back at a later start.
    EXPECT_EQ(seeded(), QStringLiteral("alpha.json\nbeta.json\ngamma.json"));
}

// With no .seeded file, a layout already in the folder under a shipped name is taken as offered.
// The operator's beta.json is kept and recorded, while alpha.json, which is not there, is copied.
TEST_F(TemplateSeedingTest, WithoutARecordPresentLayoutsCountAsOffered) {
    Template own = layoutNamed(QStringLiteral("Operator's own"));
    writeLayout(QStringLiteral("beta.json"), own);
    start();
    EXPECT_EQ(ids(store->list()), (QStringList{QStringLiteral("alpha.json"), QStringLiteral("beta.json")}));
    EXPECT_EQ(store->list().value(1).layout.name, QStringLiteral("Operator's own"));
    EXPECT_EQ(seeded(), QStringLiteral("alpha.json\nbeta.json"));
}

// The record names beta but not alpha, so alpha is still due to be offered. The file already there
// wins over the shipped one, and alpha is recorded all the same, so it is not offered again.
TEST_F(TemplateSeedingTest, AnOperatorsFileOfTheSameNameIsNeverOverwritten) {
    // Written with a newline at the end, which must not lead to an empty entry: the record read
    // back below has exactly two names.
    writeBytes(inFolder(QStringLiteral(".seeded")), "beta.json\n");
    writeLayout(QStringLiteral("alpha.json"), layoutNamed(QStringLiteral("Operator's alpha")));
    start();
    EXPECT_EQ(store->list().value(0).layout.name, QStringLiteral("Operator's alpha"));
    EXPECT_EQ(seeded(), QStringLiteral("alpha.json\nbeta.json"));
}

// The layout folder, removed in SetUp, is made even so. No record is written, so layouts that
// appear in a seed folder later still count as new.
TEST_F(TemplateSeedingTest, AMissingSeedFolderWritesNothing) {
    store = std::make_unique<TemplateStore>(folder(), root() + QStringLiteral("/nowhere"));
    EXPECT_TRUE(QDir(folder()).exists());
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral(".seeded"))));
}

// Built without a seed folder, the store takes the application's own layouts. Their number, sizes
// and print settings are fixed here, so a change to a shipped file has to be made in this table
// too.
TEST_F(TemplateStoreTest, TheApplicationShipsItsOwnLayouts) {
    const QString bundled = root() + QStringLiteral("/bundled");
    const TemplateStore shipped(bundled);
    const QList<TemplateFile> files = shipped.list();
    EXPECT_EQ(ids(files), (QStringList{QStringLiteral("grid.json"), QStringLiteral("portrait-four.json"),
                                       QStringLiteral("single-photo.json"), QStringLiteral("strip.json")}));
    struct Expected {
        QString name;
        Template::Size page;
        qsizetype slotCount;
        QString pageSize;
        bool duplicateHorizontal;
    };
    // In the order in which list() sorts the files, as the loop pairs the two lists by index.
    const QList<Expected> expected{
        {QStringLiteral("Grid"), {1800, 1200}, 4, QStringLiteral("w288h432"), false},
        {QStringLiteral("Portrait four"), {1200, 1800}, 4, QStringLiteral("w288h432"), false},
        {QStringLiteral("Single photo"), {1800, 1200}, 1, QStringLiteral("w288h432"), false},
        {QStringLiteral("Strip"), {600, 1800}, 3, QStringLiteral("w288h432-div2"), true},
    };
    // Stops on a mismatch, since the loop indexes both lists up to the length of the first.
    ASSERT_EQ(files.size(), expected.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const Template& layout = files[i].layout;
        EXPECT_EQ(layout.name, expected[i].name);
        EXPECT_EQ(layout.page, expected[i].page);
        EXPECT_EQ(layout.photos.size(), expected[i].slotCount);
        EXPECT_EQ(layout.printParams.at(QStringLiteral("PageSize")), expected[i].pageSize);
        EXPECT_EQ(layout.printParams.at(QStringLiteral("print-scaling")), QStringLiteral("fit"));
        EXPECT_EQ(layout.duplicateHorizontal, expected[i].duplicateHorizontal);
        EXPECT_FALSE(layout.duplicateVertical);
        // Only the JSON files are copied: art travels inline or not at all.
        EXPECT_FALSE(layout.design);
        for (const std::optional<QString>& art : {layout.foreground, layout.background}) {
            EXPECT_TRUE(!art || art->startsWith(QStringLiteral("data:")));
        }
        // The file name has to be the slug of the layout's name, as with "Portrait four" and
        // portrait-four.json, so shipped files follow the same naming as those the store creates.
        EXPECT_EQ(files[i].id(), TemplateStore::slug(layout.name) + QStringLiteral(".json"));
        for (const Template::Slot& slot : layout.photos) {
            // The comparisons are strict, so an area that merely touches an edge of the page fails
            // as well.
            EXPECT_TRUE(slot.x > 0 && slot.y > 0 && slot.x + slot.width < layout.page.width &&
                        slot.y + slot.height < layout.page.height)
                << layout.name.toStdString();
        }
    }
}

namespace {

// A layout file of exactly `total` bytes: `member` holds `value` and the description pads the rest.
QByteArray layoutOfSize(qint64 total, const QByteArray& member, const QByteArray& value) {
    // The pieces are joined as head, art, description and end. The caller passes member with its
    // opening quote already in it, such as "foreground": ", and the closing quote and comma are
    // added after the value.
    const QByteArray head =
        R"({"name": "Sized", "page": {"width": 100, "height": 100}, "photos": [{"x": 0, "y": 0, )"
        R"("width": 50, "height": 50}], )";
    const QByteArray art = member.isEmpty() ? QByteArray() : member + value + R"(", )";
    const QByteArray padStart = R"("description": ")";
    const QByteArray end = R"("})";
    // The padding is whatever the fixed parts leave over. Without art they take 114 + 16 + 2 = 132
    // bytes, so a total of 1000 gets 868 bytes of padding.
    const qint64 pad = total - head.size() - art.size() - padStart.size() - end.size();
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The test is marked as failed and goes on, so the length is held
    // at zero below.
    EXPECT_GE(pad, 0);
    return head + art + padStart + QByteArray(std::max<qint64>(pad, 0), 'x') + end;
}

// The prefix adds 22 bytes, so the whole text is bytes + 22 long.
QByteArray inlineArt(qint64 bytes) {
    return "data:image/png;base64," + QByteArray(bytes, 'A');
}

} // namespace

// Inline art in a top-level foreground or background does not count towards the layout bound, but
// the rest of the file does. The pairs of cases show that the allowance is for real inline art in
// those places and not for large files as such.
TEST_F(TemplateStoreTest, ALayoutIsBoundedBesidesItsInlineArtAndWithIt) {
    constexpr qint64 layoutBound = TemplateStore::maxLayoutFileBytes;
    constexpr qint64 fiveMB = 5'000'000;
    const QByteArray foreground = R"("foreground": ")";
    const QByteArray background = R"("background": ")";
    struct Case {
        QString file;
        QByteArray bytes;
        bool listed;
        QString logged; // how a file left out is told of
    };
    const QString tooLarge = QStringLiteral("more than %1 bytes").arg(layoutBound);
    // With 5,000,000 bytes of art the data text is 5,000,022 long, so a file of bound + 5,000,000
    // leaves 22 bytes less than the bound for the rest, and 64 more bytes put it 42 over. In the
    // nested case the value closes the inner object itself and opens a member x, so that the quote
    // added by layoutOfSize() still gives valid JSON.
    const Case cases[] = {
        // Without art: the layout bound, to the byte.
        {u"at-bound.json"_s, layoutOfSize(layoutBound, {}, {}), true, {}},
        {u"over-bound.json"_s, layoutOfSize(layoutBound + 1, {}, {}), false, tooLarge},
        // A full page of art inline, as foreground or background, beside a layout just within its bound.
        {u"foreground.json"_s, layoutOfSize(layoutBound + fiveMB, foreground, inlineArt(fiveMB)), true, {}},
        {u"background.json"_s, layoutOfSize(layoutBound + fiveMB, background, inlineArt(fiveMB)), true, {}},
        {u"art-and-more.json"_s, layoutOfSize(layoutBound + fiveMB + 64, foreground, inlineArt(fiveMB)),
         false, tooLarge},
        // The same bytes anywhere else are no art: a "data:" text of another member, art that is a path,
        // and art one level down.
        {u"data-text.json"_s, layoutOfSize(layoutBound + fiveMB, R"("subtitle": ")", inlineArt(fiveMB)),
         false, tooLarge},
        {u"art-path.json"_s,
         layoutOfSize(layoutBound + fiveMB, foreground, "/art/" + QByteArray(fiveMB, 'a')), false, tooLarge},
        {u"nested.json"_s,
         layoutOfSize(layoutBound + fiveMB, R"("extra": {"foreground": ")",
                      inlineArt(fiveMB) + "\"}, \"x\": \""),
         false, tooLarge},
        // Junk as large as the bench's, and bytes that are no JSON at all.
        {u"junk.json"_s, layoutOfSize(50'000'000, {}, {}), false, tooLarge},
        {u"binary.json"_s, QByteArray(3 * 1024 * 1024, '\x01'), false, tooLarge},
    };
    // The files are all in place before the one listing below, so a file left out is logged once.
    for (const Case& c : cases) {
        writeBytes(inFolder(c.file), c.bytes);
    }

    LogCapture log;
    QStringList listed;
    for (const TemplateFile& file : store->list()) {
        listed.append(file.id());
    }
    for (const Case& c : cases) {
        EXPECT_EQ(listed.contains(c.file), c.listed) << c.file.toStdString();
        if (!c.listed) {
            EXPECT_EQ(
                log.linesStartingWith(u"TemplateStore: skipped "_s + c.file + u": "_s + c.logged).size(), 1)
                << c.file.toStdString() << "\n"
                << log.lines().join(u'\n').toStdString();
        }
    }
    // Lists again and so logs the skipped files a second time, which is why it comes after the log
    // counts. The optional lets a missing file fail the assertion below instead of being read.
    const std::optional<TemplateFile> withArt = [&]() -> std::optional<TemplateFile> {
        for (const TemplateFile& file : store->list()) {
            if (file.id() == u"foreground.json"_s) {
                return file;
            }
        }
        return std::nullopt;
    }();
    ASSERT_TRUE(withArt);
    // The art comes back whole, so the allowance for its size does not cut the text short.
    EXPECT_EQ(withArt->layout.foreground, QString::fromLatin1(inlineArt(fiveMB)));
}

// Inline art has an upper bound too, set on the file as a whole. Both files leave about 1 MiB for
// the layout itself, which is within the layout bound, so the one extra byte in over.json is
// refused because of the total. Its log line names this larger bound.
TEST_F(TemplateStoreTest, ALayoutWithItsArtIsReadUpToTheBoundOfInlineArt) {
    constexpr qint64 bound = TemplateStore::maxLayoutFileWithArtBytes;
    const QByteArray foreground = R"("foreground": ")";
    // Art up to the bound, less a megabyte of layout around it.
    const QByteArray art = inlineArt(bound - 1024 * 1024);
    writeBytes(inFolder(u"full.json"_s), layoutOfSize(bound, foreground, art));
    writeBytes(inFolder(u"over.json"_s), layoutOfSize(bound + 1, foreground, art));

    LogCapture log;
    EXPECT_EQ(ids(store->list()), QStringList{u"full.json"_s});
    EXPECT_EQ(log.linesStartingWith(
                     QStringLiteral("TemplateStore: skipped over.json: more than %1 bytes").arg(bound))
                  .size(),
              1)
        << log.lines().join(u'\n').toStdString();
}
