#include "imaging/TemplateStore.h"

#include "Omberly/BoothJSON.h"
#include "Omberly/Slug.h"
#include "Platform/AtomicFile.h"
#include "Platform/RegularFile.h"
#include "imaging/ImageIOUtil.h"
#include "imaging/ImagingLog.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <mutex>

// Outside any namespace, as the resource initialiser requires. A static library's resources are only
// linked in when something calls for them.
static void initBundledResources() {
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(resources); });
}

namespace Snapwell {

namespace {

// Names of files derived from a base ("-frame-xxxxxx-design", a counter) must stay within the
// 80 characters of a safe file-name component.
constexpr qsizetype kMaxFileBaseLength = 40;
// One line per shipped layout; a larger file is not ours.
constexpr qint64 kMaxSeededFileBytes = 1024 * 1024;

const QString kFallbackBase = QStringLiteral("template");
const QString kSeededFile = QStringLiteral(".seeded");
const QString kJSONExtension = QStringLiteral("json");

bool isASCIILetterOrDigit(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// File names compared by Unicode scalar values (capital ASCII letters before small ones).
bool scalarLess(const QString& a, const QString& b) {
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

bool isInline(const QString& reference) {
    return reference.startsWith(QLatin1StringView("data:"));
}

bool isAbsolute(const QString& reference) {
    return reference.startsWith(u'/');
}

// A layout file is read in pieces of this size, so that one that is no layout is left after a bound's
// worth of it.
constexpr qint64 kLayoutReadChunk = 256 * 1024;

// Counts the bytes of a layout file that are not inline art: everything but the text of a top-level
// "foreground" or "background" member that begins with "data:". Fed the file piece by piece; a cheap
// scan of the JSON's shape that checks nothing else (the decoder does).
class LayoutMeter {
public:
    qint64 layoutBytes() const { return m_layoutBytes; }

    void feed(QByteArrayView bytes) {
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (p < end) {
            if (m_inString && m_role == Role::inlineArt && !m_escaped) {
                // The art itself, skipped to where it may end.
                const char* const stop = std::find_if(p, end, [](char c) { return c == '"' || c == '\\'; });
                p = stop;
                if (p == end) {
                    break;
                }
            }
            take(*p++);
        }
    }

private:
    enum class Role { other, name, art, inlineArt };
    static constexpr QByteArrayView kInline{"data:"};
    // Longer member names matter to no one here.
    static constexpr qsizetype kMaxName = 16;

    void take(char c) {
        if (m_role != Role::inlineArt) {
            ++m_layoutBytes;
        }
        if (m_inString) {
            inString(c);
            return;
        }
        switch (c) {
        case '"':
            m_inString = true;
            m_text.clear();
            m_role = m_depth != 1                                         ? Role::other
                     : m_expectName                                       ? Role::name
                     : (m_name == "foreground" || m_name == "background") ? Role::art
                                                                          : Role::other;
            break;
        case '{':
        case '[':
            ++m_depth;
            m_expectName = m_depth == 1 && c == '{';
            break;
        case '}':
        case ']':
            --m_depth;
            break;
        case ',':
            m_expectName = m_depth == 1;
            break;
        case ':':
            if (m_depth == 1) {
                m_expectName = false;
            }
            break;
        default:
            break;
        }
    }

    void inString(char c) {
        if (m_escaped) {
            m_escaped = false;
        } else if (c == '\\') {
            m_escaped = true;
        } else if (c == '"') {
            m_inString = false;
            if (m_role == Role::name) {
                m_name = m_text;
            }
            m_role = Role::other;
            return;
        }
        if (m_role == Role::name && m_text.size() < kMaxName) {
            m_text.append(c);
        } else if (m_role == Role::art) {
            m_text.append(c);
            if (!kInline.startsWith(m_text)) {
                m_role = Role::other;
            } else if (m_text.size() == kInline.size()) {
                m_role = Role::inlineArt; // its first bytes were counted; the rest are not
            }
        }
    }

    qint64 m_layoutBytes = 0;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
    bool m_expectName = false;
    Role m_role = Role::other;
    QByteArray m_text; // of the string being read: a member name, or the start of art
    QByteArray m_name; // the last top-level member name
};

Platform::FileRead tooLargeLayout(qint64 bound, bool besidesArt) {
    return {Platform::FileRead::Status::tooLarge,
            {},
            besidesArt ? QStringLiteral("more than %1 bytes besides inline art").arg(bound)
                       : QStringLiteral("more than %1 bytes").arg(bound)};
}

} // namespace

QString TemplateFile::id() const {
    return QFileInfo(url).fileName();
}

// --- Files -------------------------------------------------------------------------------------

Platform::FileRead TemplateStore::readFile(const QString& path, qint64 maxSize) {
    if (path.startsWith(u':')) {
        // The layouts shipped inside the program.
        QFile resource(path);
        if (!resource.open(QIODevice::ReadOnly)) {
            return {Platform::FileRead::Status::failed, {}, resource.errorString()};
        }
        QByteArray bytes = resource.read(maxSize + 1);
        if (bytes.size() > maxSize) {
            return {Platform::FileRead::Status::tooLarge};
        }
        return {Platform::FileRead::Status::ok, std::move(bytes)};
    }
    // A FIFO or device in the layout folder must not hang the layout list.
    return Platform::readFile(path, maxSize);
}

QString TemplateStore::resolvedPath(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty()) {
        return canonical;
    }
    // A file not yet (or no longer) there: its folder's links resolved.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!parent.isEmpty()) {
        return parent + u'/' + info.fileName();
    }
    return QDir::cleanPath(info.absoluteFilePath());
}

bool TemplateStore::isInsideFolder(const QString& path) const {
    return resolvedPath(path).startsWith(resolvedPath(m_dir) + u'/');
}

Platform::FileRead TemplateStore::readLayoutFile(const QString& path) {
    LayoutMeter meter;
    if (path.startsWith(u':')) {
        Platform::FileRead read = readFile(path, maxLayoutFileWithArtBytes);
        if (read.status == Platform::FileRead::Status::tooLarge) {
            return tooLargeLayout(maxLayoutFileWithArtBytes, false);
        }
        meter.feed(read.bytes);
        return meter.layoutBytes() > maxLayoutFileBytes ? tooLargeLayout(maxLayoutFileBytes, true) : read;
    }
    // A FIFO or device in the layout folder must not hang the layout list.
    Platform::RegularFile file(path);
    switch (file.status()) {
    case Platform::RegularFile::Status::open:
        break;
    case Platform::RegularFile::Status::missing:
        return {Platform::FileRead::Status::missing, {}, file.errorString()};
    case Platform::RegularFile::Status::notRegular:
        return {Platform::FileRead::Status::notRegular, {}, file.errorString()};
    case Platform::RegularFile::Status::failed:
        return {Platform::FileRead::Status::failed, {}, file.errorString()};
    }
    QByteArray bytes;
    // The size is only a hint (the reads below are what counts), and a file that size may be no layout.
    bytes.reserve(std::clamp<qint64>(file.size(), 0, maxLayoutFileBytes));
    while (true) {
        const std::optional<QByteArray> piece = file.read(kLayoutReadChunk);
        if (!piece) {
            return {Platform::FileRead::Status::failed, {}, file.errorString()};
        }
        if (piece->isEmpty()) {
            break;
        }
        if (bytes.size() + piece->size() > maxLayoutFileWithArtBytes) {
            return tooLargeLayout(maxLayoutFileWithArtBytes, false);
        }
        meter.feed(*piece);
        if (meter.layoutBytes() > maxLayoutFileBytes) {
            return tooLargeLayout(maxLayoutFileBytes, true);
        }
        bytes.append(*piece);
    }
    return {Platform::FileRead::Status::ok, std::move(bytes), {}};
}

std::optional<Template> TemplateStore::readLayout(const QString& path) {
    const Platform::FileRead read = readLayoutFile(path);
    if (read.status == Platform::FileRead::Status::tooLarge) {
        // Left where it is: only the layout list does without it.
        qCWarning(lcImaging).noquote()
            << QStringLiteral("TemplateStore: skipped %1: %2").arg(QFileInfo(path).fileName(), read.error);
        return std::nullopt;
    }
    if (!read.ok()) {
        return std::nullopt;
    }
    const QByteArray& bytes = read.bytes;
    try {
        const QJsonValue root = Omberly::JSONDecoder::parse(bytes);
        // Counted before the areas are decoded: a file of a hundred thousand takes seconds to read in full.
        const qsizetype areas = root.toObject().value(QLatin1StringView("photos")).toArray().size();
        if (areas > Template::maxPhotos) {
            qCWarning(lcImaging).noquote()
                << QStringLiteral("TemplateStore: skipped %1: %2 photo areas, at most %3")
                       .arg(QFileInfo(path).fileName())
                       .arg(areas)
                       .arg(Template::maxPhotos);
            return std::nullopt;
        }
        return Omberly::JSONCoder<Template>::decode(Omberly::JSONValue(root));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// --- Store -------------------------------------------------------------------------------------

QString TemplateStore::bundledSeedDir() {
    initBundledResources();
    return QStringLiteral(":/templates");
}

TemplateStore::TemplateStore(const QString& dir, const QString& seedDir)
    : m_dir(QDir::cleanPath(QFileInfo(dir).absoluteFilePath())),
      m_createdAt(QDateTime::currentDateTimeUtc()) {
    initBundledResources();
    QDir().mkpath(m_dir);
    seedIfNeeded(seedDir);
}

QString TemplateStore::slug(const QString& name) {
    QString base;
    // Composed first, so that a letter and its accent fold together.
    const QString lower = name.toLower().normalized(QString::NormalizationForm_C);
    for (const char32_t c : lower.toUcs4()) {
        if (base.size() >= kMaxFileBaseLength) {
            break;
        }
        if (isASCIILetterOrDigit(c)) {
            base.append(QChar(static_cast<char16_t>(c)));
        } else if (QChar::isMark(c)) {
            continue; // a stray accent folds away like the ones on letters
        } else if (QChar::isLetterOrNumber(c)) {
            // Letters keep their ASCII form ("é" gives "e"); scripts without one give "-".
            const QString folded = Omberly::Slug::make(QString::fromUcs4(&c, 1), QString());
            base.append(folded.isEmpty() ? QStringLiteral("-") : folded);
        } else {
            base.append(u'-');
        }
    }
    base.truncate(kMaxFileBaseLength);
    return base.isEmpty() ? kFallbackBase : base;
}

QList<TemplateFile> TemplateStore::list() const {
    return listing().files;
}

TemplateStore::Listing TemplateStore::listing() const {
    QFileInfoList entries = QDir(m_dir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return scalarLess(a.fileName(), b.fileName()); });
    Listing listing;
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() != kJSONExtension) {
            continue;
        }
        std::optional<Template> layout = readLayout(entry.absoluteFilePath());
        if (!layout) {
            // One removed meanwhile was not left out.
            if (QFileInfo::exists(entry.absoluteFilePath())) {
                listing.leftOut.append(entry.fileName());
            }
            continue;
        }
        layout->background = resolvedArt(layout->background);
        layout->foreground = resolvedArt(layout->foreground);
        listing.files.append({entry.absoluteFilePath(), *layout});
    }
    return listing;
}

