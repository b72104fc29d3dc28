/*
 * Tests the three files the store keeps beside each event: an activity log with one JSON entry per
 * line, a small print counter and a table of contacts. The tests plant raw bytes and read them
 * through the store, or write through the store and compare raw bytes, so the format on disk is
 * fixed from both sides. Much of it concerns bad conditions: torn last lines, oversized files, a
 * full disk, concurrent writers, and pipes or links where a plain file belongs. The common rule is
 * that damage costs no more than the damaged line and that a failed write leaves the old contents.
 */
#include "storage/EventStore.h"

#include "StorageTestSupport.h"
#include "support/FileTraps.h"

#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using Omberly::ActivityEntry;
using Snapwell::EventStore;
using namespace StorageTest;

namespace {

// Members are initialised in this order and each needs the one before: the store opens the folder,
// and creating the event through the store gives the id. Destruction runs backwards, so the store
// is gone before its folder is removed.
struct ActivityFixture {
    QTemporaryDir root;
    std::unique_ptr<EventStore> store = std::make_unique<EventStore>(
        root.path(),
        Platform::UserDefaults::at(root.path() + QStringLiteral("/config"), QStringLiteral("t")));
    // Creating the event also makes the folder that the log, counter and contacts are written
    // into; for an unknown id the store makes none.
    QString id = store->create(QStringLiteral("Gala"), QDateTime::currentDateTimeUtc())->id;
    QString file(const char* name) const { return store->dir() + u'/' + id + u'/' + QLatin1String(name); }
};

// The time is fixed, so two entries with the same session and count are equal and encode to the
// same bytes.
ActivityEntry entry(const QString& session, qint64 count = 1) {
    return ActivityEntry(QDateTime(QDate(2026, 6, 3), QTime(18, 0), QTimeZone::utc()),
                         ActivityEntry::Kind::print, session, std::nullopt, count);
}

// The exact bytes expected in the log for one entry: compact JSON and a line feed.
QByteArray line(const ActivityEntry& e) {
    return Omberly::BoothJSON::compactEncoder().encode(e) + '\n';
}

QStringList sessionsOf(const QList<ActivityEntry>& entries) {
    QStringList sessions;
    for (const ActivityEntry& e : entries) {
        // An entry without a session becomes an empty string instead of being skipped, so an
        // unexpected one still shows in the comparison.
        sessions.append(e.session.value_or(QString()));
    }
    return sessions;
}

// Contact lines after the header, as written.
QList<QByteArray> contactLines(const ActivityFixture& f) {
    // A file that ends in a line feed splits into one extra, empty piece. The header is at index
    // 0, so a header and three rows give five pieces.
    return readFile(f.file("contacts.csv")).split('\n');
}

} // namespace

TEST(EventStoreActivity, LogAppendsOneLinePerEntry) {
    ActivityFixture f;
    // A log that does not exist yet reads as empty, not as an error.
    EXPECT_TRUE(f.store->activity(f.id).isEmpty());
    f.store->log(entry(QStringLiteral("s1")), f.id);
    EXPECT_EQ(readFile(f.file("activity.jsonl")), line(entry(QStringLiteral("s1"))));
    f.store->log(entry(QStringLiteral("s2")), f.id);
    EXPECT_EQ(f.store->activity(f.id),
              (QList<ActivityEntry>{entry(QStringLiteral("s1")), entry(QStringLiteral("s2"))}));
}

TEST(EventStoreActivity, LogNeverCreatesFoldersOrFollowsUnsafeIdentifiers) {
    ActivityFixture f;
    // An unknown id and one that climbs out of the folder must both leave the disk as it was,
    // including the log of the real event.
    f.store->log(entry(QStringLiteral("s")), QStringLiteral("no-such-event"));
    f.store->log(entry(QStringLiteral("s")), QStringLiteral("../") + f.id);
    EXPECT_FALSE(QFileInfo::exists(f.store->dir() + QStringLiteral("/no-such-event")));
    EXPECT_FALSE(QFileInfo::exists(f.file("activity.jsonl")));
}

