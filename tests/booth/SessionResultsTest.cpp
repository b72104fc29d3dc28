// What a guest does with the result: prints with their bookkeeping (also for jobs that end after the
// guest left), e-mail, phone numbers with their consent, and the link behind the QR code.

#include "SessionDriver.h"

#include "Platform/AtomicFile.h"
#include "booth/engine/GuestNotes.h"
#include "delivery/Mailer.h"
#include "support/FileTraps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <future>

using namespace EngineTest;
using Omberly::ActivityEntry;
using Omberly::BoothIntent;
using Omberly::BoothScreen;
using Omberly::ContactConsent;
using Snapwell::AppState;
namespace GuestNotes = Snapwell::GuestNotes;

namespace {

// Runs a whole booth session against scripted doubles for the printer, the gallery and the online
// service, and checks what the guest's actions leave behind. A typical test sets up the event
// before start(), brings the session to its result, sends intents through engine.handle() and
// waits with settle() for work that ends later. The outcome is read from the engine's state
// through Access, from the event's stored counts and activity, and from the outbox file on disk.
// Counters come in pairs, one for the session and one for the event, and many checks show that
// they part or agree at the right moment.
const QString kLink = QStringLiteral("https://gallery.example/s/k3x9");

// The booth's printer answers; a postcard layout with print options is offered first.
AppState& startPrinting(SessionBooth& b) {
    Omberly::Template layout;
    // toResult() picks index 0 unless told otherwise, so the print tests depend on this layout
    // staying first in the list.
    layout.name = QStringLiteral("aprint");
    layout.page = {1800, 1200};
    layout.photos = {Omberly::Template::Slot(90, 60, 1620, 1080)};
    // This pair must come back unchanged as the options of the print job; the first print test
    // compares it word for word.
    layout.printParams = {{QStringLiteral("PageSize"), QStringLiteral("w288h432")}};
    b.f.templates->save(layout, QDir(b.f.layoutDir()).filePath(QStringLiteral("aprint.json")));
    AppState& engine = b.start();
    engine.refreshPrinter();
    // The engine learns of the printer only after the refresh has been answered. The outcome of
    // this wait is not passed on, so a test whose premise is an answering printer asserts
    // hasPrinter() itself.
    settle([&] { return engine.hasPrinter(); });
    return engine;
}

// Gives false when the result screen is not reached, so callers wrap it in ASSERT_TRUE and stop
// there. The default index fits a booth from startPrinting(); one started plainly passes a value
// from Index.
bool toResult(SessionBooth& b, qint64 index = 0) {
    b.choose(index);
    return b.keepUntil(BoothScreen::result);
}

// Keeps the order of the activity log. An empty eventID stands for the fixture's event at the time
// of the call; a test that makes another event live passes the ID it noted beforehand.
QList<ActivityEntry> activityEntriesOf(SessionBooth& b, ActivityEntry::Kind kind,
                                       const QString& eventID = {}) {
    QList<ActivityEntry> found;
    for (const ActivityEntry& entry :
         b.engine().events().activity(eventID.isEmpty() ? b.f.event().id : eventID)) {
        if (entry.kind == kind) {
            found.append(entry);
        }
    }
    return found;
}

// Reads the file back instead of asking the running mailer, so a test sees what was really written
// and not just what the mailer holds in memory.
QList<Snapwell::OutboxItem> outbox(SessionBooth& b) {
    return Snapwell::Mailer::readOutbox(QDir(b.f.dataDir()).filePath(Snapwell::Mailer::outboxFileName)).items;
}

// Turns on e-mail and phone numbers together, so that both kinds of contact test can share it. It
// is called before start() throughout. The title and accent colour set here are the ones expected
// later in the queued e-mail.
void offerEmail(SessionBooth& b) {
    b.f.configureEmail(QStringLiteral("booth@example.com"), QStringLiteral("key"));
    b.f.editEvent([](Omberly::Event& e) {
        e.settings.emailEnabled = true;
        e.settings.phoneCollectionEnabled = true;
        e.branding.title = QStringLiteral("Summer Gala");
        e.branding.accentHex = QStringLiteral("#FF8800");
    });
}

} // namespace

