#pragma once

// What the admin window and the companion console share: a sidebar of sections under the product's
// name and a few caption lines, and the section's title and subtitle over its pane.

#include <QList>
#include <QString>

#include <optional>
#include <utility>

class QLabel;
class QListWidget;
class QVBoxLayout;
class QWidget;

namespace Snapwell {

// A section of the sidebar: its title (also its raw value), symbol and the subtitle over its pane.
template <typename Section>
struct SidebarSection {
    Section section;
    QString title;
    QString symbol;
    QString subtitle;
};

// `section`'s entry in `all`; the first when it is not listed.
template <typename Section>
const SidebarSection<Section>& sidebarSection(const QList<SidebarSection<Section>>& all, Section section) {
    for (const SidebarSection<Section>& each : all) {
        if (each.section == section) {
            return each;
        }
    }
    return all.front();
}

// The section titled exactly `title`.
template <typename Section>
std::optional<Section> sidebarSectionTitled(const QList<SidebarSection<Section>>& all, const QString& title) {
    for (const SidebarSection<Section>& each : all) {
        if (each.title == title) {
            return each.section;
        }
    }
    return std::nullopt;
}

namespace SectionSidebar {

inline constexpr int width = 210;

// The sidebar's frame and column, topped by a header with the product's name; caption lines go
// into `lines`.
QWidget* make(const QString& product, QVBoxLayout** column, QVBoxLayout** lines, QWidget* parent);

// A secondary caption line under the product's name: `symbol`, then the label it returns.
QLabel* addCaptionLine(const QString& symbol, QVBoxLayout* lines);

// The list of the sections, one row a section in the given order (titles with their symbols), added
// to the sidebar's column.
QListWidget* addList(const QList<std::pair<QString, QString>>& titlesAndSymbols, QVBoxLayout* column);

template <typename Section>
QListWidget* addList(const QList<SidebarSection<Section>>& all, QVBoxLayout* column) {
    QList<std::pair<QString, QString>> rows;
    for (const SidebarSection<Section>& each : all) {
        rows.append({each.title, each.symbol});
    }
    return addList(rows, column);
}

// The pane's side: a title and a subtitle above a divider; the pane goes into the returned column
// after them. `header` is where the caller adds what stands beside the titles.
QVBoxLayout* makeDetail(QLabel** title, QLabel** subtitle, QVBoxLayout** titles, QWidget** header,
                        QWidget* parent);

} // namespace SectionSidebar

} // namespace Snapwell
