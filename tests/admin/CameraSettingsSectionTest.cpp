/*
 * Checks the camera part of the admin settings pane against a fake camera source, from the
 * picker's option list to what gets stored and shown. A test hands a CameraStatus to the fixture,
 * which sends it through the fake source to the CameraManager inside the engine; the pane then
 * reflects it. Input goes the other way: picker choices and switch clicks must end up in the
 * stored preferences, in the recorded apply hook or in the source's reselection count. The pane is
 * built on first use, so whether a status is published before or after that decides if a test
 * covers the initial fill or a live update.
 */
#include "admin/CameraSettingsSection.h"
#include "AdminTestSupport.h"
#include "admin/AdminForm.h"
#include "admin/SettingsPane.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "camera/CameraPreferences.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace Snapwell;
using namespace AdminTest;
using namespace Qt::Literals::StringLiterals;
using Option = CameraSettingsSection::Option;

namespace {

// A camera source that reports a status the test sets, and counts the reselections it is asked for.
class StatusSource : public EngineTest::FakeCameraSource, public CameraStatusReporting {
public:
    void reselect() override { ++reselections; }
    void publish(const CameraStatus& status) { emit statusChanged(status); }
    int reselections = 0;
};

// The state is fixed to Ready, so tests vary only the id, name and vendor number. With the numbers
// used below, hasNikon is true for a body with 0x04B0 and false for one with 0x04CB.
TetheredCameraInfo body(const QString& id, const QString& name, qint64 vendor) {
    return TetheredCameraInfo{id, name, TetheredDeviceState{TetheredDeviceState::Ready{}}, vendor};
}

VideoDeviceInfo device(const QString& id, const QString& name) {
    VideoDeviceInfo info;
    info.id = id;
    info.name = name;
    return info;
}

// Member order matters here. The source comes before admin because admin's setup callback hands it
// to the CameraManager, and the pane comes last so that it is destroyed before the state, link and
// hooks it was built from.
struct CameraFixture {
    CameraFixture()
        : admin([this](EngineTest::EngineFixture& engine) {
              engine.camera = std::make_unique<CameraManager>(source, u"Camera"_s);
          }) {
        admin.state().camera().start();
    }
    // Spins after emitting, so that work the status sets off can run before the caller checks the
    // pane.
    void publish(const CameraStatus& status) {
        source->publish(status);
        EngineTest::spin(5);
    }
    SettingsPane& pane() {
        if (!m_pane) {
            m_pane = std::make_unique<SettingsPane>(admin.state(), admin.link, recorder.hooks());
            m_pane->resize(1000, 800);
            m_pane->show();
            // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used
            // in a function that returns a reference. A pane that fails to build is reported, and
            // the test carries on.
            EXPECT_TRUE(built(*m_pane));
        }
        return *m_pane;
    }
    CameraSettingsSection& section() { return pane().camera(); }
    // Setting the index from code does not make a QComboBox emit activated, which is reserved for
    // a user's pick, so the signal is emitted by hand to imitate one.
    void choose(int index) {
        QComboBox* picker = section().cameraPicker();
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }

    std::shared_ptr<StatusSource> source = std::make_shared<StatusSource>();
    AdminFixture admin;
    RecordingHooks recorder;

private:
    std::unique_ptr<SettingsPane> m_pane;
};

// Gives a picker of three rows: 0 is automatic, 1 the tethered body and 2 the video device. The
// stills text names the tethered body, so that body counts as the one taking the photos.
CameraStatus twoCameras() {
    CameraStatus status;
    status.stills = u"Nikon Z6 (tethered)"_s;
    status.preview = u"HDMI capture"_s;
    status.tethered = {body(u"ptp:04b0:0001"_s, u"Nikon Z6"_s, 0x04B0)};
    status.videoDevices = {device(u"v1"_s, u"HDMI capture"_s)};
    status.diagnostics = {u"USB: 1 body"_s};
    return status;
}

} // namespace

