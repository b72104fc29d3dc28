/*
 * Shows and edits the booth's camera settings: a live picture, pickers for camera and preview,
 * switches, and a list of diagnostic lines. The constructor builds the rows once; statusChanged
 * then refills them and shows or hides them from the camera's status, the stored preferences, the
 * listed video devices and the extra diagnostic lines. Choices go to the preferences directly or
 * through RemoteSettings, which can refuse them. Device listings and extra lines arrive later and
 * lead back into statusChanged. The static functions work on their arguments alone and hold the
 * rules for tags, options and texts.
 */
#include "admin/CameraSettingsSection.h"

#include "Omberly/BoothSettingsChange.h"
#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/AdminWork.h"
#include "booth/admin/RemoteSettings.h"
#include "booth/views/CameraPreview.h"
#include "camera/CameraManager.h"
#include "camera/CameraPreferences.h"
#include "uikit/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

// Tag of the automatic choice. The picker's first entry and tag() share it, so a stored automatic
// choice finds its entry.
const QString kAutomatic = u"auto"_s;
// Nikon's USB vendor number.
constexpr qint64 kNikonVendor = 0x04B0;
// The preview's height in the section; its width follows the frame's 3:2.
constexpr int kPreviewHeight = 200;

const QString kFooter =
    u"Camera bodies (Nikon, Sony, Fujifilm, Canon and others) take full-resolution photos over USB; the "
    u"preview comes from a webcam or HDMI capture card. Put the camera in its PC-remote / tether USB mode, "
    u"turn off its Wi-Fi or phone link, and set image quality to include JPEG. If the preview or the photos "
    u"are the wrong way up, use \u201cTurn the picture upside down\u201d (it applies to the built-in camera, "
    u"webcams and capture cards)."_s;

// Asks the current source to choose its device again; a source without status reporting, or no
// source, is passed over. The local shared pointer keeps the source alive during the call even if
// the manager replaces it meanwhile.
void reselectSource(CameraManager* camera) {
    if (camera == nullptr) {
        return;
    }
    const std::shared_ptr<CameraSource> source = camera->source();
    if (auto* reporting = dynamic_cast<CameraStatusReporting*>(source.get())) {
        reporting->reselect();
    }
}

} // namespace

