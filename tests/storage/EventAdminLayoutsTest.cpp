/*
 * Tests the layout requests of EventAdmin over an engine on temporary folders: listing the
 * library, fetching a layout's art and saving its photo areas. Art and saves can take two roads,
 * handle() with its answer at once and handleInBackground() with a task, and the tests named for
 * both roads run the same expectations over each. Two more hold the worker pool still while the
 * booth changes, to show that a prepared save is checked again before it is committed. Saves are
 * judged by the layout files as well as by the answers.
 */
#include "AdminTestSupport.h"
#include "StorageTestSupport.h"

#include "Omberly/AdminRequest.h"
#include "booth/admin/EventAdmin.h"
#include "imaging/TemplateStore.h"

#include <QCoroTask>
#include <QDir>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace Qt::Literals::StringLiterals;
using AdminTest::failure;
using EngineTest::EngineFixture;
using Omberly::BoothScreen;
using Omberly::SlotRect;
using R = Omberly::AdminRequest;
using A = Omberly::AdminResponse;

namespace {

// Answers are compared word for word, so these texts have to follow a rewording in EventAdmin.
const QString kLayoutGone = u"That layout no longer exists."_s;
const QString kAreaCount = u"A layout needs between 1 and 30 photo areas."_s;
const QString kGuest = u"A guest is using the booth. Save again when it's back on the welcome screen."_s;

// Neighbouring rectangles differ, so a lost, doubled or swapped one shows when lists are compared:
// areas(2) is (10, 20, 100, 80) and (11, 22, 101, 80).
QList<SlotRect> areas(int count) {
    QList<SlotRect> list;
    for (int i = 0; i < count; ++i) {
        list.append(SlotRect(10 + i, 20 + 2 * i, 100 + i, 80));
    }
    return list;
}

// Keeps the shared worker pool busy until released, so that work handed to it stays pending while the
// test changes the booth: without it a fast worker could finish before the change is made.
class PoolHold {
public:
    PoolHold() : m_pool(QThreadPool::globalInstance()), m_was(m_pool->maxThreadCount()) {
        // With a limit of one thread, a single blocked job is enough to hold up the whole pool.
        m_pool->setMaxThreadCount(1);
        m_pool->start([this] {
            m_started.release();
            m_gate.acquire();
        });
        // Returns once the job has the thread, so work started after the constructor has to queue
        // behind it.
        m_started.acquire();
    }
    // The order matters: without the release the wait would run its full 60 s, and without the
    // wait the job could still be using semaphores that are being destroyed. It also frees the
    // pool when a failed assertion ends the test early.
    ~PoolHold() {
        release();
        m_pool->waitForDone(60'000);
        m_pool->setMaxThreadCount(m_was);
    }
    // The test calls this and the destructor calls it again; the flag makes the second call do
    // nothing. Both come from the test's thread, so the flag needs no lock.
    void release() {
        if (!m_released) {
            m_released = true;
            m_gate.release();
        }
    }

private:
    // Stays ahead of m_was, whose initialiser reads the thread count through it.
    QThreadPool* m_pool;
    int m_was;
    QSemaphore m_started;
    QSemaphore m_gate;
    bool m_released = false;
};

class EventAdminLayoutsTest : public ::testing::Test {
protected:
    EventAdminLayoutsTest() {
        f.addStandardLayouts();
        f.makeEngine();
        admin = std::make_unique<EventAdmin>(*f.engine);
    }

    QString layoutPath(const QString& id) const { return QDir(f.layoutDir()).filePath(id + u".json"_s); }

    // Finds the layout by its path in a new listing, so it shows what is on disk. An unknown id
    // fails the test but still returns an empty layout, and the caller goes on.
    Template stored(const QString& id) {
        for (const TemplateFile& file : f.templates->list()) {
            if (file.url == layoutPath(id)) {
                return file.layout;
            }
        }
        ADD_FAILURE() << "no layout " << id.toStdString();
        return {};
    }

    QList<SlotRect> storedAreas(const QString& id) {
        QList<SlotRect> list;
        for (const Template::Slot& slot : stored(id).photos) {
            list.append(SlotRect(slot));
        }
        return list;
    }

