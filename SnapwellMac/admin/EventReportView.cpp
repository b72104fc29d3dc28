/*
 * Fetches one event's report from the booth and shows it as number tiles, bars per layout and a
 * chart of sessions by hour, with a CSV export. Showing the view starts a load; the answer goes to
 * apply(), which stores a report or an error and calls rebuild(). rebuild() makes the whole
 * content anew from the stored report, error and CSV path, so a change to any of these shows only
 * after it runs. The CSV is first written to a private temporary folder on a worker thread, and
 * the export button appears once that file exists. The figures and texts come from functions that
 * work on the report alone and need no widget.
 */
#include "admin/EventReportView.h"

#include "Omberly/Slug.h"
#include "Platform/AtomicFile.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/AdminWork.h"
#include "admin/EventScreenParts.h"
#include "uikit/Theme.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using A = Omberly::AdminResponse;

namespace {

constexpr int kBarLabelWidth = 140;
constexpr int kBarHeight = 12;
constexpr int kBarValueWidth = 44;
constexpr int kBarSpacing = 8;
constexpr double kBarMinimum = 6;
constexpr int kChartHeight = 120;
constexpr double kColumnSpacing = 4;
constexpr double kColumnRadius = 3;
constexpr double kHourLabelSize = 9;
constexpr int kTileMinWidth = 130;
constexpr int kTileSpacing = 12;
// Only the owner may read or write the file, mode 0600.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Wraps at midnight, so the end of the last hour, 24, reads "00:00"; 9 reads "09:00".
QString hourText(qint64 hour) {
    return u"%1:00"_s.arg(hour % 24, 2, 10, QChar(u'0'));
}

QWidget* makeTile(const EventReportView::Tile& tile, QWidget* parent) {
    auto* widget = new QFrame(parent);
    widget->setObjectName(u"reportTile"_s);
    // The selector names this one frame. QLabel is itself a QFrame, so a plain "QFrame" rule would
    // also give the labels inside a background and round corners.
    widget->setStyleSheet(u"QFrame#reportTile { background: %1; border-radius: 12px; }"_s.arg(
        AdminLook::css(Theme::withOpacity(Theme::paper, 0.06))));
    widget->setMinimumWidth(kTileMinWidth);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    auto* icon = new QLabel(widget);
    icon->setPixmap(AdminLook::symbol(tile.symbol, 18, Theme::accent, widget));
    auto* value = new QLabel(QString::number(tile.value), widget);
    value->setObjectName(u"tileValue"_s);
    value->setFont(AdminLook::font(28, QFont::Bold));
    auto* label = new QLabel(tile.label, widget);
    label->setFont(AdminLook::font(AdminLook::Sizes::caption));
    label->setProperty("role", u"secondary"_s);
    column->addWidget(icon);
    column->addWidget(value);
    column->addWidget(label);
    widget->setAccessibleName(tile.label + u": "_s + QString::number(tile.value));
    return widget;
}

} // namespace

// ---- Bar and chart ------------------------------------------------------------------------------------

Bar::Bar(const QString& label, qint64 value, double fraction, QWidget* parent)
    : QWidget(parent), m_label(label), m_value(value), m_fraction(std::clamp(fraction, 0.0, 1.0)) {
    // The label and count are painted, not held in child widgets, so the accessible name is what
    // lets a screen reader read them.
    setAccessibleName(label + u": "_s + QString::number(value));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize Bar::sizeHint() const {
    return {kBarLabelWidth + kBarValueWidth + 200, std::max(fontMetrics().height(), kBarHeight) + 6};
}

void Bar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect labelRect(0, 0, kBarLabelWidth, height());
    painter.setPen(Theme::text);
    painter.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(m_label, Qt::ElideRight, labelRect.width()));
    const double trackLeft = kBarLabelWidth + kBarSpacing;
    // The track takes what the label, the value and two gaps leave: in a width of 520 it starts at
    // 148 and is 320 long. A bar narrower than its fixed parts gets a track of length 0, not a
    // negative one.
    const QRectF track(trackLeft, (height() - kBarHeight) / 2.0,
                       std::max(0.0, width() - trackLeft - kBarSpacing - kBarValueWidth), kBarHeight);
    QPainterPath whole;
    whole.addRoundedRect(track, kBarHeight / 2.0, kBarHeight / 2.0);
    painter.fillPath(whole, Theme::withOpacity(Theme::paper, 0.08));
    // A zero count still shows a short capsule.
    QPainterPath filled;
    filled.addRoundedRect(
        QRectF(track.topLeft(), QSizeF(std::max(kBarMinimum, track.width() * m_fraction), track.height())),
        kBarHeight / 2.0, kBarHeight / 2.0);
    // The filled part lies over the whole track and starts at the same left edge. On a track of
    // 320, a fraction of 0.5 fills 160, while 0.01 would give 3.2 and is raised to the minimum of
    // 6.
    painter.fillPath(filled, Theme::accent);
    painter.setPen(Theme::secondary);
    painter.drawText(QRect(width() - kBarValueWidth, 0, kBarValueWidth, height()),
                     Qt::AlignVCenter | Qt::AlignRight, QString::number(m_value));
}

