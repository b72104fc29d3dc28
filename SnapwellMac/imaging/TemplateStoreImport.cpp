// Saving layouts whose photo areas changed, and bringing designs and frame images into the library.

#include "imaging/ImagingLog.h"
#include "imaging/TemplateStore.h"

#include "Omberly/Slug.h"
#include "Platform/AtomicFile.h"
#include "Platform/BoundedImage.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/TemplateImporter.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/qtconcurrenttask.h>

namespace Snapwell {

namespace {

// Smallest page side and photo area the editor and the collage can work with.
constexpr qint64 kMinSide = 40;
// Designs are kept no larger than this on the longer side.
constexpr qint64 kMaxDesignPixel = 3600;
// Frame images chosen by the operator are read whole before they are checked; larger files are not
// frames.
constexpr qint64 kMaxArtFileBytes = 100 * 1024 * 1024;
// A frame image is only checked to decode within the bounds; a small decode is enough for that.
constexpr qint64 kArtCheckPixel = 64;
// Ahead of ordinary background work: the operator waits for these.
constexpr int kUserInitiatedPriority = 1;
// Length of the random part of an imported frame's name.
constexpr qint64 kArtSuffixLength = 6;

const QString kImportedName = QStringLiteral("Imported layout");
const QString kImportedDescription = QStringLiteral("Imported design");

bool isInline(const QString& reference) {
    return reference.startsWith(QLatin1StringView("data:"));
}

Template normalised(Template layout) {
    layout.page.width = std::max(layout.page.width, kMinSide);
    layout.page.height = std::max(layout.page.height, kMinSide);
    for (Template::Slot& slot : layout.photos) {
        slot.width = std::min(std::max(slot.width, kMinSide), layout.page.width);
        slot.height = std::min(std::max(slot.height, kMinSide), layout.page.height);
        slot.x = std::min(std::max(slot.x, qint64(0)), layout.page.width - slot.width);
        slot.y = std::min(std::max(slot.y, qint64(0)), layout.page.height - slot.height);
    }
    return layout;
}

void logWriteFailure(const QString& path, const QString& error) {
    qCWarning(lcImaging).noquote() << QStringLiteral("TemplateStore: can't write ") +
                                          QFileInfo(path).fileName() + QStringLiteral(": ") + error;
}

} // namespace

TemplateStore::PendingLayout TemplateStore::prepareLayout(const Template& layout, const QString& path) const {
    PendingLayout pending{normalised(layout), path, {}, {}, {}};
    if (const std::optional<Template> previous = readLayout(path)) {
        for (const std::optional<QString>& art : {previous->foreground, previous->background}) {
            if (art && !art->isEmpty() && !isInline(*art)) {
                pending.previousArt.append(*artURL(art));
            }
        }
        if (const std::optional<QString> design = designURL(*previous)) {
            pending.previousArt.append(*design);
        }
    }
    refreshFrame(pending, path);
    return pending;
}

void TemplateStore::refreshFrame(PendingLayout& pending, const QString& json) const {
    Template& layout = pending.layout;
    if (!layout.foreground || layout.foreground->isEmpty()) {
        return;
    }
    const QString jsonBase = QFileInfo(json).completeBaseName();

    QString frameFile;
    std::optional<QImage> inlineFrame;
    if (isInline(*layout.foreground)) {
        inlineFrame = ImageIOUtil::decodeArt(*layout.foreground);
        if (!inlineFrame) {
            return;
        }
        frameFile = m_dir + u'/' + jsonBase + QStringLiteral("-frame.png");
    } else {
        frameFile = *artURL(layout.foreground);
        // Frames outside the library are never cut again.
        if (!isInsideFolder(frameFile)) {
            return;
        }
    }

    std::optional<QString> designFile;
    std::optional<QImage> designImage;
    if (const std::optional<QString> url = designURL(layout); url && QFileInfo::exists(*url)) {
        if ((designImage = ImageIOUtil::decodeArt(*url))) {
            designFile = url;
        }
    }

    std::optional<QImage> base = designImage ? designImage : inlineFrame;
    if (!base) {
        base = ImageIOUtil::decodeArt(frameFile);
        if (!base) {
            return;
        }
    }
    const std::optional<TemplateImporter::Cut> cut =
        TemplateImporter::cutWindows(*base, layout.page, layout.photos);
    if (!cut) {
        return;
    }

    // Art of other layouts is never written over: a layout that shares its frame or would take
    // another layout's file gets files of its own under a fresh base.
    QSet<QString> othersArt;
    for (const TemplateFile& other : list()) {
        if (other.id() == QFileInfo(json).fileName()) {
            continue;
        }
        for (const std::optional<QString>& art :
             {artURL(other.layout.foreground), artURL(other.layout.background), designURL(other.layout)}) {
            if (art && !art->isEmpty() && !isInline(*art)) {
                othersArt.insert(resolvedPath(*art));
            }
        }
    }
    const auto taken = [&](const std::optional<QString>& path) {
        return path && othersArt.contains(resolvedPath(*path));
    };
    const QString frameName = QFileInfo(frameFile).completeBaseName();
    // Always a PNG: the cut frame keeps its alpha, and a .jpg name must not hold PNG bytes.
    QString frameTarget = QFileInfo(frameFile).absolutePath() + u'/' + frameName + QStringLiteral(".png");

    if (cut->cut >= 1) {
        const std::optional<QByteArray> frameBytes = TemplateImporter::encodePNG(cut->image);
        if (!frameBytes) {
            return;
        }
        std::optional<QString> designTarget;
        std::optional<QByteArray> designBytes;
        if (!designImage) {
            // The frame as it was becomes the design every later cut starts from, so that windows
            // of earlier saves do not pile up.
            designBytes = TemplateImporter::encodePNG(*base);
            if (!designBytes) {
                return;
            }
            QString designBase = frameName;
            if (designBase.endsWith(QLatin1StringView("-frame"))) {
                designBase.chop(6);
            }
            designTarget = m_dir + u'/' + designBase + QStringLiteral("-design.png");
        }
        if (taken(frameTarget) || taken(designTarget)) {
            const QString fresh = uniqueFileBase(jsonBase);
            frameTarget = m_dir + u'/' + fresh + QStringLiteral("-frame.png");
            if (designTarget) {
                designTarget = m_dir + u'/' + fresh + QStringLiteral("-design.png");
            }
        }
        if (designTarget) {
            pending.writes.append({*designTarget, *designBytes});
            layout.design = QFileInfo(*designTarget).fileName();
        }
        pending.writes.append({frameTarget, *frameBytes});
        layout.foreground = frameTarget;
    } else if (designImage) {
        // No windows left to cut: the whole design is the frame.
        const std::optional<QByteArray> frameBytes = TemplateImporter::encodePNG(*designImage);
        if (!frameBytes) {
            return;
        }
        if (taken(frameTarget)) {
            frameTarget = m_dir + u'/' + uniqueFileBase(jsonBase) + QStringLiteral("-frame.png");
        }
        pending.writes.append({frameTarget, *frameBytes});
        pending.removals.append(*designFile);
        layout.design.reset();
        // The frame just written, also when the old one was inline art.
        layout.foreground = frameTarget;
    }
}

std::optional<TemplateFile> TemplateStore::commit(const PendingLayout& pending) {
    for (const auto& [path, bytes] : pending.writes) {
        if (const std::optional<QString> error = Platform::writeFileAtomically(path, bytes)) {
            logWriteFailure(path, *error);
            return std::nullopt;
        }
    }
    if (!save(pending.layout, pending.url)) {
        return std::nullopt;
    }
    // Retired art goes to the Trash like every other deletion, and only once no layout uses it.
    removeArtIfUnused(pending.removals + pending.previousArt);

    Template saved = pending.layout;
    saved.foreground = resolvedArt(storedArt(saved.foreground));
    saved.background = resolvedArt(storedArt(saved.background));
    return TemplateFile{pending.url, saved};
}

QCoro::Task<std::optional<TemplateFile>> TemplateStore::saveLayoutInBackground(Template layout,
                                                                               QString path) {
    // The worker and the commit use a copy of their own: this store may go while the save is prepared.
    TemplateStore store = *this;
    // Futures are named locals: GCC 12 destroys the temporaries of a co_await expression twice
    // (a lambda's captures freed again after resuming).
    QFuture<PendingLayout> preparing =
        QtConcurrent::task([store, layout, path] { return store.prepareLayout(layout, path); })
            .withPriority(kUserInitiatedPriority)
            .spawn();
    const PendingLayout pending = co_await preparing;
    co_return store.commit(pending);
}

std::optional<TemplateFile> TemplateStore::importDesign(const QByteArray& imageData, const QString& name,
                                                        const std::optional<QList<Template::Slot>>& photos) {
    const QString trimmed = name.trimmed();
    const QString unique = uniqueName(trimmed.isEmpty() ? kImportedName : trimmed);

    const std::optional<QImage> image = Platform::decodeBounded(imageData, kMaxDesignPixel);
    if (!image) {
        return std::nullopt;
    }
    const std::optional<TemplateImporter::Result> result =
        TemplateImporter::makeTemplate(unique, *image, TemplateImporter::analyze(*image));
    if (!result) {
        return std::nullopt;
    }

    const QString base = uniqueFileBase(slug(unique));
    const QString jsonFile = m_dir + u'/' + base + QStringLiteral(".json");
    const QString frameName = base + QStringLiteral("-frame.png");
    const QString frameFile = m_dir + u'/' + frameName;
    const QString designName = base + QStringLiteral("-design.png");
    const QString designFile = m_dir + u'/' + designName;

    Template layout = result->layout;
    if (photos) {
        layout.photos.clear();
        for (const Template::Slot& slot : *photos) {
            layout.photos.append(TemplateImporter::clamped(slot, layout.page));
        }
        layout.description = kImportedDescription;
    }

    QByteArray frameBytes = result->overlayPNG;
    bool wroteDesign = false;
    if (const std::optional<TemplateImporter::Cut> cut =
            TemplateImporter::cutWindows(result->overlay, layout.page, layout.photos);
        cut && cut->cut >= 1) {
        if (const std::optional<QByteArray> cutBytes = TemplateImporter::encodePNG(cut->image)) {
            if (const std::optional<QString> error =
                    Platform::writeFileAtomically(designFile, result->overlayPNG)) {
                logWriteFailure(designFile, *error);
                return std::nullopt;
            }
            wroteDesign = true;
            frameBytes = *cutBytes;
            layout.design = designName;
        }
    }

    // Whatever fails from here takes back what was written, so no half-imported layout is left.
    const auto undo = [&](bool frameToo) {
        if (frameToo) {
            QFile::remove(frameFile);
        }
        if (wroteDesign) {
            QFile::remove(designFile);
        }
    };
    if (const std::optional<QString> error = Platform::writeFileAtomically(frameFile, frameBytes)) {
        logWriteFailure(frameFile, *error);
        undo(false);
        return std::nullopt;
    }
    layout.foreground = frameName;
    if (!save(layout, jsonFile)) {
        undo(true);
        return std::nullopt;
    }
    layout.foreground = resolvedArt(layout.foreground);
    return TemplateFile{jsonFile, layout};
}

QCoro::Task<std::optional<TemplateFile>>
TemplateStore::importDesignInBackground(QByteArray imageData, QString name,
                                        std::optional<QList<Template::Slot>> photos) {
    // On a copy of its own: this store may go while the import is written.
    QFuture<std::optional<TemplateFile>> importing =
        QtConcurrent::task([store = *this, imageData, name, photos]() mutable {
            return store.importDesign(imageData, name, photos);
        })
            .withPriority(kUserInitiatedPriority)
            .spawn();
    std::optional<TemplateFile> imported = co_await importing;
    co_return imported;
}

void TemplateStore::discardImport(const TemplateFile& imported) {
    const QFileInfo json(imported.url);
    if (json.suffix() != QStringLiteral("json") || !isInsideFolder(imported.url)) {
        return;
    }
    QStringList files{imported.url};
    if (const std::optional<QString> frame = artURL(imported.layout.foreground)) {
        files.append(*frame);
    }
    if (const std::optional<QString> design = designURL(imported.layout)) {
        files.append(*design);
    }
    for (const QString& file : files) {
        if (isInsideFolder(file)) {
            QFile::remove(file);
        }
    }
}

std::optional<QString> TemplateStore::importArt(const QString& source, const QString& name) {
    const QString suffix = QFileInfo(source).suffix();
    const QString extension = suffix.isEmpty() ? QStringLiteral("png") : suffix;

    // Exactly the bytes that were checked are written: the file may change after the check.
    const std::optional<QByteArray> bytes = readFile(source, kMaxArtFileBytes);
    if (!bytes || !Platform::decodeBounded(*bytes, kArtCheckPixel)) {
        return std::nullopt;
    }
    QString destination;
    do {
        destination = m_dir + u'/' + slug(name) + QStringLiteral("-frame-") +
                      Omberly::Slug::random(kArtSuffixLength) + u'.' + extension;
    } while (QFileInfo::exists(destination));
    if (Platform::writeFileAtomically(destination, *bytes)) {
        return std::nullopt;
    }
    return destination;
}

} // namespace Snapwell
