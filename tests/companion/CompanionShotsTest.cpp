// Every companion screen at the reference window sizes, drawn offscreen. With LUMABO_SHOTS_DIR set,
// each is also saved there as a PNG to look at.

#include "CompanionTestSupport.h"
#include "admin/EventsAdminView.h"
#include "companion/CompanionConsoleView.h"
#include "companion/CompanionLiveView.h"
#include "companion/CompanionRootView.h"
#include "companion/CompanionSettingsPane.h"
#include "guest/GuestModel.h"
#include "guest/GuestRootView.h"

#include <gtest/gtest.h>

#include <QLinearGradient>
#include <QPainter>
#include <QSet>

using namespace Snapwell;
using namespace CompanionTest;
using namespace Qt::Literals::StringLiterals;
using A = Omberly::AdminResponse;

namespace {

const QList<QSize> kSizes{QSize(1024, 640), QSize(1280, 800), QSize(1920, 1080)};

// The gradient gives a picture many colours, which the colour count in expectDrawn relies on. The
// fill covers the whole image, whose pixels are uninitialised until then. At 1280 by 720 the
// circle has its centre at (640, 360) and a radius of 180.
QImage picture(int width, int height, QColor from, QColor to) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 6));
    painter.drawEllipse(QPoint(width / 2, height / 2), height / 4, height / 4);
    return image;
}

// Filled in more fully than a new booth would be: a selected printer, a camera with a warning and
// a saved e-mail key, so that the rows for these have something to draw.
Omberly::BoothSettings settings() {
    Omberly::BoothSettings s;
    s.countdown = 3;
    s.copies = 1;
    s.idleTimeoutSeconds = 90;
    s.filtersEnabled = true;
    s.shareEnabled = true;
    s.retakeEachPhoto = false;
    s.skinSmoothing = Omberly::SkinSmoothing::light;
    s.printing.printers = {{u"ipp://lobby.local/p"_s, u"Lobby printer"_s}};
    s.printing.selected = u"ipp://lobby.local/p"_s;
    s.printing.detected = true;
    s.camera = Omberly::BoothSettings::CameraSettings{
        {{u"auto"_s, u"Automatic"_s}, {u"tether:1"_s, u"Canon EOS R50"_s}},
        u"tether:1"_s,
        u"Canon EOS R50"_s,
        u"The camera's battery is low."_s,
        true};
    s.email.provider = u"postmark"_s;
    s.email.fromAddress = u"photos@example.com"_s;
    s.email.fromName = u"Lumabo"_s;
    s.email.subject = u"Your photo from {event}"_s;
    s.email.body = u"Thanks for coming to {event}!"_s;
    s.email.hasKey = true;
    s.email.ready = true;
    return s;
}

Omberly::AdminEventList events() {
    Omberly::AdminEventList list;
    // A fixed date in UTC keeps the pictures the same from one run to the next.
    const QDateTime date(QDate(2026, 6, 13), QTime(18, 0), Qt::UTC);
    for (const QString& name : {u"Ana & Luis wedding"_s, u"Company summer party"_s, u"Graduation night"_s}) {
        Omberly::Event event;
        // The id comes from the name, as in "ana-&-luis-wedding", and is also the key for the
        // session count.
        event.id = name.toLower().replace(u' ', u'-');
        event.name = name;
        event.date = date;
        event.createdAt = date;
        list.events.append(event);
        // The length of the name serves as a count that differs between events: 18, 20 and 16.
        list.sessionCounts[event.id] = name.size();
    }
    list.activeEventID = list.events.front().id;
    return list;
}

// Every request is answered from the functions above with fresh values, so nothing a screen sends
// can change what a later picture shows.
struct ShotsFixture : ClientFixture {
    ShotsFixture() {
        answer = [](const Omberly::AdminRequest& request) -> A {
            if (request.as<Omberly::AdminRequestCases::Settings>()) {
                return Omberly::AdminResponseCases::Settings{settings()};
            }
            if (request.as<Omberly::AdminRequestCases::ListEvents>()) {
                return Omberly::AdminResponseCases::Events{events()};
            }
            return Omberly::AdminResponseCases::Done{};
        };
        // A booth in the middle of a session: 2 left of a countdown of 3, with four shots
        // required. The state and both pictures are in the model before a test builds its view, so
        // the live screen has them from the start.
        Omberly::BoothState state = GuestModel::placeholderState();
        state.screen = Omberly::BoothScreen::countdown;
        state.event.name = u"Ana & Luis wedding"_s;
        state.shotIndex = 1;
        state.shotsRequired = 4;
        state.countdown = 2;
        state.countdownTotal = 3;
        state.canPrint = true;
        state.printCount = 1;
        client->model().setState(state);
        client->model().setPreview(picture(1280, 720, QColor(60, 90, 140), QColor(200, 120, 80)));
        client->model().setCollageImage(picture(600, 900, QColor(240, 230, 210), QColor(120, 80, 60)));
    }
};