// Picks the hours to draw and scales their heights. The range runs from one hour before the first
// busy hour to one after the last, kept within 0 to 23: sessions from 18 to 21 give columns 17 to
// 22. With no busy hour at all, the full day is shown.
QList<HourChart::Column> HourChart::columns(const QList<qint64>& hours) {
    // Hours past the end of a short list count as zero, as do negative counts, so the loops can
    // run over 24 hours whatever the booth sent.
    const auto count = [&](int hour) {
        return hour < hours.size() ? std::max<qint64>(0, hours[hour]) : 0;
    };
    // Starts at 1 so that the division below is sound when every hour is zero.
    qint64 peak = 1;
    std::optional<int> firstBusy;
    int lastBusy = 0;
    for (int hour = 0; hour < 24; ++hour) {
        peak = std::max(peak, count(hour));
        if (count(hour) >= 1) {
            firstBusy = firstBusy.value_or(hour);
            lastBusy = hour;
        }
    }
    const int first = firstBusy ? std::max(0, *firstBusy - 1) : 0;
    const int last = firstBusy ? std::min(23, lastBusy + 1) : 23;
    QList<Column> shown;
    // The busiest hour gets the full height and the others their share of it: with a peak of 8, an
    // hour of 2 is a quarter as high. Quiet hours are raised to the stub height, so that each hour
    // in the range has a visible column.
    for (int hour = first; hour <= last; ++hour) {
        const double height =
            std::max(static_cast<double>(count(hour)) * tallest / static_cast<double>(peak), stub);
        shown.append({hour, count(hour), height});
    }
    return shown;
}

QString HourChart::columnLabel(int hour, qint64 count) {
    return u"%1:00, %2 sessions"_s.arg(hour).arg(count);
}

HourChart::HourChart(QList<qint64> hours, QWidget* parent) : QWidget(parent), m_columns(columns(hours)) {
    setFixedHeight(kChartHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(u"Sessions by hour"_s);
    for (const Column& column : m_columns) {
        // Drawn by the chart; each is here to be read out on its own.
        auto* mark = new QWidget(this);
        mark->setAccessibleName(columnLabel(column.hour, column.count));
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_marks.append(mark);
    }
    placeColumns();
}

QSize HourChart::sizeHint() const {
    return {400, kChartHeight};
}

void HourChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeColumns();
}

// Lays the invisible marks over the painted columns. The slot is the width less the gaps, shared
// equally: 5 columns in a width of 400 get (400 - 16) / 5 = 76.8 each, and the second starts at
// 80.8. paintEvent() repeats this arithmetic, so a change to one must be made in the other, or the
// marks no longer lie on their columns.
void HourChart::placeColumns() {
    const qsizetype count = std::max<qsizetype>(1, m_columns.size());
    const double slot =
        (width() - kColumnSpacing * static_cast<double>(count - 1)) / static_cast<double>(count);
    for (qsizetype index = 0; index < m_marks.size(); ++index) {
        const double left = static_cast<double>(index) * (slot + kColumnSpacing);
        m_marks[index]->setGeometry(QRectF(left, 0, slot, height()).toAlignedRect());
    }
}

void HourChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    small.setPointSizeF(kHourLabelSize);
    painter.setFont(small);
    const double labelHeight = QFontMetricsF(small).height();
    // The columns stand on one line: the busiest is `tallest` high, with its hour under it.
    const double base = height() - labelHeight - kColumnSpacing;
    const qsizetype count = std::max<qsizetype>(1, m_columns.size());
    const double slot =
        (width() - kColumnSpacing * static_cast<double>(count - 1)) / static_cast<double>(count);
    for (qsizetype index = 0; index < m_columns.size(); ++index) {
        const Column& column = m_columns[index];
        const double left = static_cast<double>(index) * (slot + kColumnSpacing);
        QPainterPath bar;
        bar.addRoundedRect(QRectF(left, base - column.height, slot, column.height), kColumnRadius,
                           kColumnRadius);
        painter.fillPath(bar, Theme::accent);
        painter.setPen(Theme::secondary);
        // The text area reaches 4 past the column on either side, so the two digits have room when
        // columns are narrow.
        painter.drawText(QRectF(left - 4, base + kColumnSpacing, slot + 8, labelHeight), Qt::AlignCenter,
                         u"%1"_s.arg(column.hour, 2, 10, QChar(u'0')));
    }
}

