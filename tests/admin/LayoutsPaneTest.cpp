// The Layouts section: the list of layouts, a new layout, designs read from a file or dropped on the
// pane, the import sheet and the layout editor with its photo-area canvas and controls, driven as an
// operator would with the mouse and keys.

#include "AdminTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/AdminView.h"
#include "admin/DesignImportSheet.h"
#include "admin/LayoutEditorSheet.h"
#include "admin/PhotoAreaCanvas.h"
#include "admin/PhotoAreaControls.h"
#include "admin/TemplatesPane.h"
#include "booth/engine/AppState.h"
#include "booth/views/OperatorSheet.h"
#include "camera/CameraFiles.h"
#include "imaging/Collage.h"
#include "support/BusyPool.h"
#include "support/Needs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtEndian>

#include <cmath>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Omberly::ShapePoint;
using Omberly::SlotShape;
using Omberly::Template;
namespace G = PhotoAreaGeometry;

namespace {

// A designed page in one colour with its photo windows left transparent.
QImage design(QSize size, const QList<QRect>& windows, QColor ink = QColor(40, 90, 160)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(ink);
    QPainter painter(&image);
    // Clear mode sets the covered pixels to zero. In the default mode, painting with a transparent
    // colour would leave the ink as it was.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    for (const QRect& window : windows) {
        painter.fillRect(window, Qt::transparent);
    }
    return image;
}

// A 600 × 400 JPEG of busy detail, which its compressor cannot make small.
QByteArray busyJpeg() {
    QImage busy(600, 400, QImage::Format_RGB32);
    for (int y = 0; y < busy.height(); ++y) {
        for (int x = 0; x < busy.width(); ++x) {
            // Each channel wraps at 256 at its own pace, so neighbours differ sharply: (0, 0) is
            // black, (1, 0) has red 7 and green 1, (0, 1) has red 13, green 1 and blue 3.
            busy.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * x + y) % 256, (y * 3) % 256));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    busy.save(&buffer, "JPEG", 90);
    return jpeg;
}

// PNG loses nothing, so the transparent windows and the exact ink colour survive the trip through
// a file. Later checks for alpha 0 and 255 and for the exact art colour depend on that.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Meant for an 1800 × 1200 page: the windows span 100 to 800 and 1000 to 1700 across, leaving
// solid art between them and at both sides.
const QList<QRect> kTwoWindows{QRect(100, 150, 700, 900), QRect(1000, 150, 700, 900)};

// A PNG of noise: it does not compress, so its "data:" URL is some four characters a pixel.
QString noisyArtURL(QSize size) {
    QImage noise(size, QImage::Format_RGB32);
    // A fixed seed gives the same noise, and so the same length of text, on each run.
    QRandomGenerator random(17);
    for (int y = 0; y < size.height(); ++y) {
        // A pixel of this format is one 32-bit number, so a row takes exactly `width` of them.
        // fillRange counts numbers, not bytes.
        random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), size.width());
    }
    // Base64 writes four characters for three bytes, and a pixel carries about three bytes of
    // colour. At 1000 × 700 that is some 2.8 million characters, above the 2.5 million the
    // inline-frame test asks for.
    return u"data:image/png;base64,"_s + QString::fromLatin1(png(noise).toBase64());
}

// Gives each test a fresh engine, a temporary folder for design files and a shown pane whose list
// has loaded. Tests act on the pane and then mostly check the store, so a pass means the change
// reached the layouts folder and not just the screen.
struct LayoutsPane : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(files.isValid());
        pane = std::make_unique<TemplatesPane>(fixture.state());
        // Stands in for the file dialog. `chosen` is read when the pane asks, so a test may set it
        // at any time before the click; an empty value is an operator who closed the dialog
        // without a choice.
        pane->chooseFile = [this](const QString&, const QString&) {
            return chosen;
        };
        // The pane needs a real size and must be shown, because the mouse tests turn template
        // pixels into points on the laid-out canvas.
        pane->resize(1100, 760);
        pane->show();
        ASSERT_TRUE(waitFor([this] { return pane->isLoaded(); }));
    }

    // Returns the path once the file is closed, which happens as `file` goes out of scope, so the
    // bytes are on disk when the caller opens it. Writing the same name again replaces the
    // contents.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Asks the store and not the pane, so the answer does not wait for the pane to reload its
    // list.
    QStringList layoutNames() {
        QStringList names;
        for (const TemplateFile& file : fixture.state().store().list()) {
            names << file.layout.name;
        }
        return names;
    }
    // Gives the first layout with that name, or nothing when there is none, so a test that looks a
    // layout up must keep its name unique. Each call lists the store afresh, which makes it fit
    // for use inside waitFor.
    std::optional<TemplateFile> stored(const QString& name) {
        for (const TemplateFile& file : fixture.state().store().list()) {
            if (file.layout.name == name) {
                return file;
            }
        }
        return std::nullopt;
    }
    // Opens a design file and waits for the analysis on the sheet of its draft. The sheet is told by its
    // draft, not its address: a sheet put away is freed, and the next one is often made at its address.
    DesignImportSheet* importing(const QString& path) {
        // Stays empty when no sheet is open, and then the first draft to appear counts as new.
        const std::optional<QUuid> before =
            pane->importSheet() ? std::optional<QUuid>(pane->importSheet()->draft().id) : std::nullopt;
        pane->openDesign(path);
        EXPECT_TRUE(waitFor([this, before] {
            // The sheet is fetched again at each poll, because the pane may replace it between two
            // of them.
            const DesignImportSheet* sheet = pane->importSheet();
            return sheet && sheet->draft().id != before && sheet->isLoaded();
        }));
        return pane->importSheet();
    }
    // The layout must already be stored under this name. The wait matters to callers that look at
    // the canvas or the frame row, since the art is read after the sheet opens.
    LayoutEditorSheet* editing(const QString& name) {
        const std::optional<TemplateFile> file = stored(name);
        EXPECT_TRUE(file);
        pane->edit(*file);
        LayoutEditorSheet* sheet = pane->editorSheet();
        EXPECT_TRUE(sheet && waitFor([sheet] { return sheet->artLoaded(); }));
        return sheet;
    }

    // Members are destroyed in reverse order, so the pane goes before the fixture whose state it
    // was built on.
    AdminFixture fixture;
    QTemporaryDir files;
    std::unique_ptr<TemplatesPane> pane;
    std::optional<QString> chosen;
};

// Drags on the canvas from one template pixel to another, as the mouse does.
void drag(PhotoAreaCanvas* canvas, ShapePoint from, ShapePoint to, int steps = 4) {
    // Both ends are worked out before the press, so a canvas that changes during the drag does not
    // shift the path.
    const QPoint start = canvas->toWidget(from).toPoint();
    const QPoint end = canvas->toWidget(to).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, start);
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing spreads the moves evenly: 40 points in 4 steps gives 10, 20,
        // 30 and 40. The last move lands on the end point, where the button is then released.
        QTest::mouseMove(canvas, start + (end - start) * i / steps);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, end);
}

// Takes template pixels where the widget version of click takes a control, so the coordinates in
// the tests hold at whatever scale the canvas has.
void click(PhotoAreaCanvas* canvas, ShapePoint at) {
    QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->toWidget(at).toPoint());
}

// The question's button titled `title`.
QAbstractButton* answer(QMessageBox* question, const QString& title) {
    // The text must match exactly. When no button has it, the failure is recorded here with the
    // missing title and the caller gets null.
    for (QAbstractButton* button : question->buttons()) {
        if (button->text() == title) {
            return button;
        }
    }
    ADD_FAILURE() << "no button " << title.toStdString();
    return nullptr;
}

} // namespace

