/*
 * Builds the two panels of controls beside the photo areas and keeps them in step with a shared
 * PhotoAreaState. One panel edits the selected area and the other, shown while a draft exists,
 * edits its outline. Handlers copy the area list or the draft, change the copy and give it to the
 * state; the state's changed signal then brings refresh(), which writes the values back into the
 * widgets. Where setting a widget would set off its handler, refresh() blocks the signal, or the
 * two would call each other. A separate step, arrange(), moves widgets to a second row when the
 * width runs short.
 */
#include "admin/PhotoAreaControls.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "uikit/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;
namespace G = PhotoAreaGeometry;
using Slot = PhotoAreaState::Slot;

namespace {

// The slider works in thousandths of the corner's 0 to 0.5.
constexpr int kCornerSteps = 500;
constexpr int kNumberFieldWidth = 62;

// An empty symbol gives a button with text alone.
QPushButton* makeButton(const QString& title, const QString& symbol, QWidget* parent,
                        const QColor& tint = Theme::text) {
    auto* button = new QPushButton(title, parent);
    // In a dialog, push buttons become auto-default and Return would press one of them, even when
    // it was meant to finish typing in a number field.
    button->setAutoDefault(false);
    if (!symbol.isEmpty()) {
        button->setIcon(QIcon(AdminLook::symbol(symbol, 14, tint, parent)));
    }
    return button;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps QLabel from reading the caption as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(AdminLook::font(AdminLook::Sizes::caption));
    label->setStyleSheet(u"color: "_s + AdminLook::css(Theme::secondary) + u";"_s);
    return label;
}

} // namespace

