#pragma once

#include <QNetworkInformation>
#include <QObject>

namespace Snapwell {

// Whether the network is usable, and a signal on every change. Used on the GUI thread only.
class Reachability : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isOnline() const = 0;

signals:
    // Only when the state changes, with the new state: a report that leaves it as it was tells nobody.
    void changed(bool online);
};

// The system's view of the network through QNetworkInformation. Where no backend loads (no network
// manager, a container), the network is assumed to be there: the uploads then find out for themselves.
class PathReachability final : public Reachability {
    Q_OBJECT

public:
    explicit PathReachability(QObject* parent = nullptr);

    bool isOnline() const override { return m_online; }

    // Whether a reported state counts as online: only "online" and "unknown" (nothing to go by) do.
    static bool counts(QNetworkInformation::Reachability reachability);
    // One report of the system.
    void report(QNetworkInformation::Reachability reachability);

private:
    bool m_online = true;
};

} // namespace Snapwell
