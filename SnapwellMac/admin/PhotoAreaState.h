#pragma once

#include "Omberly/Template.h"
#include "imaging/PhotoAreaGeometry.h"

#include <QObject>
#include <QUuid>

#include <optional>

namespace Snapwell {

// What a layout sheet's canvas and controls edit together: the photo areas in shot order, the
// selected area and the outline being drawn. Owned by the sheet; the canvas and the controls keep no
// copy and redraw on `changed`.
class PhotoAreaState : public QObject {
    Q_OBJECT
public:
    using Slot = Omberly::Template::Slot;
    using Size = Omberly::Template::Size;
    using CutoutDraft = PhotoAreaGeometry::CutoutDraft;

    explicit PhotoAreaState(QObject* parent = nullptr) : QObject(parent) {}

    // The page as typed; sides of 0 or less are read as 1 pixel by everything that draws or fits.
    const Size& page() const { return m_page; }
    Size usablePage() const { return PhotoAreaGeometry::usablePage(m_page); }
    const QList<Slot>& areaList() const { return m_areaList; }
    const std::optional<QUuid>& selection() const { return m_selection; }
    const std::optional<CutoutDraft>& draft() const { return m_draft; }
    // The position of the selected area; none when nothing or a departed area is selected.
    std::optional<qsizetype> selectedIndex() const {
        return PhotoAreaGeometry::indexOf(m_areaList, m_selection);
    }

    void setPage(const Size& page);
    void setAreaList(const QList<Slot>& areaList);
    void setSelection(const std::optional<QUuid>& selection);
    void setDraft(const std::optional<CutoutDraft>& draft);
    // One edit of areas and outline together, announced once.
    void update(const QList<Slot>& areaList, const std::optional<CutoutDraft>& draft);

signals:
    void changed();
    // The outline began, ended or moved to another area.
    void draftAreaChanged();

private:
    void announce(const std::optional<QUuid>& draftArea);

    Size m_page;
    QList<Slot> m_areaList;
    std::optional<QUuid> m_selection;
    std::optional<CutoutDraft> m_draft;
};

} // namespace Snapwell
