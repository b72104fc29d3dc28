/*
 * Shows the stored layouts as a list of cards and opens an editor or an import sheet over that
 * list. Each reading of the list runs on a worker thread, and its result comes back to the GUI
 * thread, where the cards are rebuilt and the booth's own templates reloaded. A design file,
 * chosen or dropped, is read the same way and becomes a draft in an import sheet. Saves, imports
 * and deletions all end in a new reading instead of patching the cards. Work that outlives the
 * pane is guarded by weak pointers, which are tested after every wait before a member is touched.
 */
#include "admin/TemplatesPane.h"

#include "Omberly/LayoutSummary.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/EventScreenParts.h"
#include "admin/OperatorFileDialog.h"
#include "admin/SheetStack.h"
#include "booth/engine/AppState.h"
#include "guest/SelectFormatView.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/PhotoAreaGeometry.h"
#include "uikit/TextBox.h"
#include "uikit/Theme.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtConcurrent/qtconcurrenttask.h>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
namespace G = PhotoAreaGeometry;

namespace {

constexpr int kThumbnail = 72;
// Thumbnails are kept at twice their side, for sharp drawing on a dense screen.
constexpr qint64 kThumbnailPixels = 2 * kThumbnail;
const QString kCouldntRead = u"Couldn't read that file."_s;
// Layout files left out of the list: this many are named, each cut to this length.
constexpr qsizetype kLeftOutNamed = 3;
constexpr qsizetype kLeftOutNameLength = 60;

// A layout's framed preview in its thumbnail square.
class LayoutThumbnail : public QWidget {
public:
    // The summary and image are held by value, so the thumbnail can repaint long after the reading
    // it came from is gone.
    LayoutThumbnail(Omberly::LayoutSummary summary, QImage art, QColor accent, QWidget* parent)
        : QWidget(parent), m_summary(std::move(summary)), m_art(std::move(art)), m_accent(std::move(accent)) {
        setFixedSize(kThumbnail, kThumbnail);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        paintLayoutPreview(painter, QRectF(rect()), m_summary, m_art, QImage(), m_accent);
    }

private:
    Omberly::LayoutSummary m_summary;
    QImage m_art;
    QColor m_accent;
};

} // namespace

// ---- Card ----------------------------------------------------------------------------------------------

