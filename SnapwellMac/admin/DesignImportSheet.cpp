/*
 * Turns a picture file into a stored photo layout. The constructor builds the widgets and starts
 * analyse(), which decodes and analyses the bytes on a worker thread and then fills m_preview and
 * m_areas. From then on each change to the areas or the name runs refresh(), which works out from
 * the members what is visible and enabled. save() hands the picture, the name and, if they were
 * changed, the areas to the store. Both coroutines can outlive the sheet, so after their wait they
 * look at a QPointer or the shared cancel flag before they touch a member.
 */
#include "admin/DesignImportSheet.h"

#include "Platform/BoundedImage.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/EventScreenParts.h"
#include "admin/PhotoAreaCanvas.h"
#include "admin/PhotoAreaControls.h"
#include "camera/TetheredImage.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/PhotoAreaGeometry.h"
#include "uikit/Theme.h"

#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/qtconcurrenttask.h>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Omberly::Template;
namespace G = PhotoAreaGeometry;

namespace {

// Limit for the longer side of the picture that is analysed. A converted HEIF is also stored at
// this size, while other formats are stored as the bytes that came in.
constexpr qint64 kMaxDesignPixel = 3600;
constexpr int kCanvasHeight = 330;

const QString kUnusable =
    u"That file isn't an image we can use (or it's too large: 12,000 px a side at most)."_s;

// A HEIF file names its brand in the "ftyp" box at its start.
bool looksLikeHEIF(const QByteArray& data) {
    // The box size takes bytes 0 to 3, the box type 4 to 7 and the main brand 8 to 11, so fewer
    // than 12 bytes can't be judged.
    if (data.size() < 12 || data.mid(4, 4) != "ftyp") {
        return false;
    }
    // Only the main brand counts; the list of compatible brands that may follow it isn't read.
    static const QList<QByteArray> brands{"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"};
    return brands.contains(data.mid(8, 4));
}

// A HEIF design as the PNG the store can read, at most `kMaxDesignPixel` a side.
std::optional<std::pair<QImage, QByteArray>> fromHEIF(const QByteArray& data) {
    std::optional<QImage> image = TetheredImage::decodeWithImageIO(data);
    if (!image) {
        return std::nullopt;
    }
    // A picture of 4032 × 3024 is scaled down here, while one whose longer side is exactly 3600
    // stays as decoded.
    if (std::max(image->width(), image->height()) > kMaxDesignPixel) {
        image = ImageIOUtil::thumbnail(*image, kMaxDesignPixel);
        if (!image) {
            return std::nullopt;
        }
    }
    // Encoded from the scaled picture, so that the stored bytes have the same pixel size as the
    // image the areas are found in.
    const std::optional<QByteArray> png = TemplateImporter::encodePNG(*image);
    if (!png) {
        return std::nullopt;
    }
    return std::pair{*image, *png};
}

} // namespace

// Uses nothing but its arguments, which lets analyse() run it on a worker thread. Each step that
// fails ends it with an empty result: too many bytes, no decodable picture, or no template made
// from it.
std::optional<PreparedDesign> DesignImportSheet::prepare(const QByteArray& data, const QString& name) {
    // Checked before decoding, so that an oversized file costs no decoding work. Exactly
    // 80,000,000 bytes still pass.
    if (data.size() > LayoutImportDraft::maxBytes) {
        return std::nullopt;
    }
    QByteArray storeData = data;
    std::optional<QImage> image = Platform::decodeBounded(data, kMaxDesignPixel);
    // HEIF conversion is the second try, for bytes that the bounded decoder gave up on and that
    // name a HEIF brand. Only then do the bytes to store differ from those that were read.
    if (!image && looksLikeHEIF(data)) {
        if (std::optional<std::pair<QImage, QByteArray>> converted = fromHEIF(data)) {
            image = converted->first;
            storeData = converted->second;
        }
    }
    if (!image) {
        return std::nullopt;
    }
    const TemplateImporter::Analysis analysis = TemplateImporter::analyze(*image);
    const std::optional<TemplateImporter::Result> result =
        TemplateImporter::makeTemplate(name, *image, analysis);
    if (!result) {
        return std::nullopt;
    }
    return PreparedDesign{{*image, analysis, result->layout}, storeData};
}

