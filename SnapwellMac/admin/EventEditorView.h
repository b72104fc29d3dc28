#pragma once

#include "Omberly/Event.h"
#include "admin/EventEditView.h"

#include <QDialog>

#include <memory>

namespace Snapwell {

class AppState;
class GuestModel;
class WelcomePreview;

// What the events pane hands to the editor: the event, and whether it was never stored (a blank new
// event) or is a stored one (also a fresh copy).
struct EventDraft {
    Omberly::Event event;
    bool isNew = false;
};

// The booth's own event editor, a sheet over the admin window: the event form in four tabs and, beside
// it, the guests' welcome screen as the unsaved edits would show it.
class EventEditorView : public QDialog {
    Q_OBJECT
public:
    using Tab = EventEditView::Tab;
    // The booth's guest screen the preview is laid out for, and the preview's width on the sheet.
    static constexpr QSizeF boothSize{1366, 1024};
    static constexpr double previewWidth = 320;
    static constexpr QSize sheetSize{880, 640};

    // `form` holds everything the form shows besides the draft; `onSave` stores an edit.
    EventEditorView(AppState& state, const EventDraft& draft, Tab tab, EventEditView::Inputs form,
                    EventEditView::OnSave onSave, QWidget* parent = nullptr);
    ~EventEditorView() override;

    // Copies the working copy and the logo and welcome-picture previews into the preview's model,
    // on the welcome screen whatever the booth shows now, with the camera's picture of this moment.
    void syncPreview();

    EventEditView* form() const { return m_form; }
    WelcomePreview* preview() const { return m_preview; }
    GuestModel& previewModel() const { return *m_model; }

private:
    AppState& m_state;
    std::unique_ptr<GuestModel> m_model;
    EventEditView* m_form;
    WelcomePreview* m_preview;
};

} // namespace Snapwell