TEST_F(LayoutsPane, ListsEveryLayoutWithItsFactsAndCountsThem) {
    // Counts are taken relative to this one, so the test does not depend on how many layouts the
    // fixture starts with.
    const qsizetype before = pane->files().size();
    EXPECT_EQ(pane->countLabel()->text(), G::layoutCount(before));
    Template party = Template::makeNew(u"Party"_s);
    // A new layout already has one area, so this makes the "2 photos" of the caption below.
    party.photos.append(Template::Slot(10, 10, 100, 100));
    ASSERT_TRUE(fixture.state().store().save(party, fixture.engine.layoutDir() + u"/party.json"_s));
    // The layout was saved straight to the store, so the pane has to be told to read the folder
    // again.
    pane->reload();
    ASSERT_TRUE(waitFor([&] { return pane->files().size() == before + 1; }));
    EXPECT_EQ(pane->countLabel()->text(), G::layoutCount(before + 1));
    const QList<LayoutCard*> cards = pane->cards();
    ASSERT_EQ(cards.size(), before + 1);
    const auto card = std::find_if(cards.begin(), cards.end(),
                                   [](LayoutCard* c) { return c->file().layout.name == u"Party"_s; });
    ASSERT_NE(card, cards.end());
    EXPECT_EQ((*card)->captionLabel()->text(), u"2 photos \u00b7 1800\u00d71200 px \u00b7 party.json"_s);
    EXPECT_EQ((*card)->deleteButton()->toolTip(), u"Delete layout"_s);
    EXPECT_TRUE(unnamedControls(*pane).isEmpty()) << unnamedControls(*pane).join(u", "_s).toStdString();
}

TEST_F(LayoutsPane, NewLayoutTakesTheNextFreeNameAndOpensTheEditorOnIt) {
    click(pane->newButton());
    ASSERT_TRUE(pane->editing());
    EXPECT_EQ(pane->editing()->layout.name, u"New Layout"_s);
    // Nothing was edited, so Cancel closes at once. The layout itself was stored when it was
    // created and stays, which is why the next one has to be called "New Layout 2".
    click(pane->editorSheet()->cancelButton());
    EXPECT_FALSE(pane->editing());
    click(pane->newButton());
    ASSERT_TRUE(pane->editing());
    EXPECT_EQ(pane->editing()->layout.name, u"New Layout 2"_s);
    ASSERT_TRUE(waitFor([&] { return layoutNames().contains(u"New Layout 2"_s); }));
    EXPECT_TRUE(layoutNames().contains(u"New Layout"_s)) << "a cancelled editor keeps the new layout";
}

TEST_F(LayoutsPane, ReadsDesignsUpToTheBoundAndSaysWhenItCannot) {
    QFile exact(files.filePath(u"exact.png"_s));
    // resize() sets the length without any data being written, and the contents read as zeros.
    // This file has exactly the largest length allowed; the next one has a single byte more.
    ASSERT_TRUE(exact.open(QIODevice::WriteOnly) && exact.resize(LayoutImportDraft::maxBytes));
    exact.close();
    QFile over(files.filePath(u"over.png"_s));
    ASSERT_TRUE(over.open(QIODevice::WriteOnly) && over.resize(LayoutImportDraft::maxBytes + 1));
    over.close();

    pane->openDesign(over.fileName());
    // The file that is too long stops at the pane with an error and no sheet, while the one of
    // exactly the allowed length gets a sheet further down.
    ASSERT_TRUE(waitFor([&] { return pane->importError().has_value(); }));
    EXPECT_EQ(pane->errorLabel()->text(), u"Couldn't read that file."_s);
    EXPECT_FALSE(pane->importSheet());

    pane->openDesign(files.filePath(u"missing.png"_s));
    // The error of the previous file is still set, so waiting for an error would end at once. The
    // end of the reading is what shows this attempt is over.
    ASSERT_TRUE(waitFor([&] { return !pane->isReading(); }));
    EXPECT_FALSE(pane->importSheet());

    DesignImportSheet* sheet = importing(exact.fileName());
    ASSERT_TRUE(sheet);
    // The bytes reach the draft whole: a read that stopped short of the bound would show here.
    EXPECT_EQ(sheet->draft().data.size(), LayoutImportDraft::maxBytes);
    EXPECT_FALSE(pane->importError()) << "a good read clears the error";
    EXPECT_TRUE(pane->errorLabel()->isHidden());
    // Zeros are no picture: the sheet says so and cannot save.
    EXPECT_TRUE(sheet->failureLine()->text().startsWith(u"That file isn't an image we can use"_s));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
}

TEST_F(LayoutsPane, AnUnusableDesignSaysWhyAndOffersAnotherFile) {
    const QByteArray jpeg = busyJpeg();
    // A JPEG whose header says 13000 × 2000: refused before any pixel is decoded.
    QByteArray huge = jpeg;
    // FF C0 is the JPEG marker for a baseline frame header. The length is given as 2 so that
    // exactly these two bytes are searched for.
    const qsizetype frame = huge.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GE(frame, 0);
    // After the two marker bytes come two of length and one of precision, so the height starts at
    // offset 5 and the width at offset 7, each as a big-endian 16-bit number. The rest of the file
    // stays as it was.
    qToBigEndian<quint16>(2000, huge.data() + frame + 5);
    qToBigEndian<quint16>(13000, huge.data() + frame + 7);
    const struct {
        QString file;
        QByteArray bytes;
        DesignImage::Refusal refusal;
    } cases[] = {
        {u"notes.png"_s, QByteArray("Guest list: Anna, Ben, Cleo\n").repeated(20),
         DesignImage::Refusal::notImage},
        {u"cut-short.jpg"_s, jpeg.left(jpeg.size() / 2), DesignImage::Refusal::damaged},
        {u"huge.jpg"_s, huge, DesignImage::Refusal::tooLarge},
    };
    // The cases share one pane, so from the second on the new design replaces a refused one that
    // is still open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        DesignImportSheet* sheet = importing(write(c.file, c.bytes));
        ASSERT_TRUE(sheet);
        // A refusal shows in the whole sheet: no preview, the sentence for its reason, no way to
        // save, no canvas, and the button for another file.
        EXPECT_FALSE(sheet->preview());
        EXPECT_EQ(sheet->failureLine()->text(), DesignImage::sentence(c.refusal));
        EXPECT_FALSE(sheet->saveButton()->isEnabled());
        EXPECT_FALSE(sheet->canvas()->isVisible());
        ASSERT_TRUE(sheet->chooseAnotherButton()->isVisible());
        EXPECT_EQ(sheet->chooseAnotherButton()->text(), u"Choose another file\u2026"_s);
    }

    // "Choose another file…" asks for a file and opens it in place of the one that can't be used.
    DesignImportSheet* refused = pane->importSheet();
    chosen = write(u"gala.png"_s, png(design({1800, 1200}, kTwoWindows)));
    click(refused->chooseAnotherButton());
    ASSERT_TRUE(waitFor([&] {
        return pane->importSheet() && pane->importSheet() != refused && pane->importSheet()->isLoaded();
    }));
    DesignImportSheet* sheet = pane->importSheet();
    ASSERT_TRUE(sheet->preview());
    // The draft is named after the file without its ending: "gala.png" gives "gala".
    EXPECT_EQ(pane->importing()->name, u"gala"_s);
    EXPECT_FALSE(sheet->chooseAnotherButton()->isVisible());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());

    // Nothing chosen: the sheet stays as it is.
    DesignImportSheet* again = importing(write(u"again.png"_s, QByteArray("not a picture")));
    // An empty answer is a dialog closed without a choice. The spin afterwards leaves time for a
    // replacement sheet to appear if one were opened by mistake.
    chosen.reset();
    click(again->chooseAnotherButton());
    EngineTest::spin(5);
    EXPECT_EQ(pane->importSheet(), again);
}

TEST_F(LayoutsPane, AreasStopAtTheMostALayoutMayHave) {
    click(pane->newButton());
    LayoutEditorSheet* sheet = pane->editorSheet();
    ASSERT_TRUE(sheet);
    QPushButton* add = sheet->controls()->addButton();
    QLabel* limit = sheet->controls()->limitLabel();
    EXPECT_FALSE(limit->isVisibleTo(sheet));
    EXPECT_TRUE(add->toolTip().isEmpty());
    // A new layout starts with one area, so 29 clicks reach the 30 named in the message. The bound
    // of 100 ends the loop even if the button never goes off; the count below then fails instead
    // of the test hanging.
    while (add->isEnabled() && sheet->areas().areaList().size() < 100) {
        click(add);
    }
    EXPECT_EQ(sheet->areas().areaList().size(), Template::maxPhotos);
    // The button says why it is off, and so does a line beside it.
    EXPECT_EQ(add->toolTip(), u"A layout holds at most 30 photo areas."_s);
    EXPECT_TRUE(limit->isVisibleTo(sheet));
    // Line and tooltip are compared with each other, so the two cannot come to give different
    // reasons.
    EXPECT_EQ(limit->text(), add->toolTip());
    click(sheet->saveButton());
    ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));
    // Saved and offered, with every area.
    ASSERT_TRUE(stored(u"New Layout"_s));
    EXPECT_EQ(stored(u"New Layout"_s)->layout.photos.size(), Template::maxPhotos);
}

