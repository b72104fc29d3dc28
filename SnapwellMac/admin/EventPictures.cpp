/*
 * Turns a picked, dropped or stored picture file into a preview and, for a new pick, the encoded
 * bytes a save will send. Decoding, scaling and encoding are free functions that touch no widget,
 * so the row can run them on worker threads and take the result back in a callback. The row's
 * state is its preview, its pending change and whether a picture is stored; refresh() derives the
 * buttons from these and must follow each change to them. A generation number ties each callback
 * to the request that started it, so a late result cannot overwrite a newer one.
 */
#include "admin/EventPictures.h"

#include "Platform/BoundedImage.h"
#include "admin/AdminLook.h"
#include "admin/AdminWork.h"
#include "admin/OperatorFileDialog.h"
#include "imaging/ImageIOUtil.h"
#include "uikit/Theme.h"

#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRowSpacing = 14;
constexpr double kTileRadius = 10;
constexpr double kSymbolSize = 20;

std::optional<QByteArray> encode(const QImage& image, const EventPictureRules& rule) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    // A negative quality leaves the writer at its own default, which is how the PNG rule (-1) is
    // handled; the JPEG rules pass 88 and 90.
    QImageWriter writer(&buffer, rule.format);
    if (rule.quality >= 0) {
        writer.setQuality(rule.quality);
    }
    QImage written = image;
    if (qstrcmp(rule.format, "jpeg") == 0 && image.hasAlphaChannel()) {
        // JPEG has no transparency: transparent parts go white, as on paper, not black.
        written = QImage(image.size(), QImage::Format_RGB32);
        // A new QImage starts with undefined pixels, so the fill has to come before the drawing.
        // The painter lives only in this block and has therefore finished with the image before it
        // is written.
        written.fill(Qt::white);
        QPainter painter(&written);
        painter.drawImage(0, 0, image);
    }
    if (!writer.write(written)) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

// Each rule set is built once, on first use, and lives until the program ends, so callers may keep
// the reference. The values are positional and must follow the field order of EventPictureRules.
const EventPictureRules& rules(EventPicture picture) {
    static const EventPictureRules logo{QSize(56, 56),     false, QString(), u"photo"_s, u"Replace logo…"_s,
                                        u"Choose logo…"_s, 1024,  "png",     -1};
    static const EventPictureRules start{QSize(84, 56),
                                         true,
                                         u"checkmark.circle.fill"_s,
                                         u"camera.viewfinder"_s,
                                         u"Replace picture…"_s,
                                         u"Choose picture…"_s,
                                         2400,
                                         "jpeg",
                                         88};
    static const EventPictureRules backdrop{QSize(84, 56),
                                            true,
                                            u"checkmark.circle.fill"_s,
                                            u"person.and.background.dotted"_s,
                                            u"Replace backdrop…"_s,
                                            u"Choose backdrop…"_s,
                                            3000,
                                            "jpeg",
                                            90};
    switch (picture) {
    case EventPicture::logo:
        return logo;
    case EventPicture::start:
        return start;
    case EventPicture::backdrop:
        return backdrop;
    }
    return logo;
}

std::optional<PreparedPicture> preparePicture(const QByteArray& bytes, EventPicture picture) {
    const EventPictureRules& rule = rules(picture);
    // Upright as the camera held it, and never beyond the booth's bounds on pictures from outside.
    const std::optional<QImage> decoded =
        Platform::decodeBounded(bytes, rule.maxPixel, Platform::ImageOrientation::upright);
    if (!decoded || decoded->isNull()) {
        return std::nullopt;
    }
    // The size limit applies to the longer side: a 4000 by 3000 welcome picture is encoded at 2400
    // by 1800. Its preview is then scaled from that smaller image to 512 by 384, which is cheaper
    // than starting from the full decode.
    const QImage scaled = ImageIOUtil::downscaled(*decoded, rule.maxPixel);
    std::optional<QByteArray> encoded = encode(scaled, rule);
    if (!encoded) {
        return std::nullopt;
    }
    return PreparedPicture{ImageIOUtil::downscaled(scaled, kPreviewMaxPixel), std::move(*encoded)};
}

