#pragma once

#include "online/HTTPTransport.h"

namespace Snapwell {

// True when the error says the network is not there (no route, refused, lost, timed out, no name,
// failed secure connection): the job waits for the network instead of counting a failure.
bool meansOffline(const TransportError& error);

} // namespace Snapwell