// The job is held so that both halves can be seen: copies are first reserved as in flight, then
// moved to the counts once the printer reports success.
TEST(SessionResults, APrintIsReservedWhileItRunsAndCountedWhenItSucceeds) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) {
        // The event's default of 2 differs from the 3 the guest picks below, so each later number
        // shows which of the two was used.
        e.settings.copies = 2;
        e.settings.printerName = QStringLiteral("Booth_Printer");
    });
    AppState& engine = startPrinting(b);
    ASSERT_TRUE(toResult(b));
    // Set before the print is asked for; otherwise the job could end before the reserved copies
    // are checked.
    b.f.printer->holdJobs = true;
    engine.handle(BoothIntent::SetPrintCopies{3});
    engine.handle(BoothIntent::Print{});

    ASSERT_EQ(b.f.printer->jobs().size(), 1);
    const ScriptedPrinter::Job job = b.f.printer->jobs().first();
    // The file comes from the session's archive and not from the work folder, which belongs to
    // whichever session is running.
    EXPECT_EQ(job.file, b.archivedFolder() + QStringLiteral("/collage.jpg"));
    EXPECT_EQ(job.options,
              (ScriptedPrinter::Options{{QStringLiteral("PageSize"), QStringLiteral("w288h432")}}));
    EXPECT_EQ(job.copies, 3);
    EXPECT_EQ(job.printerName, QStringLiteral("Booth_Printer"));
    // Copies are reserved, not jobs: one job of 3 copies puts 3 into both in-flight counters.
    EXPECT_EQ(Access::state(engine).results.inFlightSessionCopies, 3);
    EXPECT_EQ(Access::state(engine).results.inFlightEventCopies, 3);
    EXPECT_EQ(engine.boothState().printing, true);
    // The guest's choice holds for one print. It is dropped once the job is handed over, so
    // printCopies() falls from 3 back to the event's 2.
    EXPECT_FALSE(Access::state(engine).results.chosenCopies);
    EXPECT_EQ(engine.printCopies(), 2);

    b.f.printer->finishJob(true);
    ASSERT_TRUE(settle([&] { return Access::state(engine).results.inFlightEventCopies == 0; }));
    EXPECT_EQ(Access::state(engine).results.inFlightSessionCopies, 0);
    // printCount() counts jobs and sessionCopies counts sheets, so one job of 3 copies gives 1
    // here and 3 on the next line.
    EXPECT_EQ(engine.printCount(), 1);
    EXPECT_EQ(Access::state(engine).results.sessionCopies, 3);
    // The engine's own number for the live event and the number kept in the event store must
    // agree.
    EXPECT_EQ(engine.eventPrints(), 3);
    EXPECT_EQ(engine.events().printCount(b.f.event().id), 3);
    const QList<ActivityEntry> prints = activityEntriesOf(b, ActivityEntry::Kind::print);
    ASSERT_EQ(prints.size(), 1);
    EXPECT_EQ(prints.first().session, Access::state(engine).archive.savedSessionName);
    EXPECT_EQ(prints.first().count, 3);
    // The time of an entry is kept in whole seconds.
    EXPECT_EQ(prints.first().time.time().msec(), 0);
}

// A failure has to give back the reserved copies and leave all the counts, for session, event and
// activity log, where they were.
TEST(SessionResults, AFailedPrintCountsNowhere) {
    SessionBooth b;
    AppState& engine = startPrinting(b);
    ASSERT_TRUE(toResult(b));
    LogCapture log;
    b.f.printer->jobsSucceed = false;
    engine.handle(BoothIntent::Print{});
    // The error sentence is the sign that the job has ended; until it appears, the zeros below
    // would prove nothing about the failure.
    ASSERT_TRUE(settle([&] { return Access::state(engine).results.printError.has_value(); }));
    EXPECT_EQ(*Access::state(engine).results.printError,
              QStringLiteral("The printer isn't responding — please ask the host."));
    EXPECT_TRUE(log.contains(QStringLiteral("AppState: print failed; not counted")));
    EXPECT_EQ(Access::state(engine).results.inFlightSessionCopies, 0);
    EXPECT_EQ(Access::state(engine).results.inFlightEventCopies, 0);
    EXPECT_EQ(engine.printCount(), 0);
    EXPECT_EQ(Access::state(engine).results.sessionCopies, 0);
    EXPECT_EQ(engine.eventPrints(), 0);
    EXPECT_EQ(engine.events().printCount(b.f.event().id), 0);
    EXPECT_TRUE(activityEntriesOf(b, ActivityEntry::Kind::print).isEmpty());

    // The next success clears the sentence.
    b.f.printer->jobsSucceed = true;
    engine.handle(BoothIntent::Print{});
    // Reaching exactly 1 after two attempts also shows that the failed one was not counted late.
    ASSERT_TRUE(settle([&] { return engine.printCount() == 1; }));
    EXPECT_FALSE(Access::state(engine).results.printError);
}

// A print that was not sent because the queue had just been paused: the guest hears that the printer is
// not answering, and the booth asks again, so it stops offering prints and the operator sees why.
TEST(SessionResults, AFailedPrintAsksThePrinterAgain) {
    SessionBooth b;
    AppState& engine = startPrinting(b);
    // The test is about losing the printer, so it must first be there.
    ASSERT_TRUE(engine.hasPrinter());
    ASSERT_TRUE(toResult(b));
    b.f.printer->jobsSucceed = false;
    const Snapwell::PrinterStatus paused{Snapwell::PrinterStatus::State::paused, QStringLiteral("Photo"),
                                         QStringLiteral("Out of paper")};
    // This changes only what the printer will answer next. The engine still holds the earlier
    // answer, so the print below is attempted and fails instead of being turned away beforehand.
    b.f.printer->setStatus(paused);
    // Noted before the print, so that a higher number afterwards can be put down to the failure.
    const int probes = b.f.printer->probeCount();
    engine.handle(BoothIntent::Print{});
    ASSERT_TRUE(settle([&] { return Access::state(engine).results.printError.has_value(); }));
    EXPECT_EQ(*Access::state(engine).results.printError,
              QStringLiteral("The printer isn't responding — please ask the host."));
    // A second wait is needed because the printer's new answer may arrive after the error sentence
    // is shown.
    ASSERT_TRUE(settle([&] { return !engine.hasPrinter(); }));
    EXPECT_GT(b.f.printer->probeCount(), probes);
    EXPECT_EQ(engine.printerStatus(), paused);
    EXPECT_FALSE(engine.canPrintNow());
}

