/*
 * Checks the e-mail part of the settings pane: choosing a service, saving the sender and the API
 * key, sending a test e-mail, and counting, exporting and deleting guests' contacts. The fixture
 * swaps the booth's mailer for one whose transport accepts every request and keeps the bodies. Key
 * lookups, saves, file counts and exports finish after the call that started them, so the tests
 * wait for a visible result before checking. Stored settings, keys or contact files that a pane
 * should find when it opens must be in place before that pane is built.
 */
#include "admin/EmailSettingsSection.h"
#include "AdminTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/AdminWork.h"
#include "admin/SettingsPane.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "delivery/Mailer.h"
#include "online/HTTPTransport.h"
#include "support/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <future>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// A provider that takes every e-mail, and remembers where each went.
class AcceptingTransport : public HTTPTransport {
public:
    // Records the body before answering, so a test that sees a success can already read what was
    // sent. A request without a body is recorded as an empty one, which keeps one entry for each
    // request.
    QCoro::Task<HTTPResponse> data(HTTPRequest request) override {
        bodies << request.body.value_or(QByteArray());
        HTTPResponse response;
        response.status = 200;
        response.body = "{\"id\":\"1\"}";
        co_return response;
    }
    // Goes the same way as a plain request. The file path is ignored, so only the request's own
    // body is recorded.
    QCoro::Task<HTTPResponse> upload(HTTPRequest request, QString) override {
        return data(std::move(request));
    }
    QList<QByteArray> bodies;
};

