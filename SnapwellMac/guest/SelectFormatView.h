#pragma once

#include "Omberly/LayoutSummary.h"
#include "guest/GuestScreen.h"
#include "uikit/Components.h"
#include "uikit/Motion.h"
#include "uikit/TextBox.h"

#include <QList>
#include <QPointer>

#include <memory>
#include <optional>

namespace Snapwell {

class PreparedImage;

// How the layout choice lays out N cards in a space: columns, rows and the sizes of a card.
struct PickerGrid {
    qint64 cols = 1;
    qint64 rows = 1;
    double box = 0;      // side of a card's picture area
    double colWidth = 0; // width of a card's cell
    double colGap = 0;
    double rowGap = 0;
    double labelHeight = 0; // room for a card's texts

    // Tries 1 to min(N, 6) columns and keeps the count whose picture is largest; fewer columns win
    // ties within half a point. The box is never below 40 points. Sizes in pixels at `scale` pixels a
    // point.
    static PickerGrid compute(qint64 count, double width, double height, bool compact, double scale = 1.0);

    friend bool operator==(const PickerGrid&, const PickerGrid&) = default;
};

// The count line under a card's name: "4 photos", "4 shots · loops", "1.5 seconds".
QString countLine(const Omberly::LayoutSummary& layout);
// The tilt of the photo layout at an index, in degrees.
double cardTilt(qint64 index);

// A print of a layout: its photo areas (showing the live camera, or a colour, or the dark
// gradient), clipped to their outlines, with the layout's art over the whole page. `preview` and
// `art` arrive prepared; `print` is the page's rectangle.
void paintLayoutPrint(QPainter& painter, const Omberly::LayoutSummary& layout, const QRectF& print,
                      const QImage& art, const QImage& preview, const std::optional<QColor>& placeholder);
// The print's size for a longest side of `fit` (a page side of 0 counts as 1).
QSizeF layoutPrintSize(const Omberly::LayoutSummary& layout, double fit);
// A photo area without camera picture: the colour, else the dark gradient.
void paintSlotFill(QPainter& painter, const QRectF& area, const QImage& preview,
                   const std::optional<QColor>& placeholder);
// A small square print of the camera picture with a deeper bottom border (`side` wide).
void paintSquarePrint(QPainter& painter, const QRectF& frame, const QImage& preview);
// The operator screens' framed preview of one layout: centred in `area`, placeholder in the accent.
void paintLayoutPreview(QPainter& painter, const QRectF& area, const Omberly::LayoutSummary& layout,
                        const QImage& art, const QImage& preview, const QColor& accent);

// The picture of a card (its print or prints, tilted, with their shadows) as it lies at rest, drawn
// over a transparent picture the size of `size` at `area`, shadows at `scale` pixels a point. While a lift
// animates, `blurLift` keeps the shadows' softness (see `paintPrintShadow`). Safe on any thread.
void paintCardPicture(QPainter& painter, const Omberly::LayoutSummary& layout, qint64 index,
                      const QRectF& area, double lift, const QImage& art, const QImage& preview,
                      double scale = 1.0, std::optional<double> blurLift = std::nullopt);

// One card of the layout choice.
class LayoutChoice : public BoothButton {
    Q_OBJECT
public:
    LayoutChoice(const Omberly::LayoutSummary& layout, qint64 index, QWidget* parent = nullptr);

    qint64 index() const { return m_index; }
    const Omberly::LayoutSummary& layout() const { return m_layout; }
    void setGrid(double box, double labelHeight);
    void setPictures(const QImage& art, const QImage& preview);
    void setChosen(bool chosen, bool dimmed);
    bool isChosen() const { return m_chosen; }
    bool isDimmed() const { return m_dimmed; }
    // The picture area and the card's cell (its texts, its taps), in the card's coordinates.
    QRectF pictureArea() const;
    QRectF cell() const;
    // The widget's geometry for a cell of the grid: a little larger, for the picture's tilt and shadow.
    static QRect geometryFor(const QRectF& cell, double scale = 1.0);
    // The print's size (photo layouts) for the card's box.
    QSizeF printSize() const;
    bool isAnimating() const;
    // The picture at rest answers the newest pictures and size.
    bool isPictureReady() const;

protected:
    QPainterPath hitShape() const override;
    void paintButton(QPainter& painter) override;
    void resizeEvent(QResizeEvent* event) override;
    void environmentChanged() override;

private:
    struct Rest;
    void paintCard(QPainter& painter);
    double restingLift() const;
    // Asks a worker for the picture at rest (and, for the chosen card, lifted) when its pictures or size
    // changed.
    void requestRest();

    Omberly::LayoutSummary m_layout;
    QImage m_layer; // a faded card's picture, kept from one frame to the next
    qint64 m_index = 0;
    double m_box = 0;
    double m_labelHeight = 0;
    QImage m_art;
    QImage m_preview;
    bool m_chosen = false;
    bool m_dimmed = false;
    Motion::Spring m_lift = Motion::Spring::at(0);
    Motion::Spring m_dim = Motion::Spring::at(1);
    Motion::FrameTicker m_ticker;
    // The picture at rest, made on a worker: the live camera changes it every frame, and drawing the
    // prints with their shadows on the GUI thread for every card would take most of a frame.
    std::shared_ptr<Rest> m_rest;
    // The chosen card's picture at the top of its lift: the lift scales and blends the two pictures,
    // and no frame draws the prints themselves.
    std::shared_ptr<Rest> m_raised;
    struct Texts {
        double width = 0;
        bool compact = false;
        double scale = 1;
        TextBox name;
        TextBox count;
    };
    std::optional<Texts> m_texts;
};

// The layout choice: one card per layout or animated mode in a grid that fills the screen. A tap
// lifts the chosen card, dims the others and sends `selectLayout` a moment later; "Back" sends
// `startOver`.
class SelectFormatView : public GuestScreen {
    Q_OBJECT
public:
    SelectFormatView(GuestModel& model, QWidget* parent = nullptr);
    ~SelectFormatView() override;

    struct Layout {
        double margin = 0;
        QRectF topBar;
        QRectF back;
        QRectF label;
        QRectF heading;
        QPointF hairline;
        double hairlineWidth = 0;
        QRectF grid; // the space the grid is given
        PickerGrid picker;
        QList<QRectF> cards; // one per choice
    };
    static Layout layout(const QSizeF& size, const GuestEnvironment& environment, qint64 choices);

    const QList<LayoutChoice*>& cards() const { return m_cards; }
    BackButton* backButton() const { return m_back; }
    std::optional<qint64> chosen() const { return m_chosen; }
    bool picturesReady() const override;

    // What a tap on a card does.
    void choose(qint64 index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void environmentChanged() override;

private:
    void rebuildCards();
    void placeChildren();
    void requestPictures();
    void refreshChosen();

    BackButton* m_back;
    QList<LayoutChoice*> m_cards;
    QList<PreparedImage*> m_art;
    PreparedImage* m_preview;
    QList<QString> m_cardIDs;
    std::optional<qint64> m_chosen;
    qint64 m_chooseGeneration = 0;
};

} // namespace Snapwell
