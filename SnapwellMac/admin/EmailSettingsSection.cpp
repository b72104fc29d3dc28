/*
 * Builds two settings cards, one for emailing guests their photos and one for the active event's
 * saved contacts, and carries out what their buttons ask. Edits go into a working copy, m_config;
 * a save passes it to the settings store, then writes a typed key to the secret store, and at the
 * end loads the stored values back into the mailer. Sending a test runs that same save first and
 * goes on once its callback fires. Key writes, the contacts count and the export answer later
 * through callbacks, which set the state fields before they refresh the rows.
 */
#include "admin/EmailSettingsSection.h"

#include "Omberly/BoothSettingsChange.h"
#include "Platform/AtomicFile.h"
#include "Platform/UserDefaults.h"
#include "admin/AdminForm.h"
#include "admin/AdminHooks.h"
#include "admin/AdminLook.h"
#include "admin/AdminSecrets.h"
#include "admin/AdminWork.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "booth/views/OperatorDialog.h"
#include "delivery/Mailer.h"
#include "storage/EventStore.h"
#include "uikit/Theme.h"

#include <QComboBox>
#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

// The service picker lists the providers in this order. A provider missing here can't be chosen,
// and a stored one that is missing would leave the picker with no selection, because findData then
// gives -1.
constexpr EmailProvider kProviders[] = {EmailProvider::resend, EmailProvider::postmark,
                                        EmailProvider::sendgrid};
// Both the file's name inside an event's folder and the name passed to the export chooser.
const QString kContactsFile = u"contacts.csv"_s;
// The booth counts no contacts file larger than this; an export reads it whole.
constexpr qint64 kMaxContactsExportBytes = 64 * 1024 * 1024;
// The message field grows from two lines to five.
constexpr int kMessageMinLines = 2;
constexpr int kMessageMaxLines = 5;

// The result stands between two other sentences in the second guide step. A value outside the
// three cases gives an empty string, and the step then reads on without it.
QString providerSentence(EmailProvider provider) {
    switch (provider) {
    case EmailProvider::resend:
        return u"In Resend, add your domain under Domains and add the DNS records it shows."_s;
    case EmailProvider::postmark:
        return u"In Postmark, add a Sender Signature for your address, or verify your domain."_s;
    case EmailProvider::sendgrid:
        return u"In SendGrid, verify a Single Sender address, or authenticate your domain."_s;
    }
    return {};
}

// The name is set into the middle of a guide sentence after article(), so its first letter decides
// between "a" and "an".
QString keyName(EmailProvider provider) {
    switch (provider) {
    case EmailProvider::resend:
        return u"API key (Sending access)"_s;
    case EmailProvider::postmark:
        return u"Server API token"_s;
    case EmailProvider::sendgrid:
        return u"API key (Mail Send access)"_s;
    }
    return {};
}

// "a " or "an " as the key's name is said.
QString article(const QString& noun) {
    // Goes by the first letter, not the sound: "API key (Sending access)" gets "an " and "Server
    // API token" gets "a ". An empty noun gets "an ", since a string always contains the empty
    // one.
    return QStringLiteral("AEIOUaeiou").contains(noun.left(1)) ? u"an "_s : u"a "_s;
}

// Constructing the layout with the row installs it there and makes the row its owner, so callers
// only add their widgets.
QHBoxLayout* rowLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return layout;
}

} // namespace

