/*
 * Reduces the system's network reports to one online flag and signals when that flag flips. The
 * constructor subscribes to the reports and feeds the current state through the same path as later
 * ones, so mapping and change detection happen in one place. Without network information the flag
 * keeps its initial value, online.
 */
#include "online/Reachability.h"

#include "online/OnlineLog.h"

namespace Snapwell {

namespace {

// The system's network information, loaded once per process; none when no backend could load.
QNetworkInformation* networkInformation() {
    // A failed load is remembered as well: later callers get the same null pointer and no second
    // attempt is made.
    static QNetworkInformation* const information = [] {
        if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            qCInfo(lcOnline).noquote()
                << QStringLiteral("Reachability: no network information here; assuming the network is there");
            return static_cast<QNetworkInformation*>(nullptr);
        }
        return QNetworkInformation::instance();
    }();
    return information;
}

} // namespace

PathReachability::PathReachability(QObject* parent) : Reachability(parent) {
    QNetworkInformation* information = networkInformation();
    if (!information) {
        return;
    }
    // Reports arrive on the GUI thread, in the order the system made them.
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) { report(reachability); });
    // The signal covers only later changes, so the state at start has to be read here. Nobody can
    // be connected to changed() yet, so owners read isOnline() after construction.
    report(information->reachability());
}

bool PathReachability::counts(QNetworkInformation::Reachability reachability) {
    switch (reachability) {
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Unknown:
        return true;
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
        return false;
    }
    return true;
}

void PathReachability::report(QNetworkInformation::Reachability reachability) {
    const bool online = counts(reachability);
    if (online == m_online) {
        return;
    }
    // Stored before the signal, so a slot that calls isOnline() sees the new state.
    m_online = online;
    emit changed(online);
}

} // namespace Snapwell
