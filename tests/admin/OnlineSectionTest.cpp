/*
 * Tests the online section of the admin form: typing, saving, refusing and removing the booth key,
 * and what the gallery row says meanwhile. The secret store answers later, so the key tests wait
 * for hasKey() to hold a value before they act. The fixture's store can hold back or refuse a
 * write, which makes each stage visible.
 */
#include "admin/OnlineSection.h"
#include "AdminTestSupport.h"
#include "admin/AdminForm.h"
#include "booth/engine/AppState.h"
#include "online/CloudClient.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

struct OnlineFixture {
    // `setUp`: whether the installation names an online gallery service.
    explicit OnlineFixture(bool setUp = true)
        : admin({}, setUp ? service.install() : std::function<void(AppState::Services&)>()) {
        // install() already ran while admin was being built; the pointer to admin can be handed
        // over only now that admin exists.
        service.fixture = &admin;
    }
    OnlineSection& section() {
        // The section is built on the first call, so a test can prepare the secret store before
        // the section reads it.
        if (!m_section) {
            auto* layout = new QVBoxLayout(&host);
            m_section = new OnlineSection(admin.state(), &host);
            layout->addWidget(m_section->section());
            host.show();
        }
        return *m_section;
    }
    bool shown(QWidget* widget) { return widget->isVisibleTo(&host); }

    // service comes before admin because admin's initializer uses it. host comes after admin, so
    // it is destroyed first, together with the widgets laid out in it.
    OnlineService service;
    AdminFixture admin;
    QWidget host;

private:
    OnlineSection* m_section = nullptr;
};

} // namespace

TEST(OnlineSection, AKeyIsSavedOnlyOnceTheStoreTookItAndIsNeverShown) {
    OnlineFixture f;
    OnlineSection& section = f.section();
    ASSERT_TRUE(waitFor([&] { return section.hasKey().has_value(); }));
    // Nothing is queued, but without a key nothing could be: not "Up to date".
    EXPECT_EQ(section.galleryRow()->value(), u"No booth key yet"_s);
    EXPECT_EQ(section.keyRow()->title(), u"Booth key"_s);
    EXPECT_TRUE(unnamedControls(f.host).isEmpty()) << unnamedControls(f.host).join(u", "_s).toStdString();
    EXPECT_FALSE(f.shown(section.removeKeyButton()));
    EXPECT_FALSE(section.saveKeyButton()->isEnabled());

    // A locked keyring: nothing is shown as saved until it answers.
    f.admin.secrets->hold();
    QTest::keyClicks(section.keyRow()->field(), u"  bk_live_123 "_s);
    click(section.saveKeyButton());
    // Runs the event loop for a moment, so that a "Saved" shown too early would have time to
    // appear before the checks.
    EngineTest::spin(20);
    EXPECT_TRUE(section.keyNotice()->text().isEmpty());
    EXPECT_FALSE(section.saveKeyButton()->isEnabled());
    f.admin.secrets->release();
    ASSERT_TRUE(waitFor([&] { return section.hasKey() == true; }));
    // The key was typed with spaces around it and is stored without them.
    EXPECT_EQ(f.admin.secrets->stored(CloudClient::boothKeyAccount), u"bk_live_123"_s);
    EXPECT_EQ(section.keyNotice()->text(), u"Saved"_s);
    EXPECT_TRUE(section.keyRow()->field()->text().isEmpty());
    EXPECT_EQ(section.keyRow()->title(), u"Booth key (saved \u2014 type to replace)"_s);
    EXPECT_TRUE(f.shown(section.removeKeyButton()));
    // The waiting uploads were started, which found no network: nothing left the machine.
    EXPECT_EQ(f.service.transport->requests, 0);
    ASSERT_TRUE(waitFor([&] { return section.galleryRow()->value() == u"Waiting for internet"_s; }));

    click(section.removeKeyButton());
    ASSERT_TRUE(waitFor([&] { return section.hasKey() == false; }));
    EXPECT_EQ(f.admin.secrets->stored(CloudClient::boothKeyAccount), std::nullopt);
    EXPECT_FALSE(f.shown(section.removeKeyButton()));
}

TEST(OnlineSection, AKeyTheStoreRefusesIsNotShownAsSaved) {
    OnlineFixture f;
    f.admin.secrets->refuseWrites = true;
    OnlineSection& section = f.section();
    ASSERT_TRUE(waitFor([&] { return section.hasKey().has_value(); }));
    QSignalSpy written(&section, &OnlineSection::keyWritten);
    QTest::keyClicks(section.keyRow()->field(), u"bk_live_123"_s);
    QTest::keyClick(section.keyRow()->field(), Qt::Key_Return);
    // keyWritten is sent for a refused write too, so it marks the end of the attempt and not its
    // success.
    ASSERT_TRUE(waitFor([&] { return written.count() == 1; }));
    EXPECT_EQ(section.hasKey(), false);
    EXPECT_EQ(section.keyNotice()->text(), u"Couldn't save the booth key to the keyring."_s);
    // The typed key stays for another try.
    EXPECT_EQ(section.keyRow()->field()->text(), u"bk_live_123"_s);
}

TEST(OnlineSection, AnInstallationWithoutTheServiceSaysSoAndAsksForNoKey) {
    OnlineFixture f(false);
    OnlineSection& section = f.section();
    EXPECT_EQ(section.galleryRow()->value(), u"Not set up in this installation"_s);
    EXPECT_EQ(section.keyRow(), nullptr);
    EXPECT_TRUE(AdminTest::unnamedControls(f.host).isEmpty());
}