// Builds both panels once; refresh() later just shows, hides and fills them. An empty reset
// function leaves out the Reset button, which is why arrange() tests m_reset before using it.
PhotoAreaControls::PhotoAreaControls(PhotoAreaState& state, std::function<void()> reset, QWidget* parent)
    : QWidget(parent), m_state(state), m_resetAction(std::move(reset)) {
    setObjectName(u"photoAreaControls"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // --- Normal mode --------------------------------------------------------------------------
    m_normal = new QWidget(this);
    auto* normal = new QVBoxLayout(m_normal);
    normal->setContentsMargins(0, 0, 0, 0);
    normal->setSpacing(10);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_add = makeButton(u"Add photo area"_s, u"plus.rectangle"_s, m_normal);
    m_remove = makeButton(u"Remove"_s, u"trash"_s, m_normal, Theme::cancel);
    AdminLook::makeDestructive(m_remove);
    m_earlier = makeButton(u"Earlier"_s, u"arrow.up"_s, m_normal);
    m_earlier->setToolTip(u"Take this photo earlier"_s);
    m_later = makeButton(u"Later"_s, u"arrow.down"_s, m_normal);
    m_later->setToolTip(u"Take this photo later"_s);
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    buttons->addWidget(m_earlier);
    buttons->addWidget(m_later);
    if (m_resetAction) {
        m_reset = makeButton(u"Reset"_s, QString(), m_normal);
        m_reset->setToolTip(u"Put the areas back where we found them"_s);
        buttons->addWidget(m_reset);
        connect(m_reset, &QPushButton::clicked, this, [this] { m_resetAction(); });
    }
    normal->addLayout(buttons);
    // Kept for arrange(), which moves the trailing buttons between this row and the next.
    m_buttons = buttons;
    // Where the row is too narrow the order buttons go to a second row.
    m_moreButtons = new QHBoxLayout;
    m_moreButtons->setSpacing(10);
    // The stretch stays last in this row: arrange() inserts the buttons in front of it, which
    // holds them to the left.
    m_moreButtons->addStretch(1);
    normal->addLayout(m_moreButtons);

    // Stays hidden until the layout is full; refresh() shows it then.
    m_limit = caption(limitText(), m_normal);
    m_limit->setObjectName(u"photoAreaLimit"_s);
    m_limit->setWordWrap(true);
    normal->addWidget(m_limit);

    m_hint = caption(u"Drag an area to move it and drag a corner to resize it. Select one to change its "
                     u"shape, remove it or change its order."_s,
                     m_normal);
    m_hint->setWordWrap(true);
    normal->addWidget(m_hint);

    m_selected = new QWidget(m_normal);
    auto* selected = new QVBoxLayout(m_selected);
    selected->setContentsMargins(0, 0, 0, 0);
    selected->setSpacing(8);
    auto* shapeRow = new QHBoxLayout;
    shapeRow->setSpacing(10);
    m_shape = new QComboBox(m_selected);
    m_shape->setObjectName(u"shapePicker"_s);
    // The rows follow allShapes, while refresh() picks a row by the number of the enum value, so
    // the two orders must match. The raw value stored with each row is what the activated handler
    // reads back.
    for (G::PhotoAreaShape shape : G::allShapes) {
        m_shape->addItem(QIcon(AdminLook::symbol(G::symbol(shape), 14, Theme::text, this)), G::title(shape),
                         G::rawValue(shape));
    }
    m_shape->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* shapeLabel = caption(u"Shape"_s, m_selected);
    shapeRow->addWidget(shapeLabel);
    shapeRow->addWidget(m_shape);

    // Holds what applies to rounded shapes alone, in a widget of its own so that refresh() can
    // hide label and slider together.
    m_roundedExtras = new QWidget(m_selected);
    auto* rounded = new QHBoxLayout(m_roundedExtras);
    rounded->setContentsMargins(0, 0, 0, 0);
    rounded->setSpacing(8);
    rounded->addWidget(caption(u"Corners"_s, m_roundedExtras));
    m_corner = new QSlider(Qt::Horizontal, m_roundedExtras);
    m_corner->setRange(0, kCornerSteps);
    m_corner->setMinimumWidth(100);
    m_corner->setMaximumWidth(200);
    m_corner->setAccessibleName(u"Corner roundness"_s);
    rounded->addWidget(m_corner);
    shapeRow->addWidget(m_roundedExtras);

    // The same arrangement for shapes drawn as a path.
    m_customExtras = new QWidget(m_selected);
    auto* custom = new QHBoxLayout(m_customExtras);
    custom->setContentsMargins(0, 0, 0, 0);
    custom->setSpacing(8);
    m_redraw = makeButton(u"Redraw"_s, u"pencil.and.outline"_s, m_customExtras);
    m_redraw->setAccessibleDescription(u"Draw this photo's outline again"_s);
    m_editPoints = makeButton(u"Edit points"_s, QString(), m_customExtras);
    m_areaSmooth = new QCheckBox(u"Smooth corners"_s, m_customExtras);
    custom->addWidget(m_redraw);
    custom->addWidget(m_editPoints);
    custom->addWidget(m_areaSmooth);
    shapeRow->addWidget(m_customExtras);
    shapeRow->addStretch(1);
    selected->addLayout(shapeRow);

    auto* numbers = new QHBoxLayout;
    numbers->setSpacing(8);
    m_numbers = numbers;
    m_photoTitle = new QLabel(m_selected);
    m_photoTitle->setFont(AdminLook::font(AdminLook::Sizes::callout, QFont::DemiBold));
    numbers->addWidget(m_photoTitle);
    // The order matters in two places: field() uses the enum value as an index into m_fields, and
    // arrange() takes cells 2 and 3 to be Width and Height.
    const QList<std::pair<G::Field, QString>> fields{{G::Field::x, u"X"_s},
                                                     {G::Field::y, u"Y"_s},
                                                     {G::Field::width, u"Width"_s},
                                                     {G::Field::height, u"Height"_s}};
    for (const auto& [which, label] : fields) {
        auto* cellWidget = new QWidget(m_selected);
        auto* cell = new QHBoxLayout(cellWidget);
        cell->setContentsMargins(0, 0, 0, 0);
        cell->setSpacing(3);
        cell->addWidget(caption(label, cellWidget));
        auto* edit = new QLineEdit(cellWidget);
        edit->setFixedWidth(kNumberFieldWidth);
        edit->setAccessibleName(label);
        edit->setObjectName(u"field"_s + label);
        cell->addWidget(edit);
        numbers->addWidget(cellWidget);
        m_cells.append(cellWidget);
        m_fields.append(edit);
        // Fires on Return and when the field loses focus. Text that does not read as a whole
        // number is not passed on, and the refresh() that follows puts the area's own value back
        // once the field no longer has focus.
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, field = which] {
            bool ok = false;
            // Read by the user's locale, so a grouped number such as 1,200 is accepted where the
            // comma is the group separator.
            const qint64 value = QLocale().toLongLong(edit->text().trimmed(), &ok);
            if (ok) {
                setField(field, value);
            }
            refresh();
        });
    }
    m_unit = caption(u"px"_s, m_selected);
    numbers->addWidget(m_unit);
    numbers->addStretch(1);
    selected->addLayout(numbers);
    // Width and Height go to a second row where one row is too narrow.
    m_moreNumbers = new QHBoxLayout;
    m_moreNumbers->setSpacing(8);
    // As in the second button row, the stretch stays behind the cells that arrange() inserts.
    m_moreNumbers->addStretch(1);
    selected->addLayout(m_moreNumbers);
    normal->addWidget(m_selected);
    column->addWidget(m_normal);

    // --- Drawing mode -------------------------------------------------------------------------
    m_drawing = new QWidget(this);
    auto* drawing = new QVBoxLayout(m_drawing);
    drawing->setContentsMargins(0, 0, 0, 0);
    drawing->setSpacing(10);
    m_instruction = new QLabel(m_drawing);
    m_instruction->setTextFormat(Qt::PlainText);
    m_instruction->setWordWrap(true);
    m_instruction->setFont(AdminLook::font(AdminLook::Sizes::callout));
    drawing->addWidget(m_instruction);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(10);
    // This button and the one for the last point share a handler. refresh() shows this one for a
    // closed outline and the other for an open one, so they do not appear together.
    m_removePoint = makeButton(u"Remove point"_s, QString(), m_drawing);
    AdminLook::makeDestructive(m_removePoint);
    m_closeOutline = makeButton(u"Close outline"_s, QString(), m_drawing);
    m_removeLast = makeButton(u"Remove last point"_s, QString(), m_drawing);
    m_draftSmooth = new QCheckBox(u"Smooth corners"_s, m_drawing);
    m_cancelDraft = makeButton(u"Cancel"_s, QString(), m_drawing);
    m_done = makeButton(u"Done"_s, QString(), m_drawing);
    AdminLook::makeProminent(m_done);
    bar->addWidget(m_removePoint);
    bar->addWidget(m_closeOutline);
    bar->addWidget(m_removeLast);
    bar->addWidget(m_draftSmooth);
    bar->addStretch(1);
    bar->addWidget(m_cancelDraft);
    bar->addWidget(m_done);
    drawing->addLayout(bar);
    column->addWidget(m_drawing);

    connect(m_add, &QPushButton::clicked, this, &PhotoAreaControls::add);
    connect(m_remove, &QPushButton::clicked, this, &PhotoAreaControls::removeSelected);
    connect(m_earlier, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(m_later, &QPushButton::clicked, this, [this] { moveSelected(1); });
    // activated comes from the user's choice and not from setCurrentIndex(), so filling the picker
    // does not choose a shape. A raw value that matches no shape is ignored.
    connect(m_shape, qOverload<int>(&QComboBox::activated), this, [this](int row) {
        if (const std::optional<G::PhotoAreaShape> shape =
                G::shapeFromRaw(m_shape->itemData(row).toString())) {
            chooseShape(*shape);
        }
    });
    // Turns slider steps into a corner from 0 to 0.5: step 250 of 500 gives 0.25. Unlike
    // activated, valueChanged also fires when code sets the value, so refresh() has to block it.
    connect(m_corner, &QSlider::valueChanged, this,
            [this](int value) { setCorner(double(value) / double(kCornerSteps) * 0.5); });
    connect(m_redraw, &QPushButton::clicked, this, &PhotoAreaControls::redraw);
    connect(m_editPoints, &QPushButton::clicked, this, &PhotoAreaControls::editPoints);
    connect(m_areaSmooth, &QCheckBox::toggled, this, &PhotoAreaControls::setAreaSmooth);
    connect(m_closeOutline, &QPushButton::clicked, this, &PhotoAreaControls::closeOutline);
    connect(m_removePoint, &QPushButton::clicked, this, &PhotoAreaControls::removePoint);
    connect(m_removeLast, &QPushButton::clicked, this, &PhotoAreaControls::removePoint);
    connect(m_draftSmooth, &QCheckBox::toggled, this, &PhotoAreaControls::setDraftSmooth);
    connect(m_cancelDraft, &QPushButton::clicked, this, &PhotoAreaControls::cancelDraft);
    connect(m_done, &QPushButton::clicked, this, &PhotoAreaControls::finishDraft);
    connect(&m_state, &PhotoAreaState::changed, this, &PhotoAreaControls::refresh);
    // No change has been signalled yet, so the first filling is done by hand, after the widgets it
    // touches exist.
    refresh();
}