std::optional<QString> TemplateStore::resolvedArt(const std::optional<QString>& reference) const {
    if (!reference || reference->isEmpty() || isInline(*reference) || isAbsolute(*reference)) {
        return reference;
    }
    return m_dir + u'/' + *reference;
}

std::optional<QString> TemplateStore::storedArt(const std::optional<QString>& reference) const {
    if (!reference || !isAbsolute(*reference)) {
        return reference;
    }
    const QString folder = resolvedPath(m_dir);
    const QFileInfo info(*reference);
    if (resolvedPath(*reference).startsWith(folder + u'/') && resolvedPath(info.absolutePath()) == folder) {
        return info.fileName();
    }
    return reference;
}

std::optional<QString> TemplateStore::artURL(const std::optional<QString>& reference) const {
    if (!reference) {
        return std::nullopt;
    }
    if (reference->isEmpty() || isInline(*reference) || isAbsolute(*reference)) {
        return reference;
    }
    return m_dir + u'/' + *reference;
}

std::optional<QString> TemplateStore::designURL(const Template& layout) const {
    if (!layout.design || layout.design->isEmpty() || layout.design->contains(u'/') ||
        layout.design->startsWith(u'.')) {
        return std::nullopt;
    }
    return m_dir + u'/' + *layout.design;
}

