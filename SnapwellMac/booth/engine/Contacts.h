#pragma once

#include "Omberly/ContactConsent.h"
#include "booth/engine/EngineState.h"
#include "booth/engine/SessionHost.h"
#include "storage/EventStore.h"

#include <QCoroTask>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <memory>
#include <optional>

namespace Snapwell {

using Omberly::ContactConsent;

// The contacts a guest leaves on the result screen: an e-mail of the result, a phone number for the
// host, each with the consent the event asks for. Addresses and numbers never reach a log line. Part of
// the engine; GUI thread. The contacts file is written on the engine's file work, its one writer.
class Contacts {
public:
    Contacts(SessionHost& engine, ContactState& state);

    // The consent record for the live event's texts; none (and a note for the guest) when refused.
    std::optional<EventStore::Consent> consentRecord(const ContactConsent& consent);
    // Queues the result for the address; the guest is told "Sending it to …" (and the contact is
    // written) once the outbox holds the e-mail on disk, or that it could not be queued. The future
    // finishes once the guest has been told, about this address and no other.
    QFuture<void> sendEmail(const QString& address, const ContactConsent& consent);
    // Writes the number for the host; the guest is told "Thanks!" once it is in the contacts file, or
    // that it could not be saved (and keeps what they typed). The future as for `sendEmail`.
    QFuture<void> leavePhone(const QString& number, const ContactConsent& consent);
    // E-mails handed to the mailer whose outbox or contact write has not answered yet.
    int queueing() const { return m_queueing; }
    // Phone numbers whose contact write has not answered yet.
    int saving() const { return m_saving; }
    // What the result screen tells the guest under the contact fields.
    void setNote(const QString& note);

private:
    // Finished once the guest has been told how a send went.
    using Answer = std::shared_ptr<QPromise<void>>;

    static QCoro::Task<> queueEmail(QPointer<QObject> engine, Contacts* self, QString email, QString eventID,
                                    QString session, EventStore::Consent record, QString attachment,
                                    QString eventName, std::optional<QString> accentHex,
                                    std::optional<QString> link, qint64 token, Answer answer);
    static QCoro::Task<> savePhone(QPointer<QObject> engine, Contacts* self, QFuture<void> writing,
                                   std::shared_ptr<bool> written, QString phone, qint64 token, Answer answer);

    SessionHost& m_engine;
    ContactState& m_state;
    int m_queueing = 0;
    int m_saving = 0;
};

} // namespace Snapwell