// Makes the rows and hands back pointers to them, without filling in values or connecting signals;
// buildEmail does both afterwards, in that order.
EmailSettingsSection::EmailRows EmailSettingsSection::addEmailRows(FormCard* card) {
    EmailRows made;
    made.service = new PickerRow(u"Service"_s, card);
    made.service->combo()->setObjectName(u"emailService"_s);
    for (EmailProvider provider : kProviders) {
        // The raw value travels as item data, so the stored choice is found, and a new one read
        // back, without relying on the position or the displayed name.
        made.service->combo()->addItem(displayName(provider), Omberly::toRaw(provider));
    }
    card->addRow(made.service);
    const auto addField = [card](const QString& title, bool secret, const QString& name) {
        auto* row = new FieldRow(title, secret, card);
        row->field()->setObjectName(name);
        card->addRow(row);
        return row;
    };
    made.key = addField(u"API key"_s, true, u"emailKey"_s);
    made.from = addField(u"From address (a verified sender)"_s, false, u"emailFrom"_s);
    made.fromName = addField(u"From name"_s, false, u"emailFromName"_s);
    made.subject = addField(u"Subject"_s, false, u"emailSubject"_s);
    made.message = addMessageField(u"Message"_s, kMessageMinLines, kMessageMaxLines, card);
    made.message->setObjectName(u"emailMessage"_s);

    auto* row = new QWidget(card);
    QHBoxLayout* layout = rowLayout(row);
    made.save = new QPushButton(u"Save"_s, row);
    made.removeKey = new QPushButton(u"Remove key"_s, row);
    made.status = new QLabel(row);
    made.save->setObjectName(u"emailSave"_s);
    // Push buttons in a QDialog are auto-default, so Enter in a text field could press one of
    // them. Switching this off keeps Enter from saving or removing the key by accident.
    made.save->setAutoDefault(false);
    made.removeKey->setObjectName(u"emailRemoveKey"_s);
    made.removeKey->setAutoDefault(false);
    AdminLook::makeDestructive(made.removeKey);
    made.status->setObjectName(u"emailStatus"_s);
    // Without this QLabel guesses from the text whether it is markup.
    made.status->setTextFormat(Qt::PlainText);
    made.status->setProperty("role", u"secondary"_s);
    layout->addWidget(made.save);
    layout->addWidget(made.removeKey);
    layout->addStretch(1);
    layout->addWidget(made.status);
    card->addRow(row);
    return made;
}

// ---- Pure parts -----------------------------------------------------------------------------------------

QStringList EmailSettingsSection::guideSteps(EmailProvider provider) {
    // Each entry is one step without its number, which refreshGuide adds along with the HTML
    // escaping, so the texts here stay plain. With Postmark the third step begins "Create a Server
    // API token and copy it."
    return {
        u"Create an account with Resend, Postmark or SendGrid, and choose the same service below."_s,
        u"Verify the address or domain the emails come from. "_s + providerSentence(provider) +
            u" Emails from an address that isn't verified are refused."_s,
        u"Create "_s + article(keyName(provider)) + keyName(provider) +
            u" and copy it. Most services show it only once."_s,
        u"Paste the key below, type the verified From address, and press Save. The key is kept in this "
        u"computer's keyring."_s,
        u"Type your own address under Send a test and press Send test email. Check your inbox and spam "
        u"folder."_s,
        u"Turn on \u201cEmail it to me\u201d in each event that should offer it."_s,
    };
}

// The {event} in this text is shown to the operator literally, as the placeholder to type; nothing
// is replaced here.
QString EmailSettingsSection::footer(EmailProvider provider) {
    return u"Guests' photos are sent through your own "_s + displayName(provider) +
           u" account. {event} is replaced with the event name. Turn \u201cEmail it to me\u201d on per event."_s;
}

// Counts of zero are left out. Configured with 12 sent and 3 waiting gives "Ready · 12 sent · 3
// waiting"; not configured with nothing sent or waiting gives just "Not set up".
QString EmailSettingsSection::statusText(bool configured, qint64 sentCount, qint64 waiting) {
    QStringList parts{configured ? u"Ready"_s : u"Not set up"_s};
    if (sentCount > 0) {
        parts << QString::number(sentCount) + u" sent"_s;
    }
    if (waiting > 0) {
        parts << QString::number(waiting) + u" waiting"_s;
    }
    return parts.join(u" \u00b7 "_s);
}

// ---- Building ---------------------------------------------------------------------------------------------