// A job belongs to the event it was printed for, even when its session has been reset or another
// event has become live in the meantime.
TEST(SessionResults, AJobEndingAfterTheGuestLeftCountsOnlyForItsEvent) {
    struct Case {
        bool ok;
        bool eventStillLive;
    };
    // A success with the event still live counts 1 in the store and 1 in eventPrints(). With
    // another event live, the old event still gets its 1 but eventPrints() stays 0. A failure
    // counts 0 in both.
    for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(std::to_string(c.ok) + " " + std::to_string(c.eventStillLive));
        SessionBooth b;
        AppState& engine = startPrinting(b);
        ASSERT_TRUE(toResult(b));
        // The event ID and the session name are noted now, because the reset and the change of
        // event below take them out of the engine's current state.
        const QString oldEvent = b.f.event().id;
        const std::optional<QString> oldSession = Access::state(engine).archive.savedSessionName;
        b.f.printer->holdJobs = true;
        engine.handle(BoothIntent::Print{});
        engine.handle(BoothIntent::StartOver{});
        if (!c.eventStillLive) {
            const auto other =
                engine.events().create(QStringLiteral("Next Day"), QDateTime::currentDateTimeUtc());
            ASSERT_TRUE(other);
            // The new ID has to be stored before reloadActiveEvent(), which takes the event to
            // load from this setting.
            b.f.defaults->set(QStringLiteral("activeEventID"), other->id);
            engine.reloadActiveEvent();
            ASSERT_EQ(engine.activeEvent().id, other->id);
        }
        // The reset ends the session's reservation, but the copy is still in the printer, so the
        // event's reservation stays at 1 until the job ends.
        EXPECT_EQ(Access::state(engine).results.inFlightSessionCopies, 0);
        EXPECT_EQ(Access::state(engine).results.inFlightEventCopies, 1);

        b.f.printer->finishJob(c.ok);
        ASSERT_TRUE(settle([&] { return Access::state(engine).results.inFlightEventCopies == 0; }));
        // Leaves time for anything that would still arrive late, since the checks for zero below
        // would otherwise pass too early.
        spin();
        EXPECT_EQ(engine.events().printCount(oldEvent), c.ok ? 1 : 0);
        EXPECT_EQ(engine.eventPrints(), c.ok && c.eventStillLive ? 1 : 0);
        EXPECT_EQ(activityEntriesOf(b, ActivityEntry::Kind::print, oldEvent).size(), c.ok ? 1 : 0);
        if (c.ok) {
            // The entry names the session that asked for the print, not whatever the engine holds
            // when the job ends.
            EXPECT_EQ(activityEntriesOf(b, ActivityEntry::Kind::print, oldEvent).first().session, oldSession);
        }
        // The next guest must see neither a count nor an error from the job of the guest before.
        EXPECT_EQ(engine.printCount(), 0);
        EXPECT_EQ(Access::state(engine).results.sessionCopies, 0);
        EXPECT_EQ(Access::state(engine).results.inFlightSessionCopies, 0);
        EXPECT_FALSE(Access::state(engine).results.printError);
    }
}

// With a limit of 1, no copy counted yet and 1 copy in flight already reach it. If only finished
// prints counted, a guest could tap again while the first one is printing.
TEST(SessionResults, CopiesInThePrinterCountAgainstTheLimit) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.printLimitPerSession = 1; });
    AppState& engine = startPrinting(b);
    ASSERT_TRUE(toResult(b));
    b.f.printer->holdJobs = true;
    engine.handle(BoothIntent::Print{});
    EXPECT_FALSE(engine.canPrintNow());
    EXPECT_EQ(engine.printLimitNote(), QStringLiteral("One print per session."));
    // The intent is sent although printing is no longer offered; the job list must still hold just
    // the first job.
    engine.handle(BoothIntent::Print{});
    EXPECT_EQ(b.f.printer->jobs().size(), 1);
}

// The autoPrinted flag has to outlast a second showing of the result within the same session.
TEST(SessionResults, AnAutomaticPrintHappensOncePerSession) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.printMode = Omberly::PrintMode::automatic; });
    AppState& engine = startPrinting(b);
    ASSERT_TRUE(toResult(b));
    EXPECT_TRUE(Access::state(engine).results.autoPrinted);
    ASSERT_TRUE(settle([&] { return engine.printCount() == 1; }));
    // Showing the result again sets the print counters back to zero, so the number of jobs the
    // printer received is checked instead of printCount().
    Access::showResult(engine);
    Access::results(engine).autoPrintIfWanted();
    // Gives a second job, if one were started, time to show up before the jobs are counted.
    spin();
    EXPECT_EQ(b.f.printer->jobs().size(), 1);
}