TEST(CameraSettingsSection, TheCameraPickersOptions) {
    CameraStatus status;
    status.tethered = {body(u"b1"_s, u"Fujifilm X-T4"_s, 0x04CB)};
    const QList<VideoDeviceInfo> devices{device(u"v1"_s, u"Webcam"_s)};
    const QList<Option> listed{{u"Automatic"_s, u"auto"_s},
                               {u"Fujifilm X-T4 \u00b7 tethered (generic)"_s, u"tether:b1"_s},
                               {u"Webcam"_s, u"video:v1"_s}};
    EXPECT_EQ(CameraSettingsSection::cameraOptions(status, devices, CameraChoice::automatic()), listed);
    EXPECT_EQ(
        CameraSettingsSection::cameraOptions(status, devices, CameraChoice::video(u"v1"_s, u"Webcam"_s)),
        listed);
    // A stored camera that is not plugged in stays selectable under its name.
    EXPECT_EQ(
        CameraSettingsSection::cameraOptions(status, devices, CameraChoice::tethered(u"b9"_s, u"Canon R6"_s))
            .last(),
        (Option{u"Canon R6 (not connected)"_s, u"tether:b9"_s}));
    // With no stored name the label is just the suffix, leading space included; the id still
    // identifies the choice.
    EXPECT_EQ(CameraSettingsSection::cameraOptions({}, {}, CameraChoice::tethered(u"b9"_s, {})).last(),
              (Option{u" (not connected)"_s, u"tether:b9"_s}));
    EXPECT_TRUE(CameraSettingsSection::hasNikon(twoCameras()));
    EXPECT_FALSE(CameraSettingsSection::hasNikon(status));
    EXPECT_TRUE(CameraSettingsSection::tetheredActive(twoCameras()));
    // Without a stills source in the status, the second argument is the fallback name, and "No
    // camera" appears only when that is missing too.
    EXPECT_EQ(CameraSettingsSection::takingPhotos({}, std::nullopt), u"No camera"_s);
    EXPECT_EQ(CameraSettingsSection::takingPhotos({}, u"Fake camera"_s), u"Fake camera"_s);
}

TEST(CameraSettingsSection, ChoosingAConnectedCameraStoresItAndAppliesIt) {
    CameraFixture f;
    f.publish(twoCameras());
    CameraSettingsSection& section = f.section();
    ASSERT_EQ(section.cameraPicker()->count(), 3);
    f.choose(1);
    // One preferences object serves both checks: it reads through to the shared defaults, so it
    // also sees the second choice written after it was made.
    const CameraPreferences stored(f.admin.engine.defaults);
    EXPECT_EQ(stored.choice(), CameraChoice::tethered(u"ptp:04b0:0001"_s, u"Nikon Z6"_s));
    EXPECT_EQ(f.recorder.cameraApplies, 1);
    f.choose(2);
    EXPECT_EQ(stored.choice(), CameraChoice::video(u"v1"_s, u"HDMI capture"_s));
    EXPECT_EQ(f.recorder.cameraApplies, 2);
    EXPECT_TRUE(section.problem()->isHidden());
}

TEST(CameraSettingsSection, ACameraUnpluggedBeforeTheChoiceIsNotStoredNorShownAsChosen) {
    CameraFixture f;
    f.publish(twoCameras());
    // The section is fetched while both cameras are still listed, so the empty status that follows
    // reaches a pane that is already showing them.
    CameraSettingsSection& section = f.section();
    f.publish(CameraStatus{});
    // Calls choose directly with the option's id, since the picker need not hold that row any
    // longer. The id has colons of its own: "tether:" is the prefix and "ptp:04b0:0001" the
    // camera.
    section.choose(u"tether:ptp:04b0:0001"_s);
    EXPECT_EQ(CameraPreferences(f.admin.engine.defaults).choice(), CameraChoice::automatic());
    EXPECT_EQ(f.recorder.cameraApplies, 0);
    EXPECT_EQ(section.problem()->text(), u"That camera isn't connected to the booth any more."_s);
    EXPECT_EQ(section.cameraPicker()->currentData().toString(), u"auto"_s);
}

TEST(CameraSettingsSection, AStoreThatRefusesTheChoiceLeavesTheStoredOneShown) {
    CameraFixture f;
    f.publish(twoCameras());
    CameraSettingsSection& section = f.section();
    // The settings file cannot be written: a folder stands in its place.
    const QString file = f.admin.engine.defaults->filePath();
    // The file must go first, as mkpath cannot make a folder where a file stands. A missing file
    // is fine, so only mkpath is asserted.
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    f.choose(1);
    QDir(file).removeRecursively();
    EXPECT_EQ(section.problem()->text(), u"The booth couldn't save the settings."_s);
    // f.choose(1) had already moved the picker to the camera's row, so reading "auto" here proves
    // the section put it back.
    EXPECT_EQ(section.cameraPicker()->currentData().toString(), u"auto"_s);
}

