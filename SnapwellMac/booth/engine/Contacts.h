#pragma once

#include "booth/engine/AppState.h"

#include <QCoroTask>
#include <QPointer>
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
    // Queues the result for the address; the guest is told "Sending it to …" (and the contact is
    // written) once the outbox holds the e-mail on disk, or that it could not be queued.
    void sendEmail(const QString& address, const ContactConsent& consent);
    void leavePhone(const QString& number, const ContactConsent& consent);
    // E-mails handed to the mailer whose outbox write has not answered yet.
    int queueing() const { return m_queueing; }

private:
    void setNote(const QString& note);
    static QCoro::Task<> queueEmail(QPointer<AppState> engine, Contacts* self, QString email, QString eventID,
                                    QString session, EventStore::Consent record, QString attachment,
                                    QString eventName, std::optional<QString> accentHex,
                                    std::optional<QString> link, qint64 token);

    AppState& m_engine;
    EngineState& m_state;
    int m_queueing = 0;
};

} // namespace Snapwell
