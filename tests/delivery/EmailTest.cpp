/*
 * Checks how mail waiting to be sent and the email settings are stored as JSON, and how a Mailer
 * keeps its queue on disk. The item and settings tests encode, decode and compare values. Each
 * Mailer test works in a temporary folder of its own, where the queue lives in outbox.json, and
 * compares the outbox in memory with that file. What cannot be read has to end up beside it as
 * outbox.json.bad while the mailer still comes up. Tests that put a FIFO or a huge file there run
 * the read under a time limit, so a hang becomes a failure.
 */
#include "Omberly/BoothJSON.h"
#include "Platform/UserDefaults.h"
#include "delivery/EmailConfig.h"
#include "delivery/Mailer.h"
#include "delivery/OutboxItem.h"

#include "support/AwaitTask.h"
#include "support/FileTraps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

using Snapwell::EmailConfig;
using Snapwell::EmailProvider;
using Snapwell::Mailer;
using Snapwell::OutboxItem;

namespace {

bool writeMailFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Truncate drops whatever an earlier write left, and comparing the count turns a failed write
    // (-1) or a short one into false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readMailFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened and an empty one both give an empty array, so compare the
    // result with bytes that are not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value is captured by copy, so the reader stays valid after this call returns. std::nullopt
// and a present but empty QString are two different answers, and both are tested.
Mailer::KeyReader key(std::optional<QString> value) {
    return [value] {
        return value;
    };
}

// The "\/" is JSON's optional escape for a slash, so the path decodes to /data/collage.jpg. The
// item has no queuedAt and no rejections, which makes it the sample for an item that lacks the
// optional keys.
const QByteArray kGoodItem = R"({"id":"0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11","to":"guest@example.com",
"attachmentPath":"\/data\/collage.jpg","eventName":"Summer","attempts":2,"nextAttempt":0.5})";

} // namespace

TEST(OutboxItem, WritesTheKnownKeysWithReferenceDatesAndUpperCaseIdentifier) {
    OutboxItem item;
    item.id = QUuid::fromString(QStringLiteral("0b8e5c1a-3f55-4c1e-9d52-6a7f0e4b2c11"));
    item.to = QStringLiteral("guest@example.com");
    item.attachmentPath = QStringLiteral("/data/collage.jpg");
    item.eventName = QStringLiteral("Summer");
    // One and a half seconds after the start of 2001 in UTC, so the encoded number must be 1.5.
    // That pins both the reference date and the fraction of a second.
    item.nextAttempt = QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC);
    // queuedAt and rejections are optional, so they are set here to make their keys appear.
    // lastError stays unset and must leave no key behind.
    item.queuedAt = item.nextAttempt;
    item.rejections = 0;
    const QJsonObject json = Omberly::JSONCoder<OutboxItem>::encode(item).toObject();
    // QJsonObject gives its keys sorted, so this list is alphabetical, and one key too many fails
    // as surely as a missing one.
    EXPECT_EQ(json.keys(), (QStringList{u"attachmentPath"_s, u"attempts"_s, u"eventName"_s, u"id"_s,
                                        u"nextAttempt"_s, u"queuedAt"_s, u"rejections"_s, u"to"_s}));
    EXPECT_EQ(json[u"id"].toString(), QStringLiteral("0B8E5C1A-3F55-4C1E-9D52-6A7F0E4B2C11"));
    EXPECT_DOUBLE_EQ(json[u"nextAttempt"].toDouble(), 1.5);
    // The way back has to accept the upper-case identifier and yield the same QUuid.
    EXPECT_EQ(Omberly::JSONValue(json).as<OutboxItem>(), item);
}

TEST(OutboxItem, ReadingRequiresTheSixCoreKeys) {
    const QJsonObject good = QJsonDocument::fromJson(kGoodItem).object();
    const OutboxItem item = Omberly::JSONValue(good).as<OutboxItem>();
    EXPECT_EQ(item.attempts, 2);
    EXPECT_FALSE(item.queuedAt);
    EXPECT_FALSE(item.rejections);
    // Each round starts from a fresh copy of the good object, so exactly one key is missing and
    // the exception can be put down to it.
    for (const char* required : {"id", "to", "attachmentPath", "eventName", "attempts", "nextAttempt"}) {
        QJsonObject broken = good;
        broken.remove(QLatin1String(required));
        EXPECT_THROW(Omberly::JSONValue(broken).as<OutboxItem>(), Omberly::DecodingError) << required;
    }
    // Here the key is present but its text is no UUID. That must throw as well instead of giving a
    // null identifier.
    QJsonObject badID = good;
    badID[u"id"] = QStringLiteral("not-a-uuid");
    EXPECT_THROW(Omberly::JSONValue(badID).as<OutboxItem>(), Omberly::DecodingError);
}

