/*
 * Runs the V4L2 backend against temporary folders that take the place of /dev and sysfs, so no
 * camera is needed. Listing, opening and monitoring go through an instance built on such a folder,
 * while usbFacts and stableID are called statically with the root to search. The helpers build
 * files and symbolic links along with their parent folders. Several tests change the tree between
 * calls and ask again, so their steps depend on their order.
 */
#include "Platform/SystemV4L2Backend.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

using Platform::SystemV4L2Backend;

namespace {

// Creates missing parent folders and replaces an existing file, as WriteOnly truncates. A short
// write counts as failure; an empty text succeeds and leaves an empty file.
bool writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The target is stored as given, so a relative one is resolved from the folder that holds the
// link. Linking fails if something already has the link's name.
bool link(const QString& target, const QString& linkPath) {
    QDir().mkpath(QFileInfo(linkPath).path());
    return QFile::link(target, linkPath);
}

} // namespace

TEST(SystemV4L2Backend, FilesThatAreNotCaptureDevicesAreSkipped) {
    QTemporaryDir dev;
    // This file has a proper node name but is no device, while the next has a name without a
    // number; neither may be listed.
    ASSERT_TRUE(writeText(dev.filePath(QStringLiteral("video0")), "not a device"));
    ASSERT_TRUE(writeText(dev.filePath(QStringLiteral("videoX")), "not a node name"));
    SystemV4L2Backend backend(dev.path(), dev.path());
    EXPECT_TRUE(backend.devices().isEmpty());
}

TEST(SystemV4L2Backend, OpeningAMissingDeviceSaysWhy) {
    QTemporaryDir dev;
    SystemV4L2Backend backend(dev.path(), dev.path());
    Platform::V4L2DeviceInfo missing;
    missing.path = dev.filePath(QStringLiteral("video7"));
    const auto result = backend.open(missing);
    EXPECT_EQ(result.stream, nullptr);
    // The error is the errno value of the failed open, so callers can tell a missing node from
    // other failures.
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_FALSE(result.errorText.isEmpty());

    // A file that answers no video requests is refused, not streamed from.
    ASSERT_TRUE(writeText(missing.path, "plain file"));
    const auto plain = backend.open(missing);
    EXPECT_EQ(plain.stream, nullptr);
    EXPECT_NE(plain.error, 0);
}