std::optional<PreparedPicture> preparePictureFile(const QString& path, EventPicture picture) {
    const std::optional<QByteArray> bytes = ImageIOUtil::readImageFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    return preparePicture(*bytes, picture);
}

// ---- The row ----------------------------------------------------------------------------------------

PictureRow::PictureRow(EventPicture picture, bool stored, QWidget* parent)
    : QWidget(parent), m_picture(picture), m_stored(stored), m_replaceText(rules(picture).replaceText) {
    const EventPictureRules& rule = rules(picture);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(kRowSpacing);
    // The tile is painted by the row itself (paintEvent), in the space this spacer keeps.
    m_tile = new QWidget(this);
    m_tile->setFixedSize(rule.tile);
    m_tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_choose = new QPushButton(this);
    m_choose->setObjectName(u"pictureChoose"_s);
    m_remove = new QPushButton(u"Remove"_s, this);
    m_remove->setObjectName(u"pictureRemove"_s);
    AdminLook::makeDestructive(m_remove);
    row->addWidget(m_tile);
    row->addWidget(m_choose);
    row->addStretch(1);
    row->addWidget(m_remove);

    // The default chooser reads the button's text when it is called, so the dialog's title says
    // "Choose" or "Replace" as the button does at that moment. A caller may put another function
    // in its place.
    choosePicture = [this]() -> std::optional<QString> {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        return OperatorFileDialog::chooseFile(
            this, m_choose->text(), folder,
            u"Pictures (*.jpg *.jpeg *.png *.heic *.heif *.webp *.bmp *.gif)"_s);
    };
    setAcceptDrops(true);
    connect(m_choose, &QPushButton::clicked, this, &PictureRow::choose);
    connect(m_remove, &QPushButton::clicked, this, &PictureRow::remove);
    refresh();
}

void PictureRow::setReplaceText(const QString& text) {
    m_replaceText = text;
    refresh();
}

// The row paints the tile itself, so hiding the spacer is not enough: the row must also be
// repainted.
void PictureRow::setTileShown(bool shown) {
    m_tile->setVisible(shown);
    update();
}

void PictureRow::showStored(const QByteArray& bytes) {
    showDecoded([bytes] {
        return Platform::decodeBounded(bytes, kPreviewMaxPixel, Platform::ImageOrientation::upright);
    });
}

void PictureRow::showStoredFile(const QString& path) {
    showDecoded([path] { return ImageIOUtil::decodeFile(path, kPreviewMaxPixel); });
}

// Shows a picture the booth already has, so only the preview changes and the pending change stays
// as it was. It takes a generation number like a pick: if this decode is number 1 and the operator
// picks a file as number 2, a decode that ends last is dropped.
void PictureRow::showDecoded(std::function<std::optional<QImage>()> work) {
    const quint64 generation = ++m_generation;
    ++m_pending;
    offGuiThread(this, adminWorkers(), std::move(work),
                 [this, generation](const std::optional<QImage>& decoded) {
                     // Counted down before any early return, so that dropped and failed work also
                     // counts as answered.
                     --m_pending;
                     if (generation != m_generation || !decoded) {
                         return;
                     }
                     m_preview = decoded;
                     refresh();
                     emit changed();
                 });
}

std::optional<QString> PictureRow::droppedPicture(const QMimeData* data) {
    static const QStringList kinds{u"jpg"_s,  u"jpeg"_s, u"png"_s, u"heic"_s,
                                   u"heif"_s, u"webp"_s, u"bmp"_s, u"gif"_s};
    if (data == nullptr || !data->hasUrls()) {
        return std::nullopt;
    }
    for (const QUrl& url : data->urls()) {
        // Only the name is judged here, in lower case, so "IMG_1.JPG" passes. Whether the content
        // really is a picture shows later, when it is decoded. The endings match those in the file
        // dialog's filter.
        if (url.isLocalFile() && kinds.contains(QFileInfo(url.fileName()).suffix().toLower())) {
            return url.toLocalFile();
        }
    }
    return std::nullopt;
}