TEST(EmailConfig, LoadsWhatWasSavedAndFallsBackAsAWhole) {
    QTemporaryDir dir;
    auto defaults = Platform::UserDefaults::at(dir.path(), QStringLiteral("settings"));
    // Nothing has been stored yet, and loading from an empty store has to equal a
    // default-constructed config.
    EXPECT_EQ(EmailConfig::load(*defaults), EmailConfig());
    EXPECT_EQ(EmailConfig().subject, QStringLiteral("Your photo from {event}"));

    EmailConfig config;
    config.provider = EmailProvider::postmark;
    config.fromAddress = QStringLiteral("booth@example.com");
    // A blank sender name is a value to keep, so it has to survive the round trip too.
    config.fromName = QString();
    ASSERT_TRUE(config.save(*defaults));
    EXPECT_EQ(EmailConfig::load(*defaults), config);

    const QString unknownProvider = QStringLiteral(
        R"({"provider":"pigeon","fromAddress":"a@b.co","fromName":"","subject":"s","body":"b"})");
    const QString missingBody =
        QStringLiteral(R"({"provider":"resend","fromAddress":"a@b.co","fromName":"","subject":"s"})");
    for (const QString& stored : {unknownProvider, missingBody, QStringLiteral("{not json")}) {
        defaults->set(EmailConfig::defaultsKey, stored);
        EXPECT_EQ(EmailConfig::load(*defaults), EmailConfig()) << stored.toStdString();
    }
}

