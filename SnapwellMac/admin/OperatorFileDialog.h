#pragma once

// The operator's file choosers (to open and to save): Qt's own dialog in the admin window's look, laid inside
// the window it is opened from as one of its sheets. A dialog opened from the admin window takes its style
// sheet but not its palette, which leaves light text on a light list: this gives it the palette as well.

#include <QSize>
#include <QString>

#include <optional>

class QFileDialog;
class QWidget;

namespace Snapwell::OperatorFileDialog {

// The size a chooser asks for; a smaller window gets a smaller one, down to `minimumSize`.
inline constexpr QSize size{780, 520};
inline constexpr QSize minimumSize{480, 340};

// A dialog for opening one existing file, not yet shown: `caption` as its title, starting in `folder`
// and offering `filter`. Deleted when it closes.
QFileDialog* makeOpen(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);

// A dialog for saving a file, not yet shown, offering `path` (its folder and name). Deleted when it closes.
// Before it replaces a file it asks `replaceQuestion` in the admin window's look.
QFileDialog* makeSave(QWidget* parent, const QString& caption, const QString& path, const QString& filter);

// "Replace “contacts.csv”?"
QString replaceQuestion(const QString& fileName);

// Runs such a dialog modally: the chosen file, or none when it is cancelled.
std::optional<QString> chooseFile(QWidget* parent, const QString& caption, const QString& folder,
                                  const QString& filter);
std::optional<QString> chooseSavePath(QWidget* parent, const QString& caption, const QString& path,
                                      const QString& filter);

} // namespace Snapwell::OperatorFileDialog
