// What the booth tells the person at this Linux computer speaks of this computer, a booth, a tablet or
// phone, the keyring, the Lumabo Albums folder and printers (CUPS), never of another platform's
// devices, secret store, printing or photo library.

#include "support/PlatformWords.h"
#include "AdminTestSupport.h"
#include "admin/AdminView.h"
#include "admin/DisplayLinkSection.h"
#include "admin/EmailSettingsSection.h"
#include "admin/GuestResultsSection.h"
#include "admin/Preflight.h"
#include "booth/engine/AppState.h"
#include "companion/LinkClient.h"
#include "delivery/PhotoLibrary.h"
#include "link/LinkIdentityStore.h"
#include "link/LinkServerOptions.h"
#include "shell/MacMode.h"
#include "storage/AppSettings.h"

#include <gtest/gtest.h>

#include <QListWidget>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

TEST(PlatformWords, TheCheckFindsTheOtherPlatformsWordsAndLeavesOrdinaryOnes) {
    struct Case {
        QString text;
        QStringList found;
    };
    // The found words are expected in the order of the text, so "Pair an iPad or iPhone" gives
    // two. "Photos" by itself is an ordinary word and counts only in phrases such as "to Photos"
    // or "Photos access". "Machine" shows that "Mac" is not matched at the start of a longer word.
    const Case cases[] = {
        {u"Run the booth on this Mac"_s, {u"Mac"_s}},
        {u"iPad booths nearby"_s, {u"iPad"_s}},
        {u"Pair an iPad or iPhone"_s, {u"iPad"_s, u"iPhone"_s}},
        {u"The key is kept in this device's Keychain."_s, {u"Keychain"_s}},
        {u"AirPrint printers"_s, {u"AirPrint"_s}},
        {u"Save to Photos (one album per event)"_s, {u"to Photos"_s}},
        {u"Photos access isn't allowed"_s, {u"Photos access"_s}},
        {u"Turn it on in System Settings \u2192 Privacy & Security"_s, {u"System Settings"_s}},
        {u"Show the folder in the Finder"_s, {u"Finder"_s}},
        // The photos of an event are photos wherever they are kept.
        {u"Photos are taken in the order of the numbers."_s, {}},
        {u"Photos \u00b7 Summer party"_s, {}},
        {u"Machine room, macro lens"_s, {}},
        {u"Run the booth on this computer"_s, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlatformWords::foundIn(c.text), c.found) << c.text.toStdString();
    }
}

