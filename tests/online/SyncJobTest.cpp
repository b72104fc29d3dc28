/*
 * Checks the text form of the upload queue and the status line made from its state. A SyncJob goes
 * through SyncJSON::encode() to a compact JSON array and through decode() back to an equal job.
 * Decoding works job by job: a bad entry is counted and skipped, while input that is no JSON array
 * at all is flagged as a whole. The tests for reading start from one valid job text and change a
 * single key, so each failure points to that key.
 */
#include "online/SyncJob.h"
#include "online/SyncQueue.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

using namespace Snapwell;

namespace {

// In upper case, as the encoder writes ids; one test lowers it to show that reading accepts both.
const QString kID = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");

// Gives an array with one valid job, after changing at most one key. A key without a value is
// removed, a key with a value is replaced or added, and no key leaves the job as it is. For
// example, "progress" alone drops the progress, while "future" with 1 adds a key the job doesn't
// have.
QByteArray jobText(const QString& replaceKey = {}, const QJsonValue& with = QJsonValue::Undefined) {
    QJsonObject job{{QStringLiteral("id"), kID},
                    {QStringLiteral("kind"), QStringLiteral("uploadSession")},
                    {QStringLiteral("eventID"), QStringLiteral("party")},
                    {QStringLiteral("sessionID"), QStringLiteral("s1")},
                    {QStringLiteral("attempts"), 2},
                    {QStringLiteral("nextAttempt"), 1749896100.25},
                    {QStringLiteral("queuedAt"), 1749896000},
                    {QStringLiteral("progress"), QJsonObject{{QStringLiteral("b"), QStringLiteral("2")}}}};
    if (!replaceKey.isEmpty()) {
        if (with.isUndefined()) {
            job.remove(replaceKey);
        } else {
            job.insert(replaceKey, with);
        }
    }
    return QJsonDocument(QJsonArray{job}).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(SyncJob, WritesSortedKeysLeavesOutAbsentOnesAndReadsBackTheSameJob) {
    // Session and hidden are left out on purpose: absent optionals must leave no key behind, not a
    // null.
    SyncJob job = SyncJob::make(SyncJob::Kind::uploadSession, QStringLiteral("party"), std::nullopt,
                                std::nullopt, QDateTime::fromMSecsSinceEpoch(1749896000123, Qt::UTC));
    job.progress.insert(QStringLiteral("z"), QStringLiteral("1"));
    job.progress.insert(QStringLiteral("a"), QStringLiteral("2"));
    const QByteArray bytes = SyncJSON::encode({job});

    const QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.startsWith(QStringLiteral(R"([{"attempts":0,"eventID":"party","id":")")))
        << text.toStdString();
    // A new job's nextAttempt lies far before its queuedAt, so it is due from the start.
    EXPECT_TRUE(text.contains(QStringLiteral(R"("kind":"uploadSession","nextAttempt":-62135769600,)")))
        << text.toStdString();
    // The progress keys went in as z, a and come out sorted. Times are seconds with the
    // milliseconds as a fraction: 1749896000123 ms becomes 1749896000.123.
    EXPECT_TRUE(text.contains(QStringLiteral(R"("progress":{"a":"2","z":"1"},"queuedAt":1749896000.123})")))
        << text.toStdString();
    // The space and the line break check that the output is compact; that works because no value
    // of this job contains either.
    for (const char* absent : {"sessionID", "hidden", "lastError", " ", "\n"}) {
        EXPECT_FALSE(bytes.contains(absent)) << absent;
    }
    // The id is written in upper case.
    EXPECT_TRUE(text.contains(job.id.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_EQ(SyncJSON::encode({}), QByteArrayLiteral("[]"));

    const SyncJSON::Decoded back = SyncJSON::decode(bytes);
    ASSERT_EQ(back.jobs.size(), 1);
    EXPECT_EQ(back.unreadable, 0);
    // The comparison takes in the milliseconds of queuedAt, so it also shows that the fraction
    // survives the way there and back.
    EXPECT_EQ(back.jobs[0], job);
}

TEST(SyncJob, ReadsWhatAnotherWriterMayPutThere) {
    // Lower-case ids, a fraction of a second, null for the optional keys, unknown keys.
    const QByteArray lower = jobText(QStringLiteral("id"), kID.toLower());
    const SyncJSON::Decoded a = SyncJSON::decode(lower);
    ASSERT_EQ(a.jobs.size(), 1);
    EXPECT_EQ(a.jobs[0].id, QUuid::fromString(kID));
    // The fraction .25 is read as 250 ms.
    EXPECT_EQ(a.jobs[0].nextAttempt.toMSecsSinceEpoch(), 1749896100250);
    EXPECT_EQ(a.jobs[0].progress.value(QStringLiteral("b")), QStringLiteral("2"));

    // A null for an optional key has to mean the same as a missing key.
    const SyncJSON::Decoded b = SyncJSON::decode(jobText(QStringLiteral("sessionID"), QJsonValue::Null));
    ASSERT_EQ(b.jobs.size(), 1);
    EXPECT_FALSE(b.jobs[0].sessionID);
    EXPECT_EQ(SyncJSON::decode(jobText(QStringLiteral("future"), 1)).jobs.size(), 1);
}

TEST(SyncJob, AJobThatCannotBeReadCostsOnlyItself) {
    struct Case {
        const char* name;
        QString key;
        QJsonValue value;
    };
    // Each row breaks one key. An Undefined value makes jobText() remove the key. The valid job
    // has no "hidden", so the last row adds one: the key may be missing, but if it is there it
    // must be a boolean.
    const Case cases[] = {
        {"no progress", QStringLiteral("progress"), QJsonValue::Undefined},
        {"a kind this build does not know", QStringLiteral("kind"), QStringLiteral("uploadAlbum")},
        {"attempts as text", QStringLiteral("attempts"), QStringLiteral("2")},
        {"a date as ISO text", QStringLiteral("queuedAt"), QStringLiteral("2025-06-14T10:15:00Z")},
        {"no id", QStringLiteral("id"), QJsonValue::Undefined},
        {"an id that is no UUID", QStringLiteral("id"), QStringLiteral("abc")},
        {"progress with a number", QStringLiteral("progress"), QJsonObject{{QStringLiteral("n"), 1}}},
        {"hidden as text", QStringLiteral("hidden"), QStringLiteral("yes")},
    };
    for (const Case& c : cases) {
        // The broken job sits between two good ones, so the decoder has to carry on after it: two
        // jobs read, one counted as unreadable.
        QJsonArray array = QJsonDocument::fromJson(jobText()).array();
        array.append(QJsonDocument::fromJson(jobText(c.key, c.value)).array().at(0));
        array.append(QJsonDocument::fromJson(jobText()).array().at(0));
        const SyncJSON::Decoded decoded = SyncJSON::decode(QJsonDocument(array).toJson());
        EXPECT_EQ(decoded.jobs.size(), 2) << c.name;
        EXPECT_EQ(decoded.unreadable, 1) << c.name;
        EXPECT_FALSE(decoded.wholeFileBad) << c.name;
    }
    // Valid JSON that isn't an array, text that is cut off, and no bytes at all. An empty queue is
    // written as "[]", so none of these can be mistaken for one.
    for (const QByteArray& whole : {QByteArrayLiteral("{}"), QByteArrayLiteral("[{"), QByteArray()}) {
        EXPECT_TRUE(SyncJSON::decode(whole).wholeFileBad) << whole.constData();
    }
}

TEST(SyncJob, KindsConvertByTheirRawValues) {
    for (const auto kind : {SyncJob::Kind::uploadSession, SyncJob::Kind::setHidden,
                            SyncJob::Kind::deleteSession, SyncJob::Kind::deleteEvent}) {
        EXPECT_EQ(SyncJob::kindFromRaw(SyncJob::rawValue(kind)), kind);
    }
    EXPECT_EQ(SyncJob::rawValue(SyncJob::Kind::deleteEvent), QStringLiteral("deleteEvent"));
    // Matching is case-sensitive: "uploadSession" is a kind and "UploadSession" is not.
    EXPECT_FALSE(SyncJob::kindFromRaw(QStringLiteral("UploadSession")));
}

TEST(SyncQueueStatus, SummaryIsOneLineForTheOperator) {
    // The retry line contains a clock time, whose form follows the default locale. It is pinned
    // for this test and set back at the end; the checks between are EXPECTs, which don't return
    // early and skip that.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime at = QDateTime(QDate(2025, 6, 14), QTime(15, 41), Qt::LocalTime);
    struct Case {
        SyncQueueStatus status;
        QString text;
    };
    // The first number of working() counts finished jobs, while the text names the one in hand: 0
    // of 3 reads "1 of 3". With 3 of 3 done it stays at 3 and doesn't run on to 4.
    const Case cases[] = {
        {SyncQueueStatus::working(0, 3), QStringLiteral("Uploading 1 of 3")},
        {SyncQueueStatus::working(3, 3), QStringLiteral("Uploading 3 of 3")},
        {SyncQueueStatus::paused(SyncPause::stopped(QStringLiteral("Google Drive is full."))),
         QStringLiteral("Paused: Google Drive is full.")},
        {SyncQueueStatus::paused(SyncPause::storageFull()),
         QStringLiteral("Paused: online storage is full. Delete an event's online photos.")},
        {SyncQueueStatus::notReady(QStringLiteral("Waiting for Google Drive to be connected")),
         QStringLiteral("Waiting for Google Drive to be connected")},
        {SyncQueueStatus::upToDate(), QStringLiteral("Up to date")},
        {SyncQueueStatus::waitingForNetwork(), QStringLiteral("Waiting for internet")},
        {SyncQueueStatus::retrying(at), QStringLiteral("Will try again 3:41 PM")},
    };
    for (const Case& c : cases) {
        // Locales differ in the kind of space before "PM".
        QString summary = c.status.summary();
        summary.replace(u'\u202f', u' ');
        EXPECT_EQ(summary, c.text);
    }
    QLocale::setDefault(QLocale::system());
}
