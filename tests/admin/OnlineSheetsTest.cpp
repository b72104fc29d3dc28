// The online gallery and Google Drive sheets over the booth's real online sharing, talking to a gallery
// service and a Google of the test's own on loopback.

#include "AdminTestSupport.h"
#include "OnlineSheetsFixture.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/GoogleDriveSettingsView.h"
#include "admin/LinkRow.h"
#include "admin/OnlineGallerySettingsView.h"
#include "admin/OnlineResultsRows.h"
#include "admin/OnlineSection.h"
#include "admin/OnlineSheet.h"
#include "booth/engine/AppState.h"
#include "online/CloudClient.h"
#include "online/CloudUploader.h"
#include "online/DriveUploader.h"
#include "online/FakeGalleryService.h"
#include "online/FakeGoogle.h"
#include "online/GoogleAuth.h"
#include "online/OnlineSharing.h"
#include "storage/AppSettings.h"
#include "storage/EventStore.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Takes a null widget as not shown, so rows that may not exist can be passed directly. Visibility
// is relative to the widget's own window, whether or not that window is on screen.
bool sheetShown(QWidget* widget) {
    return widget != nullptr && widget->isVisibleTo(widget->window());
}

} // namespace

TEST(OnlineGallerySheet, ListsEventsWithTheirGalleryAndFiguresAndDeletesOnlinePhotosAfterAsking) {
    SheetsFixture f;
    // The party is explicitly public, while the wedding leaves publicGallery absent; the party's
    // row must therefore come without the note.
    f.makeEvent(u"party"_s, u"Summer Party"_s, true);
    f.makeEvent(u"wedding"_s, u"Ana & Luis"_s);
    // An identifier the service cannot take (too long) never shows the service's figures.
    const QString odd = QString(70, u'a');
    f.makeEvent(odd, u"Odd"_s);
    // The service already holds the party with one session.
    f.gallery.events[u"party"_s].publicCode = u"PUB"_s;
    f.gallery.events[u"party"_s].body = {{u"name"_s, u"Summer Party"_s}};
    // The session is given a share code but no photos, which is why the usage line further down
    // reads one session and 0 bytes.
    f.gallery.events[u"party"_s].sessions[u"s1"_s].shareCode = u"SC1"_s;

    OnlineGallerySettingsView& view = f.galleryView();
    // Two answers are awaited: the event list read from the booth's store and the account fetched
    // from the service. Waiting for one alone would let the checks below run before the other has
    // arrived.
    ASSERT_TRUE(waitFor([&] { return view.eventsLoaded() && view.usage(u"party"_s) != nullptr; }))
        << view.eventsLoaded() << " " << view.shownEvents().join(u","_s).toStdString() << " "
        << view.errorLine()->text().toStdString() << " " << f.gallery.http.requests.size();
    // Membership is checked instead of an exact list, because the store can hold events besides
    // the three made here.
    for (const QString& id : {u"party"_s, u"wedding"_s, odd}) {
        EXPECT_TRUE(view.shownEvents().contains(id)) << id.toStdString();
    }
    EXPECT_TRUE(unnamedControls(*view.window()).isEmpty())
        << unnamedControls(*view.window()).join(u", "_s).toStdString();
    EXPECT_EQ(view.statusRow()->value(), u"Up to date"_s);
    EXPECT_FALSE(sheetShown(view.waitingRow()));
    EXPECT_TRUE(view.errorLine()->text().isEmpty());

    // The party is online, open to guests: its address without the note, its figures and the delete button.
    LinkRow* party = view.galleryRow(u"party"_s);
    ASSERT_NE(party, nullptr);
    // The row joins the public code to the guests' web address, not to the loopback address that
    // the booth uses for its requests.
    EXPECT_EQ(party->url(), QUrl(kGalleryWeb + u"/g/PUB"_s));
    EXPECT_FALSE(sheetShown(party->noteLabel()));
    EXPECT_EQ(view.usage(u"party"_s)->text(), u"1 session \u00b7 0 bytes"_s);
    EXPECT_NE(view.deleteButton(u"party"_s), nullptr);
    // Nothing online for the others, and no delete button.
    for (const QString& id : {u"wedding"_s, odd}) {
        EXPECT_NE(view.nothingOnline(id), nullptr) << id.toStdString();
        EXPECT_EQ(view.galleryRow(id), nullptr);
        EXPECT_EQ(view.usage(id), nullptr);
        EXPECT_EQ(view.deleteButton(id), nullptr);
    }

    // Asked, then cancelled: nothing is queued.
    click(view.deleteButton(u"party"_s));
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_EQ(view.deleting(), u"party"_s);
    EXPECT_EQ(view.confirmation()->text(), u"Delete the online photos of \u201cSummer Party\u201d?"_s);
    click(view.confirmation()->button(QMessageBox::Cancel));
    // The confirmation goes away through the event loop, so its end is awaited before the queue is
    // checked for a job that should not be there.
    ASSERT_TRUE(waitFor([&] { return view.confirmation() == nullptr; }));
    EXPECT_FALSE(view.deleting());
    EXPECT_TRUE(f.online().cloudQueue().jobs().isEmpty());

    // Asked and confirmed: the deletion is queued and the party no longer shows online.
    click(view.deleteButton(u"party"_s));
    ASSERT_NE(view.confirmation(), nullptr);
    QAbstractButton* remove = nullptr;
    // The delete button carries its own text and is no standard button, so button() cannot fetch
    // it as it does Cancel. It is found by its destructive role instead.
    for (QAbstractButton* button : view.confirmation()->buttons()) {
        if (view.confirmation()->buttonRole(button) == QMessageBox::DestructiveRole) {
            remove = button;
        }
    }
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), u"Delete online photos"_s);
    click(remove);
    EXPECT_FALSE(view.deleting());
    // Checked straight after the click, without waiting: the deletion counts as one waiting job at
    // once, and the row, figures and button are already gone on the strength of that job, not of
    // an answer from the service.
    ASSERT_EQ(f.online().cloudQueue().jobs().size(), 1);
    EXPECT_EQ(view.waitingRow()->value(), u"1"_s);
    EXPECT_EQ(view.galleryRow(u"party"_s), nullptr);
    EXPECT_NE(view.nothingOnline(u"party"_s), nullptr);
    EXPECT_EQ(view.usage(u"party"_s), nullptr);
    EXPECT_EQ(view.deleteButton(u"party"_s), nullptr);

    // "Upload now" fetches the account (which still lists the party) before the deletion runs: the party
    // stays off the sheet all along, and after the deletion too.
    QSignalSpy finished(&view, &OnlineGallerySettingsView::uploadNowFinished);
    click(view.uploadNowButton());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    // Looks at the service's own data: an empty queue by itself would not prove that the deletion
    // reached it.
    EXPECT_FALSE(f.gallery.events.contains(u"party"_s));
    EXPECT_TRUE(f.online().cloudQueue().jobs().isEmpty());
    EXPECT_EQ(view.galleryRow(u"party"_s), nullptr);
    EXPECT_EQ(view.deleteButton(u"party"_s), nullptr);
    EXPECT_EQ(view.statusRow()->value(), u"Up to date"_s);
}

