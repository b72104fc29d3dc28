#pragma once

// A print lying on the table is composed on a worker: the photo fitted to its paper, the paper's
// sheen, the tilt and the layered shadow, as one picture that a paint routine only copies. The flat
// sheet (no tilt, no shadow) comes with it for screens that move the print.

#include "uikit/PreparedImage.h"

#include <QImage>
#include <QObject>
#include <QRectF>

#include <memory>
#include <optional>
#include <tuple>

namespace Snapwell {

struct PrintSpec {
    QSizeF size;       // the print, logical pixels
    double border = 0; // white border: this fraction of the shorter side
    double rotation = 0;
    double lift = 1;
    double devicePixelRatio = 1;
    double scale = 1; // logical pixels a point, for the shadows

    friend bool operator==(const PrintSpec&, const PrintSpec&) = default;
};

// How far beyond a print of this spec its tilt and shadow reach, on every side.
double printReach(const PrintSpec& spec);
// What the worker makes: the presented print (its top-left lies `reach` left of and above the print's)
// and the flat sheet.
struct ComposedPrint {
    QImage layer;
    QImage sheet;
    QImage shadow; // the soft shadows alone (a print in the air), untilted, placed as the layer is
    QImage photo;  // the photo as prepared for the print's photo area
    double reach = 0;
};
// `picture`: the photo, prepared here as `photo` says (its size is set to the print's photo area).
ComposedPrint composePrint(const QImage& picture, PrepSpec photo, const PrintSpec& spec);

class PreparedPrint : public QObject {
    Q_OBJECT
public:
    explicit PreparedPrint(QObject* parent = nullptr);
    ~PreparedPrint() override;

    // A null picture makes a print of blank photo area. Asking again for what was asked costs nothing.
    void request(const QImage& picture, const PrepSpec& photo, const PrintSpec& spec);

    // The newest composed print (null until the first is made).
    const ComposedPrint& print() const { return m_print; }
    bool isReady() const { return !m_running && !m_pending && m_shown == m_wanted; }
    // Copies the presented print so that the print's rectangle is `at`; false when there is none yet.
    bool paint(QPainter& painter, const QRectF& at, double opacity = 1.0) const;
    // What paint() covers for the print's rectangle `at`: the print with its tilt and shadow (empty when
    // there is none yet). A print made for another size reaches elsewhere than the one asked for.
    QRectF area(const QRectF& at) const;

signals:
    void ready();

private:
    struct Job {
        QImage picture;
        PrepSpec photo;
        PrintSpec spec;
        qint64 sequence = 0;
    };
    void start(Job job);

    ComposedPrint m_print;
    std::optional<Job> m_pending;
    qint64 m_wanted = 0; // nothing asked for counts as ready
    qint64 m_shown = 0;
    qint64 m_sequence = 0;
    std::optional<std::tuple<qint64, PrepSpec, PrintSpec>> m_wantedKey;
    bool m_running = false;
};

} // namespace Snapwell
