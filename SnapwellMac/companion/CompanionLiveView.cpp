/*
 * Shows a linked booth as it runs: four status tiles, a scaled copy of its guest screen, its
 * camera and last result, and a control to end the session. Signals of the GuestModel lead to
 * refresh(), which reads the whole state again and updates tiles, pictures and button, while the
 * guest screen copy is a GuestRootView on the same model. The frame around that copy gets its
 * height from the room left in the viewport, measured again on resizes and layout changes. Ending
 * a session runs from the button through a confirmation to the operate callback, whose awaited
 * answer sets or clears the problem line.
 */
#include "companion/CompanionLiveView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "booth/views/OperatorDialog.h"
#include "companion/PeerText.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"
#include "uikit/PreparedImage.h"
#include "uikit/PrintVisuals.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Omberly::BoothScreen;
using Omberly::BoothState;
using A = Omberly::AdminResponse;

namespace {

// Used for the column's margins and again in fitGuestFrame(), which subtracts it from the
// viewport; the two have to agree.
constexpr int kLiveMargin = 20;
constexpr int kRowSpacing = 20;
constexpr int kTileSpacing = 12;
constexpr int kPanelSpacing = 16;
constexpr int kPanelHeight = 330;
// The guest screen is shown larger than the two pictures, as large as the view lets it: it is what the
// operator watches most.
constexpr int kGuestFrameMinHeight = 330;
// At this height the area inside the one-pixel border is 720 high, which a 16:9 picture fills at a
// width of 1280.
constexpr int kGuestFrameMaxHeight = 722;
// What the guest screens of a Linux booth are laid out for; a 4:3 mirror cut their titles and cards.
constexpr QSize kMirroredScreen(1920, 1080);
constexpr double kCornerRadius = 8;
constexpr int kResultInset = 8;

const QString kCanOperateText = u"Stops whatever the guest is doing and goes back to the welcome screen. A "
                                u"finished photo is still saved."_s;
const QString kLockedText = u"Unlock admin (Events or Settings) to end a session from here."_s;

// The black, rounded, outlined area every picture of the live view sits in.
void paintFrame(QPainter& painter, const QRectF& area) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Half a pixel in, the centre of the one-pixel pen falls on pixel centres, so the line stays
    // sharp and inside the area. For a width of 100 it runs from 0.5 to 99.5 and covers the first
    // and last pixel columns.
    outline.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(outline, Qt::black);
    painter.setPen(QPen(Theme::hairline, 1));
    painter.drawPath(outline);
}

// The booth's guest screen, at its own proportions, in the middle of a black frame.
class GuestScreenFrame : public QWidget {
public:
    GuestScreenFrame(GuestModel& model, QWidget* parent) : QWidget(parent) {
        // It gets the live view's own model, so refresh() has nothing to pass on to it.
        m_root = new GuestRootView(model, this);
        // Watching only: nothing typed or clicked here reaches the guest screen.
        m_root->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_root->setFocusPolicy(Qt::NoFocus);
        m_root->setReduceMotion(true);
        m_root->setLaidOutAs(CompanionLiveView::mirroredScreen());
    }
    GuestRootView* root() const { return m_root; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintFrame(painter, rect());
    }
    // The frame has no layout: the screen is placed by hand to keep its proportions, which a
    // layout would stretch to the frame.
    void resizeEvent(QResizeEvent*) override { m_root->setGeometry(CompanionLiveView::mirrorArea(size())); }

private:
    GuestRootView* m_root;
};

// `height` none: as high as the content is.
QWidget* makePanel(const QString& title, QWidget* content, std::optional<int> height, QWidget* parent) {
    auto* panel = new QWidget(parent);
    if (height) {
        panel->setFixedHeight(*height);
    }
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* label = new QLabel(title, panel);
    label->setFont(AdminLook::font(AdminLook::Sizes::headline, QFont::DemiBold));
    column->addWidget(label);
    // From here the panel owns the content, whichever parent it was made with.
    content->setParent(panel);
    column->addWidget(content, 1);
    return panel;
}

} // namespace

// ---- Pictures ------------------------------------------------------------------------------------------

