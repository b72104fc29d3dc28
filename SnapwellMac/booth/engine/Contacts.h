#pragma once

#include "booth/engine/AppState.h"

#include <QString>

#include <optional>

namespace Snapwell {

// The contacts a guest leaves on the result screen: an e-mail of the result, a phone number for the
// host, each with the consent the event asks for. Addresses and numbers never reach a log line. Part of
// the engine; GUI thread.
class Contacts {
public:
    Contacts(AppState& engine, EngineState& state);

    // The consent record for the live event's texts; none (and a note for the guest) when refused.
    std::optional<EventStore::Consent> consentRecord(const ContactConsent& consent);
    void sendEmail(const QString& address, const ContactConsent& consent);
    void leavePhone(const QString& number, const ContactConsent& consent);

private:
    void setNote(const QString& note);

    AppState& m_engine;
    EngineState& m_state;
};

} // namespace Snapwell