TEST(OnlineGallerySheet, AnEventMovedToTheTrashLeavesTheSheet) {
    SheetsFixture f;
    f.makeEvent(u"party"_s, u"Summer Party"_s);
    f.makeEvent(u"wedding"_s, u"Ana & Luis"_s);
    OnlineGallerySettingsView& view = f.galleryView();
    ASSERT_TRUE(waitFor([&] { return view.shownEvents().contains(u"party"_s); }));
    // The size is compared with an earlier count, not a fixed number, since the sheet also lists
    // events that the test did not make.
    const qsizetype before = view.shownEvents().size();
    // The spy is attached before the deletion, so the signal of the list being read again cannot
    // be missed.
    QSignalSpy listed(&view, &OnlineGallerySettingsView::eventsShown);
    f.admin.state().events().deleteEvent(u"party"_s);
    // Gone at once, and the list read again agrees.
    EXPECT_FALSE(view.shownEvents().contains(u"party"_s));
    EXPECT_EQ(view.shownEvents().size(), before - 1);
    // Waits for the second reading of the list, because a reading that still held the event would
    // put it back after the immediate removal had looked right.
    ASSERT_TRUE(waitFor([&] { return listed.count() >= 1; }));
    EXPECT_FALSE(view.shownEvents().contains(u"party"_s));
    EXPECT_TRUE(view.shownEvents().contains(u"wedding"_s));
}

