#include "booth/views/OperatorDialog.h"

#include "booth/views/OperatorSheet.h"
#include "uikit/Theme.h"

#include <QLabel>

namespace Snapwell {

QMessageBox* makeOperatorDialog(QWidget* parent, const QString& text, const QString& informativeText) {
    auto* dialog = new QMessageBox(parent);
    dialog->setWindowTitle(QStringLiteral("Lumabo"));
    dialog->setIcon(QMessageBox::NoIcon);
    dialog->setTextFormat(Qt::PlainText);
    dialog->setText(text);
    dialog->setInformativeText(informativeText);
    // The box reads its informative text as markup whatever the format above says, and opens its
    // links: a text that names a device must never be read so.
    if (auto* informative = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setOpenExternalLinks(false);
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // A readable measure for the paragraph, and buttons a finger can hit, in the booth's colours.
    dialog->setStyleSheet(
        QStringLiteral("QMessageBox { background: %1; }"
                       "QLabel { color: %2; }"
                       "QLabel#qt_msgbox_label { font-size: 18px; font-weight: 600; min-width: 480px;"
                       " padding: 6px 4px 2px 4px; }"
                       "QLabel#qt_msgbox_informativelabel { color: %3; font-size: 15px; min-width: 480px;"
                       " padding: 0 4px 8px 4px; }"
                       "QPushButton { color: %2; background: %4; border: 1px solid %5; border-radius: 19px;"
                       " min-height: 36px; min-width: 96px; padding: 0 18px; font-size: 15px; }"
                       "QPushButton:default { background: %6; border-color: %6; color: %7; }"
                       "QPushButton:pressed { background: %5; }")
            .arg(Theme::ink.lighter(190).name(), Theme::text.name(), Theme::secondary.name(QColor::HexArgb),
                 Theme::glow.name(), Theme::hairline.name(QColor::HexArgb), Theme::paper.name(),
                 Theme::ink.name()));
    OperatorSheet::present(dialog, parent);
    return dialog;
}

} // namespace Snapwell