MirrorPicture::MirrorPicture(Fit fit, const QString& placeholderTitle, const QString& placeholderDetail,
                             QWidget* parent)
    : QWidget(parent), m_fit(fit), m_prepared(new PreparedImage(this)) {
    m_placeholder = new QWidget(this);
    m_placeholder->setObjectName(u"placeholder"_s);
    auto* lines = new QVBoxLayout(m_placeholder);
    lines->setSpacing(6);
    lines->addStretch(1);
    auto* title = new QLabel(placeholderTitle, m_placeholder);
    title->setFont(AdminLook::font(AdminLook::Sizes::headline, QFont::DemiBold));
    title->setProperty("role", u"secondary"_s);
    title->setAlignment(Qt::AlignHCenter);
    auto* detail = new QLabel(placeholderDetail, m_placeholder);
    detail->setFont(AdminLook::font(AdminLook::Sizes::caption));
    detail->setStyleSheet(u"color: %1;"_s.arg(AdminLook::css(Theme::withOpacity(Theme::paper, 0.45))));
    detail->setAlignment(Qt::AlignHCenter);
    detail->setWordWrap(true);
    lines->addWidget(title);
    lines->addWidget(detail);
    lines->addStretch(1);
    // The picture is prepared apart from painting, so a repaint has to follow once it is ready.
    // qOverload picks the update() without arguments.
    connect(m_prepared, &PreparedImage::ready, this, qOverload<>(&QWidget::update));
}

// refresh() calls this on each model signal, also when the picture is the old one, so an unchanged
// cache key and mirroring end it early. A null picture never takes that way out: null images share
// one key and m_source starts out null, so the placeholder's visibility would not be set.
void MirrorPicture::setPicture(const QImage& picture, bool mirrored) {
    if (picture.cacheKey() == m_source.cacheKey() && mirrored == m_mirrored && !picture.isNull()) {
        return;
    }
    // Both fields must be set before prepare(), which reads them.
    m_source = picture;
    m_mirrored = mirrored;
    m_placeholder->setVisible(picture.isNull());
    prepare();
    // Repaints at once as well, so that a null picture empties the frame without waiting for the
    // ready signal.
    update();
}

// One pixel on each side is left to the outline, and Fit::inset keeps a further 8. A widget of 300
// by 200 gives 298 by 198 for fill and 282 by 182 for inset.
QRect MirrorPicture::pictureArea() const {
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    return m_fit == Fit::inset ? inner.adjusted(kResultInset, kResultInset, -kResultInset, -kResultInset)
                               : inner;
}

// Asks for the source at the size it is shown at, together with the screen's pixel ratio. The
// request depends on the widget's size, the source and the mirroring, so a change to one of these
// has to be followed by a call here.
void MirrorPicture::prepare() {
    PrepSpec spec;
    spec.size = pictureArea().size();
    spec.devicePixelRatio = devicePixelRatioF();
    spec.mode = m_fit == Fit::fill ? PrepSpec::Mode::fill : PrepSpec::Mode::fit;
    spec.mirrored = m_mirrored;
    m_prepared->request(m_source, spec);
}

void MirrorPicture::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The placeholder is in no layout of this widget, so it has to follow the size by hand.
    m_placeholder->setGeometry(rect());
    prepare();
}

void MirrorPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintFrame(painter, rect());
    const QImage& picture = m_prepared->image();
    // The two checks differ: a null source means the placeholder is showing and an earlier
    // prepared picture must not be painted under it, while a null prepared picture means there is
    // nothing to draw yet.
    if (m_source.isNull() || picture.isNull()) {
        return;
    }
    QPainterPath clip;
    // The clip lies one pixel inside the widget, so its corner radius is one smaller, 7 instead of
    // 8. The corners then run parallel to the outline and the picture leaves it uncovered.
    clip.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius - 1, kCornerRadius - 1);
    painter.setClipPath(clip);
    const QRectF area = pictureArea();
    if (m_fit == Fit::fill) {
        paintLivePreview(painter, area, picture, m_mirrored);
        return;
    }
    // The prepared image counts device pixels, the painter logical ones: 400 pixels at a ratio of
    // 2 cover 200 units. Without the division the picture would be drawn twice as large there.
    const QSizeF shown = QSizeF(picture.size()) / picture.devicePixelRatio();
    painter.drawImage(QRectF(area.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), picture);
}

// ---- The guest screen's mirror -------------------------------------------------------------------------

QSize CompanionLiveView::mirroredScreen() {
    return kMirroredScreen;
}

