#include "guest/GuestText.h"

#include "Omberly/BoothState.h"
#include "imaging/QRCode.h"
#include "uikit/TextBox.h"

namespace Snapwell {

namespace {

void cutField(QString& text, qsizetype limit) {
    text = cutText(text, limit);
}

void cutField(std::optional<QString>& text, qsizetype limit) {
    if (text) {
        cutField(*text, limit);
    }
}

} // namespace

Omberly::BoothState GuestText::bounded(Omberly::BoothState state) {
    Omberly::Event& event = state.event;
    cutField(event.id, identifier);
    cutField(event.name, title);
    for (QString& layout : event.layoutIDs) {
        cutField(layout, identifier);
    }
    cutField(event.settings.printerName, name);
    cutField(event.settings.consentText, consent);
    cutField(event.settings.optInText, consent);
    Omberly::EventBranding& branding = event.branding;
    cutField(branding.title, title);
    cutField(branding.subtitle, subtitle);
    cutField(branding.accentHex, identifier);
    cutField(branding.backgroundHex, identifier);
    cutField(branding.logoFile, identifier);
    cutField(branding.backdropFile, identifier);
    cutField(branding.startImageFile, identifier);
    cutField(branding.startButtonText, name);
    for (Omberly::LayoutSummary& layout : state.layouts) {
        cutField(layout.id, identifier);
        cutField(layout.name, name);
        cutField(layout.description, message);
    }
    if (state.shareURL && state.shareURL->size() > QRCode::maxBytes) {
        state.shareURL.reset();
    }
    cutField(state.errorMessage, message);
    cutField(state.printLimitNote, message);
    cutField(state.consentText, consent);
    cutField(state.optInText, consent);
    cutField(state.contactNote, message);
    cutField(state.printError, message);
    return state;
}

} // namespace Snapwell
