#pragma once

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace Platform {
class UserDefaults;
}

namespace Snapwell {

class FormSection;
class LinkStatus;
class PairingStore;
class NoticeLine;
class ToggleSwitch;
class ValueRow;

// The General pane's "Guest screen and remote on a tablet or phone" section: the switch that lets devices
// connect, what is connected, the pairing code while a device pairs, the pairing window with its time
// left, and the paired devices with Forget. Works only through the link status, its pairing store and the
// hooks that turn the link on and off.
class DisplayLinkSection : public QObject {
    Q_OBJECT
public:
    enum class Tone { confirm, cancel, secondary };
    struct Status {
        QString text;
        Tone tone = Tone::secondary;
        bool checkmark = false;
        friend bool operator==(const Status&, const Status&) = default;
    };

    // The "Status" row: the guest screen and remotes connected, else why the server is not running,
    // else what it waits for with the booth's name and port.
    static Status status(const std::optional<QString>& displayName, qint64 remotes, bool listening,
                         const std::optional<QString>& lastError, const QString& boothName,
                         std::optional<quint16> port);
    // The time left in the pairing window as "m:ss" (whole seconds, never negative).
    static QString remaining(const QDateTime& end, const QDateTime& now);
    // "yesterday", "2 hours ago", "in 3 minutes" … as a person says it.
    static QString relativeDate(const QDateTime& date, const QDateTime& now);

    // `startLink` and `stopLink` turn the link on and off; either may be empty.
    DisplayLinkSection(LinkStatus& link, std::shared_ptr<Platform::UserDefaults> defaults,
                       std::function<void()> startLink, std::function<void()> stopLink, QWidget* parent);

    FormSection* section() const { return m_section; }
    ToggleSwitch* enabledSwitch() const { return m_enabled; }
    ValueRow* statusRow() const { return m_status; }
    ValueRow* codeRow() const { return m_code; }
    QLabel* windowText() const { return m_windowText; }
    QPushButton* windowButton() const { return m_windowButton; }
    QList<QWidget*> deviceRows() const { return m_deviceRows; }
    // Times the code row's next look at the clock.
    QTimer* codeCheck() const { return m_codeEnds; }

    // The wall clock of the pairing window (tests move it).
    std::function<QDateTime()> now = [] {
        return QDateTime::currentDateTimeUtc();
    };
    // Redraws the pairing-window row for the current time (the one-second tick calls it).
    void tick();

private:
    void setEnabled(bool on);
    void refresh();
    void refreshStatus();
    void refreshCode();
    void rebuildDevices();

    QPointer<LinkStatus> m_link;
    PairingStore& m_pairing;
    std::shared_ptr<Platform::UserDefaults> m_defaults;
    std::function<void()> m_startLink;
    std::function<void()> m_stopLink;
    bool m_on = true;

    FormSection* m_section;
    ToggleSwitch* m_enabled;
    ValueRow* m_status;
    ValueRow* m_code;
    QWidget* m_windowRow;
    QLabel* m_windowIcon;
    QLabel* m_windowText;
    QPushButton* m_windowButton;
    QList<QWidget*> m_deviceRows;
    // Each row's "Last seen" line with the time it tells of.
    QList<std::pair<QLabel*, QDateTime>> m_seen;
    QTimer* m_ticker;
    // Looks at the code again when it may end by time.
    QTimer* m_codeEnds;
};

} // namespace Snapwell
