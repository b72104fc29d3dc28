/*
 * Checks the rules that turn a stored camera choice and the lists of present devices into
 * decisions: which bodies to connect, which one takes stills, which video device shows the
 * preview, and when a video device takes the stills itself. Inputs are plain values built by small
 * helpers, and results are compared directly, so no hardware or event loop is involved. The first
 * two tests share the constant list kBodies and depend on its order and states. List order matters
 * in the code under test too, since ties go to the earlier entry.
 */
#include "camera/CameraSelection.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using Snapwell::CameraChoice;
using Snapwell::TetheredCameraInfo;
using Snapwell::TetheredDeviceState;
using Snapwell::VideoDeviceInfo;
namespace CameraSelection = Snapwell::CameraSelection;

namespace {

constexpr qint64 kCanon = 0x04A9;
constexpr qint64 kNikon = 0x04B0;

TetheredCameraInfo body(const char* id, const char* name, TetheredDeviceState state, qint64 vendor = kCanon) {
    return {QString::fromUtf8(id), QString::fromUtf8(name), std::move(state), vendor};
}

// The defaults describe a device that isn't external and names no maker or model, so a test spells
// out only the trait it is about.
VideoDeviceInfo device(const char* id, const char* name, const char* manufacturer = "", bool external = false,
                       const char* modelID = "") {
    VideoDeviceInfo info;
    info.id = QString::fromUtf8(id);
    info.name = QString::fromUtf8(name);
    info.manufacturer = QString::fromUtf8(manufacturer);
    info.isExternal = external;
    info.modelID = QString::fromUtf8(modelID);
    return info;
}

// Turning the pick into a list makes "nothing picked" an ordinary empty list, which compares with
// the expected value and prints readably on failure.
QStringList ids(const std::optional<VideoDeviceInfo>& picked) {
    return picked ? QStringList{picked->id} : QStringList{};
}

// The first body is still connecting and the two after it are ready. This separates "first in the
// list" from "first ready": automatic stills must pass over "a" and pick "b".
const QList<TetheredCameraInfo> kBodies = {
    body("a", "Canon EOS R6", TetheredDeviceState::connecting()),
    body("b", "Nikon Z 6", TetheredDeviceState::ready(), kNikon),
    body("c", "Canon EOS 90D", TetheredDeviceState::ready()),
};

TEST(CameraSelection, BodiesToConnectFollowTheChoice) {
    using Set = QSet<QString>;
    // State plays no part in connecting: "a" is included although it isn't ready yet.
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::automatic(), kBodies),
              (Set{u"a"_s, u"b"_s, u"c"_s}));
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::tethered(u"c"_s, u"Canon EOS 90D"_s), kBodies),
              Set{u"c"_s});
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::tethered(u"z"_s, u"Gone"_s), kBodies), Set{});
    // The video identifier equals a body's identifier on purpose. The kind of choice must decide,
    // not the text alone.
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::video(u"a"_s, u"x"_s), kBodies), Set{});
    // A bare "tether:" chooses the empty identifier, which only a body with that identifier matches.
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::tethered(u""_s, u""_s), kBodies), Set{});
    const QList<TetheredCameraInfo> withEmpty = {body("", "Odd", TetheredDeviceState::idle())};
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::tethered(u""_s, u""_s), withEmpty), Set{u""_s});
}

TEST(CameraSelection, StillsBodyIsTheFirstReadyOneThatFitsTheChoice) {
    auto stills = [](const CameraChoice& choice, const QList<TetheredCameraInfo>& bodies) {
        const auto picked = CameraSelection::stillsBody(choice, bodies);
        return picked ? picked->id : QStringLiteral("<none>");
    };
    EXPECT_EQ(stills(CameraChoice::automatic(), kBodies), u"b"_s);
    EXPECT_EQ(stills(CameraChoice::tethered(u"c"_s, u""_s), kBodies), u"c"_s);
    EXPECT_EQ(stills(CameraChoice::tethered(u"a"_s, u""_s), kBodies),
              u"<none>"_s); // chosen but still connecting
    // "b" is a ready body, yet a video choice must not select it even with the same identifier.
    EXPECT_EQ(stills(CameraChoice::video(u"b"_s, u""_s), kBodies), u"<none>"_s);
    EXPECT_EQ(stills(CameraChoice::automatic(), {}), u"<none>"_s);
}

