#pragma once

#include "Omberly/BoothIntent.h"
#include "Omberly/BoothState.h"
#include "imaging/FilterPreset.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>
#include <map>
#include <memory>

namespace Snapwell {

class AppState;

// What every guest screen reads, and the only way a guest screen reaches the booth: the booth's
// snapshot, the pictures it refers to (live preview, last shot, result, animation, logo, welcome
// picture, layout art, filter previews, QR code), and `sendIntent`. Locally it mirrors the engine
// (`local` then `bind`); a remote feeder or a preview host sets its properties itself.
//
// Pictures are implicitly shared QImages; a null image means none. Two pictures are "the same" when
// they share their pixels (equal `cacheKey`). GUI thread only.
class GuestModel : public QObject {
    Q_OBJECT

public:
    using Send = std::function<void(const Omberly::BoothIntent&)>;
    // Hands over an address or number the guest left; the future finishes once the booth has answered
    // that one.
    using SendContact = std::function<QFuture<void>(const Omberly::BoothIntent&)>;
    using LayoutArt = QHash<qint64, QImage>;
    using FilterPreviews = std::map<FilterPreset, QImage>;

    // Makes the QR code of the snapshot's link at once; filter previews wait for a review picture.
    GuestModel(Omberly::BoothState state, Send send, QObject* parent = nullptr);
    ~GuestModel() override;

    // A neutral snapshot for a model nobody feeds yet: the welcome screen of an event "Lumabo".
    static Omberly::BoothState placeholderState();

    // A model whose intents go to the engine (dropped once the engine is gone); call `bind` next.
    static std::unique_ptr<GuestModel> local(AppState& engine);
    // Mirrors the engine into the model from now on. Once per model.
    void bind(AppState& engine);

    // Whether the welcome and error screens offer the admin gear; a tap on it asks for admin.
    bool adminOffered() const { return m_adminOffered; }
    void setAdminOffered(bool offered) { m_adminOffered = offered; }
    void requestAdmin() {
        if (m_adminOffered) {
            emit adminRequested();
        }
    }

    void sendIntent(const Omberly::BoothIntent& intent) const;
    // Hands the guest's address or number (`sendEmail`, `leavePhone`) to the booth; `answered` runs once
    // the booth has answered this very one, the state then holding its note, unless `receiver` has
    // gone. A model that hears no answers (no `SendContact`) sends it as any intent and never answers.
    void sendContact(const Omberly::BoothIntent& intent, QObject* receiver, std::function<void()> answered);
    // How contacts reach the booth and are answered; `local` sets the engine's.
    void setSendContact(SendContact send) { m_sendContact = std::move(send); }

    const Omberly::BoothState& state() const { return m_state; }
    // Runs the follow-up of a new snapshot: a new link makes a new QR code, a change of
    // `filtersEnabled` rebuilds the filter previews.
    void setState(Omberly::BoothState state);

    const QImage& preview() const { return m_preview; }
    // The size, in device pixels, a screen shows the preview at (empty: none does); the engine's
    // camera may then send frames that need no scaling. Nothing happens before `bind`.
    void setPreviewSize(const QSize& size);
    void setPreview(QImage image);
    const QImage& reviewImage() const { return m_reviewImage; }
    // Rebuilds the filter previews for the new picture.
    void setReviewImage(QImage image);
    const QImage& collageImage() const { return m_collageImage; }
    void setCollageImage(QImage image);
    const QList<QImage>& animationFrames() const { return m_animationFrames; }
    double animationDelay() const { return m_animationDelay; }
    void setAnimation(QList<QImage> frames, double delay);
    const QImage& logo() const { return m_logo; }
    void setLogo(QImage image);
    const QImage& startImage() const { return m_startImage; }
    void setStartImage(QImage image);
    // Art of the layout at each index of the snapshot's `layouts` (scaled down for the screens).
    const LayoutArt& layoutArt() const { return m_layoutArt; }
    void setLayoutArt(LayoutArt art);
    const FilterPreviews& filterPreviews() const { return m_filterPreviews; }
    const QImage& qrImage() const { return m_qrImage; }
    // Whether the booth's camera runs: a session needs it, and the welcome screen says when it does
    // not. Mirrored from a bound engine; a model nobody binds counts its camera as running.
    bool cameraReady() const { return m_cameraReady; }
    void setCameraReady(bool ready);

    // Rebuilds `filterPreviews` from `reviewImage` on a worker: the six filters of one thumbnail of
    // at most 200 pixels a side, published together; empty while filters are off or there is no
    // review picture.
    void rebuildFilterPreviews();
    // No filter previews or layout art is being made (for tests and screenshots).
    bool isIdle() const { return m_filterJobs == 0 && m_artJobs == 0; }

    // The longest side layout art is kept at: enough for the largest card on a 4K screen.
    static constexpr int layoutArtMaxSide = 1400;

signals:
    void adminRequested();
    void stateChanged();
    void previewChanged();
    void reviewImageChanged();
    void collageImageChanged();
    void animationFramesChanged();
    void logoChanged();
    void startImageChanged();
    void layoutArtChanged();
    void filterPreviewsChanged();
    void qrImageChanged();
    void cameraReadyChanged();
    void idle();

private:
    bool m_adminOffered = false;
    struct Binding;
    void scheduleResync();
    void resync();
    void refreshArt(const QString& artKey);
    void setFilterPreviews(FilterPreviews previews);

    Omberly::BoothState m_state;
    Send m_send;
    SendContact m_sendContact;
    QImage m_preview;
    QImage m_reviewImage;
    QImage m_collageImage;
    QList<QImage> m_animationFrames;
    double m_animationDelay = 0.1;
    QImage m_logo;
    QImage m_startImage;
    LayoutArt m_layoutArt;
    FilterPreviews m_filterPreviews;
    QImage m_qrImage;
    bool m_cameraReady = true;

    std::unique_ptr<Binding> m_binding;
    qint64 m_filterGeneration = 0;
    int m_filterJobs = 0;
    qint64 m_artGeneration = 0;
    int m_artJobs = 0;
};

} // namespace Snapwell
