#pragma once

#include "guest/GuestScreen.h"
#include "guest/PreparedPrint.h"
#include "imaging/FilterPreset.h"
#include "uikit/Components.h"

#include <QRectF>

namespace Omberly {
struct BoothState;
}

namespace Snapwell {

class PreparedImage;
class PreparedPrint;

// One colour filter in the review's grid: the review photo under that filter on a paper border, a
// ring when chosen, and the filter's name.
class FilterThumb : public BoothButton {
    Q_OBJECT
public:
    FilterThumb(FilterPreset preset, QWidget* parent = nullptr);

    FilterPreset preset() const { return m_preset; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // The model's small filtered photo (null: none yet), prepared here at the thumbnail's size.
    void setPreview(const QImage& preview);
    bool isReady() const;

    // The picture inside its paper border, in a cell of this size.
    static QRectF pictureArea(const QSizeF& cell, const GuestEnvironment& environment);
    static double cellHeight(const GuestEnvironment& environment);
    // The button reaches this far beyond its cell on the sides and below, for its ring and shadow.
    static constexpr double bleed = 8;
    // The cell inside the button.
    QRectF cell() const;

protected:
    QPainterPath hitShape() const override;
    void paintButton(QPainter& painter) override;
    void resizeEvent(QResizeEvent* event) override;
    void environmentChanged() override;

private:
    void prepare();

    FilterPreset m_preset;
    bool m_selected = false;
    QImage m_source;
    PreparedImage* m_picture;
};

// The review: the shot (or all shots) as a print on the table, the question whether to keep it, the
// colour filters, "Keep" (or "Finish") and "Retake". A chosen filter changes the print at once and
// goes with the keep intent.
class ReviewView : public GuestScreen {
    Q_OBJECT
public:
    ReviewView(GuestModel& model, QWidget* parent = nullptr);
    ~ReviewView() override;

    // "Your 4 photos", "Photo 2 of 3" or "Your photo".
    static QString label(const Omberly::BoothState& state);
    static bool isLastShot(const Omberly::BoothState& state);
    static bool reviewsAll(const Omberly::BoothState& state);
    static QList<FilterPreset> presets();

    struct Layout {
        double margin = 0;
        QRectF topBar;
        QRectF printSpace;
        QRectF print;
        QRectF controls;
        QRectF heading;
        QList<double> rules;
        QList<QRectF> thumbs; // empty while filters are off
        QRectF keep;
        QRectF retake;
    };
    static Layout layout(const QSizeF& size, const GuestEnvironment& environment,
                         const Omberly::BoothState& state, double printRatio);

    PrimaryButton* keepButton() const { return m_keep; }
    RuleRow* retakeRow() const { return m_retake; }
    const QList<FilterThumb*>& filterThumbs() const { return m_thumbs; }
    FilterThumb* thumb(FilterPreset preset) const;
    FilterPreset filter() const { return m_filter; }
    // What a tap on a filter does.
    void choose(FilterPreset preset);
    bool picturesReady() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void environmentChanged() override;

private:
    void stateChanged();
    void rebuild();
    void place();
    void requestPrint();
    void repaintPrint();
    PrintSpec printSpec() const;
    void refreshThumbs();
    double printRatio() const;

    PreparedPrint* m_print;    // unfiltered
    PreparedPrint* m_filtered; // under the chosen filter, made from the unfiltered print's photo
    PrimaryButton* m_keep;
    RuleRow* m_retake = nullptr;
    QList<FilterThumb*> m_thumbs;
    FilterPreset m_filter = FilterPreset::none;
    // The plain photo the filtered print was last asked for, and the one it shows.
    qint64 m_requestedPhoto = 0;
    qint64 m_filteredPhoto = 0;
    qint64 m_revision = 0;
    Layout m_layout;
    // Where the print was last drawn, its shadow included.
    QRectF m_printDrawn;
};

} // namespace Snapwell