LayoutCard::LayoutCard(const TemplateFile& file, const QImage& art, const QColor& accent, QWidget* parent)
    : QWidget(parent), m_file(file) {
    setObjectName(u"layoutCard"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(14);
    // Only the last suffix is dropped: "party.v2.json" gives "party.v2".
    const QString base = QFileInfo(file.url).completeBaseName();
    row->addWidget(new LayoutThumbnail(Omberly::LayoutSummary(base, file.layout), art, accent, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // This stretch and the equal one after the caption centre the two lines against the thumbnail,
    // whatever height the caption wraps to.
    texts->addStretch(1);
    auto* name = new QLabel(file.layout.name, this);
    // A layout's name is free text, so it is shown as typed; a label left to guess could render
    // markup found in it.
    name->setTextFormat(Qt::PlainText);
    name->setFont(AdminLook::font(AdminLook::Sizes::headline, QFont::DemiBold));
    texts->addWidget(name);
    m_caption = makeText(G::layoutCaption(file.layout, file.id()), this, AdminLook::Sizes::caption);
    texts->addWidget(m_caption);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    m_edit = new QPushButton(u"Edit"_s, this);
    // Without this, Return could press the button when the pane sits inside a dialog.
    m_edit->setAutoDefault(false);
    m_edit->setAccessibleName(u"Edit "_s + file.layout.name);
    m_delete = new QPushButton(this);
    m_delete->setAutoDefault(false);
    m_delete->setIcon(QIcon(AdminLook::symbol(u"trash"_s, 15, Theme::cancel, this)));
    m_delete->setToolTip(u"Delete layout"_s);
    // The button has an icon and no text, so this is what a screen reader has to announce.
    m_delete->setAccessibleName(u"Delete layout"_s);
    AdminLook::makeDestructive(m_delete);
    row->addWidget(m_edit);
    row->addWidget(m_delete);
    // The card only passes the clicks on. The pane decides which file they concern when it
    // connects these signals in showList().
    connect(m_edit, &QPushButton::clicked, this, &LayoutCard::editRequested);
    connect(m_delete, &QPushButton::clicked, this, &LayoutCard::deleteRequested);
}

void LayoutCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AdminLook::card);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

// ---- Pane ----------------------------------------------------------------------------------------------

TemplatesPane::TemplatesPane(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setObjectName(u"templatesPane"_s);
    setAcceptDrops(true);
    // The editor sheet is given this same chooser, so a folder used in either place is where the
    // next chooser opens. Cancelling leaves the remembered folder as it was.
    chooseFile = [this](const QString& caption, const QString& filter) -> std::optional<QString> {
        std::optional<QString> chosen =
            OperatorFileDialog::chooseFile(this, caption, chooserFolder(), filter);
        if (chosen) {
            m_lastFolder = QFileInfo(*chosen).absolutePath();
        }
        return chosen;
    };

    m_stack = SheetStack::filling(this);

    m_listPage = m_stack->listPage();
    auto* page = new QVBoxLayout(m_listPage);
    page->setContentsMargins(20, 20, 20, 0);
    page->setSpacing(12);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(10);
    m_count = makeText(QString(), m_listPage, AdminLook::Sizes::body);
    m_count->setWordWrap(false);
    m_count->setObjectName(u"layoutCount"_s);
    bar->addWidget(m_count);
    bar->addStretch(1);
    m_error = new QLabel(m_listPage);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setFont(AdminLook::font(AdminLook::Sizes::caption));
    m_error->setStyleSheet(u"color: "_s + AdminLook::css(AdminLook::orange) + u";"_s);
    bar->addWidget(m_error);
    m_import = new QPushButton(u"Import design\u2026"_s, m_listPage);
    m_import->setAutoDefault(false);
    m_import->setIcon(QIcon(AdminLook::symbol(u"square.and.arrow.down"_s, 14, Theme::text, m_listPage)));
    m_import->setToolTip(u"Turn a PNG exported from Canva into a layout"_s);
    m_new = new QPushButton(u"New layout"_s, m_listPage);
    m_new->setAutoDefault(false);
    m_new->setIcon(QIcon(AdminLook::symbol(u"plus"_s, 14, Theme::text, m_listPage, QFont::DemiBold)));
    AdminLook::makeProminent(m_new);
    bar->addWidget(m_import);
    bar->addWidget(m_new);
    page->addLayout(bar);
    m_leftOut = new NoticeLine(m_listPage);
    m_leftOut->setObjectName(u"layoutsLeftOut"_s);
    m_leftOut->setMaximumLines(3);
    m_leftOut->hide();
    page->addWidget(m_leftOut);

    auto* scroll = new QScrollArea(m_listPage);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An ever-present bar keeps the cards from changing width when the list grows past the visible
    // height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_listContent = new QWidget(scroll);
    m_listContent->setObjectName(u"formColumn"_s);
    m_list = new QVBoxLayout(m_listContent);
    m_list->setContentsMargins(0, 0, 8, 20);
    m_list->setSpacing(10);
    // The stretch stays the last item and pushes the cards to the top. showList() inserts the
    // cards by index in front of it.
    m_list->addStretch(1);
    scroll->setWidget(m_listContent);
    page->addWidget(scroll, 1);

    // The dashed outline over the pane while files are dragged over it.
    m_dropOverlay = EventScreenParts::makeOverlay(
        [](QPainter& painter, const QSizeF& size) {
            QPen pen(Theme::accent, 3);
            // Dash lengths count in pen widths: 8/3 of a 3-point pen gives dashes and gaps of 8
            // points.
            pen.setDashPattern({8.0 / 3, 8.0 / 3});
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(TemplatesPane::dropOutline(size), 12, 12);
        },
        this);
    m_dropOverlay->hide();

    connect(m_import, &QPushButton::clicked, this, &TemplatesPane::chooseDesign);
    connect(m_new, &QPushButton::clicked, this, &TemplatesPane::newTemplate);
    refreshBar();
}

// The folder last used by the chooser or a drop comes first, then Pictures, then the home folder.
QString TemplatesPane::chooserFolder() const {
    if (!m_lastFolder.isEmpty()) {
        return m_lastFolder;
    }
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The system can name a Pictures folder that does not exist on disk, so it is checked before
    // use.
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

QRectF TemplatesPane::dropOutline(const QSizeF& size) {
    // Stroked along the inside of a rectangle 8 points in from the pane's edges.
    return QRectF(QPointF(0, 0), size).adjusted(8 + 1.5, 8 + 1.5, -8 - 1.5, -8 - 1.5);
}

void TemplatesPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window returns.
    // Only a show made by the application reads the list again.
    if (!event->spontaneous()) {
        reload();
    }
}

void TemplatesPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay belongs to no layout, so it has to follow the pane's size by hand.
    m_dropOverlay->setGeometry(rect());
}

// Runs on a worker thread, so it is static and works only with the store passed in. It must not
// touch widgets or members of the pane.
TemplatesPane::Reading TemplatesPane::readList(const TemplateStore& store) {
    const TemplateStore::Listing listing = store.listing();
    Reading reading;
    reading.leftOut = listing.leftOut;
    QList<Listed>& listed = reading.listed;
    for (const TemplateFile& file : listing.files) {
        // The image stays null when a layout has no foreground or its art can't be decoded or
        // scaled. The layout is listed all the same.
        QImage art;
        if (file.layout.foreground) {
            if (std::optional<QImage> decoded = ImageIOUtil::decodeArt(*file.layout.foreground)) {
                art = ImageIOUtil::thumbnail(*decoded, kThumbnailPixels).value_or(QImage());
            }
        }
        listed.append({file, art});
    }
    return reading;
}

// Callers drop the returned task: a QCoro task starts at once and runs on without being held.
// Everything after the wait is back on the GUI thread.
QCoro::Task<> TemplatesPane::reload() {
    const QPointer<TemplatesPane> self(this);
    // Each reading takes the next number, so that the newest wins. If reading 4 finishes after
    // reading 5 has begun, the counter stands at 5 and the older result is discarded.
    const quint64 number = ++m_listRead;
    // The folder listing and the thumbnails' decoding run off the GUI thread, on a copy of the store.
    QFuture<Reading> reading =
        QtConcurrent::task([store = m_state.store()] { return readList(store); }).spawn();
    const Reading read = co_await reading;
    // The pane is tested first because the counter is one of its members and can't be read once it
    // is gone.
    if (!self || number != m_listRead) {
        co_return;
    }
    showList(read.listed);
    showLeftOut(read.leftOut);
    m_state.reloadTemplates();
}

void TemplatesPane::showList(const QList<Listed>& listed) {
    m_files.clear();
    // cards() returns a list of its own, so items can leave the layout during the loop.
    for (LayoutCard* card : cards()) {
        m_list->removeWidget(card);
        // Deletion waits for the event loop. Until then a card taken out of the layout would still
        // be painted at its old place, over the new ones.
        card->hide();
        card->deleteLater();
    }
    const QColor accent = accentColor(m_state.activeEvent());
    qsizetype at = 0;
    for (const Listed& each : listed) {
        m_files.append(each.file);
        auto* card = new LayoutCard(each.file, each.art, accent, m_listContent);
        // The lambdas keep their own copy of the file, since the list being walked belongs to the
        // reading and ends with it.
        const TemplateFile file = each.file;
        connect(card, &LayoutCard::editRequested, this, [this, file] { edit(file); });
        connect(card, &LayoutCard::deleteRequested, this, [this, file] { askToDelete(file); });
        m_list->insertWidget(int(at++), card);
    }
    AdminLook::adoptFonts(m_listContent);
    // From here on the bar shows a count. Before the first reading it stays blank instead of
    // claiming there are no layouts.
    m_loaded = true;
    refreshBar();
}

QString TemplatesPane::leftOutText(const QStringList& names) {
    if (names.isEmpty()) {
        return {};
    }
    // A name from the disk can be of any length: each is cut, and only the first few are named.
    QStringList shown;
    // first() must not be asked for more names than there are, hence the smaller of the two
    // numbers.
    for (const QString& name : names.first(std::min<qsizetype>(names.size(), kLeftOutNamed))) {
        shown << u"\u201c"_s + cutText(name, kLeftOutNameLength) + u"\u201d"_s;
    }
    // With five names, three are quoted and "2 more" closes the list; with exactly three, nothing
    // is added.
    if (names.size() > kLeftOutNamed) {
        shown << QString::number(names.size() - kLeftOutNamed) + u" more"_s;
    }
    // The joining words are fixed to English to match the sentence around them, whatever language
    // the computer uses.
    const QString list = QLocale(QLocale::English).createSeparatedList(shown);
    // The wording follows the full number of names, not the number of entries shown.
    return names.size() == 1
               ? u"Not listed: "_s + list + u" in the layouts folder isn't a layout this booth can read."_s
               : u"Not listed: "_s + list + u" in the layouts folder aren't layouts this booth can read."_s;
}

void TemplatesPane::showLeftOut(const QStringList& names) {
    m_leftOutNames = names;
    if (names.isEmpty()) {
        m_leftOut->clear();
    } else {
        m_leftOut->set(u"exclamationmark.triangle.fill"_s, leftOutText(names), AdminLook::orange,
                       AdminLook::Sizes::caption);
    }
    m_leftOut->setVisible(!names.isEmpty());
}

void TemplatesPane::changed() {
    reload();
}

void TemplatesPane::refreshBar() {
    m_count->setText(m_loaded ? G::layoutCount(m_files.size()) : QString());
    m_error->setVisible(m_importError.has_value());
    m_error->setText(m_importError.value_or(QString()));
}

QList<LayoutCard*> TemplatesPane::cards() const {
    QList<LayoutCard*> out;
    for (int i = 0; i < m_list->count(); ++i) {
        // The closing stretch is a layout item without a widget; the cast turns that null into
        // null and skips it.
        if (auto* card = qobject_cast<LayoutCard*>(m_list->itemAt(i)->widget())) {
            out.append(card);
        }
    }
    return out;
}

void TemplatesPane::chooseDesign() {
    // The chooser is a replaceable function, and calling an empty one would throw.
    if (!chooseFile) {
        return;
    }
    if (const std::optional<QString> chosen =
            chooseFile(u"Choose the design you exported (PNG with transparent photo areas works best)"_s,
                       u"Designs (*.png *.jpg *.jpeg *.heic *.heif)"_s)) {
        openDesign(*chosen);
    }
}

// The path is taken by value because the coroutine outlives the call; a reference could dangle
// after the wait.
QCoro::Task<> TemplatesPane::openDesign(QString path) {
    const QPointer<TemplatesPane> self(this);
    // Counts the files being read. It goes down again after the wait, before success or failure is
    // decided, so both ways out leave it balanced.
    ++m_reading;
    // The file is measured and read off the GUI thread, never beyond the bound.
    QFuture<std::optional<QByteArray>> reading =
        QtConcurrent::task([path]() -> std::optional<QByteArray> {
            QFile file(path);
            // A drop that is not a local file arrives as an empty path. It fails here and so gets
            // the same message as an unreadable file.
            if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
                return std::nullopt;
            }
            const qint64 size = file.size();
            if (size < 0 || size > LayoutImportDraft::maxBytes) {
                return std::nullopt;
            }
            // The file may grow after it was measured. Asking for one byte beyond the bound
            // reveals that, while memory use stays limited.
            QByteArray bytes = file.read(LayoutImportDraft::maxBytes + 1);
            if (file.error() != QFileDevice::NoError || bytes.size() > LayoutImportDraft::maxBytes) {
                return std::nullopt;
            }
            return bytes;
        }).spawn();
    const std::optional<QByteArray> bytes = co_await reading;
    if (!self) {
        co_return;
    }
    --m_reading;
    if (!bytes) {
        m_importError = kCouldntRead;
        refreshBar();
        // Chosen in place of a file that can't be used: back to the list, where the bar says why.
        if (importSheet()) {
            closeSheet();
        }
        co_return;
    }
    // A file that could be read clears the message left by an earlier failure.
    m_importError.reset();
    refreshBar();
    LayoutImportDraft draft;
    draft.data = *bytes;
    draft.name = G::suggestedName(QFileInfo(path).fileName());
    // The pane keeps a copy to recognise the sheet's draft later. The draft itself is moved into
    // the sheet below, so its id is taken before that.
    m_importing = draft;
    m_editing.reset();
    const QUuid id = draft.id;
    // The import may end after the pane and the booth went.
    const QPointer<AppState> state(&m_state);
    auto* sheet = new DesignImportSheet(
        std::move(draft), m_state.store(),
        [self, state, id](const TemplateFile&) {
            // The booth's templates are reloaded even when the pane is gone. If the pane lives,
            // importEnded() also refreshes its cards.
            if (state) {
                state->reloadTemplates();
            }
            if (TemplatesPane* pane = self.data()) {
                pane->importEnded(id, true);
            }
        },
        m_stack);
    connect(sheet, &DesignImportSheet::cancelled, this, [this, id] { importEnded(id, false); });
    // The present sheet stays open while another file is chosen and read. It gives way only when
    // the new sheet opens, or closes if the file can't be used.
    connect(sheet, &DesignImportSheet::chooseAnotherFile, this, &TemplatesPane::chooseDesign);
    openSheet(sheet);
}

