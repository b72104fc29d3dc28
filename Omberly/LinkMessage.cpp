/*
 * Turns a link message into JSON bytes and back, leaving the format to BoothJSON's coders.
 */
#include "Omberly/LinkMessage.h"

#include "Omberly/BoothJSON.h"

namespace Omberly {

QByteArray LinkMessage::encoded() const {
    return BoothJSON::compactEncoder().encode(*this);
}

LinkMessage LinkMessage::decode(const QByteArray& json) {
    return BoothJSON::decoder().decode<LinkMessage>(json);
}

} // namespace Omberly
