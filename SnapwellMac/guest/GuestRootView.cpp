#include "guest/GuestRootView.h"

#include "guest/GuestModel.h"
#include "guest/Theme.h"

#include <QPainter>

namespace Snapwell {

GuestRootView::GuestRootView(GuestModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    connect(&model, &GuestModel::stateChanged, this, qOverload<>(&QWidget::update));
}

void GuestRootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor(m_model.state().event));
    painter.setPen(Theme::text);
    painter.drawText(rect(), Qt::AlignCenter, Omberly::toRaw(m_model.state().screen));
}

void GuestRootView::mouseReleaseEvent(QMouseEvent*) {
    m_model.sendIntent(Omberly::BoothIntent::Start{});
}

} // namespace Snapwell
