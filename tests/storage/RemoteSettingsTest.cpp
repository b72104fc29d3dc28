#include "AdminTestSupport.h"
#include "StorageTestSupport.h"
#include "support/FakeSecretBackend.h"

#include "booth/admin/RemoteSettings.h"
#include "camera/CameraManager.h"
#include "camera/CameraPreferences.h"
#include "delivery/EmailConfig.h"
#include "delivery/Mailer.h"
#include "storage/SecretStore.h"
#include "support/AwaitTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace Snapwell;
using namespace Qt::Literals::StringLiterals;
using EngineTest::EngineFixture;
using Omberly::BoothSettings;
using Omberly::BoothSettingsChange;
using Option = BoothSettings::Option;

namespace {

// A camera that reports status, as the booth's USB and Canon sources do.
class StatusCamera : public EngineTest::FakeCameraSource, public CameraStatusReporting {
public:
    int reselects = 0;
    // Lets a test push a status from outside, as if the camera had just changed.
    void report(const CameraStatus& status) { emit statusChanged(status); }
    void reselect() override { ++reselects; }
};

// What applying the change answered, once its task finished (the key is stored off the GUI thread).
std::optional<QString> applied(const std::unique_ptr<RemoteSettings>& settings,
                               const BoothSettingsChange& change) {
    // The outer optional is empty if the task did not finish. The inner one is empty when the
    // change was accepted and otherwise holds the sentence for the user. An unfinished task is
    // turned into a text so that it can't pass for an accepted change.
    const std::optional<std::optional<QString>> result = finish(settings->apply(change));
    EXPECT_TRUE(result) << "the change did not finish";
    return result.value_or(u"(the change did not finish)"_s);
}

TetheredCameraInfo body(const QString& id, const QString& name, TetheredDeviceState state) {
    return TetheredCameraInfo{id, name, std::move(state), 0x04a9};
}

VideoDeviceInfo device(const QString& id, const QString& name) {
    VideoDeviceInfo info;
    info.id = id;
    info.name = name;
    return info;
}

class RemoteSettingsTest : public ::testing::Test {
protected:
    // The fake backend is installed before the engine is made, so that a key read while the engine
    // is built comes from the fake and not from the system's secret store. The camera manager is
    // in place before makeEngine too, and is started after it.
    RemoteSettingsTest() {
        SecretStore::setBackend(secrets);
        f.camera = std::make_unique<CameraManager>(camera, u"Camera"_s);
        f.makeEngine();
        f.camera->start();
    }
    // The backend is shared by the whole process, so it is taken out again; otherwise later tests
    // would go on using this fixture's fake.
    ~RemoteSettingsTest() override { SecretStore::setBackend(nullptr); }

    // Builds a RemoteSettings over the fixture's engine and defaults. The lambdas look at the
    // fixture when they are called, so a test may change queues or presentDevices after this and
    // the same object will follow.
    std::unique_ptr<RemoteSettings> make(bool offersCamera = true) {
        auto made = std::make_unique<RemoteSettings>(
            f.engine.get(), f.defaults, [this] { return queues; },
            [this](CameraManager& manager) {
                EXPECT_EQ(&manager, f.camera.get());
                // Counted instead of carried out, so that a test can tell whether a change got as
                // far as the camera.
                ++cameraApplied;
            },
            offersCamera);
        made->videoDevices = [this] {
            return presentDevices;
        };
        return made;
    }

    // Every stored setting and secret, to show that nothing was written.
    QByteArray everything() {
        // Comparing the raw bytes of the defaults file also catches a write to a key the test did
        // not think of. The API key is added because it is kept outside that file.
        return StorageTest::readFile(f.defaults->filePath()) +
               secrets->items.value(u"Snapwell.secrets/email-api-key"_s).toUtf8();
    }

    EngineFixture f;
    std::shared_ptr<StatusCamera> camera = std::make_shared<StatusCamera>();
    std::shared_ptr<FakeSecretBackend> secrets = std::make_shared<FakeSecretBackend>();
    // These are finished options, with the "(default)" mark already in the name; printerOptions,
    // which adds that mark, is tested by itself.
    QList<Option> queues{{u"Canon_SELPHY"_s, u"Canon SELPHY"_s}, {u"Office"_s, u"Office (default)"_s}};
    QList<VideoDeviceInfo> presentDevices;
    int cameraApplied = 0;
};

} // namespace

