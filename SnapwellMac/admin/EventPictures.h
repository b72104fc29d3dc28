#pragma once

// The event's three pictures (logo, welcome picture, virtual backdrop) as the event forms handle them:
// what each may be, how a picked file is made ready for the booth, and the form row that picks,
// previews and removes one. Every event form uses these, the generic one and the booth's own.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMimeData;
class QPushButton;

namespace Snapwell {

// What a save does with one of the event's pictures.
struct LogoChange {
    enum class Kind { keep, set, remove };
    Kind kind = Kind::keep;
    QByteArray bytes; // the encoded picture, for `set`

    static LogoChange keep() { return {}; }
    static LogoChange set(QByteArray encoded) { return {Kind::set, std::move(encoded)}; }
    static LogoChange remove() { return {Kind::remove, {}}; }
    friend bool operator==(const LogoChange&, const LogoChange&) = default;
};

enum class EventPicture { logo, start, backdrop };

struct EventPictureRules {
    QSize tile;                // points
    bool fillTile;             // preview scaled to fill (clipped) rather than to fit
    QString symbolWithPicture; // without a preview but with a stored picture
    QString symbolWithout;
    QString replaceText;
    QString chooseText;
    int maxPixel;       // the longer side at most
    const char* format; // "png" or "jpeg"
    int quality;        // JPEG quality 0 to 100; -1: the writer's own
};
const EventPictureRules& rules(EventPicture picture);

// A picked picture ready for the booth: its preview and its encoded bytes.
struct PreparedPicture {
    QImage preview;
    QByteArray encoded;
};

// The longest side of a preview kept in memory: enough for a tile on any screen.
inline constexpr int kPreviewMaxPixel = 512;

// Decodes (upright, within the booth's picture bounds), scales down to the picture's longest side
// and encodes; nothing for bytes that are no picture or a picture that cannot be encoded. Any thread.
std::optional<PreparedPicture> preparePicture(const QByteArray& bytes, EventPicture picture);
// The same for a file, read with the booth's size bound. Any thread.
std::optional<PreparedPicture> preparePictureFile(const QString& path, EventPicture picture);

// One picture row of an event form: a preview tile, "Choose …"/"Replace …" and, while the row has a
// picture, "Remove". A pick is prepared off the GUI thread; only the newest pick or removal counts,
// whichever order the preparations finish in. A pick that fails leaves the row as it was.
class PictureRow : public QWidget {
    Q_OBJECT
public:
    // `stored`: the event has this picture on the booth (a welcome picture or backdrop file name).
    PictureRow(EventPicture picture, bool stored, QWidget* parent = nullptr);

    // Starts decoding `bytes` (the picture the booth gave with its list) as the first preview.
    void showStored(const QByteArray& bytes);
    // The same with the stored picture's file, read with the booth's size bound.
    void showStoredFile(const QString& path);
    // Asks for a file (through `choosePicture`) and prepares it.
    void choose();
    // Prepares the picture in `path`; the row changes when it is ready.
    void pick(const QString& path);
    void remove();

    // The choose button's text while the row has a picture, in place of the picture's own.
    void setReplaceText(const QString& text);
    // Without the tile the row is its buttons only.
    void setTileShown(bool shown);

    EventPicture picture() const { return m_picture; }
    const LogoChange& change() const { return m_change; }
    bool hasPicture() const;
    const std::optional<QImage>& preview() const { return m_preview; }
    // The symbol the tile shows without a preview; empty while a preview is shown.
    QString tileSymbol() const;
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* removeButton() const { return m_remove; }
    // Preparations started and not yet answered (the tests wait for none).
    int pending() const { return m_pending; }
    // A file dragged onto the row: the first local file whose name reads as a picture; none otherwise.
    static std::optional<QString> droppedPicture(const QMimeData* data);
    // Takes a dropped picture as if it had been chosen; false when the drop holds none.
    bool takeDrop(const QMimeData* dropped);

    // Asks the operator for a picture file; none when cancelled. By default a file dialog.
    std::function<std::optional<QString>()> choosePicture;
    // Makes a picked file ready, on a worker thread. By default `preparePictureFile`.
    std::function<std::optional<PreparedPicture>(const QString& path, EventPicture picture)> prepare =
        preparePictureFile;

signals:
    // The pending change or the preview changed; `removed` also when the stored picture is to go.
    void changed();
    void removed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refresh();
    void showDecoded(std::function<std::optional<QImage>()> work);

    EventPicture m_picture;
    bool m_stored;
    LogoChange m_change;
    std::optional<QImage> m_preview;
    QWidget* m_tile;
    QString m_replaceText;
    QPushButton* m_choose;
    QPushButton* m_remove;
    // Each pick or removal takes the next number; a preparation that ends under an older one is dropped.
    quint64 m_generation = 0;
    int m_pending = 0;
};

} // namespace Snapwell
