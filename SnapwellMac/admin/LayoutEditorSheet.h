#pragma once

#include "admin/PhotoAreaState.h"
#include "imaging/TemplateStore.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QThreadPool;

namespace Snapwell {

class NoticeLine;
class PhotoAreaCanvas;
class PhotoAreaControls;
class ToggleSwitch;

// Asks the operator for one file to open: the dialog's caption and name filter; none when cancelled.
using LayoutFileChooser =
    std::function<std::optional<QString>(const QString& caption, const QString& filter)>;

// The "Edit Layout" sheet over one stored layout: its name, description, page size, print options,
// duplicate flags and frame on the left, its photo areas on the canvas and controls on the right.
// Every edit stays in the sheet's copy until Save writes it through the store (off the GUI thread) and
// closes the sheet; Cancel closes without writing and takes back the frames copied in this visit, after
// asking when anything was changed.
class LayoutEditorSheet : public QWidget {
    Q_OBJECT
public:
    // `onSave` runs once after a successful save, whether or not the sheet is still open.
    LayoutEditorSheet(TemplateStore& store, TemplateFile file, std::function<void()> onSave,
                      LayoutFileChooser chooseFile, QWidget* parent = nullptr);

    // The print options a layout may be saved with: each key and value a plain word of letters, digits
    // and a few marks, as the printing refuses anything else. Nothing when they all pass, else the
    // sentence to show.
    static std::optional<QString> printOptionProblem(const std::map<QString, QString>& options);
    // What the frame row says of an art reference: the file's name, or for a "data:" image that it is
    // inline, with its size once known; nothing when there is no art. Never more than a short line: a
    // "data:" image is megabytes of text, and a label lays out all of its text.
    static std::optional<QString> artName(const std::optional<QString>& reference,
                                          const std::optional<QSize>& pixels = std::nullopt);

    // The pool the art is read on: Qt's shared one, or for a test that holds the read, a pool of its own
    // (nullptr gives the shared one back). Holding the shared one would also hold the drawing of widgets.
    static void setArtPoolForTesting(QThreadPool* pool);

    QCoro::Task<> save();
    // Closes at once when nothing was changed; otherwise asks first (see discardQuestion).
    void cancel();
    // Closes without saving.
    void discard();
    // Anything differs from the layout as opened, or a frame was copied in this visit.
    bool hasChanges() const;
    QCoro::Task<> chooseFrame();
    // The working copy as edited so far, photo areas included.
    Omberly::Template working() const;
    const QString& url() const { return m_file.url; }
    bool isSaving() const { return m_saving; }
    const QStringList& importedArt() const { return m_importedArt; }

    PhotoAreaState& areas() { return m_areas; }
    PhotoAreaCanvas* canvas() const { return m_canvas; }
    PhotoAreaControls* controls() const { return m_controls; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* descriptionField() const { return m_description; }
    QLineEdit* widthField() const { return m_width; }
    QLineEdit* heightField() const { return m_height; }
    QLineEdit* pageSizeField() const { return m_pageSize; }
    ToggleSwitch* duplicateHorizontalSwitch() const { return m_duplicateHorizontal; }
    ToggleSwitch* duplicateVerticalSwitch() const { return m_duplicateVertical; }
    QPushButton* chooseFrameButton() const { return m_chooseFrame; }
    QLabel* frameNameLabel() const { return m_frameName; }
    // Under the name, once the frame was read and cannot be: that it cannot, and what to do.
    NoticeLine* frameProblemLine() const { return m_frameProblem; }
    NoticeLine* problemLine() const { return m_problem; }
    QMessageBox* failureAlert() const { return m_alert; }
    // The question Cancel asks over unsaved changes, while it shows.
    QMessageBox* discardQuestion() const { return m_discardQuestion; }
    // Set once the art shown on the canvas has been read.
    bool artLoaded() const { return m_artLoaded; }

signals:
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeForm();
    void commitNumber(QLineEdit* field, qint64 Omberly::Template::Size::*side);
    void setPageSize(const QString& text);
    QCoro::Task<> loadArt();
    void refresh();

    TemplateStore& m_store;
    TemplateFile m_file;
    // The layout as opened, photo areas included: what Cancel compares the edits with.
    Omberly::Template m_opened;
    std::function<void()> m_onSave;
    LayoutFileChooser m_chooseFile;
    PhotoAreaState m_areas;
    QStringList m_importedArt;
    bool m_saving = false;
    bool m_artLoaded = false;
    // Art reads are numbered: only the newest one's picture is shown.
    quint64 m_artRead = 0;
    // The frame's pixel size when it is a "data:" image, once read.
    std::optional<QSize> m_inlineFrameSize;
    // The frame, once read, is no picture that can be read as a whole.
    bool m_frameUnreadable = false;

    PhotoAreaCanvas* m_canvas = nullptr;
    PhotoAreaControls* m_controls = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_description = nullptr;
    QLineEdit* m_width = nullptr;
    QLineEdit* m_height = nullptr;
    QLineEdit* m_pageSize = nullptr;
    ToggleSwitch* m_duplicateHorizontal = nullptr;
    ToggleSwitch* m_duplicateVertical = nullptr;
    QPushButton* m_chooseFrame = nullptr;
    QLabel* m_frameName = nullptr;
    NoticeLine* m_frameProblem = nullptr;
    NoticeLine* m_problem = nullptr;
    QPointer<QMessageBox> m_alert;
    QPointer<QMessageBox> m_discardQuestion;
};

} // namespace Snapwell
