/*
 * Asks for the admin password and, once it is accepted, switches the app state from the gate to
 * the admin window. An entry goes from enter() to AdminSecrets::attempt, whose answer comes back
 * in a callback and ends in a refusal, a countdown, the set-password page or openAdmin(). Refusal
 * and countdown share m_wrong, which refreshMessage() turns into the line under the field; the
 * hint takes that place while there is no refusal. The timer runs just while a lockout's wait is
 * being shown.
 */
#include "admin/PasswordGateView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/AdminPasswordFields.h"
#include "admin/AdminSecrets.h"
#include "booth/engine/AppState.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

const QString PasswordGateView::hintText =
    u"This booth still opens with its default admin password. Once you're in, you'll set your own."_s;

namespace {

constexpr int kGateWidth = 360;
constexpr int kGateMargin = 32;
constexpr int kFieldWidth = 240;
constexpr int kBadgeSide = 64;
constexpr QSize kSetPasswordSize(400, 280);
// The lockout's count is looked at this often, so each second shows close to when it starts.
constexpr std::chrono::milliseconds kLockTick{250};

// The lock in a circle of the live event's accent.
class LockBadge : public QWidget {
public:
    LockBadge(QColor accent, QWidget* parent) : QWidget(parent), m_accent(std::move(accent)) {
        setFixedSize(kBadgeSide, kBadgeSide);
        setAccessibleName(u"Locked"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_accent);
        painter.drawEllipse(rect());
        const QPixmap lock = AdminLook::symbol(u"lock.fill"_s, 28, Qt::white, this, QFont::DemiBold);
        // The pixmap's size is in device pixels, the painter's in logical ones. At a ratio of 2, a
        // 56 × 56 pixmap is drawn 28 × 28, and in the 64-wide badge it starts at (64 - 28) / 2 =
        // 18.
        const QSizeF side = QSizeF(lock.size()) / lock.devicePixelRatio();
        painter.drawPixmap(
            QRectF(QPointF((width() - side.width()) / 2, (height() - side.height()) / 2), side), lock,
            QRectF(lock.rect()));
    }

private:
    QColor m_accent;
};

} // namespace

PasswordGateView::PasswordGateView(AppState& state, QWidget* parent)
    : QDialog(parent), m_state(state), m_pages(new QStackedWidget(this)) {
    setObjectName(u"passwordGate"_s);
    setWindowTitle(u"Booth admin"_s);
    setWindowModality(Qt::WindowModal);
    AdminLook::apply(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    // The order fixes the indexes: enter() relies on the gate page being 0 and the set-password
    // page 1.
    m_pages->addWidget(makeGatePage());
    m_pages->addWidget(makeSetPasswordPage());
    m_pages->setCurrentIndex(0);
    // Ties the dialog to its layout's size hint, so it resizes by itself when a message comes or
    // goes and when the pages change.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    AdminLook::adoptFonts(this);

    m_lockTicker = new QTimer(this);
    m_lockTicker->setInterval(kLockTick);
    connect(m_lockTicker, &QTimer::timeout, this, &PasswordGateView::showLockout);

    // The hint shows only while the initial password is in force, which the secret store tells.
    AdminSecrets::isInitial(this, m_state.sharedDefaults(), [this](bool initial) {
        // This answer may arrive after a first refusal. It is therefore stored and left to
        // refreshMessage(), which keeps the hint hidden while a refusal stands. Until it arrives
        // the hint stays off.
        m_initialInForce = initial;
        refreshMessage();
    });
}

QString PasswordGateView::lockoutText(qint64 seconds) {
    return u"Too many tries. Wait "_s + QString::number(seconds) +
           (seconds == 1 ? u" second."_s : u" seconds."_s);
}

QWidget* PasswordGateView::makeGatePage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(kGateMargin, kGateMargin, kGateMargin, kGateMargin);
    column->setSpacing(18);

    auto* badge = new LockBadge(accentColor(m_state.activeEvent()), page);
    column->addWidget(badge, 0, Qt::AlignHCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = new QLabel(u"Booth admin"_s, page);
    title->setFont(AdminLook::font(AdminLook::Sizes::title2, QFont::Bold));
    title->setAlignment(Qt::AlignHCenter);
    auto* subtitle = makeText(u"Enter the admin password to change events and settings."_s, page,
                              AdminLook::Sizes::callout);
    subtitle->setAlignment(Qt::AlignHCenter);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    column->addLayout(titles);

    m_password = new QLineEdit(page);
    m_password->setObjectName(u"gatePassword"_s);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(u"Password"_s);
    m_password->setAccessibleName(u"Password"_s);
    m_password->setFixedWidth(kFieldWidth);
    column->addWidget(m_password, 0, Qt::AlignHCenter);

    m_message = new NoticeLine(page);
    m_message->setObjectName(u"gateMessage"_s);
    m_message->setMaximumWidth(kGateWidth);
    // The refusals are one short line each; wrapped, a centred line got a wrapped height it did not keep.
    m_message->setWordWrap(false);
    m_hint = makeText(hintText, page, AdminLook::Sizes::caption);
    m_hint->setObjectName(u"gateHint"_s);
    m_hint->setAlignment(Qt::AlignHCenter);
    m_hint->hide();
    column->addWidget(m_message, 0, Qt::AlignHCenter);
    column->addWidget(m_hint);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_cancel = new QPushButton(u"Cancel"_s, page);
    m_cancel->setObjectName(u"gateCancel"_s);
    // Buttons in a dialog are auto-default, so with the focus on Cancel it would take Return away
    // from Unlock.
    m_cancel->setAutoDefault(false);
    m_unlock = new QPushButton(u"Unlock"_s, page);
    m_unlock->setObjectName(u"gateUnlock"_s);
    m_unlock->setDefault(true);
    AdminLook::makeProminent(m_unlock);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_unlock);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // 360 + 2 * 32 = 424, fixed so that a longer or shorter message changes the gate's height but
    // not its width.
    page->setFixedWidth(kGateWidth + 2 * kGateMargin);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_unlock, &QPushButton::clicked, this, &PasswordGateView::enter);
    m_password->setFocus();
    return page;
}