    // A layout whose frame is a picture of the given size.
    void addFramedLayout(const QString& id, QSize art) {
        // The layout refers to its frame by file name, relative to the layout folder, so the
        // picture is written there too. A failed assertion in here ends this helper, not the test
        // that called it.
        const QString artFile = id + u"-frame.png"_s;
        ASSERT_TRUE(
            StorageTest::writeFile(QDir(f.layoutDir()).filePath(artFile), AdminTest::encodedImage(art)));
        Template layout;
        layout.name = id;
        layout.page = {art.width(), art.height()};
        layout.photos.append(Template::Slot(100, 100, 800, 600));
        layout.foreground = artFile;
        ASSERT_TRUE(f.templates->save(layout, layoutPath(id)));
    }

    // Runs the task to its end before returning. An empty optional means that this road doesn't
    // serve the request.
    std::optional<A> inBackground(const R& request) {
        auto task = admin->handleInBackground(request);
        return QCoro::waitFor(task);
    }

    // Declared before `admin`, which is built on the engine in here and therefore has to be
    // destroyed first.
    EngineFixture f;
    std::unique_ptr<EventAdmin> admin;
};

} // namespace

TEST_F(EventAdminLayoutsTest, ListsTheLibrary) {
    const A answer = admin->handle(R::ListLayouts{});
    ASSERT_TRUE(answer.is<A::Layouts>());
    const auto layouts = AdminTest::payload<A::Layouts>(answer).layouts;
    ASSERT_EQ(layouts.size(), 2);
    EXPECT_EQ(layouts[0], Omberly::LayoutSummary(u"postcard"_s, stored(u"postcard"_s)));
    EXPECT_EQ(layouts[1], Omberly::LayoutSummary(u"strip"_s, stored(u"strip"_s)));
    EXPECT_EQ(layouts[1].slotRects.size(), 4);

    // The files are deleted behind the store's back: the empty answer shows that listing looks at
    // the folder again.
    for (const TemplateFile& file : f.templates->list()) {
        QFile::remove(file.url);
    }
    EXPECT_EQ(admin->handle(R::ListLayouts{}), A(A::Layouts{}));
}

// The 4000 x 3000 frame comes back as 1600 x 1200, scaled by 0.4 with its proportions kept.
TEST_F(EventAdminLayoutsTest, LayoutArtOnBothRoads) {
    addFramedLayout(u"framed"_s, QSize(4000, 3000));
    for (const bool background : {false, true}) {
        const R request = R::LayoutArt{u"framed"_s};
        const A answer = background ? *inBackground(request) : admin->handle(request);
        ASSERT_TRUE(answer.is<A::LayoutArt>()) << failure(answer).toStdString();
        const A::LayoutArt art = AdminTest::payload<A::LayoutArt>(answer);
        EXPECT_EQ(art.id, u"framed"_s);
        // Fatal on purpose, as the next lines dereference the picture.
        ASSERT_TRUE(art.image);
        EXPECT_TRUE(art.image->startsWith("\x89PNG"));
        EXPECT_EQ(AdminTest::decoded(*art.image).size(), QSize(1600, 1200)) << background;

        // No art: the answer names the layout and carries no picture.
        const R plain = R::LayoutArt{u"strip"_s};
        EXPECT_EQ(background ? *inBackground(plain) : admin->handle(plain),
                  A(A::LayoutArt{u"strip"_s, std::nullopt}));

        // An id is the bare file name: a path, or a name with its suffix, gets the same answer as
        // a layout that isn't there.
        for (const QString& id : {u"missing"_s, u"../layouts/strip"_s, u"strip.json"_s, QString()}) {
            const R missing = R::LayoutArt{id};
            EXPECT_EQ(failure(background ? *inBackground(missing) : admin->handle(missing)), kLayoutGone)
                << id.toStdString();
        }
    }
}

TEST_F(EventAdminLayoutsTest, SaveLayoutAreasOnBothRoads) {
    for (const bool background : {false, true}) {
        const auto save = [&](const QString& id, const QList<SlotRect>& rects) {
            const R request = R::SaveLayoutAreas{id, rects};
            return background ? *inBackground(request) : admin->handle(request);
        };
        // Read anew for each road, because the second one starts from the areas the first one
        // saved.
        const QList<SlotRect> before = storedAreas(u"strip"_s);
        EXPECT_EQ(failure(save(u"strip"_s, {})), kAreaCount);
        // 31 is the first count too many; the 30 sent on the background road below is the last one
        // accepted.
        EXPECT_EQ(failure(save(u"strip"_s, areas(31))), kAreaCount);
        EXPECT_EQ(failure(save(u"a/strip"_s, areas(2))), kLayoutGone);
        EXPECT_EQ(failure(save(u"nowhere"_s, areas(2))), kLayoutGone);
        for (const BoothScreen screen :
             {BoothScreen::countdown, BoothScreen::review, BoothScreen::processing, BoothScreen::result}) {
            f.showScreen(screen);
            EXPECT_EQ(failure(save(u"strip"_s, areas(2))), kGuest);
        }
        EXPECT_EQ(storedAreas(u"strip"_s), before);

        // Choosing a format doesn't count as using the booth yet, so the save goes through on this
        // screen.
        f.showScreen(BoothScreen::selectFormat);
        // The roads send different counts, so the second can't pass on what the first left in the
        // file.
        const QList<SlotRect> sent = areas(background ? 30 : 3);
        const A answer = save(u"strip"_s, sent);
        ASSERT_TRUE(answer.is<A::Layouts>()) << failure(answer).toStdString();
        EXPECT_EQ(storedAreas(u"strip"_s), sent);
        const auto layouts = AdminTest::payload<A::Layouts>(answer).layouts;
        ASSERT_EQ(layouts.size(), 2);
        EXPECT_EQ(layouts[1].id, u"strip"_s);
        EXPECT_EQ(layouts[1].slotRects, sent);
        EXPECT_EQ(stored(u"strip"_s).name, u"strip"_s) << "the rest of the layout stays";
        f.showScreen(BoothScreen::attract);
    }
}

TEST_F(EventAdminLayoutsTest, BackgroundSaveIsCheckedAgainAfterItIsPrepared) {
    const QByteArray original = StorageTest::readFile(layoutPath(u"strip"_s));
    // Must be in place before the request is made, or a worker could finish the preparation first.
    PoolHold hold;
    // A QCoro task starts running at the call, so the request is taken up while the booth is still
    // free; what it hands to the pool stays queued.
    auto task = admin->handleInBackground(R::SaveLayoutAreas{u"strip"_s, areas(2)});
    // A guest starts a session while the save is being prepared.
    f.showScreen(BoothScreen::countdown);
    // Has to come before the wait, which otherwise would wait for work the held pool can't start.
    hold.release();
    const std::optional<A> answer = QCoro::waitFor(task);
    ASSERT_TRUE(answer);
    EXPECT_EQ(failure(*answer), kGuest);
    // Compares the whole file byte by byte, so a rewrite with equal areas would be noticed as
    // well.
    EXPECT_EQ(StorageTest::readFile(layoutPath(u"strip"_s)), original);
}

// The operator saved the layout on the booth while a console's save was being prepared: committing the
// console's prepared save would silently undo that.
TEST_F(EventAdminLayoutsTest, BackgroundSaveDoesNotOverwriteALayoutSavedMeanwhile) {
    PoolHold hold;
    auto task = admin->handleInBackground(R::SaveLayoutAreas{u"strip"_s, areas(2)});
    Template local = stored(u"strip"_s);
    // One area against the two in the pending save, so the file tells which of them won.
    local.photos = {Template::Slot(1, 2, 300, 400)};
    ASSERT_TRUE(f.templates->save(local, layoutPath(u"strip"_s)));
    hold.release();

    const std::optional<A> answer = QCoro::waitFor(task);
    ASSERT_TRUE(answer);
    EXPECT_EQ(failure(*answer),
              u"The layout was changed on the booth meanwhile. Open it again and redo your changes."_s);
    EXPECT_EQ(storedAreas(u"strip"_s), QList<SlotRect>{SlotRect(1, 2, 300, 400)});
}

// The list includes requests that would change something, a deletion and an operator command.
// Turning them down must leave no trace: the event is still there and the defaults file is the
// same byte for byte.
TEST_F(EventAdminLayoutsTest, BackgroundRoadServesOnlyTheLayoutRequests) {
    const QByteArray before = StorageTest::readFile(f.defaults->filePath());
    for (const R& request : {R(R::ListEvents{}), R(R::ListLayouts{}), R(R::DeleteEvent{f.event().id}),
                             R(R::OperatorCommand{Omberly::OperatorCommand::startOver})}) {
        EXPECT_EQ(inBackground(request), std::nullopt) << request.caseName().toStdString();
    }
    EXPECT_TRUE(f.engine->events().event(f.event().id));
    EXPECT_EQ(StorageTest::readFile(f.defaults->filePath()), before);
}