EmailSettingsSection::EmailSettingsSection(AppState& engine, RemoteSettings& settings,
                                           const AdminHooks& hooks, QWidget* parent)
    : QObject(parent), m_engine(engine), m_mailer(&engine.mailer()), m_settings(settings),
      m_openURL(hooks.openURL), m_chooseExportPath(hooks.chooseExportPath),
      m_config(EmailConfig::load(engine.defaults())) {
    // The email card has to exist before the mailer's signal is connected and the secret store is
    // asked, because both lead to refreshes of its widgets.
    buildEmail(parent);
    buildContacts(parent);
    connect(m_mailer.data(), &Mailer::changed, this, &EmailSettingsSection::refreshStatus);
    // What the secret store holds is learnt once; the guide starts open on a booth that can't send.
    // Until it answers, the guide follows what the mailer last read of the key, so that the answer
    // seldom has to unfold it (a long text to lay out) once the pane is on screen.
    const Mailer* mailer = m_mailer.data();
    const bool keyKnown = mailer != nullptr && mailer->hasKey();
    m_guide->setExpanded(!(keyKnown && m_config.fromAddress.contains(u'@')));
    // Once the operator has opened or closed the guide, the late answer about the key leaves it as
    // they put it.
    connect(m_guide, &DisclosureGroup::expandedByUser, this, [this] { m_guideTouched = true; });
    AdminSecrets::hasEmailKey(this, [this](bool stored) {
        // An unset m_hasKey means nothing is known about the key yet. A save or removal that
        // finished earlier has set it already, and then this answer no longer moves the guide.
        const bool firstAnswer = !m_hasKey.has_value();
        m_hasKey = stored;
        // Reads the saved address again instead of m_config, which may by now hold an address that
        // was typed but not saved.
        const bool unfold = !(stored && EmailConfig::load(m_engine.defaults()).fromAddress.contains(u'@'));
        if (firstAnswer && !m_guideTouched && m_guide->isExpanded() != unfold) {
            m_guide->setExpanded(unfold);
        }
        refreshKeyRow();
        refreshStatus();
    });
    // Comes last because it retitles the contacts row at once, and its answer shows or hides the
    // buttons made by buildContacts.
    readContacts();
}