// The camera's live picture, prepared off the GUI thread at the size it is shown; it takes frames only
// while it is on screen.
class CameraPreviewBox : public QWidget {
public:
    // Starts inactive; the show and hide events switch it from then on. A new frame just schedules
    // a repaint.
    CameraPreviewBox(CameraManager& camera, QWidget* parent)
        : QWidget(parent), m_preview(new CameraPreview(camera, false, this)) {
        setFixedHeight(kPreviewHeight);
        setAccessibleName(u"Live preview"_s);
        m_preview->setActive(false);
        connect(m_preview, &CameraPreview::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void showEvent(QShowEvent*) override { m_preview->setActive(true); }
    void hideEvent(QHideEvent*) override { m_preview->setActive(false); }
    // The pixel ratio goes along with the logical size, so that the picture can be prepared for
    // the screen's real resolution.
    void resizeEvent(QResizeEvent*) override { m_preview->setSize(frameRect().size(), devicePixelRatioF()); }

    // Everything is drawn inside the rounded clip. The black ground is painted first, so it lies
    // behind the waiting text and wherever the picture leaves room.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = frameRect();
        QPainterPath clip;
        clip.addRoundedRect(area, 8, 8);
        painter.setClipPath(clip);
        painter.fillRect(area, Qt::black);
        if (m_preview->frame().isNull()) {
            painter.setPen(Theme::secondary);
            painter.setFont(AdminLook::font(AdminLook::Sizes::callout));
            painter.drawText(area, Qt::AlignCenter, u"Waiting for the camera\u2026"_s);
            return;
        }
        m_preview->paint(painter, area);
    }

private:
    // Centres an area of full height and at most 3:2. At a height of 200, a widget 600 wide gives
    // a width of 300 starting at x = 150; one 240 wide gives the full 240 from x = 0, narrower
    // than 3:2.
    QRect frameRect() const {
        const int w = std::min(width(), height() * 3 / 2);
        return QRect((width() - w) / 2, 0, w, height());
    }

    CameraPreview* m_preview;
};

// ---- Pure parts ---------------------------------------------------------------------------------------

QString CameraSettingsSection::tag(const CameraChoice& choice) {
    // The prefix tells a tethered body from a video device even if their IDs are equal: an ID "7"
    // becomes "tether:7" or "video:7". cameraOptions builds the same strings, and both must change
    // together or a stored camera would no longer match its entry.
    if (const auto* body = choice.as<CameraChoice::Tethered>()) {
        return u"tether:"_s + body->id;
    }
    if (const auto* device = choice.as<CameraChoice::Video>()) {
        return u"video:"_s + device->id;
    }
    return kAutomatic;
}

// Lists Automatic, then the tethered bodies, then the video devices. A stored camera that is not
// among them is added at the end, marked as not connected, so that the picker can show the stored
// choice instead of seeming to have fallen back to Automatic.
QList<CameraSettingsSection::Option>
CameraSettingsSection::cameraOptions(const CameraStatus& status, const QList<VideoDeviceInfo>& devices,
                                     const CameraChoice& stored) {
    QList<Option> options{{u"Automatic"_s, kAutomatic}};
    for (const TetheredCameraInfo& body : status.tethered) {
        options.append({CameraSettingsLabels::label(body), u"tether:"_s + body.id});
    }
    for (const VideoDeviceInfo& device : devices) {
        options.append({device.name, u"video:"_s + device.id});
    }
    const QString storedTag = tag(stored);
    // Compared by tag, not by label, since two devices can carry the same name.
    const bool known = std::any_of(options.cbegin(), options.cend(),
                                   [&](const Option& option) { return option.tag == storedTag; });
    if (!known) {
        QString name = u"Saved camera"_s;
        if (const auto* body = stored.as<CameraChoice::Tethered>()) {
            name = body->name;
        } else if (const auto* device = stored.as<CameraChoice::Video>()) {
            name = device->name;
        }
        options.append({name + u" (not connected)"_s, storedTag});
    }
    return options;
}

// Reads the status text itself: the word "tethered" in lower case anywhere in it counts. Whoever
// rewords that text changes which rows this section shows. Without a text the answer is no.
bool CameraSettingsSection::tetheredActive(const CameraStatus& status) {
    return status.stills && status.stills->contains(u"tethered"_s);
}

// With no body connected this is false, which keeps the Nikon live view switch hidden.
bool CameraSettingsSection::hasNikon(const CameraStatus& status) {
    return std::any_of(status.tethered.cbegin(), status.tethered.cend(),
                       [](const TetheredCameraInfo& body) { return body.vendorID == kNikonVendor; });
}

// The status text comes first, then the device's name, then "No camera".
QString CameraSettingsSection::takingPhotos(const CameraStatus& status,
                                            const std::optional<QString>& deviceName) {
    if (status.stills) {
        return *status.stills;
    }
    return deviceName.value_or(u"No camera"_s);
}

// The list in the camera's status takes precedence; this section's own listing fills in when that
// list is empty.
QList<VideoDeviceInfo> CameraSettingsSection::videoDevices(const CameraStatus& status,
                                                           const QList<VideoDeviceInfo>& connected) {
    return status.videoDevices.isEmpty() ? connected : status.videoDevices;
}

// ---- The section ----------------------------------------------------------------------------------------

CameraSettingsSection::CameraSettingsSection(CameraManager& camera, RemoteSettings& settings,
                                             std::shared_ptr<Platform::UserDefaults> defaults,
                                             ExtraDiagnostics extraDiagnostics, VideoDeviceLister lister,
                                             QWidget* parent)
    : QObject(parent), m_camera(&camera), m_settings(settings), m_defaults(std::move(defaults)),
      m_extraDiagnostics(std::move(extraDiagnostics)), m_lister(std::move(lister)),
      m_section(new FormSection(u"Camera"_s, kFooter, parent)) {
    // Rows appear on the card in the order they are added here. Those that do not apply are hidden
    // later, not removed, so their place stays the same.
    FormCard* card = m_section->card();
    const CameraPreferences preferences(m_defaults);

    m_preview = new CameraPreviewBox(camera, card);
    card->addRow(m_preview);

    m_cameraRow = new PickerRow(u"Camera"_s, card);
    m_cameraRow->combo()->setObjectName(u"cameraPicker"_s);
    card->addRow(m_cameraRow);
    m_problem = new NoticeLine(card);
    m_problem->setObjectName(u"cameraProblem"_s);
    card->addRow(m_problem);

    m_taking = new ValueRow(u"Taking photos"_s, {}, card);
    card->addRow(m_taking);

    m_previewRow = new PickerRow(u"Preview from"_s, card);
    m_previewRow->combo()->setObjectName(u"previewPicker"_s);
    card->addRow(m_previewRow);
    m_previewValue = new ValueRow(u"Preview"_s, {}, card);
    card->addRow(m_previewValue);

    m_upsideDown = new ToggleSwitch(u"Turn the picture upside down"_s, card);
    m_upsideDown->setObjectName(u"upsideDown"_s);
    m_upsideDown->setChecked(preferences.upsideDown());
    card->addRow(m_upsideDown);

    m_note = new NoticeLine(card);
    m_note->setObjectName(u"cameraNote"_s);
    card->addRow(m_note);

    m_deleteAfter = new ToggleSwitch(u"Delete each photo from the camera's card after download"_s, card);
    m_deleteAfter->setObjectName(u"deleteAfterDownload"_s);
    m_deleteAfter->setChecked(preferences.deleteAfterDownload());
    card->addRow(m_deleteAfter);

    m_liveView = new ToggleSwitch(u"Live view from the Nikon over USB (experimental)"_s, card);
    m_liveView->setObjectName(u"nikonLiveView"_s);
    m_liveView->setChecked(preferences.vendorLiveView());
    card->addRow(m_liveView);

    auto* diagnostics = new QWidget;
    auto* diagnosticsLayout = new QVBoxLayout(diagnostics);
    diagnosticsLayout->setContentsMargins(18, 0, 0, 0);
    m_diagnosticLines = new QLabel(diagnostics);
    m_diagnosticLines->setObjectName(u"cameraDiagnostics"_s);
    // Device names are shown as they are, not read as markup; the text can be selected, for
    // copying it into a message.
    m_diagnosticLines->setTextFormat(Qt::PlainText);
    m_diagnosticLines->setWordWrap(true);
    m_diagnosticLines->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_diagnosticLines->setFont(AdminLook::font(AdminLook::Sizes::footnote));
    m_diagnosticLines->setProperty("role", u"secondary"_s);
    m_diagnosticLines->setAccessibleName(u"What Lumabo sees"_s);
    m_checkAgain = new QPushButton(u"Check again"_s, diagnostics);
    m_checkAgain->setObjectName(u"cameraCheckAgain"_s);
    m_checkAgain->setAutoDefault(false);
    diagnosticsLayout->addWidget(m_diagnosticLines);
    diagnosticsLayout->addWidget(m_checkAgain, 0, Qt::AlignLeft);
    m_diagnostics = new DisclosureGroup(u"What Lumabo sees"_s, diagnostics, card);
    m_diagnostics->setObjectName(u"cameraDiagnosticsGroup"_s);
    card->addRow(m_diagnostics);

    // The activated signal comes from the operator's choice, not from filling the picker in code,
    // so a rebuild does not store anything.
    connect(m_cameraRow->combo(), &QComboBox::activated, this,
            [this](int index) { choose(m_cameraRow->combo()->itemData(index).toString()); });
    connect(m_previewRow->combo(), &QComboBox::activated, this,
            [this](int index) { previewChosen(m_previewRow->combo()->itemData(index).toString()); });
    // The preference is written before the notice goes out, so a listener that reads it on the
    // notice finds the new value.
    connect(m_upsideDown, &ToggleSwitch::clicked, this, [this](bool on) {
        CameraPreferences(m_defaults).setUpsideDown(on);
        CameraPreferences::postOrientationChanged();
    });
    // Just this one setting is filled in on the change. When it is refused, the switch returns to
    // the stored value and the reason appears on the problem line.
    connect(m_deleteAfter, &ToggleSwitch::clicked, this, [this](bool on) {
        Omberly::BoothSettingsChange change;
        change.deleteAfterDownload = on;
        if (const std::optional<QString> failed = m_settings.store(change)) {
            m_deleteAfter->setChecked(CameraPreferences(m_defaults).deleteAfterDownload());
            m_problem->set(u"exclamationmark.triangle.fill"_s, *failed, AdminLook::orange);
        }
    });
    // The source is asked to choose again after the write, so that it can find the new setting
    // while doing so.
    connect(m_liveView, &ToggleSwitch::clicked, this, [this](bool on) {
        CameraPreferences(m_defaults).setVendorLiveView(on);
        reselect();
    });
    // Opening the group fetches fresh lines; closing it starts nothing.
    connect(m_diagnostics, &DisclosureGroup::expandedByUser, this, [this](bool open) {
        if (open) {
            refreshDiagnostics();
        }
    });
    connect(m_checkAgain, &QPushButton::clicked, this, &CameraSettingsSection::refreshDiagnostics);
    // The device name needs its own connection because takingPhotos falls back to it when the
    // status has no text on stills.
    connect(&camera, &CameraManager::statusChanged, this, &CameraSettingsSection::statusChanged);
    connect(&camera, &CameraManager::deviceNameChanged, this, &CameraSettingsSection::statusChanged);

    // The first call fills the rows with what the camera reports now. The listing answers later
    // and fills them again if it found a different set of devices.
    statusChanged();
    listVideoDevices();
}

QComboBox* CameraSettingsSection::cameraPicker() const {
    return m_cameraRow->combo();
}

QComboBox* CameraSettingsSection::previewPicker() const {
    return m_previewRow->combo();
}

// Read from the preferences at each call, so a choice stored elsewhere shows up without a copy to
// keep in step here.
QString CameraSettingsSection::storedTag() const {
    return tag(CameraPreferences(m_defaults).choice());
}

// The camera manager can be gone before this section; the last listing then serves alone.
QList<VideoDeviceInfo> CameraSettingsSection::knownVideoDevices() const {
    if (m_camera.isNull()) {
        return m_connected;
    }
    return videoDevices(m_camera->status(), m_connected);
}

QString CameraSettingsSection::diagnosticsText() const {
    return m_diagnosticLines->text();
}

void CameraSettingsSection::listVideoDevices() {
    // One listing runs at a time, and a call during it is dropped without a second signal. Without
    // a lister nothing is started and videoDevicesListed is not emitted.
    if (m_listing || !m_lister) {
        return;
    }
    // Listing the devices reads the system's device folder: a worker does it.
    m_listing = true;
    offGuiThread(this, adminWorkers(), m_lister, [this](const QList<VideoDeviceInfo>& devices) {
        // Cleared first, so a listener of the signal below can start the next listing. The rows
        // are rebuilt just for a changed list, but the signal is sent either way, for callers
        // waiting for the listing to end.
        m_listing = false;
        if (devices != m_connected) {
            m_connected = devices;
            statusChanged();
        }
        emit videoDevicesListed();
    });
}

// Brings all rows in line with the present state, whichever source of it has changed. It writes no
// preferences, so it can run as often as signals arrive.
void CameraSettingsSection::statusChanged() {
    CameraManager* camera = m_camera.data();
    if (camera == nullptr) {
        return;
    }
    const CameraStatus& status = camera->status();
    const QList<VideoDeviceInfo> devices = knownVideoDevices();
    const bool tethered = tetheredActive(status);

    rebuildCameraPicker();
    m_taking->setValue(takingPhotos(status, camera->deviceName()));
    // The preview picker and its value row belong to a tethered body, which takes the photos while
    // a webcam or capture card can supply the preview. The value row also needs a preview text.
    m_previewRow->setVisible(tethered);
    rebuildPreviewPicker();
    m_previewValue->setVisible(tethered && status.preview.has_value());
    m_previewValue->setValue(status.preview.value_or(QString()));
    // Turning the picture applies to video devices, as the section's footer says, so the switch
    // needs at least one of them.
    m_upsideDown->setVisible(!devices.isEmpty());
    if (status.note) {
        m_note->set(u"exclamationmark.circle"_s, *status.note, Theme::warning);
    } else {
        m_note->clear();
    }
    // Shown for a connected body, and also while the status calls the stills tethered though the
    // list of bodies is empty.
    m_deleteAfter->setVisible(!status.tethered.isEmpty() || tethered);
    m_liveView->setVisible(hasNikon(status));

    // The camera's own lines come first, then those last loaded by loadExtraLines; keeping these
    // in a member lets them survive a status change.
    QStringList lines = status.diagnostics;
    lines << m_extraLines;
    m_diagnosticLines->setText(lines.join(u'\n'));
    m_section->card()->update();
}

// Fills the picker anew from the status and the stored choice, so whatever it showed before is
// replaced by what is stored.
void CameraSettingsSection::rebuildCameraPicker() {
    QComboBox* combo = m_cameraRow->combo();
    const CameraChoice stored = CameraPreferences(m_defaults).choice();
    const QList<Option> options = cameraOptions(m_camera->status(), knownVideoDevices(), stored);
    // Clearing and filling would otherwise emit index changes for entries the operator did not
    // choose.
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const Option& option : options) {
        combo->addItem(option.label, option.tag);
    }
    // findData gives -1 for an unknown tag, which becomes 0, the Automatic entry. As cameraOptions
    // adds a missing stored camera, its tag is normally found.
    combo->setCurrentIndex(std::max(0, combo->findData(tag(stored))));
}

