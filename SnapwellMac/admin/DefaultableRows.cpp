/*
 * These form rows let an event override a booth setting or leave it at the booth's default. A
 * picker row passes its current value to the base picker as a text key, and a choice comes back
 * through chosen, whose handler turns the key into the typed value, writes it through the caller's
 * reference and then emits edited. The colour row and the layouts section likewise write the
 * caller's field first, redraw from it, and emit edited last. Because the handlers hold references
 * to the caller's fields, those fields must outlive the rows.
 */
#include "admin/DefaultableRows.h"

#include "Omberly/HexColor.h"
#include "admin/AdminLook.h"
#include "admin/EventScreenParts.h"
#include "booth/admin/RemoteSettings.h"
#include "uikit/Theme.h"

#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using Omberly::PrintMode;
using Omberly::SkinSmoothing;

namespace {

// The order here is the order in the picker. The handlers also look keys up in these arrays, so a
// mode left out could be neither shown nor chosen.
constexpr PrintMode kPrintModes[] = {PrintMode::manual, PrintMode::automatic, PrintMode::off};
constexpr SkinSmoothing kSmoothings[] = {SkinSmoothing::off, SkinSmoothing::light, SkinSmoothing::strong};
constexpr int kSwatchSide = 26;

// A switch with a note in smaller type beneath its title.
QWidget* switchWithNote(ToggleSwitch* toggle, const QString& note, QWidget* parent) {
    // The switch is moved into the column, so deleting the column deletes the switch as well.
    // EventLayoutsSection::rebuild relies on this, as it deletes only the rows.
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    toggle->setParent(column);
    layout->addWidget(toggle);
    if (!note.isEmpty()) {
        layout->addWidget(makeText(note, column, AdminLook::Sizes::caption));
    }
    return column;
}

} // namespace

QString boothDefaultText(const std::optional<QString>& fallback) {
    return fallback ? u"Booth default ("_s + *fallback + u')' : u"Booth default"_s;
}

QString hexString(const QColor& color) {
    // An invalid colour is written as black. Extended RGB can hold components below 0 or above 1,
    // which is why each one is clamped before scaling: 0.5 becomes 127.5, rounds to 128 and is
    // written as 80.
    const QColor srgb = color.isValid() ? color.toExtendedRgb() : QColor(Qt::black);
    const auto component = [](float value) {
        return static_cast<int>(std::lround(std::clamp(static_cast<double>(value), 0.0, 1.0) * 255.0));
    };
    // Width 2 with a zero as fill keeps six digits for dark colours: a component of 10 gives 0A,
    // not A.
    return u"#%1%2%3"_s.arg(component(srgb.redF()), 2, 16, QChar(u'0'))
        .arg(component(srgb.greenF()), 2, 16, QChar(u'0'))
        .arg(component(srgb.blueF()), 2, 16, QChar(u'0'))
        .toUpper();
}

// ---- The booth-default picker -----------------------------------------------------------------------

DefaultablePicker::DefaultablePicker(const QString& title, const std::optional<QString>& fallbackText,
                                     const QList<Entry>& entries, const QString& selectedKey, QWidget* parent)
    : PickerRow(title, parent) {
    // Index 0 is the default with the empty key, index 1 the divider, and the concrete entries
    // start at index 2.
    QComboBox* box = combo();
    box->addItem(boothDefaultText(fallbackText), QString());
    box->insertSeparator(1);
    for (const Entry& entry : entries) {
        box->addItem(entry.first, entry.second);
    }
    // A key that no entry carries selects the default entry. This changes only what is shown: the
    // bound value stays as it was until a choice is made.
    const int selected = box->findData(selectedKey);
    box->setCurrentIndex(selected >= 0 ? selected : 0);
    // The signal activated comes from the operator's own choice and not from setCurrentIndex, so
    // filling and preselecting the box writes nothing to the bound value.
    connect(box, &QComboBox::activated, this,
            [this](int index) { emit chosen(combo()->itemData(index).toString()); });
}

QString DefaultablePicker::selectedKey() const {
    return combo()->currentData().toString();
}

