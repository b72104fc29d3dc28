/*
 * Shows the findings of a booth check as a scrolling page, with a summary row on top and one row
 * for each finding below. The first show, a change of camera or printer, and the button all lead
 * to runCheck, which hands a callback to Preflight::gather. The callback turns the snapshot into
 * m_items and calls rebuild, which draws both the summary and the rows from that list. Two flags,
 * m_checking and m_checkAgainAfter, keep a single check running and remember that another was
 * asked for. The constructor draws the items it was given through the same rebuild, before a check
 * has run.
 */
#include "admin/PreflightView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/EventScreenParts.h"
#include "booth/engine/AppState.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Preflight::Level;

namespace {
constexpr double kVerdictSize = 34;
// A fixed width, so that the titles of the rows line up however wide their symbols are.
constexpr int kSymbolColumn = 22;
} // namespace

// The switch has no default case, so a compiler can warn when a level is added; the empty name at
// the end is reached only by a value outside the enum.
QString PreflightView::symbolName(Level level) {
    switch (level) {
    case Level::ok:
        return u"checkmark.circle.fill"_s;
    case Level::note:
        return u"info.circle"_s;
    case Level::warning:
        return u"exclamationmark.triangle.fill"_s;
    case Level::problem:
        return u"xmark.octagon.fill"_s;
    }
    return {};
}

QColor PreflightView::color(Level level) {
    switch (level) {
    case Level::ok:
        return Theme::confirm;
    case Level::note:
        return Theme::secondary;
    case Level::warning:
        return AdminLook::orange;
    case Level::problem:
        return Theme::cancel;
    }
    return Theme::secondary;
}

QString PreflightView::checkedText(const QDateTime& at) {
    // Hours and minutes in the locale's short style, without seconds.
    const QLocale locale;
    // The seconds are cut out of the locale's own pattern: "h:mm:ss AP" becomes "h:mm AP", and a
    // pattern without seconds stays as it is.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(u":ss"_s).remove(u".ss"_s);
    return u"Checked "_s + locale.toString(at.toLocalTime().time(), format) +
           u". Take one test photo and print it as well: paper, ribbon and focus can't be checked from here."_s;
}

// The last known camera and printer states start at the engine's present ones, so a first
// `changed` signal that alters neither starts no check. Without `checkedAt` the page shows the
// time it was made.
PreflightView::PreflightView(AppState& engine, QList<Preflight::Item> items,
                             std::optional<QDateTime> checkedAt, bool fixed, QWidget* parent)
    : QScrollArea(parent), m_engine(engine), m_items(std::move(items)),
      m_checkedAt(checkedAt.value_or(QDateTime::currentDateTime())), m_fixed(fixed),
      m_lastCameraReady(engine.cameraReady()), m_lastHasPrinter(engine.hasPrinter()) {
    setObjectName(u"preflightView"_s);
    // The pane's own type size: a scroll area inside a styled window does not take its window's font.
    setFont(AdminLook::font(AdminLook::Sizes::body));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    QVBoxLayout* column = nullptr;
    QWidget* content = EventScreenParts::makeCentredColumn(&column, 20, 22, this);
    content->setFont(font());
    // The sections are made as children of the widget that carries the column's layout, not of the
    // scroll area.
    QWidget* columnWidget = column->parentWidget();

    auto* summary = new FormSection({}, {}, columnWidget);
    auto* summaryRow = new QWidget(summary->card());
    auto* summaryLayout = new QHBoxLayout(summaryRow);
    summaryLayout->setContentsMargins(0, 6, 0, 6);
    summaryLayout->setSpacing(14);
    m_verdict = new QLabel(summaryRow);
    m_verdict->setObjectName(u"verdict"_s);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_headline = new QLabel(summaryRow);
    m_headline->setObjectName(u"headline"_s);
    m_headline->setTextFormat(Qt::PlainText);
    m_headline->setFont(AdminLook::font(AdminLook::Sizes::title3, QFont::DemiBold));
    m_checkedLine = makeText({}, summaryRow, AdminLook::Sizes::callout);
    m_checkedLine->setObjectName(u"checkedAt"_s);
    texts->addWidget(m_headline);
    texts->addWidget(m_checkedLine);
    m_checkAgain = new QPushButton(u"Check again"_s, summaryRow);
    m_checkAgain->setObjectName(u"checkAgain"_s);
    // In a dialog an auto-default button could be pressed by the Return key.
    m_checkAgain->setAutoDefault(false);
    summaryLayout->addWidget(m_verdict, 0, Qt::AlignVCenter);
    summaryLayout->addLayout(texts, 1);
    summaryLayout->addSpacing(8);
    summaryLayout->addWidget(m_checkAgain, 0, Qt::AlignVCenter);
    summary->addRow(summaryRow);
    column->addWidget(summary);

    auto* findings = new FormSection({}, {}, columnWidget);
    findings->setObjectName(u"findings"_s);
    // Only the layout of the rows is kept; rebuild gets back to the card through its parent
    // widget.
    m_findings = findings->card()->rows();
    column->addWidget(findings);
    column->addStretch(1);
    setWidget(content);

    AdminLook::adoptFonts(this);
    connect(m_checkAgain, &QPushButton::clicked, this, &PreflightView::runCheck);
    connect(&engine, &AppState::changed, this, &PreflightView::engineChanged);
    // Needs the labels and m_findings set above. With no items the findings card starts hidden.
    rebuild();
}

