#pragma once

#include "Omberly/PrintMode.h"
#include "delivery/PhotoLibrary.h"

#include <QObject>
#include <QWidget>

#include <utility>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Omberly {
struct BoothSettingsChange;
}

namespace Snapwell {

class AppState;
class FormSection;
class PickerRow;
class RemoteSettings;
class NoticeLine;
class OnlineResultsRows;
class ToggleSwitch;
class ValueRow;

// The row that tells whether the booth may add sessions to the photo albums, offers to ask while
// that is still open, explains a refusal, and counts what went to the albums since the start.
class PhotosAccessRow : public QWidget {
    Q_OBJECT
public:
    explicit PhotosAccessRow(AppState& engine, QWidget* parent = nullptr);

    // The access row's value and whether it is good news.
    static std::pair<QString, bool> accessText(PhotoLibraryAccess access);
    // "<n> session(s) added to Photos since the app opened."; empty for 0.
    static QString savedText(qint64 saved);

    ValueRow* accessValue() const { return m_access; }
    QPushButton* allowButton() const { return m_allow; }
    NoticeLine* deniedLine() const { return m_denied; }
    QLabel* savedLine() const { return m_saved; }
    QLabel* errorLine() const { return m_error; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppState& m_engine;
    ValueRow* m_access;
    NoticeLine* m_denied;
    QPushButton* m_allow;
    QLabel* m_saved;
    QLabel* m_error;
};

// The General pane's "Guest results" section: the printing mode, the QR code, the GIF of the poses and
// Save to Photos, each written at once (through the settings host the consoles use) with the live
// event reloaded after it; the Photos access row while Photos copies can happen; and the footer that
// follows the printing mode. The online sharing rows take their place at the end of the card.
class GuestResultsSection : public QObject {
    Q_OBJECT
public:
    static QString footerSentence(Omberly::PrintMode mode);
    static QString footer(Omberly::PrintMode mode);
    // What the QR code and the GIF of the poses do, as the footers tell it.
    static const QString qrHelp;
    static const QString gifHelp;

    GuestResultsSection(AppState& engine, RemoteSettings& settings, QWidget* parent);

    FormSection* section() const { return m_section; }
    QComboBox* printingPicker() const;
    ToggleSwitch* shareSwitch() const { return m_share; }
    ToggleSwitch* gifSwitch() const { return m_gif; }
    ToggleSwitch* photosSwitch() const { return m_photos; }
    PhotosAccessRow* photosRow() const { return m_photosRow; }
    OnlineResultsRows* onlineRows() const { return m_online; }
    NoticeLine* problem() const { return m_problem; }

private:
    void store(const Omberly::BoothSettingsChange& change);
    void refreshPhotosRow();

    AppState& m_engine;
    RemoteSettings& m_settings;
    FormSection* m_section;
    PickerRow* m_printing;
    ToggleSwitch* m_share;
    ToggleSwitch* m_gif;
    ToggleSwitch* m_photos;
    PhotosAccessRow* m_photosRow;
    OnlineResultsRows* m_online;
    NoticeLine* m_problem;
};

} // namespace Snapwell
