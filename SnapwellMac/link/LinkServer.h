#pragma once

#include "link/LinkConnection.h"
#include "link/PairingStore.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace Snapwell {

// What the booth window reads of the booth-side link server: the paired guest screen and its
// connection. Everything is read and published on the GUI thread.
class LinkServer : public QObject {
    Q_OBJECT
public:
    // The iPad that is the guest screen now.
    struct Display {
        QString name;
        QDateTime connectedAt;
        friend bool operator==(const Display&, const Display&) = default;
    };

    using QObject::QObject;

    virtual std::optional<Display> display() const = 0;
    // Frames per second of the live preview currently reported for the guest screen.
    virtual std::optional<double> previewFPSShown() const = 0;
    // The connection of the current guest screen; not owned.
    virtual LinkConnection* active() const = 0;
    // Fixed for the server's life.
    virtual PairingStore& pairing() const = 0;

signals:
    void displayChanged();
    void previewFPSShownChanged();
    void activeChanged();
};

// The booth's link server while the device link is not built: it never listens, so no device is ever
// paired or connected, and the booth shows its guest screens itself.
class NoDeviceLinkServer : public LinkServer {
    Q_OBJECT
public:
    explicit NoDeviceLinkServer(QObject* parent = nullptr);

    std::optional<Display> display() const override { return std::nullopt; }
    std::optional<double> previewFPSShown() const override { return std::nullopt; }
    LinkConnection* active() const override { return nullptr; }
    PairingStore& pairing() const override { return *m_pairing; }

private:
    PairingStore* m_pairing;
};

} // namespace Snapwell