TEST(OnlineGallerySheet, SaysWhyNothingUploadsInsteadOfUpToDate) {
    // No booth key: the account cannot be fetched, and the queue cannot work.
    SheetsFixture f(false);
    OnlineGallerySettingsView& view = f.galleryView();
    ASSERT_TRUE(waitFor([&] { return view.statusRow()->value() == OnlineGallerySettingsView::noBoothKey; }));
    // A missing key needs the operator to act, so the line is coloured as a warning as well as
    // worded as one.
    EXPECT_TRUE(view.statusRow()->valueLabel()->styleSheet().contains(AdminLook::css(AdminLook::orange)));
    // The error line has its own source, the failed account fetch, and may fill later than the
    // status; hence a separate wait.
    ASSERT_TRUE(waitFor([&] { return !view.errorLine()->text().isEmpty(); }));
    EXPECT_TRUE(view.errorLine()->text().contains(u"booth key"_s)) << view.errorLine()->text().toStdString();
    // The section behind the sheet looks the key up for itself. Once it has its answer, its
    // gallery row must give the same reason as the sheet.
    ASSERT_TRUE(waitFor([&] { return f.section->hasKey().has_value(); }));
    EXPECT_EQ(f.section->galleryRow()->value(), OnlineGallerySettingsView::noBoothKey);
}

TEST(OnlineGallerySheet, UploadNowIsOffAndSaysWhyWhileTheGalleryIsNotSetUp) {
    struct Case {
        const char* what;
        bool boothKey;
        bool setUp;
        bool offered;
    };
    const Case cases[] = {
        {"set up", true, true, true},
        {"no booth key", false, true, false},
        {"no gallery service", true, false, false},
    };
    // Each case gets a fixture of its own, so a stored key or a service address cannot carry over
    // to the next. Both the key and the service are needed: taking either away turns the button
    // off.
    for (const Case& c : cases) {
        SheetsFixture f(c.boothKey, false, c.setUp);
        OnlineGallerySettingsView& view = f.galleryView();
        QPushButton* button = view.uploadNowButton();
        // The booth key is looked up on the secret store's thread.
        EXPECT_TRUE(waitFor([&] { return button->isEnabled() == c.offered; })) << c.what;
        // A button that starts out in the expected state satisfies the wait at once, before the
        // key lookup has answered. This extra turn of the event loop lets a late answer change it,
        // and the state is then checked again.
        EngineTest::spin(20);
        EXPECT_EQ(button->isEnabled(), c.offered) << c.what;
        // The note is hidden exactly when the button is offered. isHidden() reads the widget's own
        // flag, so the result does not depend on the sheet being on screen.
        EXPECT_EQ(view.uploadNowNote()->isHidden(), c.offered) << c.what;
        if (!c.offered) {
            EXPECT_EQ(view.uploadNowNote()->text(),
                      u"Nothing can be uploaded until the online gallery is set up."_s)
                << c.what;
            EXPECT_EQ(button->toolTip(), view.uploadNowNote()->text()) << c.what;
        }
    }
}