TEST(SessionResults, NothingToPrintWithoutALayout) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.gifEnabled = true; });
    AppState& engine = startPrinting(b);
    // The GIF choice comes after the layouts, so its index is the number of formats. Index::gif is
    // not used because startPrinting() adds one more layout to the list.
    ASSERT_TRUE(toResult(b, engine.formats().size()));
    ASSERT_EQ(Access::state(engine).session.selectedMode, Omberly::CaptureMode::gif);
    LogCapture log;
    // Called directly instead of through an intent, so that it is the method's own check for a
    // printable result that answers.
    Access::results(engine).printCollage();
    EXPECT_TRUE(log.contains(QStringLiteral("AppState: nothing to print")));
    EXPECT_TRUE(b.f.printer->jobs().isEmpty());
    // Nothing may be reserved on the way out: with no job to end, such copies would never be given
    // back.
    EXPECT_EQ(Access::state(engine).results.inFlightEventCopies, 0);
}

TEST(SessionResults, AnEmailIsQueuedOncePerAddressAndAtMostThreeTimes) {
    SessionBooth b;
    offerEmail(b);
    AppState& engine = b.start();
    // Whether e-mail is offered reaches the booth's state some time after the start, so the test
    // waits for it before sending.
    ASSERT_TRUE(settle([&] { return Access::state(engine).booth.emailEnabled; }));
    ASSERT_TRUE(toResult(b, Index::postcard));
    LogCapture log;

    // Returns the note only once nothing is being queued any more. Read straight after handle(),
    // it could still be the note of the previous address.
    const auto send = [&](const QString& address) {
        engine.handle(BoothIntent::SendEmail{address, ContactConsent{}});
        EXPECT_TRUE(settle([&] { return Access::contacts(engine).queueing() == 0; }));
        return Access::state(engine).contacts.contactNote.value_or(QString());
    };
    EXPECT_EQ(send(QStringLiteral("nope")), QStringLiteral("That email doesn't look right — try again."));
    EXPECT_EQ(send(QStringLiteral("  Guest@Example.COM ")), QStringLiteral("Sending it to g…@example.com"));
    // Compared in its cleaned form, this is the address above. It gets its own note and uses up
    // none of the three places.
    EXPECT_EQ(send(QStringLiteral("guest@example.com")),
              QStringLiteral("Already sending it to g…@example.com"));
    EXPECT_EQ(send(QStringLiteral("two@example.com")), QStringLiteral("Sending it to t…@example.com"));
    EXPECT_EQ(send(QStringLiteral("three@example.com")), QStringLiteral("Sending it to t…@example.com"));
    EXPECT_EQ(send(QStringLiteral("four@example.com")),
              QStringLiteral("That's the most addresses one photo can go to."));

    const QList<Snapwell::OutboxItem> items = outbox(b);
    // Three of the six attempts are queued: guest, two and three. The malformed address, the
    // repeat and the fourth address leave no item.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.first().to, QStringLiteral("guest@example.com"));
    EXPECT_EQ(items.first().attachmentPath, b.archivedFolder() + QStringLiteral("/collage.jpg"));
    // The name in the e-mail is the branding title set by offerEmail().
    EXPECT_EQ(items.first().eventName, QStringLiteral("Summer Gala"));
    EXPECT_EQ(items.first().accentHex, QStringLiteral("#FF8800"));
    EXPECT_FALSE(items.first().link);
    EXPECT_EQ(engine.events().contactCount(b.f.event().id), 3);
    EXPECT_EQ(activityEntriesOf(b, ActivityEntry::Kind::email).size(), 3);
    EXPECT_EQ(activityEntriesOf(b, ActivityEntry::Kind::email).first().session,
              Access::state(engine).archive.savedSessionName);
    // Addresses never reach the log.
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(u'@')) << line.toStdString();
    }
}

