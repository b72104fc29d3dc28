/*
 * Edits one layout file on a working copy: names, page size, print options, frame image and photo
 * areas. The form writes into m_file, while the canvas and its controls share m_areas; working()
 * joins the two for saving and for spotting changes. Art is decoded, frames are imported and the
 * layout is saved in the background by coroutines that resume later, so each holds a guarded
 * pointer to the sheet and copies of what it needs. Frames imported during the visit are listed so
 * that unused ones can be removed on saving or discarding. The sheet asks to be closed through
 * closeRequested.
 */
#include "admin/LayoutEditorSheet.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/EventScreenParts.h"
#include "admin/PhotoAreaCanvas.h"
#include "admin/PhotoAreaControls.h"
#include "delivery/CUPSPrinter.h"
#include "imaging/ImageIOUtil.h"
#include "uikit/TextBox.h"
#include "uikit/Theme.h"

#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/qtconcurrenttask.h>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Omberly::Template;

namespace {

constexpr int kFormWidth = 340;
// A frame's file name is cut to this many characters: more would run past the form.
constexpr qsizetype kArtNameLength = 60;
const QString kPageSizeKey = u"PageSize"_s;
const QString kUnreadableArt = u"Can't be read: choose another frame."_s;

QLineEdit* addField(FormSection* section, const QString& title, QWidget* parent) {
    auto* row = new FieldRow(title, false, parent);
    section->addRow(row);
    return row->field();
}

} // namespace

// Turns the printer's check into a sentence for the user; nothing returned means that all options
// can be sent.
std::optional<QString> LayoutEditorSheet::printOptionProblem(const std::map<QString, QString>& options) {
    if (const std::optional<QString> refused = CUPSPrinter::refusedOption(options)) {
        return u"The print option "_s + *refused +
               u" can't go to the printer: use only letters, digits and . , : + - _ without spaces, "
               u"starting with a letter or digit."_s;
    }
    return std::nullopt;
}

std::optional<QString> LayoutEditorSheet::artName(const std::optional<QString>& reference,
                                                  const std::optional<QSize>& pixels) {
    // No reference and an empty one both mean no frame, and refresh() then hides the name line.
    if (!reference || reference->isEmpty()) {
        return std::nullopt;
    }
    if (reference->startsWith(QLatin1StringView("data:"))) {
        // The size becomes known only once loadArt() has decoded the picture, so an inline frame
        // first appears without it.
        if (!pixels) {
            return u"Inline image"_s;
        }
        return u"Inline image, "_s + QString::number(pixels->width()) + u" \u00d7 "_s +
               QString::number(pixels->height());
    }
    // The last part of the path, as QFileInfo names it; read as a view, since a reference from a layout
    // file may be of any length.
    const QStringView name = QStringView(*reference).sliced(reference->lastIndexOf(u'/') + 1);
    // At most 120 characters are copied before cutText() shortens them to 60, so an endless name
    // is never copied whole.
    return cutText(name.left(kArtNameLength * 2).toString(), kArtNameLength);
}