TEST_F(RemoteSettingsTest, SnapshotWithNothingStored) {
    const BoothSettings settings = make()->snapshot();
    EXPECT_EQ(settings.countdown, 3);
    EXPECT_EQ(settings.copies, 1);
    EXPECT_EQ(settings.idleTimeoutSeconds, 90);
    EXPECT_TRUE(settings.filtersEnabled);
    EXPECT_TRUE(settings.shareEnabled);
    EXPECT_FALSE(settings.autoGif);
    EXPECT_FALSE(settings.saveToPhotos);
    EXPECT_EQ(settings.retakeEachPhoto, false);
    EXPECT_EQ(settings.printMode, Omberly::PrintMode::manual);
    EXPECT_EQ(settings.skinSmoothing, Omberly::SkinSmoothing::off);
    EXPECT_EQ(settings.photosAccess, u"Not allowed yet"_s);
    EXPECT_EQ(settings.printing.printers, queues);
    // Without a stored printer nothing is selected, even though queues are listed.
    EXPECT_EQ(settings.printing.selected, std::nullopt);
    ASSERT_TRUE(settings.camera);
    EXPECT_EQ(settings.camera->choices, (QList<Option>{Option{u"auto"_s, u"Automatic"_s}}));
    EXPECT_EQ(settings.camera->selected, u"auto"_s);
    EXPECT_FALSE(settings.camera->deleteAfterDownload);
    EXPECT_EQ(settings.email.provider, u"resend"_s);
    EXPECT_EQ(settings.email.fromName, EmailConfig().fromName);
    EXPECT_FALSE(settings.email.hasKey);
    EXPECT_FALSE(settings.email.ready);
    EXPECT_EQ(settings.email.queued, 0);
    // When the camera is not offered, the whole section is missing rather than empty.
    EXPECT_FALSE(make(false)->snapshot().camera);
}

// Zero is treated differently by field: a countdown of 0 counts as not set and gives 3, while an
// idle time-out of 0 is a real value and stays. A negative time-out is raised to 0.
TEST_F(RemoteSettingsTest, SnapshotReadsStoredValuesAndTheEngine) {
    const struct {
        const char* key;
        QJsonValue stored;
        // Switches are widened to a number so that they fit in the same table as the counts.
        std::function<qint64(const BoothSettings&)> read;
        qint64 expected;
    } cases[] = {
        {"countdown", 0, [](const BoothSettings& s) { return s.countdown; }, 3},
        {"countdown", 7, [](const BoothSettings& s) { return s.countdown; }, 7},
        {"copies", 1, [](const BoothSettings& s) { return s.copies; }, 1},
        {"copies", 4, [](const BoothSettings& s) { return s.copies; }, 4},
        {"idleTimeout", -5, [](const BoothSettings& s) { return s.idleTimeoutSeconds; }, 0},
        {"idleTimeout", 0, [](const BoothSettings& s) { return s.idleTimeoutSeconds; }, 0},
        {"idleTimeout", 300, [](const BoothSettings& s) { return s.idleTimeoutSeconds; }, 300},
        {"filtersEnabled", false, [](const BoothSettings& s) { return qint64(s.filtersEnabled); }, 0},
        {"autoGif", true, [](const BoothSettings& s) { return qint64(s.autoGif); }, 1},
    };
    // One object serves all the cases, so each snapshot has to read the store afresh rather than
    // keep earlier values.
    const auto settings = make();
    for (const auto& c : cases) {
        f.setDefault(QString::fromLatin1(c.key), c.stored);
        EXPECT_EQ(c.read(settings->snapshot()), c.expected) << c.key;
    }
    f.setDefault(u"printMode"_s, u"automatic"_s);
    f.setDefault(u"skinSmoothing"_s, u"strong"_s);
    SecretStore::set(u"re_123"_s, u"email-api-key"_s);
    f.configureEmail(u"booth@example.org"_s, u"re_123"_s);
    f.engine->mailer().enqueue(u"guest@example.org"_s, f.root.filePath(u"collage.jpg"_s), u"Gala"_s,
                               std::nullopt, std::nullopt);
    // Whether a key is stored is what the mailer last read, off the GUI thread.
    ASSERT_TRUE(finishes(f.engine->mailer().reloadKey()));

    const BoothSettings snapshot = settings->snapshot();
    EXPECT_EQ(snapshot.printMode, Omberly::PrintMode::automatic);
    EXPECT_EQ(snapshot.skinSmoothing, Omberly::SkinSmoothing::strong);
    EXPECT_TRUE(snapshot.email.hasKey);
    EXPECT_TRUE(snapshot.email.ready);
    EXPECT_EQ(snapshot.email.fromAddress, u"booth@example.org"_s);
    EXPECT_EQ(snapshot.email.queued, 1);
}