TEST(SystemV4L2Backend, USBFactsComeFromTheDeviceAboveTheVideoNode) {
    QTemporaryDir sys;
    // Mirrors the sysfs layout: 1-2 is the USB device, 1-2:1.0 its interface, and the video node
    // lies below that. Vendor and manufacturer belong to the device, so a lookup must climb above
    // the interface.
    const QString usbDevice = sys.filePath(QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-2"));
    const QString interface = usbDevice + QStringLiteral("/1-2:1.0");
    const QString node = interface + QStringLiteral("/video4linux/video0");
    ASSERT_TRUE(QDir().mkpath(node));
    ASSERT_TRUE(writeText(usbDevice + QStringLiteral("/idVendor"), "046d\n"));
    ASSERT_TRUE(writeText(usbDevice + QStringLiteral("/manufacturer"), "Logitech\n"));
    // Points at the interface, which has no idVendor of its own; reading only the link's target
    // would find nothing.
    ASSERT_TRUE(link(interface, node + QStringLiteral("/device")));
    ASSERT_TRUE(link(node, sys.filePath(QStringLiteral("class/video4linux/video0"))));

    struct Case {
        const char* removable; // nullptr: the attribute is absent
        bool fixed;
    };
    // Only "fixed" marks a built-in port. An unknown or absent attribute counts as not fixed, and
    // the trailing newline must not spoil the comparison.
    const Case cases[] = {{"removable\n", false}, {"fixed\n", true}, {"unknown\n", false}, {nullptr, false}};
    for (const Case& c : cases) {
        // Removes the previous case's file, without which the absent case would still read
        // "unknown".
        QFile::remove(usbDevice + QStringLiteral("/removable"));
        if (c.removable) {
            ASSERT_TRUE(writeText(usbDevice + QStringLiteral("/removable"), c.removable));
        }
        const auto facts = SystemV4L2Backend::usbFacts(sys.path(), QStringLiteral("video0"));
        // The text "046d" is read as hexadecimal, giving 1133 in decimal.
        EXPECT_EQ(facts.vendorID, 0x046d);
        EXPECT_EQ(facts.manufacturer, QStringLiteral("Logitech"));
        EXPECT_EQ(facts.fixedPort, c.fixed) << (c.removable ? c.removable : "absent");
    }

    // A camera that is not on USB (a capture card on PCI) has no vendor to report.
    const QString pciNode =
        sys.filePath(QStringLiteral("devices/pci0000:00/0000:03:00.0/video4linux/video1"));
    ASSERT_TRUE(QDir().mkpath(pciNode));
    // The added ".." leads from the video4linux folder to the PCI device itself, above which no
    // idVendor exists.
    ASSERT_TRUE(link(QFileInfo(pciNode).path() + QStringLiteral("/.."), pciNode + QStringLiteral("/device")));
    ASSERT_TRUE(link(pciNode, sys.filePath(QStringLiteral("class/video4linux/video1"))));
    EXPECT_EQ(SystemV4L2Backend::usbFacts(sys.path(), QStringLiteral("video1")).vendorID, std::nullopt);

    // A vendor file holding something else is ignored.
    ASSERT_TRUE(writeText(usbDevice + QStringLiteral("/idVendor"), "not hex"));
    EXPECT_EQ(SystemV4L2Backend::usbFacts(sys.path(), QStringLiteral("video0")).vendorID, std::nullopt);
    // No class entry exists for video9, and that also yields an empty result, not an error.
    EXPECT_EQ(SystemV4L2Backend::usbFacts(sys.path(), QStringLiteral("video9")).vendorID, std::nullopt);
}

TEST(SystemV4L2Backend, StableIDsPreferUdevLinks) {
    QTemporaryDir dev;
    const QString node = dev.filePath(QStringLiteral("video2"));
    ASSERT_TRUE(writeText(node, ""));
    ASSERT_TRUE(writeText(dev.filePath(QStringLiteral("video3")), ""));
    const QString bus = QStringLiteral("usb-0000:00:14.0-2");
    const QString card = QStringLiteral("C920");

    // With no udev links yet, the ID is the bus and the card name joined by a colon.
    EXPECT_EQ(SystemV4L2Backend::stableID(dev.path(), node, bus, card),
              QStringLiteral("usb-0000:00:14.0-2:C920"));
    // Without a bus the card name alone would not tell two equal cameras apart, so the node path
    // is used.
    EXPECT_EQ(SystemV4L2Backend::stableID(dev.path(), node, QString(), card), node);

    // Relative as udev writes them: from v4l/by-path, two steps up lead back to the folder with
    // video2.
    ASSERT_TRUE(link(QStringLiteral("../../video2"),
                     dev.filePath(QStringLiteral("v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0"))));
    EXPECT_EQ(SystemV4L2Backend::stableID(dev.path(), node, bus, card),
              QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0-video-index0"));

    // A by-id link to another node. It must be passed over, so links have to be matched by their
    // target and not by being present.
    ASSERT_TRUE(link(QStringLiteral("../../video3"),
                     dev.filePath(QStringLiteral("v4l/by-id/usb-Other-video-index0"))));
    ASSERT_TRUE(
        link(QStringLiteral("../../video2"),
             dev.filePath(QStringLiteral("v4l/by-id/usb-046d_HD_Pro_Webcam_C920_8A1B-video-index0"))));
    // The by-path link still exists, so this shows the full preference: by-id, by-path, bus with
    // card, then node path.
    EXPECT_EQ(SystemV4L2Backend::stableID(dev.path(), node, bus, card),
              QStringLiteral("usb-046d_HD_Pro_Webcam_C920_8A1B-video-index0"));
}

TEST(SystemV4L2Backend, MonitoringIsSharedAndEnds) {
    QTemporaryDir dev;
    SystemV4L2Backend backend(dev.path(), dev.path());
    // Without a udev netlink socket (some containers) watching is refused, never fatal.
    const bool first = backend.startMonitoring();
    // A second start while the first is in force must give the same answer, whether or not
    // watching is possible here.
    EXPECT_EQ(backend.startMonitoring(), first);
    backend.stopMonitoring();
    backend.stopMonitoring();
    backend.stopMonitoring(); // one too many does no harm
}