DesignImportSheet::DesignImportSheet(LayoutImportDraft draft, TemplateStore& store,
                                     std::function<void(const TemplateFile&)> onSaved, QWidget* parent)
    : QWidget(parent), m_draft(std::move(draft)), m_store(store), m_onSaved(std::move(onSaved)) {
    setObjectName(u"designImportSheet"_s);
    QList<QPushButton*> buttons;
    QVBoxLayout* column = EventScreenParts::makeScreenColumn(u"Import a design"_s,
                                                             {u"Cancel"_s, u"Save layout"_s}, &buttons, this);
    // The buttons come in the order of the titles passed above, so a change to that list must be
    // matched here.
    m_cancel = buttons[0];
    m_save = buttons[1];
    AdminLook::makeProminent(m_save);

    // Canvas and controls are given the same m_areas, which is how an edit in one reaches the
    // other. The canvas goes into the outer column and not into the scroll area, so it stays in
    // view while the form scrolls.
    m_canvas = new PhotoAreaCanvas(m_areas, Theme::accent, this);
    m_canvas->setFixedHeight(kCanvasHeight);
    auto* canvasBox = new QVBoxLayout;
    canvasBox->setContentsMargins(20, 14, 20, 0);
    canvasBox->addWidget(m_canvas);
    column->addLayout(canvasBox);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    content->setObjectName(u"formColumn"_s);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(20, 14, 20, 20);
    body->setSpacing(16);

    m_failure = new NoticeLine(content);
    body->addWidget(m_failure);
    m_progressRow = new QWidget(content);
    m_progressRow->setMinimumHeight(200);
    auto* progress = new QHBoxLayout(m_progressRow);
    progress->addStretch(1);
    auto* spinner = new QProgressBar(m_progressRow);
    // An empty range makes the bar a busy indicator, since the analysis reports no progress.
    spinner->setRange(0, 0);
    spinner->setFixedWidth(80);
    spinner->setTextVisible(false);
    progress->addWidget(spinner);
    m_progress = makeText(u"Looking for photo areas\u2026"_s, m_progressRow, AdminLook::Sizes::body);
    m_progress->setWordWrap(false);
    progress->addWidget(m_progress);
    progress->addStretch(1);
    body->addWidget(m_progressRow);

    // Holds what makes sense only with an analysed design, so that refresh() can show or hide it
    // as one.
    m_details = new QWidget(content);
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(16);
    m_controls = new PhotoAreaControls(
        m_areas, [this] { reset(); }, m_details);
    details->addWidget(m_controls);
    m_status = new NoticeLine(m_details);
    details->addWidget(m_status);
    auto* nameRow = new FieldRow(u"Layout name"_s, false, m_details);
    m_name = nameRow->field();
    m_name->setText(m_draft.name);
    details->addWidget(nameRow);
    m_page = new ValueRow(u"Page"_s, {}, m_details);
    m_printsAs = new ValueRow(u"Prints as"_s, {}, m_details);
    details->addWidget(m_page);
    details->addWidget(m_printsAs);
    details->addWidget(
        makeText(u"Photos are taken in the order of the numbers, so the first shot goes in 1. Move, "
                 u"resize, add or remove areas above if they aren't where you want them, and pick a "
                 u"shape for each: an oval, a heart, a star, or an outline you draw yourself."_s,
                 m_details, AdminLook::Sizes::caption));
    body->addWidget(m_details);

    auto* help = new QWidget(content);
    auto* helpColumn = new QVBoxLayout(help);
    helpColumn->setContentsMargins(0, 6, 0, 0);
    helpColumn->setSpacing(8);
    for (
        const QString& paragraph :
        {u"In Canva choose Create a design \u2192 Custom size, in px: 1800 \u00d7 1200 for a 4\u00d76 print, "
         u"600 \u00d7 1800 for a 2\u00d76 strip (two per sheet), or 1200 \u00d7 1800 for a portrait 4\u00d76."_s,
         u"Draw your frame, but leave each photo area empty. Then Share \u2192 Download \u2192 PNG and tick "
         u"\u201cTransparent background\u201d. No Pro plan? Fill each photo area with pure green (#00FF00) "
         u"instead; we turn it transparent."_s,
         u"Keep important art away from the outer 3 mm: printers trim the edge."_s}) {
        helpColumn->addWidget(makeText(paragraph, help, AdminLook::Sizes::callout));
    }
    m_help = new DisclosureGroup(u"How to make one in Canva"_s, help, content);
    body->addWidget(m_help);
    body->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    // Connected once all widgets exist, because refresh() uses their pointers without null checks.
    connect(m_cancel, &QPushButton::clicked, this, &DesignImportSheet::cancel);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    connect(m_name, &QLineEdit::textChanged, this, &DesignImportSheet::refresh);
    connect(&m_areas, &PhotoAreaState::changed, this, &DesignImportSheet::refresh);
    // Shows the progress row first; analyse() then returns at its co_await and finishes later from
    // the event loop.
    refresh();
    analyse();
}