// Creates the widgets, fills them from m_config, connects the signals and only then runs the
// refreshes. Filling before connecting keeps the loaded values from coming back as edits.
void EmailSettingsSection::buildEmail(QWidget* parent) {
    m_email = new FormSection(u"Email"_s, footer(m_config.provider), parent);
    FormCard* card = m_email->card();

    auto* guideContent = new QWidget;
    auto* guideLayout = new QVBoxLayout(guideContent);
    guideLayout->setContentsMargins(0, 4, 0, 4);
    guideLayout->setSpacing(8);
    m_guideText = new QLabel(guideContent);
    m_guideText->setObjectName(u"emailGuideSteps"_s);
    // refreshGuide sets the steps as an HTML table, which lines up the numbers beside wrapped
    // text.
    m_guideText->setTextFormat(Qt::RichText);
    m_guideText->setWordWrap(true);
    m_guideText->setFont(AdminLook::font(AdminLook::Sizes::callout));
    m_guideText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_guideLink = new QPushButton(guideContent);
    m_guideLink->setObjectName(u"emailGuideLink"_s);
    m_guideLink->setAutoDefault(false);
    m_guideLink->setIcon(QIcon(AdminLook::symbol(u"arrow.up.right"_s, 12, Theme::accent, m_guideLink)));
    // Right-to-left layout puts the arrow icon after the text instead of before it.
    m_guideLink->setLayoutDirection(Qt::RightToLeft);
    AdminLook::makeBorderless(m_guideLink);
    guideLayout->addWidget(m_guideText);
    // Qt mirrors a plain AlignLeft for a widget laid out right to left, as this button is, which
    // would send it to the right edge. AlignAbsolute keeps it on the left.
    guideLayout->addWidget(m_guideLink, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    m_guide = new DisclosureGroup(u"How to set up email"_s, guideContent, card);
    m_guide->setObjectName(u"emailGuide"_s);
    // Only a starting state; the constructor decides whether the guide opens.
    m_guide->setExpanded(false);
    card->addRow(m_guide);

    m_emailRows = addEmailRows(card);
    m_emailRows.service->combo()->setCurrentIndex(
        m_emailRows.service->combo()->findData(Omberly::toRaw(m_config.provider)));
    m_emailRows.from->field()->setText(m_config.fromAddress);
    m_emailRows.from->field()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhEmailCharactersOnly);
    m_emailRows.fromName->field()->setText(m_config.fromName);
    m_emailRows.subject->field()->setText(m_config.subject);
    m_emailRows.message->setPlainText(m_config.body);
    m_emailRows.removeKey->hide();

    m_problem = new NoticeLine(card);
    m_problem->setObjectName(u"emailProblem"_s);
    card->addRow(m_problem);
    m_lastError = new NoticeLine(card);
    m_lastError->setObjectName(u"emailLastError"_s);
    m_lastError->setMaximumLines(3);
    card->addRow(m_lastError);

    auto* testRow = new QWidget(card);
    QHBoxLayout* testLayout = rowLayout(testRow);
    m_testAddress = new SubmitField(testRow);
    m_testAddress->setObjectName(u"emailTestAddress"_s);
    m_testAddress->setPlaceholderText(u"your own email address"_s);
    m_testAddress->setAccessibleName(u"Send a test to"_s);
    m_testAddress->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhEmailCharactersOnly);
    auto* testTitle = new QLabel(u"Send a test to"_s, testRow);
    m_test = new QPushButton(u"Send test email"_s, testRow);
    m_test->setObjectName(u"emailSendTest"_s);
    m_test->setAutoDefault(false);
    m_testing_indicator = new QProgressBar(testRow);
    // A range of 0 to 0 turns the bar into a busy indicator, as sending a test has no measurable
    // progress.
    m_testing_indicator->setRange(0, 0);
    m_testing_indicator->setTextVisible(false);
    m_testing_indicator->setFixedWidth(120);
    m_testing_indicator->setAccessibleName(u"Sending the test email"_s);
    m_testing_indicator->hide();
    testLayout->addWidget(testTitle);
    testLayout->addWidget(m_testAddress, 1);
    testLayout->addWidget(m_test);
    testLayout->addWidget(m_testing_indicator);
    card->addRow(testRow);
    m_testLine = new NoticeLine(card);
    m_testLine->setObjectName(u"emailTestResult"_s);
    card->addRow(m_testLine);

    // The combo's activated and the line edits' textEdited fire only for what the user does, so
    // setText from code doesn't reach these handlers. The message field offers only textChanged,
    // which fires for setPlainText too, so it must be connected after the field is filled.
    connect(m_emailRows.service->combo(), &QComboBox::activated, this,
            &EmailSettingsSection::providerChanged);
    connect(m_emailRows.from->field(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_config.fromAddress = text; });
    connect(m_emailRows.fromName->field(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_config.fromName = text; });
    connect(m_emailRows.subject->field(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_config.subject = text; });
    connect(m_emailRows.message, &QPlainTextEdit::textChanged, this,
            [this] { m_config.body = m_emailRows.message->toPlainText(); });
    connect(m_emailRows.save, &QPushButton::clicked, this, [this] { save(); });
    connect(m_emailRows.removeKey, &QPushButton::clicked, this, &EmailSettingsSection::removeKey);
    connect(m_testAddress, &QLineEdit::textChanged, this, &EmailSettingsSection::refreshTestButton);
    // This signal doesn't pass through the button, so the button's conditions are checked here: an
    // address is present and no test is under way.
    connect(m_testAddress, &SubmitField::submitted, this, [this] {
        if (m_test->isEnabled() && !m_testing) {
            sendTest();
        }
    });
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(m_test, &QPushButton::clicked, this, [this] { sendTest(); });
    connect(m_guideLink, &QPushButton::clicked, this, [this] {
        // The provider is read at the click, so the link follows the picker even before a save.
        // With no hook to open links, or a link that may not be opened, the click does nothing.
        const QUrl site(website(m_config.provider));
        if (m_openURL && isOpenableLink(site)) {
            m_openURL(site);
        }
    });

    // At this point m_hasKey is still unset and counts as no key, so the row first reads "Not set
    // up" and Remove key stays hidden until the secret store answers.
    refreshGuide();
    refreshKeyRow();
    refreshStatus();
    refreshTestButton();
}