// The settings object outlives the engine here. Stored values can still be shown, whatever has to
// come from the engine is empty or zero, and a change is refused.
TEST_F(RemoteSettingsTest, SnapshotWithoutTheEngine) {
    f.setDefault(u"countdown"_s, 7);
    const auto settings = make();
    f.engine.reset();
    const BoothSettings snapshot = settings->snapshot();
    EXPECT_EQ(snapshot.countdown, 7);
    EXPECT_EQ(snapshot.photosAccess, std::nullopt);
    EXPECT_FALSE(snapshot.printing.detected);
    EXPECT_EQ(snapshot.camera, std::nullopt);
    EXPECT_EQ(snapshot.email.queued, 0);
    EXPECT_EQ(snapshot.email.lastError, std::nullopt);
    // The automatic choice names no device, so it resolves without the engine; a particular device
    // can't be looked up any more.
    EXPECT_EQ(settings->cameraChoice(u"auto"_s), CameraChoice::automatic());
    EXPECT_EQ(settings->cameraChoice(u"video:usb-1"_s), std::nullopt);
    EXPECT_EQ(applied(settings, BoothSettingsChange{.countdown = 5}), u"The booth isn't ready."_s);
    // Still 7 and not 5: the refusal came before the write.
    EXPECT_EQ(f.defaults->integer(u"countdown"_s), 7);
}

// A stored printer that isn't in the listing is added behind the queues, so that the selection has
// an entry to point at: 2 queues and 1 extra make 3. Its name is taken from the address.
TEST_F(RemoteSettingsTest, StoredPrinterNotListedIsShownLast) {
    const QString address = u"dnssd://Canon%20SELPHY._ipp._tcp.local./?uuid=1"_s;
    f.setDefault(u"printerName"_s, address);
    const auto printing = make()->snapshot().printing;
    EXPECT_EQ(printing.selected, address);
    ASSERT_EQ(printing.printers.size(), 3);
    EXPECT_EQ(printing.printers.last(), (Option{address, u"Canon%20SELPHY._ipp._tcp.local."_s}));

    // A stored printer that is listed must not get a second entry.
    f.setDefault(u"printerName"_s, u"Office"_s);
    EXPECT_EQ(make()->snapshot().printing.printers, queues);
}

TEST_F(RemoteSettingsTest, PrinterNamesAndOptions) {
    const struct {
        QString id;
        QString name;
    } names[] = {
        {u"Canon_SELPHY"_s, u"Canon_SELPHY"_s},
        {u"ipp://printer.local:631/ipp/print"_s, u"printer.local"_s},
        {u"ipp://Studio.Local/x"_s, u"Studio.Local"_s},
        {u"dnssd://Canon%20SELPHY._ipp._tcp.local./?uuid=1"_s, u"Canon%20SELPHY._ipp._tcp.local."_s},
        {u"ipp://admin@[fe80::1]:631/x"_s, u"[fe80::1]"_s},
        {u"file:///tmp/out.pdf"_s, u"file:///tmp/out.pdf"_s}, // no host
        {u"ipp://two words/x"_s, u"ipp://two words/x"_s},     // not an address
        {u"Office Printer"_s, u"Office Printer"_s},
    };
    for (const auto& n : names) {
        EXPECT_EQ(RemoteSettings::printerName(n.id), n.name) << n.id.toStdString();
    }
    // A queue without an identifier couldn't be chosen and is dropped. One without a description
    // is shown by its identifier, and the default queue gets the mark.
    EXPECT_EQ(RemoteSettings::printerOptions({{u""_s, u"Nameless"_s, false},
                                              {u"Office"_s, u""_s, true},
                                              {u"Canon_SELPHY"_s, u"Canon SELPHY"_s, false}}),
              (QList<Option>{{u"Office"_s, u"Office (default)"_s}, {u"Canon_SELPHY"_s, u"Canon SELPHY"_s}}));
}

