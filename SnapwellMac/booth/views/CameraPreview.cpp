/*
 * Turns camera frames into pictures ready to paint. A new frame, a new size or a change of
 * activity leads to request(), which hands the current frame to the PreparedImage; its ready
 * signal is passed on as changed(), and paint() draws what was prepared last.
 */
#include "booth/views/CameraPreview.h"

#include "camera/CameraManager.h"
#include "uikit/PrintVisuals.h"

namespace Snapwell {

namespace {
// Enough to hide faces, as a backdrop should.
constexpr double kBlurRadius = 40;
} // namespace

CameraPreview::CameraPreview(CameraManager& camera, bool blurred, QObject* parent)
    : QObject(parent), m_camera(&camera), m_prepared(new PreparedImage(this)), m_blurred(blurred) {
    connect(&camera, &CameraManager::previewImageChanged, this, &CameraPreview::request);
    connect(m_prepared, &PreparedImage::ready, this, &CameraPreview::changed);
}

PrepSpec CameraPreview::spec(QSize size, double devicePixelRatio, bool mirrored, bool blurred) {
    PrepSpec spec;
    spec.size = size;
    spec.devicePixelRatio = devicePixelRatio;
    spec.mode = PrepSpec::Mode::fill;
    spec.mirrored = mirrored;
    spec.blur = blurred ? kBlurRadius : 0;
    return spec;
}

void CameraPreview::setSize(QSize size, double devicePixelRatio) {
    if (size == m_size && devicePixelRatio == m_ratio) {
        return;
    }
    m_size = size;
    m_ratio = devicePixelRatio;
    request();
}

void CameraPreview::setActive(bool active) {
    if (active == m_active) {
        return;
    }
    m_active = active;
    request();
}

// While inactive this returns early, so frames that arrive are skipped; setActive(true) comes back
// here to catch up with the current one. The QPointer reads null once the camera manager is
// destroyed.
void CameraPreview::request() {
    CameraManager* camera = m_camera.data();
    if (!m_active || camera == nullptr) {
        return;
    }
    const std::shared_ptr<CameraSource> source = camera->source();
    m_mirrored = source && source->previewMirrored();
    const std::optional<QImage>& frame = camera->previewImage();
    // With no frame a null image is still requested, so the request reflects that the camera has
    // nothing to show.
    m_prepared->request(frame ? *frame : QImage(), spec(m_size, m_ratio, m_mirrored, m_blurred));
}

void CameraPreview::paint(QPainter& painter, const QRectF& area) const {
    paintLivePreview(painter, area, m_prepared->image(), m_mirrored);
}

} // namespace Snapwell