TEST(SessionResults, AnEmailIsConfirmedOnlyOnceTheOutboxHoldsIt) {
    SessionBooth b;
    offerEmail(b);
    AppState& engine = b.start();
    ASSERT_TRUE(settle([&] { return Access::state(engine).booth.emailEnabled; }));
    ASSERT_TRUE(toResult(b, Index::postcard));
    // The same mailer serves both halves of the test. Only its write function is exchanged, so the
    // retry happens within one session.
    Snapwell::Mailer& mailer = engine.mailer();
    // The disk refuses the outbox (it is full).
    mailer.setFileWrite([](const QString&, const QByteArray&) -> std::optional<QString> {
        return QStringLiteral("No space left on device");
    });
    const auto send = [&] {
        engine.handle(BoothIntent::SendEmail{QStringLiteral("guest@example.com"), ContactConsent{}});
        EXPECT_TRUE(settle([&] { return Access::contacts(engine).queueing() == 0; }));
        return Access::state(engine).contacts.contactNote.value_or(QString());
    };
    LogCapture log;
    EXPECT_EQ(send(), QStringLiteral("Sorry, your email couldn't be queued — please ask the host."));
    // Said as a refusal: the guest's sheet stays open with the address.
    EXPECT_TRUE(GuestNotes::isRefusal(*Access::state(engine).contacts.contactNote));
    // Both sides are checked: the item must be gone from the mailer's memory as well as missing
    // from the file, or a later write could still send an e-mail the guest was told had failed.
    EXPECT_TRUE(mailer.outbox().isEmpty());
    EXPECT_TRUE(outbox(b).isEmpty());
    EXPECT_EQ(engine.events().contactCount(b.f.event().id), 0);
    EXPECT_TRUE(activityEntriesOf(b, ActivityEntry::Kind::email).isEmpty());
    // A refused address must not be remembered for the session; otherwise the second attempt would
    // be answered with "Already sending it" and never be queued.
    EXPECT_TRUE(Access::state(engine).contacts.sessionEmails.isEmpty());
    EXPECT_TRUE(
        log.contains(QStringLiteral("Mailer: an email was not queued; the outbox could not be written")));

    // Once the disk takes it, the same address goes into the outbox, and only then is it confirmed.
    mailer.setFileWrite([](const QString& path, const QByteArray& bytes) {
        return Platform::writeFileAtomically(path, bytes);
    });
    // The full confirmation, not the note for a repeat, shows that the first attempt left no
    // trace.
    EXPECT_EQ(send(), QStringLiteral("Sending it to g…@example.com"));
    ASSERT_EQ(outbox(b).size(), 1);
    EXPECT_EQ(outbox(b).first().to, QStringLiteral("guest@example.com"));
    EXPECT_EQ(engine.events().contactCount(b.f.event().id), 1);
    EXPECT_EQ(activityEntriesOf(b, ActivityEntry::Kind::email).size(), 1);
}

TEST(SessionResults, AnAnimationIsMailedAsItsGIFWithTheOnlineLink) {
    SessionBooth b;
    offerEmail(b);
    b.f.editEvent([](Omberly::Event& e) {
        e.settings.gifEnabled = true;
        e.settings.cloudUpload = true;
    });
    AppState& engine = b.start();
    engine.online();
    // The double for the online service is asked for only after engine.online(), and is checked
    // here before its link is set.
    ASSERT_TRUE(b.f.online);
    b.f.online->link = kLink;
    ASSERT_TRUE(toResult(b, Index::gif));
    engine.handle(BoothIntent::SendEmail{QStringLiteral("guest@example.com"), ContactConsent{}});
    ASSERT_TRUE(settle([&] { return Access::contacts(engine).queueing() == 0; }));
    const QList<Snapwell::OutboxItem> items = outbox(b);
    ASSERT_EQ(items.size(), 1);
    // The archive of an animation also holds a collage.jpg with its poster, so the ending matters
    // here.
    EXPECT_EQ(items.first().attachmentPath, b.archivedFolder() + QStringLiteral("/collage.gif"));
    EXPECT_EQ(items.first().link, kLink);
}

// Calls consentRecord() directly, which needs a started booth but no session.
TEST(SessionResults, TheConsentRecordFollowsTheEventsTexts) {
    struct Case {
        std::optional<QString> consentText;
        std::optional<QString> optInText;
        // The first tick agrees to the consent text, the second opts in to the event's offer.
        ContactConsent ticks;
        std::optional<QString> recordText; // none: refused
        std::optional<bool> marketing;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, {false, true}, QString(), std::nullopt},
        {QStringLiteral("  \n "), std::nullopt, {false, false}, QString(), std::nullopt},
        {QStringLiteral(" I agree \n"), std::nullopt, {false, false}, std::nullopt, std::nullopt},
        {QStringLiteral(" I agree \n"), std::nullopt, {true, false}, QStringLiteral("I agree"), std::nullopt},
        {std::nullopt, QStringLiteral("News?"), {false, true}, QString(), true},
        {QStringLiteral("I agree"), QStringLiteral("News?"), {true, false}, QStringLiteral("I agree"), false},
    };
    for (const Case& c : cases) {
        SessionBooth b;
        b.f.editEvent([&](Omberly::Event& e) {
            e.settings.consentText = c.consentText;
            e.settings.optInText = c.optInText;
        });
        AppState& engine = b.start();
        const std::optional<Snapwell::EventStore::Consent> record =
            Access::contacts(engine).consentRecord(c.ticks);
        // An assertion that stops the test, because the branch below reads recordText on the
        // strength of this match.
        ASSERT_EQ(record.has_value(), c.recordText.has_value());
        if (record) {
            EXPECT_EQ(record->text, *c.recordText);
            EXPECT_EQ(record->marketing, c.marketing);
            EXPECT_FALSE(Access::state(engine).contacts.contactNote);
        } else {
            EXPECT_EQ(Access::state(engine).contacts.contactNote,
                      QStringLiteral("Please tick the box to agree first."));
        }
    }
}

