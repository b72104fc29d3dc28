/*
 * Drives the guest-results part of the settings pane through its own widgets and checks the stored
 * defaults, the live settings, and the text and visibility on screen. A test plants any starting
 * default or photo-permission status in the engine first and asks for the section after, because
 * the first request builds and shows the whole pane. It then acts on a switch or picker, and spins
 * or waits on the event loop where the answer comes later.
 */
#include "admin/GuestResultsSection.h"
#include "AdminTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/SettingsPane.h"
#include "booth/engine/AppState.h"
#include "storage/AppSettings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Keys = AppSettings::Keys;

namespace {

struct ResultsFixture : AdminFixture {
    // Builds the pane on the first call and reuses it afterwards, so whatever a test plants before
    // that call is there when the widgets are made.
    GuestResultsSection& section() {
        if (!m_pane) {
            m_pane = std::make_unique<SettingsPane>(state(), link, recorder.hooks());
            m_pane->resize(1000, 800);
            m_pane->show();
            EXPECT_TRUE(built(*m_pane));
        }
        return m_pane->guestResults();
    }
    // Asked relative to the section, so the answer is about the row being hidden and not about the
    // windows around it.
    bool rowShown() { return section().photosRow()->isVisibleTo(section().section()); }
    // Declared before the pane and so destroyed after it: the hooks the pane was given come from
    // this object.
    RecordingHooks recorder;
    std::unique_ptr<SettingsPane> m_pane;
};

} // namespace

TEST(GuestResultsSection, FirstValuesWithNothingStored) {
    ResultsFixture f;
    f.engine.setDefault(Keys::printMode, u"sometimes"_s);
    GuestResultsSection& section = f.section();
    EXPECT_EQ(section.printingPicker()->currentText(), u"Guest taps Print"_s);
    EXPECT_TRUE(section.shareSwitch()->isChecked());
    EXPECT_FALSE(section.gifSwitch()->isChecked());
    EXPECT_FALSE(section.photosSwitch()->isChecked());
    EXPECT_FALSE(f.rowShown());
    EXPECT_TRUE(
        section.section()->footer().startsWith(u"Guests tap Print on the result screen. Guests scan"_s));
}

TEST(GuestResultsSection, DontPrintIsStoredAndTheFooterFollows) {
    ResultsFixture f;
    GuestResultsSection& section = f.section();
    // Setting the index from code does not send activated(), which Qt keeps for a user's choice,
    // so the test emits it. Index 2 is stored as "off".
    section.printingPicker()->setCurrentIndex(2);
    emit section.printingPicker()->activated(2);
    EXPECT_EQ(f.engine.defaults->string(Keys::printMode), u"off"_s);
    EXPECT_EQ(f.state().liveSettings().printMode, Omberly::PrintMode::off);
    EXPECT_TRUE(
        section.section()->footer().startsWith(u"Nothing is printed and there is no Print button."_s));
    click(section.shareSwitch());
    // The raw JSON value is compared, so a stored false is told apart from a key that was never
    // written.
    EXPECT_EQ(f.engine.defaults->object(Keys::shareEnabled), QJsonValue(false));
    click(section.gifSwitch());
    EXPECT_TRUE(f.engine.defaults->boolean(Keys::autoGif));
}

TEST(GuestResultsSection, SaveToPhotosAsksOnceAndShowsTheAccessRow) {
    ResultsFixture f;
    GuestResultsSection& section = f.section();
    click(section.photosSwitch());
    EXPECT_TRUE(f.engine.defaults->boolean(Keys::saveToPhotos));
    EXPECT_TRUE(f.rowShown());
    ASSERT_TRUE(waitFor([&] { return f.engine.photos->requests >= 1; }));
    // The system keeps the answer, as the album folder's permissions do.
    f.engine.photos->status = PhotoLibraryAccess::allowed;
    EXPECT_TRUE(waitFor([&] { return section.photosRow()->accessValue()->value() == u"Allowed"_s; }));
    EXPECT_FALSE(section.photosRow()->allowButton()->isVisibleTo(section.photosRow()));

    // Switching off must not ask again: the count is taken first, and the spin gives a late
    // request time to show.
    const int requests = f.engine.photos->requests;
    click(section.photosSwitch());
    EngineTest::spin(10);
    EXPECT_EQ(f.engine.photos->requests, requests);
    EXPECT_FALSE(f.rowShown());

    // The live event's own setting keeps the row.
    f.engine.editEvent([](Omberly::Event& event) { event.settings.saveToPhotos = true; });
    f.state().reloadActiveEvent();
    EngineTest::spin(5);
    EXPECT_TRUE(f.rowShown());
}

TEST(PhotosAccessRow, Texts) {
    EXPECT_EQ(PhotosAccessRow::accessText(PhotoLibraryAccess::limited), std::pair(u"Allowed"_s, true));
    EXPECT_EQ(PhotosAccessRow::accessText(PhotoLibraryAccess::notDetermined),
              std::pair(u"Not allowed yet"_s, false));
    EXPECT_EQ(PhotosAccessRow::accessText(PhotoLibraryAccess::denied), std::pair(u"Not allowed"_s, false));
    EXPECT_EQ(PhotosAccessRow::savedText(0), QString());
    EXPECT_EQ(PhotosAccessRow::savedText(1),
              u"1 session added to the Lumabo Albums folder since the app opened."_s);
    EXPECT_EQ(PhotosAccessRow::savedText(2),
              u"2 sessions added to the Lumabo Albums folder since the app opened."_s);
}

TEST(PhotosAccessRow, DeniedExplainsAndOffersNoButton) {
    ResultsFixture f;
    f.engine.photos->status = PhotoLibraryAccess::denied;
    f.engine.setDefault(Keys::saveToPhotos, true);
    GuestResultsSection& section = f.section();
    EngineTest::spin(5);
    EXPECT_EQ(section.photosRow()->accessValue()->value(), u"Not allowed"_s);
    EXPECT_TRUE(section.photosRow()->deniedLine()->isVisibleTo(section.photosRow()));
    EXPECT_FALSE(section.photosRow()->allowButton()->isVisibleTo(section.photosRow()));

    f.engine.photos->status = PhotoLibraryAccess::notDetermined;
    // Showing the row again makes it pick up the changed status.
    section.photosRow()->hide();
    section.photosRow()->show();
    EngineTest::spin(5);
    EXPECT_TRUE(section.photosRow()->allowButton()->isVisibleTo(section.photosRow()));
    click(section.photosRow()->allowButton());
    EXPECT_TRUE(waitFor([&] { return f.engine.photos->requests == 1; }));
}