// Finds the largest 16:9 area inside the frame's one-pixel border and centres it. A frame of 1002
// by 542 has an inside of 1000 by 540; the screen is scaled to 960 by 540 and starts at x = 1 + 20
// = 21, y = 1. A frame of two pixels or fewer in either direction has no inside and gives an empty
// area.
QRect CompanionLiveView::mirrorArea(const QSize& frame) {
    const QRect inner = QRect(QPoint(0, 0), frame).adjusted(1, 1, -1, -1);
    if (inner.isEmpty()) {
        return {};
    }
    const QSize shown = kMirroredScreen.scaled(inner.size(), Qt::KeepAspectRatio);
    return QRect(inner.topLeft() +
                     QPoint((inner.width() - shown.width()) / 2, (inner.height() - shown.height()) / 2),
                 shown);
}

// ---- Labels --------------------------------------------------------------------------------------------

QString CompanionLiveView::screenSymbol(BoothScreen screen) {
    switch (screen) {
    case BoothScreen::attract:
        return u"hand.wave"_s;
    case BoothScreen::selectFormat:
        return u"rectangle.3.group"_s;
    case BoothScreen::countdown:
        return u"timer"_s;
    case BoothScreen::review:
        return u"photo"_s;
    case BoothScreen::processing:
        return u"hourglass"_s;
    case BoothScreen::result:
        return u"checkmark.seal"_s;
    case BoothScreen::error:
        return u"exclamationmark.triangle"_s;
    }
    // Left for a value that is none of the listed screens. This switch and the two like it below
    // have no default, so a compiler can point out a newly added screen in each.
    return {};
}

QString CompanionLiveView::screenLabel(const BoothState& state) {
    switch (state.screen) {
    case BoothScreen::attract:
        return u"Welcome screen"_s;
    case BoothScreen::selectFormat:
        return u"Choosing a layout"_s;
    case BoothScreen::countdown:
        return u"Countdown"_s;
    case BoothScreen::review:
        return u"Reviewing a shot"_s;
    case BoothScreen::processing:
        return u"Making the photo"_s;
    case BoothScreen::result:
        return u"Result"_s;
    case BoothScreen::error:
        // The message is optional: with one the tile reads "Error", a dot and the message, without
        // one just "Error". refresh() passes the result through PeerText::sentence before it is
        // shown.
        return state.errorMessage ? u"Error \u00b7 "_s + *state.errorMessage : u"Error"_s;
    }
    return {};
}

// shotIndex counts from zero, so index 1 with 4 shots required reads "Shot 2 of 4". During a
// countdown that holds a number, say 3, a dot and "3" follow.
QString CompanionLiveView::sessionLabel(const BoothState& state) {
    const QString shot =
        u"Shot "_s + QString::number(state.shotIndex + 1) + u" of "_s + QString::number(state.shotsRequired);
    switch (state.screen) {
    case BoothScreen::attract:
        return u"Waiting for guests"_s;
    case BoothScreen::selectFormat: {
        const qsizetype count = state.layouts.size();
        // Only a count of exactly 1 drops the s, so an empty list reads "0 layouts".
        return QString::number(count) + u" layout"_s + (count == 1 ? QString() : u"s"_s);
    }
    case BoothScreen::countdown:
        return state.countdown ? shot + u" \u00b7 "_s + QString::number(*state.countdown) : shot;
    case BoothScreen::review:
        return shot;
    case BoothScreen::processing:
        return u"Building the photo"_s;
    case BoothScreen::result:
        // A contact note takes the place of the standard text instead of being added to it.
        return state.contactNote.value_or(u"Photo ready"_s);
    case BoothScreen::error:
        return u"Stopped"_s;
    }
    return {};
}

// The order of the checks is the order of importance, and the first that holds hides the rest.
// With two prints sent and the printer able to print, the tile reads "2 sent this session" and not
// "Ready". The limit note shows only when nothing has been sent and printing is not possible.
QString CompanionLiveView::printingLabel(const BoothState& state) {
    if (state.printError) {
        return *state.printError;
    }
    // The flag is optional, and a missing one counts as not printing.
    if (state.printing.value_or(false)) {
        return u"Printing\u2026"_s;
    }
    if (state.printCount >= 1) {
        return QString::number(state.printCount) + u" sent this session"_s;
    }
    if (state.canPrint) {
        return u"Ready"_s;
    }
    if (state.printLimitNote) {
        return *state.printLimitNote;
    }
    return u"No printer"_s;
}

// ---- View ----------------------------------------------------------------------------------------------