QCoro::Task<> DesignImportSheet::analyse() {
    if (m_loaded) {
        co_return;
    }
    const QPointer<DesignImportSheet> self(this);
    // The worker gets copies, so it needs neither the sheet nor its members, and the sheet may be
    // deleted while it runs.
    const QByteArray bytes = m_draft.data;
    const QString name = m_draft.name;
    QFuture<std::optional<PreparedDesign>> preparing =
        QtConcurrent::task([bytes, name] { return prepare(bytes, name); }).spawn();
    const std::optional<PreparedDesign> prepared = co_await preparing;
    // self is tested first because m_loaded can't be read once the sheet is gone. If two calls
    // overlap, the one that ends second stops here and can't overwrite areas the operator has
    // edited since.
    if (!self || m_loaded) {
        co_return;
    }
    m_loaded = true;
    if (prepared) {
        // Set before m_areas is filled: its changed signal runs refresh(), which shows the canvas
        // and details only when there is a preview.
        m_preview = prepared->preview;
        m_storeData = prepared->data;
        m_areas.setPage(prepared->preview.layout.page);
        m_canvas->setArt(prepared->preview.image);
        m_areas.setAreaList(prepared->preview.layout.photos);
    } else {
        m_failed = kUnusable;
        refresh();
    }
}

bool DesignImportSheet::placedByHand() const {
    return G::placedByHand(m_preview ? m_preview->layout.photos : QList<Template::Slot>(),
                           m_areas.areaList());
}