void PhotoAreaControls::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

// Decides for each of the two rows whether it fits on one line and moves its trailing widgets if
// the answer has changed. It runs on a resize and at the end of refresh(), since texts and
// visibility change the widths too.
void PhotoAreaControls::arrange() {
    const auto needed = [](const QList<QWidget*>& widgets, int spacing) {
        int total = 0;
        int shown = 0;
        for (QWidget* widget : widgets) {
            // isHidden() tells whether a widget was hidden on purpose. isVisible() would also be
            // false for widgets whose window is not shown yet, and the row would measure as empty.
            if (widget && !widget->isHidden()) {
                total += widget->sizeHint().width();
                ++shown;
            }
        }
        // Adds the gaps between the shown widgets and 24 to spare. Widths of 100, 80 and 70 with
        // spacing 10 need 250 + 20 + 24 = 294. The max() keeps the gaps from going negative when
        // nothing is shown.
        return total + spacing * std::max(shown - 1, 0) + 24;
    };
    const int available = width();
    QList<QWidget*> trailing{m_earlier, m_later};
    if (m_reset) {
        trailing.append(m_reset);
    }
    // Measures the buttons as if they stood in one row, wherever they are now. The answer thus
    // does not depend on the present split, and the row cannot flip back and forth at one width.
    const bool splitButtons = needed(QList<QWidget*>{m_add, m_remove} + trailing, 10) > available;
    // Widgets move just when the answer changes, so most of a resize leaves the layouts alone.
    if (splitButtons != m_buttonsSplit) {
        m_buttonsSplit = splitButtons;
        for (QWidget* widget : trailing) {
            // The buttons are taken out of both rows without asking which one holds them; removing
            // a widget from a layout that lacks it has no effect.
            m_buttons->removeWidget(widget);
            m_moreButtons->removeWidget(widget);
        }
        for (int i = 0; i < trailing.size(); ++i) {
            if (splitButtons) {
                // Index i keeps the buttons in order and ahead of the stretch. In the first row
                // they belong behind its stretch, so appending is right there.
                m_moreButtons->insertWidget(i, trailing[i]);
            } else {
                m_buttons->addWidget(trailing[i]);
            }
        }
    }
    const bool splitNumbers =
        needed(QList<QWidget*>{m_photoTitle} + m_cells + QList<QWidget*>{m_unit}, 8) > available;
    if (splitNumbers != m_numbersSplit) {
        m_numbersSplit = splitNumbers;
        // Width and Height, by the order in which the constructor appended the cells. X and Y stay
        // in the first row with the title and the unit.
        const QList<QWidget*> moving{m_cells[2], m_cells[3]};
        for (QWidget* widget : moving) {
            m_numbers->removeWidget(widget);
            m_moreNumbers->removeWidget(widget);
        }
        for (int i = 0; i < moving.size(); ++i) {
            if (splitNumbers) {
                m_moreNumbers->insertWidget(i, moving[i]);
            } else {
                // The unit moves one place on with each insertion, so looking it up again puts
                // Width before Height and both before the unit.
                m_numbers->insertWidget(m_numbers->indexOf(m_unit), moving[i]);
            }
        }
    }
}