TEST(GoogleDriveSheet, ConnectsShowsTheAccountAndDisconnects) {
    SheetsFixture f;
    // The live event's Drive folder, as a first copy records it.
    const QString live = f.admin.state().activeEvent().id;
    // The folder is recorded before the sheet opens, so that a folder row can appear once Drive is
    // connected. Its address ends in the recorded identifier, folder-7.
    ASSERT_TRUE(f.online().records().saveDriveEvent({u"folder-7"_s, u"Party"_s}, live));
    ASSERT_NE(f.section->driveRow(), nullptr);
    EXPECT_EQ(f.section->driveRow()->value(), u"Not connected"_s);
    GoogleDriveSettingsView& view = f.driveView();
    EXPECT_TRUE(sheetShown(view.connectButton()));
    EXPECT_FALSE(sheetShown(view.copiesSection()));
    EXPECT_FALSE(sheetShown(view.connectedRow()));

    QSignalSpy finished(&view, &GoogleDriveSettingsView::connectFinished);
    click(view.connectButton());
    EXPECT_EQ(view.connectButton()->text(), u"Connecting\u2026"_s);
    EXPECT_FALSE(view.connectButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toBool(), true);
    // The account's email is awaited separately, so the test does not assume that the row is
    // already filled when connectFinished arrives.
    ASSERT_TRUE(waitFor([&] { return view.connectedRow()->value() == f.google.email; }));
    EXPECT_TRUE(sheetShown(view.copiesSection()));
    EXPECT_TRUE(sheetShown(view.disconnectButton()));
    EXPECT_FALSE(sheetShown(view.connectButton()));
    EXPECT_EQ(view.statusRow()->value(), u"Up to date"_s);
    ASSERT_NE(view.folderRow(), nullptr);
    EXPECT_EQ(view.folderRow()->url(), QUrl(u"https://drive.example/drive/folders/folder-7"_s));
    EXPECT_EQ(f.section->driveRow()->value(), u"Connected"_s);
    EXPECT_TRUE(unnamedControls(*view.window()).isEmpty())
        << unnamedControls(*view.window()).join(u", "_s).toStdString();

    QSignalSpy disconnected(&view, &GoogleDriveSettingsView::disconnectFinished);
    click(view.disconnectButton());
    ASSERT_TRUE(waitFor([&] { return disconnected.count() == 1; }));
    EXPECT_TRUE(sheetShown(view.connectButton()));
    EXPECT_FALSE(sheetShown(view.copiesSection()));
    // This looks at Google's side: after disconnecting, no refresh token may remain valid there,
    // which forgetting it in the booth alone would not achieve.
    EXPECT_TRUE(f.google.refreshTokens.isEmpty());
}

TEST(GoogleDriveSheet, ASignInSentenceOutlivesTheSheetAndACancelAddsNone) {
    SheetsFixture f;
    f.browserError = u"access_denied"_s;
    {
        // The block limits the reference to the view, which must not be used once its sheet has
        // closed. From there on the test asks GoogleAuth, which lives on without the sheet.
        GoogleDriveSettingsView& view = f.driveView();
        QSignalSpy finished(&view, &GoogleDriveSettingsView::connectFinished);
        click(view.connectButton());
        // The sheet closes while the browser is open; the sign-in ends without it.
        f.section->driveSheet()->close();
    }
    ASSERT_TRUE(waitFor([&] { return f.section->driveSheet() == nullptr; }));
    // The sharing object hands out its Google part, and the cast reaches the concrete GoogleAuth
    // that the fixture's makeParts created.
    auto* google = qobject_cast<GoogleAuth*>(&f.online().google());
    ASSERT_NE(google, nullptr);
    ASSERT_TRUE(waitFor([&] { return !google->isSigningIn(); }));
    const QString refused = u"Couldn't connect: The Google sign-in answer couldn't be used: access_denied"_s;
    // The sentence is kept by GoogleAuth and not by the sheet, which is how a sheet opened later
    // can still show it.
    EXPECT_EQ(google->lastError(), refused);
    EXPECT_FALSE(google->pending());

    // Opened again, the sheet shows the sentence; a cancelled sign-in leaves it as it was.
    GoogleDriveSettingsView& view = f.driveView();
    EXPECT_EQ(view.signInError()->text(), refused);
    // With the browser silent, the second sign-in stays open long enough for the cancel button to
    // appear and be clicked.
    f.browserRefuses = true;
    QSignalSpy finished(&view, &GoogleDriveSettingsView::connectFinished);
    click(view.connectButton());
    ASSERT_TRUE(waitFor([&] { return sheetShown(view.cancelButton()); }));
    click(view.cancelButton());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    // Cancelling neither clears the earlier sentence nor puts one of its own in its place, and the
    // connect button returns to its resting text.
    EXPECT_EQ(view.signInError()->text(), refused);
    EXPECT_EQ(view.connectButton()->text(), u"Connect Google Drive"_s);
    EXPECT_TRUE(view.connectButton()->isEnabled());
    EXPECT_FALSE(google->pending());
}