// Unlike the camera picker, this one adds no entry for a stored device that is not connected: it
// then shows Automatic, while the stored ID stays as it is and is selected again once the device
// is back.
void CameraSettingsSection::rebuildPreviewPicker() {
    QComboBox* combo = m_previewRow->combo();
    const QSignalBlocker quiet(combo);
    combo->clear();
    combo->addItem(u"Automatic"_s, QString());
    for (const VideoDeviceInfo& device : knownVideoDevices()) {
        combo->addItem(device.name, device.id);
    }
    const QString stored = CameraPreferences(m_defaults).previewID().value_or(QString());
    combo->setCurrentIndex(std::max(0, combo->findData(stored)));
}

// Rebuilds the picker after success and refusal alike. After a refusal it jumps back from the
// clicked entry to the stored one, with the reason on the problem line.
void CameraSettingsSection::choose(const QString& chosen) {
    Omberly::BoothSettingsChange change;
    change.camera = chosen;
    // The same check, store and camera routine as a console's choice; what could not be stored is not
    // left showing as chosen.
    if (const std::optional<QString> failed = m_settings.store(change)) {
        m_problem->set(u"exclamationmark.triangle.fill"_s, *failed, AdminLook::orange);
    } else {
        m_problem->clear();
    }
    rebuildCameraPicker();
    m_section->card()->update();
}

