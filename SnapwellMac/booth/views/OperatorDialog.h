#pragma once

#include <QMessageBox>

namespace Snapwell {

// A window-modal alert for the operator over the booth window: a short bold sentence, a paragraph
// under it, and the buttons the caller adds (OK when none). Deletes itself when closed.
QMessageBox* makeOperatorDialog(QWidget* parent, const QString& text, const QString& informativeText);

} // namespace Snapwell
