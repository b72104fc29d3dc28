#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace Snapwell {

// One device connection of the link.
class LinkConnection {
public:
    virtual ~LinkConnection() = default;
    // Schedules the close and returns at once; the server handles the ended connection afterwards.
    virtual void close() = 0;
};

// The store of paired devices and of the pairing in progress. GUI thread only.
class PairingStore : public QObject {
    Q_OBJECT
public:
    // The device that is pairing now.
    struct Pending {
        QString deviceName;
        QString code; // what the device must enter; six characters
        friend bool operator==(const Pending&, const Pending&) = default;
    };

    explicit PairingStore(QObject* parent = nullptr) : QObject(parent) {}

    const std::optional<Pending>& pending() const { return m_pending; }
    // Ends any pairing window, so that no pairing is open afterwards.
    void closePairing();

signals:
    void pendingChanged();

protected:
    void setPending(std::optional<Pending> pending);

private:
    std::optional<Pending> m_pending;
};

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
