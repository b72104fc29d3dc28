#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

namespace Platform {

// What discovery reads from a USB configuration: its interfaces (every alternate setting counts as one)
// and their endpoints.
struct USBEndpointDescription {
    quint8 address = 0;    // bit 7 set: device to host
    quint8 attributes = 0; // low two bits: 2 bulk, 3 interrupt
};

struct USBInterfaceDescription {
    quint8 number = 0;
    quint8 interfaceClass = 0;
    quint8 subclass = 0;
    quint8 protocol = 0;
    QList<USBEndpointDescription> endpoints;
};

// The endpoints of a picture-transfer interface.
struct PTPInterface {
    quint8 number = 0;
    quint8 bulkIn = 0;
    quint8 bulkOut = 0;
    quint8 interrupt = 0;
    friend bool operator==(const PTPInterface&, const PTPInterface&) = default;
};

// The first interface that speaks picture transfer: still-image class 6/1/1, or vendor class 0xFF on a
// camera maker's device, in both cases with a bulk-in, a bulk-out and an interrupt-in endpoint.
std::optional<PTPInterface> findPTPInterface(const QList<USBInterfaceDescription>& interfaces,
                                             quint16 vendorID);

// Canon, Nikon, Fujifilm and Sony: the makers whose bodies the booth knows.
bool isCameraMaker(quint16 vendorID);

} // namespace Platform
