#pragma once

#include "Omberly/Template.h"
#include "Platform/RegularFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <utility>

namespace Snapwell {

using Omberly::Template;

// One layout of the library: its JSON file and the layout read from it, art in resolved form.
struct TemplateFile {
    QString url;     // absolute path of the layout's JSON file
    Template layout; // the layout as read

    // The JSON file's name with its extension.
    QString id() const;

    friend bool operator==(const TemplateFile&, const TemplateFile&) = default;
};

// The layout library: one folder with a JSON file per layout and PNG art beside it. Holds no layout
// state: every call reads the folder afresh, and a copy works on the same folder. Writes belong on the
// GUI thread, except a design import, which only adds files under names made unique just before;
// `list`, `designArt` and `prepareLayout` only read and may run on any thread. Work on another thread
// takes a copy of the store, never its address: the store may go before the work ends.
//
// Art references (`background`, `foreground`) are "data:" images, absolute paths or bare file
// names in the folder. Layouts are handed out with file names turned into absolute paths
// ("resolved") and are written with paths of files directly in the folder turned back into bare
// names ("stored"). `design` is always a bare file name in the folder.
class TemplateStore {
public:
    // A save prepared off the GUI thread and written by `commit`.
    struct PendingLayout {
        Template layout;                              // normalised, with its new art references
        QString url;                                  // the layout's JSON file
        QList<std::pair<QString, QByteArray>> writes; // art files to write, in order
        QStringList removals;                         // art to retire once the JSON file is written
        QStringList previousArt; // art the JSON file referenced before, removed when then unused
        // Frames the store cut before and this save replaces: removed for good once the JSON file no
        // longer names them (their picture lives on in the design).
        QStringList retired;
    };

    // The moments of `commit` between its writes.
    enum class CommitStep {
        artWritten, // an art file is written; the layout file still names the art it had
        switched,   // the layout file names its new art; the art it no longer uses is not retired yet
    };

    // The most bytes of a layout file besides the art it carries inline ("data:" images as its
    // `foreground` and `background`). A layout is its photo areas and a few short texts: the most areas
    // with outlines of the most points come to some 0.65 MB as `save` writes them. Three times that
    // leaves room for other number forms; a larger file is not a layout and is left out of the library
    // (on disk, untouched), read no further than this.
    static constexpr qint64 maxLayoutFileBytes = 2 * 1024 * 1024;
    // The most bytes of a layout file with its inline art, which may be a full page in Base64; the
    // bound inline art is decoded within. A larger file is left out too.
    static constexpr qint64 maxLayoutFileWithArtBytes = 64 * 1024 * 1024;

    // The shipped layouts of the application's resources.
    static QString bundledSeedDir();

    // Creates the folder (failure shows later) and offers the layouts of `seedDir` not offered
    // before.
    explicit TemplateStore(const QString& dir, const QString& seedDir = bundledSeedDir());

    const QString& dir() const { return m_dir; }
    // Deleted files go to the user's Trash rather than being removed for good.
    bool trashOnDelete() const { return m_trashOnDelete; }

    // Every readable layout of the folder, in file-name order. A file with more than
    // `Template::maxPhotos` photo areas is refused and logged.
    QList<TemplateFile> list() const;
    // The layouts of `list`, and the names of the layout files it left out (in file-name order): too large,
    // with too many photo areas, or not a layout at all. They stay on disk, untouched.
    struct Listing {
        QList<TemplateFile> files;
        QStringList leftOut;
    };
    Listing listing() const;
    // The design the layout was imported from, else its foreground art.
    std::optional<QImage> designArt(const Template& layout) const;
    // Writes the layout's JSON atomically; the path written, or nothing (also for a layout with more
    // than `Template::maxPhotos` photo areas). Without a path the file is named after the layout, never
    // replacing the file of another layout.
    std::optional<QString> save(const Template& layout, const std::optional<QString>& path = {});
    // A new blank layout under a unique name and file base.
    std::optional<TemplateFile> createNew(const QString& name);
    // Deletes the layout's JSON file and the art of it that no other layout uses.
    void deleteLayout(const QString& path);
    // Deletes those of the given art files in the folder that no layout references.
    void removeArtIfUnused(const QStringList& paths);
    // A file name becomes its absolute path in the folder; other references stay.
    std::optional<QString> resolvedArt(const std::optional<QString>& reference) const;
    // The file an art reference points to.
    std::optional<QString> artURL(const std::optional<QString>& reference) const;

