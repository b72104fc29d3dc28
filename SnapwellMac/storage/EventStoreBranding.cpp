/*
 * Stores, finds and removes the three branding pictures of an event. Each picture is a file in the
 * event's folder, and an optional field of the event's branding holds its name; a pointer to that
 * field lets the same helpers serve all three. Picture bytes are decoded within limits, scaled,
 * encoded and written, and only then is the event saved with the new name. A logo chosen by path
 * is checked but copied byte for byte. Callers go on with the returned event, since the one they
 * passed in is left unchanged.
 */
#include "storage/EventStore.h"

#include "storage/EventStoreFiles.h"
#include "storage/StorageLog.h"

#include "imaging/ImageIOUtil.h"

#include "Omberly/Slug.h"
#include "Platform/BoundedImage.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>

namespace Snapwell {

using Omberly::Slug;

namespace {

// A console's picture arrives in a message of at most 8 MiB; a logo file gets the same allowance.
constexpr qint64 kMaxLogoFileBytes = 8 * 1024 * 1024;

const QString kLogoPNG = QStringLiteral("logo.png");

using BrandingField = std::optional<QString> Omberly::EventBranding::*;

// How one branding picture is stored from image bytes.
struct PictureKind {
    // Given both to the decoder and to the scaling step, so the two work to one limit.
    qint64 maxPixel;
    // Chooses the encoder by itself, since the buffer written to has no file name; it has to agree
    // with the extension in `fileName`.
    const char* format;
    int quality; // -1: the format's default
    // Fixed for each kind, so a new picture normally replaces the old file in place.
    QString fileName;
    BrandingField field;
    const char* failureMessage;
};

// PNG is lossless and keeps transparency, which JPEG, used for the two pictures below, cannot
// hold.
const PictureKind kLogo{
    EventStore::logoMaxPixel,         "png", -1, kLogoPNG, &Omberly::EventBranding::logoFile,
    "EventStore: logo write failed: "};
const PictureKind kBackdrop{EventStore::backdropMaxPixel,
                            "jpeg",
                            90,
                            QStringLiteral("backdrop.jpg"),
                            &Omberly::EventBranding::backdropFile,
                            "EventStore: backdrop write failed: "};
const PictureKind kStartImage{EventStore::startImageMaxPixel,
                              "jpeg",
                              88,
                              QStringLiteral("start.jpg"),
                              &Omberly::EventBranding::startImageFile,
                              "EventStore: start image write failed: "};

// Encodes into memory, so a picture that cannot be encoded is given up before anything on disk is
// touched.
std::optional<QByteArray> encoded(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        return std::nullopt;
    }
    return bytes;
}

// The event's folder; nothing for an identifier that must not become a path.
std::optional<QString> folderOf(const EventStore& store, const Event& event) {
    // Every path inside an event's folder is built on this result, so reading, writing and
    // removing all pass this one check.
    if (!Slug::isSafeComponent(event.id)) {
        return std::nullopt;
    }
    return store.dir() + u'/' + event.id;
}

// The full path of a picture the event names; nothing when the field is empty, the name is
// unsuitable or the file is gone. The name is checked here because callers also delete what this
// returns.
std::optional<QString> existingBrandingFile(const EventStore& store, const Event& event,
                                            const std::optional<QString>& name) {
    const auto folder = folderOf(store, event);
    if (!folder || !name || !Slug::isSafeFileName(*name)) {
        return std::nullopt;
    }
    const QString path = *folder + u'/' + *name;
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    return path;
}

// Writes a picture already checked and encoded, names it in the event and saves the event. The file
// the event named before is removed only once the event names the new one.
std::optional<Event> storePicture(EventStore& store, const QByteArray& bytes, const Event& event,
                                  BrandingField field, const QString& fileName, const char* failureMessage) {
    const auto folder = folderOf(store, event);
    if (!folder) {
        return std::nullopt;
    }
    // Stays empty when the event names no picture or its file is missing; there is then nothing to
    // clean up.
    const std::optional<QString> previous = existingBrandingFile(store, event, event.branding.*field);
    // The write returns an error text, so a value here means failure. The event has not been saved
    // yet and still names what it did before.
    if (const auto error = EventStoreFiles::writeAtomically(*folder + u'/' + fileName, bytes)) {
        qCWarning(lcStorage).noquote() << QLatin1String(failureMessage) + *error;
        return std::nullopt;
    }
    Event changed = event;
    changed.branding.*field = fileName;
    auto saved = store.save(changed);
    // When logo.jpg takes over from logo.png the names differ and the old file goes. When logo.png
    // replaces logo.png the write has already replaced it, and removing it would delete the new
    // picture. A failed save removes nothing.
    if (saved && previous && QFileInfo(*previous).fileName() != fileName) {
        QFile::remove(*previous);
    }
    return saved;
}

// Re-encodes whatever format arrived, so the stored content matches the kind's fixed file name.
std::optional<Event> setPicture(EventStore& store, const QByteArray& imageData, const Event& event,
                                const PictureKind& kind) {
    const auto decoded = Platform::decodeBounded(imageData, kind.maxPixel);
    if (!decoded) {
        return std::nullopt;
    }
    // When scaling gives no result, the decoded picture is used as it is.
    const QImage image = ImageIOUtil::thumbnail(*decoded, kind.maxPixel).value_or(*decoded);
    const auto bytes = encoded(image, kind.format, kind.quality);
    if (!bytes) {
        return std::nullopt;
    }
    return storePicture(store, *bytes, event, kind.field, kind.fileName, kind.failureMessage);
}

// The field is cleared and the event saved even when the file is already missing, so a stale name
// can be removed too.
std::optional<Event> removePicture(EventStore& store, const Event& event, BrandingField field) {
    const std::optional<QString> current = existingBrandingFile(store, event, event.branding.*field);
    Event changed = event;
    changed.branding.*field = std::nullopt;
    auto saved = store.save(changed);
    // The file goes only once the event no longer names it.
    if (saved && current) {
        QFile::remove(*current);
    }
    return saved;
}

} // namespace

