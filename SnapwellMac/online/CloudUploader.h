#pragma once

#include "Omberly/Event.h"
#include "online/CloudClient.h"
#include "online/OnlineRecords.h"
#include "online/SyncBackend.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace Snapwell {

class EventStore;

// Carries archived sessions to the online gallery service (the event's entry, the session's
// registration, its files, its completion) and the operator's later changes (hide or show, deletion),
// keeping the event's and session's sharing records in step with what the service confirmed. Codes
// that guests may have seen are never exchanged. GUI thread only; keeps nothing between jobs.
class CloudUploader : public SyncBackend {
public:
    CloudUploader(std::shared_ptr<CloudClient> client, EventStore& events);

    // Ready whenever the installation names the service.
    std::optional<QString> readiness() const override;
    QCoro::Task<SyncOutcome> perform(SyncJob& job) override;

    // What the service is told about the event, made with `code` as its public code.
    static QJsonObject eventBody(const Omberly::Event& event, const QString& code);
    // The event body without its code, as compact JSON: a change of it sends the event again.
    static QString signature(const Omberly::Event& event);
    // Any error of a job as the queue's outcome.
    static SyncOutcome outcome(const std::exception& error);

private:
    QCoro::Task<SyncOutcome> upload(SyncJob job);
    QCoro::Task<SyncOutcome> change(SyncJob job);
    // Writes a record, keeping a shown flag that was set meanwhile.
    void saveEvent(CloudEventRecord record, const QString& eventID);
    void saveSession(CloudSessionRecord record, const QString& eventID, const QString& session);

    std::shared_ptr<CloudClient> m_client;
    EventStore& m_events;
    OnlineRecords m_records;
};

} // namespace Snapwell
