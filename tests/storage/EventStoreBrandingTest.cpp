/*
 * Checks how an event store takes in, replaces and removes an event's logo, backdrop and start
 * image. A picture lives in two places, as a file in the event's folder and as a file name in the
 * saved event, and the tests compare both after each change. The store's calls take an event and
 * return the saved one, so a sequence of changes has to hand each result to the next call. Refused
 * or failed changes must leave both the folder and the JSON as they were.
 */
#include "storage/EventStore.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

using Omberly::Event;
using Snapwell::EventStore;
using namespace StorageTest;

namespace {

struct BrandingFixture {
    QTemporaryDir root;
    std::unique_ptr<EventStore> store = std::make_unique<EventStore>(
        root.path(),
        Platform::UserDefaults::at(root.path() + QStringLiteral("/config"), QStringLiteral("t")));
    // A snapshot from creation time; later saves do not update it. Tests that need the current
    // branding use the event returned by the store.
    Event event = *store->create(QStringLiteral("Gala"), QDateTime::currentDateTimeUtc());
    QString folder() const { return store->dir() + u'/' + event.id; }
    QString file(const QString& name) const { return folder() + u'/' + name; }
    // Raw bytes rather than a parsed event, so that any rewrite with a different content shows up.
    QByteArray eventJSON() const { return readFile(file(QStringLiteral("event.json"))); }
};

// One flat colour keeps even very wide pictures small in bytes, so a test can go over a dimension
// limit without going over a file size limit.
QByteArray picture(int width, int height, const char* format = "png") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

QSize storedSize(const QString& path) {
    return QImageReader(path).size();
}

// An event that names a logo file already in its folder.
Event withLogo(BrandingFixture& f, const QString& name, const QByteArray& bytes) {
    // Writes past the store's own checks, so the bytes need not be a picture. EXPECT is used
    // because ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(writeFile(f.file(name), bytes));
    Event changed = f.event;
    changed.branding.logoFile = name;
    return *f.store->save(changed);
}

} // namespace

TEST(EventStoreBranding, LogoFromImageDataReplacesTheOldLogo) {
    BrandingFixture f;
    const Event old = withLogo(f, QStringLiteral("logo.jpg"), picture(10, 10, "jpeg"));
    // The old logo is a .jpg and the new one becomes a .png, so the new file does not simply
    // overwrite it and the old one has to be deleted.
    const auto saved = f.store->setLogo(picture(2000, 1000), old);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->branding.logoFile, QStringLiteral("logo.png"));
    EXPECT_EQ(saved, f.store->event(f.event.id));
    EXPECT_FALSE(QFileInfo::exists(f.file(QStringLiteral("logo.jpg"))));
    // The long side is brought down to 1024 and the 2:1 shape kept: 2000 by 1000 becomes 1024 by
    // 512.
    EXPECT_EQ(storedSize(f.file(QStringLiteral("logo.png"))), QSize(1024, 512));
    EXPECT_EQ(QImageReader(f.file(QStringLiteral("logo.png"))).format(), QByteArray("png"));
    EXPECT_EQ(f.store->logoURL(*saved), f.file(QStringLiteral("logo.png")));
}

TEST(EventStoreBranding, BackdropAndStartImageAreBoundedJPEGs) {
    BrandingFixture f;
    const auto withBackdrop = f.store->setBackdrop(picture(4000, 3000, "jpeg"), f.event);
    ASSERT_TRUE(withBackdrop);
    // Passes on the event that already has the backdrop, so that the final event carries both file
    // names.
    const auto withStart = f.store->setStartImage(picture(3000, 4000, "jpeg"), *withBackdrop);
    ASSERT_TRUE(withStart);
    EXPECT_EQ(withStart->branding.backdropFile, QStringLiteral("backdrop.jpg"));
    EXPECT_EQ(withStart->branding.startImageFile, QStringLiteral("start.jpg"));
    // 4000 by 3000 is scaled by 0.75 to 3000 by 2250, and the start image of 3000 by 4000 by 0.6
    // to 1800 by 2400.
    EXPECT_EQ(storedSize(f.file(QStringLiteral("backdrop.jpg"))), QSize(3000, 2250));
    EXPECT_EQ(storedSize(f.file(QStringLiteral("start.jpg"))), QSize(1800, 2400));
    EXPECT_EQ(f.store->backdropURL(*withStart), f.file(QStringLiteral("backdrop.jpg")));
    EXPECT_EQ(f.store->startImageURL(*withStart), f.file(QStringLiteral("start.jpg")));
}

