#include "online/OnlineParts.h"

namespace Snapwell {

namespace {

// Until the gallery client and the uploaders are built in, the queues keep their jobs and say why.
class CloudNotBuilt final : public CloudGallery {
public:
    std::optional<QList<CloudEventListing>> accountEvents() const override { return std::nullopt; }
};

class DriveNotBuilt final : public DriveConnection {
public:
    explicit DriveNotBuilt(GoogleDriveConfig config) : m_config(std::move(config)) {}
    GoogleDriveConfig config() const override { return m_config; }
    bool isConnected() const override { return false; }

private:
    GoogleDriveConfig m_config;
};

class WaitingBackend final : public SyncBackend {
public:
    explicit WaitingBackend(QString reason) : m_reason(std::move(reason)) {}
    SyncReadiness readiness() const override { return m_reason; }
    QCoro::Task<SyncOutcome> perform(SyncJob&) override { co_return SyncOutcome::retry(m_reason); }

private:
    QString m_reason;
};

} // namespace

OnlineParts OnlineParts::make(const OnlineContext& context) {
    OnlineParts parts;
    parts.cloud = std::make_unique<CloudNotBuilt>();
    parts.cloudUploader =
        std::make_unique<WaitingBackend>(QStringLiteral("The online gallery is not set up in this build"));
    parts.google = std::make_unique<DriveNotBuilt>(context.driveConfig);
    parts.driveUploader =
        std::make_unique<WaitingBackend>(QStringLiteral("Google Drive is not set up in this build"));
    return parts;
}

} // namespace Snapwell