// ---- Pure parts ---------------------------------------------------------------------------------------

const QString EventReportView::unsupported = u"This booth doesn't support reports yet."_s;

QList<EventReportView::Tile> EventReportView::tiles(const Omberly::EventReport& report) {
    QList<Tile> all{
        {u"camera.fill"_s, report.sessions, u"Sessions"_s},
        {u"printer.fill"_s, report.prints, u"Prints"_s},
        {u"qrcode"_s, report.qrCodes, u"QR codes"_s},
        {u"eye.fill"_s, report.galleryViews, u"Gallery views"_s},
        {u"envelope.fill"_s, report.emails, u"Emails"_s},
        {u"message.fill"_s, report.phones, u"Phone numbers"_s},
    };
    // Online uploads get a tile only when the booth reported them and there was at least one; the
    // other six tiles are shown even at zero.
    if (report.cloudUploads && *report.cloudUploads >= 1) {
        all.append({u"icloud.and.arrow.up.fill"_s, *report.cloudUploads, u"Online uploads"_s});
    }
    return all;
}

// Fractions are relative to the most used layout, not to the total: counts of 8, 4 and 2 give 1,
// 0.5 and 0.25. When no layout has a session they are all 0, which avoids dividing by zero.
QList<EventReportView::LayoutRow> EventReportView::layoutRows(const Omberly::EventReport& report) {
    qint64 largest = 0;
    for (const auto& [name, sessions] : report.layouts) {
        largest = std::max(largest, sessions);
    }
    QList<LayoutRow> rows;
    for (const auto& [name, sessions] : report.layouts) {
        rows.append({name, sessions,
                     largest > 0 ? static_cast<double>(sessions) / static_cast<double>(largest) : 0.0});
    }
    // Most used first. The sort is stable, so layouts with equal counts keep the order the report
    // gave them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LayoutRow& a, const LayoutRow& b) { return a.sessions > b.sessions; });
    return rows;
}

QString EventReportView::busiestText(const Omberly::EventReport& report) {
    const std::optional<qint64> peak = report.peakHour();
    if (!peak) {
        return {};
    }
    return u"Busiest: "_s + hourText(*peak) + u"\u2013"_s + hourText(*peak + 1);
}

// Both ends are turned into local time. The text is empty unless the report has a first and a last
// session.
QString EventReportView::spanText(const Omberly::EventReport& report) {
    if (!report.first || !report.last) {
        return {};
    }
    const QLocale locale;
    const QDateTime first = report.first->toLocalTime();
    // Hours and minutes: the locale's short time may carry seconds.
    return locale.toString(first.date(), QLocale::ShortFormat) + u' ' + first.time().toString(u"HH:mm"_s) +
           u" \u2013 "_s + report.last->toLocalTime().time().toString(u"HH:mm"_s);
}

QString EventReportView::csvFileName(const QString& eventName) {
    return Omberly::Slug::make(eventName, u"event"_s) + u"-report.csv"_s;
}

std::optional<QString> EventReportView::writeCSV(const QString& tempRoot, const QString& fileName,
                                                 const QString& text) {
    // A new folder of this user's own each time (mode 0700, unpredictable name): another account on the
    // machine can neither read the report nor put a file or a link where it will be written.
    QTemporaryDir folder(QDir(tempRoot).filePath(u"lumabo-report-XXXXXX"_s));
    if (!folder.isValid()) {
        return std::nullopt;
    }
    const QString path = folder.filePath(fileName);
    // The write returns an error text when it fails and nothing when it succeeds, so a value here
    // means failure. The folder is then still set to remove itself when this function returns.
    if (Platform::writeFileAtomically(path, text.toUtf8(), kPrivateFile)) {
        return std::nullopt;
    }
    // From here on the folder must outlive this function, because the export reads the file later.
    // Without this line the destructor would delete the file along with the folder.
    folder.setAutoRemove(false);
    return path;
}

// ---- The view -----------------------------------------------------------------------------------------

