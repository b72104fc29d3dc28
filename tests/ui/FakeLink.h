#pragma once

// A link status whose guest screen and pairing the test drives, for the booth window's tests.

#include "link/LinkConnection.h"
#include "link/LinkStatus.h"
#include "link/PairingStore.h"

namespace LinkTest {

class FakeConnection : public Snapwell::LinkConnection {
public:
    void close() override { ++closes; }
    int closes = 0;
};

// A pending pairing as the banner shows it: the device's name and the code it must enter.
inline Snapwell::PairingStore::Pending pendingPairing(const QString& deviceName, const QString& code) {
    Snapwell::PairingStore::Pending pending;
    pending.deviceName = deviceName;
    pending.code = code;
    return pending;
}

// A pairing store the test puts a pending pairing into.
class FakePairingStore : public Snapwell::PairingStore {
public:
    using PairingStore::PairingStore;
    // A device named `deviceName` (its ID the same) asks at `now`: it gets `code`, valid for the code's
    // lifetime, and the window opens for the usual time unless it is open already.
    void startPairing(const QString& deviceName, const QString& code,
                      const QDateTime& now = QDateTime::currentDateTimeUtc()) {
        Snapwell::PairingStore::Pending pending = pendingPairing(deviceName, code);
        pending.deviceID = deviceName;
        pending.expires = now.addMSecs(static_cast<qint64>(codeLifetime * 1000));
        if (!isOpen(now)) {
            setPairingOpenUntil(now.addMSecs(static_cast<qint64>(pairingWindow * 1000)));
        }
        setPending(pending);
    }
};

// A booth link that never listens, whose guest screen the test connects and disconnects.
class FakeLinkStatus : public Snapwell::NoDeviceLinkServer {
public:
    std::optional<Display> display() const override { return m_display; }
    std::optional<double> previewFPSShown() const override { return m_fps; }
    Snapwell::LinkConnection* active() const override { return m_display ? m_connection : nullptr; }
    Snapwell::PairingStore& pairing() const override { return *m_pairing; }
    FakePairingStore& fakePairing() const { return *m_pairing; }
    // The device of the pending pairing waits at its prompt until the test sends it away.
    QSet<QString> pairingDevices() const override {
        const auto& pending = m_pairing->pending();
        if (!pending || m_gone.contains(pending->deviceID)) {
            return {};
        }
        return {pending->deviceID};
    }
    void deviceLeft(const QString& deviceID) {
        m_gone.insert(deviceID);
        emit pairingDevicesChanged();
    }
    void deviceBack(const QString& deviceID) {
        m_gone.remove(deviceID);
        emit pairingDevicesChanged();
    }

    void connectDisplay(const QString& name, FakeConnection* connection = nullptr,
                        QDateTime connectedAt = QDateTime::currentDateTimeUtc()) {
        m_display = Display{name, connectedAt};
        m_connection = connection;
        emit displayChanged();
        emit activeChanged();
    }
    void disconnectDisplay() {
        m_display.reset();
        m_connection = nullptr;
        emit displayChanged();
        emit activeChanged();
    }
    void setFPS(std::optional<double> fps) {
        m_fps = fps;
        emit previewFPSShownChanged();
    }

private:
    std::optional<Display> m_display;
    std::optional<double> m_fps;
    FakeConnection* m_connection = nullptr;
    FakePairingStore* m_pairing = new FakePairingStore(this);
    QSet<QString> m_gone;
};

} // namespace LinkTest
