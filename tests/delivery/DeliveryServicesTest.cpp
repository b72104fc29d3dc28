/*
 * Checks the gallery server's addresses and links, the printer used where there is none, and a
 * photo library whose album folder cannot be created. Gallery tests that listen do so on loopback
 * with a port picked by the system, so they do not clash with other programs. Results that arrive
 * later, from a print callback or a coroutine, are stored in variables that the test polls while
 * the event loop runs, and are read only after the wait has succeeded.
 */
#include "delivery/GalleryServer.h"
#include "delivery/PhotoLibrary.h"
#include "delivery/PhotoPrinter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>

#include <atomic>

using namespace Snapwell;

namespace {

// The outcome of a photo-library addition, run from the event loop.
struct AddOutcome {
    // Set last, after success and after a library error alike, so once it is true the other two
    // fields are final.
    bool done = false;
    std::optional<QString> album;
    std::optional<PhotoLibraryError::Kind> error;
};

// The outcome is passed as a shared pointer by value, so the coroutine keeps it alive even if the
// test gives up waiting. The library is only a reference and must outlive the run. Both the call
// and the co_await stand inside the try, so a refusal is caught whichever of them throws it.
QCoro::Task<> runAdd(PhotoLibrarySaving& library, std::shared_ptr<AddOutcome> outcome) {
    try {
        auto task = library.add({QStringLiteral("/tmp/a.jpg")}, QStringLiteral("Summer"), std::nullopt);
        outcome->album = co_await task;
    } catch (const PhotoLibraryError& error) {
        outcome->error = error.kind();
    }
    outcome->done = true;
}

// Replaces the address lookup with a fixed answer, so the expected link does not depend on the
// network of the computer running the test.
class AddressedGallery : public GalleryServer {
public:
    std::optional<QString> lanAddress() const override { return QStringLiteral("192.168.1.20"); }
};

} // namespace

TEST(GalleryServer, HasNoAddressUntilItListensAndLinksFallBackToLoopback) {
    GalleryServer gallery;
    EXPECT_FALSE(gallery.isRunning());
    EXPECT_EQ(gallery.port(), 8080);
    EXPECT_FALSE(gallery.lanAddress());
    EXPECT_FALSE(gallery.shareHost());
    // A slideshow link needs a real network address and is absent without one, whereas a share
    // link is still built, from loopback and the default port.
    EXPECT_FALSE(gallery.slideshowURL(QStringLiteral("summer")));
    EXPECT_EQ(gallery.shareURL(QStringLiteral("summer"), QStringLiteral("s1")),
              QStringLiteral("http://127.0.0.1:8080/e/summer/s1"));
}

// A gallery kept on loopback (as tests keep it) is not on the local network, whatever the computer's
// address there: its log line and its links name where it listens.
TEST(GalleryServer, ALoopbackGalleryNamesTheAddressItListensOn) {
    // Must exist before start(), or the line logged there would be missed.
    const TestSupport::LogCapture log;
    // Port 0 lets the system choose a free port, so the expected texts are built from port() after
    // the start.
    GalleryServer gallery(GalleryServer::Listen{true, 0});
    gallery.start(nullptr);
    ASSERT_TRUE(gallery.isRunning());
    const QString port = QString::number(gallery.port());
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("GalleryServer: http://")),
              QStringList{QStringLiteral("GalleryServer: http://127.0.0.1:") + port + u'/'});
    EXPECT_FALSE(gallery.lanAddress());
    // Guests' links still lead where it listens: a soak's phone on this computer follows them.
    EXPECT_EQ(gallery.shareHost(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(gallery.slideshowURL(QStringLiteral("summer")));
    EXPECT_EQ(gallery.shareURL(QStringLiteral("summer"), QStringLiteral("s1")),
              QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/e/summer/s1"));
}

TEST(GalleryServer, StartsOnceAndKeepsTheLatestStore) {
    GalleryServer gallery(GalleryServer::Listen{true, 0});
    gallery.start(nullptr);
    ASSERT_TRUE(gallery.isRunning());
    const quint16 port = gallery.port();
    EXPECT_NE(port, 0);
    // The second start finds the gallery running and must keep the port: binding again with port 0
    // would probably move it and break links already handed out.
    gallery.start(nullptr);
    EXPECT_EQ(gallery.port(), port);
}

TEST(GalleryServer, ShareURLNamesAddressPortEventAndSession) {
    // The gallery is not started, so the link carries the default port 8080 next to the overridden
    // address.
    AddressedGallery gallery;
    EXPECT_EQ(
        gallery.shareURL(QStringLiteral("2025-06-14-summer-k3x9"), QStringLiteral("20250614_101500_abc")),
        QStringLiteral("http://192.168.1.20:8080/e/2025-06-14-summer-k3x9/20250614_101500_abc"));
}

TEST(NoPrinter, HasNoQueueAndFailsEveryJobOnceOffTheGUIThread) {
    NoPrinter printer;
    EXPECT_FALSE(printer.hasPrinter(std::nullopt));
    EXPECT_FALSE(printer.hasPrinter(QStringLiteral("Photo_Printer")));
    // The callback runs on another thread, hence the atomics. Result and thread flag start at the
    // opposite of what is expected, so only a real callback can make the checks pass.
    std::atomic<int> calls{0};
    std::atomic<bool> result{true};
    std::atomic<bool> onGUIThread{true};
    QThread* gui = QThread::currentThread();
    printer.print(QStringLiteral("/tmp/x.jpg"), {}, 2, std::nullopt, [&](bool ok) {
        result = ok;
        onGUIThread = QThread::currentThread() == gui;
        ++calls;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() > 0; }, 60000));
    // Waits a little longer after the first call, so that a wrongly repeated callback has time to
    // show up in the count.
    QTest::qWait(20);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(result.load());
    EXPECT_FALSE(onGUIThread.load());
}

TEST(PhotoKitLibrary, ReadsAsDeniedAndRefusesAdditionsWhereNoAlbumFolderCanBeMade) {
    QTemporaryDir dir;
    // An ordinary file takes the place of the parent folder, so creating the album folder below it
    // fails whatever rights the user has.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    PhotoKitLibrary library(dir.filePath(QStringLiteral("blocked/Lumabo Albums")));
    EXPECT_EQ(library.authorizationStatus(), PhotoLibraryAccess::denied);
    EXPECT_EQ(QCoro::waitFor(library.requestAccess()), PhotoLibraryAccess::denied);
    auto outcome = std::make_shared<AddOutcome>();
    // The returned task is not kept: the coroutine starts at once and reports through the outcome,
    // which the next line polls.
    runAdd(library, outcome);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 60000));
    EXPECT_FALSE(outcome->album);
    EXPECT_EQ(outcome->error, PhotoLibraryError::Kind::notAllowed);
}
