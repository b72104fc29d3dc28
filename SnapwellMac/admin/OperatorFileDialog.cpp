#include "admin/OperatorFileDialog.h"

#include "admin/AdminLook.h"
#include "booth/views/OperatorSheet.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPointer>
#include <QSplitter>
#include <QTreeView>

namespace Snapwell::OperatorFileDialog {

namespace {

// The places list beside the files, wide enough for a folder's name.
constexpr int kPlacesWidth = 180;

// The dialog sized its columns and places for the font it was made with; the admin window's is larger.
// The name takes the room the other columns leave, and they take what their texts need once a folder is
// read.
void fitToFont(QFileDialog* dialog) {
    using namespace Qt::Literals::StringLiterals;
    if (auto* splitter = dialog->findChild<QSplitter*>(u"splitter"_s); splitter && splitter->count() == 2) {
        splitter->setSizes({kPlacesWidth, size.width() - kPlacesWidth});
    }
    auto* tree = dialog->findChild<QTreeView*>(u"treeView"_s);
    if (tree == nullptr) {
        return;
    }
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    const auto fit = [tree] {
        for (int column = 1; column < tree->header()->count(); ++column) {
            tree->resizeColumnToContents(column);
        }
    };
    if (auto* files = qobject_cast<QFileSystemModel*>(tree->model())) {
        QObject::connect(files, &QFileSystemModel::directoryLoaded, tree, fit);
    }
    fit();
}

QFileDialog* make(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                  QFileDialog::AcceptMode mode) {
    auto* dialog = new QFileDialog(parent, caption, folder, filter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog->setAcceptMode(mode);
    // Qt's own dialog: the system's would be a window of its own beside the booth, not a sheet in it.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->resize(size);
    AdminLook::apply(dialog);
    if (parent != nullptr) {
        OperatorSheet::present(dialog, parent, size, minimumSize);
    }
    AdminLook::adoptFonts(dialog);
    fitToFont(dialog);
    return dialog;
}

std::optional<QString> run(QFileDialog* made) {
    QPointer<QFileDialog> dialog = made;
    // Deleted on close, so the answer is read before exec returns control.
    std::optional<QString> chosen;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [&chosen](const QString& path) {
        if (!path.isEmpty()) {
            chosen = path;
        }
    });
    dialog->exec();
    return chosen;
}

} // namespace

QFileDialog* makeOpen(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
    return make(parent, caption, folder, filter, QFileDialog::AcceptOpen);
}

QFileDialog* makeSave(QWidget* parent, const QString& caption, const QString& path, const QString& filter) {
    QFileDialog* dialog =
        make(parent, caption, QFileInfo(path).absolutePath(), filter, QFileDialog::AcceptSave);
    dialog->selectFile(QFileInfo(path).fileName());
    return dialog;
}

std::optional<QString> chooseFile(QWidget* parent, const QString& caption, const QString& folder,
                                  const QString& filter) {
    return run(makeOpen(parent, caption, folder, filter));
}

std::optional<QString> chooseSavePath(QWidget* parent, const QString& caption, const QString& path,
                                      const QString& filter) {
    return run(makeSave(parent, caption, path, filter));
}

} // namespace Snapwell::OperatorFileDialog