// One source for the label, the tooltip and the accessible description, so the three give the same
// number.
QString PhotoAreaControls::limitText() {
    return u"A layout holds at most %1 photo areas."_s.arg(Omberly::Template::maxPhotos);
}

// value() returns a null pointer for an index out of range, where operator[] would be an error.
QLineEdit* PhotoAreaControls::field(G::Field field) const {
    return m_fields.value(qsizetype(field));
}

// The selected area, if there is one, is passed to addedArea() as the starting point for the new
// one. Appending makes the new area the last photo. The list is set before the selection so that
// the new id can already be found in it.
void PhotoAreaControls::add() {
    if (m_state.areaList().size() >= Omberly::Template::maxPhotos) {
        return;
    }
    const std::optional<qsizetype> index = m_state.selectedIndex();
    const Slot added = G::addedArea(index ? std::optional<Slot>(m_state.areaList()[*index]) : std::nullopt,
                                    m_state.usablePage());
    QList<Slot> areaList = m_state.areaList();
    areaList.append(added);
    m_state.setAreaList(areaList);
    m_state.setSelection(added.id);
}

// The last remaining area cannot be removed. The selection is cleared before the list changes, so
// it does not name an area that is gone.
void PhotoAreaControls::removeSelected() {
    const std::optional<qsizetype> index = m_state.selectedIndex();
    if (!index || m_state.areaList().size() < 2) {
        return;
    }
    QList<Slot> areaList = m_state.areaList();
    areaList.removeAt(*index);
    m_state.setSelection(std::nullopt);
    m_state.setAreaList(areaList);
}

