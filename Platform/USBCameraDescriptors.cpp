/*
 * Picks out of a USB device's interface descriptions the one to use for picture transfer, and
 * collects its endpoint addresses. An interface must first match by its class codes, where the
 * vendor class counts only together with a vendor ID from a fixed list, and must then have all
 * three endpoints. The code works only on the values passed in and keeps no state between calls.
 */
#include "Platform/USBCameraDescriptors.h"

#include <algorithm>
#include <iterator>

namespace Platform {

namespace {

constexpr quint8 kStillImageClass = 6;
constexpr quint8 kStillImageSubclass = 1;
constexpr quint8 kPTPProtocol = 1;
constexpr quint8 kVendorClass = 0xFF;
constexpr quint8 kDirectionIn = 0x80;
constexpr quint8 kTypeMask = 0x03;
constexpr quint8 kBulk = 2;
constexpr quint8 kInterrupt = 3;
constexpr quint16 kCameraMakers[] = {0x04A9, 0x04B0, 0x04CB, 0x054C};

} // namespace

bool isCameraMaker(quint16 vendorID) {
    return std::find(std::begin(kCameraMakers), std::end(kCameraMakers), vendorID) != std::end(kCameraMakers);
}

std::optional<PTPInterface> findPTPInterface(const QList<USBInterfaceDescription>& interfaces,
                                             quint16 vendorID) {
    for (const USBInterfaceDescription& interface : interfaces) {
        const bool stillImage = interface.interfaceClass == kStillImageClass &&
                                interface.subclass == kStillImageSubclass &&
                                interface.protocol == kPTPProtocol;
        // The vendor class says nothing about the protocol behind it, so the vendor ID has to
        // narrow it down.
        const bool vendorClass = interface.interfaceClass == kVendorClass && isCameraMaker(vendorID);
        if (!stillImage && !vendorClass) {
            continue;
        }
        PTPInterface found;
        found.number = interface.number;
        for (const USBEndpointDescription& endpoint : interface.endpoints) {
            const quint8 type = endpoint.attributes & kTypeMask;
            const bool in = (endpoint.address & kDirectionIn) != 0;
            // Zero means "not found yet", so the first endpoint of each kind wins. Address 0x81
            // with attributes 2 becomes `bulkIn`, 0x02 with attributes 2 becomes `bulkOut`.
            if (type == kBulk && in && !found.bulkIn) {
                found.bulkIn = endpoint.address;
            } else if (type == kBulk && !in && !found.bulkOut) {
                found.bulkOut = endpoint.address;
            } else if (type == kInterrupt && in && !found.interrupt) {
                found.interrupt = endpoint.address;
            }
        }
        // An incomplete interface is passed over; `found` starts afresh for the next one, so
        // endpoints of two interfaces never mix.
        if (found.bulkIn && found.bulkOut && found.interrupt) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace Platform