// The booth offers the queues its printer probe last listed (no print command on the GUI thread),
// and follows the next listing.
TEST_F(RemoteSettingsTest, BoothModeOffersTheSystemsQueuesAndTheCamera) {
    const auto booth = RemoteSettings::forBooth(*f.engine, f.defaults);
    EXPECT_EQ(booth->state, f.engine.get());
    EXPECT_TRUE(booth->offersCamera);
    EXPECT_TRUE(booth->applyCamera);

    const QList<PrintQueue> listed{{u"Photo_4x6"_s, u"Photo printer 4x6"_s, true},
                                   {u"Office"_s, QString(), false}};
    f.printer->setQueues(listed);
    f.engine->refreshPrinter();
    // The listing arrives some time after refreshPrinter returns, so the test waits until the
    // engine holds it; asking the settings earlier could give the previous queues.
    ASSERT_TRUE(EngineTest::settle([&] { return f.engine->printQueues() == listed; }));
    EXPECT_EQ(booth->printers(), (QList<Option>{{u"Photo_4x6"_s, u"Photo printer 4x6 (default)"_s},
                                                {u"Office"_s, u"Office"_s}}));

    f.printer->setQueues({listed.last()});
    f.engine->refreshPrinter();
    ASSERT_TRUE(EngineTest::settle([&] { return f.engine->printQueues().size() == 1; }));
    EXPECT_EQ(booth->printers(), (QList<Option>{{u"Office"_s, u"Office"_s}}));
}

// The label is the camera's name followed by its state, or the name alone when idle. The reason
// for a failure is not passed on: "Unplug it" is shown as "not available".
TEST_F(RemoteSettingsTest, CameraLabels) {
    const struct {
        TetheredDeviceState state;
        QString label;
    } cases[] = {
        {TetheredDeviceState::idle(), u"EOS R6"_s},
        {TetheredDeviceState::connecting(), u"EOS R6 \u00b7 connecting\u2026"_s},
        {TetheredDeviceState::ready(), u"EOS R6 \u00b7 tethered (generic)"_s},
        {TetheredDeviceState::fileTransferOnly(), u"EOS R6 \u00b7 file transfer only"_s},
        {TetheredDeviceState::failed(u"Unplug it"_s), u"EOS R6 \u00b7 not available"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CameraSettingsLabels::label(body(u"ptp:1"_s, u"EOS R6"_s, c.state)), c.label);
    }
}

// Choices come in a fixed order: automatic, tethered cameras, video devices, and last the stored
// choice if it is not among them. A prefix tells the kinds apart, and the rest of the identifier
// may hold colons of its own: "ptp:04a9:32b4:1" becomes "tether:ptp:04a9:32b4:1".
TEST_F(RemoteSettingsTest, CameraSnapshotListsWhatTheBoothSees) {
    CameraStatus status;
    status.stills = u"EOS R6 \u00b7 tethered (generic)"_s;
    status.note = u"Turn the camera on"_s;
    status.tethered = {body(u"ptp:04a9:32b4:1"_s, u"EOS R6"_s, TetheredDeviceState::ready())};
    status.videoDevices = {device(u"usb-1"_s, u"Capture card"_s)};
    camera->report(status);
    // The name is stored with the choice, which is how a camera that is gone can still be listed
    // as "Old Nikon (not connected)".
    CameraPreferences(f.defaults).setChoice(CameraChoice::tethered(u"ptp:gone"_s, u"Old Nikon"_s));
    CameraPreferences(f.defaults).setDeleteAfterDownload(true);
    // Differs from the device in the status, so a list taken from the wrong source would show.
    presentDevices = {device(u"usb-9"_s, u"Not asked"_s)};

    const auto snapshot = make()->cameraSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->choices,
              (QList<Option>{{u"auto"_s, u"Automatic"_s},
                             {u"tether:ptp:04a9:32b4:1"_s, u"EOS R6 \u00b7 tethered (generic)"_s},
                             {u"video:usb-1"_s, u"Capture card"_s},
                             {u"tether:ptp:gone"_s, u"Old Nikon (not connected)"_s}}));
    EXPECT_EQ(snapshot->selected, u"tether:ptp:gone"_s);
    EXPECT_EQ(snapshot->takingPhotos, status.stills);
    EXPECT_EQ(snapshot->note, status.note);
    EXPECT_TRUE(snapshot->deleteAfterDownload);

    // Without devices in the status, the devices present now are listed; without stills, the device.
    camera->report(CameraStatus{});
    const auto bare = make()->cameraSnapshot();
    EXPECT_EQ(bare->choices[1], (Option{u"video:usb-9"_s, u"Not asked"_s}));
    EXPECT_EQ(bare->takingPhotos, f.camera->deviceName());
}