TEST(Mailer, IsConfiguredNeedsASenderAddressAndAKey) {
    QTemporaryDir dir;
    struct Case {
        QString from;
        std::optional<QString> key;
        bool configured;
    };
    // The first row is the complete setup and the others each spoil one thing: an address without
    // "@", an empty key, no key at all.
    const Case cases[] = {
        {QStringLiteral("booth@example.com"), QStringLiteral("re_123"), true},
        {QStringLiteral("booth.example.com"), QStringLiteral("re_123"), false},
        {QStringLiteral("booth@example.com"), QString(), false},
        {QStringLiteral("booth@example.com"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        EmailConfig config;
        config.fromAddress = c.from;
        Mailer mailer(dir.path(), config, key(c.key));
        // The key is read off the GUI thread; the mailer knows once that read answered.
        ASSERT_TRUE(finishes(mailer.reloadKey()));
        EXPECT_EQ(mailer.isConfigured(), c.configured) << c.from.toStdString();
    }
}

TEST(Mailer, EnqueueWritesTheOutboxAtOnceAndANewMailerReadsItBack) {
    QTemporaryDir dir;
    Mailer mailer(dir.path(), EmailConfig(), key(std::nullopt));
    EXPECT_TRUE(mailer.outbox().isEmpty());
    // The millisecond of slack keeps the later comparison true even if the stored time is rounded
    // down a little.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    // There is no key, so nothing can go out: the call still answers true and the item stays in
    // the outbox, where the checks below find it untried.
    EXPECT_EQ(finish(mailer.enqueue(QStringLiteral("guest@example.com"), QStringLiteral("/data/collage.jpg"),
                                    QStringLiteral("Summer"), QStringLiteral("#E0457B"), std::nullopt)),
              true);
    ASSERT_EQ(mailer.outbox().size(), 1);
    const OutboxItem& item = mailer.outbox().first();
    EXPECT_EQ(item.attempts, 0);
    EXPECT_EQ(item.rejections, 0);
    // A new item is due at once, so its first attempt carries the same time as its queueing.
    EXPECT_EQ(item.queuedAt, item.nextAttempt);
    EXPECT_GE(item.nextAttempt, before);
    EXPECT_FALSE(item.lastError);

    // The file is read while the mailer is still alive, which shows that the write does not wait
    // for its destructor.
    const QJsonDocument file =
        QJsonDocument::fromJson(readMailFile(dir.filePath(QStringLiteral("outbox.json"))));
    ASSERT_TRUE(file.isArray());
    EXPECT_EQ(file.array().size(), 1);

    // Comparing whole items also shows that the times come back from their JSON numbers unchanged.
    Mailer again(dir.path(), EmailConfig(), key(std::nullopt));
    EXPECT_EQ(again.outbox(), mailer.outbox());
}

TEST(Mailer, AnUnreadableElementCostsOnlyItselfAndTheFileIsKeptAside) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outbox.json"));
    // One complete item followed by an element that has only an identifier, so one of the two must
    // survive.
    const QByteArray damaged = "[" + kGoodItem + R"(,{"id":"broken"}])";
    ASSERT_TRUE(writeMailFile(path, damaged));
    Mailer mailer(dir.path(), EmailConfig(), key(std::nullopt));
    ASSERT_EQ(mailer.outbox().size(), 1);
    // Loaded without a queue time: the week counts from now.
    EXPECT_TRUE(mailer.outbox().first().queuedAt);
    EXPECT_EQ(readMailFile(path + QStringLiteral(".bad")), damaged);

    // Loading left outbox.json itself in place: a second read still reports the damage and still
    // finds the one good item.
    const Mailer::OutboxRead read = Mailer::readOutbox(path);
    EXPECT_TRUE(read.damaged);
    EXPECT_EQ(read.items.size(), 1);
}

TEST(Mailer, ATextThatIsNoOutboxIsKeptAsideAndReadsEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outbox.json"));
    // Valid JSON of the wrong shape, a list that breaks off, and 17 MiB of spaces that hold no
    // JSON value at all.
    for (const QByteArray& bytes :
         {QByteArray("{\"not\":\"a list\"}"), QByteArray("[{"), QByteArray(17 * 1024 * 1024, ' ')}) {
        ASSERT_TRUE(writeMailFile(path, bytes));
        // Without this, the file kept aside in the round before would satisfy the check below.
        QFile::remove(path + QStringLiteral(".bad"));
        Mailer mailer(dir.path(), EmailConfig(), key(std::nullopt));
        EXPECT_TRUE(mailer.outbox().isEmpty());
        EXPECT_TRUE(QFile::exists(path + QStringLiteral(".bad")));
    }
    // A missing file is the normal state before the first mail, so it must not count as damage.
    EXPECT_FALSE(Mailer::readOutbox(dir.filePath(QStringLiteral("missing.json"))).damaged);
}

TEST(Mailer, AnOutboxThatCannotBeReadIsMovedAsideNeverCopied) {
    struct Case {
        const char* what;
        std::function<bool(const QString& path)> make;
    };
    const Case cases[] = {
        // Opening it would wait for a writer for ever.
        {"a FIFO",
         [](const QString& path) {
             return FileTraps::makeFifo(path);
         }},
        // 2 GiB that take no room: a copy would take seconds and write them all.
        {"a huge sparse file",
         [](const QString& path) {
             // The first factor is a qint64 so that the product is computed in 64 bits:
             // 2,147,483,648 is one more than a 32-bit int can hold.
             return FileTraps::makeSparse(path, qint64(2) * 1024 * 1024 * 1024, "]");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("outbox.json"));
        ASSERT_TRUE(c.make(path));
        // Taken before the mailer runs, because afterwards the file is expected under another
        // name.
        const FileTraps::Identity before = FileTraps::identity(path);

        std::unique_ptr<Mailer> mailer;
        // The mailer is built under a time limit, since opening the trap or reading it through
        // would show up here as a hang. The pointer lives outside the lambda so that the outbox
        // can be looked at afterwards.
        ASSERT_TRUE(FileTraps::finishesHere(
            [&] { mailer = std::make_unique<Mailer>(dir.path(), EmailConfig(), key(std::nullopt)); },
            {path}));
        EXPECT_TRUE(mailer->outbox().isEmpty());
        const FileTraps::Identity kept = FileTraps::identity(path + QStringLiteral(".bad"));
        // The same identity under the new name means the file was renamed, as a copy would be a
        // new file. The allocated size is compared as well, since copying a sparse file can fill
        // its holes with real blocks.
        EXPECT_EQ(kept, before);
        EXPECT_EQ(kept.allocatedBytes, before.allocatedBytes);
    }
}

TEST(Mailer, AFifoInPlaceOfTheOutboxHangsNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("outbox.json"));
    ASSERT_TRUE(FileTraps::makeFifo(path));
    Mailer::OutboxRead read;
    // This calls the static reader directly, without a mailer around it. A FIFO must count as
    // damaged, unlike a file that is simply missing.
    ASSERT_TRUE(FileTraps::finishes([&] { read = Mailer::readOutbox(path); }, {path}));
    EXPECT_TRUE(read.damaged);
    EXPECT_TRUE(read.items.isEmpty());
}