// The order matters: the areas are filled before the canvas and controls are built on them, and
// the form exists before the first refresh(), which writes to its widgets. m_opened is taken from
// m_file, as the parameter has been moved from by then, and stays as the state to compare with.
LayoutEditorSheet::LayoutEditorSheet(TemplateStore& store, TemplateFile file, std::function<void()> onSave,
                                     LayoutFileChooser chooseFile, QWidget* parent)
    : QWidget(parent), m_store(store), m_file(std::move(file)), m_opened(m_file.layout),
      m_onSave(std::move(onSave)), m_chooseFile(std::move(chooseFile)) {
    setObjectName(u"layoutEditorSheet"_s);
    m_areas.setPage(m_file.layout.page);
    m_areas.setAreaList(m_file.layout.photos);

    QList<QPushButton*> buttons;
    QVBoxLayout* column =
        EventScreenParts::makeScreenColumn(u"Edit Layout"_s, {u"Cancel"_s, u"Save"_s}, &buttons, this);
    // The buttons come back in the order of the titles passed above.
    m_cancel = buttons[0];
    m_save = buttons[1];
    AdminLook::makeProminent(m_save);
    m_problem = new NoticeLine(this);
    m_problem->setContentsMargins(20, 8, 20, 0);
    column->addWidget(m_problem);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The form runs the sheet's height and scrolls: at its own height it stopped in the middle of a section.
    row->addWidget(makeForm());

    auto* right = new QVBoxLayout;
    right->setContentsMargins(16, 14, 20, 14);
    right->setSpacing(10);
    m_canvas = new PhotoAreaCanvas(m_areas, Theme::accent, this);
    right->addWidget(m_canvas, 1);
    m_controls = new PhotoAreaControls(m_areas, {}, this);
    right->addWidget(m_controls);
    right->addWidget(
        makeText(u"Photos are taken in the order of the numbers. When you save, an area over solid "
                 u"art gets a window in its shape, so the photo shows through."_s,
                 this, AdminLook::Sizes::caption));
    row->addLayout(right, 1);
    column->addLayout(row, 1);

    connect(m_cancel, &QPushButton::clicked, this, &LayoutEditorSheet::cancel);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    // Any change of the areas, including a draft begun or ended, updates whether Save is
    // available.
    connect(&m_areas, &PhotoAreaState::changed, this, &LayoutEditorSheet::refresh);
    refresh();
    // Runs up to its first wait and then returns here, so the sheet appears without waiting for
    // the picture.
    loadArt();
}

QWidget* LayoutEditorSheet::makeForm() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"layoutForm"_s);
    scroll->setFixedWidth(kFormWidth);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(u"formColumn"_s);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(20, 14, 12, 14);
    form->setSpacing(EventScreenParts::sectionSpacing);

    const Template& layout = m_file.layout;
    auto* info = new FormSection(u"Info"_s, {}, content);
    m_name = addField(info, u"Name"_s, content);
    m_name->setText(layout.name);
    m_description = addField(info, u"Description"_s, content);
    m_description->setText(layout.description);
    form->addWidget(info);

    auto* page = new FormSection(u"Page size (px)"_s, {}, content);
    m_width = addField(page, u"Width"_s, content);
    m_height = addField(page, u"Height"_s, content);
    // Written with the user's locale, so 1800 may read "1,800"; commitNumber() reads it back with
    // the same locale.
    m_width->setText(QLocale().toString(layout.page.width));
    m_height->setText(QLocale().toString(layout.page.height));
    form->addWidget(page);

    auto* print = new FormSection(u"Print"_s, {}, content);
    m_pageSize = addField(print, u"CUPS PageSize"_s, content);
    const auto found = layout.printParams.find(kPageSizeKey);
    m_pageSize->setText(found == layout.printParams.end() ? QString() : found->second);
    m_duplicateHorizontal = new ToggleSwitch(u"Duplicate horizontally"_s, content);
    m_duplicateHorizontal->setChecked(layout.duplicateHorizontal);
    m_duplicateVertical = new ToggleSwitch(u"Duplicate vertically"_s, content);
    m_duplicateVertical->setChecked(layout.duplicateVertical);
    print->addRow(m_duplicateHorizontal);
    print->addRow(m_duplicateVertical);
    form->addWidget(print);

    auto* frame = new FormSection(u"Frame image"_s, {}, content);
    auto* frameRow = new QWidget(content);
    auto* frameColumn = new QVBoxLayout(frameRow);
    frameColumn->setContentsMargins(12, 8, 12, 8);
    frameColumn->setSpacing(4);
    m_chooseFrame = new QPushButton(u"Choose frame\u2026"_s, frameRow);
    m_chooseFrame->setAutoDefault(false);
    frameColumn->addWidget(m_chooseFrame, 0, Qt::AlignLeft);
    m_frameName = new QLabel(frameRow);
    m_frameName->setTextFormat(Qt::PlainText);
    m_frameName->setFont(AdminLook::font(AdminLook::Sizes::caption));
    m_frameName->setStyleSheet(u"color: "_s + AdminLook::css(Theme::muted) + u";"_s);
    frameColumn->addWidget(m_frameName);
    m_frameProblem = new NoticeLine(frameRow);
    frameColumn->addWidget(m_frameProblem);
    frame->addRow(frameRow);
    form->addWidget(frame);
    form->addStretch(1);
    scroll->setWidget(content);

    // textEdited reports only what the user types, so filling a field from code does not write
    // back into the layout.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) { m_file.layout.name = text; });
    connect(m_description, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_file.layout.description = text; });
    // The size is taken when editing ends, not per key: typing 1800 would otherwise resize the
    // canvas to 1, 18 and 180 on the way.
    connect(m_width, &QLineEdit::editingFinished, this,
            [this] { commitNumber(m_width, &Template::Size::width); });
    connect(m_height, &QLineEdit::editingFinished, this,
            [this] { commitNumber(m_height, &Template::Size::height); });
    connect(m_pageSize, &QLineEdit::textEdited, this, &LayoutEditorSheet::setPageSize);
    connect(m_duplicateHorizontal, &QAbstractButton::clicked, this,
            [this](bool on) { m_file.layout.duplicateHorizontal = on; });
    connect(m_duplicateVertical, &QAbstractButton::clicked, this,
            [this](bool on) { m_file.layout.duplicateVertical = on; });
    connect(m_chooseFrame, &QPushButton::clicked, this, [this] { chooseFrame(); });
    return scroll;
}