// The result is a plain file path rather than a URL, and nothing when there is no such file to
// show.
std::optional<QString> EventStore::logoURL(const Event& event) const {
    return existingBrandingFile(*this, event, event.branding.logoFile);
}

std::optional<QString> EventStore::backdropURL(const Event& event) const {
    return existingBrandingFile(*this, event, event.branding.backdropFile);
}

std::optional<QString> EventStore::startImageURL(const Event& event) const {
    return existingBrandingFile(*this, event, event.branding.startImageFile);
}

std::optional<Event> EventStore::setLogo(const QByteArray& imageData, const Event& event) {
    return setPicture(*this, imageData, event, kLogo);
}

std::optional<Event> EventStore::setBackdrop(const QByteArray& imageData, const Event& event) {
    return setPicture(*this, imageData, event, kBackdrop);
}

std::optional<Event> EventStore::setStartImage(const QByteArray& imageData, const Event& event) {
    return setPicture(*this, imageData, event, kStartImage);
}

// Keeps the file's own bytes and format, unlike setLogo. The stored name takes the lower-cased
// last extension: "Brand.JPG" becomes "logo.jpg", and a file without an extension becomes
// "logo.png".
std::optional<Event> EventStore::setLogoFromFile(const QString& path, const Event& event) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QString fileName = QStringLiteral("logo.") + (suffix.isEmpty() ? QStringLiteral("png") : suffix);
    // Logs the reason and gives the empty result, so each refusal below is a single return.
    const auto refuse = [](const QString& reason) {
        qCWarning(lcStorage).noquote() << QStringLiteral("EventStore: logo copy failed: ") + reason;
        return std::optional<Event>();
    };
    // The extension comes from a name the user chose, so the name built from it is checked before
    // it becomes part of a path.
    if (!Slug::isSafeFileName(fileName)) {
        return refuse(QStringLiteral("unusable file name extension"));
    }
    const QFileInfo source(path);
    if (!source.isFile()) {
        return refuse(QStringLiteral("not a file: ") + path);
    }
    // A file of exactly 8388608 bytes still passes. Checking the size first gives a clear message
    // without reading; the read below applies the limit again, as the file may grow in between.
    if (source.size() > kMaxLogoFileBytes) {
        return refuse(QStringLiteral("the file is larger than %1 bytes").arg(kMaxLogoFileBytes));
    }
    // Read into memory first: the source may be the very logo file that is about to be replaced.
    // The operator's own choice of file, which may well be reached through a link.
    const auto bytes = EventStoreFiles::readBounded(path, kMaxLogoFileBytes, Platform::Links::follow);
    if (!bytes) {
        return refuse(QStringLiteral("couldn't read ") + path);
    }
    // Decoded only as a test: the pixels are dropped and the original bytes are stored, without
    // scaling.
    if (!Platform::decodeBounded(*bytes, EventStore::logoMaxPixel)) {
        return refuse(QStringLiteral("the file is not a picture within the size limits"));
    }
    // The field is the one setLogo uses, but the file name may differ, which is when storePicture
    // has an old logo to remove.
    return storePicture(*this, *bytes, event, kLogo.field, fileName, "EventStore: logo copy failed: ");
}

std::optional<Event> EventStore::removeLogo(const Event& event) {
    return removePicture(*this, event, &Omberly::EventBranding::logoFile);
}

std::optional<Event> EventStore::removeBackdrop(const Event& event) {
    return removePicture(*this, event, &Omberly::EventBranding::backdropFile);
}

std::optional<Event> EventStore::removeStartImage(const Event& event) {
    return removePicture(*this, event, &Omberly::EventBranding::startImageFile);
}

} // namespace Snapwell
