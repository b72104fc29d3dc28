/*
 * Tells errors that mean the network is gone from the rest, first by the transport's own code,
 * then by Qt's.
 */
#include "online/TransportErrors.h"

namespace Snapwell {

bool meansOffline(const TransportError& error) {
    switch (error.code()) {
    case TransportError::Code::timedOut:
        return true;
    case TransportError::Code::badServerResponse:
        return false;
    // Only this code goes on to the second switch, where Qt's error decides.
    case TransportError::Code::network:
        break;
    }
    switch (error.networkError()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    // Errors not listed above, such as a missing page, don't count as being offline.
    default:
        return false;
    }
}

} // namespace Snapwell