TEST_F(LayoutsPane, DroppedFilesOpenTheFirstAndTheHighlightFollowsTheDrag) {
    const QString first = write(u"spring_party-frame.png"_s, png(design({1800, 1200}, kTwoWindows)));
    const QString second = write(u"other.png"_s, png(design({600, 1800}, {})));
    QMimeData dropped;
    // Three addresses, one of them twice: the drop must open a single sheet, for the first.
    dropped.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(second)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &dropped, Qt::LeftButton, {});
    // sendEvent delivers before it returns, so the highlight can be checked on the next line
    // without waiting.
    QApplication::sendEvent(pane.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(pane->dropTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(pane.get(), &leave);
    EXPECT_FALSE(pane->dropTargeted());

    QMimeData text;
    text.setText(u"no file"_s);
    // Plain text carries no file address, so the pane must turn the drag away while it is still
    // hovering.
    QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &text, Qt::LeftButton, {});
    QApplication::sendEvent(pane.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());

    // The drag enters again to bring the highlight back, so that the check after the drop shows
    // the drop itself clearing it.
    QApplication::sendEvent(pane.get(), &enter);
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &dropped, Qt::LeftButton, {});
    QApplication::sendEvent(pane.get(), &drop);
    EXPECT_FALSE(pane->dropTargeted());
    ASSERT_TRUE(waitFor([&] { return pane->importSheet() != nullptr; }));
    // Underscores and hyphens in the file name become spaces in the proposed name, and the ending
    // goes: "spring_party-frame.png" gives "spring party frame".
    EXPECT_EQ(pane->importing()->name, u"spring party frame"_s);
}

TEST_F(LayoutsPane, ImportingADesignShowsItsAreasAndStoresItAsFound) {
    DesignImportSheet* sheet = importing(write(u"gala.png"_s, png(design({1800, 1200}, kTwoWindows))));
    ASSERT_TRUE(sheet && sheet->preview());
    EXPECT_EQ(sheet->statusLine()->text(), u"Found 2 photo areas (transparent)"_s);
    EXPECT_EQ(sheet->statusLine()->symbolName(), u"checkmark.circle.fill"_s);
    EXPECT_EQ(sheet->pageRow()->value(), u"1800 \u00d7 1200 px"_s);
    EXPECT_EQ(sheet->printsAsRow()->value(), u"4\u00d76 in"_s);
    EXPECT_EQ(sheet->areas().areaList().size(), 2);
    EXPECT_EQ(sheet->nameField()->text(), u"gala"_s);
    EXPECT_FALSE(sheet->placedByHand());
    // Kept before the name is edited, so the stored areas can be compared with what was found in
    // the picture.
    const QList<Template::Slot> found = sheet->areas().areaList();

    // A name of blanks cannot be saved.
    sheet->nameField()->setText(u" \t "_s);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // The blanks at both ends are dropped on saving, so the layout is looked up below as "Gala
    // night".
    sheet->nameField()->setText(u"  Gala night "_s);
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    // Return in the name field must save just as the button does.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !pane->importing() && layoutNames().contains(u"Gala night"_s); }));
    const std::optional<TemplateFile> gala = stored(u"Gala night"_s);
    ASSERT_TRUE(gala);
    EXPECT_EQ(gala->layout.photos, found);
    // The store has the layout before the pane has listed it, so the pane is given time to catch
    // up.
    ASSERT_TRUE(waitFor([&] { return pane->files().size() == fixture.state().store().list().size(); }));
}

TEST_F(LayoutsPane, AreasMovedOnTheImportCanvasAreStoredAsPlaced) {
    DesignImportSheet* sheet =
        importing(write(u"strip.png"_s, png(design({600, 1800}, {QRect(50, 50, 500, 400)}))));
    ASSERT_TRUE(sheet && sheet->preview());
    EXPECT_EQ(sheet->printsAsRow()->value(), u"2\u00d76 in strip, printed two per 4\u00d76 sheet"_s);
    const Template::Slot found = sheet->areas().areaList().first();
    // (300, 250) is the middle of the window, which spans 50 to 550 across and 50 to 450 down. The
    // drag takes the area 400 pixels down.
    drag(sheet->canvas(), {300, 250}, {300, 650});
    const Template::Slot placed = sheet->areas().areaList().first();
    EXPECT_EQ(sheet->areas().selection(), placed.id) << "moving an area selects it";
    // The move is about 400 pixels, but the mouse works in whole widget points, each covering more
    // than one template pixel when the page is scaled down. A bound of 300 leaves room for that
    // rounding.
    EXPECT_GT(placed.y, found.y + 300);
    EXPECT_TRUE(sheet->placedByHand());
    click(sheet->saveButton());
    ASSERT_TRUE(waitFor([&] { return layoutNames().contains(u"strip"_s); }));
    // The stored place must be the one the sheet showed after the drag, not the one found in the
    // picture.
    EXPECT_EQ(stored(u"strip"_s)->layout.photos.first().y, placed.y);

    // Reset puts the found areas back: then nothing counts as placed by hand.
    sheet = importing(write(u"strip2.png"_s, png(design({600, 1800}, {QRect(50, 50, 500, 400)}))));
    drag(sheet->canvas(), {300, 250}, {300, 650});
    ASSERT_TRUE(sheet->placedByHand());
    // Reset also drops the selection the drag had made.
    click(sheet->controls()->resetButton());
    EXPECT_FALSE(sheet->placedByHand());
    EXPECT_FALSE(sheet->areas().selection());
}

TEST_F(LayoutsPane, ACancelledImportIsNeverStoredAndNeverClosesANewerSheet) {
    const QString path = write(u"cancelled.png"_s, png(design({1800, 1200}, kTwoWindows)));
    // The folder is compared file by file at the end, so a frame left behind without its layout
    // would be noticed too.
    const QStringList before = QDir(fixture.engine.layoutDir()).entryList(QDir::Files);
    DesignImportSheet* sheet = importing(path);
    click(sheet->saveButton());
    // Cancel has to arrive while the save is running; if the save had already ended, the rest
    // would prove nothing.
    ASSERT_TRUE(sheet->isSaving());
    click(sheet->cancelButton());
    EXPECT_FALSE(pane->importSheet());
    // The workers are let finish first, then the event loop delivers what they sent back. Only
    // after both does a missing layout mean that the cancelled save stored nothing.
    EngineTest::waitForPools();
    EngineTest::spin(50);
    EXPECT_FALSE(layoutNames().contains(u"cancelled"_s));
    EXPECT_EQ(QDir(fixture.engine.layoutDir()).entryList(QDir::Files), before);

    // A save still running when a newer design is opened ends without closing the newer sheet.
    sheet = importing(path);
    click(sheet->saveButton());
    // This time the first import is replaced, not cancelled, so its layout is expected in the
    // store. It is called "cancelled" after its file.
    DesignImportSheet* newer = importing(write(u"newer.png"_s, png(design({1800, 1200}, kTwoWindows))));
    ASSERT_TRUE(waitFor([&] { return layoutNames().contains(u"cancelled"_s); }));
    EngineTest::spin(20);
    EXPECT_EQ(pane->importSheet(), newer);
    EXPECT_EQ(pane->importing()->name, u"newer"_s);
}

TEST_F(LayoutsPane, AHEIFDesignIsReadAndStoredAsPNG) {
    const QByteArray heif = CameraFiles::heif(design({1200, 800}, {}, QColor(0, 255, 0)));
    // The test makes its own HEIF picture, and an empty result means this machine has no encoder
    // for it.
    TEST_NEEDS(!heif.isEmpty(), "no HEVC encoder");
    DesignImportSheet* sheet = importing(write(u"green.heic"_s, heif));
    ASSERT_TRUE(sheet && sheet->preview()) << sheet->failureLine()->text().toStdString();
    EXPECT_EQ(sheet->pageRow()->value(), u"1200 \u00d7 800 px"_s);
    click(sheet->saveButton());
    ASSERT_TRUE(waitFor([&] { return layoutNames().contains(u"green"_s); }));
    // The page takes the picture's own size in pixels. The inner parentheses keep the comma in the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(stored(u"green"_s)->layout.page, (Template::Size{1200, 800}));
}