// A change is checked as a whole before its first write. Cases that pair a valid field with a bad
// one, such as countdown 4 with 11 copies, would otherwise leave the valid one behind.
TEST_F(RemoteSettingsTest, RefusedChangesWriteNothing) {
    CameraStatus status;
    status.tethered = {body(u"ptp:1"_s, u"EOS R6"_s, TetheredDeviceState::ready())};
    camera->report(status);
    // This queue is put on the list, so it is refused for its length of 2049 characters and not
    // for being unknown.
    const QString tooLongID(2049, u'q');
    queues.append({tooLongID, u"Long"_s});
    const QString printerRefusal =
        u"That printer isn't one this booth knows. Choose it on the booth first."_s;
    using Email = BoothSettingsChange::EmailChange;
    using Key = BoothSettingsChange::SecretChange;
    // Where two fields are wrong, the sentence shows which check comes first: mailgun with a text
    // of 5000 characters is answered as an unknown service. Service names are matched with their
    // case, so "Resend" is refused although "resend" is known.
    const struct {
        BoothSettingsChange change;
        QString sentence;
        // Turned off in one case: even "auto", which needs no device, is refused when the camera
        // is not offered.
        bool offersCamera = true;
    } cases[] = {
        {{.countdown = 0, .copies = 5}, u"The countdown is 1 to 10 seconds."_s},
        {{.countdown = 11}, u"The countdown is 1 to 10 seconds."_s},
        {{.copies = 0}, u"Copies are 1 to 10."_s},
        {{.countdown = 4, .copies = 11}, u"Copies are 1 to 10."_s},
        {{.idleTimeoutSeconds = -1}, u"The idle timeout is 0 to 3600 seconds."_s},
        {{.idleTimeoutSeconds = 3601}, u"The idle timeout is 0 to 3600 seconds."_s},
        {{.printer = BoothSettingsChange::PrinterChoice::Printer{u"Elsewhere"_s}}, printerRefusal},
        {{.printer = BoothSettingsChange::PrinterChoice::Printer{tooLongID}}, printerRefusal},
        {{.camera = u"tether:ptp:2"_s}, u"That camera isn't connected to the booth any more."_s},
        {{.camera = u"auto"_s}, u"That camera isn't connected to the booth any more."_s, false},
        {{.email = Email{u"mailgun"_s, u"a@b.c"_s, QString(5000, u'x'), {}, {}}},
         u"Unknown email service."_s},
        {{.email = Email{u"Resend"_s, u"a@b.c"_s, {}, {}, {}}}, u"Unknown email service."_s},
        {{.email = Email{u"postmark"_s, u"a@b.c"_s, {}, {}, QString(4001, u'b')}},
         u"That text is too long."_s},
        {{.emailKey = Key::Set{u" \n\t "_s}}, u"That API key doesn't look right."_s},
        {{.emailKey = Key::Set{QString(513, u'k')}}, u"That API key doesn't look right."_s},
        {{.countdown = 5, .emailKey = Key::Set{QString()}}, u"That API key doesn't look right."_s},
    };
    // Taken once before the loop, so that each case is compared with the same untouched state.
    const QByteArray before = everything();
    for (const auto& c : cases) {
        EXPECT_EQ(applied(make(c.offersCamera), c.change), c.sentence);
        EXPECT_EQ(everything(), before) << c.sentence.toStdString();
    }
    EXPECT_EQ(cameraApplied, 0);
}

