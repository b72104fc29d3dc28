#pragma once

#include "Omberly/BoothSettings.h"
#include "Omberly/Event.h"
#include "Omberly/LayoutSummary.h"
#include "Omberly/ResolvedSettings.h"
#include "admin/EventPictures.h"
#include "booth/admin/EventAdminBackend.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace Snapwell {

class OnlineEventSection;

class EventLayoutsSection;
class EventLiveRow;
class FormSection;
class GuestExtrasSection;
class NoticeLine;
class DefaultablePrinterRow;
class OptionalColorRow;
class ToggleSwitch;

// The hand-over from the events list to the edit form: the event, whether it was never saved, and the
// logo as the list received it (none when the list has none).
struct EventEditDraft {
    Omberly::Event event;
    bool isNew = false;
    std::optional<QByteArray> logo;
};

// The event form: edits a working copy of one event and its three pending picture changes; nothing
// reaches the booth until Save hands them to `onSave`, which answers nothing on success (the form
// asks to close) or the sentence to show at the foot of the form.
class EventEditView : public QWidget {
    Q_OBJECT
public:
    // Takes the edited event, the logo, backdrop and welcome picture changes, and whether to make the
    // event live.
    using OnSave = std::function<QCoro::Task<std::optional<QString>>(Omberly::Event, LogoChange, LogoChange,
                                                                     LogoChange, bool)>;
    // The pages of the tabbed form, in order.
    enum class Tab { event, look, settings, guests };
    static const QList<Tab>& tabs();
    static QString tabTitle(Tab tab);
    // The stored pictures as files on this booth, read for the previews.
    struct PictureFiles {
        std::optional<QString> logo;
        std::optional<QString> start;
        std::optional<QString> backdrop;
    };
    struct Inputs {
        EventEditDraft draft;
        QList<Omberly::LayoutSummary> layouts;
        // The layouts are still being read and follow through `setLayouts`.
        bool layoutsPending = false;
        bool isLive = false;
        std::optional<Omberly::ResolvedSettings> defaults;
        bool emailConfigured = false;
        bool driveConfigured = false;
        OnlineLinks links;
        std::optional<QUrl> slideshowLink;
        // Where the booth's gallery listens while it is kept on this computer only.
        std::optional<QString> galleryLoopback;
        // Opens an address of the online section in the browser.
        std::function<void(const QUrl&)> openURL;
        // The booth's own event editor: the form in four tabs with room beside them (`sideColumn`), this
        // one on show first, in the editor's own words; otherwise the generic form in one scrolling column.
        std::optional<Tab> tabbed;
        // The print queues an event may name; none: the form offers no printer choice.
        std::optional<QList<Omberly::BoothSettings::Option>> printers;
        PictureFiles storedFiles;
    };

    EventEditView(Inputs inputs, OnSave onSave, QWidget* parent = nullptr);

    QCoro::Task<> save();
    // Closes without saving; a save already handed over runs to its end.
    void cancel();

    // The working copy.
    const Omberly::Event& event() const { return m_event; }
    bool isNew() const { return m_isNew; }
    bool saving() const { return m_saving; }
    bool makeLive() const { return m_makeLive; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString title() const;
    // The slideshow row's text; empty while no row is shown.
    QString slideshowText() const;
    // Whether Save may be pressed: a name that is not only spaces and tabs.
    bool canSave() const;
    // The booth's layouts, for a list that arrives after the form opened.
    void setLayouts(QList<Omberly::LayoutSummary> layouts);

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* titleField() const { return m_titleField; }
    QDateEdit* dateField() const { return m_date; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    PictureRow* logoRow() const { return m_logo; }
    PictureRow* startRow() const { return m_start; }
    PictureRow* backdropRow() const { return m_backdrop; }
    ToggleSwitch* publicGallerySwitch() const { return m_publicGallery; }
    ToggleSwitch* slideshowSwitch() const { return m_slideshow; }
    GuestExtrasSection* guestExtras() const { return m_extras; }
    EventLayoutsSection* layoutsSection() const { return m_layouts; }
    EventLiveRow* liveRow() const { return m_live; }
    OptionalColorRow* accentRow() const { return m_accent; }
    FormSection* settingsSection() const { return m_settings; }
    DefaultablePrinterRow* printerRow() const { return m_printer; }
    // The place kept for the per-event online sharing section.
    OnlineEventSection* onlineSection() const { return m_online; }
    NoticeLine* errorLine() const { return m_error; }
    QScrollArea* scrollArea() const { return m_scroll; }
    OptionalColorRow* backgroundRow() const { return m_background; }

    // The tabbed form: the tab on show, its switch, and the column beside the form.
    std::optional<Tab> tab() const { return m_tab; }
    void setTab(Tab tab);
    QAbstractButton* tabButton(Tab tab) const;
    QVBoxLayout* sideColumn() const { return m_side; }
    // The form section that holds `widget` is on this tab's page.
    bool onTab(const QWidget* widget, Tab tab) const;

signals:
    void closeRequested();
    // The working copy or a picture preview changed.
    void edited();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildEvent(QWidget* parent);
    QWidget* buildLook(QWidget* parent);
    QWidget* buildSettings(QWidget* parent);
    QWidget* buildSlideshow(QWidget* parent);
    void addSlideshowRows(FormSection* section);
    QLineEdit* optionalField(const QString& title, const QString& placeholder, std::optional<QString>& value,
                             FormSection* section);
    void refresh();

    Omberly::Event m_event;
    bool m_isNew;
    // The booth's own editor, which words some rows and sections its own way.
    bool m_ownEditor;
    bool m_isLive;
    std::optional<Omberly::ResolvedSettings> m_defaults;
    bool m_emailConfigured;
    bool m_driveConfigured;
    OnlineLinks m_links;
    std::optional<QUrl> m_slideshowLink;
    std::optional<QString> m_galleryLoopback;
    QList<Omberly::LayoutSummary> m_layoutList;
    std::optional<QList<Omberly::BoothSettings::Option>> m_printers;
    OnSave m_onSave;
    bool m_makeLive = false;
    bool m_idSettled = false;
    bool m_saving = false;
    std::optional<QString> m_errorMessage;

    QLabel* m_titleLabel = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    QProgressBar* m_progress = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLineEdit* m_name = nullptr;
    QDateEdit* m_date = nullptr;
    EventLiveRow* m_live = nullptr;
    QLineEdit* m_titleField = nullptr;
    OptionalColorRow* m_accent = nullptr;
    PictureRow* m_logo = nullptr;
    PictureRow* m_start = nullptr;
    PictureRow* m_backdrop = nullptr;
    EventLayoutsSection* m_layouts = nullptr;
    FormSection* m_settings = nullptr;
    ToggleSwitch* m_publicGallery = nullptr;
    ToggleSwitch* m_slideshow = nullptr;
    QLabel* m_slideshowText = nullptr;
    QLineEdit* m_slideshowField = nullptr;
    QWidget* m_slideshowRow = nullptr;
    GuestExtrasSection* m_extras = nullptr;
    OnlineEventSection* m_online = nullptr;
    FormSection* m_errorSection = nullptr;
    NoticeLine* m_error = nullptr;
    OptionalColorRow* m_background = nullptr;
    DefaultablePrinterRow* m_printer = nullptr;
    std::optional<Tab> m_tab;
    QStackedWidget* m_pages = nullptr;
    QList<QWidget*> m_pageList;
    QList<QAbstractButton*> m_tabButtons;
    QVBoxLayout* m_side = nullptr;
};

} // namespace Snapwell