// Swaps the selected area with its neighbour, by being -1 for earlier and 1 for later. At index 0,
// -1 leads to -1 and nothing happens. The selection is held by id, so it stays with the area and a
// further click moves the same one on.
void PhotoAreaControls::moveSelected(int by) {
    const std::optional<qsizetype> index = m_state.selectedIndex();
    if (!index) {
        return;
    }
    const qsizetype other = *index + by;
    if (other < 0 || other >= m_state.areaList().size()) {
        return;
    }
    QList<Slot> areaList = m_state.areaList();
    areaList.swapItemsAt(*index, other);
    m_state.setAreaList(areaList);
}

void PhotoAreaControls::chooseShape(G::PhotoAreaShape shape) {
    const std::optional<qsizetype> index = m_state.selectedIndex();
    if (!index) {
        return;
    }
    const Slot& slot = m_state.areaList()[*index];
    // Custom sets no shape by itself; it opens a draft in which the outline is drawn. An area that
    // already has a path is left alone, since Redraw and Edit points are there for it.
    if (shape == G::PhotoAreaShape::custom) {
        if (slot.shape.kind() != Omberly::SlotShape::Kind::path) {
            G::CutoutDraft draft = G::CutoutDraft::make(slot, false);
            draft.smooth = true;
            m_state.setDraft(draft);
        }
        return;
    }
    // chosenShape() also sees the present shape; when it returns nothing the list is not touched.
    if (const std::optional<Omberly::SlotShape> chosen = G::chosenShape(shape, slot.shape)) {
        QList<Slot> areaList = m_state.areaList();
        areaList[*index].shape = *chosen;
        m_state.setAreaList(areaList);
    }
}

// Acts just on a rounded area, so a late slider signal cannot turn another shape into a rounded
// one. The clamp holds the corner to the 0 to 0.5 that the slider stands for.
void PhotoAreaControls::setCorner(double corner) {
    const std::optional<qsizetype> index = m_state.selectedIndex();
    if (!index || !m_state.areaList()[*index].shape.as<Omberly::SlotShape::Rounded>()) {
        return;
    }
    QList<Slot> areaList = m_state.areaList();
    areaList[*index].shape = Omberly::SlotShape::rounded(std::clamp(corner, 0.0, 0.5));
    m_state.setAreaList(areaList);
}