TEST(EventStoreBranding, RefusedPicturesChangeNothing) {
    BrandingFixture f;
    // The stored logo is plain text on purpose: its exact bytes can be compared afterwards, and it
    // must survive although it is no picture.
    const Event old = withLogo(f, QStringLiteral("logo.jpg"), "old logo");
    const QByteArray json = f.eventJSON();
    const QStringList before = entries(f.folder());
    // Undecodable bytes, no bytes, and a valid PNG that is refused for its width of 12001 pixels,
    // not for its size in bytes.
    for (const QByteArray& bytes : {QByteArray("not an image"), QByteArray(), picture(12001, 10)}) {
        EXPECT_FALSE(f.store->setLogo(bytes, old));
        EXPECT_FALSE(f.store->setBackdrop(bytes, old));
        EXPECT_FALSE(f.store->setStartImage(bytes, old));
    }
    EXPECT_EQ(f.eventJSON(), json);
    EXPECT_EQ(entries(f.folder()), before);
    EXPECT_EQ(readFile(f.file(QStringLiteral("logo.jpg"))), QByteArray("old logo"));
}

TEST(EventStoreBranding, FailedWriteKeepsTheOldPictureAndTheEvent) {
    BrandingFixture f;
    const Event old = withLogo(f, QStringLiteral("logo.jpg"), "old logo");
    const QByteArray json = f.eventJSON();
    // A folder where the new file would go makes the write fail.
    ASSERT_TRUE(QDir().mkpath(f.file(QStringLiteral("logo.png/x"))));
    ASSERT_TRUE(QDir().mkpath(f.file(QStringLiteral("backdrop.jpg/x"))));
    LogCapture log;
    EXPECT_FALSE(f.store->setLogo(picture(10, 10), old));
    EXPECT_FALSE(f.store->setBackdrop(picture(10, 10), old));
    EXPECT_EQ(readFile(f.file(QStringLiteral("logo.jpg"))), QByteArray("old logo"));
    EXPECT_EQ(f.eventJSON(), json);
    // Each failure is logged once under its own picture's name.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("EventStore: logo write failed: ")).size(), 1);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("EventStore: backdrop write failed: ")).size(), 1);
}

TEST(EventStoreBranding, LogoFromFileIsCheckedThenCopiedUnchanged) {
    BrandingFixture f;
    const QByteArray jpeg = picture(1600, 1200, "jpeg");
    ASSERT_TRUE(writeFile(f.root.filePath(QStringLiteral("Logo.JPG")), jpeg));
    ASSERT_TRUE(writeFile(f.root.filePath(QStringLiteral("logo-without-extension")), picture(20, 20)));

    const auto fromJPG = f.store->setLogoFromFile(f.root.filePath(QStringLiteral("Logo.JPG")), f.event);
    ASSERT_TRUE(fromJPG);
    // The extension is stored in lower case, whatever the source file used.
    EXPECT_EQ(fromJPG->branding.logoFile, QStringLiteral("logo.jpg"));
    // Unlike image data given to setLogo, a file is kept byte for byte: this one stays 1600 pixels
    // wide although setLogo reduces to 1024.
    EXPECT_EQ(readFile(f.file(QStringLiteral("logo.jpg"))), jpeg);

    const auto fromBare =
        f.store->setLogoFromFile(f.root.filePath(QStringLiteral("logo-without-extension")), *fromJPG);
    ASSERT_TRUE(fromBare);
    // With no extension to go by, the name follows the content, which is PNG here.
    EXPECT_EQ(fromBare->branding.logoFile, QStringLiteral("logo.png"));
    EXPECT_FALSE(QFileInfo::exists(f.file(QStringLiteral("logo.jpg"))));

    // The current logo chosen again stays.
    const QByteArray current = readFile(f.file(QStringLiteral("logo.png")));
    // Source and destination are the same file, so clearing the old logo before copying would
    // destroy the only copy.
    const auto again = f.store->setLogoFromFile(f.file(QStringLiteral("logo.png")), *fromBare);
    ASSERT_TRUE(again);
    EXPECT_EQ(readFile(f.file(QStringLiteral("logo.png"))), current);
    EXPECT_EQ(f.store->logoURL(*again), f.file(QStringLiteral("logo.png")));
}