TEST_F(LayoutsPane, TheEditorMovesAnAreaWithTheMouseAndSavesIt) {
    click(pane->newButton());
    LayoutEditorSheet* sheet = pane->editorSheet();
    ASSERT_TRUE(sheet);
    PhotoAreaCanvas* canvas = sheet->canvas();
    // Widget points for each template pixel. Dividing a distance moved by the mouse by it gives
    // template pixels.
    const double scale = canvas->placement().scale;
    ASSERT_GT(scale, 0);
    // The blank layout's area lies at (90, 60), 1620 × 1080: dragged 40 points right and down.
    const Template::Slot before = sheet->areas().areaList().first();
    const QPoint start = canvas->toWidget({900, 600}).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, start);
    // Two moves, to 20 and then to 40 points from the start. The area must end 40 points away, not
    // 60: a drag is measured from where it began.
    QTest::mouseMove(canvas, start + QPoint(20, 20));
    QTest::mouseMove(canvas, start + QPoint(40, 40));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, start + QPoint(40, 40));
    const Template::Slot after = sheet->areas().areaList().first();
    // The area stops at the page's edge: at 1620 wide on a page of 1800, x cannot pass 180, and at
    // 1080 high on 1200, y cannot pass 120. At a scale of 0.5 the drag is 80 pixels, so x would go
    // from 90 to 170, while y would go from 60 to 140 and is held at 120.
    EXPECT_EQ(after.x, std::min<qint64>(before.x + std::llround(40 / scale), 1800 - 1620));
    EXPECT_EQ(after.y, std::min<qint64>(before.y + std::llround(40 / scale), 1200 - 1080));
    EXPECT_EQ(sheet->areas().selection(), after.id);

    // The selected area's bottom-right handle makes it smaller; the top-left corner stays.
    const QPoint corner =
        canvas->toWidget({double(after.x + after.width), double(after.y + after.height)}).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, corner);
    // The handle is pulled 100 points inwards on both axes. The exact new size is left open; what
    // counts is that it shrank while x stayed put.
    QTest::mouseMove(canvas, corner - QPoint(100, 100));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, corner - QPoint(100, 100));
    const Template::Slot resized = sheet->areas().areaList().first();
    EXPECT_EQ(resized.x, after.x);
    EXPECT_LT(resized.width, after.width);

    click(sheet->controls()->addButton());
    ASSERT_EQ(sheet->areas().areaList().size(), 2);
    // A new area goes to the end of the list and is selected, so moving it one earlier makes it
    // the first. The saved list is compared in order, which makes this swap part of the check.
    click(sheet->controls()->earlierButton());
    EXPECT_EQ(sheet->areas().selectedIndex(), 0);
    const QList<Template::Slot> edited = sheet->areas().areaList();
    click(sheet->saveButton());
    ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));
    EXPECT_EQ(stored(u"New Layout"_s)->layout.photos, edited);
}

TEST_F(LayoutsPane, AnAreaMovedOverSolidArtGetsAWindowInItsShapeAndTheCollageShowsThePhotoThere) {
    // A design with one transparent window on the left, imported as found: its frame has that hole.
    DesignImportSheet* importSheet =
        importing(write(u"gala.png"_s, png(design({1800, 1200}, {QRect(100, 150, 700, 900)}))));
    ASSERT_TRUE(importSheet && importSheet->preview());
    click(importSheet->saveButton());
    ASSERT_TRUE(waitFor([&] { return !pane->importing() && stored(u"gala"_s); }));

    // The area dragged 300 pixels right, so that its right part lies over solid art, made an oval and saved.
    LayoutEditorSheet* sheet = editing(u"gala"_s);
    ASSERT_TRUE(sheet);
    // (450, 600) is the middle of the window. Moved 300 pixels, the area spans about 400 to 1100
    // across, while the art is solid from 800 on.
    drag(sheet->canvas(), {450, 600}, {750, 600}, 6);
    sheet->controls()->chooseShape(PhotoAreaGeometry::PhotoAreaShape::oval);
    const Template::Slot placed = sheet->areas().areaList().first();
    ASSERT_GT(placed.x + placed.width, 1000) << "the area reaches over solid art";
    ASSERT_EQ(placed.shape, SlotShape::ellipse());
    click(sheet->saveButton());
    ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));

    const std::optional<TemplateFile> saved = stored(u"gala"_s);
    // The frame must be stored as well as the areas, since the guest's photo is seen through the
    // holes in the frame.
    ASSERT_TRUE(saved && saved->layout.foreground);
    EXPECT_EQ(saved->layout.photos, QList<Template::Slot>{placed});
    const QImage frame(*saved->layout.foreground);
    ASSERT_EQ(frame.size(), QSize(1800, 1200));
    const int middle = int(placed.y + placed.height / 2);
    // Over what was solid art, inside the oval: open now.
    const QPoint overArt(int(placed.x + placed.width) - 60, middle);
    EXPECT_EQ(qAlpha(frame.pixel(overArt)), 0);
    // Over solid art in the box's corner, outside the oval: the art stays.
    const QPoint corner(int(placed.x + placed.width) - 8, int(placed.y) + 8);
    EXPECT_EQ(qAlpha(frame.pixel(corner)), 255);
    // Beyond the area the art stays as it was.
    EXPECT_EQ(qAlpha(frame.pixel(int(placed.x + placed.width) + 20, middle)), 255);

    // The guest's collage shows the photo through the window, and the art around it.
    QImage shot(800, 600, QImage::Format_RGB32);
    // Red is far from the blue ink of the art, so one pixel is enough to tell which of the two is
    // on top.
    shot.fill(QColor(220, 30, 30));
    const QString shotFile = files.filePath(u"shot.jpg"_s);
    ASSERT_TRUE(shot.save(shotFile, "JPEG"));
    const std::optional<QImage> collage =
        Collage::compose(saved->layout, {shotFile}, files.filePath(u"collage.jpg"_s));
    ASSERT_TRUE(collage);
    const QColor photo = collage->pixelColor(overArt);
    // The shot went through JPEG, which shifts colours a little, so bounds are used. The art has
    // red 40 and blue 160 and would fail both of them.
    EXPECT_GT(photo.red(), 180) << "the photo shows where the art was";
    EXPECT_LT(photo.blue(), 60);
    // The art can be compared exactly, because the frame is a PNG and covers the photo completely
    // here.
    EXPECT_EQ(collage->pixelColor(corner), QColor(40, 90, 160));
}

TEST_F(LayoutsPane, AnOutlineDrawnByHandBecomesTheAreasShape) {
    click(pane->newButton());
    LayoutEditorSheet* sheet = pane->editorSheet();
    PhotoAreaCanvas* canvas = sheet->canvas();
    // The shape applies to the selected area, so one has to be selected first; (900, 600) is the
    // middle of the blank layout's area.
    click(canvas, {900, 600});
    ASSERT_TRUE(sheet->areas().selection());
    QComboBox* shapes = sheet->controls()->shapePicker();
    // The picker lists the shapes in the order of the enum, so the value doubles as the index.
    // activated() is emitted by hand because setting the index does not send it.
    shapes->setCurrentIndex(int(G::PhotoAreaShape::custom));
    emit shapes->activated(int(G::PhotoAreaShape::custom));
    ASSERT_TRUE(sheet->areas().draft());
    EXPECT_FALSE(sheet->saveButton()->isEnabled()) << "no save while an outline is drawn";
    EXPECT_TRUE(sheet->controls()->drawingBar()->isVisibleTo(sheet));
    // No point has been placed yet, so there is nothing to close.
    EXPECT_FALSE(sheet->controls()->closeOutlineButton()->isEnabled());
    EXPECT_TRUE(sheet->controls()->instructionLabel()->text().startsWith(u"Click around photo 1"_s));

    // A box of 1000 × 600 that lies wholly within the area, so each of these clicks lands on it.
    const QList<ShapePoint> outline{{400, 300}, {1400, 300}, {1400, 900}, {400, 900}};
    for (const ShapePoint& point : outline) {
        click(canvas, point);
    }
    // Clicks on an area while drawing neither select nor move it: they place points.
    EXPECT_EQ(sheet->areas().draft()->points.size(), 4);
    // A move without a button held gives the open outline its preview point; once the outline is
    // closed there is no next point, and the preview must be gone.
    QTest::mouseMove(canvas, canvas->toWidget({700, 700}).toPoint());
    EXPECT_TRUE(canvas->hover());
    click(canvas, {402, 302}); // near the first point: closes
    // The draft outlives the closing: its points can still be dragged until Return or Escape ends
    // it.
    ASSERT_TRUE(sheet->areas().draft() && sheet->areas().draft()->closed);
    EXPECT_FALSE(canvas->hover());
    const Template::Slot shaped = sheet->areas().areaList().first();
    EXPECT_EQ(shaped.shape.kind(), SlotShape::Kind::path);
    // The area is refitted to the outline, so its box has to reach at least from 400 to 1400.
    EXPECT_LE(shaped.x, 400);
    EXPECT_GE(shaped.x + shaped.width, 1400);

    // A point dragged on the canvas refits the area at once.
    drag(canvas, {1400, 900}, {1600, 1100});
    // The lower right point moves from 1400 to 1600. The bound of 1500 proves that the box
    // followed it and leaves room for rounding to widget points.
    EXPECT_GT(sheet->areas().areaList().first().x + sheet->areas().areaList().first().width, 1500);
    // Return ends the drawing and keeps the shape, after which Save is available again.
    QTest::keyClick(canvas, Qt::Key_Return);
    EXPECT_FALSE(sheet->areas().draft());
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    const Template::Slot finished = sheet->areas().areaList().first();
    click(sheet->saveButton());
    ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));
    const Template::Slot saved = stored(u"New Layout"_s)->layout.photos.first();
    EXPECT_EQ(saved.shape.kind(), SlotShape::Kind::path);
    // Place and size are compared in whole pixels, and of the shape its kind. The extra
    // parentheses keep the commas from splitting the macro's arguments.
    EXPECT_EQ((QRect(int(saved.x), int(saved.y), int(saved.width), int(saved.height))),
              (QRect(int(finished.x), int(finished.y), int(finished.width), int(finished.height))));
}

