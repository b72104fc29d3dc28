#include "link/LinkServer.h"

namespace Snapwell {

void PairingStore::closePairing() {
    setPending(std::nullopt);
}

void PairingStore::setPending(std::optional<Pending> pending) {
    if (pending == m_pending) {
        return;
    }
    m_pending = std::move(pending);
    emit pendingChanged();
}

NoDeviceLinkServer::NoDeviceLinkServer(QObject* parent)
    : LinkServer(parent), m_pairing(new PairingStore(this)) {}

} // namespace Snapwell