CompanionLiveView::CompanionLiveView(GuestModel& model, bool canOperate, Operate operate,
                                     std::function<void()> unlock, QWidget* parent)
    : QScrollArea(parent), m_model(model), m_canOperate(canOperate), m_operate(std::move(operate)),
      m_unlock(std::move(unlock)) {
    // The model is kept by reference and has to outlive the view. Nothing here changes
    // m_canOperate after construction, and the texts chosen from it below are set only once.
    setObjectName(u"companionLive"_s);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With a bar that came and went, a taller guest frame could bring it up, the narrower viewport
    // would make the frame lower, and the bar would go again. Always showing it keeps the width
    // independent of the content's height.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(this);
    content->setObjectName(u"formColumn"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kLiveMargin, kLiveMargin, kLiveMargin, kLiveMargin);
    column->setSpacing(kRowSpacing);

    // Tiles.
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(kTileSpacing);
    // refresh() assigns its values to the tiles by position, so its list must keep this order. The
    // tile without a symbol is the one whose icon follows the booth's screen; it sets
    // m_screenIcon, which refresh() uses without a null check, so one such entry must stay.
    const QList<std::pair<QString, QString>> tileTitles{{u"Guest screen"_s, QString()},
                                                        {u"Event"_s, u"calendar"_s},
                                                        {u"Session"_s, u"camera"_s},
                                                        {u"Printing"_s, u"printer"_s}};
    for (const auto& [title, symbol] : tileTitles) {
        auto* tile = new FormCard(content);
        tile->setObjectName(u"formCard"_s);
        auto* inner = new QWidget(tile);
        auto* lines = new QVBoxLayout(inner);
        lines->setContentsMargins(10, 8, 10, 8);
        lines->setSpacing(4);
        auto* heading = new QHBoxLayout;
        heading->setSpacing(5);
        auto* icon = new QLabel(inner);
        if (!symbol.isEmpty()) {
            icon->setPixmap(AdminLook::symbol(symbol, AdminLook::Sizes::caption, Theme::secondary, inner));
        } else {
            m_screenIcon = icon;
        }
        auto* name = new QLabel(title, inner);
        name->setFont(AdminLook::font(AdminLook::Sizes::caption));
        name->setProperty("role", u"secondary"_s);
        heading->addWidget(icon);
        heading->addWidget(name, 1);
        auto* value = new QLabel(inner);
        // Parts of these values, such as event names and error messages, come from the booth's
        // state and must not be read as markup.
        value->setTextFormat(Qt::PlainText);
        value->setFont(AdminLook::font(AdminLook::Sizes::headline, QFont::DemiBold));
        value->setWordWrap(true);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // With its width hint ignored, a long value wraps instead of widening its tile at the cost
        // of the other three.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        const QFontMetrics metrics(value->font());
        // Keeps the tile from collapsing while the value is empty, and the maximum below stops it
        // after two lines. With a line spacing of 20 the label is between 20 and 42 high.
        value->setMinimumHeight(metrics.lineSpacing());
        value->setMaximumHeight(metrics.lineSpacing() * 2 + 2);
        lines->addLayout(heading);
        lines->addWidget(value);
        lines->addStretch(1);
        tile->addRow(inner);
        m_tileValues.append(value);
        tiles->addWidget(tile, 1);
    }
    column->addLayout(tiles);

    // The guest screen itself.
    auto* guestFrame = new GuestScreenFrame(model, content);
    m_guest = guestFrame->root();
    m_guestFrame = guestFrame;
    // Only a starting height: the real one needs the viewport's size and is set by
    // fitGuestFrame().
    guestFrame->setFixedHeight(kGuestFrameMinHeight);
    // The panel gets no fixed height, as it has to grow and shrink with the frame.
    column->addWidget(makePanel(u"Guest screen"_s, guestFrame, std::nullopt, content));

    // Camera and result.
    auto* panels = new QHBoxLayout;
    panels->setSpacing(kPanelSpacing);
    m_camera = new MirrorPicture(MirrorPicture::Fit::fill, u"No preview right now"_s,
                                 u"The booth sends its camera while a guest can see it."_s, content);
    m_camera->setObjectName(u"liveCamera"_s);
    m_result = new MirrorPicture(MirrorPicture::Fit::inset, u"No result yet"_s,
                                 u"The next finished photo appears here."_s, content);
    m_result->setObjectName(u"lastResult"_s);
    panels->addWidget(makePanel(u"Live camera"_s, m_camera, kPanelHeight, content), 1);
    panels->addWidget(makePanel(u"Last result"_s, m_result, kPanelHeight, content), 1);
    column->addLayout(panels);

    // Ending the session.
    auto* box = new FormCard(content);
    box->setObjectName(u"formCard"_s);
    auto* control = new QWidget(box);
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QLabel(u"End the session"_s, control);
    heading->setFont(AdminLook::font(AdminLook::Sizes::headline, QFont::DemiBold));
    m_explanation = makeText(canOperate ? kCanOperateText : kLockedText, control, AdminLook::Sizes::callout);
    m_explanation->setObjectName(u"sessionExplanation"_s);
    texts->addWidget(heading);
    texts->addWidget(m_explanation);
    row->addLayout(texts, 1);
    m_button = new QPushButton(canOperate ? u"Start over\u2026"_s : u"Unlock\u2026"_s, control);
    m_button->setObjectName(u"sessionButton"_s);
    m_button->setAutoDefault(false);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    box->addRow(control);
    column->addWidget(box);

    m_problemLine = new NoticeLine(content);
    m_problemLine->setObjectName(u"liveProblem"_s);
    column->addWidget(m_problemLine);
    column->addStretch(1);
    // The scroll area owns the content from here, and widget() returns it for the event filter and
    // the fitting below.
    setWidget(content);
    // The tiles above the frame grow when their fonts or texts do.
    content->installEventFilter(this);

    // One button serves both cases: it asks to start over when this view may operate the booth,
    // and otherwise calls the unlock callback if there is one.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_canOperate) {
            askToStartOver();
        } else if (m_unlock) {
            m_unlock();
        }
    });
    // All four signals lead to the same full refresh, so it does not matter in which order a state
    // and its pictures arrive.
    for (auto signal : {&GuestModel::stateChanged, &GuestModel::previewChanged,
                        &GuestModel::reviewImageChanged, &GuestModel::collageImageChanged}) {
        connect(&model, signal, this, &CompanionLiveView::refresh);
    }
    // No signal has come yet, so the problem line and the tiles get their first contents by hand.
    setProblem(std::nullopt);
    refresh();
}

