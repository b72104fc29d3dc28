#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace Snapwell {

// Whether the booth may add photos to the operator's photo library.
enum class PhotoLibraryAccess { notDetermined, allowed, limited, denied };

// Descriptions reach the admin window after "Couldn't add the last session to the Lumabo Albums folder: ".
class PhotoLibraryError : public std::runtime_error {
public:
    enum class Kind { notAllowed, albumNotCreated };

    explicit PhotoLibraryError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// A photo library back-end. GUI thread; the coroutines resume there.
class PhotoLibrarySaving {
public:
    virtual ~PhotoLibrarySaving() = default;

    // The permission to add photos as it stands, without asking.
    virtual PhotoLibraryAccess authorizationStatus() const = 0;
    // Asks for permission to add photos and gives the answer.
    virtual QCoro::Task<PhotoLibraryAccess> requestAccess() = 0;
    // Adds the image files to the album with `albumID`, else to an album titled `albumTitle`, else to
    // a new album of that title; gives the album's identifier. Throws PhotoLibraryError, or the
    // library's own error (nothing of the call is then left in the album).
    virtual QCoro::Task<QString> add(QStringList files, QString albumTitle,
                                     std::optional<QString> albumID) = 0;
};

// The booth's photo library: no system photo library exists here, so albums are folders, one per
// album under `root` ("Lumabo Albums" in the Pictures folder), which any photo manager can import or
// watch. Each album folder holds a hidden identifier file, so an album the operator renamed is still
// found by its identifier. Adding is allowed while `root` can be created or written. The files are
// copied on a worker thread.
class PhotoKitLibrary : public PhotoLibrarySaving {
public:
    // The hidden file inside each album folder that holds the album's identifier.
    static inline const QString identifierFileName = QStringLiteral(".lumabo-album-id");

    explicit PhotoKitLibrary(QString root = defaultRoot());

    // "Lumabo Albums" in the user's Pictures folder (the home folder when there is none).
    static QString defaultRoot();
    const QString& root() const { return m_root; }

    PhotoLibraryAccess authorizationStatus() const override;
    QCoro::Task<PhotoLibraryAccess> requestAccess() override;
    QCoro::Task<QString> add(QStringList files, QString albumTitle, std::optional<QString> albumID) override;

private:
    QString m_root;
};

} // namespace Snapwell
