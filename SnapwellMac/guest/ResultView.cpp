#include "guest/ResultView.h"

#include "Omberly/BoothState.h"
#include "guest/Components.h"
#include "guest/GuestModel.h"
#include "guest/PreparedImage.h"
#include "guest/PrintVisuals.h"
#include "guest/Symbols.h"

#include <QLocale>
#include <QPainter>

#include <cmath>

namespace Snapwell {

using Omberly::BoothIntent;
using Omberly::CaptureMode;

namespace {

constexpr double kTilt = -2.4;
constexpr double kLift = 1.6;
constexpr double kAnimatedMargin = 0.05;
constexpr double kFastestFrame = 0.02;

QString trimmedBlanks(QString text) {
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t')) {
        text.remove(0, 1);
    }
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t')) {
        text.chop(1);
    }
    return text;
}

} // namespace

ResultView::ResultView(GuestModel& model, QWidget* parent)
    : GuestScreen(model, parent), m_image(new PreparedImage(this)),
      m_done(new SecondaryButton(QStringLiteral("Done"), QStringLiteral("checkmark"), false, this)),
      m_ticker(this, [this] { return animated(); }) {
    connect(m_done, &QAbstractButton::clicked, this,
            [this] { this->model().sendIntent(BoothIntent(BoothIntent::StartOver{})); });
    connect(m_image, &PreparedImage::ready, this, qOverload<>(&QWidget::update));
    connect(&model, &GuestModel::collageImageChanged, this, &ResultView::place);
    connect(&model, &GuestModel::animationFramesChanged, this, &ResultView::place);
    connect(&model, &GuestModel::stateChanged, this, &ResultView::rebuild);
    rebuild();
}

ResultView::~ResultView() = default;

QString ResultView::eventLine(const Omberly::BoothState& state) {
    const auto& event = state.event;
    const QString title =
        event.branding.title && !event.branding.title->isEmpty() ? *event.branding.title : event.name;
    const QString name = trimmedBlanks(title);
    const QString date = QLocale().toString(event.date.toLocalTime().date(), QStringLiteral("d MMM yyyy"));
    if (name.isEmpty() || name == QLatin1String("Default event") || name == QLatin1String("My Event")) {
        return date;
    }
    return name + QStringLiteral(" · ") + date;
}

QString ResultView::printTitle(const Omberly::BoothState& state) {
    const bool printing = state.printing.value_or(false);
    const bool automatic = state.printMode == Omberly::PrintMode::automatic;
    return state.printCount == 0 && !printing && !automatic ? QStringLiteral("Print")
                                                            : QStringLiteral("Print again");
}

std::optional<QString> ResultView::sentNote(const Omberly::BoothState& state) {
    if (state.printError || state.printCount <= 0) {
        return std::nullopt;
    }
    return state.printCount == 1 ? QStringLiteral("Sent to the printer")
                                 : QStringLiteral("%1 prints sent").arg(state.printCount);
}

bool ResultView::picturesReady() const {
    if (!m_image->isReady()) {
        return false;
    }
    for (const PreparedImage* frame : m_frames) {
        if (!frame->isReady()) {
            return false;
        }
    }
    return true;
}

bool ResultView::animated() const {
    return model().state().captureMode != CaptureMode::photo && !model().animationFrames().isEmpty();
}

void ResultView::rebuild() {
    const auto& state = model().state();
    if (state.canPrint) {
        const QString title = printTitle(state);
        if (!m_print || m_print->text() != title) {
            delete m_print;
            m_print = new PrimaryButton(title, QStringLiteral("printer"), true, this);
            m_print->setEnvironment(environment());
            connect(m_print, &QAbstractButton::clicked, this,
                    [this] { model().sendIntent(BoothIntent(BoothIntent::Print{})); });
            m_print->show();
        }
    } else {
        delete m_print;
        m_print = nullptr;
    }
    place();
}

ResultView::Layout ResultView::layout() const {
    const GuestEnvironment& env = environment();
    Layout l;
    l.margin = env.pick(48, 72);
    const double width = std::max(1.0, this->width() - 2 * l.margin);
    l.topBar = QRectF(l.margin, env.pick(24, 40), width, kTopBarHeight);
    const double top = l.topBar.bottom();
    const double bottom = height() - env.pick(24, 40);
    const double panelWidth = env.pick(440, 510);
    const double gap = env.pick(48, 64);
    l.panel = QRectF(l.margin + width - panelWidth, top, panelWidth, std::max(1.0, bottom - top));
    l.printSpace =
        QRectF(l.margin, top, std::max(1.0, width - panelWidth - gap), std::max(1.0, bottom - top));
    const double pad = env.pick(16, 32) + env.pick(16, 24);
    double ratio = 1.5;
    if (animated()) {
        const QImage& first = model().animationFrames().first();
        ratio = double(first.width()) / std::max(1, first.height());
    } else if (!model().collageImage().isNull()) {
        ratio = double(model().collageImage().width()) / std::max(1, model().collageImage().height());
    }
    const QSizeF print = fittedSize(l.printSpace.adjusted(pad, pad, -pad, -pad).size(), ratio);
    l.print = QRectF(l.printSpace.center().x() - print.width() / 2,
                     l.printSpace.center().y() - print.height() / 2, print.width(), print.height());
    return l;
}