void EmailSettingsSection::buildContacts(QWidget* parent) {
    m_contacts = new FormSection(u"Guest contacts"_s, {}, parent);
    FormCard* card = m_contacts->card();
    m_contactsRow = new ValueRow(m_engine.activeEvent().name, u"0 saved"_s, card);
    m_contactsRow->setObjectName(u"contactsCount"_s);
    card->addRow(m_contactsRow);

    auto* actions = new QWidget(card);
    QHBoxLayout* layout = rowLayout(actions);
    m_export = new QPushButton(u"Export contacts.csv"_s, actions);
    m_export->setObjectName(u"exportContacts"_s);
    m_export->setAutoDefault(false);
    m_export->setIcon(QIcon(AdminLook::symbol(u"square.and.arrow.up"_s, 14, Theme::text, m_export)));
    m_deleteContacts = new QPushButton(u"Delete this event's contacts\u2026"_s, actions);
    m_deleteContacts->setObjectName(u"deleteContacts"_s);
    m_deleteContacts->setAutoDefault(false);
    AdminLook::makeDestructive(m_deleteContacts);
    layout->addWidget(m_export);
    layout->addStretch(1);
    layout->addWidget(m_deleteContacts);
    card->addRow(actions);
    // Hides both buttons through their shared parent. readContacts shows them once the event has a
    // contacts file, so there is never an export or delete button without a file behind it.
    actions->hide();
    m_contactsProblem = new NoticeLine(card);
    card->addRow(m_contactsProblem);

    connect(m_export, &QPushButton::clicked, this, &EmailSettingsSection::exportContacts);
    connect(m_deleteContacts, &QPushButton::clicked, this, &EmailSettingsSection::confirmPurge);
}

// ---- Refreshing -------------------------------------------------------------------------------------------

QComboBox* EmailSettingsSection::servicePicker() const {
    return m_emailRows.service->combo();
}

QLineEdit* EmailSettingsSection::fromAddressField() const {
    return m_emailRows.from->field();
}

QLineEdit* EmailSettingsSection::fromNameField() const {
    return m_emailRows.fromName->field();
}

QLineEdit* EmailSettingsSection::subjectField() const {
    return m_emailRows.subject->field();
}

QLineEdit* EmailSettingsSection::testAddressField() const {
    return m_testAddress;
}

QString EmailSettingsSection::status() const {
    return m_emailRows.status->text();
}

// Changes only the working copy and the guide; the mailer keeps its provider until a save. Item
// data that matches no provider leaves the current choice as it is.
void EmailSettingsSection::providerChanged(int index) {
    if (const auto provider =
            Omberly::fromRaw<EmailProvider>(m_emailRows.service->combo()->itemData(index).toString())) {
        m_config.provider = *provider;
    }
    refreshGuide();
}

void EmailSettingsSection::refreshGuide() {
    const QStringList steps = guideSteps(m_config.provider);
    QString html = u"<table cellspacing=\"0\" cellpadding=\"0\">"_s;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        // Each arg() fills the lowest marker still open, so the step goes in last: a percent
        // marker inside it can't then be taken for a place to fill. It is escaped because the
        // label renders rich text. The numbers start at 1, from i + 1.
        html += u"<tr><td style=\"color:%1; padding: 0 8px 8px 0;\" valign=\"top\">%2.</td>"
                u"<td style=\"padding-bottom: 8px;\">%3</td></tr>"_s.arg(AdminLook::css(Theme::secondary))
                    .arg(i + 1)
                    .arg(steps[i].toHtmlEscaped());
    }
    html += u"</table>"_s;
    m_guideText->setText(html);
    // Gives assistive technology the plain steps, one per line, instead of the table's markup.
    m_guideText->setAccessibleName(steps.join(u'\n'));
    m_guideLink->setText(u"Open "_s + displayName(m_config.provider));
    m_guideLink->setAccessibleName(m_guideLink->text());
    m_email->setFooter(footer(m_config.provider));
}

// Draws the key row from m_hasKey and m_keyBusy, so it has to be called after either changes. Both
// buttons are disabled while a key write is pending, and an unknown key is shown like a missing
// one.
void EmailSettingsSection::refreshKeyRow() {
    const bool stored = m_hasKey.value_or(false);
    m_emailRows.key->setTitle(stored ? u"API key (saved \u2014 type to replace)"_s : u"API key"_s);
    m_emailRows.removeKey->setVisible(stored);
    m_emailRows.removeKey->setEnabled(!m_keyBusy);
    m_emailRows.save->setEnabled(!m_keyBusy);
}

void EmailSettingsSection::refreshStatus() {
    Mailer* mailer = m_mailer.data();
    // What is saved counts, not the working copy on screen.
    const bool configured =
        m_hasKey.value_or(false) && EmailConfig::load(m_engine.defaults()).fromAddress.contains(u'@');
    // The mailer is held weakly; once it is gone both counts read 0 and the last error below is
    // cleared.
    m_emailRows.status->setText(
        statusText(configured, mailer ? mailer->sentCount() : 0, mailer ? mailer->outbox().size() : 0));
    if (mailer && mailer->lastError()) {
        m_lastError->set(u"exclamationmark.triangle.fill"_s, *mailer->lastError(), AdminLook::orange);
    } else {
        m_lastError->clear();
    }
}