TEST(EventStoreActivity, UnreadableLinesCostOnlyThemselves) {
    ActivityFixture f;
    // Spaces after the opening brace keep the JSON valid, so the entry is dropped for its length
    // alone: at 16,385 bytes it is one byte too long.
    QByteArray valid = line(entry(QStringLiteral("long"))).trimmed();
    // Valid JSON, padded with spaces past 16,384 bytes.
    valid.insert(1, QByteArray(16'385 - valid.size(), ' '));
    ASSERT_EQ(valid.size(), 16'385);
    // Between "a" and "b" stand an empty line, text that is no JSON, an entry of an unknown kind
    // and the overlong one. None of them may stop the reading before "b".
    ASSERT_TRUE(
        writeFile(f.file("activity.jsonl"), line(entry(QStringLiteral("a"))) + "\n" + "not json\n" +
                                                R"({"kind":"teleport","time":"2026-06-03T18:00:00Z"})" +
                                                "\n" + valid + "\n" + line(entry(QStringLiteral("b")))));
    EXPECT_EQ(sessionsOf(f.store->activity(f.id)), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(EventStoreActivity, LongLogsAreReadFromTheirLastFiveMiB) {
    struct Case {
        qint64 size;
        QStringList expected;
    };
    // A log of 6,000,000 bytes is read from byte 757,120, where the entry "cut" straddles the start.
    for (const Case& c : {Case{6'000'000, {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("last")}},
                          Case{5'242'880,
                               {QStringLiteral("first"), QStringLiteral("cut"), QStringLiteral("b"),
                                QStringLiteral("c"), QStringLiteral("last")}}}) {
        ActivityFixture f;
        // For 6,000,000 bytes the window starts at 757,120 and "cut" at 757,100, so reading begins
        // in the middle of that line and it is lost. For exactly 5,242,880 bytes the window starts
        // at 0 and everything is read.
        const qint64 windowStart = c.size - 5'242'880;
        QByteArray log = line(entry(QStringLiteral("first")));
        const QByteArray cut = line(entry(QStringLiteral("cut")));
        // In the smaller case windowStart - 20 is negative, so the other bound applies: it leaves
        // room for one filler character and its line feed after "first".
        const qint64 cutStart = std::max<qint64>(windowStart - 20, log.size() + 2);
        // The filler is a single line that is no JSON, so it adds length without adding entries.
        log += QByteArray(cutStart - log.size() - 1, 'p') + '\n';
        log += cut + line(entry(QStringLiteral("b"))) + line(entry(QStringLiteral("c")));
        const QByteArray last = line(entry(QStringLiteral("last")));
        // The second filler takes up what is left, so that "last" ends exactly at the chosen size;
        // the window is measured from the end, and a byte more or less would move its start.
        log += QByteArray(c.size - log.size() - last.size() - 1, 'q') + '\n' + last;
        ASSERT_EQ(log.size(), c.size);
        ASSERT_TRUE(writeFile(f.file("activity.jsonl"), log));
        EXPECT_EQ(sessionsOf(f.store->activity(f.id)), c.expected) << c.size;
    }
}

TEST(EventStoreActivity, AHalfWrittenLastLineDoesNotSwallowTheNextEntry) {
    ActivityFixture f;
    const QByteArray whole = line(entry(QStringLiteral("a")));
    // The planted tail is the first 20 bytes of an entry without a line feed, as an interrupted
    // write leaves it. Appending straight after it would join "b" to the fragment and lose both.
    ASSERT_TRUE(writeFile(f.file("activity.jsonl"), whole + whole.left(20)));
    f.store->log(entry(QStringLiteral("b")), f.id);
    EXPECT_EQ(sessionsOf(f.store->activity(f.id)), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(EventStoreActivity, ConcurrentLogsNeitherInterleaveNorGetLost) {
    ActivityFixture f;
    constexpr int kThreads = 8;
    constexpr int kEach = 300;
    // Shared between threads, hence atomic. The reader runs until the flag is cleared, which
    // happens after the last writer has finished.
    std::atomic<bool> writing{true};
    std::atomic<int> tornReads{0};
    // Under the log's lock the file only ever holds whole lines.
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (writing) {
            {
                // Holding the same lock as the log means that a read can never fall into the
                // middle of an append. Any content without a final line feed is therefore a torn
                // write.
                const std::lock_guard lock(EventStore::activityLock());
                const QByteArray bytes = readFile(f.file("activity.jsonl"));
                // Before the first entry there may be no file, which reads as empty and is no torn
                // line.
                if (!bytes.isEmpty() && !bytes.endsWith('\n')) {
                    ++tornReads;
                }
            }
            QThread::usleep(200);
        }
    }));
    reader->start();
    std::vector<std::unique_ptr<QThread>> writers;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs. The
        // fixture can be captured by reference, as every writer is waited for before the test
        // ends.
        writers.emplace_back(QThread::create([&f, t] {
            for (int i = 0; i < kEach; ++i) {
                // Thread and round make each session name unique, for example "t3-17", so the set
                // below shows a lost entry that a duplicate would hide in a plain count.
                f.store->log(entry(QStringLiteral("t%1-%2").arg(t).arg(i), i), f.id);
            }
        }));
        writers.back()->start();
    }
    for (auto& writer : writers) {
        writer->wait();
    }
    // The writers are done at this point; the flag then lets the reader leave its loop, and
    // waiting for it makes tornReads final before it is checked.
    writing = false;
    reader->wait();

    const QList<QByteArray> lines = readFile(f.file("activity.jsonl")).split('\n');
    // 8 threads with 300 entries each give 2400 lines, and splitting gives 2401 pieces.
    EXPECT_EQ(lines.size(), kThreads * kEach + 1); // and an empty piece after the last line feed
    const QList<ActivityEntry> entries = f.store->activity(f.id);
    ASSERT_EQ(entries.size(), kThreads * kEach);
    QSet<QString> sessions;
    for (const ActivityEntry& e : entries) {
        sessions.insert(*e.session);
    }
    EXPECT_EQ(sessions.size(), kThreads * kEach);
    EXPECT_EQ(tornReads, 0);
}

TEST(EventStoreActivity, PrintsAddUpInStatsJSON) {
    ActivityFixture f;
    // Without a stats file the count starts at 0, so the file holds 2 and after the next call 5.
    f.store->addPrints(2, f.id);
    EXPECT_EQ(readFile(f.file("stats.json")), QByteArray(R"({"prints":2})"));
    f.store->addPrints(3, f.id);
    EXPECT_EQ(readFile(f.file("stats.json")), QByteArray(R"({"prints":5})"));
    EXPECT_EQ(f.store->printCount(f.id), 5);

    struct Case {
        QByteArray stored;
        QByteArray expected;
    };
    // Each stored content gets 3 prints added. Text, a fraction or a quoted number counts as 0 and
    // gives 3, while 4 gives 7 and the unrelated key is not kept. The last case starts one below
    // the largest 64-bit value: the sum stops at that maximum instead of wrapping to a negative
    // count.
    const Case cases[] = {
        {"hello", R"({"prints":3})"},
        {R"({"prints":2.5})", R"({"prints":3})"},
        {R"({"prints":"7"})", R"({"prints":3})"},
        {R"({"prints":4,"other":true})", R"({"prints":7})"},
        // Beyond the size bound: read as missing.
        {QByteArray(70 * 1024, ' ') + R"({"prints":4})", R"({"prints":3})"},
        {R"({"prints":9223372036854775806})", R"({"prints":9223372036854775807})"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(f.file("stats.json"), c.stored));
        f.store->addPrints(3, f.id);
        EXPECT_EQ(readFile(f.file("stats.json")), c.expected) << c.stored.left(40).toStdString();
    }
    // An unknown event gets no folder, and its count reads as 0.
    f.store->addPrints(1, QStringLiteral("missing"));
    EXPECT_FALSE(QFileInfo::exists(f.store->dir() + QStringLiteral("/missing")));
    EXPECT_EQ(f.store->printCount(QStringLiteral("missing")), 0);
}

TEST(EventStoreActivity, ContactsFileHasAHeaderAndQuotedCells) {
    ActivityFixture f;
    EXPECT_EQ(f.store->contactCount(f.id), 0);
    // Without consent details the last two cells are still written, but empty, so each row has six
    // cells.
    f.store->appendContact(f.id, QStringLiteral("s1"), QStringLiteral("email"),
                           QStringLiteral("a\"b@example.com"), {});
    f.store->appendContact(f.id, QStringLiteral("s2"), QStringLiteral("phone"),
                           QStringLiteral("+49 170 1234567"), {QStringLiteral("I agree."), false});
    // The three rows cover the three states of consent: not asked, declined and given, written as
    // an empty cell, "no" and "yes".
    f.store->appendContact(f.id, QStringLiteral("s3"), QStringLiteral("email"),
                           QStringLiteral("c@example.com"), {QStringLiteral("I agree."), true});
    const QList<QByteArray> lines = contactLines(f);
    ASSERT_EQ(lines.size(), 5);
    // The header constant brings its own line feed, which splitting removed from the piece.
    EXPECT_EQ(lines[0] + '\n', EventStore::contactsHeader.toUtf8());
    // The store takes the time itself when appending, so just its form can be checked: quoted, in
    // UTC and down to the second.
    const QRegularExpression time(QStringLiteral("^\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\","));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(time.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].toStdString();
    }
    // A quote inside a cell is doubled, so a"b becomes a""b.
    EXPECT_TRUE(lines[1].endsWith(R"(,"s1","email","a""b@example.com","","")"));
    EXPECT_TRUE(lines[2].endsWith(R"(,"s2","phone","+49 170 1234567","I agree.","no")"));
    EXPECT_TRUE(lines[3].endsWith(R"(,"s3","email","c@example.com","I agree.","yes")"));
    EXPECT_TRUE(lines[4].isEmpty());
    EXPECT_EQ(f.store->contactCount(f.id), 3);
}

TEST(EventStoreActivity, ContactCellsNeverRunAsFormulas) {
    ActivityFixture f;
    // A spreadsheet reads a cell that starts with =, @ or - as a formula, even when it is quoted
    // in the file. An apostrophe in front turns it into text, in the session and consent cells as
    // much as in the value. The phone number starting with + in the test before gets none.
    f.store->appendContact(f.id, QStringLiteral("=s"), QStringLiteral("email"),
                           QStringLiteral("=HYPERLINK(\"http://x\")@example.com"),
                           {QStringLiteral("@SUM(A1)"), {}});
    f.store->appendContact(f.id, QStringLiteral("s"), QStringLiteral("phone"),
                           QStringLiteral("-2+3 cmd|' /C calc'!A0"), {});
    const QList<QByteArray> lines = contactLines(f);
    // The text contains a closing bracket followed by a quote, which would end a plain raw string,
    // hence the delimiter of its own.
    EXPECT_TRUE(
        lines[1].endsWith(R"csv(,"'=s","email","'=HYPERLINK(""http://x"")@example.com","'@SUM(A1)","")csv"))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(R"(,"s","phone","'-2+3 cmd|' /C calc'!A0","","")"))
        << lines[2].toStdString();
}

TEST(EventStoreActivity, OldHeaderIsUpgradedOnTheNextAppend) {
    ActivityFixture f;
    // Rows from the four-column format. The upgrade replaces the header line and leaves these
    // bytes alone, so old rows stay shorter than the new header.
    const QByteArray oldRows = "\"t\",\"s1\",\"email\",\"a@b.c\"\n\"t\",\"s2\",\"phone\",\"123\"\n";
    ASSERT_TRUE(writeFile(f.file("contacts.csv"), "time,session,type,value\n" + oldRows));
    f.store->appendContact(f.id, QStringLiteral("s3"), QStringLiteral("email"), QStringLiteral("d@e.f"), {});
    const QByteArray text = readFile(f.file("contacts.csv"));
    EXPECT_TRUE(text.startsWith(QByteArray(EventStore::contactsHeader.toUtf8() + oldRows)))
        << text.toStdString();
    // Index 3 is the new row, after the header and the two old ones; five commas mean six cells.
    EXPECT_EQ(contactLines(f)[3].count(','), 5);
    EXPECT_EQ(f.store->contactCount(f.id), 3);

    // Not UTF-8: kept byte for byte, and still appended to.
    const QByteArray latin1 = "time,session,type,value\n\"t\",\"s\",\"email\",\"caf\xe9@b.c\"\n";
    ASSERT_TRUE(writeFile(f.file("contacts.csv"), latin1));
    f.store->appendContact(f.id, QStringLiteral("s4"), QStringLiteral("email"), QStringLiteral("d@e.f"), {});
    EXPECT_TRUE(readFile(f.file("contacts.csv")).startsWith(latin1));
    EXPECT_EQ(f.store->contactCount(f.id), 0); // unreadable as text
}

TEST(EventStoreActivity, EmptyContactsFileGetsNoHeader) {
    ActivityFixture f;
    // A file that exists is not given a header, even when it has no bytes. The row is then the
    // first line, and counting takes the first line for the header.
    ASSERT_TRUE(writeFile(f.file("contacts.csv"), ""));
    f.store->appendContact(f.id, QStringLiteral("s1"), QStringLiteral("email"), QStringLiteral("a@b.c"), {});
    EXPECT_TRUE(readFile(f.file("contacts.csv"))
                    .endsWith(R"(,"s1","email","a@b.c","","")"
                              "\n"));
    EXPECT_EQ(contactLines(f).size(), 2);
    EXPECT_EQ(f.store->contactCount(f.id), 0); // the one line counts as the header
}

TEST(EventStoreActivity, ContactCountIsBounded) {
    ActivityFixture f;
    {
        QFile file(f.file("contacts.csv"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("h\na\nb\n");
        // Growing the file to one byte over 64 MiB leaves its first six bytes as they are. The
        // count of 0 thus comes from the size, and cutting it back to six bytes brings the two
        // rows back.
        ASSERT_TRUE(file.resize(64 * 1024 * 1024 + 1));
    }
    EXPECT_EQ(f.store->contactCount(f.id), 0);
    ASSERT_TRUE(QFile(f.file("contacts.csv")).resize(6));
    EXPECT_EQ(f.store->contactCount(f.id), 2);
}

TEST(EventStoreActivity, PurgeMovesContactsToTheTrash) {
    ActivityFixture f;
    // With no contacts file there is nothing to move, which is reported as false.
    EXPECT_FALSE(f.store->purgeContacts(f.id));
    f.store->appendContact(f.id, QStringLiteral("s1"), QStringLiteral("email"), QStringLiteral("a@b.c"), {});
    EXPECT_TRUE(f.store->purgeContacts(f.id));
    EXPECT_FALSE(QFileInfo::exists(f.file("contacts.csv")));
    EXPECT_EQ(f.store->contactCount(f.id), 0);
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/Trash/files");
    // The name is matched by pattern, since a file may be stored in the Trash under a changed name
    // when one of the same name is already there.
    EXPECT_FALSE(QDir(trash).entryList({QStringLiteral("contacts*.csv")}).isEmpty());
}

TEST(EventStoreActivity, FullDiskWritesAreReportedAndLeaveNoTornRow) {
    ActivityFixture f;
    // A recognisable address, so that any trace of it in the log messages can be searched for
    // below.
    const QString address = QStringLiteral("ann.longname@example.com");
    ASSERT_TRUE(f.store->log(entry(QStringLiteral("a")), f.id));
    ASSERT_TRUE(f.store->addPrints(2, f.id));
    ASSERT_TRUE(f.store->appendContact(f.id, QStringLiteral("s1"), QStringLiteral("email"), address, {}));
    const QByteArray activityBefore = readFile(f.file("activity.jsonl"));
    const QByteArray contactsBefore = readFile(f.file("contacts.csv"));

    struct Case {
        const char* what;
        qint64 limit; // the size no file may grow past: part of a row fits, then the disk is full
        std::function<bool()> write;
        QString logged;
    };
    // The limits let each write start but not finish: 10 bytes of the next log line or 20 of the
    // next contact row fit, while a counter file of 12 bytes cannot fit in 4. The same functions
    // are called again later without a limit.
    const Case cases[] = {
        {"log", activityBefore.size() + 10, [&] { return f.store->log(entry(QStringLiteral("b")), f.id); },
         QStringLiteral("EventStore: couldn't log to ") + f.id + QStringLiteral(": ")},
        {"addPrints", 4, [&] { return f.store->addPrints(3, f.id); },
         QStringLiteral("EventStore: couldn't add 3 print(s) to ") + f.id + QStringLiteral(": ")},
        {"appendContact", contactsBefore.size() + 20,
         [&] {
             return f.store->appendContact(f.id, QStringLiteral("s2"), QStringLiteral("email"), address, {});
         },
         QStringLiteral("EventStore: couldn't save a contact for ") + f.id + QStringLiteral(": ")},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Starts as true, so that the expectation below fails unless the write itself reported the
        // failure.
        bool written = true;
        {
            // The limit ends with this block; it must not affect the reading, the checks or the
            // next case.
            FileTraps::FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.active());
            written = c.write();
        }
        EXPECT_FALSE(written) << c.what;
        EXPECT_EQ(log.linesStartingWith(c.logged).size(), 1)
            << c.what << ": " << log.lines().join(u'\n').toStdString();
        // Failure messages may name the event but never the guest's address.
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains(QStringLiteral("ann.longname"))) << c.what;
        }
    }
    // Nothing torn is left behind, and nothing is counted that was not written.
    EXPECT_EQ(readFile(f.file("activity.jsonl")), activityBefore);
    EXPECT_EQ(readFile(f.file("contacts.csv")), contactsBefore);
    EXPECT_EQ(f.store->printCount(f.id), 2);
    EXPECT_EQ(f.store->contactCount(f.id), 1);

    // With room again, the next writes land whole.
    for (const Case& c : cases) {
        EXPECT_TRUE(c.write()) << c.what;
    }
    EXPECT_EQ(sessionsOf(f.store->activity(f.id)), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // 2 from the start and 3 from the repeated call: the failed attempt in between added nothing.
    EXPECT_EQ(f.store->printCount(f.id), 5);
    EXPECT_EQ(f.store->contactCount(f.id), 2);
    EXPECT_TRUE(contactLines(f)[2].endsWith(R"(,"s2","email","ann.longname@example.com","","")"));
}

TEST(EventStoreActivity, ALastRowWithoutItsLineFeedIsFinishedNeverCutNorJoined) {
    struct Case {
        const char* what;
        QByteArray row; // the last row, as found without its line feed
    };
    const Case cases[] = {
        // A whole contact whose line feed never reached the disk, or that was added by hand.
        {"complete row", R"("2026-06-03T16:30:15Z","s2","email","ann@example.com","","")"},
        // What a crash in the middle of a row leaves: a guest's address cut short.
        {"torn row", R"("2026-06-03T16:30:15Z","s2","email","ann@exa)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ActivityFixture f;
        // This first call writes the header and one whole row, the known good part that must come
        // through unchanged.
        ASSERT_TRUE(f.store->appendContact(f.id, QStringLiteral("s1"), QStringLiteral("email"),
                                           QStringLiteral("a@b.c"), {}));
        const QByteArray whole = readFile(f.file("contacts.csv"));
        ASSERT_TRUE(writeFile(f.file("contacts.csv"), whole + c.row));
        // Until its line feed is there, the row is not counted.
        EXPECT_EQ(f.store->contactCount(f.id), 1);

        LogCapture log;
        ASSERT_TRUE(f.store->appendContact(f.id, QStringLiteral("s3"), QStringLiteral("phone"),
                                           QStringLiteral("+49 170 1234567"), {}));
        const QList<QByteArray> lines = contactLines(f);
        // Header, first row, the row as found, the new row and the empty piece after the last line
        // feed make five.
        ASSERT_EQ(lines.size(), 5);
        EXPECT_EQ(lines[0] + '\n' + lines[1] + '\n', whole);
        EXPECT_EQ(lines[2], c.row);
        EXPECT_TRUE(lines[3].endsWith(R"(,"s3","phone","+49 170 1234567","","")")) << lines[3].toStdString();
        EXPECT_TRUE(lines[4].isEmpty());
        // Rows are counted by their line feeds, not by their content, so a torn row counts too
        // once the next append has finished it.
        EXPECT_EQ(f.store->contactCount(f.id), 3);
        // Finishing the row is part of a normal append and is not logged.
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
    }

    // The activity log reads only finished lines, and the next entry finishes the last one.
    ActivityFixture f;
    // The entry "b" is complete apart from its line feed. It is left out until the next write ends
    // its line, and then it appears without having been written again.
    const QByteArray unfinished =
        line(entry(QStringLiteral("a"))) + line(entry(QStringLiteral("b"))).chopped(1);
    ASSERT_TRUE(writeFile(f.file("activity.jsonl"), unfinished));
    EXPECT_EQ(sessionsOf(f.store->activity(f.id)), QStringList{QStringLiteral("a")});
    ASSERT_TRUE(f.store->log(entry(QStringLiteral("c")), f.id));
    EXPECT_EQ(readFile(f.file("activity.jsonl")), unfinished + '\n' + line(entry(QStringLiteral("c"))));
    EXPECT_EQ(sessionsOf(f.store->activity(f.id)),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST(EventStoreActivity, AppendingToAHugeFileReadsNothingBeforeItsEnd) {
    // 2 GiB of zeros without a line feed, as a damaged or planted file may hold; the hole takes no room.
    constexpr qint64 kHuge = qint64(2) * 1024 * 1024 * 1024;
    for (const char* name : {"contacts.csv", "activity.jsonl"}) {
        SCOPED_TRACE(name);
        ActivityFixture f;
        ASSERT_TRUE(FileTraps::makeSparse(f.file(name), kHuge));
        const bool contacts = QByteArrayView(name) == "contacts.csv";
        // Whether the last byte is a line feed decides if one must be added first. That has to be
        // found out at the end of the file, as searching two GiB backwards or loading them would
        // be far too costly.
        const bool written = contacts
                                 ? f.store->appendContact(f.id, QStringLiteral("s1"), QStringLiteral("email"),
                                                          QStringLiteral("a@b.c"), {})
                                 : f.store->log(entry(QStringLiteral("a")), f.id);
        ASSERT_TRUE(written);
        // Nothing was cut: the new line follows the old bytes after the line feed they lacked.
        QFile file(f.file(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_GT(file.size(), kHuge + 1);
        // The check itself also reads from the old end onwards, so the zeros are never loaded into
        // memory.
        ASSERT_TRUE(file.seek(kHuge));
        const QByteArray tail = file.readAll();
        EXPECT_EQ(tail.front(), '\n');
        if (contacts) {
            EXPECT_TRUE(tail.endsWith(R"(,"s1","email","a@b.c","","")"
                                      "\n"))
                << tail.toStdString();
        } else {
            EXPECT_EQ(tail, '\n' + line(entry(QStringLiteral("a"))));
        }
    }
}

TEST(EventStoreActivity, FifosInPlaceOfTheEventsFilesHangNothing) {
    // Opening a pipe for reading normally blocks until someone opens it for writing, so one
    // careless open would hang the booth. Each case names the file to replace and the calls that
    // must come back.
    struct Case {
        const char* file;
        std::function<void(const ActivityFixture&)> check;
    };
    const Case cases[] = {
        {"activity.jsonl",
         [](const ActivityFixture& f) {
             // Files that are appended to are refused when they are pipes: reading gives nothing
             // and writing reports failure. The counter differs, because it is written anew and so
             // takes the pipe's place.
             EXPECT_TRUE(f.store->activity(f.id).isEmpty());
             EXPECT_FALSE(f.store->log(entry(QStringLiteral("a")), f.id));
         }},
        {"stats.json",
         [](const ActivityFixture& f) {
             EXPECT_EQ(f.store->printCount(f.id), 0);
             // Replaced by a file of its own.
             EXPECT_TRUE(f.store->addPrints(1, f.id));
             EXPECT_EQ(f.store->printCount(f.id), 1);
         }},
        {"contacts.csv",
         [](const ActivityFixture& f) {
             EXPECT_EQ(f.store->contactCount(f.id), 0);
             EXPECT_FALSE(f.store->appendContact(f.id, QStringLiteral("s"), QStringLiteral("email"),
                                                 QStringLiteral("a@b.c"), {}));
         }},
        {"event.json",
         [](const ActivityFixture& f) {
             // An event whose description cannot be read is treated as not there, and the list
             // leaves it out.
             EXPECT_FALSE(f.store->event(f.id));
             EXPECT_TRUE(f.store->list().isEmpty());
         }},
    };
    for (const Case& c : cases) {
        ActivityFixture f;
        // event.json exists since the fixture made the event and has to go first. For the other
        // files there is nothing to remove, which does no harm.
        QFile::remove(f.file(c.file));
        ASSERT_TRUE(FileTraps::makeFifo(f.file(c.file)));
        // The calls run under a watch, so a hang is reported as a failure of this case.
        EXPECT_TRUE(FileTraps::finishes([&] { c.check(f); }, {f.file(c.file)})) << c.file;
    }
}

TEST(EventStoreActivity, ALinkInPlaceOfStatsIsReplacedNotWrittenThrough) {
    ActivityFixture f;
    const QString outside = f.root.path() + QStringLiteral("/outside.json");
    ASSERT_TRUE(writeFile(outside, R"({"prints":40})"));
    ASSERT_TRUE(QFile::link(outside, f.file("stats.json")));
    EXPECT_EQ(f.store->printCount(f.id), 0); // a link is not read either
    EXPECT_TRUE(f.store->addPrints(1, f.id));
    // The target keeps its 40, and the new counter starts from 0 and not from the linked value: it
    // ends at 1, not 41.
    EXPECT_EQ(readFile(outside), QByteArray(R"({"prints":40})"));
    EXPECT_FALSE(QFileInfo(f.file("stats.json")).isSymLink());
    EXPECT_EQ(readFile(f.file("stats.json")), QByteArray(R"({"prints":1})"));

    // An activity log or contacts file that links elsewhere is not appended to.
    for (const char* name : {"activity.jsonl", "contacts.csv"}) {
        // The link is made at the event's file name and points outside, so an append that followed
        // it would change the outside file.
        ASSERT_TRUE(QFile::link(outside, f.file(name)));
    }
    EXPECT_FALSE(f.store->log(entry(QStringLiteral("a")), f.id));
    EXPECT_FALSE(f.store->appendContact(f.id, QStringLiteral("s"), QStringLiteral("email"),
                                        QStringLiteral("a@b.c"), {}));
    EXPECT_EQ(readFile(outside), QByteArray(R"({"prints":40})"));
}