// An unknown key is ignored: the selection stays and no signal goes out.
void DefaultablePicker::choose(const QString& key) {
    const int index = combo()->findData(key);
    if (index < 0) {
        return;
    }
    // Setting the index in code does not raise activated, so chosen is emitted by hand. Without it
    // the subclass would not write its value.
    combo()->setCurrentIndex(index);
    emit chosen(key);
}

QStringList DefaultablePicker::texts() const {
    QStringList all;
    for (int index = 0; index < combo()->count(); ++index) {
        // The divider is an item with empty text and is left out, so the list holds the default's
        // text followed by the entries' texts.
        if (!combo()->itemText(index).isEmpty()) {
            all << combo()->itemText(index);
        }
    }
    return all;
}

DefaultableNumberRow::DefaultableNumberRow(const QString& label, const QString& unit,
                                           std::optional<qint64>& value, std::optional<qint64> fallback,
                                           int minimum, int maximum, QWidget* parent)
    : DefaultablePicker(
          label, fallback ? std::optional<QString>(QString::number(*fallback) + unit) : std::nullopt,
          [&] {
              QList<Entry> entries;
              // Both ends are included, and a minimum below 1 is raised to 1. A range of 0 to 3
              // offers 1, 2 and 3, and a maximum below 1 leaves just the default.
              for (int number = std::max(minimum, 1); number <= maximum; ++number) {
                  entries.append({QString::number(number) + unit, QString::number(number)});
              }
              return entries;
          }(),
          value ? QString::number(*value) : QString(), parent) {
    // Capturing the reference parameter binds to the caller's own field, so the handler can still
    // write it after the constructor has returned.
    connect(this, &DefaultablePicker::chosen, this, [this, &value](const QString& key) {
        bool ok = false;
        const qint64 number = key.toLongLong(&ok);
        // The empty key fails to parse and so becomes absence, as does a zero.
        value = ok && number != 0 ? std::optional<qint64>(number) : std::nullopt;
        emit edited();
    });
}

// Off needs a key of its own because the empty key already means absence. An event that sets false
// thus stays distinct from one that follows the booth: true maps to 1, false to 2, and absent to
// the empty key.
DefaultableToggleRow::DefaultableToggleRow(const QString& label, std::optional<bool>& value,
                                           std::optional<bool> fallback, QWidget* parent)
    : DefaultablePicker(
          label, fallback ? std::optional<QString>(*fallback ? u"On"_s : u"Off"_s) : std::nullopt,
          {{u"On"_s, u"1"_s}, {u"Off"_s, u"2"_s}}, value ? (*value ? u"1"_s : u"2"_s) : QString(), parent) {
    connect(this, &DefaultablePicker::chosen, this, [this, &value](const QString& key) {
        value = key == u"1"_s   ? std::optional<bool>(true)
                : key == u"2"_s ? std::optional<bool>(false)
                                : std::nullopt;
        emit edited();
    });
}

DefaultablePrintModeRow::DefaultablePrintModeRow(std::optional<PrintMode>& value,
                                                 std::optional<PrintMode> fallback, QWidget* parent)
    : DefaultablePicker(
          u"Printing"_s, fallback ? std::optional<QString>(label(*fallback)) : std::nullopt,
          [] {
              QList<Entry> entries;
              for (const PrintMode mode : kPrintModes) {
                  entries.append({label(mode), Omberly::toRaw(mode)});
              }
              return entries;
          }(),
          value ? Omberly::toRaw(*value) : QString(), parent) {
    connect(this, &DefaultablePicker::chosen, this, [this, &value](const QString& key) {
        // The value is cleared first, so the default's empty key, which should match no mode,
        // leaves it absent. Choosing off is different: it stores an override.
        value.reset();
        for (const PrintMode mode : kPrintModes) {
            if (Omberly::toRaw(mode) == key) {
                value = mode;
            }
        }
        emit edited();
    });
}