TEST(PlatformWords, TheTextsOfTheBoothTheLinkAndTheCompanion) {
    AdminFixture f;
    // The exact sentences of the places a person meets first.
    struct Said {
        const char* where;
        QString text;
        QString expected;
    };
    // Despite the name it is asked for by, this wording is held to the same rule: its texts must
    // speak of the booth and of this computer.
    const LinkWording wording = LinkWording::mac();
    const Said said[] = {
        {"mode: booth", MacModes::title(MacMode::booth), u"Run the booth on this computer"_s},
        {"mode: companion", MacModes::title(MacMode::companion), u"Companion for a booth"_s},
        {"not paired", wording.notPaired(u"Studio"_s),
         u"This device isn't paired with \u201cStudio\u201d. On the booth, open Admin \u2192 General and "
         u"choose "
         u"\u201cPair a tablet or phone\u201d."_s},
        {"set a password", wording.setPasswordFirst,
         u"Set an admin password on the booth first (Admin \u2192 General), then try again."_s},
        {"link status",
         DisplayLinkSection::status(std::nullopt, 0, true, std::nullopt, u"Studio"_s, 8765).text,
         u"Waiting for a guest screen \u00b7 \u201cStudio\u201d, port 8765"_s},
        {"albums", QString::fromUtf8(PhotoLibraryError(PhotoLibraryError::Kind::notAllowed).what()),
         u"The booth can't write to the Lumabo Albums folder."_s},
    };
    // Expectations rather than assertions, so one wrong sentence does not hide the others.
    for (const Said& each : said) {
        EXPECT_EQ(each.text, each.expected) << each.where;
    }

    // Every other text of these kinds, by the words in it.
    QStringList texts{MacModes::description(MacMode::booth),
                      MacModes::description(MacMode::companion),
                      wording.tooManyCodes,
                      wording.busy,
                      LinkClient::Texts::boothProofWrong(u"Studio"_s),
                      LinkClient::Texts::replaced(u"Studio"_s),
                      LinkClient::Texts::certificateMismatch(u"Studio"_s),
                      LinkClient::Texts::pairingUnreadable(u"Studio"_s),
                      LinkClient::Texts::pairingNotRemoved(u"Studio"_s),
                      LinkIdentityStore::Failure::unreadable().description(),
                      LinkIdentityStore::Failure::keychain(-25300).description(),
                      DisplayLinkSection::status(std::nullopt, 2, true, std::nullopt, u"Studio"_s, 8765).text,
                      PhotosAccessRow::savedText(2),
                      QString::fromUtf8(PhotoLibraryError(PhotoLibraryError::Kind::albumNotCreated).what())};
    // The guide and the footer depend on the provider, so a wrong word could sit in the texts of
    // one alone.
    for (const EmailProvider provider :
         {EmailProvider::resend, EmailProvider::postmark, EmailProvider::sendgrid}) {
        texts << EmailSettingsSection::guideSteps(provider) << EmailSettingsSection::footer(provider);
    }
    // Findings are worded only for what is amiss, so the inputs are given trouble: albums to be
    // saved without permission, and a paused queue with a reason. That brings the longer texts of
    // those rows into the list.
    Preflight::Inputs photos;
    photos.saveToPhotos = true;
    photos.photosAllowed = false;
    photos.printerStatus = PrinterStatus{PrinterStatus::State::paused, u"Photo"_s, u"Paper tray empty"_s};
    for (const Preflight::Item& item : Preflight::items(photos)) {
        texts << item.title << item.detail;
    }
    // The keyring that will not keep the password.
    f.secrets->refuseWrites = true;
    // set returns a sentence when it fails. The store has to refuse first, because a successful
    // save would add just an empty string here and the sentence would go unchecked.
    texts << AdminPassword::set(u"magnolia-7"_s, *f.engine.defaults).value_or(QString());
    // Compared with an empty list and not merely tested for emptiness, so that a failure can show
    // what was found.
    EXPECT_EQ(PlatformWords::offending(texts), QStringList());
}

TEST(PlatformWords, EveryPaneOfTheAdminWindow) {
    AdminFixture f;
    f.engine.addStandardLayouts();
    // The added layouts are read into the state before the window is built, so that panes showing
    // layouts have some to show.
    f.state().reloadTemplates();
    // The album rows show only while the booth saves there.
    f.engine.defaults->set(AppSettings::Keys::saveToPhotos, true);
    // Declared before the window, so it outlives the view that is given its hooks.
    RecordingHooks recorder;
    AdminView admin(f.state(), f.link, recorder.hooks());
    admin.resize(1280, 800);
    admin.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&admin));
    QStringList texts;
    // Walks the sidebar row by row. Selecting a row changes the pane, and the texts of the whole
    // window are then collected, so those that stay in place, such as the sidebar's, may be
    // gathered again with each row.
    for (int row = 0; row < admin.sidebarList()->count(); ++row) {
        admin.sidebarList()->setCurrentRow(row);
        // A settings pane has to be fully built before its texts are read. Read too early, the
        // rows still to come would escape the check without any failure.
        if (auto* settings = qobject_cast<SettingsPane*>(admin.pane())) {
            ASSERT_TRUE(built(*settings));
        }
        EngineTest::spin(10);
        texts << PlatformWords::textsOf(admin);
    }
    // An empty list holds no wrong words either, so the next line alone would pass if nothing had
    // been collected. This floor shows that the walk really found the window's texts.
    EXPECT_GT(texts.size(), 100);
    EXPECT_EQ(PlatformWords::offending(texts), QStringList());
}
