/*
 * Keeps one top-level window, the sheet, placed inside another and dims that other while the sheet
 * shows. Both overloads of present() end in a Presenter, a child of the sheet that filters the
 * events of both windows: it computes the sheet's rectangle again when either changes size or the
 * window behind moves, and shows or hides the scrim with the sheet. The arithmetic lies in the
 * free place(), which touches no widget. State is found again through object names: presented()
 * and a repeated present() look for the presenter under the sheet, dimming() for the scrim under
 * the window.
 */
#include "booth/views/OperatorSheet.h"

#include "uikit/Theme.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace Snapwell::OperatorSheet {

namespace {

// Black at this opacity over the window behind a sheet.
constexpr int kScrimAlpha = 120;
constexpr double kEdgeOpacity = 0.24;

// The dimming laid over the window behind; it takes no clicks, the sheet's modality keeps them away.
class Scrim : public QWidget {
public:
    explicit Scrim(QWidget* window) : QWidget(window) {
        // dimming() finds the scrim by this name, so the two strings must stay the same.
        setObjectName(QStringLiteral("sheetScrim"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(window->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, kScrimAlpha)); }
};

// The sheet's edge, over everything in it.
class Edge : public QWidget {
public:
    explicit Edge(QWidget* sheet) : QWidget(sheet) {
        setObjectName(QStringLiteral("sheetEdge"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(sheet->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(Theme::withOpacity(Theme::paper, kEdgeOpacity), 1));
        // A pen one unit wide is centred on its path, so the path is moved in by half a unit: on a
        // sheet 200 wide it runs from 0.5 to 199.5 and the line fills the outermost pixels instead
        // of being half clipped.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// Ties one sheet to one window. The sheet owns it, while the scrim belongs to the window and the
// edge to the sheet, so each may be gone before the presenter is.
class Presenter : public QObject {
public:
    Presenter(QWidget* sheet, QWidget* window, std::function<QSize(const QSize&)> wanted, QSize minimum)
        : QObject(sheet), m_sheet(sheet), m_window(window), m_wanted(std::move(wanted)), m_minimum(minimum),
          m_edge(new Edge(sheet)) {
        setObjectName(QStringLiteral("sheetPresenter"));
        sheet->installEventFilter(this);
        window->installEventFilter(this);
        place();
        // A sheet already on screen sent its Show event before the filter was installed, so it is
        // dimmed here.
        if (sheet->isVisible()) {
            dim(true);
        }
    }
    ~Presenter() override {
        // The scrim is the window's child and would stay there after the sheet is gone. The
        // guarded pointers are null if a parent has already deleted its child.
        delete m_scrim.data();
        delete m_edge.data();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_sheet) {
            switch (event->type()) {
            case QEvent::Show:
                place();
                dim(true);
                break;
            case QEvent::Hide:
                dim(false);
                break;
            case QEvent::Resize:
                if (QWidget* edge = m_edge.data()) {
                    edge->setGeometry(m_sheet->rect());
                }
                // A sheet that sizes itself (a question) stays centred on its window.
                if (!m_placing) {
                    // The sheet's own setGeometry() in place() also ends up here, and m_placing
                    // keeps that from recursing. A sheet with a wanted size is put back to it; one
                    // without keeps its new size and is only centred again.
                    place();
                }
                break;
            case QEvent::ChildAdded:
                if (QWidget* edge = m_edge.data();
                    edge && static_cast<QChildEvent*>(event)->child() != edge) {
                    // A child added later lies above its siblings and would cover the edge. Only
                    // the child's address is compared, as it may still be under construction when
                    // this event arrives.
                    edge->raise();
                }
                break;
            default:
                break;
            }
        } else if (watched == m_window) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                place();
                if (QWidget* scrim = m_scrim.data()) {
                    scrim->setGeometry(static_cast<QWidget*>(watched)->rect());
                }
                break;
            case QEvent::ChildAdded:
                if (QWidget* scrim = m_scrim.data();
                    scrim && static_cast<QChildEvent*>(event)->child() != scrim) {
                    scrim->raise();
                }
                break;
            default:
                break;
            }
        }
        // Events are only watched, never swallowed: both windows still handle them.
        return QObject::eventFilter(watched, event);
    }

private:
    void place() {
        QWidget* const owner = m_window.data();
        if (!owner || m_placing) {
            return;
        }
        m_placing = true;
        const QSize current = m_sheet->size();
        const QRect window = owner->geometry();
        // The qualified name is needed because the member place() hides the free function. The
        // wanted size is asked for at each placement, so it can follow the window's size; without
        // a function an empty size goes in, which keeps the current one.
        const QRect where =
            OperatorSheet::place(window, m_wanted ? m_wanted(window.size()) : QSize(), m_minimum, current);
        // A child window's place is given in its parent's screen coordinates.
        m_sheet->setGeometry(where);
        m_placing = false;
    }

    void dim(bool on) {
        QWidget* const owner = m_window.data();
        if (!owner) {
            return;
        }
        QWidget* scrim = m_scrim.data();
        if (on) {
            if (!scrim) {
                // Made at the first showing and then reused: hiding the sheet only hides the
                // scrim. A child added to a visible window stays hidden until show() is called.
                auto* made = new Scrim(owner);
                m_scrim = made;
                scrim = made;
            }
            scrim->setGeometry(owner->rect());
            scrim->show();
            scrim->raise();
        } else if (scrim) {
            scrim->hide();
        }
    }

    QWidget* m_sheet;
    // Guarded because the sheet may outlive the window; place() and dim() then do nothing.
    QPointer<QWidget> m_window;
    std::function<QSize(const QSize&)> m_wanted;
    QSize m_minimum;
    QPointer<Edge> m_edge;
    QPointer<Scrim> m_scrim;
    bool m_placing = false;
};

} // namespace

QRect place(const QRect& window, QSize wanted, QSize minimum, QSize current) {
    // At least 1 by 1, since a window narrower than both margins would give a negative size.
    const QSize room = (window.size() - QSize(2 * margin, 2 * margin)).expandedTo(QSize(1, 1));
    QSize size = wanted.isEmpty() ? current : wanted.expandedTo(minimum);
    // Inside the window above all: a small window takes the margin off first, then the size.
    size = size.boundedTo(window.size());
    if (size.width() > room.width()) {
        // With a minimum width of 480 and 600 wanted, a window 500 wide bounds the size to 500 and
        // leaves a room of 460; the result is 480, so the margin shrinks to 10 a side before the
        // minimum gives way. An unset minimum is negative and leaves just the room.
        size.setWidth(std::max(room.width(), std::min(size.width(), minimum.width())));
        size.setWidth(std::min(size.width(), window.width()));
    }
    if (size.height() > room.height()) {
        size.setHeight(std::max(room.height(), std::min(size.height(), minimum.height())));
        size.setHeight(std::min(size.height(), window.height()));
    }
    const QPoint at(window.left() + (window.width() - size.width()) / 2,
                    window.top() + (window.height() - size.height()) / 2);
    return QRect(at, size);
}

void present(QWidget* sheet, QWidget* over, std::function<QSize(const QSize& window)> wanted, QSize minimum) {
    if (sheet == nullptr || over == nullptr) {
        return;
    }
    QWidget* window = over->window();
    // A sheet cannot be centred on itself, which would happen if `over` lies inside it, and a
    // widget that is not a window has no screen position to set.
    if (window == sheet || !sheet->isWindow()) {
        return;
    }
    // Direct children only: another sheet opened over this one may be its child and carry a
    // presenter of its own. The old one is deleted at once, so its filters and scrim are gone
    // before the new one starts.
    if (auto* earlier =
            sheet->findChild<QObject*>(QStringLiteral("sheetPresenter"), Qt::FindDirectChildrenOnly)) {
        delete earlier;
    }
    new Presenter(sheet, window, std::move(wanted), minimum);
}

void present(QWidget* sheet, QWidget* over, QSize wanted, QSize minimum) {
    std::function<QSize(const QSize&)> fixed;
    // An empty size leaves the function empty, which the presenter reads as keeping the sheet's
    // own size.
    if (!wanted.isEmpty()) {
        fixed = [wanted](const QSize&) {
            return wanted;
        };
    }
    present(sheet, over, std::move(fixed), minimum);
}

bool presented(const QWidget* sheet) {
    return sheet != nullptr && sheet->findChild<QObject*>(QStringLiteral("sheetPresenter"),
                                                          Qt::FindDirectChildrenOnly) != nullptr;
}

QWidget* dimming(const QWidget* window) {
    if (window == nullptr) {
        return nullptr;
    }
    auto* scrim = window->findChild<QWidget*>(QStringLiteral("sheetScrim"), Qt::FindDirectChildrenOnly);
    // The scrim stays a child of the window while its sheet is hidden, so finding it is not
    // enough.
    return scrim != nullptr && scrim->isVisible() ? scrim : nullptr;
}

} // namespace Snapwell::OperatorSheet
