/*
 * Checks the JSON records that online sharing keeps beside the photos, and the list, sizes and
 * hashes of the files a session uploads. The record tests lay out event and session folders in a
 * temporary EventStore and compare what OnlineRecords returns with what is on disk: cloud.json for
 * an event, another cloud.json under photos for a session, and drive.json. The upload tests need
 * no store and work on bare folders. The source of random codes is shared by the whole process, so
 * a test that replaces it has to put it back before it ends.
 */
#include "online/OnlineRecords.h"
#include "Platform/UserDefaults.h"
#include "online/OnlineSharing.h"
#include "online/SecureRandom.h"
#include "storage/EventStore.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>

using namespace Qt::StringLiterals;

using namespace Snapwell;

namespace {

// Makes the missing parent folders first, so a test can write a record for a session that has no
// folder yet. The file is closed on return, so its bytes can be read right afterwards. Writing
// nothing counts as success, since 0 bytes written equals a size of 0.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The members are built in this order because each needs the ones before it: the folder, the
// defaults kept in it, then the store. They go in reverse order, so the folder is removed last.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<Platform::UserDefaults> defaults =
        Platform::UserDefaults::at(dir.path(), QStringLiteral("d"));
    EventStore events{dir.path(), defaults};
    // Only builds the path. It does not make the folder or check the id, so tests decide for
    // themselves what exists.
    QString eventFolder(const QString& id) const { return events.dir() + u'/' + id; }
};

} // namespace

TEST(OnlineRecords, SessionFolderNeedsSafeNamesAndAnExistingFolder) {
    Fixture f;
    ASSERT_TRUE(QDir().mkpath(f.eventFolder(QStringLiteral("party")) + QStringLiteral("/photos/s1")));
    const OnlineRecords records(f.events);
    EXPECT_EQ(records.sessionFolder(QStringLiteral("party"), QStringLiteral("s1")),
              f.eventFolder(QStringLiteral("party")) + QStringLiteral("/photos/s1"));
    // "s2" is a fine name, so it is the missing folder alone that gives no result. A lookup does
    // not create it.
    EXPECT_FALSE(records.sessionFolder(QStringLiteral("party"), QStringLiteral("s2")));
    // Names that climb out of their folder give the same empty result as a missing folder; the
    // caller is not told which it was.
    EXPECT_FALSE(records.sessionFolder(QStringLiteral(".."), QStringLiteral("s1")));
    EXPECT_FALSE(records.sessionFolder(QStringLiteral("party"), QStringLiteral("../party")));
}

TEST(OnlineRecords, ASessionFolderThatIsALinkIsNotTaken) {
    Fixture f;
    const QString outside = f.dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(f.eventFolder(QStringLiteral("party")) + QStringLiteral("/photos")));
    // The link leads to a folder that exists, so a check that simply follows links would accept it
    // and let records land outside the event.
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
    // The unknown key "extra" is passed over, and the absent galleryURL is read as unset. Only a
    // missing required key makes the record count for nothing.
    ASSERT_TRUE(writeFile(event + QStringLiteral("/cloud.json"),
                          R"({"publicCode":"abc","confirmed":true,"codesShown":false,"extra":1})"));
    const auto cloudEvent = records.cloudEvent(QStringLiteral("party"));
    ASSERT_TRUE(cloudEvent);
    EXPECT_EQ(cloudEvent->publicCode, QStringLiteral("abc"));
    EXPECT_FALSE(cloudEvent->galleryURL);

    // "uploaded" is a string where a boolean belongs. One field of the wrong type rejects the
    // whole record instead of falling back to false.
    ASSERT_TRUE(writeFile(event + QStringLiteral("/photos/s1/cloud.json"),
                          R"({"shareCode":"x","qrShown":false,"registered":true,"uploaded":"yes"})"));
    EXPECT_FALSE(records.cloudSession(QStringLiteral("party"), QStringLiteral("s1")));
    // An explicit null is accepted for shareURL, which is optional.
    ASSERT_TRUE(
        writeFile(event + QStringLiteral("/photos/s1/cloud.json"),
                  R"({"shareCode":"x","shareURL":null,"qrShown":false,"registered":true,"uploaded":true})"));
    EXPECT_TRUE(records.cloudSession(QStringLiteral("party"), QStringLiteral("s1")));
}