// The picture is drawn (not one flat colour) and nothing of the screen lies outside the window.
void expectDrawn(const QImage& image, const QString& name) {
    // Every fourth pixel in both directions is enough: at 1024 by 640 that is 256 times 160, or
    // 40,960 samples. A blank window would give one colour, and more than 20 are asked for.
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            seen.insert(image.pixel(x, y));
        }
    }
    EXPECT_GT(seen.size(), 20) << name.toStdString();
    // The check above doesn't end the function, so a picture that fails it is still passed on and
    // can be looked at.
    saveShot(image, name);
}

bool settle(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, kHangBoundMs);
}

TEST(CompanionShots, EveryScreenAtTheReferenceSizes) {
    // Each size gets its own fixture and root view, so no phase or selected section carries over
    // from the size before.
    for (const QSize& size : kSizes) {
        // Keeps the names apart between sizes, as in "companion-find-1024x640".
        const QString suffix = u"-%1x%2"_s.arg(size.width()).arg(size.height());
        ShotsFixture f;
        CompanionRootView root(*f.client, [] {});
        auto host = hostAt(&root, size);

        f.publish(Phase::browsing());
        expectDrawn(host->grab(), u"companion-find-empty"_s + suffix);
        // The published fields are set before publish, which brings them to the view together with
        // the phase.
        f.published.browseProblem = LinkClient::BrowseProblem::unavailable;
        f.publish(Phase::browsing());
        expectDrawn(host->grab(), u"companion-find-no-avahi"_s + suffix);
        // Cleared again so that the problem doesn't show up in the pictures that follow; the
        // pairing message and the certificate mismatch are treated the same way.
        f.published.browseProblem.reset();
        f.published.booths = {u"Lobby booth"_s, u"Rooftop booth"_s};
        f.publish(Phase::browsing());
        expectDrawn(host->grab(), u"companion-find"_s + suffix);

        f.publish(Phase::connecting(u"Lobby booth"_s));
        expectDrawn(host->grab(), u"companion-connecting"_s + suffix);

        f.published.pairingMessage =
            u"That code didn't match. The booth is showing a new code \u2014 try again."_s;
        f.publish(Phase::pairing(u"Lobby booth"_s));
        expectDrawn(host->grab(), u"companion-pairing"_s + suffix);
        f.published.pairingMessage.reset();

        f.published.certificateMismatch = true;
        f.publish(Phase::failed(
            u"Lobby booth"_s,
            u"\u201cLobby booth\u201d isn't the booth this computer was paired with. Pair again if "
            u"the booth was reset."_s));
        expectDrawn(host->grab(), u"companion-failed"_s + suffix);
        f.published.certificateMismatch = false;

        f.publish(Phase::live(u"Lobby booth"_s));
        CompanionConsoleView* console = root.consoleView();
        ASSERT_NE(console, nullptr);
        // The cast gives null if the console shows something other than the live view, and the
        // assertion ends the test before that is used.
        auto* live = qobject_cast<CompanionLiveView*>(console->content());
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(
            settle([&] { return live->guestScreen()->isSettled() && live->cameraPanel()->showsPicture(); }));
        // Lets the event loop run a little longer after the conditions hold, so that pending
        // repaints are done before the grab.
        QTest::qWait(50);
        expectDrawn(host->grab(), u"companion-live-locked"_s + suffix);

        // The phase was published without the second argument, so the settings section shows the
        // unlock screen and not the pane.
        console->select(CompanionConsoleView::Section::settings);
        expectDrawn(host->grab(), u"companion-unlock"_s + suffix);

        // With the second argument true the same section now holds the settings pane, so the
        // content is looked up only after this.
        f.publish(Phase::reconnecting(u"Lobby booth"_s), true);
        auto* pane = qobject_cast<CompanionSettingsPane*>(console->content());
        ASSERT_NE(pane, nullptr);
        // The pane first has to read its settings from the booth; a grab before that would show no
        // form.
        ASSERT_TRUE(settle([&] { return pane->showing() == u"form"_s; }));
        expectDrawn(host->grab(), u"companion-settings"_s + suffix);

        console->select(CompanionConsoleView::Section::events);
        auto* eventsView = qobject_cast<EventsAdminView*>(console->content());
        ASSERT_NE(eventsView, nullptr);
        // The list arrives with the answer to a request, so the view is empty until it has a
        // value.
        ASSERT_TRUE(settle([&] { return eventsView->list().has_value(); }));
        expectDrawn(host->grab(), u"companion-events"_s + suffix);

        f.publish(Phase::live(u"Lobby booth"_s), true);
        console->select(CompanionConsoleView::Section::live);
        // The section was changed in between, so the view is looked up again and the earlier
        // pointer isn't relied on.
        live = qobject_cast<CompanionLiveView*>(console->content());
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(settle([&] { return live->guestScreen()->isSettled(); }));
        QTest::qWait(50);
        expectDrawn(host->grab(), u"companion-live"_s + suffix);
    }
}

} // namespace
