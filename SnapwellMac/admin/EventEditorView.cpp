#include "admin/EventEditorView.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "admin/WelcomePreview.h"
#include "booth/engine/AppState.h"
#include "camera/CameraManager.h"
#include "guest/GuestModel.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

EventEditorView::EventEditorView(AppState& state, const EventDraft& draft, Tab tab,
                                 EventEditView::Inputs form, EventEditView::OnSave onSave, QWidget* parent)
    : QDialog(parent), m_state(state),
      // Nothing the preview might send reaches the booth.
      m_model(
          std::make_unique<GuestModel>(GuestModel::placeholderState(), [](const Omberly::BoothIntent&) {})) {
    setObjectName(u"eventEditor"_s);
    setWindowModality(Qt::WindowModal);
    AdminLook::apply(this);
    // The events pane lays it out inside the admin window; this is its size where there is room.
    resize(sheetSize);

    form.draft = EventEditDraft{draft.event, draft.isNew, std::nullopt};
    form.tabbed = tab;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_form = new EventEditView(std::move(form), std::move(onSave), this);
    setWindowTitle(m_form->title());
    layout->addWidget(m_form);

    m_preview = new WelcomePreview(*m_model, boothSize, previewWidth, this);
    auto* caption = makeText(u"Welcome screen, as guests see it"_s, this, AdminLook::Sizes::caption);
    caption->setObjectName(u"previewCaption"_s);
    m_form->sideColumn()->insertWidget(0, m_preview, 0, Qt::AlignLeft);
    m_form->sideColumn()->insertWidget(1, caption);
    m_form->sideColumn()->addStretch(1);

    connect(m_form, &EventEditView::edited, this, &EventEditorView::syncPreview);
    connect(m_form, &EventEditView::closeRequested, this, [this] {
        // Saved, or cancelled: the form has said which by then.
        done(QDialog::Accepted);
    });
    AdminLook::adoptFonts(this);
    syncPreview();
}

EventEditorView::~EventEditorView() {
    // The preview reads the model until it is hidden, which the widget's own end would do after the
    // model is gone.
    delete m_preview;
}

void EventEditorView::syncPreview() {
    Omberly::BoothState snapshot = m_state.boothState();
    snapshot.screen = Omberly::BoothScreen::attract;
    snapshot.event = m_form->event();
    m_model->setState(std::move(snapshot));
    // A still of this moment: the preview does not follow the camera.
    const std::optional<QImage>& frame = m_state.camera().previewImage();
    m_model->setPreview(frame.value_or(QImage()));
    const std::optional<QImage>& logo = m_form->logoRow()->preview();
    m_model->setLogo(logo.value_or(QImage()));
    const std::optional<QImage>& start = m_form->startRow()->preview();
    m_model->setStartImage(start.value_or(QImage()));
}

} // namespace Snapwell