void EmailSettingsSection::refreshTestButton() {
    // Spaces alone don't count as an address. The button stays enabled while a test hides it,
    // which is why the handler for submitting the field checks m_testing as well.
    m_test->setEnabled(!m_testAddress->text().trimmed().isEmpty());
    m_test->setVisible(!m_testing);
    m_testing_indicator->setVisible(m_testing);
}

// Passing no sentence clears the notice, which is how a successful save or key removal takes away
// an earlier problem.
void EmailSettingsSection::showProblem(const std::optional<QString>& sentence) {
    if (sentence) {
        m_problem->set(u"exclamationmark.triangle.fill"_s, *sentence, AdminLook::orange);
    } else {
        m_problem->clear();
    }
    m_email->card()->update();
}

// ---- Save, remove, apply
// ------------------------------------------------------------------------------------

void EmailSettingsSection::save(std::function<void(bool)> then) {
    // Trims the working copy and the field alike, so what is shown matches what is stored. The
    // setText doesn't emit textEdited, so m_config has to be set directly.
    m_config.fromAddress = RemoteSettings::trimmedOfSpaces(m_config.fromAddress);
    m_emailRows.from->field()->setText(m_config.fromAddress);

    Omberly::BoothSettingsChange change;
    change.email =
        Omberly::BoothSettingsChange::EmailChange{Omberly::toRaw(m_config.provider), m_config.fromAddress,
                                                  m_config.fromName, m_config.subject, m_config.body};
    // One check and one sentence with a console's change of the same settings.
    if (const std::optional<QString> failed = m_settings.store(change)) {
        // A refused change ends the save before the key is looked at and without applyToBooth, so
        // the mailer keeps the configuration it had and a typed key stays in its field.
        showProblem(failed);
        emit saved(false);
        if (then) {
            then(false);
        }
        return;
    }
    // The key is never part of m_config; it is read from its field only here. Trimming drops
    // spaces or a line end picked up when it was pasted.
    const QString typed = m_emailRows.key->field()->text().trimmed();
    if (typed.isEmpty()) {
        // An empty key field never removes a stored key.
        showProblem(std::nullopt);
        // The other settings are stored by now, so the mailer has to take them although no key was
        // written.
        applyToBooth();
        emit saved(true);
        if (then) {
            then(true);
        }
        return;
    }
    // The settings were stored before the key is judged. They are therefore applied to the booth
    // even though the save as a whole reports false.
    if (const std::optional<QString> refused = RemoteSettings::emailKeyRefusal(typed)) {
        showProblem(refused);
        applyToBooth();
        emit saved(false);
        if (then) {
            then(false);
        }
        return;
    }
    // Set before the write begins, so that Save and Remove key are disabled until the callback
    // clears it.
    m_keyBusy = true;
    refreshKeyRow();
    // The callback can run after save has returned, so it holds its own copies of the key and of
    // the follow-up.
    AdminSecrets::writeEmailKey(this, typed, [this, typed, then](const std::optional<QString>& failed) {
        m_keyBusy = false;
        if (failed) {
            showProblem(failed);
        } else {
            // Shown as saved only now that the store confirmed it.
            m_hasKey = true;
            // The operator may have started on another key while this one was being written. The
            // field is emptied only if it still holds the key that was stored, so the newer text
            // isn't lost.
            if (m_emailRows.key->field()->text().trimmed() == typed) {
                m_emailRows.key->field()->clear();
            }
            showProblem(std::nullopt);
        }
        refreshKeyRow();
        // Runs whether or not the key was written, because the address, name, subject and text
        // were already stored.
        applyToBooth();
        emit saved(!failed);
        if (then) {
            then(!failed);
        }
    });
}

