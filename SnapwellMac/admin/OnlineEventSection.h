#pragma once

#include "Omberly/EventSettings.h"
#include "admin/AdminForm.h"

#include "admin/LinkRow.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

namespace Snapwell {

class PickerRow;

// The "Online" section of an event's edit form: whether the event's sessions go to the online gallery
// and to Google Drive, each "Default" (the booth's setting applies), "On" or "Off", and the event's
// gallery and Drive folder addresses when known. It keeps no draft of its own: the form gives it the
// event's settings and hears of each choice at once.
class OnlineEventSection : public FormSection {
    Q_OBJECT
public:
    // The two settings this section decides; absent means the booth's default applies.
    struct Choices {
        std::optional<bool> cloudUpload;
        std::optional<bool> driveUpload;
        // Writes the two fields into `settings` and leaves every other field as it is.
        void applyTo(Omberly::EventSettings& settings) const;
        friend bool operator==(const Choices&, const Choices&) = default;
    };

    // The picker's choices in order: "Default" (absent), "On" (true), "Off" (false).
    static QStringList choiceTitles();
    static int indexOf(const std::optional<bool>& value);
    // Any index but 0 ("Default") and 1 ("On") is "Off".
    static std::optional<bool> valueAt(int index);

    // `settings`: the event's as the form holds them; `driveConfigured`: Google Drive is set up on the
    // booth the event lives on (without it no Drive control shows); the addresses when known.
    OnlineEventSection(const Omberly::EventSettings& settings, bool driveConfigured,
                       std::optional<QUrl> galleryLink, std::optional<QUrl> driveLink,
                       std::function<void(const QUrl&)> openURL, QWidget* parent = nullptr);

    // The form's settings changed elsewhere (the public gallery switch moves the note); the pickers
    // follow too.
    void setSettings(const Omberly::EventSettings& settings);
    void setLinks(std::optional<QUrl> galleryLink, std::optional<QUrl> driveLink);

    Choices choices() const { return m_choices; }
    PickerRow* galleryPicker() const { return m_cloud; }
    PickerRow* drivePicker() const { return m_drive; }
    LinkRow* galleryLinkRow() const { return m_galleryLink; }
    LinkRow* driveLinkRow() const { return m_driveLink; }

signals:
    // The operator chose; the choices as they now stand.
    void choicesChanged(const OnlineEventSection::Choices& choices);

private:
    void rebuildLinks();

    Choices m_choices;
    std::optional<bool> m_publicGallery;
    bool m_driveConfigured;
    std::optional<QUrl> m_galleryURL;
    std::optional<QUrl> m_driveURL;
    std::function<void(const QUrl&)> m_openURL;
    PickerRow* m_cloud;
    PickerRow* m_drive = nullptr;
    QPointer<LinkRow> m_galleryLink;
    QPointer<LinkRow> m_driveLink;
};

} // namespace Snapwell
