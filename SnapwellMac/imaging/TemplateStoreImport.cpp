// Saving layouts whose photo areas changed, and bringing designs and frame images into the library.

#include "imaging/ImagingLog.h"
#include "imaging/TemplateStore.h"

#include "Omberly/Slug.h"
#include "Platform/AtomicFile.h"
#include "Platform/BoundedImage.h"
#include "Platform/RegularFile.h"
#include "imaging/DesignImage.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/TemplateImporter.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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

// Frames under fresh names: base + this + the random part.
const QString kFrameInfix = QStringLiteral("-frame-");
// The characters of that random part.
const QString kRandomCharacters = Omberly::Slug::randomAlphabet.toString();

const QString kImportedName = QStringLiteral("Imported layout");
const QString kImportedDescription = QStringLiteral("Imported design");

// The names of frames this store cuts: base + "-frame.png", or base + "-frame-" + the random part +
// ".png".
bool isCutFrameName(const QString& name) {
    static const QRegularExpression cutName(
        QStringLiteral("^.+-frame(-[%1]{%2})?\\.png$").arg(kRandomCharacters).arg(kArtSuffixLength));
    return cutName.match(name).hasMatch();
}

bool isInlineReference(const QString& reference) {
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
    PendingLayout pending{normalised(layout), path, {}, {}, {}, {}};
    const std::optional<Template> previous = readLayout(path);
    if (previous) {
        for (const std::optional<QString>& art : {previous->foreground, previous->background}) {
            if (art && !art->isEmpty() && !isInlineReference(*art)) {
                pending.previousArt.append(*artURL(art));
            }
        }
        if (const std::optional<QString> design = designURL(*previous)) {
            pending.previousArt.append(*design);
        }
    }
    refreshFrame(pending, path, previous);
    return pending;
}