QString PreflightView::headline() const {
    return m_headline->text();
}

QString PreflightView::checkedLine() const {
    return m_checkedLine->text();
}

void PreflightView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Only the first show starts a check; coming back to the page later does not.
    if (!m_shownOnce) {
        m_shownOnce = true;
        if (!m_fixed) {
            runCheck();
        }
    }
}

// The signal does not say what changed, so both states are compared with the last ones. They are
// noted even when no check follows: a change before the first show needs none, because that show
// checks anyway.
void PreflightView::engineChanged() {
    const bool camera = m_engine.cameraReady();
    const bool printer = m_engine.hasPrinter();
    const bool changed = camera != m_lastCameraReady || printer != m_lastHasPrinter;
    m_lastCameraReady = camera;
    m_lastHasPrinter = printer;
    if (changed && !m_fixed && m_shownOnce) {
        runCheck();
    }
}

// However many requests arrive during a run, they add up to one more: three clicks while checking
// give one check afterwards.
void PreflightView::runCheck() {
    if (m_checking) {
        // A check asked for while one runs follows it, so the page ends with the newest facts.
        m_checkAgainAfter = true;
        return;
    }
    m_checking = true;
    // Passing `this` as the context is what lets the callback use the page: it is not called once
    // the page is gone.
    Preflight::gather(m_engine, this, [this](const Preflight::Inputs& inputs) {
        // Cleared first, because runCheck would otherwise only note the request below and never
        // start.
        m_checking = false;
        m_items = Preflight::items(inputs);
        m_checkedAt = QDateTime::currentDateTime();
        ++m_checksDone;
        rebuild();
        emit checked();
        if (m_checkAgainAfter) {
            // Reset before the call; left set, it would make each finished check start another
            // without end.
            m_checkAgainAfter = false;
            runCheck();
        }
    });
}

void PreflightView::rebuild() {
    const Level verdict = Preflight::verdict(m_items);
    m_verdict->setPixmap(AdminLook::symbol(symbolName(verdict), kVerdictSize, color(verdict), this));
    m_verdict->setAccessibleName(Preflight::headline(m_items));
    m_headline->setText(Preflight::headline(m_items));
    m_checkedLine->setText(checkedText(m_checkedAt));

    // deleteLater removes the old rows only when control is back in the event loop, so they are
    // hidden now to keep them from showing beside the new ones. The list is emptied afterwards
    // because its pointers are about to go stale.
    for (QWidget* row : std::as_const(m_rows)) {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    auto* card = qobject_cast<FormCard*>(m_findings->parentWidget());
    // Only the display is sorted: m_items keeps the rules' order, so items() and findingRows() may
    // differ in order.
    for (const Preflight::Item& item : Preflight::sorted(m_items)) {
        auto* row = new QWidget(card);
        row->setObjectName(u"finding-"_s + item.id);
        row->setAccessibleName(item.title + u". "_s + item.detail);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 3, 0, 3);
        layout->setSpacing(12);
        auto* symbol = new QLabel(row);
        symbol->setFixedWidth(kSymbolColumn);
        symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        symbol->setPixmap(AdminLook::symbol(symbolName(item.level), 17, color(item.level), this));
        symbol->setContentsMargins(0, 1, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* title = new QLabel(item.title, row);
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        title->setFont(AdminLook::font(AdminLook::Sizes::headline, QFont::DemiBold));
        auto* detail = makeText(item.detail, row, AdminLook::Sizes::callout);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(title);
        texts->addWidget(detail);
        layout->addWidget(symbol, 0, Qt::AlignTop);
        layout->addLayout(texts, 1);
        card->addRow(row);
        m_rows << row;
    }
    card->setVisible(!m_rows.isEmpty());
    AdminLook::adoptFonts(card);
    card->update();
}

} // namespace Snapwell
