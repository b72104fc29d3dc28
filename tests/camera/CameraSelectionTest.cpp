#include "camera/CameraSelection.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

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

QStringList ids(const std::optional<VideoDeviceInfo>& picked) {
    return picked ? QStringList{picked->id} : QStringList{};
}

const QList<TetheredCameraInfo> kBodies = {
    body("a", "Canon EOS R6", TetheredDeviceState::connecting()),
    body("b", "Nikon Z 6", TetheredDeviceState::ready(), kNikon),
    body("c", "Canon EOS 90D", TetheredDeviceState::ready()),
};

TEST(CameraSelection, BodiesToConnectFollowTheChoice) {
    using Set = QSet<QString>;
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::automatic(), kBodies), (Set{"a", "b", "c"}));
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::tethered("c", "Canon EOS 90D"), kBodies),
              Set{"c"});
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::tethered("z", "Gone"), kBodies), Set{});
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::video("a", "x"), kBodies), Set{});
    // A bare "tether:" chooses the empty identifier, which only a body with that identifier matches.
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::tethered("", ""), kBodies), Set{});
    const QList<TetheredCameraInfo> withEmpty = {body("", "Odd", TetheredDeviceState::idle())};
    EXPECT_EQ(CameraSelection::bodiesToConnect(CameraChoice::tethered("", ""), withEmpty), Set{""});
}

TEST(CameraSelection, StillsBodyIsTheFirstReadyOneThatFitsTheChoice) {
    auto stills = [](const CameraChoice& choice, const QList<TetheredCameraInfo>& bodies) {
        const auto picked = CameraSelection::stillsBody(choice, bodies);
        return picked ? picked->id : QStringLiteral("<none>");
    };
    EXPECT_EQ(stills(CameraChoice::automatic(), kBodies), "b");
    EXPECT_EQ(stills(CameraChoice::tethered("c", ""), kBodies), "c");
    EXPECT_EQ(stills(CameraChoice::tethered("a", ""), kBodies), "<none>"); // chosen but still connecting
    EXPECT_EQ(stills(CameraChoice::video("b", ""), kBodies), "<none>");
    EXPECT_EQ(stills(CameraChoice::automatic(), {}), "<none>");
}

TEST(CameraSelection, BrandWordsComeFromTheVendorAndTheNamesFirstWord) {
    struct Case {
        qint64 vendor;
        const char* name;
        QStringList words;
    };
    const Case cases[] = {
        {0x04A9, "EOS R6", {"canon", "eos"}}, // three letters: a model, not a brand
        {0x04A9, "Canon EOS R6", {"canon", "eos", "canon"}},
        {0x04B0, "Nikon Z 6", {"nikon", "nikon"}},
        {0x04CB, "X-T4", {"fujifilm", "x-t4"}}, // four characters are enough
        {0x04CB, "GFX 100", {"fujifilm"}},
        {0x04DA, "DC-S5", {"panasonic", "lumix", "dc-s5"}},
        {0x054C, "  ILCE-7M3  ", {"sony", "ilce-7m3"}},
        {0x07B4, "OM-1", {"olympus", "om system", "om-1"}},
        {0x1234, "Leica SL2", {"leica"}},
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
    const VideoDeviceInfo canonByVendor =
        device("vid", "Generic", "", true, "UVC Camera VendorID_1193 ProductID_1");
    const VideoDeviceInfo otherVendor = device("vid2", "Generic", "", true, "VendorID_11930");

    struct Case {
        const char* what;
        std::optional<QString> previewID;
        QList<VideoDeviceInfo> devices;
        QStringList picked;
    };
    const Case cases[] = {
        {"stored id wins", QStringLiteral("mac"), {capture, canonByName, builtIn}, {"mac"}},
        {"unknown stored id is ignored", QStringLiteral("gone"), {builtIn, canonByName}, {"eos"}},
        {"no devices", std::nullopt, {}, {}},
        {"vendor number before a later name match",
         std::nullopt,
         {builtIn, canonByVendor, canonByName},
         {"vid"}},
        {"a name match before a later vendor number", std::nullopt, {canonByName, canonByVendor}, {"eos"}},
        {"vendor number must match exactly", std::nullopt, {otherVendor, builtIn}, {"vid2"}},
        {"utility devices are skipped by name",
         std::nullopt,
         {builtIn, hdmi, utility, utilityUpper},
         {"hdmi"}},
        {"utility devices only as the last resort", std::nullopt, {utility, builtIn}, {"util"}},
        {"first external device", std::nullopt, {builtIn, hdmi, capture}, {"hdmi"}},
        {"first device", std::nullopt, {builtIn, device("x", "Other")}, {"mac"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(CameraSelection::previewDevice(c.previewID, canon, c.devices)), c.picked) << c.what;
    }
}

TEST(CameraSelection, VideoTakesStillsOnlyWithoutABodyAndWithoutABodyChosen) {
    const auto ready = body("c", "Canon EOS 90D", TetheredDeviceState::ready());
    EXPECT_FALSE(CameraSelection::videoTakesStills(CameraChoice::automatic(), ready));
    EXPECT_FALSE(CameraSelection::videoTakesStills(CameraChoice::video("v", ""), ready));
    EXPECT_TRUE(CameraSelection::videoTakesStills(CameraChoice::automatic(), std::nullopt));
    EXPECT_TRUE(CameraSelection::videoTakesStills(CameraChoice::video("v", ""), std::nullopt));
    EXPECT_FALSE(CameraSelection::videoTakesStills(CameraChoice::tethered("c", ""), std::nullopt));
}

} // namespace
