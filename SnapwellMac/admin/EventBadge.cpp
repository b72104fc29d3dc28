/*
 * Builds an event's square tile and paints it, first with initials and then with the logo once
 * that has decoded. Logo bytes given to the constructor and a path given to fromFile both end in
 * decode, which runs the work on the admin workers and keeps a usable image in m_logo. That one
 * optional steers both fill and paintEvent, so the ground colour and the content change together.
 */
#include "admin/EventBadge.h"

#include "Platform/BoundedImage.h"
#include "admin/AdminLook.h"
#include "admin/AdminWork.h"
#include "imaging/ImageIOUtil.h"
#include "uikit/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kRadius = 10;
constexpr double kLogoPadding = 5;
constexpr double kInitialsSize = 17;
// Decoded at twice the tile for sharp drawing on a high-density screen; no more.
constexpr qint64 kLogoMaxPixel = 2 * EventAdminBadge::side;

} // namespace

QString EventAdminBadge::initials(const QString& name) {
    QString taken;
    int words = 0;
    bool inWord = false;
    // By code points, so that a letter outside the basic plane is one character, never half of one.
    const QList<uint> points = name.toUcs4();
    for (const uint point : points) {
        // A combining mark belongs to the letter before it.
        const bool word = QChar::isLetterOrNumber(point) || (inWord && QChar::isMark(point));
        if (word && !inWord) {
            // The start of a third word ends the scan: "Anna & Leo Smith" gives "AL", since "&" is
            // no letter and only separates words.
            if (words == 2) {
                break;
            }
            taken.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&point), 1));
            ++words;
        }
        inWord = word;
    }
    return taken.toUpper();
}

EventAdminBadge::EventAdminBadge(const Omberly::Event& event, const std::optional<QByteArray>& logo,
                                 QWidget* parent)
    : QWidget(parent), m_initials(initials(event.name)), m_accent(accentColor(event)) {
    setFixedSize(side, side);
    setAccessibleName(event.name);
    // Empty bytes count as no logo: nothing is decoded and m_settled keeps its initial true.
    if (logo && !logo->isEmpty()) {
        // The lambda owns a copy of the bytes, because it can run after the caller's `logo` has
        // gone.
        decode([bytes = *logo] {
            return Platform::decodeBounded(bytes, kLogoMaxPixel, Platform::ImageOrientation::upright);
        });
    }
}

EventAdminBadge* EventAdminBadge::fromFile(const Omberly::Event& event,
                                           const std::optional<QString>& logoFile, QWidget* parent) {
    auto* badge = new EventAdminBadge(event, std::nullopt, parent);
    if (logoFile) {
        badge->decode([path = *logoFile] { return ImageIOUtil::decodeFile(path, kLogoMaxPixel); });
    }
    return badge;
}

void EventAdminBadge::decode(std::function<std::optional<QImage>()> work) {
    m_settled = false;
    offGuiThread(this, adminWorkers(), std::move(work), [this](const std::optional<QImage>& decoded) {
        m_settled = true;
        // A failed decode leaves m_logo empty, so the initials stay; the tile counts as settled
        // either way.
        if (decoded && !decoded->isNull()) {
            m_logo = decoded;
        }
        update();
    });
}

QColor EventAdminBadge::fill() const {
    return m_logo ? QColor(Qt::white) : m_accent;
}

void EventAdminBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF tile(0, 0, side, side);
    QPainterPath shape;
    shape.addRoundedRect(tile, kRadius, kRadius);
    painter.fillPath(shape, fill());
    if (m_logo) {
        const QRectF inner = tile.adjusted(kLogoPadding, kLogoPadding, -kLogoPadding, -kLogoPadding);
        // The inner square is 46 less 5 on each side, so 36: a 200 x 100 logo is drawn 36 x 18 and
        // centred.
        const QSizeF drawn = QSizeF(m_logo->size()).scaled(inner.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(inner.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn),
                          *m_logo);
        return;
    }
    painter.setPen(Qt::white);
    painter.setFont(Theme::systemFont(kInitialsSize, QFont::Bold));
    painter.drawText(tile, Qt::AlignCenter, m_initials);
}

} // namespace Snapwell