// The height at which a 16:9 screen fills the width, plus two for the border, cut to the room
// there is and then held between 330 and 722. A width of 960 gives 542, or 400 if there is room
// for only 400. A width of 400 gives 227 and is raised to 330. The minimum also wins when the room
// is smaller or negative; the view then scrolls.
int CompanionLiveView::guestFrameHeight(int width, int room) {
    const int mirrored = width * kMirroredScreen.height() / kMirroredScreen.width() + 2;
    return std::clamp(std::min(mirrored, room), kGuestFrameMinHeight, kGuestFrameMaxHeight);
}

void CompanionLiveView::resizeEvent(QResizeEvent* event) {
    // The base class goes first, so that the content has its new width before the fit measures it.
    QScrollArea::resizeEvent(event);
    fitGuestFrame();
}

bool CompanionLiveView::eventFilter(QObject* watched, QEvent* event) {
    // A LayoutRequest reaches the content when something in it has changed its size needs. The
    // filter runs before the content handles the event, so the fit is put off; the event itself is
    // passed on.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        fitGuestFrameLater();
    }
    return QScrollArea::eventFilter(watched, event);
}

void CompanionLiveView::fitGuestFrameLater() {
    // std::exchange returns the old value, so the first request queues a fit and further ones find
    // true and add nothing until it has run. With this view as context, a queued call is dropped
    // if the view is destroyed first.
    if (!std::exchange(m_fitQueued, true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the fit, so a layout change that the fit itself causes can queue
                // one more. That one arrives at the same height, and the chain ends.
                m_fitQueued = false;
                fitGuestFrame();
            },
            Qt::QueuedConnection);
    }
}

void CompanionLiveView::fitGuestFrame() {
    // What lies above the frame does not depend on its height, nor (the vertical bar is always there)
    // does the width: a second fit changes nothing.
    widget()->layout()->activate();
    // Measured within the content and not the viewport, so the scroll position has no influence.
    const int top = m_guestFrame->mapTo(widget(), QPoint(0, 0)).y();
    // For a viewport of 1000 by 800 with the frame starting at 150, the width is 960 and the room
    // 800 - 150 - 20 = 630, which gives 542. With a viewport only 600 high the room is 430, and so
    // is the frame. The panels below it are reached by scrolling.
    m_guestFrame->setFixedHeight(
        guestFrameHeight(viewport()->width() - 2 * kLiveMargin, viewport()->height() - top - kLiveMargin));
}