TEST(EventStoreBranding, LogoFromFileRefusesWhatIsNoBoundedPicture) {
    BrandingFixture f;
    const Event old = withLogo(f, QStringLiteral("logo.png"), picture(10, 10));
    const QByteArray json = f.eventJSON();
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray oversized = picture(10, 10);
    // Zeros after the end of a valid PNG leave the picture readable but push the file past 8 MiB,
    // so only the byte size can be the reason to refuse it.
    oversized.append(QByteArray(8 * 1024 * 1024, '\0'));
    // Each case fails for one reason: no picture, too wide, too many bytes, and an extension with
    // a space in it on an otherwise good picture.
    const Case cases[] = {
        {"notes.txt", "just text"},
        {"huge.png", picture(12001, 10)},
        {"padded.png", oversized},
        {"weird.p g", picture(10, 10)},
    };
    LogCapture log;
    for (const Case& c : cases) {
        const QString path = f.root.filePath(QString::fromUtf8(c.name));
        ASSERT_TRUE(writeFile(path, c.bytes));
        EXPECT_FALSE(f.store->setLogoFromFile(path, old)) << c.name;
    }
    EXPECT_FALSE(f.store->setLogoFromFile(f.root.filePath(QStringLiteral("missing.png")), old));
    EXPECT_EQ(f.eventJSON(), json);
    EXPECT_EQ(entries(f.folder()), (QStringList{QStringLiteral("event.json"), QStringLiteral("logo.png")}));
    // Four cases and the missing file make five lines.
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("EventStore: logo copy failed: ")).size(), 5);
}

TEST(EventStoreBranding, RemovingSavesTheEventWithoutThePicture) {
    BrandingFixture f;
    const Event old = withLogo(f, QStringLiteral("logo.png"), picture(10, 10));
    const auto noLogo = f.store->removeLogo(old);
    ASSERT_TRUE(noLogo);
    EXPECT_FALSE(noLogo->branding.logoFile);
    EXPECT_FALSE(QFileInfo::exists(f.file(QStringLiteral("logo.png"))));
    // No backdrop was ever set, yet removing it succeeds and returns the event, as does removing
    // the start image below.
    const auto noBackdrop = f.store->removeBackdrop(*noLogo);
    ASSERT_TRUE(noBackdrop);
    EXPECT_FALSE(noBackdrop->branding.backdropFile);
    EXPECT_EQ(f.store->event(f.event.id), noBackdrop);
    EXPECT_TRUE(f.store->removeStartImage(*noBackdrop));
}

TEST(EventStoreBranding, UnsafeFileNamesAreNoPicture) {
    BrandingFixture f;
    // This file really exists where the first name leads from the event's folder, so the refusal
    // must come from the name and not from a missing file.
    ASSERT_TRUE(writeFile(f.store->dir() + QStringLiteral("/other/logo.png"), "x"));
    for (const QString& name : {QStringLiteral("../other/logo.png"), QStringLiteral("a.b.png"), QString()}) {
        Event event = f.event;
        event.branding.logoFile = name;
        event.branding.backdropFile = name;
        EXPECT_FALSE(f.store->logoURL(event)) << name.toStdString();
        EXPECT_FALSE(f.store->backdropURL(event)) << name.toStdString();
    }
    Event unsafe = f.event;
    // Joined to the events directory, this id would lead one level up. The call must fail without
    // creating that folder.
    unsafe.id = QStringLiteral("../escape");
    EXPECT_FALSE(f.store->setLogo(picture(10, 10), unsafe));
    EXPECT_FALSE(QFileInfo::exists(f.root.path() + QStringLiteral("/escape")));
}