void TemplatesPane::importEnded(const QUuid& id, bool saved) {
    // Only the sheet of this draft closes: a newer one stays open.
    if (m_importing && m_importing->id == id) {
        closeSheet();
    }
    if (saved) {
        changed();
    }
}

void TemplatesPane::newTemplate() {
    const std::optional<TemplateFile> created = m_state.store().createNew(u"New Layout"_s);
    if (!created) {
        return;
    }
    // The editor opens at once on the new file, while the list behind it is read again in the
    // background.
    edit(*created);
    changed();
}

void TemplatesPane::edit(const TemplateFile& file) {
    // One sheet is open at a time, so the record of an edit replaces that of an import;
    // openDesign() does the reverse.
    m_editing = file;
    m_importing.reset();
    const QPointer<TemplatesPane> self(this);
    // The save may end after the pane and the booth went.
    const QPointer<AppState> state(&m_state);
    auto* sheet = new LayoutEditorSheet(
        m_state.store(), file,
        [self, state] {
            // A living pane reloads the booth's templates at the end of its own reading, so the
            // direct call is needed only when the pane is gone.
            if (TemplatesPane* pane = self.data()) {
                pane->changed();
            } else if (state) {
                state->reloadTemplates();
            }
        },
        chooseFile, m_stack);
    connect(sheet, &LayoutEditorSheet::closeRequested, this, [this, sheet] {
        // A sheet that was put away exists until the event loop deletes it. A late request from it
        // must not close the sheet that took its place.
        if (m_stack->sheet() == sheet) {
            closeSheet();
        }
    });
    openSheet(sheet);
}