// Takes a pointer to the member so that width and height share one routine. Text that is no whole
// number leaves the layout alone.
void LayoutEditorSheet::commitNumber(QLineEdit* field, qint64 Template::Size::*side) {
    bool ok = false;
    const qint64 value = QLocale().toLongLong(field->text().trimmed(), &ok);
    if (ok) {
        // Any whole number is kept as typed; the save raises the page to its least size, and the
        // canvas meanwhile reads a side below 1 as 1.
        m_file.layout.page.*side = value;
        m_areas.setPage(m_file.layout.page);
    }
    // Runs in both cases: after "24x" the last good number returns, and a plain 2400 gets the
    // locale's grouping.
    field->setText(QLocale().toString(m_file.layout.page.*side));
}

void LayoutEditorSheet::setPageSize(const QString& text) {
    // An emptied field leaves the page size to the printer: an empty option would be refused.
    if (text.isEmpty()) {
        m_file.layout.printParams.erase(kPageSizeKey);
    } else {
        // Replaces this one option and leaves the layout's other print options as they were.
        m_file.layout.printParams[kPageSizeKey] = text;
    }
    // Typing can only take a shown problem away, once all options pass; a new one is reported when
    // saving, not in the middle of a word.
    if (m_problem->text().isEmpty() == false && !printOptionProblem(m_file.layout.printParams)) {
        m_problem->clear();
    }
}

// The area list in m_file.layout is still the one from opening, so code that needs the edited
// layout has to come through here.
Template LayoutEditorSheet::working() const {
    Template layout = m_file.layout;
    layout.photos = m_areas.areaList();
    return layout;
}

void LayoutEditorSheet::refresh() {
    // An unfinished area blocks saving. Both buttons are off during a save, and the keyboard
    // handling relies on these same states.
    m_save->setEnabled(!m_saving && !m_areas.draft());
    m_cancel->setEnabled(!m_saving);
    const std::optional<QString> frame = artName(m_file.layout.foreground, m_inlineFrameSize);
    m_frameName->setVisible(frame.has_value());
    if (frame) {
        m_frameName->setText(*frame);
    }
    // Said as the design's failures are, under the name: this frame would print as nothing.
    if (frame && m_frameUnreadable) {
        m_frameProblem->set(u"exclamationmark.triangle.fill"_s, kUnreadableArt, AdminLook::orange,
                            AdminLook::Sizes::caption);
    } else {
        m_frameProblem->clear();
    }
}

namespace {
// Returns a reference to the static pointer, so the setter below can assign through it; while it
// is null, artPool() falls back to the global pool.
QThreadPool*& artPoolForTesting() {
    static QThreadPool* pool = nullptr;
    return pool;
}
QThreadPool* artPool() {
    QThreadPool* pool = artPoolForTesting();
    return pool != nullptr ? pool : QThreadPool::globalInstance();
}
} // namespace