QString DefaultablePrinterRow::boothPrinterName(const std::optional<QString>& boothPrinter,
                                                const QList<Queue>& queues) {
    // An empty identifier counts as no printer named, the same as an absent one.
    if (!boothPrinter || boothPrinter->isEmpty()) {
        return u"system default"_s;
    }
    for (const Queue& queue : queues) {
        if (queue.id == *boothPrinter) {
            // Inside the default entry's brackets the system default's mark would read as a second
            // "default".
            QString name = queue.name;
            if (name.endsWith(RemoteSettings::defaultQueueMark)) {
                name.chop(RemoteSettings::defaultQueueMark.size());
            }
            // A queue whose name is empty, or consists of the mark alone, is shown by its
            // identifier so that the brackets are not left empty.
            return name.isEmpty() ? *boothPrinter : name;
        }
    }
    return *boothPrinter;
}

QList<DefaultablePicker::Entry> DefaultablePrinterRow::entries(const std::optional<QString>& chosen,
                                                               const QList<Queue>& queues) {
    QList<Entry> all;
    bool listed = false;
    for (const Queue& queue : queues) {
        // A queue without an identifier would carry the empty key and be taken for the booth's
        // default, so it is not offered.
        if (queue.id.isEmpty()) {
            continue;
        }
        all.append({queue.name.isEmpty() ? queue.id : queue.name, queue.id});
        listed = listed || (chosen && queue.id == *chosen);
    }
    // The event's own queue is added even when it is not listed, since the base picker would
    // otherwise fall back to showing the default. With other queues listed, a chosen "lab" reads
    // "lab (not found)"; with no queues at all it reads plain "lab".
    if (chosen && !chosen->isEmpty() && !listed) {
        all.append({queues.isEmpty() ? *chosen : *chosen + u" (not found)"_s, *chosen});
    }
    return all;
}

DefaultablePrinterRow::DefaultablePrinterRow(std::optional<QString>& value,
                                             const std::optional<QString>& boothPrinter,
                                             const QList<Queue>& queues, QWidget* parent)
    : DefaultablePicker(u"Printer"_s, boothPrinterName(boothPrinter, queues), entries(value, queues),
                        value.value_or(QString()), parent) {
    connect(this, &DefaultablePicker::chosen, this, [this, &value](const QString& key) {
        // The empty key is stored as absence and not as an empty string, so the field has one form
        // for following the booth.
        value = key.isEmpty() ? std::nullopt : std::optional<QString>(key);
        emit edited();
    });
}

DefaultableSkinSmoothingRow::DefaultableSkinSmoothingRow(std::optional<SkinSmoothing>& value,
                                                         std::optional<SkinSmoothing> fallback,
                                                         QWidget* parent)
    : DefaultablePicker(
          u"Smooth skin"_s, fallback ? std::optional<QString>(label(*fallback)) : std::nullopt,
          [] {
              QList<Entry> entries;
              for (const SkinSmoothing smoothing : kSmoothings) {
                  entries.append({label(smoothing), Omberly::toRaw(smoothing)});
              }
              return entries;
          }(),
          value ? Omberly::toRaw(*value) : QString(), parent) {
    connect(this, &DefaultablePicker::chosen, this, [this, &value](const QString& key) {
        // As with the print mode, clearing first makes the default's key mean absence, while off
        // is stored as a choice of its own.
        value.reset();
        for (const SkinSmoothing smoothing : kSmoothings) {
            if (Omberly::toRaw(smoothing) == key) {
                value = smoothing;
            }
        }
        emit edited();
    });
}

// ---- Colour -------------------------------------------------------------------------------------------

