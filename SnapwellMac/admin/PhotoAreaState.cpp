/*
 * Writes the state that the canvas and the controls share, and tells them when to redraw. Area and
 * outline edits all pass through update(), which replaces both before emitting, so a listener sees
 * the pair together.
 */
#include "admin/PhotoAreaState.h"

namespace Snapwell {

namespace {

std::optional<QUuid> areaOf(const std::optional<PhotoAreaGeometry::CutoutDraft>& draft) {
    return draft ? std::optional<QUuid>(draft->slotID) : std::nullopt;
}

} // namespace

void PhotoAreaState::setPage(const Size& page) {
    if (page == m_page) {
        return;
    }
    m_page = page;
    emit changed();
}

void PhotoAreaState::setAreaList(const QList<Slot>& areaList) {
    update(areaList, m_draft);
}

void PhotoAreaState::setSelection(const std::optional<QUuid>& selection) {
    if (selection == m_selection) {
        return;
    }
    m_selection = selection;
    emit changed();
}

void PhotoAreaState::setDraft(const std::optional<CutoutDraft>& draft) {
    update(m_areaList, draft);
}

void PhotoAreaState::update(const QList<Slot>& areaList, const std::optional<CutoutDraft>& draft) {
    // Read before m_draft is overwritten, because announce() compares the old area with the new
    // one. Editing points within one outline therefore emits only changed().
    const std::optional<QUuid> before = areaOf(m_draft);
    m_areaList = areaList;
    m_draft = draft;
    announce(before);
}

void PhotoAreaState::announce(const std::optional<QUuid>& draftArea) {
    emit changed();
    if (areaOf(m_draft) != draftArea) {
        emit draftAreaChanged();
    }
}

} // namespace Snapwell