bool DesignImportSheet::canSave() const {
    // An empty name counts as blank too, since all_of is true for an empty range.
    const auto blank = [](const QString& text) {
        return std::all_of(text.begin(), text.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
    };
    return !m_saving && m_preview && !m_areas.areaList().isEmpty() && !m_areas.draft() &&
           !blank(m_name->text());
}

// Goes back to the areas the analysis found and drops any draft. The selection is cleared as well,
// as it could refer to an area that the restored list doesn't have.
void DesignImportSheet::reset() {
    m_areas.update(m_preview ? m_preview->layout.photos : QList<Template::Slot>(), std::nullopt);
    m_areas.setSelection(std::nullopt);
}

QCoro::Task<> DesignImportSheet::save() {
    if (m_saving || !canSave()) {
        co_return;
    }
    // Set before the wait, so that a second click or key press is turned away by canSave() while
    // the store is writing.
    m_saving = true;
    refresh();
    QString name = m_name->text();
    // Trims the same two characters that canSave() treats as blank, so a name that passed there
    // can't end up empty here. Spaces inside the name stay.
    while (!name.isEmpty() && (name.front() == u' ' || name.front() == u'\t')) {
        name.remove(0, 1);
    }
    while (!name.isEmpty() && (name.back() == u' ' || name.back() == u'\t')) {
        name.chop(1);
    }
    // No list means that the areas are still those the analysis found. Decided before the wait,
    // while the members are sure to exist.
    const std::optional<QList<Template::Slot>> photos =
        placedByHand() ? std::optional<QList<Template::Slot>>(m_areas.areaList()) : std::nullopt;
    const QPointer<DesignImportSheet> self(this);
    // A copy: the discard below runs also when the sheet and the booth's store went meanwhile.
    TemplateStore store = m_store;
    // The flag and the callback are copied for the same reason as the store: the code after the
    // wait may run without a sheet.
    const std::shared_ptr<bool> cancelled = m_cancelled;
    const std::function<void(const TemplateFile&)> onSaved = m_onSaved;
    auto importing = store.importDesignInBackground(m_storeData, name, photos);
    const std::optional<TemplateFile> stored = co_await importing;
    // Tested ahead of self, so that the stored layout is also taken back when the sheet has been
    // deleted after Cancel.
    if (*cancelled) {
        // The operator cancelled while it was written: nothing of it stays.
        if (stored) {
            store.discardImport(*stored);
        }
        co_return;
    }
    if (stored && onSaved) {
        // Also when the sheet went with its window meanwhile: the layout is stored, the booth should offer
        // it.
        onSaved(*stored);
    }
    if (!self) {
        co_return;
    }
    m_saving = false;
    // The preview stays and canSave() doesn't look at m_failed, so the operator can try again
    // after a failed save.
    if (!stored) {
        m_failed = u"Couldn't save the layout."_s;
    }
    refresh();
}

// Doesn't stop a running save(), which finds the flag set when its write ends. The signal comes
// last because a receiver may delete the sheet.
void DesignImportSheet::cancel() {
    *m_cancelled = true;
    emit cancelled();
}

// Picks one of three views: neither preview nor failure shows the progress row, a preview shows
// canvas and details, and a failure alone shows just its notice. A failed save has both, so the
// notice appears above the details.
void DesignImportSheet::refresh() {
    m_save->setEnabled(canSave());
    m_canvas->setVisible(m_preview.has_value());
    m_progressRow->setVisible(!m_preview && !m_failed);
    m_details->setVisible(m_preview.has_value());
    if (m_failed) {
        m_failure->set(u"exclamationmark.triangle.fill"_s, *m_failed, AdminLook::orange);
    } else {
        m_failure->clear();
    }
    if (!m_preview) {
        return;
    }
    const TemplateImporter::Analysis& analysis = m_preview->analysis;
    const bool none = std::holds_alternative<TemplateImporter::Mode::None>(analysis.mode.value);
    m_status->set(none ? u"exclamationmark.triangle.fill"_s : u"checkmark.circle.fill"_s,
                  G::statusText(analysis), none ? AdminLook::orange : Theme::text,
                  AdminLook::Sizes::headline);
    const Template::Size& page = m_preview->layout.page;
    m_page->setValue(QString::number(page.width) + u" \u00d7 "_s + QString::number(page.height) + u" px"_s);
    // A strip is half as wide as the sheet: two of 600 × 1800 side by side fill 1200 × 1800.
    m_printsAs->setValue(m_preview->layout.duplicateHorizontal
                             ? u"2\u00d76 in strip, printed two per 4\u00d76 sheet"_s
                             : u"4\u00d76 in"_s);
}

// takeSheetKey() decides which keys save or cancel; a key it doesn't take goes on to QWidget, so
// that the usual handling still applies.
void DesignImportSheet::keyPressEvent(QKeyEvent* event) {
    const bool taken = EventScreenParts::takeSheetKey(
        event,
        [this] {
            if (canSave()) {
                save();
            }
        },
        [this] { cancel(); });
    if (!taken) {
        QWidget::keyPressEvent(event);
    }
}

} // namespace Snapwell