void TemplatesPane::openSheet(QWidget* sheet) {
    m_stack->openSheet(sheet);
    // Drops are taken only on the list, so an outline still showing is removed when a sheet covers
    // it.
    setDropTargeted(false);
}

// Both records are cleared whichever kind of sheet was open, so a later importEnded() finds no
// draft to match.
void TemplatesPane::closeSheet() {
    m_editing.reset();
    m_importing.reset();
    m_stack->closeSheet();
}

LayoutEditorSheet* TemplatesPane::editorSheet() const {
    // The cast gives null both when the list shows and when the open sheet is of the other kind.
    return qobject_cast<LayoutEditorSheet*>(m_stack->sheet());
}

DesignImportSheet* TemplatesPane::importSheet() const {
    return qobject_cast<DesignImportSheet*>(m_stack->sheet());
}

void TemplatesPane::askToDelete(const TemplateFile& file) {
    // The file is set aside before the question opens, because the answer arrives later, through
    // the box's signal, and carries only the button.
    m_delete.wait(file);
    // The store moves the files to the Trash when it can: say so rather than that nothing brings them back.
    const QString detail =
        m_state.store().trashOnDelete()
            ? u"Events that use this layout will no longer offer it. Its files go to the "
              u"Trash, where you can restore them."_s
            : u"Events that use this layout will no longer offer it. This can't be undone."_s;
    QPushButton* remove = nullptr;
    QMessageBox* box = EventScreenParts::makeDeleteQuestion(
        u"exclamationmark.triangle.fill"_s, u"Delete \u201c"_s + file.layout.name + u"\u201d?"_s, detail,
        u"Delete layout"_s, &remove, this);
    // The lambda copies the button's pointer, so this connection must come after
    // makeDeleteQuestion() has filled it in.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked == remove) {
            confirmDelete();
        } else {
            // Any button other than the delete button drops the waiting file, so no later
            // confirmation can act on it.
            m_delete.forget();
        }
    });
    m_delete.open(box, this);
}