TEST(CameraSettingsSection, RowsFollowTheStatus) {
    CameraFixture f;
    // Builds the pane before any status is published, so the checks further down cover rows
    // appearing and disappearing in an open pane. isVisibleTo asks about visibility relative to
    // the pane, whether or not the pane itself is on screen.
    CameraSettingsSection& section = f.section();
    // No video device, no body: no upside-down, no card or Nikon switch, no preview picker.
    EXPECT_FALSE(section.upsideDownSwitch()->isVisibleTo(&f.pane()));
    EXPECT_FALSE(section.deleteAfterSwitch()->isVisibleTo(&f.pane()));
    EXPECT_FALSE(section.liveViewSwitch()->isVisibleTo(&f.pane()));
    EXPECT_FALSE(section.previewPicker()->isVisibleTo(&f.pane()));

    f.publish(twoCameras());
    EXPECT_TRUE(section.upsideDownSwitch()->isVisibleTo(&f.pane()));
    EXPECT_TRUE(section.deleteAfterSwitch()->isVisibleTo(&f.pane()));
    EXPECT_TRUE(section.liveViewSwitch()->isVisibleTo(&f.pane()));
    EXPECT_TRUE(section.previewPicker()->isVisibleTo(&f.pane()));
    // The automatic row plus the one video device.
    EXPECT_EQ(section.previewPicker()->count(), 2);

    // A body that is listed but not taking the photos: the card switch, no preview picker.
    CameraStatus listedOnly = twoCameras();
    listedOnly.stills = u"Webcam"_s;
    listedOnly.tethered = {body(u"b2"_s, u"Sony A7"_s, 0x054C)};
    f.publish(listedOnly);
    EXPECT_TRUE(section.deleteAfterSwitch()->isVisibleTo(&f.pane()));
    EXPECT_FALSE(section.previewPicker()->isVisibleTo(&f.pane()));
    EXPECT_FALSE(section.liveViewSwitch()->isVisibleTo(&f.pane()));
}

TEST(CameraSettingsSection, SwitchesAndThePreviewDevice) {
    CameraFixture f;
    f.publish(twoCameras());
    CameraSettingsSection& section = f.section();
    // The notifier is shared rather than tied to one preferences object, so the spy has to be in
    // place before the first click. Two clicks turn the picture over and back: two signals, and
    // the stored value ends as false.
    QSignalSpy turned(CameraPreferences::notifier(), &CameraPreferencesNotifier::orientationChanged);
    click(section.upsideDownSwitch());
    click(section.upsideDownSwitch());
    EXPECT_EQ(turned.count(), 2);
    EXPECT_FALSE(CameraPreferences(f.admin.engine.defaults).upsideDown());

    click(section.deleteAfterSwitch());
    EXPECT_TRUE(CameraPreferences(f.admin.engine.defaults).deleteAfterDownload());

    // Counted from here because earlier setup may already have asked for reselections. Picking the
    // device, going back to automatic and the live view click each add one, giving before + 3.
    const int before = f.source->reselections;
    section.previewPicker()->setCurrentIndex(1);
    emit section.previewPicker()->activated(1);
    EXPECT_EQ(f.admin.engine.defaults->string(CameraPreferences::Keys::cameraPreviewID), u"v1"_s);
    section.previewPicker()->setCurrentIndex(0);
    emit section.previewPicker()->activated(0);
    // The automatic preview removes the key rather than storing an empty text.
    EXPECT_FALSE(f.admin.engine.defaults->contains(CameraPreferences::Keys::cameraPreviewID));
    EXPECT_EQ(f.source->reselections, before + 2);

    click(section.liveViewSwitch());
    EXPECT_TRUE(CameraPreferences(f.admin.engine.defaults).vendorLiveView());
    EXPECT_EQ(f.source->reselections, before + 3);
}

TEST(CameraSettingsSection, WhatLumaboSeesRefreshesEachTimeItOpens) {
    CameraFixture f;
    f.publish(twoCameras());
    CameraSettingsSection& section = f.section();
    const int before = f.source->reselections;
    click(section.diagnosticsGroup()->toggle());
    // The SDK lines can arrive after the group opens, so they are waited for; the USB line comes
    // from the published status.
    ASSERT_TRUE(waitFor([&] { return section.diagnosticsText().contains(u"Canon SDK: no SDK library"_s); }));
    EXPECT_TRUE(section.diagnosticsText().startsWith(u"USB: 1 body\n"_s));
    EXPECT_TRUE(section.diagnosticsText().contains(u"(not in use: generic USB path)"_s));
    click(section.diagnosticsGroup()->toggle());
    EXPECT_TRUE(section.diagnosticsText().contains(u"Canon SDK"_s));
    click(section.diagnosticsGroup()->toggle());
    // Opened, closed, opened again: only the two openings ask the source to reselect, and closing
    // keeps the text already gathered.
    EXPECT_EQ(f.source->reselections, before + 2);
}
