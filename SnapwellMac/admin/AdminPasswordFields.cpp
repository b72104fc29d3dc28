/*
 * Takes a new admin password typed twice, compares the entries and passes the password to
 * AdminSecrets, whose answer comes back later on the GUI thread. The rows live in a card of the
 * caller; m_saving and the two texts decide whether a save may start, and m_error decides whether
 * a message shows. The section switches the same card between a closed row with its change button
 * and the open entry rows with Cancel. A successful save empties the entries and emits saved, on
 * which the section closes them and sets its mark.
 */
#include "admin/AdminPasswordFields.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/AdminSecrets.h"
#include "uikit/Theme.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

const QString AdminPasswordSection::footerText =
    u"Protects these settings, guests' contact details and event management. If you forget it, delete "
    u"the item \u201cadmin-password\u201d of \u201cSnapwell.secrets\u201d from this computer's keyring "
    u"(or from Lumabo's secrets file, as the README says); the booth's initial password then opens "
    u"admin again, and asks for a new one."_s;

namespace {

// Puts a field made without a parent into a row of its own, which then owns it and can be hidden
// as a whole. There is no label beside the field, so the title serves as placeholder and as
// accessible name.
QWidget* fieldRow(QWidget* parent, QLineEdit* field, const QString& title) {
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    field->setParent(row);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(title);
    field->setAccessibleName(title);
    layout->addWidget(field);
    return row;
}

} // namespace

// The rows go on the card in the order they join m_rows: both entries, the message, the button.
// The signals are connected after that, when the widgets that refresh and setError use exist.
NewAdminPasswordFields::NewAdminPasswordFields(FormCard* card, const QString& buttonTitle,
                                               std::shared_ptr<Platform::UserDefaults> defaults)
    : QObject(card), m_defaults(std::move(defaults)), m_new(new QLineEdit), m_confirm(new SubmitField),
      m_message(nullptr), m_save(nullptr) {
    m_new->setObjectName(u"newPassword"_s);
    m_confirm->setObjectName(u"confirmPassword"_s);
    m_rows << fieldRow(card, m_new, u"New password"_s);
    m_rows << fieldRow(card, m_confirm, u"Type it again"_s);

    m_message = new NoticeLine(card);
    m_message->setObjectName(u"passwordError"_s);
    m_rows << m_message;

    auto* buttonRow = new QWidget(card);
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_save = new QPushButton(buttonTitle, buttonRow);
    m_save->setObjectName(u"savePassword"_s);
    // A push button inside a dialog is auto-default unless told otherwise and could take Return
    // from the dialog's own default button.
    m_save->setAutoDefault(false);
    AdminLook::makeProminent(m_save);
    buttons->addWidget(m_save);
    buttons->addStretch(1);
    m_rows << buttonRow;

    for (QWidget* row : m_rows) {
        card->addRow(row);
    }
    // A refusal speaks of the entries it was given: an edit makes it stale.
    for (QLineEdit* field : {m_new, static_cast<QLineEdit*>(m_confirm)}) {
        connect(field, &QLineEdit::textChanged, this, [this] {
            // While a save runs, an old refusal stays until the answer replaces or clears it.
            if (m_error && !m_saving) {
                setError(std::nullopt);
            }
            refresh();
        });
    }
    connect(m_confirm, &SubmitField::submitted, this, &NewAdminPasswordFields::save);
    connect(m_save, &QPushButton::clicked, this, &NewAdminPasswordFields::save);
    setError(std::nullopt);
    refresh();
}

QLineEdit* NewAdminPasswordFields::newField() const {
    return m_new;
}

QLineEdit* NewAdminPasswordFields::confirmField() const {
    return m_confirm;
}

void NewAdminPasswordFields::refresh() {
    // Two differing entries still enable the button: the mismatch is told when the operator saves,
    // not while the second entry is being typed.
    m_save->setEnabled(!m_saving && !m_new->text().isEmpty() && !m_confirm->text().isEmpty());
}

void NewAdminPasswordFields::setError(std::optional<QString> error) {
    m_error = std::move(error);
    if (m_error) {
        m_message->set(u"exclamationmark.circle.fill"_s, *m_error, AdminLook::orange);
    } else {
        m_message->clear();
    }
}

