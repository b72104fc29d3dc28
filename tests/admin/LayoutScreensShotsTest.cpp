// The layout screens in the admin window at the booth's reference sizes. With LUMABO_SHOTS_DIR set,
// each rendering is also saved there as a PNG to look at.

#include "AdminTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/AdminView.h"
#include "admin/DesignImportSheet.h"
#include "admin/LayoutEditorSheet.h"
#include "admin/PhotoAreaCanvas.h"
#include "admin/PhotoAreaControls.h"
#include "admin/TemplatesPane.h"
#include "booth/engine/AppState.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Omberly::SlotShape;
using Omberly::Template;

namespace {

const QList<QSize> kLayoutSizes{QSize(1024, 640), QSize(1280, 800), QSize(1920, 1080)};

void saveLayoutShot(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("LUMABO_SHOTS_DIR");
    if (!folder.isEmpty() && QDir().mkpath(folder)) {
        image.save(QDir(folder).filePath(name + u".png"_s));
    }
}

// A party frame: a warm page with two transparent photo windows and a title band.
QByteArray partyDesign() {
    QImage image(1800, 1200, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 200, 170));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 1050, 1800, 150), QColor(180, 70, 60));
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(QRect(90, 90, 780, 900), Qt::transparent);
    painter.fillRect(QRect(930, 90, 780, 900), Qt::transparent);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The admin window at `size` on its layouts section, once the list is in; nothing when it never came.
TemplatesPane* showLayouts(AdminView& admin, const QSize& size) {
    admin.resize(AdminView::sizeFor(size).boundedTo(size));
    admin.show();
    admin.select(AdminView::AdminSection::layouts);
    auto* pane = qobject_cast<TemplatesPane*>(admin.pane());
    return pane != nullptr && waitFor([pane] { return pane->isLoaded(); }) ? pane : nullptr;
}

// True when the widget lies wholly inside the window.
bool inside(const QWidget* widget, const QWidget* window) {
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return window->rect().contains(area);
}

} // namespace