// The Automatic entry carries an empty ID, which is passed on as no ID at all. The write comes
// before the reselection, so that the source can find the new value.
void CameraSettingsSection::previewChosen(const QString& id) {
    CameraPreferences(m_defaults).setPreviewID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    reselect();
}

void CameraSettingsSection::reselect() {
    reselectSource(m_camera.data());
}

// Starts three steps that do not wait for one another: the camera's own status, the device listing
// and the extra lines. The text can therefore change several times after one click.
void CameraSettingsSection::refreshDiagnostics() {
    reselect();
    listVideoDevices();
    loadExtraLines();
}

// A coroutine that refreshDiagnostics starts without waiting for it. With no provider it clears
// the extra lines and finishes at once.
QCoro::Task<> CameraSettingsSection::loadExtraLines() {
    if (!m_extraDiagnostics) {
        m_extraLines.clear();
        statusChanged();
        co_return;
    }
    // The section can be destroyed while the lines are awaited. The guarded pointer lives in the
    // coroutine's own frame, so it can be asked afterwards, before a member is touched.
    QPointer<CameraSettingsSection> self(this);
    auto lines = m_extraDiagnostics();
    QStringList made = co_await lines;
    if (self.isNull()) {
        co_return;
    }
    m_extraLines = made;
    statusChanged();
}

} // namespace Snapwell