std::optional<QImage> TemplateStore::designArt(const Template& layout) const {
    if (const std::optional<QString> design = designURL(layout); design && QFileInfo::exists(*design)) {
        if (std::optional<QImage> image = ImageIOUtil::decodeArt(*design)) {
            return image;
        }
    }
    const std::optional<QString> foreground = resolvedArt(layout.foreground);
    if (!foreground) {
        return std::nullopt;
    }
    return ImageIOUtil::decodeArt(*foreground);
}

std::optional<QString> TemplateStore::save(const Template& layout, const std::optional<QString>& path) {
    QString destination;
    if (path) {
        destination = *path;
    } else {
        // The layout's own file when it has one under its name; never the file of another layout
        // whose name folds to the same base.
        const QString base = slug(layout.name);
        for (qint64 n = 1; destination.isEmpty(); ++n) {
            const QString candidate = n == 1 ? base : base + u'-' + QString::number(n);
            const QString file = m_dir + u'/' + candidate + u'.' + kJSONExtension;
            if (QFileInfo::exists(file)) {
                if (const std::optional<Template> existing = readLayout(file);
                    existing && existing->name == layout.name) {
                    destination = file;
                }
            } else if (isFreeBase(candidate)) {
                destination = file;
            }
        }
    }

    if (layout.photos.size() > Template::maxPhotos) {
        // The library would refuse the file it wrote.
        qCWarning(lcImaging).noquote()
            << QStringLiteral("TemplateStore: can't write %1: more than %2 photo areas")
                   .arg(QFileInfo(destination).fileName())
                   .arg(Template::maxPhotos);
        return std::nullopt;
    }
    Template stored = layout;
    stored.foreground = storedArt(layout.foreground);
    stored.background = storedArt(layout.background);
    QByteArray bytes;
    try {
        bytes = Omberly::BoothJSON::encoder().encode(stored);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (const std::optional<QString> error = Platform::writeFileAtomically(destination, bytes)) {
        qCWarning(lcImaging).noquote() << QStringLiteral("TemplateStore: can't write ") +
                                              QFileInfo(destination).fileName() + QStringLiteral(": ") +
                                              *error;
        return std::nullopt;
    }
    return destination;
}

QString TemplateStore::uniqueName(const QString& name) const {
    QSet<QString> used;
    for (const TemplateFile& file : list()) {
        used.insert(file.layout.name.toLower());
    }
    if (!used.contains(name.toLower())) {
        return name;
    }
    for (qint64 n = 2;; ++n) {
        const QString candidate = name + u' ' + QString::number(n);
        if (!used.contains(candidate.toLower())) {
            return candidate;
        }
    }
}

bool TemplateStore::isFreeBase(const QString& base) const {
    // The frame and design files of an imported layout keep their base taken after its JSON file
    // is gone, so a new layout never adopts (or overwrites) them.
    for (const QLatin1StringView suffix :
         {QLatin1StringView(".json"), QLatin1StringView("-frame.png"), QLatin1StringView("-design.png")}) {
        const QFileInfo info(m_dir + u'/' + base + suffix);
        if (info.exists() || info.isSymLink()) {
            return false;
        }
    }
    return true;
}

QString TemplateStore::uniqueFileBase(const QString& base) const {
    if (isFreeBase(base)) {
        return base;
    }
    for (qint64 n = 2;; ++n) {
        const QString candidate = base + u'-' + QString::number(n);
        if (isFreeBase(candidate)) {
            return candidate;
        }
    }
}

std::optional<TemplateFile> TemplateStore::createNew(const QString& name) {
    const QString unique = uniqueName(name);
    const Template layout = Template::makeNew(unique);
    const QString file = m_dir + u'/' + uniqueFileBase(slug(unique)) + u'.' + kJSONExtension;
    if (!save(layout, file)) {
        return std::nullopt;
    }
    return TemplateFile{file, layout};
}

void TemplateStore::deleteLayout(const QString& path) {
    const QFileInfo json(path);
    // Only a layout of this library: the path may come from a console.
    if (json.suffix() != kJSONExtension || resolvedPath(json.absolutePath()) != resolvedPath(m_dir)) {
        return;
    }
    const std::optional<Template> layout = readLayout(path);
    if (!layout) {
        remove(path);
        return;
    }

    // Every file another layout refers to, as art or as design, stays.
    QSet<QString> inUse;
    QSet<QString> otherDesigns;
    for (const TemplateFile& other : list()) {
        if (other.id() == json.fileName()) {
            continue;
        }
        for (const std::optional<QString>& art : {other.layout.foreground, other.layout.background}) {
            if (art && !art->isEmpty() && !isInline(*art)) {
                inUse.insert(resolvedPath(*art));
            }
        }
        if (const std::optional<QString> design = designURL(other.layout)) {
            inUse.insert(resolvedPath(*design));
        }
        if (other.layout.design) {
            otherDesigns.insert(*other.layout.design);
        }
    }

    QStringList art;
    for (const std::optional<QString>& reference : {layout->foreground, layout->background}) {
        if (!reference || reference->isEmpty() || isInline(*reference)) {
            continue;
        }
        const QString file = *resolvedArt(reference);
        if (inUse.contains(resolvedPath(file)) || !isInsideFolder(file)) {
            continue;
        }
        art.append(file);
    }
    if (const std::optional<QString> design = designURL(*layout); design && QFileInfo::exists(*design) &&
                                                                  !otherDesigns.contains(*layout->design) &&
                                                                  !inUse.contains(resolvedPath(*design))) {
        art.append(*design);
    }

    remove(path);
    for (const QString& file : art) {
        remove(file);
    }
}

void TemplateStore::removeArtIfUnused(const QStringList& paths) {
    removeUnused(paths, false);
}

void TemplateStore::removeUnused(const QStringList& paths, bool forGood) {
    QStringList candidates;
    for (const QString& path : paths) {
        if (isInsideFolder(path) && QFileInfo::exists(path)) {
            candidates.append(path);
        }
    }
    if (candidates.isEmpty()) {
        return;
    }
    QSet<QString> inUse;
    for (const TemplateFile& file : list()) {
        for (const std::optional<QString>& art :
             {artURL(file.layout.background), artURL(file.layout.foreground), designURL(file.layout)}) {
            if (art && !art->isEmpty()) {
                inUse.insert(resolvedPath(*art));
            }
        }
    }
    for (const QString& path : candidates) {
        if (!inUse.contains(resolvedPath(path))) {
            if (forGood) {
                QFile::remove(path);
            } else {
                remove(path);
            }
        }
    }
}

void TemplateStore::remove(const QString& path) const {
    if (m_trashOnDelete && QFile::moveToTrash(path)) {
        return;
    }
    QFile::remove(path);
}

void TemplateStore::seedIfNeeded(const QString& seedDir) {
    const QDir shipped(seedDir);
    if (!shipped.exists() || !shipped.isReadable()) {
        return;
    }
    QStringList existing;
    for (const QString& name :
         QDir(m_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (name.endsWith(QLatin1StringView(".json"))) {
            existing.append(name);
        }
    }

    QStringList offered;
    if (const Platform::FileRead seeded = readFile(m_dir + u'/' + kSeededFile, kMaxSeededFileBytes);
        seeded.ok()) {
        offered = QString::fromUtf8(seeded.bytes).split(u'\n', Qt::SkipEmptyParts);
    } else {
        // Layouts already present count as offered.
        offered = existing;
    }

    for (const QFileInfo& entry : shipped.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString name = entry.fileName();
        if (entry.suffix() != kJSONExtension || offered.contains(name)) {
            continue;
        }
        offered.append(name);
        if (existing.contains(name)) {
            continue;
        }
        // Copied as fresh bytes: a copy of a resource file would keep its read-only permissions and
        // could never be saved over.
        if (const Platform::FileRead read = readLayoutFile(entry.filePath()); read.ok()) {
            Platform::writeFileAtomically(m_dir + u'/' + name, read.bytes);
        }
    }

    std::sort(offered.begin(), offered.end(), scalarLess);
    Platform::writeFileAtomically(m_dir + u'/' + kSeededFile, offered.join(u'\n').toUtf8());
}

} // namespace Snapwell