QWidget* PasswordGateView::makeSetPasswordPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    auto* section = new FormSection(u"Set an admin password"_s,
                                    u"The default password has to be replaced before the booth is used at an "
                                    u"event."_s,
                                    page);
    m_fields =
        new NewAdminPasswordFields(section->card(), u"Save and open admin"_s, m_state.sharedDefaults());
    // A saved new password opens the admin window directly, without being asked for again at the
    // gate.
    connect(m_fields, &NewAdminPasswordFields::saved, this, &PasswordGateView::openAdmin);
    column->addWidget(section);
    column->addStretch(1);
    page->setMinimumSize(kSetPasswordSize);
    return page;
}

bool PasswordGateView::showsHint() const {
    // Asks whether the label itself was hidden, not whether it is on screen, so the answer also
    // holds before the gate is shown.
    return !m_hint->isHidden();
}

// Replaces the refusal, or removes it with none, and ends a running countdown; otherwise the next
// tick would write the wait over the new text.
void PasswordGateView::setWrong(std::optional<QString> wrong) {
    m_lockedUntil.reset();
    m_lockTicker->stop();
    m_wrong = std::move(wrong);
    refreshMessage();
}

void PasswordGateView::showLockout() {
    if (!m_lockedUntil) {
        return;
    }
    // Measured afresh from the deadline instead of counting ticks, so late or missed ticks add no
    // error.
    const qint64 leftMs = now().msecsTo(*m_lockedUntil);
    if (leftMs <= 0) {
        setWrong(std::nullopt);
        return;
    }
    // Rounds up: 11200 ms left shows 12 seconds and 1 ms shows 1. As zero and less have returned
    // above, the text does not reach 0 seconds.
    const QString text = lockoutText((leftMs + 999) / 1000);
    // Several ticks fall within one second; the label is touched just when the sentence changes.
    if (m_wrong != text) {
        m_wrong = text;
        refreshMessage();
    }
    if (!m_lockTicker->isActive()) {
        m_lockTicker->start();
    }
}

void PasswordGateView::refreshMessage() {
    if (m_wrong) {
        m_message->set(u"exclamationmark.circle.fill"_s, *m_wrong, Theme::cancel, AdminLook::Sizes::callout);
        m_hint->hide();
    } else {
        m_message->clear();
        m_hint->setVisible(m_initialInForce);
    }
}

void PasswordGateView::enter() {
    // One check at a time, and none once the set-password page is up: m_mustSetPassword is not
    // reset, as the gate page has left the stack by then. A lockout does not stop an entry here;
    // AdminSecrets::attempt gives the verdict.
    if (m_checking || m_mustSetPassword) {
        return;
    }
    const QString typed = m_password->text();
    // The field is cleared at once: the typed text waits nowhere while the check runs.
    m_password->clear();
    m_checking = true;
    AdminSecrets::attempt(
        this, m_state.sharedDefaults(), typed, now(), [this](const AdminSecrets::AttemptResult& result) {
            m_checking = false;
            // Locked and Wrong are tested first; what remains counts as a correct password, and
            // isInitial then decides between the set-password page and the admin window.
            const AdminPassword::Attempt::Case& outcome = result.attempt.value;
            if (const auto* locked = std::get_if<AdminPassword::Attempt::Locked>(&outcome)) {
                // Has to come before the deadline is set, because setWrong() resets m_lockedUntil.
                // The wait is then counted from the arrival of the answer.
                setWrong(std::nullopt);
                m_lockedUntil = now().addSecs(locked->seconds);
                showLockout();
            } else if (std::holds_alternative<AdminPassword::Attempt::Wrong>(outcome)) {
                setWrong(u"That password didn't work"_s);
            } else if (result.isInitial) {
                m_mustSetPassword = true;
                // The form's own size, not the gate's: a page left in the stack, even hidden, holds it
                // at its own height.
                QWidget* gatePage = m_pages->widget(0);
                m_pages->setCurrentIndex(1);
                // Takes the page out of the stack without deleting it. It must live on, hidden,
                // since m_password and the other members still point to its widgets.
                m_pages->removeWidget(gatePage);
                gatePage->hide();
                m_fields->newField()->setFocus();
            } else {
                openAdmin();
            }
            // Drops what was typed while the check was running, whatever its outcome.
            m_password->clear();
        });
}

void PasswordGateView::openAdmin() {
    // The gate must outlive this call: m_state is used right after it, and enter()'s callback
    // still clears the field once this method returns.
    m_state.setPresentingGate(false);
    m_state.refreshPrinter();
    m_state.setPresentingAdmin(true);
}

} // namespace Snapwell
