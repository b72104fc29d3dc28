#include "link/LinkServer.h"

namespace Snapwell {

NoDeviceLinkServer::NoDeviceLinkServer(QObject* parent)
    : LinkServer(parent), m_pairing(new PairingStore(this)) {}

} // namespace Snapwell