// withField() gets the usable page along with the typed number, so the area that comes back need
// not have exactly that number; the refresh after the change reads the value from the state.
void PhotoAreaControls::setField(G::Field field, qint64 value) {
    const std::optional<qsizetype> index = m_state.selectedIndex();
    if (!index) {
        return;
    }
    QList<Slot> areaList = m_state.areaList();
    areaList[*index] = G::withField(areaList[*index], field, value, m_state.usablePage());
    m_state.setAreaList(areaList);
}

// Starts the draft through CutoutDraft::redraw(), while editPoints() goes through make() on the
// existing area. Without a selection neither does anything.
void PhotoAreaControls::redraw() {
    if (const std::optional<qsizetype> index = m_state.selectedIndex()) {
        m_state.setDraft(G::CutoutDraft::redraw(m_state.areaList()[*index]));
    }
}

void PhotoAreaControls::editPoints() {
    if (const std::optional<qsizetype> index = m_state.selectedIndex()) {
        m_state.setDraft(G::CutoutDraft::make(m_state.areaList()[*index], true));
    }
}

// While a draft is open, smoothing belongs to setDraftSmooth(), and this box must not change the
// area behind the draft's back.
void PhotoAreaControls::setAreaSmooth(bool smooth) {
    const std::optional<qsizetype> index = m_state.selectedIndex();
    if (!index || m_state.draft()) {
        return;
    }
    QList<Slot> areaList = m_state.areaList();
    G::setSmooth(areaList[*index], smooth, m_state.usablePage());
    m_state.setAreaList(areaList);
}

// Shared frame for draft edits: copies the draft and the list, lets edit change both and hands
// them over in one update(), so listeners do not see one without the other. Without a draft, edit
// is not run.
void PhotoAreaControls::withDraft(const std::function<void(G::CutoutDraft&, QList<Slot>&)>& edit) {
    std::optional<G::CutoutDraft> draft = m_state.draft();
    if (!draft) {
        return;
    }
    QList<Slot> areaList = m_state.areaList();
    edit(*draft, areaList);
    m_state.update(areaList, draft);
}

void PhotoAreaControls::closeOutline() {
    withDraft([this](G::CutoutDraft& draft, QList<Slot>& areaList) {
        draft.close(areaList, m_state.usablePage());
    });
}

// Passes no index; the draft works out from its own state which point goes.
void PhotoAreaControls::removePoint() {
    withDraft([this](G::CutoutDraft& draft, QList<Slot>& areaList) {
        draft.removePoint(areaList, m_state.usablePage());
    });
}

void PhotoAreaControls::setDraftSmooth(bool smooth) {
    withDraft([this, smooth](G::CutoutDraft& draft, QList<Slot>& areaList) {
        draft.smooth = smooth;
        // An open outline just remembers the setting. A closed one is applied to the area list at
        // once, so the change shows on the page.
        if (draft.closed) {
            draft.apply(areaList, m_state.usablePage());
        }
    });
}

void PhotoAreaControls::cancelDraft() {
    const std::optional<G::CutoutDraft>& draft = m_state.draft();
    if (!draft) {
        return;
    }
    QList<Slot> areaList = m_state.areaList();
    // cancel() works on the copied list, and the draft is dropped in the same update() that hands
    // the list over. The reference to the state's draft is not used after that call.
    draft->cancel(areaList);
    m_state.update(areaList, std::nullopt);
}

// Drops the draft and leaves the area list alone, so whatever the outline has already written to
// its area stays.
void PhotoAreaControls::finishDraft() {
    m_state.setDraft(std::nullopt);
}

