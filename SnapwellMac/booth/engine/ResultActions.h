#pragma once

#include "booth/engine/AppState.h"

#include <QString>

#include <optional>

namespace Snapwell {

// What the result screen does for the whole party: prints, with the bookkeeping of copies in the
// printer and of jobs that end after the guest left, and the link behind the QR code. Part of the
// engine; GUI thread.
class ResultActions {
public:
    ResultActions(AppState& engine, EngineState& state);

    // The print sheet, else the working collage, else the archived one; none when none exists.
    std::optional<QString> printFileURL() const;
    void printCollage();
    // A print job's outcome, on the GUI thread; `token` is the session the job was made for.
    void printFinished(bool ok, qint64 copies, const QString& eventID, const std::optional<QString>& session,
                       qint64 token);
    // The automatic print of this result, once per session.
    void autoPrintIfWanted();
    // The guest's link (online when the event uploads, else the local gallery) and its QR code.
    // `asked`: the guest asked for it; without a network address they are told why nothing comes.
    void publishLink(bool asked = false);

private:
    AppState& m_engine;
    EngineState& m_state;
};

} // namespace Snapwell