OptionalColorRow::OptionalColorRow(const QString& label, std::optional<QString>& hex, const QColor& fallback,
                                   QWidget* parent)
    : QWidget(parent), m_hex(hex), m_fallback(fallback), m_swatch(new QPushButton(this)),
      m_useDefault(new QPushButton(u"Use default"_s, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(label, this);
    title->setTextFormat(Qt::PlainText);
    // The style sheet set in refresh selects the button by this name, so the two must change
    // together.
    m_swatch->setObjectName(u"colorSwatch"_s);
    // The button has no text, so assistive technology gets the row's label as its name.
    m_swatch->setAccessibleName(label);
    m_swatch->setFixedSize(kSwatchSide * 2, kSwatchSide);
    m_swatch->setCursor(Qt::PointingHandCursor);
    // Inside a dialog a push button can become the default and be pressed by Return. Turning that
    // off keeps Return from opening the colour dialog.
    m_swatch->setAutoDefault(false);
    AdminLook::makeBorderless(m_useDefault);
    m_useDefault->setAutoDefault(false);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(m_useDefault);
    row->addWidget(m_swatch);
    connect(m_useDefault, &QPushButton::clicked, this, &OptionalColorRow::useDefault);
    connect(m_swatch, &QPushButton::clicked, this, [this, label] {
        auto* dialog = new QColorDialog(shownColor(), this);
        dialog->setWindowTitle(label);
        // The call to open returns at once and the dialog lives on, so it deletes itself when
        // closed. The signal colorSelected comes only on acceptance, so cancelling leaves the
        // stored colour alone.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QColorDialog::colorSelected, this, &OptionalColorRow::pick);
        dialog->open();
    });
    refresh();
}

QColor OptionalColorRow::shownColor() const {
    if (const std::optional<quint32> rgb = Omberly::parseHexColor(m_hex)) {
        return QColor::fromRgb(static_cast<QRgb>(*rgb | 0xff000000u));
    }
    return m_fallback;
}

void OptionalColorRow::pick(const QColor& color) {
    // The stored text is always in the form hexString gives, which has no alpha, so any
    // transparency of the picked colour is dropped.
    m_hex = hexString(color);
    refresh();
    emit edited();
}

void OptionalColorRow::useDefault() {
    m_hex.reset();
    refresh();
    emit edited();
}

void OptionalColorRow::refresh() {
    m_swatch->setStyleSheet(
        u"QPushButton#colorSwatch { background: %1; border: 1px solid %2; border-radius: 6px; }"_s.arg(
            AdminLook::css(shownColor()), AdminLook::css(Theme::hairline)));
    m_swatch->setToolTip(hexString(shownColor()));
    // The test is whether a text is stored, not whether it can be read as a colour. That keeps the
    // button available when an unreadable text makes the swatch show the fallback.
    m_useDefault->setVisible(m_hex.has_value());
}

// ---- Live ---------------------------------------------------------------------------------------------

EventLiveRow::EventLiveRow(bool isLive, bool& makeLive, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Only one of the two forms is built. For a live event makeLiveSwitch returns null and
    // makeLive is left untouched; otherwise liveLabel returns null.
    if (isLive) {
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        auto* title = new QLabel(u"Guests see this event now"_s, this);
        titles->addWidget(title);
        titles->addWidget(
            makeText(u"Changes show on the booth as soon as you save."_s, this, AdminLook::Sizes::caption));
        row->addLayout(titles, 1);
        m_live = EventScreenParts::addLiveMark(row, this);
        return;
    }
    m_switch = new ToggleSwitch(u"Make live when saved"_s, this);
    m_switch->setObjectName(u"makeLiveSwitch"_s);
    m_switch->setChecked(makeLive);
    row->addWidget(switchWithNote(
        m_switch, u"The booth switches to this event; the current one keeps its photos."_s, this));
    // The caller's flag is written directly, and this row has no signal to announce the change.
    connect(m_switch, &ToggleSwitch::clicked, this, [&makeLive](bool on) { makeLive = on; });
}

// ---- Layouts ------------------------------------------------------------------------------------------

QList<QString> EventLayoutsSection::rebuilt(const QList<QString>& layoutIDs,
                                            const QList<Omberly::LayoutSummary>& layouts, const QString& id,
                                            bool on) {
    // Removing before appending means switching on an identifier that is already there adds no
    // second copy. With layouts a, b, c and a stored list of c, a, switching b on gives c, a, b
    // here, and the loop below returns a, b, c.
    QList<QString> working = layoutIDs;
    working.removeAll(id);
    if (on) {
        working.append(id);
    }
    QList<QString> result;
    for (const Omberly::LayoutSummary& layout : layouts) {
        // The second test keeps an identifier single even if the booth's list were to repeat it.
        if (working.contains(layout.id) && !result.contains(layout.id)) {
            result.append(layout.id);
        }
    }
    return result;
}

QString EventLayoutsSection::footerText(const QList<QString>& layoutIDs,
                                        const QList<Omberly::LayoutSummary>& layouts) {
    // An empty list means every layout, so it gets the other sentence. A list of one reads "the 1
    // layout switched on".
    if (!layoutIDs.isEmpty()) {
        const qsizetype count = layoutIDs.size();
        return u"Guests choose from the "_s + QString::number(count) + u" layout"_s +
               (count == 1 ? u""_s : u"s"_s) + u" switched on."_s;
    }
    return u"Guests choose from all "_s + QString::number(layouts.size()) +
           u" layouts on the booth, including any you add later. Turn this off to pick."_s;
}

QString EventLayoutsSection::photoNote(qint64 photos) {
    return QString::number(photos) + u" photo"_s + (photos == 1 ? u""_s : u"s"_s);
}

EventLayoutsSection::EventLayoutsSection(QList<QString>& layoutIDs, QList<Omberly::LayoutSummary> layouts,
                                         QWidget* parent)
    : FormSection(u"Layouts"_s, {}, parent), m_ids(layoutIDs), m_layouts(std::move(layouts)) {
    m_every = new ToggleSwitch(u"Offer every layout"_s, card());
    m_every->setObjectName(u"everyLayout"_s);
    addRow(m_every);
    connect(m_every, &ToggleSwitch::clicked, this, &EventLayoutsSection::setEvery);
    rebuild();
}

// Turning this off lists each known layout by name, so guests see the same choice at first, but
// layouts added later are no longer included. If no layouts are known the list stays empty, and
// rebuild shows the switch as on again.
void EventLayoutsSection::setEvery(bool on) {
    if (on) {
        m_ids.clear();
    } else {
        m_ids.clear();
        for (const Omberly::LayoutSummary& layout : m_layouts) {
            m_ids.append(layout.id);
        }
    }
    rebuild();
    emit edited();
}

void EventLayoutsSection::setLayout(const QString& id, bool on) {
    // Only identifiers found in m_layouts survive, so the layouts must be listed before this is
    // called. Switching off the last one leaves an empty list, which means every layout again, and
    // rebuild then turns the main switch on and removes the single ones.
    m_ids = rebuilt(m_ids, m_layouts, id, on);
    rebuild();
    emit edited();
}

void EventLayoutsSection::awaitLayouts() {
    // The event's choice in m_ids is not touched and edited is not emitted, because waiting for
    // the list changes nothing the operator chose.
    m_listed = false;
    m_layouts.clear();
    rebuild();
}

void EventLayoutsSection::setLayouts(QList<Omberly::LayoutSummary> layouts) {
    m_listed = true;
    // Stored identifiers missing from the new list stay in m_ids until the next call of setLayout,
    // which filters them out.
    m_layouts = std::move(layouts);
    rebuild();
}

void EventLayoutsSection::rebuild() {
    for (QWidget* row : std::as_const(m_rows)) {
        // Deletion waits for the event loop, so the old rows are hidden now; otherwise they would
        // show beside the new ones.
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    // The switches belong to the rows just scheduled for deletion, so their pointers must be
    // forgotten here too.
    m_switches.clear();
    // The main switch is derived from the list each time, so the two cannot disagree after a
    // change.
    m_every->setChecked(m_ids.isEmpty());
    m_every->setEnabled(m_listed);
    // While the list is being read there are no single rows and the main switch is disabled, so
    // the operator cannot choose against an empty list.
    if (!m_listed) {
        setFooter(u"Reading the booth\u2019s layouts\u2026"_s);
        return;
    }
    if (!m_ids.isEmpty()) {
        for (const Omberly::LayoutSummary& layout : std::as_const(m_layouts)) {
            auto* toggle = new ToggleSwitch(layout.name, card());
            toggle->setChecked(m_ids.contains(layout.id));
            QWidget* row = switchWithNote(toggle, photoNote(layout.photoCount()), card());
            // The identifier is copied into the handler because setLayouts can replace the list
            // that layout refers to while the queued call is pending.
            connect(toggle, &ToggleSwitch::clicked, this, [this, id = layout.id](bool on) {
                // Rebuilding deletes this switch: leave its signal first.
                QMetaObject::invokeMethod(
                    this, [this, id, on] { setLayout(id, on); }, Qt::QueuedConnection);
            });
            addRow(row);
            m_rows.append(row);
            m_switches.append(toggle);
        }
    }
    setFooter(footerText(m_ids, m_layouts));
}

} // namespace Snapwell