void ResultView::place() {
    const GuestEnvironment& env = environment();
    const Layout l = layout();
    const TextBox heading(
        Theme::emphasised(QStringLiteral("That's a"), QStringLiteral("keeper."), env.accent),
        heroStyle(env.pick(56, 76)), l.panel.width());
    double y = l.panel.top() + env.pick(8, 24) + heading.size().height() + env.pick(20, 32) + 1;
    if (m_print) {
        y += env.pick(16, 28);
        m_print->setGeometry(snapped(QRectF(l.panel.left(), y, l.panel.width(), m_print->height())));
    }
    const QSize done = m_done->sizeHint();
    m_done->setGeometry(QRect(static_cast<int>(l.panel.right()) - done.width(),
                              static_cast<int>(l.panel.bottom()) - done.height(), done.width(),
                              done.height()));

    // The print, or every frame of the animation, prepared at the print's size.
    const QRectF inner = animated() ? photoArea(l.print, kAnimatedMargin) : l.print;
    PrepSpec spec;
    spec.size = inner.size().toSize();
    spec.devicePixelRatio = devicePixelRatioF();
    spec.mode = PrepSpec::Mode::fill;
    const QList<QImage>& frames = model().animationFrames();
    if (animated()) {
        m_image->request(QImage(), spec);
        while (m_frames.size() < frames.size()) {
            auto* frame = new PreparedImage(this);
            m_frames.append(frame);
        }
        while (m_frames.size() > frames.size()) {
            delete m_frames.takeLast();
        }
        for (qsizetype i = 0; i < frames.size(); ++i) {
            m_frames[i]->request(frames[i], spec);
        }
        if (!m_start) {
            m_start = Motion::now();
        }
        m_ticker.wake();
    } else {
        qDeleteAll(m_frames);
        m_frames.clear();
        m_image->request(model().collageImage(), spec);
    }
    update();
}

void ResultView::resizeEvent(QResizeEvent* event) {
    GuestScreen::resizeEvent(event);
    place();
}

void ResultView::environmentChanged() {
    place();
}

void ResultView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    const GuestEnvironment& env = environment();
    const auto& state = model().state();
    paintTableBackground(painter, QRectF(rect()), QPointF(0.28, 0.47));
    const Layout l = layout();
    const TextBox line = labelText(eventLine(state), 0.7, Theme::paper, l.topBar.width() * 0.6);
    line.paint(painter, QPointF(l.margin, l.topBar.center().y() - line.size().height() / 2));
    paintStepLabel(painter, l.topBar.right(), l.topBar.center().y(), 3, 3);

    if (animated()) {
        // Frames follow the clock, so two players of one animation stay in step.
        const double period = std::max(model().animationDelay(), kFastestFrame);
        const double elapsed = Motion::seconds(Motion::now().time_since_epoch());
        const qsizetype index = static_cast<qsizetype>(std::floor(elapsed / period)) % m_frames.size();
        const QImage frame = m_frames.isEmpty() ? QImage() : m_frames[index]->image();
        painter.save();
        painter.translate(l.print.center());
        painter.rotate(kTilt);
        painter.translate(-l.print.center());
        paintPrintShadow(painter, l.print, kLift);
        paintPrintStock(painter, l.print, [&](QPainter& p) {
            const QRectF area = photoArea(l.print, kAnimatedMargin);
            p.save();
            p.setClipRect(area, Qt::IntersectClip);
            paintImageView(p, area, frame, true);
            p.restore();
        });
        painter.restore();
    } else {
        paintPresentedPrint(painter, l.print, m_image->image(), 0, kTilt, kLift);
    }

    const TextBox heading(
        Theme::emphasised(QStringLiteral("That's a"), QStringLiteral("keeper."), env.accent),
        heroStyle(env.pick(56, 76)), l.panel.width());
    const double top = l.panel.top() + env.pick(8, 24);
    heading.paint(painter, QPointF(l.panel.left(), top));
    double y = top + heading.size().height() + env.pick(20, 32);
    paintHairline(painter, QPointF(l.panel.left(), y), l.panel.width());
    if (m_print) {
        y = m_print->geometry().bottom() + 1 + env.pick(16, 28);
        paintHairline(painter, QPointF(l.panel.left(), y), l.panel.width());
    }

    // What the printer is doing, beside "Done".
    std::optional<QString> status;
    QString symbol = QStringLiteral("checkmark");
    if (state.printing.value_or(false) && !state.printError) {
        status = QStringLiteral("Printing…");
        symbol = QStringLiteral("printer");
    } else {
        status = sentNote(state);
    }
    if (status) {
        TextStyle style;
        style.font = Theme::serifFont(env.pick(18, 20));
        style.color = Theme::withOpacity(Theme::paper, 0.85);
        const TextBox text(*status, style, l.panel.width() - m_done->width() - 32);
        const double center = m_done->geometry().center().y();
        const double side = Symbols::side(env.pick(15, 17));
        const QPixmap icon =
            Symbols::pixmap(symbol, env.pick(15, 17), QFont::Normal, style.color, devicePixelRatioF());
        painter.drawPixmap(QRectF(l.panel.left(), center - side / 2, side, side), icon, QRectF(icon.rect()));
        text.paint(painter, QPointF(l.panel.left() + side + 12, center - text.size().height() / 2));
    }
    if (state.printError) {
        TextStyle style;
        style.font = Theme::serifFont(env.pick(18, 20));
        style.color = Theme::warning;
        TextBox(*state.printError, style, l.panel.width())
            .paint(painter, QPointF(l.panel.left(), y + env.pick(12, 20)));
    }
}

} // namespace Snapwell