void TemplatesPane::confirmDelete() {
    // Nothing happens when no file is waiting.
    if (const std::optional<TemplateFile> file = m_delete.take()) {
        m_state.store().deleteLayout(file->url);
        changed();
    }
}

void TemplatesPane::setDropTargeted(bool targeted) {
    m_dropTargeted = targeted;
    m_dropOverlay->setGeometry(rect());
    m_dropOverlay->setVisible(targeted);
    // Raising puts the outline above the stack, which fills the same area of the pane.
    m_dropOverlay->raise();
}

void TemplatesPane::dragEnterEvent(QDragEnterEvent* event) {
    // While a sheet is open a drag is refused, so a dropped design can't replace work in progress.
    if (m_stack->currentWidget() == m_listPage && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        setDropTargeted(true);
        return;
    }
    event->ignore();
}

void TemplatesPane::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    setDropTargeted(false);
}

void TemplatesPane::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the outline has to be removed here, before any
    // early return.
    setDropTargeted(false);
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Only the first of several files.
    const QString path = urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
    if (!path.isEmpty()) {
        // The folder is remembered before the file is read, so the chooser opens there even if
        // this file turns out to be unusable.
        m_lastFolder = QFileInfo(path).absolutePath();
    }
    openDesign(path);
}

} // namespace Snapwell
