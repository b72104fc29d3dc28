/*
 * Weighs finished and in-flight copies against the event and session limits, keeping no state of
 * its own.
 */
#include "booth/engine/PrintLimits.h"

#include <algorithm>

namespace Snapwell::PrintLimits {

namespace {
// At most this many copies are offered for one print, whatever the limits leave.
constexpr qint64 kMaxCopiesPerPrint = 10;
} // namespace

std::optional<QString> printLimitNote(const Counts& counts) {
    if (!counts.photoPrinting) {
        return std::nullopt;
    }
    // Copies in the printer count as used: with a limit of 100, 97 printed and 3 in flight already
    // refuse.
    if (counts.perEvent && counts.eventPrints + counts.inFlightEventCopies >= *counts.perEvent) {
        return QStringLiteral("All of this event's prints have been used.");
    }
    if (const auto limit = counts.perSession;
        limit && counts.sessionCopies + counts.inFlightSessionCopies >= *limit) {
        if (*limit == 1) {
            return QStringLiteral("One print per session.");
        }
        return QStringLiteral("That's the %1 prints for this session.").arg(*limit);
    }
    return std::nullopt;
}

bool canPrintNow(const Counts& counts) {
    return counts.photoPrinting && !printLimitNote(counts);
}

qint64 maxPrintCopies(const Counts& counts) {
    qint64 available = kMaxCopiesPerPrint;
    if (counts.perEvent) {
        // May go below zero when the event is over its limit; the returns below raise that to 0.
        available =
            std::min(*counts.perEvent - counts.eventPrints - counts.inFlightEventCopies, kMaxCopiesPerPrint);
    }
    if (counts.perSession) {
        return std::max<qint64>(
            0, std::min(*counts.perSession - counts.sessionCopies - counts.inFlightSessionCopies, available));
    }
    return std::max<qint64>(0, available);
}

qint64 printCopies(const Counts& counts) {
    const qint64 wanted = counts.chosenCopies.value_or(counts.settingCopies);
    if (wanted < 1) {
        return 1;
    }
    // With 5 wanted and 3 left this gives 3; with none left it still gives 1, so refusing a print
    // is up to canPrintNow.
    return std::min(wanted, std::max<qint64>(maxPrintCopies(counts), 1));
}

} // namespace Snapwell::PrintLimits
