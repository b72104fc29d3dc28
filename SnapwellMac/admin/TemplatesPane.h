#pragma once

#include "admin/DesignImportSheet.h"
#include "admin/EventScreenParts.h"
#include "admin/LayoutEditorSheet.h"
#include "imaging/TemplateStore.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace Snapwell {

class AppState;
class NoticeLine;
class SheetStack;

// One layout of the pane's list: its thumbnail, name and facts, "Edit" and delete.
class LayoutCard : public QWidget {
    Q_OBJECT
public:
    LayoutCard(const TemplateFile& file, const QImage& art, const QColor& accent, QWidget* parent = nullptr);
    const TemplateFile& file() const { return m_file; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* deleteButton() const { return m_delete; }
    QLabel* captionLabel() const { return m_caption; }

signals:
    void editRequested();
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TemplateFile m_file;
    QPushButton* m_edit;
    QPushButton* m_delete;
    QLabel* m_caption;
};

// The admin window's Layouts section: every stored layout with a thumbnail and its facts; a new blank
// layout, a designed image turned into a layout (chosen or dropped on the pane), the editor for any
// layout, and delete after a confirmation. Keeps no layouts of its own: it reads the store when shown
// and after each change it makes, then has the booth reload what guests are offered.
class TemplatesPane : public QWidget {
    Q_OBJECT
public:
    explicit TemplatesPane(AppState& state, QWidget* parent = nullptr);

    // Asks for a file to open; the file dialog unless replaced.
    LayoutFileChooser chooseFile;
    // Where the file dialog opens: the folder of the last file chosen or dropped, else the Pictures folder
    // (the home folder when there is none).
    QString chooserFolder() const;

    // Reads the list again (off the GUI thread) and shows it; done when shown.
    QCoro::Task<> reload();
    void chooseDesign();
    // Reads a design file (at most `LayoutImportDraft::maxBytes`, off the GUI thread) and opens the
    // import sheet for it, or shows why it couldn't.
    QCoro::Task<> openDesign(QString path);
    void newTemplate();
    void edit(const TemplateFile& file);
    void askToDelete(const TemplateFile& file);
    void confirmDelete();
    void closeSheet();

    const QList<TemplateFile>& files() const { return m_files; }
    bool isLoaded() const { return m_loaded; }
    const std::optional<TemplateFile>& editing() const { return m_editing; }
    const std::optional<TemplateFile>& deleting() const { return m_delete.item(); }
    const std::optional<LayoutImportDraft>& importing() const { return m_importing; }
    const std::optional<QString>& importError() const { return m_importError; }
    bool dropTargeted() const { return m_dropTargeted; }
    bool isReading() const { return m_reading > 0; }

    // The layout files the last reading left out, and what the pane says of them under its bar.
    const QStringList& leftOut() const { return m_leftOutNames; }
    NoticeLine* leftOutLine() const { return m_leftOut; }
    static QString leftOutText(const QStringList& names);

    QLabel* countLabel() const { return m_count; }
    QLabel* errorLabel() const { return m_error; }
    QPushButton* importButton() const { return m_import; }
    QPushButton* newButton() const { return m_new; }
    QList<LayoutCard*> cards() const;
    LayoutEditorSheet* editorSheet() const;
    DesignImportSheet* importSheet() const;
    QMessageBox* deleteDialog() const { return m_delete.question(); }

    // The drop highlight's outline inside a pane of `size`.
    static QRectF dropOutline(const QSizeF& size);

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Listed {
        TemplateFile file;
        QImage art;
    };
    struct Reading {
        QList<Listed> listed;
        QStringList leftOut;
    };
    static Reading readList(const TemplateStore& store);
    void showList(const QList<Listed>& listed);
    void showLeftOut(const QStringList& names);
    void changed();
    void importEnded(const QUuid& id, bool saved);
    void openSheet(QWidget* sheet);
    void setDropTargeted(bool targeted);
    void refreshBar();

    AppState& m_state;
    QList<TemplateFile> m_files;
    bool m_loaded = false;
    quint64 m_listRead = 0;
    int m_reading = 0;
    std::optional<TemplateFile> m_editing;
    PendingDelete<TemplateFile> m_delete;
    std::optional<LayoutImportDraft> m_importing;
    std::optional<QString> m_importError;
    bool m_dropTargeted = false;
    QString m_lastFolder;

    SheetStack* m_stack = nullptr;
    QWidget* m_listPage = nullptr;
    QVBoxLayout* m_list = nullptr;
    QWidget* m_listContent = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_error = nullptr;
    NoticeLine* m_leftOut = nullptr;
    QStringList m_leftOutNames;
    QPushButton* m_import = nullptr;
    QPushButton* m_new = nullptr;
    QWidget* m_dropOverlay = nullptr;
};

} // namespace Snapwell
