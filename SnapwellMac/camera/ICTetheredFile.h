#pragma once

#include "camera/Tethered.h"
#include "camera/USBCameraDevice.h"

#include <memory>

namespace Snapwell {

// A file the USB camera layer reported itself (a picture from the layer's own shutter release).
class ICTetheredFile final : public TetheredFile {
public:
    explicit ICTetheredFile(std::shared_ptr<USBCameraFile> file) : m_file(std::move(file)) {}

    const std::shared_ptr<USBCameraFile>& file() const { return m_file; }

    QString name() const override;
    TetheredFileKind kind() const override;
    std::optional<int> orientation() const override { return m_file->orientation(); }
    // The completion runs on the body's USB thread.
    void read(std::function<void(std::optional<QByteArray>, std::optional<QString>)> completion) override;

private:
    std::shared_ptr<USBCameraFile> m_file;
};

} // namespace Snapwell