    // --- Saving with a re-cut frame, importing designs and frames ---------------------------------
    // Everything a save of the layout to its JSON file will write and retire, with the frame cut
    // again for its photo areas. A new frame always goes under a fresh name, so that the layout file
    // names either the old frame with the old areas or the new frame with the new ones, whenever the
    // save stops. Only reads: may run on any thread.
    PendingLayout prepareLayout(const Template& layout, const QString& path) const;
    // Writes a prepared save: the new art, then the JSON file switched to it, then the art it no longer
    // uses retired. Nothing when a write failed (the old JSON file then stays in force).
    std::optional<TemplateFile> commit(const PendingLayout& pending);
    // For tests that stop a save between its writes: called at each step of this store's commits (and of
    // the copies made of it from now on), on the thread committing.
    void setCommitHook(std::function<void(CommitStep)> hook) { m_commitHook = std::move(hook); }
    // Removes the frames a save or a frame choice left behind when the program stopped between writing
    // them and switching the layout file (or retiring the old frame): files of the names this store
    // makes, older than this store (so never those of a save under way), that no layout file in the
    // folder mentions. Leaves everything when a layout file cannot be read. Any thread.
    void removeStrayArt() const;
    // Prepares on a worker thread and commits on the calling (GUI) thread.
    QCoro::Task<std::optional<TemplateFile>> saveLayoutInBackground(Template layout, QString path);
    // A new layout from a designed image (PNG, JPEG or HEIF, read as DesignImage reads it), with its
    // design, frame and JSON files. `photos`, when given, replace the photo areas found in the design.
    // Nothing when the bytes are no usable image, no layout comes of it, or a write fails (nothing is
    // left then).
    std::optional<TemplateFile> importDesign(const QByteArray& imageData, const QString& name,
                                             const std::optional<QList<Template::Slot>>& photos = {});
    // importDesign, every step on a worker thread.
    QCoro::Task<std::optional<TemplateFile>>
    importDesignInBackground(QByteArray imageData, QString name,
                             std::optional<QList<Template::Slot>> photos = {});
    // Takes back a design import the operator cancelled while it was written: its JSON, frame and
    // design files are removed for good (they were made for it alone, under fresh names).
    void discardImport(const TemplateFile& imported);
    // Copies an image file chosen by the operator into the library as a frame; the copy's absolute
    // path, or nothing when the file is no image within the bounds for outside images.
    std::optional<QString> importArt(const QString& source, const QString& name);

    // File bases: the name lower-cased and folded to ASCII letters and digits, every other
    // character "-", at most 40 characters; "template" when nothing is left.
    static QString slug(const QString& name);

private:
    std::optional<QString> storedArt(const std::optional<QString>& reference) const;
    std::optional<QString> designURL(const Template& layout) const;
    void remove(const QString& path) const;
    QString uniqueName(const QString& name) const;
    QString uniqueFileBase(const QString& base) const;
    // A frame file name of the layout's base that no file has: base + "-frame-" + 6 random characters.
    QString freshFrame(const QString& jsonBase) const;
    // Removes those of the files in the folder that no layout references: to the Trash, or for good.
    void removeUnused(const QStringList& paths, bool forGood);
    void seedIfNeeded(const QString& seedDir);
    void refreshFrame(PendingLayout& pending, const QString& json,
                      const std::optional<Template>& previous) const;

    bool isFreeBase(const QString& base) const;
    // The path with symbolic links resolved lies inside the folder (at any depth).
    bool isInsideFolder(const QString& path) const;

    // The file's bytes when it holds at most `maxSize` of them; a resource path is read from the program.
    static Platform::FileRead readFile(const QString& path, qint64 maxSize);
    // The path with symbolic links resolved, also for a file that does not exist (yet).
    static QString resolvedPath(const QString& path);
    // A layout file's bytes within both bounds above: too large as soon as either is passed.
    static Platform::FileRead readLayoutFile(const QString& path);
    static std::optional<Template> readLayout(const QString& path);

    QString m_dir;
    bool m_trashOnDelete = true;
    // Files written before this moment are not this run's.
    QDateTime m_createdAt;
    std::function<void(CommitStep)> m_commitHook;
};

} // namespace Snapwell