TEST_F(LayoutsPane, EscapeOnTheCanvasPutsTheAreaBack) {
    click(pane->newButton());
    LayoutEditorSheet* sheet = pane->editorSheet();
    click(sheet->canvas(), {900, 600});
    const Template::Slot before = sheet->areas().areaList().first();
    sheet->controls()->chooseShape(G::PhotoAreaShape::custom);
    // Three corners and a fourth click on the first of them, which closes the triangle.
    for (const ShapePoint& point : QList<ShapePoint>{{400, 300}, {1400, 300}, {900, 900}, {400, 300}}) {
        click(sheet->canvas(), point);
    }
    ASSERT_TRUE(sheet->areas().draft()->closed);
    QTest::keyClick(sheet->canvas(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->areas().draft());
    // The whole area is compared, shape included: Escape must undo the outline even after it was
    // closed.
    EXPECT_EQ(sheet->areas().areaList().first(), before);
    EXPECT_TRUE(pane->editorSheet()) << "Escape on the canvas ends the outline, not the sheet";
}

TEST_F(LayoutsPane, PrintOptionsAreCheckedBeforeTheyAreSaved) {
    click(pane->newButton());
    LayoutEditorSheet* sheet = pane->editorSheet();
    QLineEdit* pageSize = sheet->pageSizeField();
    EXPECT_EQ(pageSize->text(), u"w288h432"_s);
    // Each value carries a blank, a leading dash or a character with a meaning to a shell. None of
    // them may reach the stored print options.
    const QStringList refused{u"w288h432 -o job-sheets=secret"_s,
                              u"-oraw"_s,
                              u"A4;rm -rf ~"_s,
                              u"$(reboot)"_s,
                              u"A4`id`"_s,
                              u"Letter|cat"_s};
    for (const QString& value : refused) {
        // With everything selected, the typed text replaces the old value and is not added to it.
        pageSize->selectAll();
        QTest::keyClicks(pageSize, value);
        // The field takes the text as typed; the refusal comes when saving, not while typing.
        ASSERT_EQ(pageSize->text(), value);
        sheet->save();
        EXPECT_FALSE(sheet->isSaving()) << value.toStdString();
        EXPECT_TRUE(sheet->problemLine()->text().startsWith(u"The print option"_s)) << value.toStdString();
        // Reading the store again shows that the refused value was not written and the earlier one
        // is still in place.
        EXPECT_EQ(stored(u"New Layout"_s)->layout.printParams.at(u"PageSize"_s), u"w288h432"_s);
    }
    // An emptied field leaves the paper to the printer: the key goes rather than an empty value.
    pageSize->selectAll();
    QTest::keyClick(pageSize, Qt::Key_Backspace);
    // Editing the field takes the old complaint away before the next attempt to save.
    EXPECT_TRUE(sheet->problemLine()->text().isEmpty());
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));
    const std::map<QString, QString> saved = stored(u"New Layout"_s)->layout.printParams;
    // count() is used because at() would throw for a key that is gone. The option beside it has to
    // come through unchanged.
    EXPECT_FALSE(saved.count(u"PageSize"_s));
    EXPECT_EQ(saved.at(u"print-scaling"_s), u"fit"_s);

    sheet = editing(u"New Layout"_s);
    // The stored layout has no page size by now, so the field opens empty and needs no selecting
    // before typing.
    QTest::keyClicks(sheet->pageSizeField(), u"Custom.4x6in"_s);
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));
    EXPECT_EQ(stored(u"New Layout"_s)->layout.printParams.at(u"PageSize"_s), u"Custom.4x6in"_s);
}

TEST_F(LayoutsPane, APageTypedAsZeroNeverReachesTheCanvasMathsAndSavesAtItsLeastSize) {
    click(pane->newButton());
    LayoutEditorSheet* sheet = pane->editorSheet();
    // The field writes numbers in the operator's locale, which may group the digits, so the
    // expected text is made the same way.
    EXPECT_EQ(sheet->widthField()->text(), QLocale().toString(1800));
    for (const QString& typed : {u"0"_s, u"-250"_s}) {
        sheet->widthField()->setText(typed);
        // setText does not send editingFinished, and the sheet takes the number over on that
        // signal.
        emit sheet->widthField()->editingFinished();
        // While editing, the working copy holds the number just as typed, even at zero or below.
        // The canvas therefore has to cope with it, which the next checks cover, and the least
        // width is applied on saving.
        EXPECT_EQ(sheet->working().page.width, typed.toLongLong());
        const G::Placement placed = sheet->canvas()->placement();
        EXPECT_TRUE(std::isfinite(placed.scale) && placed.scale > 0);
        EXPECT_FALSE(sheet->canvas()->grab().isNull());
        drag(sheet->canvas(), {900, 600}, {900, 700});
        // On a page without width there is no room to move sideways, so x is held at 0.
        EXPECT_EQ(sheet->areas().areaList().first().x, 0) << typed.toStdString();
        click(sheet->controls()->addButton());
        // An added area keeps a width of one pixel where the page would leave it none.
        EXPECT_EQ(sheet->areas().areaList().last().width, 1);
    }
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));
    // The last width typed was -250; what is stored is the least width, 40.
    EXPECT_EQ(stored(u"New Layout"_s)->layout.page.width, 40);
}

