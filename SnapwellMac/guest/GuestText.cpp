/*
 * Bounds how much text a booth's state can make the guest screens lay out. One pass returns the
 * state with its shown texts cut to the limits of their places; the other changes nothing and only
 * tests whether ids, file names and colours are short enough. The two are separate because a text
 * can lose its end and still be read, while an identifier must match exactly.
 */
#include "guest/GuestText.h"

#include "Omberly/BoothState.h"
#include "imaging/QRCode.h"
#include "uikit/TextBox.h"

#include <algorithm>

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
    cutField(event.name, title);
    cutField(event.settings.printerName, name);
    cutField(event.settings.consentText, consent);
    cutField(event.settings.optInText, consent);
    Omberly::EventBranding& branding = event.branding;
    cutField(branding.title, title);
    cutField(branding.subtitle, subtitle);
    cutField(branding.startButtonText, name);
    for (Omberly::LayoutSummary& layout : state.layouts) {
        cutField(layout.name, name);
        cutField(layout.description, message);
    }
    // Dropped whole rather than cut, since a shortened link would lead elsewhere.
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

bool GuestText::identifiersFit(const Omberly::BoothState& state) {
    // An absent value passes, and so does one of exactly 300 characters; 301 fails. A plain string
    // converts to the optional parameter, so ids in lists go through the same test.
    const auto fits = [](const std::optional<QString>& text) {
        return !text || text->size() <= identifier;
    };
    const Omberly::Event& event = state.event;
    const Omberly::EventBranding& branding = event.branding;
    if (!fits(event.id) || !fits(branding.accentHex) || !fits(branding.backgroundHex) ||
        !fits(branding.logoFile) || !fits(branding.backdropFile) || !fits(branding.startImageFile)) {
        return false;
    }
    return std::all_of(event.layoutIDs.begin(), event.layoutIDs.end(), fits) &&
           std::all_of(state.layouts.begin(), state.layouts.end(),
                       [&](const Omberly::LayoutSummary& layout) { return fits(layout.id); });
}

} // namespace Snapwell
