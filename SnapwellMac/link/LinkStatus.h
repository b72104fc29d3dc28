#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace Snapwell {

class LinkConnection;
class PairingStore;

// What the booth window shows of the device link: the guest screen and the consoles connected, whether
// and where the booth listens, and the pairing store the window pairs and forgets devices through. The
// booth's link server is one; a booth without the device link is another, and the window's tests stand
// in fakes of their own.
class LinkStatus : public QObject {
    Q_OBJECT
public:
    // The iPad that is the guest screen now.
    struct Display {
        QString name;
        QDateTime connectedAt;
        QString deviceID{};
        friend bool operator==(const Display&, const Display&) = default;
    };

    // A connected remote console.
    struct Console {
        QUuid id; // its connection's
        QString deviceID;
        QString name;
        QDateTime connectedAt;
        friend bool operator==(const Console&, const Console&) = default;
    };

    using QObject::QObject;

    virtual std::optional<Display> display() const = 0;
    virtual QList<Console> consoles() const = 0;
    // The guest screen's preview rate while there is a guest screen.
    virtual std::optional<double> previewFPSShown() const = 0;
    // The guest screen's connection; not owned. The dashboard's "Disconnect" closes it.
    virtual LinkConnection* active() const = 0;
    virtual std::optional<quint16> port() const = 0;
    virtual bool isListening() const = 0;
    virtual std::optional<QString> lastError() const = 0;
    virtual std::optional<QString> fingerprint() const = 0;
    virtual QString boothName() const = 0;
    virtual PairingStore& pairing() const = 0;
    // The devices at the booth's pairing prompt now: each has a connection open that was asked for the
    // code and has neither paired, been refused nor gone. A pending code is worth showing only while
    // its device is among them.
    virtual QSet<QString> pairingDevices() const = 0;

signals:
    void displayChanged();
    void consolesChanged();
    void portChanged();
    void isListeningChanged();
    void lastErrorChanged();
    void fingerprintChanged();
    void previewFPSShownChanged();
    void activeChanged();
    void pairingDevicesChanged();
};

// A booth without the device link: it never listens, so no device is ever paired or connected, and the
// booth shows its guest screens itself. Pairing is kept in memory.
class NoDeviceLinkServer : public LinkStatus {
    Q_OBJECT
public:
    explicit NoDeviceLinkServer(QObject* parent = nullptr);

    std::optional<Display> display() const override { return std::nullopt; }
    QList<Console> consoles() const override { return {}; }
    std::optional<double> previewFPSShown() const override { return std::nullopt; }
    LinkConnection* active() const override { return nullptr; }
    std::optional<quint16> port() const override { return std::nullopt; }
    bool isListening() const override { return false; }
    std::optional<QString> lastError() const override { return std::nullopt; }
    std::optional<QString> fingerprint() const override { return std::nullopt; }
    QString boothName() const override;
    PairingStore& pairing() const override { return *m_pairing; }
    QSet<QString> pairingDevices() const override { return {}; }

private:
    PairingStore* m_pairing;
    QString m_boothName;
};

} // namespace Snapwell