void NewAdminPasswordFields::save() {
    // Return in the second field comes here without passing the button, so the button's conditions
    // are checked again.
    if (m_saving || m_new->text().isEmpty() || m_confirm->text().isEmpty()) {
        return;
    }
    // The comparison is exact, in case and spaces too: "Booth1" and "booth1" are refused here and
    // do not reach the secret store.
    if (m_new->text() != m_confirm->text()) {
        setError(u"The two passwords don't match."_s);
        return;
    }
    // Set before the call, so that the button is disabled and a second Return is ignored until the
    // answer arrives.
    m_saving = true;
    refresh();
    // With this object as context, the answer is dropped if the card has gone in the meantime, so
    // the lambda does not run on a destroyed object.
    AdminSecrets::setPassword(this, m_defaults, m_new->text(), [this](const std::optional<QString>& refused) {
        m_saving = false;
        if (refused) {
            setError(refused);
            refresh();
            return;
        }
        // Each clear also runs the textChanged handler, which finds m_saving already false. The
        // signal comes last, so its listeners find empty fields and no message.
        m_new->clear();
        m_confirm->clear();
        setError(std::nullopt);
        refresh();
        emit saved();
    });
}

// Leaves m_saving alone: if a save is still under way, the button stays disabled until its answer
// comes.
void NewAdminPasswordFields::reset() {
    m_new->clear();
    m_confirm->clear();
    setError(std::nullopt);
    refresh();
}

// The reset comes before the loop because the message row's visibility depends on m_error;
// otherwise an old refusal would be shown again on opening.
void NewAdminPasswordFields::setShown(bool shown) {
    if (shown) {
        reset();
    }
    for (QWidget* row : m_rows) {
        if (row == m_message) {
            row->setVisible(shown && m_error.has_value());
        } else {
            row->setVisible(shown);
        }
    }
}

// ---- Section ------------------------------------------------------------------------------------------

AdminPasswordSection::AdminPasswordSection(std::shared_ptr<Platform::UserDefaults> defaults, QWidget* parent)
    : QObject(parent), m_section(new FormSection(u"Admin password"_s, footerText, parent)) {
    FormCard* card = m_section->card();
    m_fields = new NewAdminPasswordFields(card, u"Save password"_s, std::move(defaults));
    // The lambda uses m_saved, which is created further down; a save needs the operator's entries
    // first, so the line exists by then.
    connect(m_fields, &NewAdminPasswordFields::saved, this, [this] {
        setChanging(false);
        m_saved->set(u"checkmark.circle.fill"_s, u"Saved"_s, Theme::confirm, AdminLook::Sizes::body);
    });

    m_cancelRow = new QWidget(card);
    auto* cancelLayout = new QHBoxLayout(m_cancelRow);
    cancelLayout->setContentsMargins(0, 0, 0, 0);
    m_cancel = new QPushButton(u"Cancel"_s, m_cancelRow);
    m_cancel->setObjectName(u"cancelPasswordChange"_s);
    m_cancel->setAutoDefault(false);
    cancelLayout->addWidget(m_cancel);
    cancelLayout->addStretch(1);
    card->addRow(m_cancelRow);

    m_closedRow = new QWidget(card);
    auto* closedLayout = new QHBoxLayout(m_closedRow);
    closedLayout->setContentsMargins(0, 0, 0, 0);
    m_change = new QPushButton(u"Change admin password\u2026"_s, m_closedRow);
    m_change->setObjectName(u"changePassword"_s);
    m_change->setAutoDefault(false);
    closedLayout->addWidget(m_change);
    closedLayout->addStretch(1);
    m_saved = new NoticeLine(m_closedRow);
    m_saved->setObjectName(u"passwordSaved"_s);
    closedLayout->addWidget(m_saved, 0, Qt::AlignVCenter);
    card->addRow(m_closedRow);
    connect(m_change, &QPushButton::clicked, this, [this] { setChanging(true); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { setChanging(false); });
    setChanging(false);
}

// Asks for the line's own hidden flag, not for isVisible, which would also be false while a parent
// such as the closed row is hidden.
bool AdminPasswordSection::showsSaved() const {
    return !m_saved->text().isEmpty() && !m_saved->isHidden();
}

// The entry rows with Cancel and the closed row are shown in turn. Focus is given after the rows
// are shown, since a hidden field cannot take it at once.
void AdminPasswordSection::setChanging(bool changing) {
    m_changing = changing;
    m_fields->setShown(changing);
    m_cancelRow->setVisible(changing);
    m_closedRow->setVisible(!changing);
    if (changing) {
        m_fields->newField()->setFocus();
    }
    m_section->card()->update();
}

} // namespace Snapwell