void EmailSettingsSection::removeKey() {
    // A removal asked for while another key write is pending is dropped, not queued.
    if (m_keyBusy) {
        return;
    }
    m_keyBusy = true;
    refreshKeyRow();
    // Writing no value removes the key. m_hasKey turns false only after success, so a failed
    // removal leaves the row saying the key is saved, next to the problem.
    AdminSecrets::writeEmailKey(this, std::nullopt, [this](const std::optional<QString>& failed) {
        m_keyBusy = false;
        if (failed) {
            showProblem(failed);
        } else {
            m_hasKey = false;
            showProblem(std::nullopt);
        }
        refreshKeyRow();
        applyToBooth();
    });
}

void EmailSettingsSection::applyToBooth() {
    // The mailer takes what is saved, never unsaved edits on screen.
    if (Mailer* mailer = m_mailer.data()) {
        mailer->config = EmailConfig::load(m_engine.defaults());
        m_engine.refreshEmailAvailability();
        const QPointer<Mailer> target(mailer);
        // The zero timer puts sending off until control is back in the event loop, so the caller's
        // remaining steps run first, such as reporting the save. Because the mailer is the timer's
        // context, the call is dropped if it is destroyed before then.
        QTimer::singleShot(0, mailer, [target] {
            if (target) {
                target->sendDue(QDateTime::currentDateTimeUtc());
            }
        });
    }
    refreshStatus();
}

QCoro::Task<> EmailSettingsSection::sendTest() {
    // One test at a time: a second call returns before it changes anything.
    if (m_testing) {
        co_return;
    }
    // The coroutine can outlive this section while it waits. This pointer is checked after each
    // co_await, before members are used again.
    QPointer<EmailSettingsSection> self(this);
    m_testing = true;
    refreshTestButton();
    m_testLine->clear();
    // Saved first: the test goes out with what is on screen.
    auto promise = std::make_shared<QPromise<bool>>();
    // save answers through a callback, and the promise turns that into a future to await. It is
    // shared because std::function needs something copyable and a QPromise can only be moved. With
    // no key typed, save calls back before it returns; the future is then already finished and the
    // await simply goes on.
    QFuture<bool> stored = promise->future();
    promise->start();
    save([promise](bool ok) {
        promise->addResult(ok);
        promise->finish();
    });
    co_await stored;
    if (self.isNull() || m_mailer.isNull()) {
        co_return;
    }
    // Read after the save, so an edit made while waiting still counts. The local copy then keeps
    // the success message naming the address the test went to, even if the field changes during
    // sending.
    const QString address = m_testAddress->text().trimmed();
    auto sending = m_mailer->sendTest(address);
    const std::optional<QString> failed = co_await sending;
    if (self.isNull()) {
        co_return;
    }
    // A value here is the failure's sentence; an empty optional means the test was sent.
    if (failed) {
        m_testResult = std::pair(false, *failed);
        m_testLine->set(u"exclamationmark.triangle.fill"_s, *failed, AdminLook::orange);
    } else {
        const QString sent = u"Sent. Check "_s + address + u" for the test email."_s;
        m_testResult = std::pair(true, sent);
        m_testLine->set(u"checkmark.circle.fill"_s, sent, Theme::confirm);
    }
    // Cleared before the refresh, which swaps the busy bar for the button again and allows the
    // next test.
    m_testing = false;
    refreshTestButton();
    refreshStatus();
    m_email->card()->update();
}

// ---- Guest contacts
// ------------------------------------------------------------------------------------------

void EmailSettingsSection::readContacts() {
    // Path and title are set at once, while the count and the file check go to a worker so that
    // disk access doesn't hold up the window. Runs on construction and again after each purge.
    const QString eventID = m_engine.activeEvent().id;
    const EventStore& events = m_engine.events();
    // For an event with id "abc" this is abc/contacts.csv under the store's folder. It is kept in
    // a member because the export reads from the same path later.
    m_contactsPath = QDir(events.dir()).filePath(eventID + u'/' + kContactsFile);
    m_contactsRow->setTitle(m_engine.activeEvent().name);
    offGuiThread(
        this, adminWorkers(),
        [store = events.forWorkers(), eventID, path = m_contactsPath] {
            const std::optional<qint64> count =
                store.use([&eventID](const EventStore& held) { return held.contactCount(eventID); });
            // No answer from the store counts as 0 contacts. The file is checked separately, so
            // one that exists with a count of 0 still brings up the export and delete buttons.
            return std::pair(count.value_or(0), QFileInfo(path).isFile());
        },
        [this](const std::pair<qint64, bool>& read) {
            // Widgets may be touched only on the GUI thread, so the worker returns plain values
            // and they are put on screen here.
            m_contactCount = read.first;
            m_contactsFile = read.second;
            m_contactsRow->setValue(QString::number(m_contactCount) + u" saved"_s);
            m_export->parentWidget()->setVisible(m_contactsFile);
            m_contacts->card()->update();
            // Emitted last, so that a listener finds the count, the file flag and the row already
            // up to date.
            emit contactsRead();
        });
}