// The texts as the tiles hold them, after PeerText, in tile order.
QStringList CompanionLiveView::tileValues() const {
    QStringList values;
    for (const QLabel* label : m_tileValues) {
        values << label->text();
    }
    return values;
}

void CompanionLiveView::refresh() {
    const BoothState& state = m_model.state();
    // Same order as tileTitles in the constructor; a tile added there needs its value here.
    const QStringList values{PeerText::sentence(screenLabel(state)), PeerText::name(state.event.name),
                             PeerText::sentence(sessionLabel(state)),
                             PeerText::sentence(printingLabel(state))};
    for (qsizetype index = 0; index < values.size(); ++index) {
        m_tileValues[index]->setText(values[index]);
        // The label shows two lines at most, and the tooltip holds the whole value.
        m_tileValues[index]->setToolTip(values[index]);
    }
    m_screenIcon->setPixmap(
        AdminLook::symbol(screenSymbol(state.screen), AdminLook::Sizes::caption, Theme::secondary, this));
    m_camera->setPicture(m_model.preview(), state.previewMirrored);
    // A finished collage comes first. A single shot counts only while the booth is on its review
    // screen, so one still held by the model does not pass for a result later. In all other cases
    // the placeholder returns.
    if (!m_model.collageImage().isNull()) {
        m_result->setPicture(m_model.collageImage());
    } else if (!m_model.reviewImage().isNull() && state.screen == BoothScreen::review) {
        m_result->setPicture(m_model.reviewImage());
    } else {
        m_result->setPicture(QImage());
    }
    // On the welcome screen there is no session to end. A locked view leaves the button alone,
    // because there it unlocks and has to work on every screen.
    if (m_canOperate) {
        m_button->setEnabled(state.screen != BoothScreen::attract);
    }
}

void CompanionLiveView::askToStartOver() {
    // A further click while the question is open does not put a second dialog on top of it.
    if (const QMessageBox* open = m_confirm.data(); open != nullptr && open->isVisible()) {
        return;
    }
    QMessageBox* dialog = makeOperatorDialog(this, u"End this guest's session?"_s,
                                             u"The booth goes back to its welcome screen."_s);
    dialog->setObjectName(u"startOverConfirmation"_s);
    dialog->addButton(u"Cancel"_s, QMessageBox::RejectRole);
    QPushButton* confirm = dialog->addButton(u"Start over"_s, QMessageBox::DestructiveRole);
    AdminLook::makeDestructive(confirm);
    // The clicked button is compared, and not the result code, whose value has no fixed meaning
    // for buttons added by hand. Cancel and Escape both end here without starting over.
    connect(dialog, &QMessageBox::finished, this, [this, dialog, confirm] {
        if (dialog->clickedButton() == confirm) {
            // The returned task is dropped on purpose: a QCoro task starts at once and runs on
            // without being awaited.
            startOver();
        }
    });
    m_confirm = dialog;
    // open() returns at once, so the answer arrives through finished, and the view keeps following
    // the booth meanwhile.
    dialog->open();
}

QCoro::Task<> CompanionLiveView::startOver() {
    // With no callback the caller still gets a task it can await, one that has already finished.
    // The lambda captures nothing, as captures would be gone with the lambda if the coroutine were
    // ever suspended.
    if (!m_operate) {
        return []() -> QCoro::Task<> {
            co_return;
        }();
    }
    return operateOn(this, m_operate());
}

// The view may be destroyed while the answer is under way. The coroutine therefore holds it by
// QPointer, takes its arguments by value so that they live in its frame, and touches the view only
// after the check that follows the wait.
QCoro::Task<> CompanionLiveView::operateOn(QPointer<CompanionLiveView> view, QCoro::Task<A> answer) {
    const A response = co_await std::move(answer);
    if (!view) {
        co_return;
    }
    // Any answer other than Failed counts as done and also removes the message of an earlier
    // failure.
    if (const auto* failed = response.as<A::Failed>()) {
        view->setProblem(failed->message);
    } else {
        view->setProblem(std::nullopt);
    }
}

// Keeps m_problem and the visible line in step, so changes should go through here; an empty
// optional clears the line.
void CompanionLiveView::setProblem(std::optional<QString> problem) {
    m_problem = std::move(problem);
    if (m_problem) {
        m_problemLine->set(u"exclamationmark.triangle.fill"_s, *m_problem, AdminLook::orange,
                           AdminLook::Sizes::callout);
    } else {
        m_problemLine->clear();
    }
}

} // namespace Snapwell