TEST_F(LayoutsPane, FramesCopiedDuringAVisitAreKeptOnlyWhenTheSavedLayoutUsesThem) {
    QImage frame(1800, 1200, QImage::Format_ARGB32_Premultiplied);
    // The colour and the alpha of 200 mark this picture, so it can be recognised in the stored
    // design further down.
    frame.fill(QColor(200, 40, 90, 200));
    chosen = write(u"frame.png"_s, png(frame));
    click(pane->newButton());
    LayoutEditorSheet* sheet = pane->editorSheet();
    // chooseFrame is a coroutine: waitFor runs the event loop until it has finished. Choosing the
    // same file twice makes two copies, and the layout uses the second.
    QCoro::waitFor(sheet->chooseFrame());
    QCoro::waitFor(sheet->chooseFrame());
    ASSERT_EQ(sheet->importedArt().size(), 2);
    // A copy of the list, since the sheet it comes from is closed before the paths are checked.
    const QStringList copies = sheet->importedArt();
    EXPECT_TRUE(sheet->frameNameLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->frameNameLabel()->text(), QFileInfo(copies[1]).fileName());
    ASSERT_TRUE(waitFor([&] { return sheet->canvas()->art().has_value(); }));
    sheet->save();
    ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));
    // The first copy was replaced before saving, so no layout refers to it and it must be deleted.
    EXPECT_FALSE(QFileInfo::exists(copies[0]));
    // The second copy's picture is the design the saved frame was cut from.
    const std::optional<TemplateFile> saved = stored(u"New Layout"_s);
    ASSERT_TRUE(saved && saved->layout.design && saved->layout.foreground);
    // The design is kept as a bare file name next to the layout, so the folder is put in front of
    // it here. The foreground is used as a path as it stands.
    const QString design = fixture.engine.layoutDir() + u'/' + *saved->layout.design;
    EXPECT_EQ(*saved->layout.design, QFileInfo(copies[1]).completeBaseName() + u"-design.png"_s);
    const QColor picture = QImage(design).pixelColor(10, 10);
    EXPECT_EQ(picture.alpha(), 200);
    // Colours held multiplied by their alpha are rounded, so red may come back slightly off 200
    // while the alpha stays exact.
    EXPECT_NEAR(picture.red(), 200, 2);
    EXPECT_TRUE(QFileInfo::exists(*saved->layout.foreground));

    sheet = editing(u"New Layout"_s);
    QCoro::waitFor(sheet->chooseFrame());
    // The path is copied out before the sheet closes. The frame just chosen counts as a change,
    // which is why Cancel asks first.
    const QString cancelled = sheet->importedArt().first();
    click(sheet->cancelButton());
    ASSERT_TRUE(sheet->discardQuestion());
    click(answer(sheet->discardQuestion(), u"Discard"_s));
    EXPECT_FALSE(QFileInfo::exists(cancelled));
    EXPECT_TRUE(QFileInfo::exists(*saved->layout.foreground)) << "the stored layout keeps its frame";
    EXPECT_TRUE(QFileInfo::exists(design));
}

// A frame kept inside the layout file as a "data:" image of megabytes was laid out in the frame row as its
// name, which held the admin window for minutes.
TEST_F(LayoutsPane, AnInlineFrameIsNamedByWhatItIsAndItsSizeNeverByItsText) {
    Template layout = Template::makeNew(u"Inline art"_s);
    layout.foreground = noisyArtURL({1000, 700});
    ASSERT_GT(layout.foreground->size(), 2'500'000);
    ASSERT_TRUE(fixture.state().store().save(layout, fixture.engine.layoutDir() + u"/inline-art.json"_s));
    const std::optional<TemplateFile> file = stored(u"Inline art"_s);
    // The store must hand the long text back unchanged, or the last check of this test would
    // compare against something else.
    ASSERT_TRUE(file && file->layout.foreground == layout.foreground);

    // The editor is opened here and not through editing(), which waits for the art: the row's
    // first text has to be seen before that wait.
    pane->edit(*file);
    LayoutEditorSheet* sheet = pane->editorSheet();
    ASSERT_TRUE(sheet);
    QLabel* frame = sheet->frameNameLabel();
    EXPECT_TRUE(frame->isVisibleTo(sheet));
    EXPECT_EQ(frame->text(), u"Inline image"_s) << "the size is read with the art, off the GUI thread";
    ASSERT_TRUE(waitFor([sheet] { return sheet->artLoaded(); }));
    EXPECT_EQ(frame->text(), u"Inline image, 1000 \u00d7 700"_s);
    ASSERT_TRUE(sheet->canvas()->art());
    EXPECT_EQ(sheet->canvas()->art()->size(), QSize(1000, 700));

    // Nothing was changed: Cancel closes at once, and the layout keeps its art.
    click(sheet->cancelButton());
    EXPECT_FALSE(sheet->discardQuestion());
    ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));
    EXPECT_EQ(stored(u"Inline art"_s)->layout.foreground, layout.foreground);
}

// Art that is cut short or no picture at all read as the size in its header over an empty canvas, or as
// "Inline image" for good, the words shown while it is read.
TEST_F(LayoutsPane, TheFrameRowSaysWhenTheFrameCannotBeRead) {
    const QByteArray whole = png(design({1800, 1200}, kTwoWindows));
    const QByteArray jpeg = busyJpeg();
    const auto inlined = [](const QByteArray& bytes, const char* type) -> QString {
        return u"data:image/"_s + QLatin1StringView(type) + u";base64,"_s +
               QString::fromLatin1(bytes.toBase64());
    };
    const QString designFile = u"gala-design.png"_s;
    QFile designed(fixture.engine.layoutDir() + u'/' + designFile);
    // The length written is checked too, so a picture cut short by accident cannot pass for one of
    // the cases that are cut on purpose.
    ASSERT_TRUE(designed.open(QIODevice::WriteOnly) && designed.write(whole) == whole.size());
    designed.close();
    const struct {
        const char* what;
        QString frame;
        std::optional<QString> design;
        // The row's text while the art is being read, followed by the text once the answer is in.
        QString loading;
        QString read;
        // Tells of the frame, while `art` tells whether the canvas has a picture. They can both be
        // true: with a damaged frame under a whole design, the canvas shows the design and the row
        // still reports the frame.
        bool unreadable;
        bool art;
    } cases[] = {
        {"whole PNG", inlined(whole, "png"), std::nullopt, u"Inline image"_s,
         u"Inline image, 1800 \u00d7 1200"_s, false, true},
        {"whole JPEG", inlined(jpeg, "jpeg"), std::nullopt, u"Inline image"_s,
         u"Inline image, 600 \u00d7 400"_s, false, true},
        {"PNG cut short", inlined(whole.left(whole.size() / 2), "png"), std::nullopt, u"Inline image"_s,
         u"Inline image"_s, true, false},
        // Qt fills the rest of a JPEG cut short with grey and calls it a picture.
        {"JPEG cut short", inlined(jpeg.left(jpeg.size() / 2), "jpeg"), std::nullopt, u"Inline image"_s,
         u"Inline image"_s, true, false},
        {"no picture", inlined(QByteArray("Guest list: Anna, Ben, Cleo\n"), "png"), std::nullopt,
         u"Inline image"_s, u"Inline image"_s, true, false},
        // The design is what the canvas shows; the frame, which prints, is read as well.
        {"PNG cut short under its design", inlined(whole.left(whole.size() / 2), "png"), designFile,
         u"Inline image"_s, u"Inline image"_s, true, true},
        {"file", u"gala-frame.png"_s, std::nullopt, u"gala-frame.png"_s, u"gala-frame.png"_s, false, true},
        {"missing file", u"gone-frame.png"_s, std::nullopt, u"gone-frame.png"_s, u"gone-frame.png"_s, true,
         false},
    };
    QFile frameFile(fixture.engine.layoutDir() + u"/gala-frame.png"_s);
    ASSERT_TRUE(frameFile.open(QIODevice::WriteOnly) && frameFile.write(whole) == whole.size());
    frameFile.close();
    QThreadPool artPool;
    LayoutEditorSheet::setArtPoolForTesting(&artPool);
    // Puts the shared pool back even when an assertion leaves the test early. It is declared after
    // `artPool`, so it runs before that pool is destroyed and the editor is not left pointing at
    // it.
    const auto sharedPoolBack = qScopeGuard([] { LayoutEditorSheet::setArtPoolForTesting(nullptr); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Template layout = Template::makeNew(QString::fromLatin1(c.what));
        layout.foreground = c.frame;
        layout.design = c.design;
        ASSERT_TRUE(fixture.state().store().save(layout));
        const std::optional<TemplateFile> file = stored(layout.name);
        ASSERT_TRUE(file);

        LayoutEditorSheet* sheet = nullptr;
        {
            // The art is read on a pool held here: until the read's answer comes back, the row names the
            // art alone. Small art is read before the sheet could wait for it otherwise. (Not the shared
            // pool: a repaint while its holders start would wait for it for good.)
            BusyPool held(&artPool);
            pane->edit(*file);
            sheet = pane->editorSheet();
            ASSERT_TRUE(sheet);
            EXPECT_EQ(sheet->frameNameLabel()->text(), c.loading);
            // No complaint may show while the answer is still open, even for a frame that will
            // turn out to be damaged.
            EXPECT_FALSE(sheet->frameProblemLine()->isVisibleTo(sheet));
        }
        // This wait has to stand outside the braces: the read can start once `held` has let go of
        // the pool.
        ASSERT_TRUE(waitFor([sheet] { return sheet->artLoaded(); }));
        EXPECT_EQ(sheet->frameNameLabel()->text(), c.read);
        EXPECT_TRUE(sheet->frameNameLabel()->isVisibleTo(sheet));
        NoticeLine* problem = sheet->frameProblemLine();
        EXPECT_EQ(problem->isVisibleTo(sheet), c.unreadable);
        EXPECT_EQ(problem->text(), c.unreadable ? u"Can't be read: choose another frame."_s : QString());
        // Checked apart from the complaint, because the canvas may show a design whose frame
        // cannot be read.
        EXPECT_EQ(sheet->canvas()->art().has_value(), c.art);
        click(sheet->cancelButton());
        // The sheet must be gone before the next case opens its own in the same pane.
        ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));
    }
}