// Only the opt-in is ticked, which must not stand in for the consent. The refusal is expected by
// the time handle() returns, so there is no wait.
TEST(SessionResults, AContactWithoutConsentWritesNothing) {
    SessionBooth b;
    offerEmail(b);
    b.f.editEvent([](Omberly::Event& e) { e.settings.consentText = QStringLiteral("I agree"); });
    AppState& engine = b.start();
    ASSERT_TRUE(toResult(b, Index::postcard));
    engine.handle(BoothIntent::SendEmail{QStringLiteral("guest@example.com"), ContactConsent{false, true}});
    engine.handle(BoothIntent::LeavePhone{QStringLiteral("+1 555 010 9999"), ContactConsent{false, true}});
    EXPECT_EQ(Access::state(engine).contacts.contactNote,
              QStringLiteral("Please tick the box to agree first."));
    EXPECT_TRUE(outbox(b).isEmpty());
    EXPECT_EQ(engine.events().contactCount(b.f.event().id), 0);
    EXPECT_TRUE(activityEntriesOf(b, ActivityEntry::Kind::email).isEmpty());
    EXPECT_TRUE(activityEntriesOf(b, ActivityEntry::Kind::phone).isEmpty());
}

TEST(SessionResults, PhoneNumbersAreTakenOnceAndAtMostThree) {
    SessionBooth b;
    offerEmail(b);
    AppState& engine = b.start();
    ASSERT_TRUE(toResult(b, Index::postcard));
    // Works like send() in the e-mail test, but waits for saving(), which covers the write to the
    // contacts file.
    const auto leave = [&](const QString& number) {
        engine.handle(BoothIntent::LeavePhone{number, ContactConsent{}});
        EXPECT_TRUE(settle([&] { return Access::contacts(engine).saving() == 0; }));
        return Access::state(engine).contacts.contactNote.value_or(QString());
    };
    const QString thanks = QStringLiteral("Thanks! The host may text you your photo.");
    EXPECT_EQ(leave(QStringLiteral("12")), QStringLiteral("That number doesn't look right — try again."));
    EXPECT_EQ(leave(QStringLiteral("+1 (555) 010-9999")), thanks);
    // Without its spaces, brackets and dash the number above is this very one. The guest is
    // thanked again, but the number is saved and counted once.
    EXPECT_EQ(leave(QStringLiteral("+15550109999")), thanks);
    EXPECT_EQ(leave(QStringLiteral("555 010 0002")), thanks);
    EXPECT_EQ(leave(QStringLiteral("555 010 0003")), thanks);
    // The places are taken by +15550109999 and the numbers ending in 0002 and 0003. The malformed
    // "12" and the repeat used none.
    EXPECT_EQ(leave(QStringLiteral("555 010 0004")),
              QStringLiteral("That's the most numbers we can take for one photo."));
    EXPECT_EQ(Access::state(engine).contacts.sessionPhones.first(), QStringLiteral("+15550109999"));
    EXPECT_EQ(engine.events().contactCount(b.f.event().id), 3);
    EXPECT_EQ(activityEntriesOf(b, ActivityEntry::Kind::phone).size(), 3);
}