// Carries the state into the widgets and not the other way round. It stops early while a draft is
// open, and again when nothing is selected, because the widgets further down are hidden then.
void PhotoAreaControls::refresh() {
    const std::optional<G::CutoutDraft>& draft = m_state.draft();
    m_normal->setVisible(!draft);
    m_drawing->setVisible(draft.has_value());
    if (draft) {
        m_instruction->setText(G::instruction(*draft, m_state.areaList()));
        m_instruction->setStyleSheet(
            u"color: "_s + AdminLook::css(draft->hint ? AdminLook::orange : Theme::secondary) + u";"_s);
        m_removePoint->setVisible(draft->closed);
        // At least four points are needed so that three remain; the canvas's context menu holds to
        // the same limit.
        m_removePoint->setEnabled(draft->selectedPoint.has_value() && draft->points.size() >= 4);
        m_closeOutline->setVisible(!draft->closed);
        m_closeOutline->setEnabled(draft->points.size() >= 3);
        m_removeLast->setVisible(!draft->closed);
        m_removeLast->setEnabled(!draft->points.isEmpty());
        // Without the blocker a changed check mark would call setDraftSmooth(), which updates the
        // state and lands here again in the middle of this refresh.
        const QSignalBlocker quiet(m_draftSmooth);
        m_draftSmooth->setChecked(draft->smooth);
        m_done->setVisible(draft->closed);
        return;
    }

    const std::optional<qsizetype> index = m_state.selectedIndex();
    const qsizetype count = m_state.areaList().size();
    // The library refuses a layout file with more; the button says why it is off.
    const bool full = count >= Omberly::Template::maxPhotos;
    m_add->setEnabled(!full);
    m_add->setToolTip(full ? limitText() : QString());
    m_add->setAccessibleDescription(full ? limitText() : QString());
    m_limit->setVisible(full);
    // Matches the test in removeSelected(): with a single area the button is off.
    m_remove->setEnabled(index && count >= 2);
    m_earlier->setEnabled(index && *index > 0);
    // The last area has no later neighbour. With three areas, index 2 turns the button off and
    // index 1 leaves it on.
    m_later->setEnabled(index && *index < count - 1);
    m_hint->setVisible(!index);
    m_selected->setVisible(index.has_value());
    if (!index) {
        return;
    }
    const Slot& slot = m_state.areaList()[*index];
    const QString number = QString::number(*index + 1);
    m_photoTitle->setText(u"Photo "_s + number);
    {
        const QSignalBlocker quiet(m_shape);
        // Uses the enum value as the row number, which relies on the rows having been added in
        // enum order.
        m_shape->setCurrentIndex(int(G::choiceOf(slot.shape)));
        m_shape->setAccessibleName(u"Shape of photo "_s + number);
    }
    const auto* rounded = slot.shape.as<Omberly::SlotShape::Rounded>();
    const auto* path = slot.shape.as<Omberly::SlotShape::Path>();
    m_roundedExtras->setVisible(rounded != nullptr);
    m_customExtras->setVisible(path != nullptr);
    if (rounded) {
        // The slider is coarser than the stored corner. A corner of 0.1234 gives step 123, and
        // without the blocker the handler would write 0.123 back, so merely selecting an area
        // would change it.
        const QSignalBlocker quiet(m_corner);
        m_corner->setValue(int(std::lround(rounded->corner / 0.5 * kCornerSteps)));
        m_corner->setAccessibleDescription(G::cornerPercent(rounded->corner));
        m_corner->setToolTip(G::cornerPercent(rounded->corner));
    }
    if (path) {
        // Blocked for the same reason: toggled would call setAreaSmooth() and write to the area
        // that is just being shown.
        const QSignalBlocker quiet(m_areaSmooth);
        m_areaSmooth->setChecked(path->smooth);
    }
    // Comes after the title and the visibility are set, because the row widths depend on them.
    arrange();
    QLocale plain;
    // Shows 1200 without a group separator, which is easier to edit in a narrow field.
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    for (const G::Field each : {G::Field::x, G::Field::y, G::Field::width, G::Field::height}) {
        QLineEdit* edit = field(each);
        // A field the user is typing in keeps its text, or a change elsewhere would wipe out a
        // half-typed number. A field that has focus but is unedited still follows the state.
        if (!edit->hasFocus() || !edit->isModified()) {
            edit->setText(plain.toString(G::fieldValue(slot, each)));
            edit->setModified(false);
        }
    }
}

} // namespace Snapwell
