#pragma once

#include <QString>

#include <optional>

// The print-limit sums of the result screen, as pure functions of the counts they weigh, so that each
// limit can be checked by itself.
namespace Snapwell::PrintLimits {

struct Counts {
    // A printer answered, the session is a photo one and the live settings print.
    bool photoPrinting = false;
    std::optional<qint64> perEvent;
    std::optional<qint64> perSession;
    qint64 eventPrints = 0;
    qint64 inFlightEventCopies = 0;
    qint64 sessionCopies = 0;
    qint64 inFlightSessionCopies = 0;
    // What the guest chose; none: `settingCopies`, the live settings' copies.
    std::optional<qint64> chosenCopies;
    qint64 settingCopies = 1;

    bool operator==(const Counts&) const = default;
};

// Why no more prints may be made; none while printing is possible or not offered at all.
std::optional<QString> printLimitNote(const Counts& counts);
bool canPrintNow(const Counts& counts);
// The most copies one print may ask for: at most 10, never more than either limit leaves.
qint64 maxPrintCopies(const Counts& counts);
// The copies the next print makes; at least 1.
qint64 printCopies(const Counts& counts);

} // namespace Snapwell::PrintLimits