// A number that was not written must leave nothing in the count, the session's list or the
// activity log, so that the guest can try again.
TEST(SessionResults, ANumberThatCannotBeSavedIsSaidSoAndCountsNowhere) {
    struct Case {
        const char* what;
        // Makes the contacts file unwritable until the returned object goes.
        std::function<std::shared_ptr<void>(const QString& contactsFile)> fail;
    };
    const Case cases[] = {
        {"a full disk",
         [](const QString&) -> std::shared_ptr<void> {
             auto limit = std::make_shared<FileTraps::FileSizeLimit>(1);
             // If the limit did not take hold, the write would succeed and the case would not test
             // a full disk.
             EXPECT_TRUE(limit->active());
             return limit;
         }},
        // The activity log could still be written here: only the contact fails.
        {"a folder in the file's place",
         [](const QString& contactsFile) -> std::shared_ptr<void> {
             EXPECT_TRUE(QDir().mkpath(contactsFile));
             // The pointer is null, yet a shared_ptr made with a deleter still runs it at the end,
             // which removes the folder. The path is captured by value because the deleter runs
             // after this function has returned. Since it holds null, the returned object must not
             // be tested for truth to see whether the trap is set.
             return std::shared_ptr<void>(nullptr,
                                          [contactsFile](void*) { QDir(contactsFile).removeRecursively(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionBooth b;
        offerEmail(b);
        AppState& engine = b.start();
        ASSERT_TRUE(toResult(b, Index::postcard));
        // File work still waiting from the session has to finish first. Otherwise it would run
        // into the trap, or change the activity log after its size is noted.
        ASSERT_TRUE(drain(engine));
        const QString contactsFile =
            b.f.dataDir() + QStringLiteral("/events/") + b.f.event().id + QStringLiteral("/contacts.csv");
        // The log may already have entries from the session, so the test compares sizes instead of
        // expecting an empty log.
        const qsizetype activityBefore = b.engine().events().activity(b.f.event().id).size();
        const auto leave = [&] {
            engine.handle(BoothIntent::LeavePhone{QStringLiteral("+1 555 010 9999"), ContactConsent{}});
            EXPECT_TRUE(settle([&] { return Access::contacts(engine).saving() == 0; }));
            return Access::state(engine).contacts.contactNote.value_or(QString());
        };

        LogCapture log;
        std::shared_ptr<void> failing = c.fail(contactsFile);
        const QString note = leave();
        // The trap is lifted before the checks, so it covers the one attempt and nothing else.
        failing.reset();
        // Said as a refusal: the guest's sheet stays open with the number.
        EXPECT_EQ(note, QStringLiteral("Sorry, your number couldn't be saved — please ask the host."));
        EXPECT_TRUE(GuestNotes::isRefusal(note));
        EXPECT_TRUE(Access::state(engine).contacts.sessionPhones.isEmpty());
        EXPECT_EQ(engine.events().contactCount(b.f.event().id), 0);
        EXPECT_TRUE(activityEntriesOf(b, ActivityEntry::Kind::phone).isEmpty());
        EXPECT_EQ(engine.events().activity(b.f.event().id).size(), activityBefore);
        EXPECT_EQ(
            log.linesStartingWith(QStringLiteral("EventStore: couldn't save a contact for ") + b.f.event().id)
                .size(),
            1);

        // Once the disk takes it, the same number is saved, counted and thanked for.
        EXPECT_EQ(leave(), QStringLiteral("Thanks! The host may text you your photo."));
        EXPECT_EQ(engine.events().contactCount(b.f.event().id), 1);
        EXPECT_EQ(activityEntriesOf(b, ActivityEntry::Kind::phone).size(), 1);
        EXPECT_EQ(Access::state(engine).contacts.sessionPhones, QStringList{QStringLiteral("+15550109999")});
    }
}

// Numbers and purges go through one queue of file work. If a purge could overtake, a number left
// before it might survive, or one left after it might be lost.
TEST(SessionResults, APurgeTakesItsTurnAmongTheGuestsEntries) {
    SessionBooth b;
    offerEmail(b);
    AppState& engine = b.start();
    ASSERT_TRUE(toResult(b, Index::postcard));
    const QString id = b.f.event().id;
    const QString contactsFile =
        b.f.dataDir() + QStringLiteral("/events/") + id + QStringLiteral("/contacts.csv");
    const auto leave = [&](const QString& number) {
        engine.handle(BoothIntent::LeavePhone{number, ContactConsent{}});
    };
    leave(QStringLiteral("+15550100001"));
    // The first number is on disk before the queue is blocked, so the purge has something to
    // remove and the count has a known start of 1.
    ASSERT_TRUE(settle([&] { return Access::contacts(engine).saving() == 0; }));
    ASSERT_EQ(engine.events().contactCount(id), 1);

    // The booth's file work is busy: a guest's number, the host's purge and another guest's number wait
    // their turns, in the order they came.
    std::promise<void> release;
    // A shared_future can be copied into the queued work, which a plain future cannot.
    std::shared_future<void> released = release.get_future().share();
    // The wait is bounded, so the queue goes on by itself after a minute even if the test never
    // reaches set_value().
    Access::enqueueFileWork(engine, [released] { released.wait_for(std::chrono::minutes(1)); });
    leave(QStringLiteral("+15550100002"));
    const QFuture<bool> purged = engine.purgeContacts(id);
    leave(QStringLiteral("+15550100003"));
    // Gives work that jumped the queue a chance to show itself; the purge must still be pending
    // and the count still 1.
    spin();
    EXPECT_FALSE(purged.isFinished());
    EXPECT_EQ(engine.events().contactCount(id), 1);
    release.set_value();
    ASSERT_TRUE(settle([&] { return Access::contacts(engine).saving() == 0 && purged.isFinished(); }));

    EXPECT_TRUE(purged.result());
    // Every number left before the purge went with it; the one left after it is the file's only row.
    QFile file(contactsFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Splitting "header, row" at the line ends gives three parts, because the last line end leaves
    // an empty one behind it.
    ASSERT_EQ(lines.size(), 3);
    // contactsHeader includes its line end, which split() has taken away, so it is put back for
    // the comparison.
    EXPECT_EQ(lines[0] + '\n', Snapwell::EventStore::contactsHeader.toUtf8());
    EXPECT_TRUE(lines[1].contains("+15550100003")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_EQ(engine.events().contactCount(id), 1);
    EXPECT_EQ(Access::state(engine).contacts.contactNote,
              QStringLiteral("Thanks! The host may text you your photo."));
    // The purge empties the contacts file but not the activity log, so all three numbers still
    // have their entries.
    EXPECT_EQ(activityEntriesOf(b, ActivityEntry::Kind::phone).size(), 3);
}

TEST(SessionResults, AContactForASessionThatCannotBeArchivedIsRefused) {
    SessionBooth b;
    offerEmail(b);
    AppState& engine = b.start();
    b.choose(Index::postcard);
    ASSERT_TRUE(b.reach(BoothScreen::review));
    // Without its event.json the event cannot take the session in. The result is still shown, but
    // no session name is saved, and a contact needs that name.
    ASSERT_TRUE(QFile::remove(b.f.dataDir() + QStringLiteral("/events/") + b.f.event().id +
                              QStringLiteral("/event.json")));
    ASSERT_TRUE(b.keepUntil(BoothScreen::result));
    ASSERT_FALSE(Access::state(engine).archive.savedSessionName);
    const QString sorry = QStringLiteral("Sorry, that didn't work — please ask the host.");
    engine.handle(BoothIntent::SendEmail{QStringLiteral("guest@example.com"), ContactConsent{}});
    EXPECT_EQ(Access::state(engine).contacts.contactNote, sorry);
    // A malformed number puts another note in place. Without this step the last check could pass
    // on the note left over from the e-mail.
    engine.handle(BoothIntent::LeavePhone{QStringLiteral("12"), ContactConsent{}});
    ASSERT_NE(Access::state(engine).contacts.contactNote, sorry);
    engine.handle(BoothIntent::LeavePhone{QStringLiteral("+15550109999"), ContactConsent{}});
    EXPECT_EQ(Access::state(engine).contacts.contactNote, sorry);
    EXPECT_TRUE(outbox(b).isEmpty());
    EXPECT_TRUE(Access::state(engine).contacts.sessionEmails.isEmpty());
    EXPECT_TRUE(Access::state(engine).contacts.sessionPhones.isEmpty());
}

TEST(SessionResults, TheLinkGoesToTheLocalGalleryOnceASession) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.shareEnabled = true; });
    AppState& engine = b.start();
    LogCapture log;
    ASSERT_TRUE(toResult(b, Index::postcard));
    // The path is the event's ID followed by the session's name, after the address that the
    // gallery double gives out.
    const QString expected = QStringLiteral("http://192.168.7.20:8080/e/%1/%2")
                                 .arg(b.f.event().id, *Access::state(engine).archive.savedSessionName);
    EXPECT_EQ(Access::state(engine).results.shareURL, expected);
    ASSERT_TRUE(Access::state(engine).results.qrImage);
    EXPECT_EQ(Access::state(engine).results.qrImage->width() % 12, 0);
    // The link was already made when the result appeared. Neither the guest's tap nor a direct
    // call may record it again, so one entry remains.
    engine.handle(BoothIntent::Share{});
    Access::results(engine).publishLink();
    EXPECT_EQ(activityEntriesOf(b, ActivityEntry::Kind::qr).size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("AppState: ignored share on result")));
}

TEST(SessionResults, AskingForAQRCodeWithoutANetworkAddressSaysWhy) {
    SessionBooth b;
    b.f.editEvent([](Omberly::Event& e) { e.settings.shareEnabled = true; });
    // Taken away before the start, so that no link is made when the result appears.
    b.gallery->address.reset();
    AppState& engine = b.start();
    ASSERT_TRUE(toResult(b, Index::postcard));
    // Not asked for yet: the result screen comes without a note.
    EXPECT_FALSE(Access::state(engine).results.shareURL.has_value());
    EXPECT_FALSE(Access::state(engine).contacts.contactNote.has_value());
    // On a result that already has a link this intent is ignored; here it is let through and ends
    // in the note that explains the missing code.
    engine.handle(BoothIntent::Share{});
    EXPECT_FALSE(Access::state(engine).results.qrImage.has_value());
    EXPECT_EQ(Access::state(engine).contacts.contactNote, GuestNotes::noNetwork());
    EXPECT_TRUE(GuestNotes::isRefusal(*Access::state(engine).contacts.contactNote));
}

TEST(SessionResults, TheLinkPrefersTheOnlineGalleryAndNeedsAnAddressOtherwise) {
    struct Case {
        bool online;
        bool address;
        std::optional<QString> link;
    };
    // Neither case has a local address, so a link can only come from the online gallery: with
    // uploads on it is kLink, with uploads off there is none.
    for (const Case& c : {Case{true, false, kLink}, Case{false, false, std::nullopt}}) {
        SessionBooth b;
        b.f.editEvent([&](Omberly::Event& e) {
            e.settings.shareEnabled = true;
            e.settings.cloudUpload = c.online;
        });
        if (!c.address) {
            b.gallery->address.reset();
        }
        AppState& engine = b.start();
        engine.online();
        // Set in both cases. With uploads off the online service has a link ready, and the result
        // must still show none.
        b.f.online->link = kLink;
        LogCapture log;
        ASSERT_TRUE(toResult(b, Index::postcard));
        EXPECT_EQ(Access::state(engine).results.shareURL, c.link);
        EXPECT_EQ(Access::state(engine).results.qrImage.has_value(), c.link.has_value());
        EXPECT_EQ(log.contains(QStringLiteral("AppState: no local network address; not showing a QR")),
                  !c.link.has_value());
        // Only a link that was really shown is recorded; a missing address leaves a line in the
        // log and no entry.
        EXPECT_EQ(activityEntriesOf(b, ActivityEntry::Kind::qr).size(), c.link ? 1 : 0);
    }
}