QString EmailSettingsSection::exportedText(const QString& path) {
    return u"Exported to "_s + QDir::toNativeSeparators(path);
}

// The number is the one from the last finished readContacts; the file isn't counted again for the
// question. A count of 12 for an event named Gala gives: Delete 12 contacts for “Gala”?
QString EmailSettingsSection::purgeTitle() const {
    return u"Delete "_s + QString::number(m_contactCount) + u" contacts for \u201c"_s +
           m_engine.activeEvent().name + u"\u201d?"_s;
}

void EmailSettingsSection::confirmPurge() {
    QMessageBox* dialog = makeOperatorDialog(m_deleteContacts->window(), purgeTitle(),
                                             u"Export them first if the host still needs them."_s);
    dialog->setObjectName(u"confirmPurgeContacts"_s);
    QPushButton* remove = dialog->addButton(u"Delete contacts"_s, QMessageBox::DestructiveRole);
    dialog->addButton(QMessageBox::Cancel);
    // Makes Cancel the answer to Enter, so a stray key press doesn't delete the contacts.
    dialog->setDefaultButton(QMessageBox::Cancel);
    connect(remove, &QPushButton::clicked, this, &EmailSettingsSection::purgeContacts);
    // open() returns at once instead of waiting for an answer, so the deletion hangs on the
    // button's clicked signal and not on a result read here.
    dialog->open();
}

void EmailSettingsSection::purgeContacts() {
    // The engine writes the contacts file, guests' entries included; the purge takes its turn there. The
    // answer comes through a watcher of this section's own, which goes with it.
    auto* purging = new QFutureWatcher<bool>(this);
    // Connected before setFuture, as Qt advises, so that a purge that ends quickly can't finish
    // unnoticed.
    connect(purging, &QFutureWatcherBase::finished, this, [this, purging] {
        // The watcher is still emitting its signal here, so it is deleted later from the event
        // loop and not on the spot.
        purging->deleteLater();
        // The purge's own result isn't used; the count and the file are read again, so the card
        // shows what is really there.
        readContacts();
    });
    purging->setFuture(m_engine.purgeContacts(m_engine.activeEvent().id));
}

void EmailSettingsSection::exportContacts() {
    if (!m_chooseExportPath) {
        return;
    }
    // No path means the operator backed out, so an earlier notice stays as it was.
    const std::optional<QString> target = m_chooseExportPath(kContactsFile);
    if (!target) {
        return;
    }
    // Both paths are copied into the work, so a later change of m_contactsPath can't switch the
    // file in the middle of an export.
    offGuiThread(
        this, adminWorkers(),
        [source = m_contactsPath, destination = *target] {
            // Choosing the booth's own contacts file would write it over itself, so it counts as a
            // failed export. Absolute paths are compared, so a relative spelling of the same path
            // matches too.
            if (QFileInfo(destination).absoluteFilePath() == QFileInfo(source).absoluteFilePath()) {
                return false;
            }
            const Platform::FileRead read = Platform::readFile(source, kMaxContactsExportBytes);
            if (!read.ok()) {
                return false;
            }
            // Written beside the file the operator chose and renamed over it (the save dialog asked before
            // replacing it): a copy that fails, or a quit, leaves their earlier export whole.
            return !Platform::writeFileAtomically(destination, read.bytes);
        },
        [this, destination = *target](bool copied) {
            // The same file chosen, a failed read and a failed write all arrive here as false and
            // share one sentence.
            if (copied) {
                m_contactsProblem->set(u"checkmark.circle.fill"_s, exportedText(destination), Theme::confirm);
            } else {
                m_contactsProblem->set(u"exclamationmark.triangle.fill"_s, u"Couldn't export the contacts."_s,
                                       AdminLook::orange);
            }
            m_contacts->card()->update();
        });
}

} // namespace Snapwell
