#pragma once

// The rows of the event forms that leave a setting at the booth's default or override it, the live
// row and the layouts section. Each is bound to one field of the caller's working copy (a reference
// the caller keeps alive as long as the row) and writes it the moment the operator chooses; saving is
// the caller's business. The generic event form and the booth's own event editor both place them.

#include "Omberly/BoothSettings.h"
#include "Omberly/LayoutSummary.h"
#include "Omberly/PrintMode.h"
#include "admin/AdminForm.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Snapwell {

// "Booth default (<fallback>)", or "Booth default" when the fallback is not known.
QString boothDefaultText(const std::optional<QString>& fallback);
// "#" and six upper-case hexadecimal digits of the colour in sRGB, each component clamped to 0…1.
QString hexString(const QColor& color);

// A picker whose first choice stands for absence ("Booth default …"), then a divider and the concrete
// choices. Keys name the choices; the empty key is absence.
class DefaultablePicker : public PickerRow {
    Q_OBJECT
public:
    using Entry = std::pair<QString, QString>; // text, key
    DefaultablePicker(const QString& title, const std::optional<QString>& fallbackText,
                      const QList<Entry>& entries, const QString& selectedKey, QWidget* parent = nullptr);

    QString selectedKey() const;
    // Chooses as the operator does.
    void choose(const QString& key);
    QStringList texts() const;

signals:
    void chosen(const QString& key);
    // The bound value was written.
    void edited();
};

class DefaultableNumberRow : public DefaultablePicker {
    Q_OBJECT
public:
    // Ranges start at 1: 0 marks absence.
    DefaultableNumberRow(const QString& label, const QString& unit, std::optional<qint64>& value,
                         std::optional<qint64> fallback, int minimum, int maximum, QWidget* parent = nullptr);
};

class DefaultableToggleRow : public DefaultablePicker {
    Q_OBJECT
public:
    DefaultableToggleRow(const QString& label, std::optional<bool>& value, std::optional<bool> fallback,
                         QWidget* parent = nullptr);
};

class DefaultablePrintModeRow : public DefaultablePicker {
    Q_OBJECT
public:
    DefaultablePrintModeRow(std::optional<Omberly::PrintMode>& value,
                            std::optional<Omberly::PrintMode> fallback, QWidget* parent = nullptr);
};

class DefaultableSkinSmoothingRow : public DefaultablePicker {
    Q_OBJECT
public:
    DefaultableSkinSmoothingRow(std::optional<Omberly::SkinSmoothing>& value,
                                std::optional<Omberly::SkinSmoothing> fallback, QWidget* parent = nullptr);
};

// The event's printer: the booth's own, one of the listed print queues, or a queue the event names
// that is not listed now (said to be missing once there is a list to miss it from).
class DefaultablePrinterRow : public DefaultablePicker {
    Q_OBJECT
public:
    using Queue = Omberly::BoothSettings::Option;
    // What "Booth default (…)" names: the booth's queue by its name when listed (without the system
    // default's mark), else by its id; or "system default" when the booth names none.
    static QString boothPrinterName(const std::optional<QString>& boothPrinter, const QList<Queue>& queues);
    static QList<Entry> entries(const std::optional<QString>& chosen, const QList<Queue>& queues);

    DefaultablePrinterRow(std::optional<QString>& value, const std::optional<QString>& boothPrinter,
                          const QList<Queue>& queues, QWidget* parent = nullptr);
};

// A colour of the event's own, or the theme's (`fallback`) while it sets none. An unreadable text
// shows the fallback and can still be reset with "Use default".
class OptionalColorRow : public QWidget {
    Q_OBJECT
public:
    OptionalColorRow(const QString& label, std::optional<QString>& hex, const QColor& fallback,
                     QWidget* parent = nullptr);

    QColor shownColor() const;
    // Picks as the operator does in the colour dialog.
    void pick(const QColor& color);
    void useDefault();
    QPushButton* swatch() const { return m_swatch; }
    QPushButton* useDefaultButton() const { return m_useDefault; }

signals:
    void edited();

private:
    void refresh();
    std::optional<QString>& m_hex;
    QColor m_fallback;
    QPushButton* m_swatch;
    QPushButton* m_useDefault;
};

// "Live" for the booth's live event; otherwise the switch that makes the event live on save.
class EventLiveRow : public QWidget {
    Q_OBJECT
public:
    EventLiveRow(bool isLive, bool& makeLive, QWidget* parent = nullptr);
    ToggleSwitch* makeLiveSwitch() const { return m_switch; }
    QLabel* liveLabel() const { return m_live; }

private:
    ToggleSwitch* m_switch = nullptr;
    QLabel* m_live = nullptr;
};

// The layouts an event offers: every layout (an empty list, also layouts added later) or those
// switched on, kept in the booth's order.
class EventLayoutsSection : public FormSection {
    Q_OBJECT
public:
    EventLayoutsSection(QList<QString>& layoutIDs, QList<Omberly::LayoutSummary> layouts,
                        QWidget* parent = nullptr);

    // The list after switching `id` on or off: in the order of `layouts`, unknown identifiers dropped.
    static QList<QString> rebuilt(const QList<QString>& layoutIDs,
                                  const QList<Omberly::LayoutSummary>& layouts, const QString& id, bool on);
    static QString footerText(const QList<QString>& layoutIDs, const QList<Omberly::LayoutSummary>& layouts);
    // "1 photo", "4 photos".
    static QString photoNote(qint64 photos);

    ToggleSwitch* everySwitch() const { return m_every; }
    QList<ToggleSwitch*> layoutSwitches() const { return m_switches; }
    void setEvery(bool on);
    void setLayout(const QString& id, bool on);
    // Until `setLayouts`, the booth's layouts are still being read: the section says so and takes no
    // choice.
    void awaitLayouts();
    // Lists these layouts from now on; the choice made stays.
    void setLayouts(QList<Omberly::LayoutSummary> layouts);
    bool listed() const { return m_listed; }
    const QList<Omberly::LayoutSummary>& layouts() const { return m_layouts; }

signals:
    void edited();

private:
    void rebuild();
    QList<QString>& m_ids;
    QList<Omberly::LayoutSummary> m_layouts;
    bool m_listed = true;
    ToggleSwitch* m_every;
    QList<ToggleSwitch*> m_switches;
    QList<QWidget*> m_rows;
};

} // namespace Snapwell