// artName works from the reference and the size alone, so no window is needed. A file goes by its
// last path part with or without a size, an inline image by fixed words plus the size once known,
// and an empty reference counts as no frame.
TEST(LayoutEditorArtName, NamesAFileByItsNameAndAnInlineImageByWhatItIs) {
    // Far longer than a row can show: the expected result is 59 letters and an ellipsis, 60
    // characters in all, and the ending is lost with the rest.
    const QString longName = QString(5000, u'a') + u".png"_s;
    const struct {
        const char* what;
        std::optional<QString> reference;
        std::optional<QSize> pixels;
        std::optional<QString> shown;
    } cases[] = {
        {"no frame", std::nullopt, std::nullopt, std::nullopt},
        {"empty", u""_s, std::nullopt, std::nullopt},
        {"path", u"/srv/booth/templates/gala-frame-k2x9qa.png"_s, std::nullopt, u"gala-frame-k2x9qa.png"_s},
        {"bare name", u"gala.png"_s, std::nullopt, u"gala.png"_s},
        {"path with a size", u"/srv/booth/gala.png"_s, QSize(1800, 1200), u"gala.png"_s},
        {"data URL before it is read", u"data:image/png;base64,iVBORw0KGgo="_s, std::nullopt,
         u"Inline image"_s},
        {"data URL once read", u"data:image/png;base64,iVBORw0KGgo="_s, QSize(1800, 1200),
         u"Inline image, 1800 \u00d7 1200"_s},
        {"data URL of no picture", u"data:,hello"_s, std::nullopt, u"Inline image"_s},
        {"long file name", u"/srv/"_s + longName, std::nullopt, QString(59, u'a') + u"\u2026"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LayoutEditorSheet::artName(c.reference, c.pixels), c.shown);
    }
}

// Cancel keeps what the operator did until they say to drop it, and closes at once when nothing changed.
TEST_F(LayoutsPane, CancelAsksBeforeDroppingChangesAndNotWhenThereAreNone) {
    click(pane->newButton());
    ASSERT_TRUE(pane->editorSheet());
    click(pane->editorSheet()->cancelButton());
    EXPECT_FALSE(pane->editorSheet()) << "nothing changed: closed without asking";
    ASSERT_TRUE(waitFor([&] { return layoutNames().contains(u"New Layout"_s); }));
    // The yardstick for the whole test: each discarded edit must leave the stored layout equal to
    // this.
    const Template opened = stored(u"New Layout"_s)->layout;

    QImage frame(1800, 1200, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(200, 40, 90, 200));
    chosen = write(u"frame.png"_s, png(frame));
    const struct {
        const char* edit;
        // Each edit goes through a different part of the sheet, so a kind of change that Cancel
        // overlooked would show under its own name.
        std::function<void(LayoutEditorSheet*)> make;
    } edits[] = {
        {"27 areas added",
         [](LayoutEditorSheet* sheet) {
             // With the one area the layout has, this makes 28, still below the most a layout may
             // hold, so each click adds one.
             for (int i = 0; i < 27; ++i) {
                 click(sheet->controls()->addButton());
             }
         }},
        {"name typed",
         [](LayoutEditorSheet* sheet) {
             QTest::keyClicks(sheet->nameField(), u" 2"_s);
         }},
        {"page made taller",
         [](LayoutEditorSheet* sheet) {
             sheet->heightField()->setText(u"2400"_s);
             emit sheet->heightField()->editingFinished();
         }},
        {"frame chosen",
         [](LayoutEditorSheet* sheet) {
             // The frame comes from `chosen`, set above, and the coroutine has to finish before
             // Cancel is pressed.
             QCoro::waitFor(sheet->chooseFrame());
         }},
    };
    for (const auto& each : edits) {
        SCOPED_TRACE(each.edit);
        // Opened from the store each time, so an edit does not build on the one before it.
        LayoutEditorSheet* sheet = editing(u"New Layout"_s);
        ASSERT_TRUE(sheet);
        each.make(sheet);
        // A copy of the edited layout, taken before the question appears, to show afterwards that
        // "Keep editing" lost nothing.
        const Template edited = sheet->working();
        click(sheet->cancelButton());
        QMessageBox* question = sheet->discardQuestion();
        ASSERT_TRUE(question && question->isVisible());
        EXPECT_EQ(question->text(), u"Discard changes to this layout?"_s);
        EXPECT_TRUE(OperatorSheet::presented(question)) << "a question in the admin window's sheet style";
        // Keep editing: nothing is lost, the sheet stays.
        click(answer(question, u"Keep editing"_s));
        // The question must be gone before Escape is pressed, or the check after that key could be
        // met by the old one.
        ASSERT_TRUE(waitFor([&] { return !sheet->discardQuestion(); }));
        EXPECT_EQ(pane->editorSheet(), sheet);
        EXPECT_EQ(sheet->working(), edited);
        // Escape asks as Cancel does; Discard closes and stores nothing.
        QTest::keyClick(sheet, Qt::Key_Escape);
        ASSERT_TRUE(sheet->discardQuestion());
        click(answer(sheet->discardQuestion(), u"Discard"_s));
        ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));
        EXPECT_EQ(stored(u"New Layout"_s)->layout, opened);
    }

    // An edit taken back is no change.
    LayoutEditorSheet* sheet = editing(u"New Layout"_s);
    // Typing and deleting leaves the text as it was. The sheet has to judge by what the layout
    // holds now, not by whether a key was pressed.
    QTest::keyClicks(sheet->nameField(), u"x"_s);
    QTest::keyClick(sheet->nameField(), Qt::Key_Backspace);
    click(sheet->cancelButton());
    EXPECT_FALSE(sheet->discardQuestion());
    ASSERT_TRUE(waitFor([&] { return !pane->editorSheet(); }));
}

TEST_F(LayoutsPane, DeletingAsksFirstAndSaysWhereTheFilesGo) {
    click(pane->newButton());
    click(pane->editorSheet()->cancelButton());
    ASSERT_TRUE(waitFor([&] { return layoutNames().contains(u"New Layout"_s); }));
    // Kept from before the deletion, since its path is needed once the store no longer lists the
    // layout.
    const std::optional<TemplateFile> file = stored(u"New Layout"_s);
    pane->askToDelete(*file);
    ASSERT_TRUE(pane->deleteDialog());
    EXPECT_EQ(pane->deleteDialog()->text(), u"Delete \u201cNew Layout\u201d?"_s);
    const QString expected =
        fixture.state().store().trashOnDelete()
            ? u"Events that use this layout will no longer offer it. Its files go to the "
              u"Trash, where you can restore them."_s
            : u"Events that use this layout will no longer offer it. This can't be undone."_s;
    EXPECT_EQ(pane->deleteDialog()->informativeText(), expected);
    pane->confirmDelete();
    // The store's list and the file are checked apart: a layout could leave the list while its
    // file stayed in the folder.
    ASSERT_TRUE(waitFor([&] { return !layoutNames().contains(u"New Layout"_s); }));
    EXPECT_FALSE(QFileInfo::exists(file->url));
}

