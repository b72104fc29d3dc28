#pragma once

#include "camera/CameraSource.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace Snapwell {

class PendingCapture;

// The single owner of the camera in use. Starts the source for the engine, takes stills for it,
// republishes what the source reports for the screens, and swaps sources while the booth runs.
// Lives on the GUI thread; every property is read and written there.
class CameraManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QImage> previewImage READ previewImage NOTIFY previewImageChanged)
    Q_PROPERTY(std::optional<QString> deviceName READ deviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(Snapwell::CameraStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString kind READ kind NOTIFY kindChanged)

public:
    // Does not start the source.
    CameraManager(std::shared_ptr<CameraSource> source, QString kind, QObject* parent = nullptr);
    // Releases the source without stopping it.
    ~CameraManager() override;

    // Absent before the first frame, after the camera went away and after a source switch.
    const std::optional<QImage>& previewImage() const { return m_previewImage; }
    const std::optional<QString>& deviceName() const { return m_deviceName; }
    const CameraStatus& status() const { return m_status; }
    // "Demo camera", "Canon SDK", "Camera" or the status's stills label.
    const QString& kind() const { return m_kind; }
    const std::shared_ptr<CameraSource>& source() const { return m_source; }
    const QString& baseKind() const { return m_baseKind; }

    // Wires the source to the properties and starts it; may be called again. `startFinished` tells
    // the outcome.
    void start();

    // A still from the current source (already cropped and written to `to`). Bounded: a source switch
    // ends the wait with no image at once, and a source that never answers is cancelled after
    // `captureLimit()`.
    QCoro::Task<CaptureResult> capture(double aspectRatio, QString to);

    // Where the preview is shown, passed to this source and every one switched in (see
    // `CameraSource::setPreviewSize`).
    void setPreviewSize(const QSize& size);
    const QSize& previewSize() const { return m_previewSize; }

    // Stops the current source and, once `start` was called, starts `source`.
    void switchSource(std::shared_ptr<CameraSource> source, QString kind);

    // The longest a capture may wait for its source.
    std::chrono::milliseconds captureLimit() const { return m_captureLimit; }
    void setCaptureLimit(std::chrono::milliseconds limit) { m_captureLimit = limit; }

signals:
    void previewImageChanged();
    void deviceNameChanged();
    void statusChanged();
    void kindChanged();
    // Whether a camera is present, after each device change the source reports.
    void availabilityChanged(bool available);
    // Once for every start of a source: true when photos can be taken. A replaced source that still
    // answers an earlier start is passed on too.
    void startFinished(bool ready);

private:
    void wire();
    void sourceDeviceChanged(const std::optional<QString>& name);
    void sourceStatusChanged(const CameraStatus& status);
    void sourceStarted(bool ready);
    void setPreviewImage(std::optional<QImage> image);
    void setDeviceName(std::optional<QString> name);
    void setStatus(CameraStatus status);
    void setKind(QString kind);
    void abandonPendingCaptures();

    std::optional<QImage> m_previewImage;
    std::optional<QString> m_deviceName;
    CameraStatus m_status;
    QString m_kind;
    std::shared_ptr<CameraSource> m_source;
    QString m_baseKind;
    // Set by the first `start`: a switched-in source is started the same way.
    bool m_started = false;
    QSize m_previewSize;
    std::chrono::milliseconds m_captureLimit;
    std::vector<std::weak_ptr<PendingCapture>> m_pendingCaptures;
};

} // namespace Snapwell