// One change carries a value for nearly every setting, and each is then looked up under the key
// where it is stored. The effects beyond the store are checked as well: the camera, the idle wait
// and the live event.
TEST_F(RemoteSettingsTest, AppliesEveryFieldWhereTheBoothKeepsIt) {
    CameraStatus status;
    status.videoDevices = {device(u"usb-1"_s, u"Capture card"_s)};
    camera->report(status);
    const BoothSettingsChange change{
        .countdown = 10,
        .copies = 1,
        .idleTimeoutSeconds = 3600,
        .filtersEnabled = false,
        .printMode = Omberly::PrintMode::off,
        .shareEnabled = false,
        .autoGif = true,
        .saveToPhotos = false,
        .retakeEachPhoto = true,
        .skinSmoothing = Omberly::SkinSmoothing::light,
        .printer = BoothSettingsChange::PrinterChoice::Printer{u"Canon_SELPHY"_s},
        .camera = u"video:usb-1"_s,
        .deleteAfterDownload = true,
    };
    // Time moves on first, so that lastActivity equal to now proves a fresh start and not just the
    // moment the engine was made.
    f.clock->advance(std::chrono::minutes(3));
    EXPECT_EQ(applied(make(), change), std::nullopt);

    const auto& d = *f.defaults;
    EXPECT_EQ(d.object(u"countdown"_s), QJsonValue(10));
    // 1 is also what an unset key would give in a snapshot. Reading the stored object shows that
    // the value was really written, and the same goes for saveToPhotos below.
    EXPECT_EQ(d.object(u"copies"_s), QJsonValue(1));
    EXPECT_EQ(d.object(u"idleTimeout"_s), QJsonValue(3600));
    EXPECT_EQ(d.object(u"filtersEnabled"_s), QJsonValue(false));
    EXPECT_EQ(d.object(u"printMode"_s), QJsonValue(u"off"_s));
    EXPECT_EQ(d.object(u"shareEnabled"_s), QJsonValue(false));
    EXPECT_EQ(d.object(u"autoGif"_s), QJsonValue(true));
    EXPECT_EQ(d.object(u"saveToPhotos"_s), QJsonValue(false));
    EXPECT_EQ(d.object(u"retakeEachPhoto"_s), QJsonValue(true));
    EXPECT_EQ(d.object(u"skinSmoothing"_s), QJsonValue(u"light"_s));
    EXPECT_EQ(d.object(u"printerName"_s), QJsonValue(u"Canon_SELPHY"_s));
    EXPECT_EQ(d.object(u"tetherDeleteAfterDownload"_s), QJsonValue(true));
    // The change sent the identifier alone; the name "Capture card" was filled in from the
    // camera's status.
    EXPECT_EQ(CameraPreferences(f.defaults).choice(), CameraChoice::video(u"usb-1"_s, u"Capture card"_s));
    EXPECT_EQ(cameraApplied, 1);
    // The idle wait starts afresh with the new time-out.
    EXPECT_EQ(EngineTest::Access::state(*f.engine).booth.idleTimeout, std::chrono::milliseconds(3600 * 1000));
    EXPECT_EQ(EngineTest::Access::state(*f.engine).booth.lastActivity, f.clock->now());
    // The live event was reloaded with the new defaults.
    EXPECT_EQ(f.engine->liveSettings().countdown, 10);

    // Zero switches the time-out off. It is stored as 0, but the engine holds no time-out at all,
    // since one of zero length would run out at once.
    EXPECT_EQ(applied(make(), {.idleTimeoutSeconds = 0}), std::nullopt);
    EXPECT_EQ(f.defaults->object(u"idleTimeout"_s), QJsonValue(0));
    EXPECT_EQ(EngineTest::Access::state(*f.engine).booth.idleTimeout, std::nullopt);
}

TEST_F(RemoteSettingsTest, PrinterChoice) {
    const auto settings = make();
    EXPECT_EQ(applied(settings, {.printer = BoothSettingsChange::PrinterChoice::Printer{u"Office"_s}}),
              std::nullopt);
    // The printer in force can always be sent again, even when it is no longer listed.
    queues.clear();
    EXPECT_EQ(applied(settings, {.printer = BoothSettingsChange::PrinterChoice::Printer{u"Office"_s}}),
              std::nullopt);
    EXPECT_EQ(applied(settings, {.printer = BoothSettingsChange::PrinterChoice::None{}}), std::nullopt);
    // Choosing no printer removes the key instead of storing an empty name, so the snapshot below
    // shows no selection.
    EXPECT_FALSE(f.defaults->contains(u"printerName"_s));
    const auto printing = settings->snapshot().printing;
    EXPECT_EQ(printing.selected, std::nullopt);
    EXPECT_TRUE(printing.printers.isEmpty());
}