void LayoutEditorSheet::setArtPoolForTesting(QThreadPool* pool) {
    artPoolForTesting() = pool;
}

QCoro::Task<> LayoutEditorSheet::loadArt() {
    const QPointer<LayoutEditorSheet> self(this);
    // Each read takes a new number. If a frame is chosen while the first read is still running,
    // that read comes back with 1 against a counter of 2 and is dropped, whichever finishes first.
    const quint64 number = ++m_artRead;
    // The worker gets copies of the store and layout and never touches the sheet, which may change
    // or go meanwhile.
    const Template layout = m_file.layout;
    struct ArtRead {
        std::optional<QImage> art;
        std::optional<QSize> inlineFrame;
        bool frameUnreadable = false;
    };
    // The design or frame is decoded with the store's bounds, off the GUI thread. The frame is what prints:
    // it is read whole also when its design stands in for it on the canvas, as a picture cut short can
    // still show its size in its header.
    QFuture<ArtRead> reading =
        QtConcurrent::task([store = m_store, layout] {
            ArtRead read;
            const std::optional<QString> frame = store.resolvedArt(layout.foreground);
            const std::optional<QImage> picture =
                frame && !frame->isEmpty() ? ImageIOUtil::decodeWholeArt(*frame) : std::nullopt;
            // The canvas prefers the design when there is one; the frame picture is shown only
            // without it.
            read.art = layout.design ? store.designArt(layout) : picture;
            if (frame && !frame->isEmpty()) {
                // Reported only when a frame is named: a layout without one has nothing to fail.
                read.frameUnreadable = !picture;
                if (picture && frame->startsWith(QLatin1StringView("data:"))) {
                    read.inlineFrame = picture->size();
                }
            }
            return read;
        })
            .onThreadPool(*artPool())
            .spawn();
    const ArtRead read = co_await reading;
    // The pointer has to be tested first, since reading m_artRead of a sheet that is gone would be
    // invalid.
    if (!self || number != m_artRead) {
        co_return;
    }
    m_canvas->setArt(read.art);
    m_inlineFrameSize = read.inlineFrame;
    m_frameUnreadable = read.frameUnreadable;
    m_artLoaded = true;
    refresh();
}

QCoro::Task<> LayoutEditorSheet::chooseFrame() {
    if (!m_chooseFile) {
        co_return;
    }
    const std::optional<QString> chosen =
        m_chooseFile(u"Choose frame"_s, u"Frame images (*.png *.jpg *.jpeg)"_s);
    if (!chosen || chosen->isEmpty()) {
        co_return;
    }
    const QPointer<LayoutEditorSheet> self(this);
    // A copy of the store: the sheet, and at the end the booth's store, may go before the frame is in.
    TemplateStore store = m_store;
    // Name and path are copied for the worker, as the user can go on editing the name during the
    // import.
    const QString name = m_file.layout.name;
    const QString source = *chosen;
    // The copy reads and checks the picture: bounded, and not on the GUI thread.
    QFuture<std::optional<QString>> copying =
        QtConcurrent::task([store, source, name]() mutable { return store.importArt(source, name); }).spawn();
    const std::optional<QString> copy = co_await copying;
    if (!copy) {
        co_return;
    }
    if (!self) {
        // The sheet went meanwhile: its copy is no one's.
        store.removeArtIfUnused({*copy});
        co_return;
    }
    m_file.layout.foreground = *copy;
    // Both values describe the previous frame; they are cleared before refresh() so its size or
    // error does not appear beside the new name. loadArt() fills them in again.
    m_inlineFrameSize.reset();
    m_frameUnreadable = false;
    // Remembered so that save() and discard() can offer it for removal, even if another frame
    // replaces it later.
    m_importedArt.append(*copy);
    // With the design still set, loadArt() would go on showing it instead of the frame just
    // chosen.
    m_file.layout.design.reset();
    refresh();
    auto loading = loadArt();
    co_await loading;
}

