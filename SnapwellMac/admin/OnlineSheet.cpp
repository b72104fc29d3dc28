/*
 * Builds a window-modal dialog around a ready-made form: a bar with the title and Done that stays
 * put, a divider, and a scroll area that takes the height left over. The constructor does all the
 * work, and its order matters: widgets first, then fonts, then the size, and last the placing over
 * the parent. Done closes through QDialog::accept, which also ends the sheet's life.
 */
#include "admin/OnlineSheet.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "booth/views/OperatorSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Snapwell {

using namespace Qt::Literals::StringLiterals;

OnlineSheet::OnlineSheet(const QString& title, QWidget* content, QSize minimum, QWidget* parent)
    : QDialog(parent), m_content(content) {
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    AdminLook::apply(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 14, 16, 12);
    auto* heading = new QLabel(title, bar);
    heading->setObjectName(u"sheetTitle"_s);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(AdminLook::font(AdminLook::Sizes::title3, QFont::Bold));
    m_done = new QPushButton(u"Done"_s, bar);
    m_done->setObjectName(u"sheetDone"_s);
    m_done->setDefault(true);
    m_done->setMinimumWidth(88);
    AdminLook::makeProminent(m_done);
    barRow->addWidget(heading, 1);
    barRow->addWidget(m_done, 0, Qt::AlignVCenter);
    column->addWidget(bar);
    column->addWidget(makeDivider(Qt::Horizontal, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(m_scroll);
    page->setObjectName(u"formColumn"_s);
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(20, 18, 20, 24);
    content->setParent(page);
    // A form that arrives with an object name of its own keeps it; an unnamed one gets the same
    // name as the page around it.
    content->setObjectName(content->objectName().isEmpty() ? u"formColumn"_s : content->objectName());
    pageColumn->addWidget(content);
    pageColumn->addStretch(1);
    m_scroll->setWidget(page);
    column->addWidget(m_scroll, 1);

    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    AdminLook::adoptFonts(this);

    // As tall as the form wants, from the minimum up to what the window leaves room for.
    const QSize size = minimum.expandedTo(QSize(minimum.width(), sizeHint().height()));
    // The width stays at the minimum and just the height can grow: a minimum of 560 × 420 with a
    // hint 610 high gives 560 × 610. Without a parent this size stands as it is.
    resize(size);
    if (parent != nullptr) {
        OperatorSheet::present(this, parent, size, QSize(320, 240));
    }
}

} // namespace Snapwell