TEST(CameraSelection, BrandWordsComeFromTheVendorAndTheNamesFirstWord) {
    struct Case {
        qint64 vendor;
        const char* name;
        QStringList words;
    };
    // Words from the vendor number come first, then the name's first word, trimmed and
    // lower-cased, if it has at least four characters. An unknown vendor adds nothing, so "Leica
    // SL2" gives only "leica". Repeats are kept, as "Canon EOS R6" shows with "canon" twice.
    const Case cases[] = {
        {0x04A9, "EOS R6", {u"canon"_s, u"eos"_s}}, // three letters: a model, not a brand
        {0x04A9, "Canon EOS R6", {u"canon"_s, u"eos"_s, u"canon"_s}},
        {0x04B0, "Nikon Z 6", {u"nikon"_s, u"nikon"_s}},
        {0x04CB, "X-T4", {u"fujifilm"_s, u"x-t4"_s}}, // four characters are enough
        {0x04CB, "GFX 100", {u"fujifilm"_s}},
        {0x04DA, "DC-S5", {u"panasonic"_s, u"lumix"_s, u"dc-s5"_s}},
        {0x054C, "  ILCE-7M3  ", {u"sony"_s, u"ilce-7m3"_s}},
        {0x07B4, "OM-1", {u"olympus"_s, u"om system"_s, u"om-1"_s}},
        {0x1234, "Leica SL2", {u"leica"_s}},
        {0x1234, "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CameraSelection::brandWords(c.vendor, QString::fromUtf8(c.name)), c.words) << c.name;
    }
}

TEST(CameraSelection, PreviewDeviceForABody) {
    const TetheredCameraInfo canon = body("c", "Canon EOS 90D", TetheredDeviceState::ready());
    const VideoDeviceInfo builtIn = device("mac", "FaceTime HD Camera", "Apple");
    const VideoDeviceInfo capture = device("cap", "USB Video", "MACROSILICON", true);
    const VideoDeviceInfo utility = device("util", "EOS Webcam Utility", "Canon", true);
    const VideoDeviceInfo utilityUpper = device("util2", "Canon UTILITY cam", "", true);
    const VideoDeviceInfo hdmi = device("hdmi", "Cam Link 4K", "Elgato", true);
    const VideoDeviceInfo canonByName = device("eos", "EOS HDMI", "", true);
    // The model text carries the vendor number in decimal: 0x04A9 is 4 * 256 + 169 = 1193, which
    // matches the Canon body although the device's name says nothing.
    const VideoDeviceInfo canonByVendor =
        device("vid", "Generic", "", true, "UVC Camera VendorID_1193 ProductID_1");
    const VideoDeviceInfo otherVendor = device("vid2", "Generic", "", true, "VendorID_11930");

    struct Case {
        const char* what;
        std::optional<QString> previewID;
        QList<VideoDeviceInfo> devices;
        QStringList picked;
    };
    // A stored id wins if its device is present. Otherwise the first device in list order that
    // matches the body by name or vendor number is taken, with utilities passed over, so neither
    // kind of match outranks the other. Then comes the first external device, and finally the
    // first of the list. "EOS Webcam Utility" contains a brand word and still loses to "Cam Link
    // 4K".
    const Case cases[] = {
        {"stored id wins", QStringLiteral("mac"), {capture, canonByName, builtIn}, {u"mac"_s}},
        {"unknown stored id is ignored", QStringLiteral("gone"), {builtIn, canonByName}, {u"eos"_s}},
        {"no devices", std::nullopt, {}, {}},
        {"vendor number before a later name match",
         std::nullopt,
         {builtIn, canonByVendor, canonByName},
         {u"vid"_s}},
        {"a name match before a later vendor number", std::nullopt, {canonByName, canonByVendor}, {u"eos"_s}},
        {"vendor number must match exactly", std::nullopt, {otherVendor, builtIn}, {u"vid2"_s}},
        {"utility devices are skipped by name",
         std::nullopt,
         {builtIn, hdmi, utility, utilityUpper},
         {u"hdmi"_s}},
        {"utility devices only as the last resort", std::nullopt, {utility, builtIn}, {u"util"_s}},
        {"first external device", std::nullopt, {builtIn, hdmi, capture}, {u"hdmi"_s}},
        {"first device", std::nullopt, {builtIn, device("x", "Other")}, {u"mac"_s}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(CameraSelection::previewDevice(c.previewID, canon, c.devices)), c.picked) << c.what;
    }
}

TEST(CameraSelection, VideoTakesStillsOnlyWithoutABodyAndWithoutABodyChosen) {
    const auto ready = body("c", "Canon EOS 90D", TetheredDeviceState::ready());
    EXPECT_FALSE(CameraSelection::videoTakesStills(CameraChoice::automatic(), ready));
    // A ready body takes the stills even when a video device is the chosen camera.
    EXPECT_FALSE(CameraSelection::videoTakesStills(CameraChoice::video(u"v"_s, u""_s), ready));
    EXPECT_TRUE(CameraSelection::videoTakesStills(CameraChoice::automatic(), std::nullopt));
    EXPECT_TRUE(CameraSelection::videoTakesStills(CameraChoice::video(u"v"_s, u""_s), std::nullopt));
    // A chosen body that isn't ready must not be replaced by a video device, or the picture would
    // come from a camera the user didn't pick.
    EXPECT_FALSE(CameraSelection::videoTakesStills(CameraChoice::tethered(u"c"_s, u""_s), std::nullopt));
}

} // namespace
