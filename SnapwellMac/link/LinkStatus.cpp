/*
 * Sets up the pairing store and name for a booth that never listens.
 */
#include "link/LinkStatus.h"

#include "link/LinkListening.h"
#include "link/PairingStore.h"

namespace Snapwell {

NoDeviceLinkServer::NoDeviceLinkServer(QObject* parent)
    : LinkStatus(parent), m_pairing(new PairingStore(this)), m_boothName(LinkListening::localBoothName()) {}

// Read once at construction, so a later rename doesn't show.
QString NoDeviceLinkServer::boothName() const {
    return m_boothName;
}

} // namespace Snapwell