EventReportView::EventReportView(std::shared_ptr<EventAdminBackend> backend, Omberly::Event event,
                                 QWidget* parent)
    : QWidget(parent), tempRoot(QDir::tempPath()), m_backend(std::move(backend)), m_event(std::move(event)) {
    setObjectName(u"eventReportView"_s);
    QList<QPushButton*> buttons;
    QVBoxLayout* layout = EventScreenParts::makeScreenColumn(title(), {u"Done"_s}, &buttons, this);
    m_done = buttons[0];
    layout->addWidget(EventScreenParts::makeScrollColumn(&m_column, this), 1);
    connect(m_done, &QPushButton::clicked, this, &EventReportView::doneRequested);
    // With neither a report nor an error yet, this first build shows the "Counting…" row until an
    // answer arrives.
    rebuild();
}

QString EventReportView::title() const {
    return u"Report \u00b7 "_s + m_event.name;
}

void EventReportView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Only a show made by the program loads the report again. The returned task may be
    // dropped: a QCoro task starts at once and runs on without its handle.
    if (!event->spontaneous()) {
        load();
    }
}

QCoro::Task<> EventReportView::load() {
    return loadOn(this, m_backend, m_event.id);
}

// Static, with its arguments held by value, because the view can be closed while the booth is
// answering. The coroutine keeps the backend alive itself and sees through the QPointer whether
// the view still exists; a member coroutine would resume with a dangling `this`.
QCoro::Task<> EventReportView::loadOn(QPointer<EventReportView> view,
                                      std::shared_ptr<EventAdminBackend> backend, QString eventID) {
    Omberly::AdminRequest request = Omberly::AdminRequest::Report{eventID};
    auto performing = backend->perform(std::move(request));
    const A answer = co_await performing;
    if (view) {
        view->apply(answer);
    }
}

// Sorts the answer into three cases: a failure keeps the booth's message, a report is stored, and
// any other kind of answer is taken as a booth without reports. An error is shown only while no
// report is held, so one already on screen stays there when a later load fails.
void EventReportView::apply(const A& answer) {
    if (const auto* failed = answer.as<A::Failed>()) {
        m_error = failed->message;
        rebuild();
        return;
    }
    const auto* report = answer.as<A::Report>();
    if (!report) {
        m_error = unsupported;
        rebuild();
        return;
    }
    m_report = report->report;
    rebuild();
    // Written off the GUI thread; the export shows once the file is there, and not at all if it failed.
    m_writing = true;
    // The folder, file name and CSV text are worked out here on the GUI thread and moved into the
    // worker's closure, so the worker reads nothing from the view.
    offGuiThread(
        this, adminWorkers(),
        [root = tempRoot, name = csvFileName(m_event.name), text = m_report->csv(m_event.name)] {
            return writeCSV(root, name, text);
        },
        [this](const std::optional<QString>& path) {
            m_writing = false;
            if (path) {
                m_csvPath = path;
                rebuild();
            }
        });
}

// Copies the finished temporary file to the place the operator chose. Nothing happens before that
// file exists, without a chooser, or when the operator cancels.
void EventReportView::exportCSV() {
    if (!m_csvPath || !chooseExportPath) {
        return;
    }
    const std::optional<QString> target = chooseExportPath(QFileInfo(*m_csvPath).fileName());
    if (!target) {
        return;
    }
    offGuiThread(
        this, adminWorkers(),
        [source = *m_csvPath, target = *target]() -> std::optional<QString> {
            QFile file(source);
            if (!file.open(QIODevice::ReadOnly)) {
                return file.errorString();
            }
            return Platform::writeFileAtomically(target, file.readAll());
        },
        [this, target = *target](const std::optional<QString>& failed) {
            // A rebuild during the copy replaces the content and clears this pointer, so it is
            // looked up again here and not captured. The new content may have no export section.
            if (!m_exportNote) {
                return;
            }
            m_exportNote->setText(failed ? u"Couldn't save the report: "_s + *failed
                                         : u"Saved to "_s + target);
            m_exportNote->show();
        });
}

QList<Bar*> EventReportView::bars() const {
    // Searches the current section only. Bars from an earlier build can still be children of the
    // view until their deferred deletion has run, and a search from the view would find them too.
    return m_layoutsSection ? m_layoutsSection->findChildren<Bar*>() : QList<Bar*>();
}