TEST(LayoutScreensShots, ListEditorOutlineAndImportAtEachSize) {
    for (const QSize& size : kLayoutSizes) {
        SCOPED_TRACE(size.width());
        const QString suffix = u"-"_s + QString::number(size.width());
        AdminFixture f;
        f.engine.addStandardLayouts();
        RecordingHooks recorder;
        AdminView admin(f.state(), f.link, recorder.hooks());
        TemplatesPane* pane = showLayouts(admin, size);
        ASSERT_TRUE(pane);
        QTest::qWait(50);
        saveLayoutShot(admin.grab().toImage(), u"layouts-list"_s + suffix);
        ASSERT_FALSE(pane->cards().isEmpty());
        EXPECT_TRUE(inside(pane->newButton(), &admin));
        EXPECT_TRUE(inside(pane->cards().first()->deleteButton(), &admin));

        // The editor over a layout with a rounded and an oval area, the second selected.
        Template layout = pane->files().first().layout;
        layout.photos = {Template::Slot(90, 90, 780, 900, SlotShape::rounded(0.2)),
                         Template::Slot(930, 90, 780, 900, SlotShape::ellipse())};
        TemplateFile file = pane->files().first();
        file.layout = layout;
        pane->edit(file);
        LayoutEditorSheet* sheet = pane->editorSheet();
        ASSERT_TRUE(sheet && waitFor([sheet] { return sheet->artLoaded(); }));
        sheet->areas().setSelection(sheet->areas().areaList()[1].id);
        QTest::qWait(50);
        saveLayoutShot(admin.grab().toImage(), u"layouts-editor"_s + suffix);
        EXPECT_TRUE(inside(sheet->saveButton(), &admin));
        EXPECT_TRUE(inside(sheet->controls()->laterButton(), &admin) ||
                    !sheet->controls()->laterButton()->isVisible());
        EXPECT_GT(sheet->canvas()->height(), 150);

        // Drawing an outline: three points placed, the pointer hovering for the fourth.
        sheet->controls()->chooseShape(PhotoAreaGeometry::PhotoAreaShape::custom);
        for (const auto& [x, y] : {std::pair{1000.0, 200.0}, {1600.0, 250.0}, {1500.0, 850.0}}) {
            QTest::mouseClick(sheet->canvas(), Qt::LeftButton, {},
                              sheet->canvas()->toWidget({x, y}).toPoint());
        }
        QTest::mouseMove(sheet->canvas(), sheet->canvas()->toWidget({1050, 800}).toPoint());
        QTest::qWait(50);
        saveLayoutShot(admin.grab().toImage(), u"layouts-outline"_s + suffix);
        EXPECT_TRUE(inside(sheet->controls()->cancelDraftButton(), &admin));
        sheet->controls()->cancelDraft();
        sheet->cancel();

        // As many areas as a layout may hold: the line that says why no more can be added.
        pane->edit(file);
        sheet = pane->editorSheet();
        ASSERT_TRUE(sheet && waitFor([sheet] { return sheet->artLoaded(); }));
        while (sheet->controls()->addButton()->isEnabled()) {
            sheet->controls()->add();
        }
        QTest::qWait(50);
        saveLayoutShot(admin.grab().toImage(), u"layouts-editor-full"_s + suffix);
        EXPECT_TRUE(inside(sheet->controls()->limitLabel(), &admin));
        EXPECT_TRUE(sheet->controls()->limitLabel()->isVisible());

        // Cancel over those changes asks first, as a sheet inside the admin window.
        sheet->cancel();
        QMessageBox* question = sheet->discardQuestion();
        ASSERT_TRUE(question && QTest::qWaitForWindowExposed(question));
        EXPECT_TRUE(admin.geometry().contains(question->geometry()));
        QImage asked = admin.grab().toImage();
        {
            QPainter painter(&asked);
            painter.fillRect(asked.rect(), QColor(0, 0, 0, 120));
            painter.drawImage(question->geometry().topLeft() - admin.geometry().topLeft(),
                              question->grab().toImage());
        }
        saveLayoutShot(asked, u"layouts-discard"_s + suffix);
        for (QAbstractButton* button : question->buttons()) {
            if (button->text() == u"Discard"_s) {
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        ASSERT_TRUE(waitFor([pane] { return pane->editorSheet() == nullptr; }));

        // The import sheet over a designed frame.
        QTemporaryDir folder;
        const QString path = folder.filePath(u"summer-party.png"_s);
        QFile design(path);
        ASSERT_TRUE(design.open(QIODevice::WriteOnly));
        design.write(partyDesign());
        design.close();
        pane->openDesign(path);
        ASSERT_TRUE(waitFor([pane] { return pane->importSheet() && pane->importSheet()->isLoaded(); }));
        QTest::qWait(50);
        saveLayoutShot(admin.grab().toImage(), u"layouts-import"_s + suffix);
        EXPECT_TRUE(inside(pane->importSheet()->saveButton(), &admin));

        // The page for a file that can't be used: why, and another file to choose.
        const QString damaged = folder.filePath(u"cut-short.png"_s);
        QFile cut(damaged);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        const QByteArray whole = partyDesign();
        cut.write(whole.left(whole.size() / 2));
        cut.close();
        DesignImportSheet* before = pane->importSheet();
        pane->openDesign(damaged);
        ASSERT_TRUE(waitFor([pane, before] {
            return pane->importSheet() && pane->importSheet() != before && pane->importSheet()->isLoaded();
        }));
        QTest::qWait(50);
        saveLayoutShot(admin.grab().toImage(), u"layouts-import-error"_s + suffix);
        EXPECT_TRUE(inside(pane->importSheet()->chooseAnotherButton(), &admin));
        EXPECT_TRUE(pane->importSheet()->chooseAnotherButton()->isVisible());

        pane->askToDelete(pane->files().first());
        ASSERT_TRUE(pane->deleteDialog());
        saveLayoutShot(pane->deleteDialog()->grab().toImage(), u"layouts-delete"_s + suffix);
        pane->deleteDialog()->close();
    }
}

// The form beside the areas took only the height it asked for, about two thirds of the sheet, and cut the
// heading of its "Print" section in half.
TEST(LayoutScreensShots, TheEditorsFormRunsTheSheetsHeightWithItsHeadingsWhole) {
    for (const QSize& size : kLayoutSizes) {
        SCOPED_TRACE(size.width());
        AdminFixture f;
        f.engine.addStandardLayouts();
        RecordingHooks recorder;
        AdminView admin(f.state(), f.link, recorder.hooks());
        TemplatesPane* pane = showLayouts(admin, size);
        ASSERT_TRUE(pane);
        ASSERT_FALSE(pane->files().isEmpty());
        pane->edit(pane->files().first());
        LayoutEditorSheet* sheet = pane->editorSheet();
        ASSERT_TRUE(sheet && waitFor([sheet] { return sheet->artLoaded(); }));
        QTest::qWait(50);
        saveLayoutShot(admin.grab().toImage(), u"layouts-editor-form-"_s + QString::number(size.width()));

        auto* form = sheet->findChild<QScrollArea*>(u"layoutForm"_s);
        ASSERT_NE(form, nullptr);
        // As far down as the areas beside it reach.
        const int formBottom = form->mapTo(sheet, QPoint(0, form->height())).y();
        const int canvasBottom = sheet->canvas()->mapTo(sheet, QPoint(0, sheet->canvas()->height())).y();
        EXPECT_GE(formBottom, canvasBottom);
        // Each heading is either wholly in view or wholly below it, never cut.
        const QRect shown = form->viewport()->rect();
        for (FormSection* section : form->widget()->findChildren<FormSection*>()) {
            for (QLabel* label : section->findChildren<QLabel*>()) {
                if (label->text() != section->header()) {
                    continue;
                }
                SCOPED_TRACE(section->header().toStdString());
                const QRect at(label->mapTo(form->viewport(), QPoint(0, 0)), label->size());
                EXPECT_TRUE(shown.contains(at) || !shown.intersects(at))
                    << at.top() << ".." << at.bottom() << " in 0.." << shown.bottom();
            }
        }
        sheet->cancel();
    }
}

// A layout whose frame is a "data:" image: the frame row says so in one short line, inside the form; when
// the picture is cut short, it says below that it can't be read, still inside the form.
TEST(LayoutScreensShots, TheEditorNamesAnInlineFrameInItsRow) {
    AdminFixture f;
    const QByteArray whole = partyDesign();
    const struct {
        QString name;
        QByteArray art;
        QString shown;
        QString problem;
        QString shot;
    } cases[] = {
        {u"Inline frame"_s, whole, u"Inline image, 1800 \u00d7 1200"_s, QString(),
         u"layouts-editor-inline-frame-"_s},
        {u"Cut-short frame"_s, whole.left(whole.size() / 2), u"Inline image"_s,
         u"Can't be read: choose another frame."_s, u"layouts-editor-inline-unreadable-"_s},
    };
    for (const auto& c : cases) {
        Template layout = Template::makeNew(c.name);
        layout.photos = {Template::Slot(90, 90, 780, 900, SlotShape::rounded(0.2)),
                         Template::Slot(930, 90, 780, 900, SlotShape::ellipse())};
        layout.foreground = u"data:image/png;base64,"_s + QString::fromLatin1(c.art.toBase64());
        ASSERT_TRUE(f.state().store().save(layout, f.engine.layoutDir() + u'/' + c.shot + u"layout.json"_s));
    }
    for (const auto& c : cases) {
        for (const QSize& size : kLayoutSizes) {
            SCOPED_TRACE(c.name.toStdString() + " at " + std::to_string(size.width()));
            RecordingHooks recorder;
            AdminView admin(f.state(), f.link, recorder.hooks());
            TemplatesPane* pane = showLayouts(admin, size);
            ASSERT_TRUE(pane);
            const auto file =
                std::find_if(pane->files().begin(), pane->files().end(),
                             [&c](const TemplateFile& each) { return each.layout.name == c.name; });
            ASSERT_NE(file, pane->files().end());
            pane->edit(*file);
            LayoutEditorSheet* sheet = pane->editorSheet();
            ASSERT_TRUE(sheet && waitFor([sheet] { return sheet->artLoaded(); }));
            auto* form = sheet->findChild<QScrollArea*>(u"layoutForm"_s);
            ASSERT_NE(form, nullptr);
            QLabel* frame = sheet->frameNameLabel();
            NoticeLine* problem = sheet->frameProblemLine();
            // The row's lines are laid out once the read's answer is shown, and the form grows after them.
            QWidget* shownLine = c.problem.isEmpty() ? static_cast<QWidget*>(frame) : problem;
            settleLayouts(shownLine);
            form->ensureWidgetVisible(shownLine);
            QTest::qWait(50);
            saveLayoutShot(admin.grab().toImage(), c.shot + QString::number(size.width()));
            EXPECT_EQ(frame->text(), c.shown);
            EXPECT_EQ(problem->text(), c.problem);
            EXPECT_EQ(problem->isVisible(), !c.problem.isEmpty());
            for (QWidget* line : {static_cast<QWidget*>(frame), static_cast<QWidget*>(problem)}) {
                if (!line->isVisible()) {
                    continue;
                }
                const QRect at(line->mapTo(form->viewport(), QPoint(0, 0)), line->size());
                EXPECT_TRUE(form->viewport()->rect().contains(at))
                    << at.right() << " of " << form->viewport()->width() << ", " << at.bottom() << " of "
                    << form->viewport()->height();
            }
            EXPECT_TRUE(inside(sheet->chooseFrameButton(), &admin));
            sheet->cancel();
        }
    }
}
