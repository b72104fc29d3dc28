#include "booth/views/OperatorDashboard.h"

#include "booth/views/BoothButton.h"

#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace Snapwell {

OperatorDashboard::OperatorDashboard(QWidget* parent)
    : QWidget(parent), m_title(new QLabel(this)), m_detail(new QLabel(this)),
      m_showHere(makeBoothButton(tr("Show guest screen here"), this)),
      m_disconnect(makeBoothButton(tr("Disconnect"), this)) {
    m_showHere->setObjectName(QStringLiteral("showGuestScreenHere"));
    m_disconnect->setObjectName(QStringLiteral("disconnect"));
    connect(m_showHere, &QPushButton::clicked, this, [this] {
        if (onShowGuestScreen) {
            onShowGuestScreen();
        }
    });
    connect(m_disconnect, &QPushButton::clicked, this, [this] {
        if (onDisconnect) {
            onDisconnect();
        }
    });

    QFont titleFont = font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setForegroundRole(QPalette::PlaceholderText);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch();
    buttons->addWidget(m_showHere);
    buttons->addWidget(m_disconnect);
    buttons->addStretch();

    auto* column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->addStretch();
    column->addWidget(m_title);
    column->addWidget(m_detail);
    column->addSpacing(24);
    column->addLayout(buttons);
    column->addStretch();
}

void OperatorDashboard::setDisplay(const LinkServer::Display& display) {
    m_display = display;
    m_title->setText(tr("“%1” is the guest screen").arg(display.name));
    refreshDetail();
}

void OperatorDashboard::setPreviewFPS(std::optional<double> fps) {
    m_fps = fps;
    refreshDetail();
}

void OperatorDashboard::refreshDetail() {
    QStringList parts;
    if (m_display && m_display->connectedAt.isValid()) {
        parts << tr("Connected at %1")
                     .arg(QLocale().toString(m_display->connectedAt.toLocalTime().time(),
                                             QLocale::ShortFormat));
    }
    if (m_fps) {
        parts << tr("Live preview at %1 frames a second").arg(*m_fps, 0, 'f', 0);
    }
    m_detail->setText(parts.join(QStringLiteral(" · ")));
}

} // namespace Snapwell
