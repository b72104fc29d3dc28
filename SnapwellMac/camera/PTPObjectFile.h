#pragma once

#include "camera/Tethered.h"
#include "camera/ptp/PTP.h"

#include <functional>
#include <optional>

namespace Snapwell {

// A file on a body's card known by its object handle. It downloads itself through the send function it
// is given: GetPartialObject in parts of 1 MiB when the size is known, else (or when the body refuses
// partial reads) GetObject. Immutable; each read runs its own requests, one at a time.
class PTPObjectFile final : public TetheredFile {
public:
    // Largest part asked for in one request.
    static constexpr quint32 chunkSize = 1024 * 1024;

    PTPObjectFile(quint32 handle, QString name, quint16 formatCode, quint32 size, quint32 storageID,
                  PTP::SendFunction send, std::function<void()> afterRead = {});

    const quint32 handle;
    const quint16 formatCode;
    const quint32 size; // 0: the body reported none, the download asks for the whole object
    const quint32 storageID;

    QString name() const override { return m_name; }
    TetheredFileKind kind() const override;
    std::optional<int> orientation() const override { return std::nullopt; }
    // The completion is called exactly once, on the thread the send function answers on.
    void read(std::function<void(std::optional<QByteArray>, std::optional<QString>)> completion) override;

private:
    struct Download;
    static void readChunk(const std::shared_ptr<Download>& download);
    static void readWhole(const std::shared_ptr<Download>& download);

    const QString m_name;
    const PTP::SendFunction m_send;
    const std::function<void()> m_afterRead;
};

} // namespace Snapwell
