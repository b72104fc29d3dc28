/*
 * Hashes a branding by handing it to the shared record hashing.
 */
#include "Omberly/EventBranding.h"

namespace Omberly {

size_t qHash(const EventBranding& branding, size_t seed) {
    return hashRecord(seed, branding);
}

} // namespace Omberly
