/*
 * Builds the card on which an operator picks a booth to link to. The rows are made once, in the
 * constructor, from the booth names and the browse problem passed in, and nothing here changes
 * them afterwards. A row's button and the typed address both end in the same m_connect callback,
 * which receives a string; the view opens no connection of its own. The link at the foot calls a
 * separate callback that proposes booth mode, and either callback may be empty, which leaves its
 * controls without effect.
 */
#include "companion/CompanionFindView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "companion/PeerText.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {
// Fixed height of the area with the booth section and the address row, the same with no booth
// found as with several.
constexpr int kListHeight = 260;
const QString kFooter =
    u"On the booth, open Admin \u2192 General (the gear on the welcome screen) and choose "
    u"\u201cPair a tablet or phone\u201d. The booth and this computer need to be on the same network."_s;
} // namespace

const QString CompanionModeSwitchButton::title = u"Run the booth on this computer instead\u2026"_s;

CompanionModeSwitchButton::CompanionModeSwitchButton(std::function<void()> propose, QWidget* parent)
    : QLabel(parent), m_propose(std::move(propose)) {
    setObjectName(u"companionModeSwitch"_s);
    setTextFormat(Qt::RichText);
    // The label is rich text, so the title is escaped before it goes into the markup. The link
    // needs an href to be a link at all; its target is not opened, as linkActivated leads to
    // trigger().
    setText(u"<a href=\"#\" style=\"color: %1; text-decoration: none;\">%2</a>"_s.arg(
        AdminLook::css(Theme::accent), title.toHtmlEscaped()));
    // One short line: wrapped, the layout gave it one line's height and cut its second.
    setWordWrap(false);
    // text() holds the markup here, so a screen reader is given the bare title.
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    // The keyboard flag lets the link take focus and be activated without a mouse.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(this, &QLabel::linkActivated, this, &CompanionModeSwitchButton::trigger);
}

// Calling an empty std::function throws, hence the check.
void CompanionModeSwitchButton::trigger() {
    if (m_propose) {
        m_propose();
    }
}

// No problem gives the searching text with false. Both problems give true and end by pointing to
// the address field, which works without discovery.
std::pair<QString, bool>
CompanionFindView::waitingText(const std::optional<LinkClient::BrowseProblem>& problem) {
    if (!problem) {
        return {u"Looking for booths on this network\u2026"_s, false};
    }
    switch (*problem) {
    case LinkClient::BrowseProblem::localNetworkDenied:
        // On Linux what keeps a program off the local network is the firewall.
        return {
            u"Lumabo isn't allowed on the local network. Let it through this computer's firewall (multicast "
            u"DNS, UDP port 5353, and the booth's link port), or type the booth's address below."_s,
            true};
    case LinkClient::BrowseProblem::unavailable:
        // On Linux, booths are found through the Avahi daemon; a booth's address can always be typed.
        return {u"Finding booths needs the Avahi daemon, which isn't answering. Start it (sudo systemctl "
                u"enable --now avahi-daemon), or type the booth's address below."_s,
                true};
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new problem is left out of the switch.
    return {};
}

CompanionFindView::CompanionFindView(const QStringList& booths,
                                     const std::optional<LinkClient::BrowseProblem>& problem,
                                     Connect onConnect, std::function<void()> proposeBooth, QWidget* parent)
    : CompanionCard(u"ipad.landscape"_s, u"Companion for a booth"_s,
                    u"Watch a booth and manage its events and settings from this computer."_s, parent),
      m_connect(std::move(onConnect)) {
    auto* content = new QWidget(this);
    content->setFixedHeight(kListHeight);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_section = new FormSection(u"Booths nearby"_s, kFooter, content);
    FormCard* card = m_section->card();
    // Only an empty list gets this row, so m_waiting stays null once a booth is listed, and a
    // problem passed along with booths is not shown.
    if (booths.isEmpty()) {
        auto* row = new QWidget(card);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(10);
        line->addWidget(makeActivityIndicator(row), 0, Qt::AlignVCenter);
        const auto [text, warning] = waitingText(problem);
        m_waiting = makeText(text, row, AdminLook::Sizes::body);
        m_waiting->setObjectName(u"findWaiting"_s);
        if (warning) {
            m_waiting->setStyleSheet(u"color: %1;"_s.arg(AdminLook::css(AdminLook::orange)));
        }
        line->addWidget(m_waiting, 1);
        card->addRow(row);
    }
    for (const QString& name : booths) {
        auto* row = new QWidget(card);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* icon = new QLabel(row);
        icon->setPixmap(
            AdminLook::symbol(u"ipad.landscape"_s, AdminLook::Sizes::body + 1, Theme::secondary, row));
        // Shown cut; connecting takes the name as found.
        const QString shown = PeerText::name(name);
        auto* label = new QLabel(shown, row);
        label->setObjectName(u"boothName"_s);
        // Left to itself, a QLabel guesses whether its text is markup; a booth's name must be
        // drawn as plain characters.
        label->setTextFormat(Qt::PlainText);
        auto* button = new QPushButton(u"Connect"_s, row);
        button->setAutoDefault(false);
        button->setAccessibleName(u"Connect to "_s + shown);
        line->addWidget(icon);
        line->addWidget(label, 1);
        line->addWidget(button);
        // The name is captured by value, as a click comes after the loop is over and the caller's
        // list may be gone by then.
        connect(button, &QPushButton::clicked, this, [this, name] {
            if (m_connect) {
                m_connect(name);
            }
        });
        // Appended in loop order, so the button at index i belongs to booths[i].
        m_connects.append(button);
        card->addRow(row);
    }
    column->addWidget(m_section);

    // A booth on another subnet, or on a network without name discovery, is reached by its address.
    auto* addressRow = new QHBoxLayout;
    addressRow->setSpacing(10);
    m_address = new QLineEdit(content);
    m_address->setObjectName(u"boothAddress"_s);
    m_address->setPlaceholderText(u"Or type the booth's address (host or host:port)"_s);
    m_address->setAccessibleName(u"Booth address"_s);
    m_addressConnect = new QPushButton(u"Connect"_s, content);
    m_addressConnect->setObjectName(u"addressConnect"_s);
    // Return in the field already connects through returnPressed. Inside a dialog an auto-default
    // button could answer the same key and connect a second time.
    m_addressConnect->setAutoDefault(false);
    addressRow->addWidget(m_address, 1);
    addressRow->addWidget(m_addressConnect);
    column->addLayout(addressRow);
    column->addStretch(1);
    setContent(content);

    // The button is enabled exactly while the trimmed text parses as an address.
    const auto refreshAddress = [this] {
        m_addressConnect->setEnabled(LinkClient::parseAddress(m_address->text().trimmed()).has_value());
    };
    // Return reaches this even while the button is disabled, so the text is parsed again here.
    // What is passed on is the trimmed text and not the parsed result, because m_connect takes a
    // string for names and addresses alike.
    const auto connectAddress = [this] {
        const QString typed = m_address->text().trimmed();
        if (LinkClient::parseAddress(typed) && m_connect) {
            m_connect(typed);
        }
    };
    connect(m_address, &QLineEdit::textChanged, this, refreshAddress);
    connect(m_address, &QLineEdit::returnPressed, this, connectAddress);
    connect(m_addressConnect, &QPushButton::clicked, this, connectAddress);
    // No textChanged has come yet, so the button's first state is set by hand.
    refreshAddress();

    m_modeSwitch = new CompanionModeSwitchButton(std::move(proposeBooth), this);
    setFooter(m_modeSwitch);
}

} // namespace Snapwell
