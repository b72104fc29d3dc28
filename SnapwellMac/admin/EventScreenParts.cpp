#include "admin/EventScreenParts.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Snapwell::EventScreenParts {

using namespace Qt::Literals::StringLiterals;

QScrollArea* makeScrollColumn(QVBoxLayout** column, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(u"formColumn"_s);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 18, 24, 28);
    auto* columnWidget = new QWidget(content);
    columnWidget->setObjectName(u"formColumn"_s);
    columnWidget->setMaximumWidth(columnMaxWidth);
    auto* layout = new QVBoxLayout(columnWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(sectionSpacing);
    outer->addStretch(1);
    outer->addWidget(columnWidget, 100);
    outer->addStretch(1);
    scroll->setWidget(content);
    *column = layout;
    return scroll;
}

QWidget* makeHeader(const QString& title, QLabel** titleLabel, QHBoxLayout** buttons, QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName(u"eventScreenHeader"_s);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(10);
    auto* label = new QLabel(title, header);
    label->setTextFormat(Qt::PlainText);
    label->setFont(AdminLook::font(AdminLook::Sizes::title3, QFont::DemiBold));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    row->addLayout(buttonRow);
    if (titleLabel) {
        *titleLabel = label;
    }
    *buttons = buttonRow;
    return header;
}

QWidget* makeFailureLabel(const QString& text, QWidget* parent) {
    auto* line = new NoticeLine(parent);
    line->set(u"exclamationmark.triangle.fill"_s, text, AdminLook::orange, AdminLook::Sizes::body);
    return line;
}

QLabel* addLiveMark(QHBoxLayout* row, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(AdminLook::symbol(u"dot.radiowaves.left.and.right"_s, AdminLook::Sizes::callout,
                                      Theme::confirm, parent, QFont::DemiBold));
    auto* live = new QLabel(u"Live"_s, parent);
    live->setObjectName(u"liveLabel"_s);
    live->setFont(AdminLook::font(AdminLook::Sizes::callout, QFont::DemiBold));
    live->setStyleSheet(u"color: %1;"_s.arg(AdminLook::css(Theme::confirm)));
    row->addWidget(icon);
    row->addWidget(live);
    return live;
}

} // namespace Snapwell::EventScreenParts
