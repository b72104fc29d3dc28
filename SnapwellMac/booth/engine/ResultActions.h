#pragma once

#include "booth/engine/EngineState.h"
#include "booth/engine/SessionHost.h"

#include <QString>

#include <optional>

namespace Snapwell {

// What the result screen does for the whole party: prints, with the bookkeeping of copies in the
// printer and of jobs that end after the guest left, and the link behind the QR code. Part of the
// engine; GUI thread.
class ResultActions {
public:
    ResultActions(SessionHost& engine, ResultState& state);

    // A new session prints afresh; what an earlier one left in the event's counts stays.
    void startSession();
    // What every result starts from, within its session: no prints, no link.
    void startResult();
    // The live event's prints as its record counts them.
    void setEventPrints(qint64 prints) { m_state.eventPrints = prints; }
    // The copies the guest chose for the next print.
    void chooseCopies(qint64 copies);

    // The print sheet, else the working collage, else the archived one; none when none exists.
    std::optional<QString> printFileURL() const;
    void printCollage();
    // A print job's outcome, on the GUI thread; `token` is the session the job was made for.
    void printFinished(bool ok, qint64 copies, const QString& eventID, const std::optional<QString>& session,
                       qint64 token);
    // The automatic print of this result, once per session.
    void autoPrintIfWanted();
    // The guest's link (online when the event uploads, else the local gallery) and its QR code.
    // `asked`: the guest asked for it; without a network address the note that tells them why nothing
    // comes is returned.
    std::optional<QString> publishLink(bool asked = false);

private:
    SessionHost& m_engine;
    ResultState& m_state;
};

} // namespace Snapwell