void PictureRow::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only to a widget that accepted the drag when it entered, so the same test
    // runs here and again at the drop.
    if (droppedPicture(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void PictureRow::dropEvent(QDropEvent* event) {
    if (takeDrop(event->mimeData())) {
        event->acceptProposedAction();
    }
}

bool PictureRow::takeDrop(const QMimeData* dropped) {
    const std::optional<QString> path = droppedPicture(dropped);
    if (path) {
        pick(*path);
    }
    // True means a picture file was found and its preparation started; the preparation may still
    // fail and leave the row unchanged.
    return path.has_value();
}

void PictureRow::choose() {
    if (!choosePicture) {
        return;
    }
    if (const std::optional<QString> path = choosePicture()) {
        pick(*path);
    }
}

void PictureRow::pick(const QString& path) {
    const quint64 generation = ++m_generation;
    const EventPicture picture = m_picture;
    ++m_pending;
    // The worker gets copies of the path, the picture kind and the prepare function, so it never
    // reads the row while the GUI thread may be changing it.
    offGuiThread(
        this, adminWorkers(), [path, picture, prepareFile = prepare] { return prepareFile(path, picture); },
        [this, generation](const std::optional<PreparedPicture>& prepared) {
            --m_pending;
            // A later pick or a removal since then has the last word.
            if (generation != m_generation || !prepared) {
                return;
            }
            m_preview = prepared->preview;
            m_change = LogoChange::set(prepared->encoded);
            refresh();
            emit changed();
        });
}

void PictureRow::remove() {
    // Taking a new number makes the preparations still running stale, so none of them can bring a
    // picture back after the removal. They are still counted in m_pending until they answer.
    ++m_generation;
    m_preview.reset();
    m_stored = false;
    m_change = LogoChange::remove();
    refresh();
    emit removed();
    emit changed();
}

// A logo counts as present only once its preview is there. The other two go by the pending change
// first and by the stored flag only when nothing is pending, so a stored backdrop counts even
// before, or without, a preview.
bool PictureRow::hasPicture() const {
    if (m_picture == EventPicture::logo) {
        return m_preview.has_value();
    }
    switch (m_change.kind) {
    case LogoChange::Kind::set:
        return true;
    case LogoChange::Kind::remove:
        return false;
    case LogoChange::Kind::keep:
        break;
    }
    return m_stored;
}

QString PictureRow::tileSymbol() const {
    if (m_preview) {
        return {};
    }
    const EventPictureRules& rule = rules(m_picture);
    return hasPicture() && !rule.symbolWithPicture.isEmpty() ? rule.symbolWithPicture : rule.symbolWithout;
}

void PictureRow::refresh() {
    const EventPictureRules& rule = rules(m_picture);
    m_choose->setText(hasPicture() ? m_replaceText : rule.chooseText);
    m_remove->setVisible(hasPicture());
    update();
}

void PictureRow::paintEvent(QPaintEvent*) {
    // isHidden() reports only an explicit hide of the tile itself; isVisible() would also be false
    // while a parent is hidden.
    if (m_tile->isHidden()) {
        return;
    }
    const EventPictureRules& rule = rules(m_picture);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF tile = m_tile->geometry();
    QPainterPath shape;
    shape.addRoundedRect(tile, kTileRadius, kTileRadius);
    painter.fillPath(shape, Theme::withOpacity(Theme::paper, 0.08));
    if (m_preview) {
        const QSizeF size = m_preview->size();
        // Filling covers the tile and lets the clip cut the excess: a square picture in the 84 by
        // 56 tile is drawn 84 by 84 and loses 14 at the top and bottom. Fitting keeps all of it: a
        // 200 by 100 logo in the 56 by 56 tile is drawn 56 by 28.
        QSizeF drawn =
            size.scaled(tile.size(), rule.fillTile ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        const QRectF target(tile.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
        painter.save();
        painter.setClipPath(shape);
        painter.drawImage(target, *m_preview);
        painter.restore();
        return;
    }
    const QPixmap glyph = AdminLook::symbol(tileSymbol(), kSymbolSize, Theme::secondary, this);
    // On a high-density screen the pixmap has more pixels than points, so centring uses its size
    // in points.
    const QSizeF glyphSize = glyph.deviceIndependentSize();
    painter.drawPixmap(
        QPointF(tile.center().x() - glyphSize.width() / 2, tile.center().y() - glyphSize.height() / 2),
        glyph);
}

} // namespace Snapwell
