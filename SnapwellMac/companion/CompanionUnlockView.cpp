/*
 * Builds the password screen and runs one unlock attempt at a time. Typing leads to refresh(),
 * Return and the button to enter(), which hands the text to the unlock action; attempt() waits for
 * that task and answered() takes the result into the view. The password text, m_working and
 * m_problem are the state they share. refresh() derives the button and the failure line from them,
 * so a change to one of them has to be followed by it.
 */
#include "companion/CompanionUnlockView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "companion/CompanionCard.h"
#include "uikit/Theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
using A = Omberly::AdminResponse;

namespace {
constexpr int kUnlockMargin = 32;
constexpr int kUnlockSpacing = 18;
constexpr int kPasswordFieldWidth = 240;
constexpr int kTextMaxWidth = 520;
} // namespace

QString CompanionUnlockView::explanation(const QString& booth) {
    return u"Enter the admin password of \u201c"_s + booth + u"\u201d to manage its events and settings."_s;
}

CompanionUnlockView::CompanionUnlockView(const QString& booth, Unlock unlock, QWidget* parent)
    : QWidget(parent), m_unlockAction(std::move(unlock)) {
    setObjectName(u"companionUnlock"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kUnlockMargin, kUnlockMargin, kUnlockMargin, kUnlockMargin);
    column->setSpacing(kUnlockSpacing);
    column->addStretch(1);
    column->addWidget(new SymbolDisc(u"lock.fill"_s, this), 0, Qt::AlignHCenter);

    auto* titles = new QWidget(this);
    titles->setFixedWidth(kTextMaxWidth);
    auto* lines = new QVBoxLayout(titles);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    auto* title = new QLabel(u"Booth admin"_s, titles);
    title->setFont(AdminLook::font(AdminLook::Sizes::title2, QFont::Bold));
    title->setAlignment(Qt::AlignHCenter);
    auto* detail = makeText(explanation(booth), titles, AdminLook::Sizes::callout);
    detail->setObjectName(u"unlockExplanation"_s);
    detail->setAlignment(Qt::AlignHCenter);
    lines->addWidget(title);
    lines->addWidget(detail);
    column->addWidget(centredRow(titles, this));

    m_password = new QLineEdit(this);
    m_password->setObjectName(u"unlockPassword"_s);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(u"Password"_s);
    m_password->setAccessibleName(u"Password"_s);
    m_password->setFixedWidth(kPasswordFieldWidth);
    column->addWidget(m_password, 0, Qt::AlignHCenter);

    m_problemLine = new NoticeLine(this);
    m_problemLine->setObjectName(u"unlockProblem"_s);
    m_problemLine->setFixedWidth(kPasswordFieldWidth * 2);
    // The wrapping row matters: refresh() hides the line's parent widget. Put straight into the
    // column, the line would have this view as its parent and the whole screen would be hidden.
    column->addWidget(centredRow(m_problemLine, this));

    m_unlock = new QPushButton(u"Unlock"_s, this);
    m_unlock->setObjectName(u"unlockButton"_s);
    // Return is handled by the field's own signal; inside a dialog an auto-default button would
    // react to it as well.
    m_unlock->setAutoDefault(false);
    m_unlock->setMinimumWidth(88);
    AdminLook::makeProminent(m_unlock);
    column->addWidget(m_unlock, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(m_password, &QLineEdit::textChanged, this, &CompanionUnlockView::refresh);
    connect(m_password, &QLineEdit::returnPressed, this, [this] { enter(); });
    connect(m_unlock, &QPushButton::clicked, this, [this] { enter(); });
    setFocusProxy(m_password);
    refresh();
}

QCoro::Task<> CompanionUnlockView::enter() {
    if (m_password->text().isEmpty() || m_working || !m_unlockAction) {
        // A task that is already finished, so a caller can await enter() whether or not anything
        // was sent.
        return []() -> QCoro::Task<> {
            co_return;
        }();
    }
    // Set before the action is called, so a second Return or click during the attempt ends at the
    // check above.
    m_working = true;
    refresh();
    return attempt(this, m_unlockAction(m_password->text()));
}

// Static and given a QPointer because the view may be destroyed during the wait; the answer is
// then dropped.
QCoro::Task<> CompanionUnlockView::attempt(QPointer<CompanionUnlockView> view, QCoro::Task<A> answer) {
    const A response = co_await std::move(answer);
    if (view) {
        view->answered(response);
    }
}

void CompanionUnlockView::answered(const A& response) {
    // Clearing emits textChanged and so refreshes while m_working is still true. The refresh at
    // the end shows the final state, with Unlock disabled until something is typed.
    m_password->clear();
    if (const auto* failed = response.as<A::Failed>()) {
        m_problem = failed->message;
    } else {
        m_problem.reset();
    }
    m_working = false;
    refresh();
}

void CompanionUnlockView::refresh() {
    m_unlock->setEnabled(!m_password->text().isEmpty() && !m_working);
    if (m_problem) {
        m_problemLine->set(u"exclamationmark.circle.fill"_s, *m_problem, Theme::cancel,
                           AdminLook::Sizes::callout);
    } else {
        m_problemLine->clear();
    }
    // Its row takes no room while there is nothing to say.
    m_problemLine->parentWidget()->setVisible(m_problem.has_value());
}

} // namespace Snapwell
