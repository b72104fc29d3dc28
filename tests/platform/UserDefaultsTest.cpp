#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using Platform::UserDefaults;

TEST(UserDefaults, AbsentDiffersFromFalseAndZero) {
    QTemporaryDir dir;
    auto d = UserDefaults::at(dir.path(), QStringLiteral("test"));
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
        EXPECT_EQ(b->string(QStringLiteral("name")), QStringLiteral("Lumabo"));
        b->remove(QStringLiteral("name"));
        EXPECT_FALSE(a->contains(QStringLiteral("name")));
        a->set(QStringLiteral("countdown"), 5);
    }
    // A fresh instance after all others are gone reads the file.
    auto c = UserDefaults::at(dir.path(), QStringLiteral("shared"));
    EXPECT_EQ(c->integer(QStringLiteral("countdown")), 5);
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/shared.json")));
}

TEST(UserDefaults, ADamagedFileIsKeptAsideAndReadsEmpty) {
    QTemporaryDir dir;
    QFile file(dir.path() + QStringLiteral("/broken.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    file.close();
    auto d = UserDefaults::at(dir.path(), QStringLiteral("broken"));
    EXPECT_TRUE(d->keys().isEmpty());
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/broken.json.bad")));
    EXPECT_TRUE(d->set(QStringLiteral("a"), 1));
    EXPECT_EQ(UserDefaults::at(dir.path(), QStringLiteral("broken"))->integer(QStringLiteral("a")), 1);
}

TEST(UserDefaults, AFailedWriteKeepsTheOldValue) {
    QTemporaryDir dir;
    // A folder where the file should be makes every write fail.
    QDir(dir.path()).mkpath(QStringLiteral("blocked.json"));
    auto d = UserDefaults::at(dir.path(), QStringLiteral("blocked"));
    EXPECT_FALSE(d->set(QStringLiteral("a"), 1));
    EXPECT_FALSE(d->contains(QStringLiteral("a")));
}