void TemplateStore::refreshFrame(PendingLayout& pending, const QString& json,
                                 const std::optional<Template>& previous) const {
    Template& layout = pending.layout;
    if (!layout.foreground || layout.foreground->isEmpty()) {
        return;
    }
    const QString jsonBase = QFileInfo(json).completeBaseName();

    QString frameFile;
    std::optional<QImage> inlineFrame;
    if (isInlineReference(*layout.foreground)) {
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
    // An area the operator placed (moved, resized, reshaped or added since the layout was saved), or
    // one whose window a save cut before, gets its window wherever solid art lies under it; an area
    // as it was, over a hole of the design, leaves the hole as drawn.
    std::optional<QImage> frameImage =
        inlineFrame ? inlineFrame : (designImage ? ImageIOUtil::decodeArt(frameFile) : base);
    if (frameImage) {
        // Once, in the form the window test reads without a copy.
        frameImage->convertTo(QImage::Format_RGBA8888_Premultiplied);
    }
    QList<TemplateImporter::CutRule> rules;
    for (const Template::Slot& slot : layout.photos) {
        const bool asBefore = previous && previous->page == layout.page && previous->photos.contains(slot);
        const bool cutBefore = frameImage && TemplateImporter::windowOpen(*frameImage, layout.page, slot);
        rules.append(asBefore && !cutBefore ? TemplateImporter::CutRule::asFound
                                            : TemplateImporter::CutRule::placed);
    }
    const std::optional<TemplateImporter::Cut> cut =
        TemplateImporter::cutWindows(*base, layout.page, layout.photos, rules);
    if (!cut) {
        return;
    }

    // Art of other layouts is never written over: a layout that would take another layout's design
    // file gets one of its own under a fresh base.
    QSet<QString> othersArt;
    for (const TemplateFile& other : list()) {
        if (other.id() == QFileInfo(json).fileName()) {
            continue;
        }
        for (const std::optional<QString>& art :
             {artURL(other.layout.foreground), artURL(other.layout.background), designURL(other.layout)}) {
            if (art && !art->isEmpty() && !isInlineReference(*art)) {
                othersArt.insert(resolvedPath(*art));
            }
        }
    }
    const auto taken = [&](const std::optional<QString>& path) {
        return path && othersArt.contains(resolvedPath(*path));
    };
    // Never over the frame in force: the layout file keeps naming the old frame (with its old areas)
    // until it is switched to the new one. Always a PNG, which keeps the cut's alpha.
    const QString frameTarget = freshFrame(jsonBase);
    // A frame this store cut from the design goes once no layout names it; the design keeps its picture.
    const bool frameWasCut = designImage && !inlineFrame && isCutFrameName(QFileInfo(frameFile).fileName());

    if (cut->cut >= 1) {
        const std::optional<QByteArray> frameBytes = TemplateImporter::encodePNG(cut->image);
        if (!frameBytes) {
            return;
        }
        if (!designImage) {
            // The frame as it was becomes the design every later cut starts from, so that windows
            // of earlier saves do not pile up.
            const std::optional<QByteArray> designBytes = TemplateImporter::encodePNG(*base);
            if (!designBytes) {
                return;
            }
            QString designBase = QFileInfo(frameFile).completeBaseName();
            if (designBase.endsWith(QLatin1StringView("-frame"))) {
                designBase.chop(6);
            }
            QString designTarget = m_dir + u'/' + designBase + QStringLiteral("-design.png");
            // A frame shared with another layout, or a design name another layout has: named after this
            // layout instead.
            if (taken(frameFile) || taken(designTarget)) {
                designTarget = m_dir + u'/' + uniqueFileBase(jsonBase) + QStringLiteral("-design.png");
            }
            pending.writes.append({designTarget, *designBytes});
            layout.design = QFileInfo(designTarget).fileName();
        }
        pending.writes.append({frameTarget, *frameBytes});
        layout.foreground = frameTarget;
    } else if (designImage) {
        // No windows left to cut: the whole design is the frame.
        const std::optional<QByteArray> frameBytes = TemplateImporter::encodePNG(*designImage);
        if (!frameBytes) {
            return;
        }
        pending.writes.append({frameTarget, *frameBytes});
        pending.removals.append(*designFile);
        layout.design.reset();
        // The frame just written, also when the old one was inline art.
        layout.foreground = frameTarget;
    } else {
        return;
    }
    if (frameWasCut) {
        pending.retired.append(frameFile);
    }
}

std::optional<TemplateFile> TemplateStore::commit(const PendingLayout& pending) {
    for (const auto& [path, bytes] : pending.writes) {
        if (const std::optional<QString> error = Platform::writeFileAtomically(path, bytes)) {
            logWriteFailure(path, *error);
            return std::nullopt;
        }
        if (m_commitHook) {
            m_commitHook(CommitStep::artWritten);
        }
    }
    // The switch: until this write the old layout is whole, after it the new one.
    if (!save(pending.layout, pending.url)) {
        return std::nullopt;
    }
    if (m_commitHook) {
        m_commitHook(CommitStep::switched);
    }
    // Frames cut before are derived pictures: gone for good. Other retired art goes to the Trash like
    // every other deletion, and only once no layout uses it.
    removeUnused(pending.retired, true);
    removeArtIfUnused(pending.removals + pending.previousArt);

    Template saved = pending.layout;
    saved.foreground = resolvedArt(storedArt(saved.foreground));
    saved.background = resolvedArt(storedArt(saved.background));
    return TemplateFile{pending.url, saved};
}

QString TemplateStore::freshFrame(const QString& jsonBase) const {
    QString candidate;
    do {
        candidate = m_dir + u'/' + jsonBase + kFrameInfix + Omberly::Slug::random(kArtSuffixLength) +
                    QStringLiteral(".png");
    } while (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink());
    return candidate;
}

void TemplateStore::removeStrayArt() const {
    // Only names this store makes: a save's frames and the frames chosen in the editor (with a random
    // part), the designs first cut from those, and a layout's first frame (base + "-frame.png") once a
    // save moved the layout of that base on to a fresh one.
    static const QRegularExpression randomName(
        QStringLiteral("^.+-frame-[%1]{%2}(\\.[A-Za-z0-9]{1,5}|-design\\.png)$")
            .arg(kRandomCharacters)
            .arg(kArtSuffixLength));
    const QString firstFrame = QStringLiteral("-frame.png");
    QList<QFileInfo> files;
    QSet<QString> layoutBases;
    QList<QByteArray> layouts;
    for (const QFileInfo& entry : QDir(m_dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.suffix() != QStringLiteral("json")) {
            files.append(entry);
            continue;
        }
        const Platform::FileRead read = readLayoutFile(entry.absoluteFilePath());
        if (read.ok()) {
            layouts.append(read.bytes);
            layoutBases.insert(entry.completeBaseName());
        } else if (read.status == Platform::FileRead::Status::failed ||
                   read.status == Platform::FileRead::Status::tooLarge) {
            // A layout file we cannot read, or read only in part, may name any of them.
            return;
        }
    }
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        const bool storesOwn =
            randomName.match(name).hasMatch() ||
            (name.endsWith(firstFrame) && layoutBases.contains(name.chopped(firstFrame.size())));
        // Written after this store was made: a save or a frame choice under way.
        if (!storesOwn || file.isSymLink() || file.lastModified() >= m_createdAt) {
            continue;
        }
        // Named in a layout file in any form (bare, or within a path): in use.
        const QByteArray bytes = name.toUtf8();
        if (std::any_of(layouts.begin(), layouts.end(),
                        [&](const QByteArray& layout) { return layout.contains(bytes); })) {
            continue;
        }
        if (QFile::remove(file.absoluteFilePath())) {
            qCInfo(lcImaging).noquote()
                << QStringLiteral("TemplateStore: removed %1, a frame no layout took up").arg(name);
        }
    }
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

    const DesignImage::Decoded decoded = DesignImage::decode(imageData, kMaxDesignPixel);
    if (!decoded.image) {
        return std::nullopt;
    }
    const std::optional<QImage>& image = decoded.image;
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
    // Areas as the analysis found them leave the design's holes as drawn; areas placed by hand get
    // their windows wherever solid art lies under them.
    QList<TemplateImporter::CutRule> rules;
    if (photos) {
        layout.photos.clear();
        for (const Template::Slot& slot : *photos) {
            layout.photos.append(TemplateImporter::clamped(slot, layout.page));
            rules.append(result->layout.photos.contains(layout.photos.last())
                             ? TemplateImporter::CutRule::asFound
                             : TemplateImporter::CutRule::placed);
        }
        layout.description = kImportedDescription;
    }

    QByteArray frameBytes = result->overlayPNG;
    bool wroteDesign = false;
    if (const std::optional<TemplateImporter::Cut> cut =
            TemplateImporter::cutWindows(result->overlay, layout.page, layout.photos, rules);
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
    const Platform::FileRead read = readFile(source, kMaxArtFileBytes);
    if (!read.ok() || !Platform::decodeBounded(read.bytes, kArtCheckPixel)) {
        return std::nullopt;
    }
    const QByteArray& bytes = read.bytes;
    QString destination;
    do {
        destination = m_dir + u'/' + slug(name) + kFrameInfix + Omberly::Slug::random(kArtSuffixLength) +
                      u'.' + extension;
    } while (QFileInfo::exists(destination));
    if (Platform::writeFileAtomically(destination, bytes)) {
        return std::nullopt;
    }
    return destination;
}

} // namespace Snapwell
