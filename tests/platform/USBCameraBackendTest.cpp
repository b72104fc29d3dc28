/*
 * Tests camera detection in two ways. Handmade interface descriptors go through findPTPInterface,
 * which needs no hardware, and the real system backend is then driven on whatever USB the machine
 * has. The second part therefore asserts only what holds with or without a bus.
 */
#include "Platform/USBCameraBackend.h"
#include "Platform/USBCameraDescriptors.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace Platform;

namespace {

// The first value is the endpoint address, whose top bit means device to host; the second is the
// transfer type: 1 isochronous, 2 bulk, 3 interrupt. So 0x81 with 0x02 is endpoint 1, bulk,
// inward.
const USBEndpointDescription kBulkIn{0x81, 0x02};
const USBEndpointDescription kBulkOut{0x02, 0x02};
const USBEndpointDescription kInterruptIn{0x83, 0x03};
const USBEndpointDescription kIsochronousIn{0x84, 0x01};

USBInterfaceDescription interface(quint8 number, quint8 cls, quint8 sub, quint8 protocol,
                                  QList<USBEndpointDescription> endpoints) {
    return {number, cls, sub, protocol, std::move(endpoints)};
}

TEST(USBCameraDescriptors, PictureTransferInterfacesAreFoundByClassAndEndpoints) {
    const auto stillImage = interface(0, 6, 1, 1, {kBulkIn, kBulkOut, kInterruptIn});
    // The endpoints stand in a different order than above, so they must be matched by direction
    // and type, not by position.
    const auto vendor = interface(0, 0xFF, 0, 0, {kBulkOut, kInterruptIn, kBulkIn});
    const auto massStorage = interface(0, 8, 6, 0x50, {kBulkIn, kBulkOut});
    // The interface number, followed by the bulk in, bulk out and interrupt in addresses.
    const PTPInterface expected{0, 0x81, 0x02, 0x83};
    const struct {
        const char* what;
        QList<USBInterfaceDescription> interfaces;
        // Decides the outcome only for class 0xFF: the same descriptor is accepted with 0x04B0 and
        // refused with 0x1234, while a still-image interface is accepted with 0x1234 too.
        quint16 vendor;
        std::optional<PTPInterface> found;
    } cases[] = {
        {"still-image class", {stillImage}, 0x1234, expected},
        {"vendor class on a camera maker's body", {vendor}, 0x04B0, expected},
        {"vendor class on anything else", {vendor}, 0x1234, std::nullopt},
        {"mass storage", {massStorage}, 0x04CB, std::nullopt},
        {"still-image class without its event pipe",
         {interface(0, 6, 1, 1, {kBulkIn, kBulkOut, kIsochronousIn})},
         0x04A9,
         std::nullopt},
        {"still-image class of another protocol",
         {interface(0, 6, 1, 2, {kBulkIn, kBulkOut, kInterruptIn})},
         0x04A9,
         std::nullopt},
        {"second interface",
         {massStorage, interface(2, 6, 1, 1, {kInterruptIn, kBulkOut, kBulkIn})},
         0x054C,
         PTPInterface{2, 0x81, 0x02, 0x83}},
        {"nothing", {}, 0x04A9, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findPTPInterface(c.interfaces, c.vendor), c.found) << c.what;
    }
    EXPECT_TRUE(isCameraMaker(0x04A9));
    EXPECT_FALSE(isCameraMaker(0x046D));
}

// No test machine has a camera on USB (most have no USB bus at all): the system backend must still
// answer every call at once and cleanly.
TEST(LibUSBCameraBackend, WithoutABodyEveryCallEndsCleanly) {
    const auto backend = USBCameraBackend::system();
    ASSERT_TRUE(backend);
    USBCameraInfo missing;
    missing.key = QStringLiteral("99-9.9@127");
    missing.vendorID = 0x04B0;
    missing.isCamera = true;
    const auto opened = backend->open(missing);
    EXPECT_FALSE(opened.transport);
    // An absent device must not be reported as a busy one.
    EXPECT_FALSE(opened.heldByAnotherProgram);
    EXPECT_FALSE(opened.errorText.isEmpty());

    // The list may well be empty; a device that is found must have a key.
    for (const USBCameraInfo& found : backend->devices()) {
        EXPECT_FALSE(found.key.isEmpty());
    }
    const bool watching = backend->startMonitoring();
    QCoreApplication::processEvents();
    backend->stopMonitoring();
    // Watching may be refused on a machine without USB, but then the status line has to say
    // something.
    if (!watching) {
        EXPECT_FALSE(backend->statusLine().isEmpty());
    }
}

} // namespace