TEST(OnlineSharing, MakesNoLinkWhileSharingIsOff) {
    Fixture f;
    OnlineSharing online(f.dir.path(), f.events, f.defaults);
    online.start();
    // A second start() is allowed. Neither call, nor the request for a link, may leave a queue
    // file behind while sharing is off.
    online.start();
    EXPECT_FALSE(online.cloudShareLink(QStringLiteral("party"), QStringLiteral("s1")));
    EXPECT_FALSE(QFile::exists(f.dir.filePath(QStringLiteral("cloud-queue.json"))));
}

namespace {

const QString kParty = QStringLiteral("party");

// A file that cannot be opened reads as empty, so callers cannot tell it from a file without
// content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A device that hands out one piece and then fails, as a disk read error would.
class FailingDevice final : public QIODevice {
public:
    // QIODevice refuses to read from a device that is not open, so the device opens itself before
    // anyone uses it.
    FailingDevice() { open(QIODevice::ReadOnly); }

protected:
    // The first call gives at most 10 bytes and later ones return -1, which QIODevice takes as an
    // error and not as the end of the data. A reader that ignored the difference would hash those
    // 10 bytes as if they were the whole file.
    qint64 readData(char* data, qint64 maxSize) override {
        if (m_served) {
            return -1;
        }
        m_served = true;
        const qint64 n = std::min<qint64>(maxSize, 10);
        std::fill_n(data, n, 'x');
        return n;
    }
    // Pure virtual in QIODevice, so it has to be defined even though this device is only read.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    bool m_served = false;
};

} // namespace

TEST(OnlineRecords, ASessionKeepsTheShareCodeItWasGivenFirst) {
    Fixture f;
    const QString folder = f.eventFolder(kParty) + QStringLiteral("/photos/s1");
    ASSERT_TRUE(QDir().mkpath(folder));
    const OnlineRecords records(f.events);
    const auto first = records.ensureCloudSession(kParty, QStringLiteral("s1"));
    ASSERT_TRUE(first);
    // 22 characters from the 64 of the URL-safe Base64 alphabet can carry 22 * 6 = 132 bits. None
    // of them needs escaping in a link.
    EXPECT_EQ(first->shareCode.size(), 22);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{22}$")).match(first->shareCode).hasMatch());
    EXPECT_FALSE(first->qrShown || first->registered || first->uploaded || first->shareURL);
    // Reading the record back gives the one that was returned, so the code was stored by the time
    // the caller had it.
    EXPECT_EQ(records.cloudSession(kParty, QStringLiteral("s1")), first);

    // The second call writes nothing: the file stays byte for byte as someone else left it.
    const QByteArray compact =
        QJsonDocument(QJsonDocument::fromJson(readAll(folder + QStringLiteral("/cloud.json"))))
            .toJson(QJsonDocument::Compact);
    // The same JSON in a different layout. If the next call saved the equal record again in its
    // usual indented form, the bytes would change and the check would notice.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/cloud.json"), compact));
    EXPECT_EQ(records.ensureCloudSession(kParty, QStringLiteral("s1")), first);
    EXPECT_EQ(readAll(folder + QStringLiteral("/cloud.json")), compact);

    // A record that lacks its flags is no record: replaced with a new one and a new code.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/cloud.json"), R"({"shareCode":"old"})"));
    const auto replaced = records.ensureCloudSession(kParty, QStringLiteral("s1"));
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->shareCode, QStringLiteral("old"));
    EXPECT_EQ(records.cloudSession(kParty, QStringLiteral("s1")), replaced);

    // No folder, no record, nothing made.
    EXPECT_FALSE(records.ensureCloudSession(kParty, QStringLiteral("s2")));
    EXPECT_FALSE(QFileInfo::exists(f.eventFolder(kParty) + QStringLiteral("/photos/s2")));
}

