/*
 * Checks how the facts about a booth become the list of findings an operator reads before guests
 * arrive, and how that list becomes a verdict and a headline. The rule tests start from ready(),
 * change a few fields, pass the Inputs to items and look one finding up by its id, so they need no
 * running booth. The gathering tests come from the other side: they set up a booth's state, call
 * gather, wait for its callback to deliver the Inputs, and check these or the findings made from
 * them. What the secret store knows enters through complete, which the booth key test calls
 * directly.
 */
#include "admin/Preflight.h"
#include "AdminTestSupport.h"
#include "booth/engine/AppState.h"
#include "delivery/GalleryServer.h"
#include "storage/AppSettings.h"

#include <optional>

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace Snapwell::Preflight;
using namespace Qt::Literals::StringLiterals;
using Omberly::PrintMode;

namespace {

// A fixed moment in the middle of the afternoon, which leaves room to place events earlier on the
// same day or late on the day before.
const QDateTime kNow = QDateTime(QDate(2025, 6, 14), QTime(15, 0));

// A booth where everything is fine: one finding per rule that has something to say.
Inputs ready() {
    Inputs in;
    in.eventName = u"Summer party"_s;
    in.eventDate = kNow;
    // The rules take today's date from this field and not from the system clock, so the event
    // counts as today's whenever the tests run.
    in.now = kNow;
    in.cameraReady = true;
    in.cameraName = u"Studio cam"_s;
    in.layoutCount = 3;
    in.hasPrinter = true;
    in.copies = 2;
    // Well above the 2'000'000'000 bytes from which storage is rated ok.
    in.freeBytes = 50'000'000'000;
    in.shareEnabled = true;
    in.lanAddress = u"192.168.1.20"_s;
    // Any value but 0 will do: a timeout of 0 brings a note of its own, which would be one finding
    // more than the ready list expects.
    in.idleTimeoutSeconds = 90;
    return in;
}

// Returns a pointer into the caller's list, or nullptr when no finding has that id. The list must
// outlive the pointer and stay unchanged while it is used.
const Item* find(const QList<Item>& items, const QString& id) {
    for (const Item& item : items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

// A list made for the call alone: the item is copied out, as a pointer into it would dangle.
std::optional<Item> find(QList<Item>&& items, const QString& id) {
    // Inside the function the named parameter is an lvalue, so this calls the overload above and
    // not itself.
    const Item* item = find(items, id);
    return item ? std::optional<Item>(*item) : std::nullopt;
}

} // namespace

TEST(Preflight, LevelsComeFromRawValuesZeroToThreeOnly) {
    // Both ends of the range are tried, and the first number beyond each: 0 and 3 give a level, -1
    // and 4 give none.
    EXPECT_EQ(levelFromRaw(0), Level::ok);
    EXPECT_EQ(levelFromRaw(3), Level::problem);
    EXPECT_EQ(levelFromRaw(4), std::nullopt);
    EXPECT_EQ(levelFromRaw(-1), std::nullopt);
    // Levels compare by severity, so a worse one is the greater.
    EXPECT_LT(Level::note, Level::warning);
}

TEST(Preflight, AReadyBoothGivesOneFindingPerRuleInTheRulesOrder) {
    const QList<Item> items = Preflight::items(ready());
    QStringList ids;
    for (const Item& item : items) {
        ids << item.id;
    }
    // This is the order of the rules, not of severity. Putting the worst first is the separate
    // work of sorted.
    EXPECT_EQ(ids,
              (QStringList{u"event"_s, u"camera"_s, u"layouts"_s, u"printer"_s, u"storage"_s, u"share"_s}));
    EXPECT_EQ(verdict(items), Level::ok);
    EXPECT_EQ(headline(items), u"Ready for guests"_s);
    EXPECT_EQ(
        find(items, u"printer"_s)->detail,
        u"Guests tap Print, 2 copies each. Print one test photo before guests arrive; paper and ribbon can't "
        u"be checked from here."_s);
    EXPECT_EQ(find(items, u"camera"_s)->detail, u"Taking photos with Studio cam."_s);
}

TEST(Preflight, StorageThresholds) {
    struct Case {
        qint64 bytes;
        Level level;
        QString title;
    };
    // Tries both sides of each limit. The limit itself belongs to the milder level: 299'999'999 is
    // a problem and 300'000'000 a warning, 1'999'999'999 a warning and 2'000'000'000 ok.
    const Case cases[] = {
        {299'999'999, Level::problem, u"Storage almost full"_s},
        {300'000'000, Level::warning, u"Storage is low"_s},
        {1'999'999'999, Level::warning, u"Storage is low"_s},
        {2'000'000'000, Level::ok, u"Storage"_s},
    };
    for (const Case& c : cases) {
        Inputs in = ready();
        in.freeBytes = c.bytes;
        // The list from items is a temporary, so this takes the overload that copies the finding
        // out.
        const std::optional<Item> storage = find(items(in), u"storage"_s);
        ASSERT_TRUE(storage);
        EXPECT_EQ(storage->level, c.level) << c.bytes;
        EXPECT_EQ(storage->title, c.title) << c.bytes;
    }
    Inputs unknown = ready();
    // Free space that could not be learned gives no finding at all, rather than being taken for a
    // full disk.
    unknown.freeBytes.reset();
    EXPECT_EQ(find(items(unknown), u"storage"_s), std::nullopt);
    EXPECT_EQ(byteCount(2'000'000'000), u"2 GB"_s);
    // Units are decimal and the number is rounded: 299'999'999 bytes are 299.999999 MB, shown as
    // 300 MB, although the rule still counts them as below its limit.
    EXPECT_EQ(byteCount(299'999'999), u"300 MB"_s);
    EXPECT_EQ(byteCount(1'500'000), u"1.5 MB"_s);
}

TEST(Preflight, AnEventOfAnotherDayIsANoteWithItsDate) {
    Inputs in = ready();
    // Gives 20:00 on 13 June, only 19 hours before kNow. The calendar day decides, so this is
    // already another day, though less than 24 hours have passed.
    in.eventDate = kNow.addDays(-1).addSecs(5 * 3600); // yesterday evening
    const std::optional<Item> event = find(items(in), u"event"_s);
    EXPECT_EQ(event->level, Level::note);
    EXPECT_EQ(event->title, u"Event: Summer party"_s);
    EXPECT_TRUE(event->detail.startsWith(u"It is dated "_s + mediumDate(in.eventDate) + u", not today."_s));
    // A colon would mean that a time of day had slipped in beside the date.
    EXPECT_FALSE(mediumDate(in.eventDate).contains(u':'));

    // Five past midnight lies almost 15 hours back and still counts as today, the counterpart to
    // the evening before.
    in.eventDate = QDateTime(kNow.date(), QTime(0, 5));
    EXPECT_EQ(find(items(in), u"event"_s)->level, Level::ok);
}

TEST(Preflight, LayoutsInTheSingularAndThePlural) {
    Inputs in = ready();
    in.layoutCount = 1;
    in.missingLayouts = 1;
    const std::optional<Item> one = find(items(in), u"layouts"_s);
    EXPECT_EQ(one->level, Level::warning);
    EXPECT_EQ(one->title, u"1 layout, 1 missing"_s);
    EXPECT_EQ(one->detail,
              u"The event lists 1 layout that is no longer on this booth. Open the event and check its "
              u"layouts."_s);
    in.layoutCount = 4;
    in.missingLayouts = 2;
    EXPECT_EQ(find(items(in), u"layouts"_s)->title, u"4 layouts, 2 missing"_s);
    EXPECT_TRUE(find(items(in), u"layouts"_s)->detail.contains(u"2 layouts that are no longer"_s));
    // Two layouts are still missing here, yet having none at all comes first: the title does not
    // become "0 layouts, 2 missing".
    in.layoutCount = 0;
    EXPECT_EQ(find(items(in), u"layouts"_s)->title, u"No layouts"_s);
}

TEST(Preflight, PrinterRows) {
    Inputs in = ready();
    // The print mode chooses the opening words of the detail, "Each photo prints on its own" here,
    // against "Guests tap Print" in the ready booth.
    in.printMode = PrintMode::automatic;
    in.hasPrinter = false;
    const std::optional<Item> missing = find(items(in), u"printer"_s);
    EXPECT_EQ(missing->level, Level::problem);
    EXPECT_EQ(missing->detail,
              u"Each photo prints on its own, but the booth can't reach a printer. Switch it on, "
              u"check the cable or Wi-Fi, or choose it again in settings."_s);
    // A missing queue with the print system's reason: the reason is given.
    in.printerStatus =
        PrinterStatus{PrinterStatus::State::missing, u"Photo"_s, u"The printer is unplugged"_s};
    EXPECT_EQ(find(items(in), u"printer"_s)->detail,
              u"Each photo prints on its own, but the booth can't reach a printer. The print system says "
              u"\u201cThe printer is unplugged\u201d. Switch it on, check the cable or Wi-Fi, or choose it "
              u"again in settings."_s);
    // A queue that is there but holds its jobs: said so, with the queue's own reason.
    in.printerStatus = PrinterStatus{PrinterStatus::State::paused, u"Photo"_s, u"Paper tray empty"_s};
    // hasPrinter is still false from above, so the queue's state has to count for more. Otherwise
    // the operator would be told to look for a printer that is there and only paused.
    const std::optional<Item> paused = find(items(in), u"printer"_s);
    EXPECT_EQ(paused->level, Level::problem);
    EXPECT_EQ(paused->title, u"Printer paused"_s);
    EXPECT_EQ(paused->detail,
              u"Each photo prints on its own, but the print queue says \u201cPaused \u00b7 Paper "
              u"tray empty\u201d. Fix that at the printer, then resume the queue in the "
              u"system's printer settings (CUPS)."_s);
    EXPECT_FALSE(paused->detail.contains(u"can't reach"_s));
    // Only the state changes; the queue's name and reason stay, so the new title comes from the
    // state alone.
    in.printerStatus.state = PrinterStatus::State::rejecting;
    EXPECT_EQ(find(items(in), u"printer"_s)->title, u"Printer not accepting jobs"_s);

    // The status is cleared and hasPrinter set again, so that nothing of the trouble above is left
    // when the row for a working printer is read.
    in.printerStatus = {};
    in.hasPrinter = true;
    // One copy, to check the singular; the ready booth has the plural with 2.
    in.copies = 1;
    in.printerName = u"printer.local"_s;
    EXPECT_TRUE(find(items(in), u"printer"_s)
                    ->detail.startsWith(u"Each photo prints on its own, 1 copy each on "
                                        u"printer.local. Print"_s));
    in.printMode = PrintMode::off;
    EXPECT_EQ(find(items(in), u"printer"_s)->title, u"Printing is off"_s);
}

TEST(Preflight, QRCodeRows) {
    // A blocked value is the reason why uploads can't go out, and nullopt means that nothing holds
    // them up. An empty lan means that the booth has no address to put in a code.
    struct Case {
        bool share;
        bool cloud;
        bool onlineLinks;
        std::optional<QString> blocked;
        std::optional<QString> lan;
        QString title;
        Level level;
    };
    const QString lan = u"10.0.0.5"_s;
    const QString paused = u"Paused: The online gallery's booth key is missing."_s;
    // Sharing switched off outweighs everything else. After that the online gallery is chosen only
    // if both cloud and onlineLinks are true, and only then does a blocked reason matter: the last
    // row has one and is still ok, because its codes lead to the booth.
    const Case cases[] = {
        {false, true, true, std::nullopt, std::nullopt, u"QR code is off"_s, Level::note},
        {true, true, true, std::nullopt, std::nullopt, u"QR code: online gallery"_s, Level::ok},
        {true, false, true, std::nullopt, lan, u"QR code: on this Wi-Fi"_s, Level::ok},
        {true, false, true, std::nullopt, std::nullopt, u"QR code has no network"_s, Level::problem},
        // Uploads that can't go out are never rated ready: not set up, signed out, paused.
        {true, true, true, paused, lan, u"QR code: online gallery isn't uploading"_s, Level::problem},
        // Without an online gallery address the booth hands out its own links.
        {true, true, false, u"The online gallery is not set up in this installation."_s, lan,
         u"QR code: on this Wi-Fi"_s, Level::ok},
    };
    for (const Case& c : cases) {
        Inputs in = ready();
        in.shareEnabled = c.share;
        in.cloudUpload = c.cloud;
        in.onlineLinks = c.onlineLinks;
        in.cloudBlocked = c.blocked;
        in.lanAddress = c.lan;
        const std::optional<Item> share = find(items(in), u"share"_s);
        EXPECT_EQ(share->title, c.title);
        EXPECT_EQ(share->level, c.level) << c.title.toStdString();
    }
    Inputs in = ready();
    in.cloudUpload = true;
    in.cloudBlocked = paused;
    // The reason comes first and unchanged, and what guests' codes open follows it.
    EXPECT_TRUE(find(items(in), u"share"_s)->detail.startsWith(paused + u" Guests' QR codes open"_s));
}

TEST(Preflight, WithoutABoothKeyTheOnlineQRCodeIsNeverRatedReady) {
    // The key matters only when cloud and onlineLinks are both true. The first two rows differ in
    // nothing but the key; the last two have no key and stay ok.
    struct Case {
        bool cloud;
        bool onlineLinks;
        bool keyStored;
        Level level;
    };
    // Before the first upload the queue looks up to date: only the missing key tells.
    const Case cases[] = {
        {true, true, false, Level::problem},
        {true, true, true, Level::ok},
        // The booth's own links need no key.
        {false, true, false, Level::ok},
        {true, false, false, Level::ok},
    };
    for (const Case& c : cases) {
        Inputs in = ready();
        in.cloudUpload = c.cloud;
        in.onlineLinks = c.onlineLinks;
        SecretFacts secrets;
        secrets.boothKeyStored = c.keyStored;
        // complete turns the missing key into a reason for blocked uploads, which items then rates
        // like any other. The free space is handed back as it was, so only the key differs between
        // the runs.
        const Inputs done = complete(in, {}, DiskFacts{{}, in.freeBytes}, secrets);
        const std::optional<Item> share = find(items(done), u"share"_s);
        ASSERT_TRUE(share);
        EXPECT_EQ(share->level, c.level) << c.cloud << c.onlineLinks << c.keyStored;
        if (c.level == Level::problem) {
            EXPECT_EQ(share->title, u"QR code: online gallery isn't uploading"_s);
            EXPECT_TRUE(share->detail.startsWith(u"The online gallery's booth key is missing."_s));
        }
    }
    // A reason the engine already knows is kept.
    Inputs paused = ready();
    paused.cloudUpload = true;
    paused.cloudBlocked = u"Paused: storage full."_s;
    EXPECT_EQ(complete(paused, {}, {}, SecretFacts{}).cloudBlocked, u"Paused: storage full."_s);
}

TEST(Preflight, EmailRows) {
    Inputs in = ready();
    in.emailConfigured = false;
    // Email that is switched off gives no row, even though it is not configured either. Once
    // switched on, the same gap becomes a finding.
    EXPECT_EQ(find(items(in), u"email"_s), std::nullopt);
    in.emailEnabled = true;
    EXPECT_EQ(find(items(in), u"email"_s)->title, u"Email isn't set up"_s);
    in.emailConfigured = true;
    in.emailLastError = QString();
    EXPECT_EQ(find(items(in), u"email"_s)->title, u"Email ready"_s);
    in.emailLastError = u"Resend refused the email."_s;
    // With an error the number waiting is given even when it is 0.
    EXPECT_EQ(find(items(in), u"email"_s)->detail,
              u"Resend refused the email. 0 waiting to go out. Send a test email from settings."_s);
    // The error is taken away before the count is raised, so that the count has to stand in the
    // detail by itself.
    in.emailLastError.reset();
    in.emailsWaiting = 3;
    EXPECT_EQ(find(items(in), u"email"_s)->detail, u"3 waiting to go out."_s);
}

TEST(Preflight, PasswordPhotosSlideshowAndIdle) {
    Inputs in = ready();
    in.passwordIsDefault = true;
    in.saveToPhotos = true;
    in.slideshowOn = true;
    in.idleTimeoutSeconds = 0;
    // The list is kept in a variable because the lookups below return pointers into it.
    const QList<Item> list = items(in);
    EXPECT_EQ(find(list, u"password"_s)->level, Level::warning);
    // The warning must not give away the very password it warns about.
    EXPECT_FALSE(find(list, u"password"_s)->detail.contains(AdminTest::initialPassword()));
    EXPECT_EQ(find(list, u"photos"_s)->level, Level::warning);
    EXPECT_EQ(find(list, u"slideshow"_s)->title, u"Live slideshow has no network"_s);
    EXPECT_EQ(find(list, u"idle"_s)->level, Level::note);
    in.slideshowURL = u"http://10.0.0.5:8080/e/x/live"_s;
    // Permission to save removes the photos finding altogether, rather than turning it into an ok
    // row.
    in.photosAllowed = true;
    EXPECT_EQ(find(items(in), u"slideshow"_s)->detail,
              u"Open http://10.0.0.5:8080/e/x/live in the browser of a TV on the same Wi-Fi."_s);
    EXPECT_EQ(find(items(in), u"photos"_s), std::nullopt);
}

TEST(Preflight, VerdictHeadlineAndOrder) {
    const Item ok{u"a"_s, Level::ok, {}, {}};
    const Item note{u"b"_s, Level::note, {}, {}};
    const Item warnLayouts{u"layouts"_s, Level::warning, {}, {}};
    const Item warnStorage{u"storage"_s, Level::warning, {}, {}};
    const Item problem{u"camera"_s, Level::problem, {}, {}};
    EXPECT_EQ(verdict({}), Level::ok);
    EXPECT_EQ(headline({}), u"Ready for guests"_s);
    EXPECT_EQ(verdict({ok, note}), Level::note);
    EXPECT_EQ(headline({ok, note}), u"Ready for guests"_s);
    // Two warnings make two things to look at. A note changes the verdict but not the headline,
    // which stays the same as for an empty list.
    EXPECT_EQ(headline({warnLayouts, warnStorage}), u"Ready, with 2 things to look at"_s);
    EXPECT_EQ(headline({warnLayouts}), u"Ready, with 1 thing to look at"_s);
    // Once there is a problem, the headline counts problems only: one here, with the two warnings
    // left out.
    EXPECT_EQ(headline({problem, warnLayouts, warnStorage}), u"1 thing to fix before guests arrive"_s);
    // Problems come first, then warnings, notes and what is ok. The two warnings are equal in
    // level and come out in the order they went in, layouts before storage.
    const QList<Item> order = sorted({ok, warnLayouts, note, problem, warnStorage});
    EXPECT_EQ(order, (QList<Item>{problem, warnLayouts, warnStorage, note, ok}));
}

TEST(PreflightGathering, MissingLayoutsFreeSpaceAndTheDefaultPasswordComeFromTheWorker) {
    AdminTest::AdminFixture f;
    f.engine.addStandardLayouts();
    // One layout the booth has and one it lacks, with the missing one listed twice.
    f.engine.editEvent([](Omberly::Event& event) { event.layoutIDs = {u"strip"_s, u"gone"_s, u"gone"_s}; });
    // The edit changes the stored event, so the state has to load it again, and the layouts after
    // it, before gather looks at them.
    f.state().reloadActiveEvent();
    EngineTest::reloadLayouts(f.state());
    std::optional<Inputs> gathered;
    // Declared after gathered and so destroyed before it. The callback writes to gathered by
    // reference, so that variable has to outlive the request.
    QObject context;
    gather(f.state(), &context, [&](Inputs in) { gathered = in; });
    ASSERT_TRUE(AdminTest::waitFor([&] { return gathered.has_value(); }));
    // Listed twice, counted twice.
    EXPECT_EQ(gathered->missingLayouts, 2);
    EXPECT_TRUE(gathered->freeBytes.has_value());
    EXPECT_TRUE(gathered->passwordIsDefault);
    EXPECT_EQ(gathered->eventName, f.state().activeEvent().name);

    f.ownPassword();
    // Without this the wait below would be satisfied by the first answer, and the new password
    // would not have been looked at yet.
    gathered.reset();
    gather(f.state(), &context, [&](Inputs in) { gathered = in; });
    ASSERT_TRUE(AdminTest::waitFor([&] { return gathered.has_value(); }));
    EXPECT_FALSE(gathered->passwordIsDefault);
}

// Kept on loopback, the gallery is out of reach of guests' phones and a TV, and the check says where it
// listens rather than the computer's address on the network.
TEST(PreflightGathering, AGalleryOnLoopbackIsNamedByTheAddressItListensOn) {
    AdminTest::AdminFixture f;
    // With cloud upload off the codes lead to the booth's own gallery, and the slideshow is on so
    // that its row appears too. Both addresses then depend on where the gallery listens.
    f.engine.editEvent([](Omberly::Event& event) {
        event.settings.shareEnabled = true;
        event.settings.cloudUpload = false;
        event.settings.liveSlideshow = true;
    });
    f.state().reloadActiveEvent();
    GalleryServer& gallery = f.state().gallery();
    // The gallery must be running before anything is gathered, as the findings name the address it
    // listens on.
    gallery.start(&f.state().events());
    ASSERT_TRUE(gallery.isRunning());
    // On a gallery open to the network the expectations below would not apply, so the test stops
    // here instead of failing on them one by one.
    ASSERT_TRUE(gallery.listening().loopbackOnly) << "the test programs keep the gallery on loopback";
    std::optional<Inputs> gathered;
    QObject context;
    gather(f.state(), &context, [&](Inputs in) { gathered = in; });
    ASSERT_TRUE(AdminTest::waitFor([&] { return gathered.has_value(); }));
    // Kept in a variable, since share and slideshow point into it until the end of the test.
    const QList<Item> list = items(*gathered);
    const Item* share = find(list, u"share"_s);
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->title, u"QR code: this computer only"_s);
    EXPECT_EQ(share->level, Level::problem);
    EXPECT_TRUE(share->detail.contains(u"127.0.0.1"_s)) << share->detail.toStdString();
    const Item* slideshow = find(list, u"slideshow"_s);
    ASSERT_NE(slideshow, nullptr);
    EXPECT_TRUE(slideshow->detail.contains(u"127.0.0.1"_s)) << slideshow->detail.toStdString();
    // The computer's own address on the network is named nowhere.
    if (const std::optional<QString> lan = GalleryServer::pickLAN(GalleryServer::currentLANCandidates())) {
        // Searches every finding, not just the two above. A computer without a network address has
        // nothing to look for, and the earlier checks still stand.
        for (const Item& item : list) {
            EXPECT_FALSE(item.detail.contains(*lan)) << item.detail.toStdString();
        }
    }
}

TEST(PreflightGathering, APausedQueueReachesTheCheckWithItsReason) {
    AdminTest::AdminFixture f;
    f.engine.printer->setStatus(
        PrinterStatus{PrinterStatus::State::paused, u"Photo_4x6"_s, u"Paper tray empty"_s});
    // Setting the status changes only the fixture's printer. The state learns of it through this
    // refresh, and the wait below makes sure it has arrived before gather reads it.
    f.state().refreshPrinter();
    ASSERT_TRUE(
        AdminTest::waitFor([&] { return f.state().printerStatus().state == PrinterStatus::State::paused; }));
    std::optional<Inputs> gathered;
    QObject context;
    gather(f.state(), &context, [&](Inputs in) { gathered = in; });
    ASSERT_TRUE(AdminTest::waitFor([&] { return gathered.has_value(); }));
    // Set by hand so that printing is certainly on: with the mode off, the row would read
    // "Printing is off" and hide the paused queue.
    gathered->printMode = PrintMode::manual;
    const std::optional<Item> printer = find(items(*gathered), u"printer"_s);
    ASSERT_TRUE(printer.has_value());
    EXPECT_EQ(printer->title, u"Printer paused"_s);
    EXPECT_TRUE(printer->detail.contains(u"Paused \u00b7 Paper tray empty"_s))
        << printer->detail.toStdString();
}