// A layout file the list leaves out is named under the bar, not only in the log.
TEST_F(LayoutsPane, SaysWhichLayoutFilesTheListLeavesOut) {
    EXPECT_TRUE(pane->leftOutLine()->isHidden());
    QDir folder(fixture.state().store().dir());
    // An assertion inside a lambda leaves just the lambda, so a failure here is reported while the
    // test goes on.
    const auto put = [&folder](const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    put(u"broken.json"_s, "{ not a layout");
    // One byte over the bound, and all blanks: this file is left out for its length, the other for
    // its contents.
    put(u"huge.json"_s, QByteArray(TemplateStore::maxLayoutFileBytes + 1, ' '));
    const qsizetype listed = pane->files().size();
    pane->reload();
    ASSERT_TRUE(waitFor([&] { return pane->leftOut().size() == 2; }));
    EXPECT_EQ(pane->leftOut(), (QStringList{u"broken.json"_s, u"huge.json"_s}));
    // The two files must not push any readable layout out of the list.
    EXPECT_EQ(pane->files().size(), listed);
    EXPECT_TRUE(pane->leftOutLine()->isVisibleTo(pane.get()));
    EXPECT_EQ(pane->leftOutLine()->text(),
              u"Not listed: \u201cbroken.json\u201d and \u201chuge.json\u201d in the layouts folder aren't "
              u"layouts this booth can read."_s);
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(u"huge.json"_s)));

    // Many are named up to a few, and counted after.
    const QString many =
        TemplatesPane::leftOutText({u"a.json"_s, u"b.json"_s, u"c.json"_s, u"d.json"_s, u"e.json"_s});
    EXPECT_TRUE(many.contains(u"\u201cc.json\u201d"_s)) << many.toStdString();
    EXPECT_FALSE(many.contains(u"d.json"_s)) << many.toStdString();
    EXPECT_TRUE(many.contains(u"2 more"_s)) << many.toStdString();

    // Once the files are gone, a reload has to empty the list of names and hide the line again.
    ASSERT_TRUE(folder.remove(u"broken.json"_s) && folder.remove(u"huge.json"_s));
    pane->reload();
    ASSERT_TRUE(waitFor([&] { return pane->leftOut().isEmpty(); }));
    EXPECT_TRUE(pane->leftOutLine()->isHidden());
}

TEST_F(LayoutsPane, ReturnInTheDeleteQuestionKeepsTheLayout) {
    // Created through the store, without the editor. The pane need not list it, as the question
    // takes the file itself.
    const std::optional<TemplateFile> created = fixture.state().store().createNew(u"Keep me"_s);
    ASSERT_TRUE(created.has_value());
    const TemplateFile file = *created;
    pane->askToDelete(file);
    QMessageBox* box = pane->deleteDialog();
    ASSERT_NE(box, nullptr);
    // The box has to be on screen before it is sent a key.
    ASSERT_TRUE(waitFor([box] { return box->isVisible(); }));
    QTest::keyClick(box, Qt::Key_Return);
    // This ends the wait whichever way the question was answered; it is the file still being there
    // that shows Return meant keeping it.
    ASSERT_TRUE(waitFor([&] { return !pane->deleting().has_value(); }));
    EXPECT_TRUE(QFileInfo::exists(file.url));
}

TEST(LayoutsSection, TheAdminWindowShowsTheLayoutsPane) {
    AdminFixture f;
    RecordingHooks recorder;
    AdminView admin(f.state(), f.link, recorder.hooks());
    admin.show();
    admin.select(AdminView::AdminSection::layouts);
    // The cast gives null if the window shows a different pane, so the check after it also proves
    // that the right section was opened.
    auto* pane = qobject_cast<TemplatesPane*>(admin.pane());
    ASSERT_TRUE(pane);
    ASSERT_TRUE(waitFor([pane] { return pane->isLoaded(); }));
    EXPECT_EQ(pane->files().size(), f.state().store().list().size());
}

TEST(PhotoAreaControlsPanel, SaysWhyNoMoreAreasCanBeAddedAndTakesItBackBelowTheMost) {
    PhotoAreaState state;
    state.setPage({1800, 1200});
    QList<Template::Slot> areas;
    for (qint64 i = 0; i < Template::maxPhotos - 1; ++i) {
        // Twenty-nine areas of 40 pixels, one every 50: the last starts at 10 + 28 × 50 = 1410 and
        // ends at 1450, within the page.
        areas.append(Template::Slot(10 + i * 50, 60, 40, 40));
    }
    state.setAreaList(areas);
    // The empty second argument is the reset action. The panel works on `state` directly, so the
    // test reads the results there.
    PhotoAreaControls controls(state, {});
    controls.resize(700, 200);
    controls.show();
    EXPECT_TRUE(controls.addButton()->isEnabled());
    EXPECT_FALSE(controls.limitLabel()->isVisibleTo(&controls));
    click(controls.addButton());
    ASSERT_EQ(state.areaList().size(), Template::maxPhotos);
    EXPECT_FALSE(controls.addButton()->isEnabled());
    EXPECT_TRUE(controls.limitLabel()->isVisibleTo(&controls));
    EXPECT_EQ(controls.limitLabel()->text(), u"A layout holds at most 30 photo areas."_s);
    EXPECT_EQ(controls.addButton()->toolTip(), controls.limitLabel()->text());
    EXPECT_EQ(controls.addButton()->accessibleDescription(), controls.limitLabel()->text());
    // One fewer, and the button is back without its reason.
    click(controls.removeButton());
    EXPECT_EQ(state.areaList().size(), Template::maxPhotos - 1);
    EXPECT_TRUE(controls.addButton()->isEnabled());
    EXPECT_FALSE(controls.limitLabel()->isVisibleTo(&controls));
    EXPECT_TRUE(controls.addButton()->toolTip().isEmpty());
}

TEST(PhotoAreaControlsPanel, EnablesItsButtonsByTheSelectionAndShowsTheCornerAsAPercentage) {
    PhotoAreaState state;
    state.setPage({1800, 1200});
    state.setAreaList({Template::Slot(90, 60, 600, 400)});
    PhotoAreaControls controls(state, {});
    controls.resize(700, 200);
    controls.show();
    EXPECT_FALSE(controls.resetButton()) << "Reset only with a reset action";
    EXPECT_TRUE(controls.hintLabel()->isVisibleTo(&controls));
    for (QPushButton* button : {controls.removeButton(), controls.earlierButton(), controls.laterButton()}) {
        // Nothing is selected yet, so there is no area for these buttons to act on.
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    }
    state.setSelection(state.areaList()[0].id);
    for (QPushButton* button : {controls.removeButton(), controls.earlierButton(), controls.laterButton()}) {
        // With a single area there is no neighbour to change places with, and the last area may
        // not be removed.
        EXPECT_FALSE(button->isEnabled()) << "one area: " << button->text().toStdString();
    }
    click(controls.addButton());
    ASSERT_EQ(state.areaList().size(), 2);
    EXPECT_EQ(state.selectedIndex(), 1);
    // The new area starts 60 pixels to the right of the first, which is at 90, so the two do not
    // cover each other exactly.
    EXPECT_EQ(state.areaList()[1].x, 150);
    EXPECT_TRUE(controls.removeButton()->isEnabled());
    EXPECT_TRUE(controls.earlierButton()->isEnabled());
    // The new area is selected and stands last, so it can move earlier but not later.
    EXPECT_FALSE(controls.laterButton()->isEnabled());
    EXPECT_EQ(controls.field(G::Field::x)->text(), u"150"_s);

    QLineEdit* width = controls.field(G::Field::width);
    width->setText(u"10"_s);
    emit width->editingFinished();
    // 10 is below the least width, so 40 is used, and the field is rewritten to show what was
    // really taken.
    EXPECT_EQ(state.areaList()[1].width, 40);
    EXPECT_EQ(width->text(), u"40"_s);

    controls.chooseShape(G::PhotoAreaShape::rounded);
    EXPECT_EQ(state.areaList()[1].shape, SlotShape::rounded(SlotShape::defaultCorner));
    EXPECT_TRUE(controls.cornerSlider()->isVisibleTo(&controls));
    EXPECT_EQ(controls.cornerSlider()->accessibleDescription(), u"24 percent"_s);
    // The far end of the slider stands for a corner of 0.5, the roundest the panel offers.
    controls.cornerSlider()->setValue(controls.cornerSlider()->maximum());
    EXPECT_EQ(state.areaList()[1].shape, SlotShape::rounded(0.5));
    // The spoken name counts photos from one, so the area at index 1 is "photo 2".
    EXPECT_EQ(controls.shapePicker()->accessibleName(), u"Shape of photo 2"_s);

    click(controls.removeButton());
    EXPECT_EQ(state.areaList().size(), 1);
    // Removing an area leaves nothing selected, so the remaining one has to be selected before the
    // next check means anything.
    EXPECT_FALSE(state.selection());
    state.setSelection(state.areaList()[0].id);
    EXPECT_FALSE(controls.removeButton()->isEnabled()) << "the last area stays";

    // A second panel on the same state, this time with a reset action, which is what makes the
    // button exist.
    PhotoAreaControls withReset(state, [] {});
    ASSERT_TRUE(withReset.resetButton());
    EXPECT_EQ(withReset.resetButton()->toolTip(), u"Put the areas back where we found them"_s);
}
