/*
 * Keeps the list page as the stack's permanent first page and swaps a single other screen in and
 * out beside it.
 */
#include "admin/SheetStack.h"

#include "admin/AdminLook.h"

#include <QVBoxLayout>

namespace Snapwell {

SheetStack::SheetStack(QWidget* parent) : QStackedWidget(parent), m_listPage(new QWidget(this)) {
    addWidget(m_listPage);
}

SheetStack* SheetStack::filling(QWidget* screen) {
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* stack = new SheetStack(screen);
    layout->addWidget(stack);
    return stack;
}

void SheetStack::openSheet(QWidget* sheet) {
    putAway();
    m_sheet = sheet;
    AdminLook::adoptFonts(sheet);
    addWidget(sheet);
    setCurrentWidget(sheet);
}

void SheetStack::closeSheet() {
    // The list becomes current before the screen is hidden. The pointer is cleared by hand because
    // the deferred deletion would leave it set until the event loop runs.
    setCurrentWidget(m_listPage);
    putAway();
    m_sheet = nullptr;
}

void SheetStack::putAway() {
    if (m_sheet) {
        m_sheet->hide();
        m_sheet->deleteLater();
    }
}

} // namespace Snapwell