QCoro::Task<> LayoutEditorSheet::save() {
    // The button is disabled in these cases, but a second call from elsewhere would still start a
    // parallel save.
    if (m_saving || m_areas.draft()) {
        co_return;
    }
    const Template layout = working();
    // Checked before anything is written: a refused option leaves the file as it was and the sheet
    // open with its message.
    if (const std::optional<QString> problem = printOptionProblem(layout.printParams)) {
        m_problem->set(u"exclamationmark.triangle.fill"_s, *problem, AdminLook::orange);
        co_return;
    }
    m_problem->clear();
    m_saving = true;
    refresh();
    const QPointer<LayoutEditorSheet> self(this);
    // A copy of the store: the save ends also when the sheet and the booth's store went meanwhile.
    TemplateStore store = m_store;
    const QString url = m_file.url;
    const QStringList imported = m_importedArt;
    // Copied out of the sheet before the wait, because the steps after a successful save run even
    // when the sheet is gone.
    const std::function<void()> onSave = m_onSave;
    auto saving = store.saveLayoutInBackground(layout, url);
    const std::optional<TemplateFile> saved = co_await saving;
    if (saved) {
        // Comes after the save, when the stored layout already names its frame. If the user tried
        // frame A and then B, both are in the list although the layout uses only B.
        store.removeArtIfUnused(imported);
        if (onSave) {
            onSave();
        }
    }
    if (!self) {
        co_return;
    }
    // Reset before refresh(), which otherwise would keep Save and Cancel disabled after a failure.
    m_saving = false;
    refresh();
    if (!saved) {
        auto* alert = new QMessageBox(this);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setIconPixmap(
            AdminLook::symbol(u"exclamationmark.triangle.fill"_s, 30, AdminLook::orange, this));
        alert->setText(u"This layout couldn't be saved"_s);
        alert->setInformativeText(u"Check that the computer has free space, then try again."_s);
        alert->addButton(QMessageBox::Ok);
        AdminLook::apply(alert);
        m_alert = alert;
        // open() shows the alert without blocking, so the coroutine ends here while the sheet
        // stays open with its edits, ready for another try.
        alert->open();
        co_return;
    }
    emit closeRequested();
}

bool LayoutEditorSheet::hasChanges() const {
    // Compares contents, not keystrokes: a name changed and typed back counts as unchanged. An
    // imported frame always counts, since its file has to be dealt with.
    return !m_importedArt.isEmpty() || working() != m_opened;
}

void LayoutEditorSheet::cancel() {
    // A running save may still use this visit's frames: Cancel waits for it (the button is disabled).
    if (m_saving) {
        return;
    }
    if (!hasChanges()) {
        discard();
        return;
    }
    // A question is already open, so pressing Cancel or its key again does not stack a second one.
    if (m_discardQuestion) {
        return;
    }
    QPushButton* discarding = nullptr;
    QMessageBox* question = EventScreenParts::makeDiscardQuestion(
        u"Discard changes to this layout?"_s, u"The changes you made since opening it haven't been saved."_s,
        &discarding, this);
    connect(question, &QMessageBox::buttonClicked, this, [this, discarding](QAbstractButton* clicked) {
        // Any other button just closes the question and leaves the edits in place.
        if (clicked == discarding) {
            discard();
        }
    });
    m_discardQuestion = question;
    question->open();
}

void LayoutEditorSheet::discard() {
    // Checked again because the answer to the question arrives later than the check in cancel().
    if (m_saving) {
        return;
    }
    m_store.removeArtIfUnused(m_importedArt);
    // Emptied so that the same frames are not handed over for removal twice.
    m_importedArt.clear();
    emit closeRequested();
}

// The sheet's keys follow the buttons: a disabled Save or Cancel does nothing from the keyboard
// either. Keys not taken here go on to the usual handling.
void LayoutEditorSheet::keyPressEvent(QKeyEvent* event) {
    const bool taken = EventScreenParts::takeSheetKey(
        event,
        [this] {
            if (m_save->isEnabled()) {
                save();
            }
        },
        [this] {
            if (m_cancel->isEnabled()) {
                cancel();
            }
        });
    if (!taken) {
        QWidget::keyPressEvent(event);
    }
}

} // namespace Snapwell
