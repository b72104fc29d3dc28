/*
 * Covers the JSON-backed settings store: defaults for absent keys, conversion between types,
 * sharing between instances, and files that cannot be read or written. Every test works in its own
 * temporary folder and gets its store from UserDefaults::at, where the name becomes a .json file
 * in that folder. The failure tests prepare the bad file before calling at, because the damage is
 * dealt with on loading. They then write through the store to see whether the old contents
 * survive.
 */
#include "Platform/UserDefaults.h"

#include "support/FileTraps.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

using Platform::UserDefaults;

TEST(UserDefaults, AbsentDiffersFromFalseAndZero) {
    QTemporaryDir dir;
    auto d = UserDefaults::at(dir.path(), QStringLiteral("test"));
    // A missing key reads as false or 0, so contains is the only way to tell it from a stored
    // false or 0. string returns an optional instead.
    EXPECT_FALSE(d->contains(QStringLiteral("flag")));
    EXPECT_FALSE(d->boolean(QStringLiteral("flag")));
    EXPECT_EQ(d->integer(QStringLiteral("count")), 0);
    ASSERT_TRUE(d->set(QStringLiteral("flag"), false));
    ASSERT_TRUE(d->set(QStringLiteral("count"), 0));
    EXPECT_TRUE(d->contains(QStringLiteral("flag")));
    EXPECT_TRUE(d->contains(QStringLiteral("count")));
    EXPECT_FALSE(d->string(QStringLiteral("missing")).has_value());
}

TEST(UserDefaults, ValuesOfAnotherTypeReadAsDocumented) {
    QTemporaryDir dir;
    auto d = UserDefaults::at(dir.path(), QStringLiteral("test"));
    struct Case {
        QJsonValue stored;
        qint64 integer;
        bool boolean;
    };
    // Fractions are cut, so 7.9 reads as 7. Text is parsed: "12" gives 12 and true, "YES" is true
    // but has no number and gives 0, and "abc" gives 0 and false. An array reads as 0 and false.
    const Case cases[] = {
        {QJsonValue(7), 7, true},
        {QJsonValue(7.9), 7, true},
        {QJsonValue(true), 1, true},
        {QJsonValue(false), 0, false},
        {QJsonValue(QStringLiteral("12")), 12, true},
        {QJsonValue(QStringLiteral("YES")), 0, true},
        {QJsonValue(QStringLiteral("abc")), 0, false},
        {QJsonValue(QJsonArray{1}), 0, false},
    };
    for (const Case& c : cases) {
        // The same key is reused, so each case after the first also replaces a value of an earlier
        // one.
        d->set(QStringLiteral("k"), c.stored);
        EXPECT_EQ(d->integer(QStringLiteral("k")), c.integer)
            << c.stored.toVariant().toString().toStdString();
        EXPECT_EQ(d->boolean(QStringLiteral("k")), c.boolean)
            << c.stored.toVariant().toString().toStdString();
    }
}

TEST(UserDefaults, WritesPersistAndAreSharedBetweenInstances) {
    QTemporaryDir dir;
    {
        auto a = UserDefaults::at(dir.path(), QStringLiteral("shared"));
        auto b = UserDefaults::at(dir.path(), QStringLiteral("shared"));
        a->set(QStringLiteral("name"), QStringLiteral("Lumabo"));
        // Seen through the second instance without any reload; the removal below is checked in the
        // other direction.
        EXPECT_EQ(b->string(QStringLiteral("name")), QStringLiteral("Lumabo"));
        b->remove(QStringLiteral("name"));
        EXPECT_FALSE(a->contains(QStringLiteral("name")));
        // Written last, so that one value is left for the fresh instance to find.
        a->set(QStringLiteral("countdown"), 5);
    }
    // A fresh instance after all others are gone reads the file.
    auto c = UserDefaults::at(dir.path(), QStringLiteral("shared"));
    // Both earlier instances are destroyed, so the 5 can only come from disk.
    EXPECT_EQ(c->integer(QStringLiteral("countdown")), 5);
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/shared.json")));
}