void EventReportView::rebuild() {
    // The old widgets are hidden at once but deleted only when control returns to the event loop,
    // so a widget that is still handling an event is not destroyed under it.
    for (QWidget* widget : std::as_const(m_content)) {
        widget->hide();
        widget->deleteLater();
    }
    m_content.clear();
    m_tiles.clear();
    // The pointers into the old content are cleared together, and each is set again only if its
    // part is built. Code that uses one must allow for null.
    m_counting = nullptr;
    m_failure = nullptr;
    m_tilesSection = nullptr;
    m_layoutsSection = nullptr;
    m_hoursSection = nullptr;
    m_exportSection = nullptr;
    m_export = nullptr;
    m_exportNote = nullptr;
    QWidget* parent = m_column->parentWidget();
    const auto add = [&](QWidget* widget) {
        // New widgets go in at the front, one after another, so they stand before the closing
        // stretch and before old widgets still waiting for deletion.
        m_column->insertWidget(static_cast<int>(m_content.size()), widget);
        m_content.append(widget);
    };

    if (!m_report) {
        if (!m_error) {
            m_counting = new QWidget(parent);
            auto* row = new QHBoxLayout(m_counting);
            auto* progress = new QProgressBar(m_counting);
            // A range of 0 to 0 makes the bar a busy indicator with no percentage.
            progress->setRange(0, 0);
            progress->setFixedWidth(120);
            progress->setAccessibleName(u"Counting"_s);
            auto* text = new QLabel(u"Counting…"_s, m_counting);
            text->setProperty("role", u"secondary"_s);
            row->addWidget(progress);
            row->addWidget(text);
            row->addStretch(1);
            add(m_counting);
        } else {
            m_failure = EventScreenParts::makeFailureLabel(*m_error, parent);
            add(m_failure);
        }
        // Holds only when the column has nothing besides the new content, so the stretch that
        // pushes the content to the top is added once and then kept through later rebuilds.
        if (m_column->count() == static_cast<int>(m_content.size())) {
            m_column->addStretch(1);
        }
        AdminLook::adoptFonts(this);
        return;
    }

    const Omberly::EventReport& report = *m_report;
    m_tilesSection = new FormSection({}, spanText(report), parent);
    auto* grid = new QWidget(m_tilesSection->card());
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 6, 0, 6);
    gridLayout->setHorizontalSpacing(kTileSpacing);
    gridLayout->setVerticalSpacing(kTileSpacing);
    const QList<Tile> all = tiles(report);
    // As many columns of at least the tile's width as the column holds.
    const int columns =
        std::max(1, (EventScreenParts::columnMaxWidth - 32 + kTileSpacing) / (kTileMinWidth + kTileSpacing));
    for (qsizetype index = 0; index < all.size(); ++index) {
        QWidget* tile = makeTile(all[index], grid);
        gridLayout->addWidget(tile, static_cast<int>(index / columns), static_cast<int>(index % columns));
        m_tiles.append(tile);
    }
    m_tilesSection->addRow(grid);
    add(m_tilesSection);

    if (!report.layouts.empty()) {
        m_layoutsSection = new FormSection(u"Layouts"_s, {}, parent);
        for (const LayoutRow& row : layoutRows(report)) {
            m_layoutsSection->addRow(new Bar(row.name, row.sessions, row.fraction, m_layoutsSection->card()));
        }
        add(m_layoutsSection);
    }
    // Without a busiest hour the chart is left out altogether, not drawn as a row of stubs.
    if (report.peakHour()) {
        m_hoursSection = new FormSection(u"Sessions by hour"_s, busiestText(report), parent);
        m_hoursSection->addRow(new HourChart(report.hours, m_hoursSection->card()));
        add(m_hoursSection);
    }
    // The path is set only after the worker has written the file, so a first report appears
    // without this section and a second rebuild adds it.
    if (m_csvPath) {
        m_exportSection = new FormSection({}, {}, parent);
        auto* row = new QWidget(m_exportSection->card());
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        m_export = new QPushButton(u"Export report (CSV)"_s, row);
        m_export->setObjectName(u"exportReport"_s);
        m_export->setIcon(QIcon(AdminLook::symbol(u"square.and.arrow.up"_s, 16, Theme::accent, row)));
        m_export->setAutoDefault(false);
        m_exportNote = makeText({}, row, AdminLook::Sizes::caption);
        // Stays hidden until an export has ended, when exportCSV() gives it the result and shows
        // it.
        m_exportNote->hide();
        rowLayout->addWidget(m_export, 0, Qt::AlignLeft);
        rowLayout->addWidget(m_exportNote);
        m_exportSection->addRow(row);
        add(m_exportSection);
        connect(m_export, &QPushButton::clicked, this, &EventReportView::exportCSV);
    }
    if (m_column->count() == static_cast<int>(m_content.size())) {
        m_column->addStretch(1);
    }
    AdminLook::adoptFonts(this);
}

} // namespace Snapwell
