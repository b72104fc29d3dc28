/*
 * Runs the settings section where the operator switches the device link on or off, opens a pairing
 * window, reads out the pairing code and forgets paired devices. Signals from LinkStatus and
 * PairingStore call the refresh methods, which read the current state again and redraw their rows.
 * Two timers cover what changes with the clock alone: m_ticker moves the countdown and the "Last
 * seen" texts, and m_codeEnds takes the code away when it ends. m_on mirrors the stored setting,
 * and while it is false only the switch stays visible. The wording comes from functions that get
 * the time and the link's state as arguments.
 */
#include "admin/DisplayLinkSection.h"

#include "Platform/UserDefaults.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "link/LinkStatus.h"
#include "link/PairingStore.h"
#include "storage/AppSettings.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kFooter =
    u"To add a guest screen or a remote on a tablet or phone: choose \u201cPair a tablet or phone\u201d, "
    u"then open Lumabo on it, pick this computer and type the code shown here. A remote can change "
    u"settings and events and start sessions with the admin password. Pair on a network you trust."_s;

// The code row looks at the code's ends at least this often, so that a clock set anew past an end is
// noticed within a second.
constexpr int kCodeCheckMs = 500;

QColor toneColor(DisplayLinkSection::Tone tone) {
    switch (tone) {
    case DisplayLinkSection::Tone::confirm:
        return Theme::confirm;
    case DisplayLinkSection::Tone::cancel:
        return Theme::cancel;
    case DisplayLinkSection::Tone::secondary:
        return Theme::secondary;
    }
    // Reached only by a value outside the enum. The switch has no default, so that compilers can
    // warn when a new tone isn't handled.
    return Theme::secondary;
}

// The noun brings its own leading space: 1 and " remote" give "1 remote", 3 give "3 remotes". It
// only suits nouns whose plural adds an s.
QString countOf(qint64 count, const QString& noun) {
    return QString::number(count) + noun + (count == 1 ? QString() : u"s"_s);
}

} // namespace

// ---- Pure parts ---------------------------------------------------------------------------------------

DisplayLinkSection::Status DisplayLinkSection::status(const std::optional<QString>& displayName,
                                                      qint64 remotes, bool listening,
                                                      const std::optional<QString>& lastError,
                                                      const QString& boothName, std::optional<quint16> port) {
    // A connected guest screen comes before all else, and only this case gets the check mark. A
    // screen named Hall with two remotes reads "Hall connected · 2 remotes".
    if (displayName) {
        QString text = *displayName + u" connected"_s;
        if (remotes > 0) {
            text += u" \u00b7 "_s + countOf(remotes, u" remote"_s);
        }
        return {text, Tone::confirm, true};
    }
    // Without a listening link the last error is the text, or "Not running" when there is none.
    if (!listening) {
        return {lastError.value_or(u"Not running"_s), Tone::cancel, false};
    }
    // Remotes alone don't make the status green: the tone stays secondary until a guest screen
    // connects. A port that isn't known yet shows as a dash.
    const QString waiting =
        remotes > 0 ? countOf(remotes, u" remote"_s) + u" connected"_s : u"Waiting for a guest screen"_s;
    return {waiting + u" \u00b7 \u201c"_s + boothName + u"\u201d, port "_s +
                (port ? QString::number(*port) : u"\u2013"_s),
            Tone::secondary, false};
}