// The body sits right at the length limit: 4000 visible characters pass here, while 4001 were
// refused above. The address is the text that gets trimmed; the spaces around the name and after
// the subject are kept.
TEST_F(RemoteSettingsTest, EmailTextsAreStoredAsSentAndTheSenderTakesThemUp) {
    // Four thousand characters as the user sees them, each two UTF-16 units.
    const QString body = u"e\u0301"_s.repeated(4000);
    const BoothSettingsChange change{
        .email = BoothSettingsChange::EmailChange{u"postmark"_s, u" \tbooth@example.org\u00a0\n"_s,
                                                  u" Booth "_s, u"Hi {event} "_s, body}};
    EXPECT_EQ(applied(make(), change), std::nullopt);
    const EmailConfig stored = EmailConfig::load(*f.defaults);
    EXPECT_EQ(stored.provider, EmailProvider::postmark);
    EXPECT_EQ(stored.fromAddress, u"booth@example.org\u00a0\n"_s) << "spaces and tabs go, line breaks stay";
    EXPECT_EQ(stored.fromName, u" Booth "_s);
    EXPECT_EQ(stored.subject, u"Hi {event} "_s);
    EXPECT_EQ(stored.body, body);
    // The sender holds a configuration of its own, so storing the new one is not enough: it has to
    // be handed over too.
    EXPECT_EQ(f.engine->mailer().config, stored);
}

// A mail queued while no key was available has to go out once the email settings are put right,
// without another mail to set the sender off. lastError is the trace of an attempt: empty before
// the change and set after it.
TEST_F(RemoteSettingsTest, AnEmailChangeStartsSendingWhatIsDue) {
    f.configureEmail(u"booth@example.org"_s, std::nullopt);
    Mailer& mailer = f.engine->mailer();
    // Queued while the sender had no key: nothing could go out.
    mailer.enqueue(u"guest@example.org"_s, f.dataDir() + u"/collage.jpg"_s, u"Party"_s, std::nullopt,
                   std::nullopt);
    // Gives a pending attempt the chance to run, so that the empty lastError below means that
    // nothing was tried.
    QCoreApplication::processEvents();
    ASSERT_FALSE(mailer.lastError());

    // The key is available before the change is applied, so the sender finds one when the change
    // sets it off.
    f.emailKey = u"key"_s;
    const BoothSettingsChange change{
        .email = BoothSettingsChange::EmailChange{u"postmark"_s, u"booth@example.org"_s, u"Booth"_s, u"Hi"_s,
                                                  u"Body"_s}};
    EXPECT_EQ(applied(make(), change), std::nullopt);
    // The fixture's sender is offline, so the attempt leaves its reason behind.
    EXPECT_TRUE(QTest::qWaitFor([&] { return mailer.lastError().has_value(); }, 60000));
}

TEST_F(RemoteSettingsTest, EmailKeyIsStoredTrimmedAndNeverLogged) {
    // 8 + 504 = 512 is the longest key accepted, as 513 is refused above. The white space put
    // around it below doesn't count, because it is trimmed before the length is checked.
    const QString key = u"sk_live_"_s + QString(504, u'Z'); // 512 characters
    // Opened before the key is first used, so that the search at the end covers the accepted, the
    // refused and the failed change.
    EngineTest::LogCapture log;
    f.configureEmail(u"booth@example.org"_s, std::nullopt);
    // Emptied on purpose: the stored configuration has a sender address, so the comparison below
    // fails unless the change hands it over again.
    f.engine->mailer().config = EmailConfig();
    EXPECT_EQ(
        applied(make(), {.emailKey = BoothSettingsChange::SecretChange::Set{u"\n "_s + key + u"\t\n"_s}}),
        std::nullopt);
    EXPECT_EQ(SecretStore::get(u"email-api-key"_s), key);
    // A change of the key alone still hands the sender its configuration again.
    EXPECT_EQ(f.engine->mailer().config, EmailConfig::load(*f.defaults));

    // Refused and failed changes say nothing of the key either.
    applied(make(), {.emailKey = BoothSettingsChange::SecretChange::Set{key + u"!"_s}});
    // The change above was refused for its 513 characters before it reached the store. The next
    // one passes the checks and fails at the write, which is a different path that might log the
    // key.
    secrets->failWrites = true;
    applied(make(), {.emailKey = BoothSettingsChange::SecretChange::Set{key}});
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(u"sk_live_"_s)) << line.toStdString();
    }

    secrets->failWrites = false;
    EXPECT_EQ(applied(make(), {.emailKey = BoothSettingsChange::SecretChange::Remove{}}), std::nullopt);
    EXPECT_EQ(SecretStore::get(u"email-api-key"_s), std::nullopt);
}

