/*
 * Builds the two halves of a sectioned window: a sidebar with a header and a list, and a detail
 * side with titles over a divider. make hands back two layouts, which addCaptionLine and addList
 * fill later; both find the parent for their widgets through the layout, so it must already sit on
 * a widget. makeDetail returns the column that the caller's pane goes into. No state is kept here:
 * the widgets belong to their Qt parents.
 */
#include "admin/SectionSidebar.h"

#include "admin/AdminForm.h"
#include "admin/AdminLook.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace Snapwell::SectionSidebar {

using namespace Qt::Literals::StringLiterals;

QWidget* make(const QString& product, QVBoxLayout** column, QVBoxLayout** lines, QWidget* parent) {
    auto* sidebar = new QWidget(parent);
    sidebar->setObjectName(u"sidebar"_s);
    sidebar->setFixedWidth(width);
    // Lets the widget draw the background that a style sheet gives it.
    sidebar->setAttribute(Qt::WA_StyledBackground);
    *column = new QVBoxLayout(sidebar);
    (*column)->setContentsMargins(0, 0, 0, 0);
    (*column)->setSpacing(0);

    auto* header = new QWidget(sidebar);
    *lines = new QVBoxLayout(header);
    (*lines)->setContentsMargins(16, 20, 16, 12);
    (*lines)->setSpacing(2);
    auto* name = new QLabel(product, header);
    name->setFont(AdminLook::font(AdminLook::Sizes::headline, QFont::DemiBold));
    (*lines)->addWidget(name);
    (*column)->addWidget(header);
    return sidebar;
}

// The returned label is still empty; the caller sets its text and can change it later.
QLabel* addCaptionLine(const QString& symbol, QVBoxLayout* lines) {
    QWidget* header = lines->parentWidget();
    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    auto* icon = new QLabel(header);
    icon->setPixmap(AdminLook::symbol(symbol, 12, Theme::secondary, header));
    auto* text = new QLabel(header);
    text->setTextFormat(Qt::PlainText);
    text->setFont(AdminLook::font(AdminLook::Sizes::caption));
    text->setProperty("role", u"secondary"_s);
    // A long name is cut rather than widening the sidebar.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(icon);
    row->addWidget(text, 1);
    lines->addLayout(row);
    return text;
}

QListWidget* addList(const QList<std::pair<QString, QString>>& titlesAndSymbols, QVBoxLayout* column) {
    QWidget* sidebar = column->parentWidget();
    auto* list = new QListWidget(sidebar);
    list->setObjectName(u"sidebarList"_s);
    list->setAccessibleName(u"Sections"_s);
    list->setIconSize(QSize(18, 18));
    list->setFont(AdminLook::font(AdminLook::Sizes::body));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const auto& [title, symbol] : titlesAndSymbols) {
        // The icon holds two pixmaps, and the list picks the second by itself while the row is
        // selected.
        QIcon icon(AdminLook::symbol(symbol, 16, Theme::accent, sidebar));
        icon.addPixmap(AdminLook::symbol(symbol, 16, Theme::text, sidebar), QIcon::Selected);
        auto* item = new QListWidgetItem(icon, title, list);
        item->setData(Qt::AccessibleTextRole, title);
        // Rows are 210 - 16 = 194 wide, so a change of `width` carries over to them.
        item->setSizeHint(QSize(width - 16, 36));
    }
    // The stretch gives the list the height left under the header.
    column->addWidget(list, 1);
    return list;
}

// `titles` is handed back without being placed: the caller has to put it into a layout on
// `header`, or the two labels are not laid out. Both labels are already children of `header`, so
// placing it there leaves their parent unchanged.
QVBoxLayout* makeDetail(QLabel** title, QLabel** subtitle, QVBoxLayout** titles, QWidget** header,
                        QWidget* parent) {
    auto* detail = new QWidget(parent);
    detail->setObjectName(u"adminRoot"_s);
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    *header = new QWidget(detail);
    *titles = new QVBoxLayout;
    (*titles)->setSpacing(2);
    *title = new QLabel(*header);
    (*title)->setObjectName(u"sectionTitle"_s);
    (*title)->setTextFormat(Qt::PlainText);
    (*title)->setFont(AdminLook::font(AdminLook::Sizes::title2, QFont::Bold));
    *subtitle = makeText({}, *header, AdminLook::Sizes::callout);
    (*subtitle)->setObjectName(u"sectionSubtitle"_s);
    (*titles)->addWidget(*title);
    (*titles)->addWidget(*subtitle);
    column->addWidget(*header);
    column->addWidget(makeDivider(Qt::Horizontal, detail));
    return column;
}

} // namespace Snapwell::SectionSidebar
