/*
 * Builds the centred cards of the companion screens. The base constructor stacks a disc, the
 * titles, an empty content column and an empty footer, with stretches around the middle part so
 * that it floats while the footer stays at the bottom. setContent and setFooter fill the two empty
 * columns later. The status card fills its content column in its own constructor and keeps a
 * button row there, to which addAction adds.
 */
#include "companion/CompanionCard.h"

#include "admin/AdminLook.h"
#include "booth/views/OperatorSymbols.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kDiscSide = 64;
constexpr double kDiscSymbolSize = 28;
constexpr int kMargin = 32;
constexpr int kSpacing = 18;
constexpr int kTitleMaxWidth = 520;
constexpr int kContentMaxWidth = 560;
constexpr int kActivityWidth = 72;
} // namespace

SymbolDisc::SymbolDisc(const QString& symbolName, QWidget* parent) : QWidget(parent), m_symbol(symbolName) {
    setFixedSize(kDiscSide, kDiscSide);
    // The disc is painted by hand and has no text, so this name is what a screen reader can
    // announce.
    setAccessibleName(symbolName);
}

void SymbolDisc::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this the painter's default pen would draw an outline around the disc.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accent);
    painter.drawEllipse(rect());
    OperatorSymbols::paint(painter, m_symbol, kDiscSymbolSize, QFont::DemiBold, Qt::white,
                           QRectF(rect()).center());
}

// The row becomes the parent of inner and so its owner. Two equal stretches share the spare width:
// in a column of 800, an inner widget of 520 gets 140 on each side.
QWidget* centredRow(QWidget* inner, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    inner->setParent(row);
    layout->addWidget(inner);
    layout->addStretch(1);
    return row;
}

QProgressBar* makeActivityIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(u"activity"_s);
    // An equal minimum and maximum of 0 makes QProgressBar show a moving busy bar instead of a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(kActivityWidth);
    bar->setAccessibleName(u"Working"_s);
    return bar;
}

CompanionCard::CompanionCard(const QString& icon, const QString& title,
                             const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kSpacing);
    column->addStretch(1);

    m_disc = new SymbolDisc(icon, this);
    column->addWidget(m_disc, 0, Qt::AlignHCenter);

    auto* titles = new QWidget(this);
    // Fixed widths: wrapped text in a centred column needs a width to take its height from.
    titles->setFixedWidth(kTitleMaxWidth);
    auto* titleLines = new QVBoxLayout(titles);
    titleLines->setContentsMargins(0, 0, 0, 0);
    titleLines->setSpacing(4);
    m_title = new QLabel(title, titles);
    m_title->setObjectName(u"cardTitle"_s);
    // A QLabel otherwise guesses whether its text is markup; this shows characters such as < as
    // they are.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setFont(AdminLook::font(AdminLook::Sizes::title2, QFont::Bold));
    titleLines->addWidget(m_title);
    // Without a subtitle no label is made, so subtitleLabel() returns null.
    if (subtitle) {
        m_subtitle = new QLabel(*subtitle, titles);
        m_subtitle->setObjectName(u"cardSubtitle"_s);
        m_subtitle->setTextFormat(Qt::PlainText);
        m_subtitle->setWordWrap(true);
        m_subtitle->setAlignment(Qt::AlignHCenter);
        m_subtitle->setProperty("role", u"secondary"_s);
        m_subtitle->setFont(AdminLook::font(AdminLook::Sizes::callout));
        titleLines->addWidget(m_subtitle);
    }
    column->addWidget(centredRow(titles, this));

    auto* content = new QWidget(this);
    content->setFixedWidth(kContentMaxWidth);
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    column->addWidget(centredRow(content, this));

    column->addStretch(1);
    m_footer = new QVBoxLayout;
    m_footer->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_footer);
}

// Adds below what is already there: a second call does not remove the first widget.
void CompanionCard::setContent(QWidget* content) {
    content->setParent(m_content->parentWidget());
    m_content->addWidget(content);
}

void CompanionCard::setFooter(QWidget* footer) {
    footer->setParent(this);
    m_footer->addWidget(footer, 0, Qt::AlignHCenter);
}

CompanionStatusView::CompanionStatusView(const QString& icon, const QString& title,
                                         const std::optional<QString>& detail, bool busy, QWidget* parent)
    : CompanionCard(icon, title, detail, parent) {
    auto* content = new QWidget(this);
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(kSpacing);
    // busy is read once, here. When it is false no bar exists, and activity() returns null for the
    // life of the card.
    if (busy) {
        m_activity = makeActivityIndicator(content);
        lines->addWidget(m_activity, 0, Qt::AlignHCenter);
    }
    m_row = new QHBoxLayout;
    m_row->setSpacing(10);
    m_row->addStretch(1);
    m_row->addStretch(1);
    lines->addLayout(m_row);
    setContent(content);
}

// The empty row holds two stretches, so the first button goes to index 2 - 1 = 1 and the second to
// 3 - 1 = 2, which keeps the group centred. The button belongs to the content widget; the caller
// only connects it.
QPushButton* CompanionStatusView::addAction(const QString& title) {
    auto* button = new QPushButton(title, m_row->parentWidget());
    // Inside a QDialog, an auto-default button could be pressed by the Enter key.
    button->setAutoDefault(false);
    // Between the two stretches, after the buttons already there.
    m_row->insertWidget(m_row->count() - 1, button);
    m_actions.append(button);
    return button;
}

} // namespace Snapwell