QString DisplayLinkSection::remaining(const QDateTime& end, const QDateTime& now) {
    // Part seconds are dropped and an end already past counts as zero, so the countdown never
    // turns negative.
    const qint64 seconds = std::max<qint64>(0, now.msecsTo(end) / 1000);
    // 125 seconds give "2:05". Minutes don't roll over into hours, so 3700 seconds give "61:40".
    return u"%1:%2"_s.arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString DisplayLinkSection::relativeDate(const QDateTime& date, const QDateTime& now) {
    // Positive for a date in the past, negative for one ahead; the size and the direction are then
    // handled apart.
    const qint64 seconds = date.secsTo(now);
    const bool past = seconds >= 0;
    const qint64 span = std::abs(seconds);
    const auto phrase = [past](qint64 count, const QString& unit) -> QString {
        const QString amount = countOf(count, u' ' + unit);
        return past ? amount + u" ago"_s : u"in "_s + amount;
    };
    if (span < 60) {
        return u"now"_s;
    }
    if (span < 3600) {
        return phrase(span / 60, u"minute"_s);
    }
    // Days are counted by the local calendar and not in spans of 24 hours, so the words match what
    // the operator would call yesterday.
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    const qint64 days = day.daysTo(today);
    // Under six hours the hours win even across midnight: at 01:00 a date of 23:00 the evening
    // before reads "2 hours ago". At 08:00 it is nine hours old and reads "yesterday".
    if (days == 0 || span < 6 * 3600) {
        return phrase(span / 3600, u"hour"_s);
    }
    if (days == 1) {
        return u"yesterday"_s;
    }
    if (days == -1) {
        return u"tomorrow"_s;
    }
    const qint64 absDays = std::abs(days);
    if (absDays < 7) {
        return phrase(absDays, u"day"_s);
    }
    // 7 to 13 days are last or next week. From 14 days on whole weeks are counted, so 20 days ago
    // gives "2 weeks ago".
    if (absDays < 31) {
        return absDays < 14 ? (past ? u"last week"_s : u"next week"_s) : phrase(absDays / 7, u"week"_s);
    }
    if (absDays < 365) {
        // A month counts as 30 days, rounded down: 31 to 59 days read "last month", 60 read "2
        // months ago" and 364 read "12 months ago".
        const qint64 months = std::max<qint64>(1, absDays / 30);
        return months == 1 ? (past ? u"last month"_s : u"next month"_s) : phrase(months, u"month"_s);
    }
    const qint64 years = absDays / 365;
    return years == 1 ? (past ? u"last year"_s : u"next year"_s) : phrase(years, u"year"_s);
}

// ---- The section -----------------------------------------------------------------------------------------

DisplayLinkSection::DisplayLinkSection(LinkStatus& link, std::shared_ptr<Platform::UserDefaults> defaults,
                                       std::function<void()> startLink, std::function<void()> stopLink,
                                       QWidget* parent)
    : QObject(parent), m_link(&link), m_pairing(link.pairing()), m_defaults(std::move(defaults)),
      m_startLink(std::move(startLink)), m_stopLink(std::move(stopLink)),
      m_section(new FormSection(u"Guest screen and remote on a tablet or phone"_s, kFooter, parent)),
      m_ticker(new QTimer(this)), m_codeEnds(new QTimer(this)) {
    FormCard* card = m_section->card();
    // Read from the settings once; after that setEnabled() keeps the member and the stored value
    // in step.
    m_on = AppSettings::displayLinkEnabled(*m_defaults);

    m_enabled = new ToggleSwitch(u"Allow a tablet or phone to connect"_s, card);
    m_enabled->setObjectName(u"linkEnabled"_s);
    m_enabled->setChecked(m_on);
    card->addRow(m_enabled);

    m_status = new ValueRow(u"Status"_s, {}, card);
    m_status->setObjectName(u"linkStatus"_s);
    card->addRow(m_status);

    // Title and value stay empty until refreshCode() has a code to show.
    m_code = new ValueRow({}, {}, card);
    m_code->setObjectName(u"pairingCode"_s);
    QFont codeFont = Theme::monospacedFont(28);
    codeFont.setBold(true);
    m_code->valueLabel()->setFont(codeFont);
    // Keeps the code from being selected or copied; it is meant to be read out.
    m_code->valueLabel()->setTextInteractionFlags(Qt::NoTextInteraction);
    m_code->valueLabel()->setStyleSheet(u"color: %1;"_s.arg(AdminLook::css(Theme::text)));
    card->addRow(m_code);

    m_windowRow = new QWidget(card);
    auto* windowLayout = new QHBoxLayout(m_windowRow);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(6);
    m_windowIcon = new QLabel(m_windowRow);
    m_windowText = new QLabel(m_windowRow);
    m_windowText->setObjectName(u"pairingWindowText"_s);
    m_windowText->setTextFormat(Qt::PlainText);
    m_windowText->setWordWrap(true);
    m_windowButton = new QPushButton(m_windowRow);
    m_windowButton->setObjectName(u"pairingWindowButton"_s);
    // Keeps Return in a surrounding dialog from pressing this button.
    m_windowButton->setAutoDefault(false);
    windowLayout->addWidget(m_windowIcon);
    windowLayout->addWidget(m_windowText, 1);
    windowLayout->addWidget(m_windowButton);
    card->addRow(m_windowRow);

    connect(m_enabled, &ToggleSwitch::clicked, this, &DisplayLinkSection::setEnabled);
    connect(m_windowButton, &QPushButton::clicked, this, [this] {
        const QDateTime current = now();
        // An end that has already passed counts as closed, so the click then opens a new window.
        // tick() makes the same comparison for the button's text, and the two must agree for the
        // button to do what it says.
        if (m_pairing.pairingOpenUntil() && *m_pairing.pairingOpenUntil() > current) {
            m_pairing.closePairing();
        } else {
            // pairingWindow is in seconds, so a value of 120 would add 120,000 ms.
            m_pairing.setPairingOpenUntil(
                current.addMSecs(static_cast<qint64>(m_pairing.pairingWindow * 1000)));
        }
        tick();
    });
    // All five feed the one status row, which is worked out anew whichever of them changes.
    for (auto signal : {&LinkStatus::displayChanged, &LinkStatus::consolesChanged, &LinkStatus::portChanged,
                        &LinkStatus::isListeningChanged, &LinkStatus::lastErrorChanged}) {
        connect(&link, signal, this, &DisplayLinkSection::refreshStatus);
    }
    connect(&m_pairing, &PairingStore::pendingChanged, this, &DisplayLinkSection::refreshCode);
    // The end of the window matters to two rows: tick() draws the countdown and refreshCode()
    // decides whether the code may still be shown.
    connect(&m_pairing, &PairingStore::pairingOpenUntilChanged, this, &DisplayLinkSection::tick);
    connect(&m_pairing, &PairingStore::pairingOpenUntilChanged, this, &DisplayLinkSection::refreshCode);
    connect(&link, &LinkStatus::pairingDevicesChanged, this, &DisplayLinkSection::refreshCode);
    connect(&m_pairing, &PairingStore::devicesChanged, this, &DisplayLinkSection::rebuildDevices);
    connect(m_ticker, &QTimer::timeout, this, &DisplayLinkSection::tick);
    m_ticker->start(1000);
    m_codeEnds->setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which would blur the moment at which the
    // code has to vanish.
    m_codeEnds->setTimerType(Qt::PreciseTimer);
    connect(m_codeEnds, &QTimer::timeout, this, &DisplayLinkSection::refreshCode);
    refresh();
}

void DisplayLinkSection::setEnabled(bool on) {
    // The member and the setting change first, so that refreshes set off by starting or stopping
    // the link already see the new value. They change even when the link object is gone.
    m_on = on;
    m_defaults->set(AppSettings::Keys::displayLinkEnabled, on);
    if (m_link) {
        if (on) {
            // Either callback may be empty, and calling an empty std::function throws.
            if (m_startLink) {
                m_startLink();
            }
        } else {
            if (m_stopLink) {
                m_stopLink();
            }
            // Nobody may finish pairing with the link off.
            m_pairing.closePairing();
        }
    }
    refresh();
}

void DisplayLinkSection::refresh() {
    refreshStatus();
    refreshCode();
    tick();
    rebuildDevices();
}

void DisplayLinkSection::refreshStatus() {
    LinkStatus* link = m_link.data();
    // Done before the early return, so that the row also disappears when the link object is gone.
    m_status->setVisible(m_on && link != nullptr);
    if (link == nullptr) {
        return;
    }
    const std::optional<LinkStatus::Display> display = link->display();
    const Status shown =
        status(display ? std::optional<QString>(display->name) : std::nullopt, link->consoles().size(),
               link->isListening(), link->lastError(), link->boothName(), link->port());
    m_status->setValue(shown.text, toneColor(shown.tone));
    m_status->setSymbol(shown.checkmark ? u"checkmark.circle.fill"_s : QString(), toneColor(shown.tone));
    m_section->card()->update();
}

void DisplayLinkSection::refreshCode() {
    const std::optional<PairingStore::Pending>& pending = m_pairing.pending();
    const std::optional<QDateTime>& openUntil = m_pairing.pairingOpenUntil();
    // The operator reads this code out to a device: only while that device is at its prompt and can
    // still enter it, as on the booth's banner.
    QSet<QString> atPrompt;
    if (const LinkStatus* link = m_link.data()) {
        atPrompt = link->pairingDevices();
    }
    const QDateTime current = now();
    const bool shown = m_on && PairingStore::showsCode(pending, openUntil, current, atPrompt);
    // Drops the check planned for an earlier code. If no code is shown the timer stays off, and a
    // signal or refresh() has to bring the next look.
    m_codeEnds->stop();
    if (shown) {
        // Looked at again as the code expires or the window closes, and every half second besides.
        const qint64 untilEnd = current.msecsTo(*PairingStore::codeEndsAt(pending, openUntil)) + 1;
        // The added millisecond puts the check just after the end, when the code has run out. With
        // 30 seconds left the timer waits 500 ms, with 120 ms left it waits 121 ms.
        m_codeEnds->start(static_cast<int>(std::clamp<qint64>(untilEnd, 0, kCodeCheckMs)));
    }
    m_code->setVisible(shown);
    // pending is read without a check of its own, counting on showsCode() to be false when no
    // request is pending.
    if (shown) {
        m_code->setTitle(u"Code for \u201c"_s + pending->deviceName + u"\u201d"_s);
        m_code->setValue(pending->code, Theme::text);
        m_code->valueLabel()->setAccessibleName(pending->code);
    }
    m_section->card()->update();
}

// Runs every second and also whenever the window or the device list changes, so it sets the whole
// row each time and doesn't count on what was there before.
void DisplayLinkSection::tick() {
    m_windowRow->setVisible(m_on);
    const QDateTime current = now();
    // "Last seen" moves on with the clock too.
    for (const auto& [label, seenAt] : std::as_const(m_seen)) {
        label->setText(u"Last seen "_s + relativeDate(seenAt, current));
    }
    const std::optional<QDateTime>& until = m_pairing.pairingOpenUntil();
    if (until && *until > current) {
        m_windowIcon->setPixmap(
            AdminLook::symbol(u"dot.radiowaves.left.and.right"_s, 15, Theme::confirm, m_windowIcon));
        m_windowIcon->show();
        m_windowText->setText(u"Pairing is open for "_s + remaining(*until, current));
        m_windowText->setStyleSheet(u"color: %1;"_s.arg(AdminLook::css(Theme::confirm)));
        m_windowButton->setText(u"Stop"_s);
    } else {
        m_windowIcon->hide();
        // Depends on the device list as well as the clock, which is why rebuildDevices() ends with
        // a tick().
        m_windowText->setText(m_pairing.devices().isEmpty()
                                  ? u"Nothing paired yet."_s
                                  : u"New devices can't pair until you allow it."_s);
        m_windowText->setStyleSheet(u"color: %1;"_s.arg(AdminLook::css(Theme::secondary)));
        m_windowButton->setText(u"Pair a tablet or phone"_s);
    }
    m_windowButton->setAccessibleName(m_windowButton->text());
}

void DisplayLinkSection::rebuildDevices() {
    FormCard* card = m_section->card();
    for (QWidget* row : std::as_const(m_deviceRows)) {
        // A click on Forget can lead here through devicesChanged while that button is still
        // sending its signal, so the row must not be deleted on the spot. Hiding it takes it off
        // the screen until the event loop deletes it.
        row->deleteLater();
        row->hide();
    }
    m_deviceRows.clear();
    // Cleared together with the rows: the labels in it belong to them, and tick() would otherwise
    // write to deleted ones.
    m_seen.clear();
    if (!m_on) {
        tick();
        return;
    }
    const QDateTime current = now();
    for (const PairingStore::Device& device : m_pairing.devices()) {
        auto* row = new QWidget(card);
        row->setObjectName(u"pairedDevice"_s);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        const bool remote = device.role == Omberly::LinkRole::console;
        auto* name =
            new QLabel(device.name + (remote ? u" \u00b7 remote"_s : u" \u00b7 guest screen"_s), row);
        // The name comes from the device, so markup in it is shown as typed and not interpreted.
        name->setTextFormat(Qt::PlainText);
        // A device that hasn't been seen since it was paired shows its pairing time.
        const QDateTime seenAt = device.lastSeen.value_or(device.pairedAt);
        auto* seen =
            makeText(u"Last seen "_s + relativeDate(seenAt, current), row, AdminLook::Sizes::caption);
        m_seen.append({seen, seenAt});
        lines->addWidget(name);
        lines->addWidget(seen);
        layout->addLayout(lines, 1);
        auto* forget = new QPushButton(u"Forget"_s, row);
        forget->setObjectName(u"forgetDevice"_s);
        forget->setAutoDefault(false);
        forget->setAccessibleName(u"Forget "_s + device.name);
        AdminLook::makeDestructive(forget);
        layout->addWidget(forget);
        // Copied for the click handler, which runs long after the loop's reference to the device
        // has ended.
        const QString id = device.id;
        connect(forget, &QPushButton::clicked, this, [this, id] { m_pairing.forget(id); });
        card->addRow(row);
        m_deviceRows << row;
    }
    AdminLook::adoptFonts(card);
    // Forgetting the last device turns the closed text into "Nothing paired yet.", so the window
    // row is redrawn at once.
    tick();
    card->update();
}

} // namespace Snapwell
