#include "online/OnlineRecords.h"
#include "Platform/UserDefaults.h"
#include "online/OnlineSharing.h"
#include "storage/EventStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Snapwell;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<Platform::UserDefaults> defaults =
        Platform::UserDefaults::at(dir.path(), QStringLiteral("d"));
    EventStore events{dir.path(), defaults};
    QString eventFolder(const QString& id) const { return events.dir() + u'/' + id; }
};

} // namespace

TEST(OnlineRecords, SessionFolderNeedsSafeNamesAndAnExistingFolder) {
    Fixture f;
    ASSERT_TRUE(QDir().mkpath(f.eventFolder(QStringLiteral("party")) + QStringLiteral("/photos/s1")));
    const OnlineRecords records(f.events);
    EXPECT_EQ(records.sessionFolder(QStringLiteral("party"), QStringLiteral("s1")),
              f.eventFolder(QStringLiteral("party")) + QStringLiteral("/photos/s1"));
    EXPECT_FALSE(records.sessionFolder(QStringLiteral("party"), QStringLiteral("s2")));
    EXPECT_FALSE(records.sessionFolder(QStringLiteral(".."), QStringLiteral("s1")));
    EXPECT_FALSE(records.sessionFolder(QStringLiteral("party"), QStringLiteral("../party")));
}

TEST(OnlineRecords, ASessionFolderThatIsALinkIsNotTaken) {
    Fixture f;
    const QString outside = f.dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(f.eventFolder(QStringLiteral("party")) + QStringLiteral("/photos")));
    ASSERT_TRUE(QFile::link(outside, f.eventFolder(QStringLiteral("party")) + QStringLiteral("/photos/s1")));
    const OnlineRecords records(f.events);
    EXPECT_FALSE(records.sessionFolder(QStringLiteral("party"), QStringLiteral("s1")));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/cloud.json"), R"({"shareCode":"x"})"));
    EXPECT_FALSE(records.cloudSession(QStringLiteral("party"), QStringLiteral("s1")));
}

TEST(OnlineRecords, RecordsCountOnlyWhenTheyDecode) {
    Fixture f;
    const OnlineRecords records(f.events);
    const QString event = f.eventFolder(QStringLiteral("party"));
    EXPECT_FALSE(records.cloudEvent(QStringLiteral("party")));

    ASSERT_TRUE(writeFile(event + QStringLiteral("/cloud.json"), R"({"publicCode":"abc","confirmed":true})"));
    EXPECT_FALSE(records.cloudEvent(QStringLiteral("party"))); // "codesShown" is required
    ASSERT_TRUE(writeFile(event + QStringLiteral("/cloud.json"),
                          R"({"publicCode":"abc","confirmed":true,"codesShown":false,"extra":1})"));
    const auto cloudEvent = records.cloudEvent(QStringLiteral("party"));
    ASSERT_TRUE(cloudEvent);
    EXPECT_EQ(cloudEvent->publicCode, QStringLiteral("abc"));
    EXPECT_FALSE(cloudEvent->galleryURL);

    ASSERT_TRUE(writeFile(event + QStringLiteral("/photos/s1/cloud.json"),
                          R"({"shareCode":"x","qrShown":false,"registered":true,"uploaded":"yes"})"));
    EXPECT_FALSE(records.cloudSession(QStringLiteral("party"), QStringLiteral("s1")));
    ASSERT_TRUE(
        writeFile(event + QStringLiteral("/photos/s1/cloud.json"),
                  R"({"shareCode":"x","shareURL":null,"qrShown":false,"registered":true,"uploaded":true})"));
    EXPECT_TRUE(records.cloudSession(QStringLiteral("party"), QStringLiteral("s1")));
}

TEST(OnlineSharing, MakesNoLinkWhileSharingIsOff) {
    Fixture f;
    OnlineSharing online(f.dir.path(), f.events, f.defaults);
    online.start();
    online.start();
    EXPECT_FALSE(online.cloudShareLink(QStringLiteral("party"), QStringLiteral("s1")));
    EXPECT_FALSE(QFile::exists(f.dir.filePath(QStringLiteral("cloud-queue.json"))));
}
