/*
 * Runs a table of print counts through the four functions that decide whether a guest may print,
 * how many copies, and which message explains a refusal. Each row fills one Counts, which all four
 * functions read, so a row shows that their answers agree. Copies in flight are added to those
 * already printed before a limit is compared.
 */
#include "booth/engine/PrintLimits.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using Snapwell::PrintLimits::Counts;
namespace PrintLimits = Snapwell::PrintLimits;

TEST(PrintLimits, NotesCopiesAndWhetherToPrint) {
    struct Case {
        const char* name;
        bool photoPrinting;
        std::optional<qint64> eventLimit;
        std::optional<qint64> sessionLimit;
        qint64 eventPrints, inFlightEvent, sessionCopies, inFlightSession;
        std::optional<qint64> chosen;
        std::optional<QString> note;
        qint64 maxCopies;
        // Stays at 1 or more even in rows where maxCopies is 0, so a refusal shows in the note and
        // in canPrintNow, not here.
        qint64 copies;
    };
    // With an event limit of 10, 6 printed and 1 in flight, 3 remain, so a choice of 8 is cut to
    // 3. Without limits the ceiling is 10.
    const Case cases[] = {
        {"event limit reached with a copy in flight", true, 5, std::nullopt, 4, 1, 0, 0, std::nullopt,
         u"All of this event's prints have been used."_s, 0, 1},
        {"one per session, one in flight", true, std::nullopt, 1, 0, 0, 0, 1, std::nullopt,
         u"One print per session."_s, 0, 1},
        {"three per session, all counted", true, std::nullopt, 3, 0, 0, 3, 0, std::nullopt,
         u"That's the 3 prints for this session."_s, 0, 1},
        {"two per session before printing", true, std::nullopt, 2, 0, 0, 0, 0, std::nullopt, std::nullopt, 2,
         2},
        {"two per session after two", true, std::nullopt, 2, 0, 0, 2, 0, 5,
         u"That's the 2 prints for this session."_s, 0, 1},
        {"no limits, 25 chosen", true, std::nullopt, std::nullopt, 40, 3, 9, 1, 25, std::nullopt, 10, 10},
        {"event limit tested first", true, 2, 1, 2, 0, 1, 0, std::nullopt,
         u"All of this event's prints have been used."_s, 0, 1},
        {"event limit leaves three", true, 10, std::nullopt, 6, 1, 0, 0, 8, std::nullopt, 3, 3},
        {"chosen zero", true, std::nullopt, std::nullopt, 0, 0, 0, 0, 0, std::nullopt, 10, 1},
        // Without photo printing there is no note either, whatever the counts say.
        {"no printing, session limit reached", false, std::nullopt, 1, 0, 0, 1, 0, std::nullopt, std::nullopt,
         0, 1},
    };
    for (const Case& c : cases) {
        Counts counts;
        counts.photoPrinting = c.photoPrinting;
        counts.perEvent = c.eventLimit;
        counts.perSession = c.sessionLimit;
        counts.eventPrints = c.eventPrints;
        counts.inFlightEventCopies = c.inFlightEvent;
        counts.sessionCopies = c.sessionCopies;
        counts.inFlightSessionCopies = c.inFlightSession;
        counts.chosenCopies = c.chosen;
        // Used when nothing is chosen. A chosen 0 still counts as a choice and gives 1, not 2.
        counts.settingCopies = 2;
        EXPECT_EQ(PrintLimits::printLimitNote(counts), c.note) << c.name;
        EXPECT_EQ(PrintLimits::canPrintNow(counts), c.photoPrinting && !c.note) << c.name;
        EXPECT_EQ(PrintLimits::maxPrintCopies(counts), c.maxCopies) << c.name;
        EXPECT_EQ(PrintLimits::printCopies(counts), c.copies) << c.name;
    }
}
