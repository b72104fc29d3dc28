#pragma once

#include "admin/PhotoAreaState.h"
#include "imaging/DesignImage.h"
#include "imaging/TemplateImporter.h"
#include "imaging/TemplateStore.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace Snapwell {

class DisclosureGroup;
class NoticeLine;
class PhotoAreaCanvas;
class PhotoAreaControls;
class ValueRow;

// A designed image file on its way to becoming a layout, as the layouts pane read it.
struct LayoutImportDraft {
    // The most bytes a design file may have.
    static constexpr qint64 maxBytes = 80'000'000;

    QUuid id = QUuid::createUuid();
    QByteArray data;
    QString name;
};

// A design decoded (its longer side at most 3600 pixels) and analysed, or why it can't be used.
struct PreparedDesign {
    std::optional<TemplateImporter::Preview> preview;
    // Without a preview: what is wrong with the file.
    DesignImage::Refusal refusal = DesignImage::Refusal::notImage;
};

// The "Import a design" sheet: finds the photo windows of a designed image off the GUI thread, shows
// them on the canvas to be moved, resized, added, reordered and reshaped, and stores the design as a
// new layout under the typed name, passing the areas only when the operator changed them. A file that
// can't be used gets a page saying why (no image, damaged, too large) with "Choose another file…".
class DesignImportSheet : public QWidget {
    Q_OBJECT
public:
    // `onSaved` runs with the stored layout, also when the sheet went meanwhile (the booth should offer
    // the layout), so it is no signal. A save that ends after Cancel is taken back and reported to
    // neither it nor `cancelled`.
    DesignImportSheet(LayoutImportDraft draft, TemplateStore& store,
                      std::function<void(const TemplateFile&)> onSaved, QWidget* parent = nullptr);

    // Decoding and analysis, or why the bytes are no usable picture. Any thread.
    static PreparedDesign prepare(const QByteArray& data, const QString& name);

    QCoro::Task<> analyse();
    QCoro::Task<> save();
    void cancel();
    void reset();
    bool canSave() const;
    bool placedByHand() const;

    const LayoutImportDraft& draft() const { return m_draft; }
    const std::optional<TemplateImporter::Preview>& preview() const { return m_preview; }
    bool isLoaded() const { return m_loaded; }
    bool isSaving() const { return m_saving; }
    const std::optional<QString>& failure() const { return m_failed; }
    PhotoAreaState& areas() { return m_areas; }

    PhotoAreaCanvas* canvas() const { return m_canvas; }
    PhotoAreaControls* controls() const { return m_controls; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLineEdit* nameField() const { return m_name; }
    NoticeLine* statusLine() const { return m_status; }
    NoticeLine* failureLine() const { return m_failure; }
    // Shown with a file that can't be used.
    QPushButton* chooseAnotherButton() const { return m_chooseAnother; }
    QLabel* progressLabel() const { return m_progress; }
    ValueRow* pageRow() const { return m_page; }
    ValueRow* printsAsRow() const { return m_printsAs; }
    DisclosureGroup* helpGroup() const { return m_help; }

signals:
    // The operator cancelled (Cancel or Escape).
    void cancelled();
    // The operator asked for another file in place of one that can't be used.
    void chooseAnotherFile();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    LayoutImportDraft m_draft;
    TemplateStore& m_store;
    std::function<void(const TemplateFile&)> m_onSaved;
    std::optional<TemplateImporter::Preview> m_preview;
    bool m_loaded = false;
    std::optional<QString> m_failed;
    bool m_saving = false;
    // Shared with a running save, which outlives the sheet when it is cancelled.
    std::shared_ptr<bool> m_cancelled = std::make_shared<bool>(false);
    PhotoAreaState m_areas;

    PhotoAreaCanvas* m_canvas = nullptr;
    PhotoAreaControls* m_controls = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    QLineEdit* m_name = nullptr;
    NoticeLine* m_status = nullptr;
    NoticeLine* m_failure = nullptr;
    QPushButton* m_chooseAnother = nullptr;
    QWidget* m_progressRow = nullptr;
    QLabel* m_progress = nullptr;
    QWidget* m_details = nullptr;
    ValueRow* m_page = nullptr;
    ValueRow* m_printsAs = nullptr;
    DisclosureGroup* m_help = nullptr;
};

} // namespace Snapwell