// Ties together a booth with the accepting transport, a recorder for what the pane asks of its
// surroundings, and a pane built on first use.
struct EmailFixture {
    EmailFixture()
        : admin({}, [this](AppState::Services& services) {
              // The factory loads the configuration each time it is called, so a mailer made after
              // a save carries the saved values.
              services.makeMailer = [this] {
                  return std::make_unique<Mailer>(admin.engine.dataDir(),
                                                  EmailConfig::load(*admin.engine.defaults),
                                                  Mailer::keychainKey(), transport, false);
              };
          }) {}
    // Builds the pane once and waits until the section knows whether a key is stored. Until then
    // hasKey() is empty, which is neither yes nor no, and checks on the key's title or the status
    // would come too early.
    EmailSettingsSection& section() {
        if (!m_pane) {
            m_pane = std::make_unique<SettingsPane>(admin.state(), admin.link, recorder.hooks());
            m_pane->resize(1000, 800);
            m_pane->show();
            EXPECT_TRUE(built(*m_pane));
            EmailSettingsSection& made = m_pane->email();
            EXPECT_TRUE(waitFor([&] { return made.hasKey().has_value(); }));
        }
        return m_pane->email();
    }
    // Waits for the save to finish, not to succeed: the callback's result is ignored, so a save
    // the key store refuses ends the wait as well. A timeout ends only this helper, and the
    // calling test runs on.
    void saveAndWait() {
        bool done = false;
        section().save([&](bool) { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
    // The active event's contacts lie at events/<event id>/contacts.csv under the data folder.
    // Tests write this file directly to play guests who left an address.
    QString contactsFile() {
        return QDir(admin.engine.dataDir())
            .filePath(u"events/"_s + admin.engine.event().id + u"/contacts.csv"_s);
    }

    // Declared before the admin fixture, so it already exists whenever the mailer factory captured
    // there runs.
    std::shared_ptr<AcceptingTransport> transport = std::make_shared<AcceptingTransport>();
    AdminFixture admin;
    RecordingHooks recorder;

private:
    // Declared last and so destroyed first, before the state and the link it was given.
    std::unique_ptr<SettingsPane> m_pane;
};

} // namespace

TEST(EmailSettingsSection, GuideFooterAndStatusTexts) {
    // The guide is made per service, with the service's name worked into the steps. The list
    // counts from zero, so the texts below are the second and third of six steps.
    const QStringList postmark = EmailSettingsSection::guideSteps(EmailProvider::postmark);
    ASSERT_EQ(postmark.size(), 6);
    EXPECT_EQ(postmark[1],
              u"Verify the address or domain the emails come from. In Postmark, add a Sender Signature "
              u"for your address, or verify your domain. Emails from an address that isn't verified are "
              u"refused."_s);
    EXPECT_EQ(postmark[2], u"Create a Server API token and copy it. Most services show it only once."_s);
    // {event} stays as it is in this text: the footer explains the placeholder and doesn't fill it
    // in.
    EXPECT_EQ(EmailSettingsSection::footer(EmailProvider::sendgrid),
              u"Guests' photos are sent through your own SendGrid account. {event} is replaced with the "
              u"event name. "
              u"Turn \u201cEmail it to me\u201d on per event."_s);
    // The arguments are whether mail is set up, how many were sent and how many wait. Without a
    // setup the counts are left out.
    EXPECT_EQ(EmailSettingsSection::statusText(true, 3, 1), u"Ready \u00b7 3 sent \u00b7 1 waiting"_s);
    EXPECT_EQ(EmailSettingsSection::statusText(false, 0, 0), u"Not set up"_s);
    // Only spaces and tabs are cut. At the end the last space goes, then the line break stops the
    // trimming and stays.
    EXPECT_EQ(RemoteSettings::trimmedOfSpaces(u" \tann@x.org\n "_s), u"ann@x.org\n"_s);
}

TEST(EmailSettingsSection, ThePickerChangesGuideLinkAndFooterBeforeSave) {
    EmailFixture f;
    EmailSettingsSection& section = f.section();
    // Not set up: the guide starts open.
    EXPECT_TRUE(section.guide()->isExpanded());
    section.servicePicker()->setCurrentIndex(2);
    // Qt sends activated() only when a user picks an entry, not on setCurrentIndex(), so the test
    // sends it itself.
    emit section.servicePicker()->activated(2);
    EXPECT_EQ(section.guideLink()->text(), u"Open SendGrid"_s);
    EXPECT_TRUE(section.emailSection()->footer().contains(u"your own SendGrid account"_s));
    EXPECT_TRUE(section.guideText()->accessibleName().contains(u"In SendGrid, verify a Single Sender"_s));
    click(section.guideLink());
    // The link goes through the recorder's hook, so the address can be compared and no browser
    // opens.
    EXPECT_EQ(f.recorder.opened, (QList<QUrl>{QUrl(u"https://sendgrid.com"_s)}));
    // Nothing was saved.
    EXPECT_EQ(EmailConfig::load(*f.admin.engine.defaults).provider, EmailProvider::resend);
}

TEST(EmailSettingsSection, SaveStoresTheWorkingCopyAndATrimmedKey) {
    EmailFixture f;
    EmailSettingsSection& section = f.section();
    EXPECT_EQ(section.keyRow()->title(), u"API key"_s);
    // Both entries are typed with blanks around them. After the save, the field, the stored
    // settings and the key store must all hold the trimmed text.
    QTest::keyClicks(section.fromAddressField(), u"  booth@studio.test\t"_s);
    QTest::keyClicks(section.keyRow()->field(), u"  re_key_123 "_s);
    f.saveAndWait();
    EXPECT_EQ(section.fromAddressField()->text(), u"booth@studio.test"_s);
    EXPECT_EQ(EmailConfig::load(*f.admin.engine.defaults).fromAddress, u"booth@studio.test"_s);
    EXPECT_EQ(f.admin.secrets->stored(SecretStore::emailAPIKeyAccount), u"re_key_123"_s);
    // A stored key is not kept on screen. The field is emptied, and the row's title says that a
    // key exists and how to replace it.
    EXPECT_TRUE(section.keyRow()->field()->text().isEmpty());
    EXPECT_EQ(section.keyRow()->title(), u"API key (saved \u2014 type to replace)"_s);
    EXPECT_TRUE(section.removeKeyButton()->isVisibleTo(section.emailSection()));
    EXPECT_TRUE(section.status().startsWith(u"Ready"_s));
    // The running booth must use the new sender straight away, not only the settings on disk.
    EXPECT_EQ(f.admin.state().mailer().config.fromAddress, u"booth@studio.test"_s);

    // An empty key field keeps the stored key.
    f.saveAndWait();
    EXPECT_EQ(f.admin.secrets->stored(SecretStore::emailAPIKeyAccount), u"re_key_123"_s);
    EXPECT_EQ(section.hasKey(), true);
}

TEST(EmailSettingsSection, AKeyTheStoreRefusesIsNotShownAsSaved) {
    EmailFixture f;
    EmailSettingsSection& section = f.section();
    // Set after the section has finished its first key lookup, so only the save that follows is
    // refused.
    f.admin.secrets->refuseWrites = true;
    QTest::keyClicks(section.keyRow()->field(), u"re_key_123"_s);
    f.saveAndWait();
    // A definite false and not an empty value: the section knows that there is no key, although
    // one was just typed.
    EXPECT_EQ(section.hasKey(), false);
    EXPECT_EQ(section.keyRow()->title(), u"API key"_s);
    EXPECT_EQ(section.problemLine()->text(),
              u"The booth couldn't store the API key; the old key stays in use."_s);
    // The typed key stays in the field, so the operator can press Save again without pasting it a
    // second time.
    EXPECT_EQ(section.keyRow()->field()->text(), u"re_key_123"_s);
}

TEST(EmailSettingsSection, RemoveKeyLeavesUnsavedEditsOutOfTheRunningBooth) {
    EmailFixture f;
    // Sender and key are stored before the pane is built, so the section opens as already set up,
    // with the guide closed.
    f.admin.engine.configureEmail(u"booth@studio.test"_s, std::nullopt);
    f.admin.secrets->put(SecretStore::emailAPIKeyAccount, u"re_key_123"_s);
    EmailSettingsSection& section = f.section();
    EXPECT_EQ(section.hasKey(), true);
    EXPECT_FALSE(section.guide()->isExpanded());
    // Leaves an unfinished address in the form. Removing the key must neither save it nor hand it
    // to the mailer.
    section.fromAddressField()->clear();
    QTest::keyClicks(section.fromAddressField(), u"typo@"_s);
    click(section.removeKeyButton());
    // The key goes in the background, so the test waits for a definite false before looking at the
    // store.
    ASSERT_TRUE(waitFor([&] { return section.hasKey() == false; }));
    EXPECT_EQ(f.admin.secrets->stored(SecretStore::emailAPIKeyAccount), std::nullopt);
    EXPECT_FALSE(section.removeKeyButton()->isVisibleTo(section.emailSection()));
    EXPECT_TRUE(section.status().startsWith(u"Not set up"_s));
    // The mailer keeps what is saved; the edit on screen stays unsaved.
    EXPECT_EQ(f.admin.state().mailer().config.fromAddress, u"booth@studio.test"_s);
    EXPECT_EQ(EmailConfig::load(*f.admin.engine.defaults).fromAddress, u"booth@studio.test"_s);
    EXPECT_EQ(section.fromAddressField()->text(), u"typo@"_s);
}

TEST(EmailSettingsSection, TestEmails) {
    EmailFixture f;
    EmailSettingsSection& section = f.section();
    // The button needs some text other than blanks. Whether that text is an address is checked
    // only after the click, as the next step shows.
    EXPECT_FALSE(section.testButton()->isEnabled());
    QTest::keyClicks(section.testAddressField(), u"   "_s);
    EXPECT_FALSE(section.testButton()->isEnabled());

    section.testAddressField()->setText(u"not-an-address"_s);
    click(section.testButton());
    ASSERT_TRUE(waitFor([&] { return section.testResult().has_value(); }));
    EXPECT_EQ(section.testResult()->second, u"Type the address the test should go to."_s);

    // A booth without a sender: the form is saved first, then the test says what is missing.
    section.testAddressField()->setText(u"me@studio.test"_s);
    click(section.testButton());
    // The result of the previous test is still there, so waiting for a result would end at once.
    // The end of the running test is awaited instead.
    ASSERT_TRUE(waitFor([&] { return !section.isTesting(); }));
    EXPECT_EQ(section.testResult()->second,
              u"Fill in the From address and paste the API key, then press Save."_s);

    QTest::keyClicks(section.fromAddressField(), u"booth@studio.test"_s);
    QTest::keyClicks(section.keyRow()->field(), u"re_key_123"_s);
    section.testAddressField()->setText(u"  me@studio.test  "_s);
    click(section.testButton());
    // The first half of the result says whether the test succeeded. Requiring it keeps the earlier
    // failure from being taken for this answer.
    ASSERT_TRUE(waitFor([&] { return !section.isTesting() && section.testResult()->first; }));
    EXPECT_EQ(section.testResult()->second, u"Sent. Check me@studio.test for the test email."_s);
    // Nobody pressed Save here: the test itself stored the typed key before sending.
    EXPECT_EQ(f.admin.secrets->stored(SecretStore::emailAPIKeyAccount), u"re_key_123"_s);
    ASSERT_FALSE(f.transport->bodies.isEmpty());
    // The quotes are part of the search, so the address must stand in the request as a complete
    // string without the blanks typed around it.
    EXPECT_TRUE(f.transport->bodies.last().contains("\"me@studio.test\""));
}

TEST(EmailSettingsSection, GuestContactsCountExportAndDelete) {
    EmailFixture f;
    EmailSettingsSection& section = f.section();
    // The file is counted in the background, so even the zero has to be waited for. With nothing
    // saved there is nothing to export, and the button stays hidden.
    ASSERT_TRUE(waitFor([&] { return section.contactsRow()->value() == u"0 saved"_s; }));
    EXPECT_FALSE(section.exportButton()->isVisibleTo(section.contactsSection()));

    QFile file(f.contactsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One header line and two guests. The header must not be counted, which gives "2 saved".
    file.write("time,session,type,value,consent,marketing\n1,s1,email,a@b.c,,\n2,s2,phone,+123,,\n");
    file.close();
    // The first pane has already done its count, so a new one is built to read the file just
    // written.
    SettingsPane again(f.admin.state(), f.admin.link, f.recorder.hooks());
    again.show();
    ASSERT_TRUE(built(again));
    EmailSettingsSection& fresh = again.email();
    ASSERT_TRUE(waitFor([&] { return fresh.contactsRow()->value() == u"2 saved"_s; }));
    EXPECT_TRUE(fresh.exportButton()->isVisibleTo(fresh.contactsSection()));
    EXPECT_EQ(fresh.purgeTitle(),
              u"Delete 2 contacts for \u201c"_s + f.admin.state().activeEvent().name + u"\u201d?"_s);

    QTemporaryDir out;
    // The recorder gives this path as the operator's choice, in place of a file dialog.
    f.recorder.exportPath = out.filePath(u"export.csv"_s);
    SettingsPane exporting(f.admin.state(), f.admin.link, f.recorder.hooks());
    exporting.show();
    ASSERT_TRUE(built(exporting));
    ASSERT_TRUE(waitFor([&] { return exporting.email().contactsFileExists(); }));
    click(exporting.email().exportButton());
    ASSERT_TRUE(waitFor([&] { return QFile::exists(out.filePath(u"export.csv"_s)); }));

    click(exporting.email().deleteContactsButton());
    // Found right after the click, so the box must open without blocking: a box that ran its own
    // event loop would keep the test from ever getting here.
    auto* confirm = exporting.findChild<QMessageBox*>(u"confirmPurgeContacts"_s);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->informativeText(), u"Export them first if the host still needs them."_s);
    // The button is picked by its text, so the test doesn't depend on the order of the buttons.
    for (QAbstractButton* button : confirm->buttons()) {
        if (button->text() == u"Delete contacts"_s) {
            click(button);
        }
    }
    // Both sides are checked: the section must know that the file is gone, and the file must
    // really be gone from the disk.
    ASSERT_TRUE(waitFor([&] { return !exporting.email().contactsFileExists(); }));
    EXPECT_EQ(exporting.email().contactsRow()->value(), u"0 saved"_s);
    EXPECT_FALSE(QFile::exists(f.contactsFile()));
}

TEST(EmailSettingsSection, AnExportThatFailsLeavesTheOperatorsEarlierFileWhole) {
    EmailFixture f;
    QFile file(f.contactsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("time,session,type,value,consent,marketing\n1,s1,email,a@b.c,,\n");
    file.close();
    QTemporaryDir out;
    const QString target = out.filePath(u"export.csv"_s);
    f.recorder.exportPath = target;
    const QByteArray earlier = "time,session,type,value,consent,marketing\n0,s0,email,kept@b.c,,\n";
    {
        // The inner block closes the file, so its content is on disk before the export begins.
        QFile previous(target);
        ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
        previous.write(earlier);
    }
    SettingsPane pane(f.admin.state(), f.admin.link, f.recorder.hooks());
    pane.show();
    ASSERT_TRUE(built(pane));
    EmailSettingsSection& section = pane.email();
    ASSERT_TRUE(waitFor([&] { return section.contactsFileExists(); }));

    // The contacts went (a purge from the device link) after the screen showed them: the copy fails.
    ASSERT_TRUE(QFile::remove(f.contactsFile()));
    click(section.exportButton());
    ASSERT_TRUE(waitFor([&] { return !section.contactsProblemLine()->text().isEmpty(); }));
    EXPECT_EQ(section.contactsProblemLine()->text(), u"Couldn't export the contacts."_s);
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Compared byte for byte: an export that emptied or half wrote the target before failing would
    // show here.
    EXPECT_EQ(kept.readAll(), earlier);
    // Nothing else was left beside it.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"export.csv"_s});
}

TEST(EmailSettingsSection, AnExportSaysWhereTheFileWent) {
    EmailFixture f;
    QFile file(f.contactsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("time,session,type,value,consent,marketing\n1,s1,email,a@b.c,,\n");
    file.close();
    QTemporaryDir out;
    const QString target = out.filePath(u"guests-friday.csv"_s);
    f.recorder.exportPath = target;
    SettingsPane pane(f.admin.state(), f.admin.link, f.recorder.hooks());
    pane.show();
    ASSERT_TRUE(built(pane));
    ASSERT_TRUE(waitFor([&] { return pane.email().contactsFileExists(); }));
    click(pane.email().exportButton());
    // The line that reports problems carries the good news as well, so its symbol has to tell the
    // two apart.
    NoticeLine* notice = pane.email().contactsProblemLine();
    ASSERT_TRUE(waitFor([&] { return !notice->text().isEmpty(); }));
    EXPECT_TRUE(QFile::exists(target));
    // The path is shown with the separators of the system the booth runs on.
    EXPECT_EQ(notice->text(), u"Exported to "_s + QDir::toNativeSeparators(target));
    EXPECT_EQ(notice->symbolName(), u"checkmark.circle.fill"_s);
    EXPECT_TRUE(notice->isVisibleTo(pane.email().contactsSection()));
}

TEST(EmailSettingsSection, DeletingContactsWaitsItsTurnBehindTheBoothsWrites) {
    EmailFixture f;
    QFile file(f.contactsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("time,session,type,value,consent,marketing\n1,s1,email,a@b.c,,\n2,s2,phone,+123,,\n");
    file.close();
    EmailSettingsSection& section = f.section();
    ASSERT_TRUE(waitFor([&] { return section.contactsRow()->value() == u"2 saved"_s; }));

    // The booth is still writing a guest's entry: the purge waits for it on the booth's own file work,
    // never beside it on a worker of the window's.
    std::promise<void> release;
    // A shared future can be copied, so the queued job holds its own handle on the release.
    std::shared_future<void> released = release.get_future().share();
    // Holds up the booth's file work until the release below. The limit of one minute keeps the
    // queue from being blocked for good.
    AppState::TestAccess::enqueueFileWork(f.admin.state(),
                                          [released] { released.wait_for(std::chrono::minutes(1)); });
    click(section.deleteContactsButton());
    auto* confirm = section.contactsSection()->window()->findChild<QMessageBox*>(u"confirmPurgeContacts"_s);
    ASSERT_NE(confirm, nullptr);
    for (QAbstractButton* button : confirm->buttons()) {
        if (button->text() == u"Delete contacts"_s) {
            click(button);
        }
    }
    // Gives a purge on the wrong thread every chance to happen: the window's workers run empty and
    // waiting events are handled. If the file still exists after that, the purge is waiting behind
    // the blocked job.
    adminWorkers().waitForDone(60000);
    EngineTest::spin();
    EXPECT_TRUE(QFile::exists(f.contactsFile()));

    // Lets the blocked job return. The purge is next and may now delete the file, after which the
    // row goes back to zero.
    release.set_value();
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(f.contactsFile()) && !section.contactsFileExists(); }));
    EXPECT_EQ(section.contactsRow()->value(), u"0 saved"_s);
}