TEST(UserDefaults, ADamagedFileIsKeptAsideAndReadsEmpty) {
    QTemporaryDir dir;
    QFile file(dir.path() + QStringLiteral("/broken.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    // Closed before loading, as the bytes may sit in QFile's buffer until then.
    file.close();
    auto d = UserDefaults::at(dir.path(), QStringLiteral("broken"));
    EXPECT_TRUE(d->keys().isEmpty());
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/broken.json.bad")));
    // The damaged file was moved aside, so its name is free and writing works again.
    EXPECT_TRUE(d->set(QStringLiteral("a"), 1));
    EXPECT_EQ(UserDefaults::at(dir.path(), QStringLiteral("broken"))->integer(QStringLiteral("a")), 1);
}

TEST(UserDefaults, AFailedWriteKeepsTheOldValue) {
    QTemporaryDir dir;
    // A folder where the file should be makes every write fail.
    QDir(dir.path()).mkpath(QStringLiteral("blocked.json"));
    auto d = UserDefaults::at(dir.path(), QStringLiteral("blocked"));
    EXPECT_FALSE(d->set(QStringLiteral("a"), 1));
    // The failed write must not leave the value in memory either, or readers would see a setting
    // that is lost at the next start.
    EXPECT_FALSE(d->contains(QStringLiteral("a")));
}

TEST(UserDefaults, AFileThatCannotBeReadIsKeptAsideAndLogged) {
    // Too large; a FIFO (nobody writes to it); a link to itself, which cannot be opened.
    enum class Kind { oversized, fifo, loop };
    for (const Kind kind : {Kind::oversized, Kind::fifo, Kind::loop}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        // Padded to 8388619 bytes, just over 8 MiB. The length is compared with the kept copy
        // later.
        const QByteArray big = "{\"kept\":1," + QByteArray(8 * 1024 * 1024, ' ') + "}";
        switch (kind) {
        case Kind::oversized: {
            // The case has its own scope so that the file is flushed and closed before the store
            // loads it.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(big), big.size());
            break;
        }
        case Kind::fifo:
            // Opening a FIFO for reading normally blocks until a writer appears, which is why the
            // load below runs inside finishes.
            ASSERT_TRUE(FileTraps::makeFifo(path));
            break;
        case Kind::loop:
            ASSERT_TRUE(QFile::link(path, path));
            break;
        }
        // Set up before the load, because the message is logged while at runs.
        FileTraps::Messages log;
        std::shared_ptr<UserDefaults> d;
        ASSERT_TRUE(
            FileTraps::finishes([&] { d = UserDefaults::at(dir.path(), QStringLiteral("prefs")); }, {path}));
        EXPECT_TRUE(d->keys().isEmpty());
        EXPECT_EQ(log.containing(QStringLiteral("UserDefaults: kept ") + path).size(), 1)
            << log.all().join(u'\n').toStdString();

        // The next write starts afresh beside what was kept.
        EXPECT_TRUE(d->set(QStringLiteral("a"), 1));
        // Only the new key is present: nothing from the unread file is carried over.
        EXPECT_EQ(UserDefaults::at(dir.path(), QStringLiteral("prefs"))->keys(),
                  QStringList{QStringLiteral("a")});
        const QFileInfo bad(path + QStringLiteral(".bad"));
        // exists follows links and so is false for a link to itself; isSymLink catches that kind.
        EXPECT_TRUE(bad.exists() || bad.isSymLink());
        if (kind == Kind::oversized) {
            // Equal size shows that the whole file was kept, not a shortened copy.
            EXPECT_EQ(bad.size(), big.size());
        }
    }
}

TEST(UserDefaults, AnUnreadFileThatCannotBeKeptAsideIsNeverOverwritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"every\":\"setting\"," + QByteArray(8 * 1024 * 1024, ' ') + "}");
    file.close();
    // A file damaged a thousand times already has used up every name a copy may be kept under.
    for (int number = 1; number <= 1000; ++number) {
        // The first copy is named .bad without a number, the later ones .bad.2 to .bad.1000.
        QFile copy(path + QStringLiteral(".bad") + (number > 1 ? u'.' + QString::number(number) : QString()));
        // Opening for writing is enough to create the file; an empty one occupies the name just as
        // well.
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    }
    FileTraps::Messages log;
    auto d = UserDefaults::at(dir.path(), QStringLiteral("prefs"));
    // With no name left for a copy, writing would destroy the unread settings, so the write has to
    // fail.
    EXPECT_FALSE(d->set(QStringLiteral("a"), 1));
    // The file began at 8388628 bytes; a store holding only "a" would be a few bytes long.
    EXPECT_GT(QFileInfo(path).size(), 8 * 1024 * 1024);
    // The load and the refused write together must log this exactly once.
    EXPECT_EQ(log.containing(QStringLiteral("couldn't keep ") + path + QStringLiteral(" aside")).size(), 1);
}
