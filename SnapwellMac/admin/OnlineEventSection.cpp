/*
 * Lets the operator set two upload choices for an event, each with three states, and shows the
 * related links beneath their pickers. A pick updates the held choices and is announced by signal,
 * while settings coming from the form move the pickers without a signal, so the two directions
 * don't feed each other. Link rows are not edited in place: they are deleted and built again from
 * the stored addresses whenever the addresses or the public gallery setting change.
 */
#include "admin/OnlineEventSection.h"

#include "admin/AdminLook.h"
#include "admin/LinkRow.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kEventFooter =
    u"With the online gallery on, each session is uploaded when the booth has internet, "
    u"and the QR code opens "
    u"the photos online: it works on guests' mobile data, no venue Wi-Fi needed. It "
    u"appears at once; until the "
    u"upload finishes, the page says the photos are on their way."_s;
const QString kEventGalleryNote = u"Opens only while \u201cGuests can browse all event photos\u201d is on."_s;

PickerRow* triPicker(const QString& title, const std::optional<bool>& value, QWidget* parent) {
    auto* row = new PickerRow(title, parent);
    row->combo()->addItems(OnlineEventSection::choiceTitles());
    row->combo()->setCurrentIndex(OnlineEventSection::indexOf(value));
    return row;
}

} // namespace

// An absent choice is written too, so going back to "Default" clears an earlier on or off.
void OnlineEventSection::Choices::applyTo(Omberly::EventSettings& settings) const {
    settings.cloudUpload = cloudUpload;
    settings.driveUpload = driveUpload;
}

// The order is tied to indexOf() and valueAt(); a change here must be made in both.
QStringList OnlineEventSection::choiceTitles() {
    return {u"Default"_s, u"On"_s, u"Off"_s};
}

// Absent gives 0, true gives 1 and false gives 2, and valueAt() turns each back into the same
// value.
int OnlineEventSection::indexOf(const std::optional<bool>& value) {
    if (!value) {
        return 0;
    }
    return *value ? 1 : 2;
}

std::optional<bool> OnlineEventSection::valueAt(int index) {
    if (index == 0) {
        return std::nullopt;
    }
    return index == 1;
}

OnlineEventSection::OnlineEventSection(const Omberly::EventSettings& settings, bool driveConfigured,
                                       std::optional<QUrl> galleryLink, std::optional<QUrl> driveLink,
                                       std::function<void(const QUrl&)> openURL, QWidget* parent)
    : FormSection(u"Online"_s, kEventFooter, parent), m_choices{settings.cloudUpload, settings.driveUpload},
      m_publicGallery(settings.publicGallery), m_driveConfigured(driveConfigured),
      m_galleryURL(std::move(galleryLink)), m_driveURL(std::move(driveLink)), m_openURL(std::move(openURL)) {
    setObjectName(u"onlineEventSection"_s);
    m_cloud = triPicker(u"Online gallery (QR works on mobile data)"_s, m_choices.cloudUpload, card());
    m_cloud->setObjectName(u"eventCloudUpload"_s);
    addRow(m_cloud);
    // The activated signal comes only from the operator's own pick, not from setCurrentIndex(), so
    // setSettings() causes no echo. It also comes when the current entry is picked again, so
    // listeners may receive unchanged choices.
    connect(m_cloud->combo(), &QComboBox::activated, this, [this](int index) {
        m_choices.cloudUpload = valueAt(index);
        emit choicesChanged(m_choices);
    });
    // Without Drive the picker is never made and m_drive stays null, which the later methods test
    // before using it.
    if (m_driveConfigured) {
        m_drive = triPicker(u"Copy to Google Drive"_s, m_choices.driveUpload, card());
        m_drive->setObjectName(u"eventDriveUpload"_s);
        addRow(m_drive);
        connect(m_drive->combo(), &QComboBox::activated, this, [this](int index) {
            m_choices.driveUpload = valueAt(index);
            emit choicesChanged(m_choices);
        });
    }
    // Must come after the pickers are added, because the link rows are placed by looking up their
    // positions.
    rebuildLinks();
}

void OnlineEventSection::setSettings(const Omberly::EventSettings& settings) {
    m_choices = {settings.cloudUpload, settings.driveUpload};
    m_cloud->combo()->setCurrentIndex(indexOf(m_choices.cloudUpload));
    if (m_drive != nullptr) {
        m_drive->combo()->setCurrentIndex(indexOf(m_choices.driveUpload));
    }
    // Of the settings, only this one affects the link rows, through the gallery note, so a change
    // of upload choice alone leaves them standing.
    if (m_publicGallery != settings.publicGallery) {
        m_publicGallery = settings.publicGallery;
        rebuildLinks();
    }
}

void OnlineEventSection::setLinks(std::optional<QUrl> galleryLink, std::optional<QUrl> driveLink) {
    m_galleryURL = std::move(galleryLink);
    m_driveURL = std::move(driveLink);
    rebuildLinks();
}

// Deleting a row clears its QPointer, so an address that has gone leaves a null accessor, and
// deleting null on the next run does nothing. Pointers to link rows kept by callers don't survive
// this call.
void OnlineEventSection::rebuildLinks() {
    delete m_galleryLink.data();
    delete m_driveLink.data();
    QVBoxLayout* rows = card()->rows();
    if (m_galleryURL) {
        // An absent setting counts as closed, so the note shows unless the public gallery is
        // explicitly on.
        const bool open = m_publicGallery.value_or(false);
        m_galleryLink =
            new LinkRow(u"Online gallery"_s, *m_galleryURL,
                        open ? std::nullopt : std::optional<QString>(kEventGalleryNote), m_openURL, card());
        m_galleryLink->setObjectName(u"eventGalleryLink"_s);
        card()->insertRow(rows->indexOf(m_cloud) + 1, m_galleryLink);
    }
    // Without Drive set up the folder stays unshown, even when one is known.
    if (m_drive != nullptr && m_driveURL) {
        m_driveLink = new LinkRow(u"Google Drive folder"_s, *m_driveURL, std::nullopt, m_openURL, card());
        m_driveLink->setObjectName(u"eventDriveLink"_s);
        // The Drive picker's position is looked up only now, since inserting the gallery link
        // above may have moved it down.
        card()->insertRow(rows->indexOf(m_drive) + 1, m_driveLink);
    }
    // The link rows are new widgets after each rebuild, so the font step is repeated here.
    AdminLook::adoptFonts(this);
    card()->update();
}

} // namespace Snapwell