TEST(OnlineRecords, NoCodeWithoutTheSecureRandomSource) {
    Fixture f;
    ASSERT_TRUE(QDir().mkpath(f.eventFolder(kParty) + QStringLiteral("/photos/s1")));
    // This reports failure without filling the buffer. Callers have to look at the result and give
    // up, not make a code out of what the buffer held before.
    SecureRandom::setSourceForTesting([](unsigned char*, int) { return false; });
    const OnlineRecords records(f.events);
    EXPECT_FALSE(records.ensureCloudSession(kParty, QStringLiteral("s1")));
    EXPECT_FALSE(OnlineRecords::newCloudEvent());
    EXPECT_FALSE(SecureRandom::makeCode());
    // An empty function brings the usual source back, as the two codes below show. The checks
    // before this line are EXPECTs, which do not leave the test, so a failure there cannot skip
    // the reset.
    SecureRandom::setSourceForTesting({});
    // The folder exists, so a record could have been written. Without a code there must not be
    // one, not even a half-filled one.
    EXPECT_FALSE(QFileInfo::exists(f.eventFolder(kParty) + QStringLiteral("/photos/s1/cloud.json")));
    const auto a = SecureRandom::makeCode();
    const auto b = SecureRandom::makeCode();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

TEST(OnlineRecords, EventRecordsAreWrittenSortedAndOnlyIntoAnExistingEvent) {
    Fixture f;
    const OnlineRecords records(f.events);
    CloudEventRecord record{QStringLiteral("pub/lic"), false, std::nullopt, std::nullopt, false};
    EXPECT_FALSE(records.saveCloudEvent(record, kParty));
    // A refused save must not create the event's folder on the way.
    EXPECT_FALSE(QFileInfo::exists(f.eventFolder(kParty)));
    EXPECT_FALSE(records.saveCloudEvent(record, QStringLiteral("../party")));

    ASSERT_TRUE(QDir().mkpath(f.eventFolder(kParty)));
    ASSERT_TRUE(records.saveCloudEvent(record, kParty));
    const QString path = f.eventFolder(kParty) + QStringLiteral("/cloud.json");
    // Optional values that are unset are left out of the file, not written as null, so only three
    // keys appear.
    EXPECT_EQ(QJsonDocument::fromJson(readAll(path)).object().keys(),
              (QStringList{u"codesShown"_s, u"confirmed"_s, u"publicCode"_s}));
    // A line break means the indented form; compact JSON has none.
    EXPECT_TRUE(readAll(path).contains('\n'));

    record.galleryURL = QStringLiteral("https://gallery.test/g/x");
    record.syncedSignature = QStringLiteral("sig");
    ASSERT_TRUE(records.saveCloudEvent(record, kParty));
    // The second save replaces the first. The two optional values now set add their keys, so 3 + 2
    // = 5 are expected.
    EXPECT_EQ(QJsonDocument::fromJson(readAll(path)).object().keys(),
              (QStringList{u"codesShown"_s, u"confirmed"_s, u"galleryURL"_s, u"publicCode"_s,
                           u"syncedSignature"_s}));
    EXPECT_EQ(records.cloudEvent(kParty), record);

    const DriveEventRecord drive{QStringLiteral("F1"), QStringLiteral("Party (2025-06-14)")};
    // The Drive record has a file of its own in the event's folder, apart from cloud.json, so
    // saving one does not touch the other.
    ASSERT_TRUE(records.saveDriveEvent(drive, kParty));
    EXPECT_EQ(records.driveEvent(kParty), drive);
    EXPECT_EQ(QJsonDocument::fromJson(readAll(f.eventFolder(kParty) + QStringLiteral("/drive.json")))
                  .object()
                  .keys(),
              (QStringList{u"folderID"_s, u"folderName"_s}));
}

TEST(SessionUploads, TakesTheCollageTheAnimationsAndTheShotsUpToTwelveFiles) {
    struct Case {
        const char* name;
        QStringList present;
        QStringList expected;
    };
    QStringList twelveShots;
    for (int i = 1; i <= 12; ++i) {
        twelveShots << QStringLiteral("capture-%1.jpg").arg(i);
    }
    // The first case has 3 + 12 = 15 files for 12 places. The collage and the animations go first,
    // which leaves 9 places, so the shots end at shot-09 and captures 10 to 12 are dropped.
    const Case cases[] = {
        {"everything",
         QStringList{u"collage.jpg"_s, u"collage.gif"_s, u"poses.gif"_s} + twelveShots,
         {u"collage.jpg"_s, u"collage.gif"_s, u"poses.gif"_s, u"shot-01.jpg"_s, u"shot-02.jpg"_s,
          u"shot-03.jpg"_s, u"shot-04.jpg"_s, u"shot-05.jpg"_s, u"shot-06.jpg"_s, u"shot-07.jpg"_s,
          u"shot-08.jpg"_s, u"shot-09.jpg"_s}},
        {"shots only",
         {u"capture-1.jpg"_s, u"capture-2.jpg"_s, u"capture-3.jpg"_s},
         {u"shot-01.jpg"_s, u"shot-02.jpg"_s, u"shot-03.jpg"_s}},
        {"an animation", {u"collage.gif"_s, u"poses.gif"_s}, {u"collage.gif"_s, u"poses.gif"_s}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        for (const QString& name : c.present) {
            ASSERT_TRUE(writeFile(dir.filePath(name), "x"));
        }
        QStringList names;
        for (const SessionUploadFile& file : SessionUploads::files(dir.path())) {
            names << file.name;
            // The type follows from the uploaded name: image/gif for names that end in .gif,
            // image/jpeg for the rest.
            EXPECT_EQ(file.contentType, file.name.endsWith(QStringLiteral(".gif"))
                                            ? QStringLiteral("image/gif")
                                            : QStringLiteral("image/jpeg"));
        }
        EXPECT_EQ(names, c.expected) << c.name;
    }

    // Shots go in capture order, numbered by their place.
    QTemporaryDir dir;
    // As text "capture-11" sorts before "capture-2", so the order has to come from the number.
    // Captures 2, 5 and 11 become shot-01, shot-02 and shot-03, without gaps for the captures that
    // are missing.
    for (const char* name : {"capture-11.jpg", "capture-5.jpg", "capture-2.jpg"}) {
        ASSERT_TRUE(writeFile(dir.filePath(QString::fromLatin1(name)), name));
    }
    const QList<SessionUploadFile> files = SessionUploads::files(dir.path());
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0], (SessionUploadFile{dir.filePath(QStringLiteral("capture-2.jpg")),
                                           QStringLiteral("shot-01.jpg"), QStringLiteral("image/jpeg")}));
    EXPECT_EQ(files[2].local, dir.filePath(QStringLiteral("capture-11.jpg")));
    // A folder that does not exist gives an empty list, the same as one with nothing to upload.
    EXPECT_TRUE(SessionUploads::files(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(SessionUploads, HashesWholeFilesOnly) {
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(writeFile(empty, {}));
    // An empty file does have a hash, that of zero bytes. Only a file that cannot be read to its
    // end has none.
    EXPECT_EQ(SessionUploads::sha256(empty),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

    const QString large = dir.filePath(QStringLiteral("large"));
    // 3 * 1048576 + 17 = 3145745 bytes. The 17 at the end leave a short last piece for a reader
    // that works in blocks, and it has to be hashed too.
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The values repeat every 251 bytes, which fits no power of two, so blocks of such a size
        // differ from each other and a mix-up between them would change the hash.
        bytes[i] = static_cast<char>(i * 31 % 251);
    }
    ASSERT_TRUE(writeFile(large, bytes));
    EXPECT_EQ(SessionUploads::sha256(large),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(SessionUploads::size(large), bytes.size());

    // A read that fails half-way gives no hash at all.
    FailingDevice failing;
    EXPECT_FALSE(SessionUploads::sha256(failing));

    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // Opening a FIFO without a writer would block, so the kind of file has to be checked before it
    // is read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(SessionUploads::sha256(fifo));
    EXPECT_FALSE(SessionUploads::sha256(dir.filePath(QStringLiteral("missing"))));
    // The size of a missing file is 0, just like that of an empty one. To tell them apart a caller
    // needs sha256(), which gives no value for the missing file.
    EXPECT_EQ(SessionUploads::size(dir.filePath(QStringLiteral("missing"))), 0);
}
