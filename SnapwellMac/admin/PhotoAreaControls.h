#pragma once

#include "admin/PhotoAreaState.h"
#include "imaging/PhotoAreaGeometry.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace Snapwell {

// The panel beside the photo-area canvas: add, remove and reorder areas, type their place and size,
// pick their shape and corner roundness, and start, edit and finish a hand-drawn outline. While an
// outline is drawn it shows only the drawing bar. Keeps no state of its own: it shows and writes the
// shared state.
class PhotoAreaControls : public QWidget {
    Q_OBJECT
public:
    // `reset`, when given, shows a "Reset" button that runs it.
    PhotoAreaControls(PhotoAreaState& state, std::function<void()> reset, QWidget* parent = nullptr);

    void add();
    void removeSelected();
    void moveSelected(int by);
    void chooseShape(PhotoAreaGeometry::PhotoAreaShape shape);
    void setCorner(double corner);
    void setField(PhotoAreaGeometry::Field field, qint64 value);
    void redraw();
    void editPoints();
    void setAreaSmooth(bool smooth);
    // The drawing bar.
    void closeOutline();
    void removePoint();
    void setDraftSmooth(bool smooth);
    void cancelDraft();
    void finishDraft();

    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* earlierButton() const { return m_earlier; }
    QPushButton* laterButton() const { return m_later; }
    QPushButton* resetButton() const { return m_reset; }
    QLabel* hintLabel() const { return m_hint; }
    // Why "Add photo area" is off: shown while the layout has as many areas as it may.
    QLabel* limitLabel() const { return m_limit; }
    // "A layout holds at most 30 photo areas."
    static QString limitText();
    QComboBox* shapePicker() const { return m_shape; }
    QSlider* cornerSlider() const { return m_corner; }
    QPushButton* redrawButton() const { return m_redraw; }
    QPushButton* editPointsButton() const { return m_editPoints; }
    QCheckBox* areaSmoothToggle() const { return m_areaSmooth; }
    QLineEdit* field(PhotoAreaGeometry::Field field) const;
    QLabel* instructionLabel() const { return m_instruction; }
    QPushButton* removePointButton() const { return m_removePoint; }
    QPushButton* closeOutlineButton() const { return m_closeOutline; }
    QPushButton* removeLastButton() const { return m_removeLast; }
    QCheckBox* draftSmoothToggle() const { return m_draftSmooth; }
    QPushButton* cancelDraftButton() const { return m_cancelDraft; }
    QPushButton* doneButton() const { return m_done; }
    QWidget* normalPanel() const { return m_normal; }
    QWidget* drawingBar() const { return m_drawing; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // Puts the order buttons and the size fields in a second row when one row is too narrow.
    void arrange();
    // Runs an edit of the outline on copies and writes areas and outline back.
    void
    withDraft(const std::function<void(PhotoAreaGeometry::CutoutDraft&, QList<PhotoAreaState::Slot>&)>& edit);

    PhotoAreaState& m_state;
    std::function<void()> m_resetAction;

    QWidget* m_normal = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_earlier = nullptr;
    QPushButton* m_later = nullptr;
    QPushButton* m_reset = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_limit = nullptr;
    QWidget* m_selected = nullptr;
    QComboBox* m_shape = nullptr;
    QWidget* m_roundedExtras = nullptr;
    QSlider* m_corner = nullptr;
    QWidget* m_customExtras = nullptr;
    QPushButton* m_redraw = nullptr;
    QPushButton* m_editPoints = nullptr;
    QCheckBox* m_areaSmooth = nullptr;
    QLabel* m_photoTitle = nullptr;
    QList<QLineEdit*> m_fields;
    QList<QWidget*> m_cells;
    QLabel* m_unit = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    QHBoxLayout* m_moreButtons = nullptr;
    QHBoxLayout* m_numbers = nullptr;
    QHBoxLayout* m_moreNumbers = nullptr;
    bool m_buttonsSplit = false;
    bool m_numbersSplit = false;

    QWidget* m_drawing = nullptr;
    QLabel* m_instruction = nullptr;
    QPushButton* m_removePoint = nullptr;
    QPushButton* m_closeOutline = nullptr;
    QPushButton* m_removeLast = nullptr;
    QCheckBox* m_draftSmooth = nullptr;
    QPushButton* m_cancelDraft = nullptr;
    QPushButton* m_done = nullptr;
};

} // namespace Snapwell
