#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace Snapwell {

// Whether the booth may add photos to the operator's photo library.
enum class PhotoLibraryAccess { notDetermined, allowed, limited, denied };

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

    // The permission as it stands, without asking.
    virtual PhotoLibraryAccess authorizationStatus() const = 0;
    // Asks for read-and-write access and gives the answer.
    virtual QCoro::Task<PhotoLibraryAccess> requestAccess() = 0;
    // Adds the image files to the album with `albumID`, else to a regular album titled `albumTitle`,
    // else to a new album of that title; gives the album's identifier. Throws PhotoLibraryError, or
    // the library's own error.
    virtual QCoro::Task<QString> add(QStringList files, QString albumTitle,
                                     std::optional<QString> albumID) = 0;
};

// The built-in photo library back-end. It has no library to write to yet: access reads as denied and
// every addition fails with `notAllowed`.
class PhotoKitLibrary : public PhotoLibrarySaving {
public:
    PhotoLibraryAccess authorizationStatus() const override;
    QCoro::Task<PhotoLibraryAccess> requestAccess() override;
    QCoro::Task<QString> add(QStringList files, QString albumTitle, std::optional<QString> albumID) override;
};

} // namespace Snapwell