// A key the secret store refused was reported as applied, and the console believed the old key gone.
TEST_F(RemoteSettingsTest, AKeyTheSecretStoreRefusesIsReportedAndTheOldKeyStays) {
    ASSERT_TRUE(SecretStore::set(u"old-key"_s, u"email-api-key"_s));
    secrets->failWrites = true;
    // The countdown is written before the key and is not rolled back when the key fails. A caller
    // must therefore not take a returned sentence to mean that nothing has changed.
    EXPECT_EQ(
        applied(make(), {.countdown = 6, .emailKey = BoothSettingsChange::SecretChange::Set{u"new-key"_s}}),
        u"The booth couldn't store the API key; the old key stays in use."_s);
    EXPECT_EQ(SecretStore::get(u"email-api-key"_s), u"old-key"_s);
    EXPECT_EQ(f.defaults->integer(u"countdown"_s), 6) << "what was written before stays";
    EXPECT_EQ(f.engine->liveSettings().countdown, 6);

    secrets->failWrites = false;
    // Removing fails on its own switch and has its own sentence, and here too the old key must
    // remain in place.
    secrets->failRemoves = true;
    EXPECT_EQ(applied(make(), {.emailKey = BoothSettingsChange::SecretChange::Remove{}}),
              u"The booth couldn't remove the API key."_s);
    EXPECT_EQ(SecretStore::get(u"email-api-key"_s), u"old-key"_s);
}

// Settings the store could not write were reported as applied.
TEST_F(RemoteSettingsTest, SettingsTheStoreCannotWriteAreReported) {
    // This has to come before the file is replaced, since afterwards this write would fail as
    // well.
    f.setDefault(u"printerName"_s, u"Office"_s); // so that choosing the default printer has to write
    const QString file = f.defaults->filePath();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file)); // a folder in its place: every write fails
    // These changes cover a number, a switch, the printer, the camera and the email settings, each
    // of which must report a failed write. All of them pass the checks, so the sentence comes from
    // the write and not from a refusal.
    for (const BoothSettingsChange& change :
         {BoothSettingsChange{.countdown = 5}, BoothSettingsChange{.autoGif = true},
          BoothSettingsChange{.printer = BoothSettingsChange::PrinterChoice::None{}},
          BoothSettingsChange{.camera = u"auto"_s},
          BoothSettingsChange{.email = BoothSettingsChange::EmailChange{u"resend"_s, {}, {}, {}, {}}}}) {
        EXPECT_EQ(applied(make(), change), u"The booth couldn't save the settings."_s);
    }
    // The camera is applied after its choice has been stored, so a failed write must leave the
    // running camera alone.
    EXPECT_EQ(cameraApplied, 0);
    QDir(file).removeRecursively();
}

// Turning on saving to photos leads to a single request for access, and that request comes after
// the change has been answered, so the answer does not depend on what is said to it.
TEST_F(RemoteSettingsTest, SavingToPhotosAsksForAccessAfterwards) {
    // During a guest session the live event's reload asks nothing; the change itself still does.
    f.showScreen(Omberly::BoothScreen::review);
    EXPECT_EQ(applied(make(), {.saveToPhotos = true}), std::nullopt);
    EXPECT_EQ(f.photos->requests, 0) << "not before the change has been answered";
    // The request comes from the event loop, so the test lets that run until the count reaches 1.
    // The granted access reaches the engine separately and is waited for by itself.
    EXPECT_TRUE(EngineTest::settle([&] { return f.photos->requests == 1; }));
    EXPECT_TRUE(EngineTest::settle([&] { return f.engine->photosAccess() == PhotoLibraryAccess::allowed; }));
}
