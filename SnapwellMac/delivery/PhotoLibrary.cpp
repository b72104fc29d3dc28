#include "delivery/PhotoLibrary.h"

namespace Snapwell {

namespace {

const char* describe(PhotoLibraryError::Kind kind) {
    switch (kind) {
    case PhotoLibraryError::Kind::notAllowed:
        return "Photos access is not allowed";
    case PhotoLibraryError::Kind::albumNotCreated:
        return "The Photos album could not be created";
    }
    return "Photos error";
}

} // namespace

PhotoLibraryError::PhotoLibraryError(Kind kind) : std::runtime_error(describe(kind)), m_kind(kind) {}

PhotoLibraryAccess PhotoKitLibrary::authorizationStatus() const {
    return PhotoLibraryAccess::denied;
}

QCoro::Task<PhotoLibraryAccess> PhotoKitLibrary::requestAccess() {
    co_return PhotoLibraryAccess::denied;
}

QCoro::Task<QString> PhotoKitLibrary::add(QStringList, QString, std::optional<QString>) {
    throw PhotoLibraryError(PhotoLibraryError::Kind::notAllowed);
    co_return QString();
}

} // namespace Snapwell