TEST(OnlineGallerySheet, StatusLineOfAQueue) {
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto job = [&now](const QString& event) {
        return SyncJob::make(SyncJob::Kind::uploadSession, event, u"s1"_s, std::nullopt, now);
    };
    struct Case {
        const char* what;
        // Brings a fresh queue into the state under test by way of its backend and network. An
        // empty function leaves the queue untouched.
        std::function<void(SyncQueue&, ScriptedBackend&, FakeReachability&)> make;
        std::optional<QString> setUpProblem;
        QString line; // a prefix for the lines that carry a time or a sentence
        // Whether the operator has to do something. Being offline or waiting for a retry passes
        // without help, so those are false; a missing set-up or full storage is true.
        bool action;
    };
    const QList<Case> cases{
        {"nothing queued, ready", {}, std::nullopt, u"Up to date"_s, false},
        {"the destination is not set up",
         [](SyncQueue&, ScriptedBackend& backend, FakeReachability&) {
             // ready takes the reason the destination cannot be used, and that sentence comes out
             // unchanged as the status line.
             backend.ready = u"Not set up here"_s;
         },
         std::nullopt, u"Not set up here"_s, true},
        {"no booth key",
         {},
         OnlineGallerySettingsView::noBoothKey,
         OnlineGallerySettingsView::noBoothKey,
         true},
        {"nothing queued, but the last pass found no network",
         [](SyncQueue& queue, ScriptedBackend&, FakeReachability& network) {
             // Nothing is queued, so the line would read "Up to date" but for this pass, which
             // found the network gone.
             network.online = false;
             EXPECT_TRUE(finishes(queue.drain()));
         },
         std::nullopt, u"Waiting for internet"_s, false},
        {"three jobs while offline",
         [&job](SyncQueue& queue, ScriptedBackend&, FakeReachability& network) {
             // No pass is run here: with jobs queued, the missing network is enough for the line.
             network.online = false;
             for (const QString& event : {u"a"_s, u"b"_s, u"c"_s}) {
                 queue.enqueue(job(event));
             }
         },
         std::nullopt, u"Waiting for internet"_s, false},
        {"paused with nothing left queued",
         [&job](SyncQueue& queue, ScriptedBackend& backend, FakeReachability&) {
             backend.script = {SyncOutcome::paused(SyncPause::storageFull())};
             queue.enqueue(job(u"a"_s));
             EXPECT_TRUE(finishes(queue.drain()));
             // Dropping the only job leaves the pause in place. The line must still name the full
             // storage and must not fall back to "Up to date".
             queue.forget(u"a"_s);
         },
         std::nullopt, u"Paused: online storage is full."_s, true},
        {"a job to try again later",
         [&job](SyncQueue& queue, ScriptedBackend& backend, FakeReachability&) {
             // The backend asks for another try, so the job stays queued with a time for it. That
             // time ends the line, hence the comparison by prefix.
             backend.script = {SyncOutcome::retry(u"busy"_s)};
             queue.enqueue(job(u"a"_s));
             EXPECT_TRUE(finishes(queue.drain()));
         },
         std::nullopt, u"Will try again "_s, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto backend = std::make_shared<ScriptedBackend>();
        auto network = std::make_shared<FakeReachability>();
        // Each case has its own file, q1.json to q7.json, so no queue can load jobs left by the
        // case before it.
        SyncQueue queue(dir.filePath(u"q%1.json"_s.arg(++n)), backend, network, {}, false);
        // Calling an empty std::function throws, and some cases have nothing to prepare.
        if (c.make) {
            c.make(queue, *backend, *network);
        }
        const QString line = OnlineGallerySettingsView::status(queue, c.setUpProblem);
        EXPECT_TRUE(line.startsWith(c.line)) << c.what << ": " << line.toStdString();
        EXPECT_EQ(OnlineGallerySettingsView::statusNeedsAction(queue, c.setUpProblem), c.action) << c.what;
    }
}

TEST(OnlineGallerySheet, UsageLineAndTheServicesFigures) {
    struct Case {
        qint64 sessions;
        qint64 bytes;
        QString line;
    };
    // Megabytes are decimal: 2,500,000 bytes give 2.5 MB, where units of 1,048,576 would give
    // about 2.4. A zero after the point is dropped, as in 2 MB, and just the count 1 takes the
    // singular.
    for (const Case& c :
         {Case{1, 2'500'000, u"1 session \u00b7 2.5 MB"_s}, Case{0, 0, u"0 sessions \u00b7 0 bytes"_s},
          Case{3, 12'400'000, u"3 sessions \u00b7 12.4 MB"_s},
          Case{2, 2'000'000, u"2 sessions \u00b7 2 MB"_s}}) {
        EXPECT_EQ(OnlineGallerySettingsView::usageLine(c.sessions, c.bytes), c.line);
    }
    CloudAccount account;
    // Both entries share one identifier but differ in size, 5 and 9 bytes, so the result 5 shows
    // that the first match wins.
    account.events = QList<CloudEventInfo>{{u"party"_s, u"P"_s, false, u"c"_s, std::nullopt, 5, 1, 1},
                                           {u"party"_s, u"Later"_s, false, u"d"_s, std::nullopt, 9, 1, 2}};
    // The identifier in lower case finds the first entry; one the service cannot take finds none.
    EXPECT_EQ(OnlineGallerySettingsView::figures(account, u"PARTY"_s)->usedBytes, 5);
    EXPECT_FALSE(OnlineGallerySettingsView::figures(account, u"party!"_s));
    // An account that has not been fetched and one without events both yield no figures, so a
    // caller must test the result before reading it.
    EXPECT_FALSE(OnlineGallerySettingsView::figures(std::nullopt, u"party"_s));
    EXPECT_FALSE(OnlineGallerySettingsView::figures(CloudAccount{}, u"party"_s));
}

TEST(OnlineResultsRows, DriveSwitchFollowsTheConnectionAndEachChangeIsStored) {
    struct Case {
        bool stored;  // "driveUpload" before the rows are built
        bool enabled; // the Drive switch can be used while Drive is not connected
    };
    // Drive is not connected in either case. A stored "on" leaves the switch usable so that it can
    // still be turned off; a stored "off" locks it.
    for (const Case& c : {Case{false, false}, Case{true, true}}) {
        SheetsFixture f;
        // The default has to be stored before the rows are built, because the test checks the
        // state they start with.
        f.admin.engine.setDefault(AppSettings::Keys::driveUpload, c.stored);
        FormCard card;
        OnlineResultsRows rows(f.admin.state(), &card);
        card.show();
        ASSERT_NE(rows.driveSwitch(), nullptr);
        EXPECT_EQ(rows.driveSwitch()->isChecked(), c.stored);
        EXPECT_EQ(rows.driveSwitch()->isEnabled(), c.enabled);
        EXPECT_TRUE(sheetShown(rows.driveNote()));
        EXPECT_EQ(rows.driveNote()->text(), u"Connect Google Drive first (Google Drive in settings)."_s);
        if (c.stored) {
            // Turned off while Drive is away: stored, and then it cannot be turned on again.
            click(rows.driveSwitch());
            EXPECT_FALSE(f.admin.state().defaults().boolean(AppSettings::Keys::driveUpload));
            // Off is written as a value of its own: the key stays present and is not removed,
            // which would mean no choice at all.
            EXPECT_TRUE(f.admin.state().defaults().contains(AppSettings::Keys::driveUpload));
            EXPECT_FALSE(rows.driveSwitch()->isEnabled());
        }
        click(rows.gallerySwitch());
        // The gallery switch works in both cases, since it does not depend on the Drive
        // connection.
        EXPECT_TRUE(f.admin.state().defaults().boolean(AppSettings::Keys::cloudUpload));
        // The live event follows the new default at once.
        EXPECT_TRUE(f.admin.state().liveSettings().cloudUpload);
    }
}

TEST(OnlineResultsRows, NoDriveSwitchWithoutAGoogleClient) {
    OnlineService service;
    AdminFixture admin({}, service.install());
    service.fixture = &admin;
    FormCard card;
    OnlineResultsRows rows(admin.state(), &card);
    // Without a Google client the switch and its note are left out altogether, not merely
    // disabled, so code using these accessors must expect null. The gallery switch is still built.
    EXPECT_EQ(rows.driveSwitch(), nullptr);
    EXPECT_EQ(rows.driveNote(), nullptr);
    EXPECT_NE(rows.gallerySwitch(), nullptr);
}
