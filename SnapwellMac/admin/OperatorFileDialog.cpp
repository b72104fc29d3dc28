#include "admin/OperatorFileDialog.h"

#include "admin/AdminLook.h"
#include "admin/EventScreenParts.h"
#include "booth/views/OperatorSheet.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeView>

namespace Snapwell::OperatorFileDialog {

namespace {

// The places list beside the files, wide enough for a folder's name.
constexpr int kPlacesWidth = 180;

// The file lists' items: a name its column cuts short shows whole in a tooltip.
class NameTips : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || index.column() != 0) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QStyle* style = view->style();
        const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &item, view);
        // The style keeps this much clear on each side of an item's text.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        if (item.fontMetrics.horizontalAdvance(item.text) > room.width() - 2 * margin) {
            QToolTip::showText(event->globalPos(), item.text, view->viewport(), option.rect);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
};

// Qt's own dialog asks in its stock look before it replaces a file: this one asks as the admin window's
// other questions do, with Cancel as the answer Return gives.
class SaveDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList files = selectedFiles();
        const QFileInfo chosen(files.value(0));
        if (files.size() != 1 || !chosen.exists() || chosen.isDir()) {
            QFileDialog::accept();
            return;
        }
        using namespace Qt::Literals::StringLiterals;
        QPushButton* replace = nullptr;
        QMessageBox* question = EventScreenParts::makeDeleteQuestion(
            u"exclamationmark.triangle.fill"_s, replaceQuestion(chosen.fileName()),
            u"A file with that name is already in \u201c"_s + chosen.dir().dirName() +
                u"\u201d. Replacing it overwrites what it holds."_s,
            u"Replace"_s, &replace, this);
        question->setObjectName(u"replaceQuestion"_s);
        connect(question, &QMessageBox::buttonClicked, this, [this, replace](QAbstractButton* clicked) {
            if (clicked == replace) {
                QFileDialog::accept();
            }
        });
        question->open();
    }
};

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
    auto* dialog = mode == QFileDialog::AcceptSave ? new SaveDialog(parent, caption, folder, filter)
                                                   : new QFileDialog(parent, caption, folder, filter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog->setAcceptMode(mode);
    // Qt's own dialog: the system's would be a window of its own beside the booth, not a sheet in it.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The save dialog asks itself before it replaces a file.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, mode == QFileDialog::AcceptSave);
    using namespace Qt::Literals::StringLiterals;
    for (const QString& name : {u"listView"_s, u"treeView"_s}) {
        if (auto* files = dialog->findChild<QAbstractItemView*>(name)) {
            files->setItemDelegate(new NameTips(files));
        }
    }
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

QString replaceQuestion(const QString& fileName) {
    return QStringLiteral("Replace \u201c%1\u201d?").arg(fileName);
}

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
