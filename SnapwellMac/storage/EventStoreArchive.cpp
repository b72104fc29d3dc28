#include "storage/EventStore.h"

#include "storage/EventStoreFiles.h"

#include "Omberly/Slug.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>

namespace Snapwell {

using Omberly::Slug;

namespace {

// What the moderation screens show of a session.
constexpr qint64 kThumbnailMaxPixel = 240;
// A 240-pixel JPEG is a few dozen KiB; a larger "thumb.jpg" is not ours and is made again.
constexpr qint64 kMaxThumbnailBytes = 1024 * 1024;

const QString kHiddenMarker = QStringLiteral("hidden");

} // namespace

std::optional<QString> EventStore::sessionDir(const QString& session, const QString& eventID) const {
    if (!Slug::isSafeComponent(eventID) || !Slug::isSafeComponent(session)) {
        return std::nullopt;
    }
    const auto event = ownEventFolder(eventID);
    if (!event) {
        return std::nullopt;
    }
    const QString photos = *event + QStringLiteral("/photos");
    const QString folder = photos + u'/' + session;
    // Through a link, thumbnails and markers would be read and written outside the data folder.
    if (EventStoreFiles::isLink(photos) || !EventStoreFiles::hasEntry(folder) ||
        EventStoreFiles::isLink(folder)) {
        return std::nullopt;
    }
    return folder;
}

QStringList EventStore::sessions(const QString& eventID) const {
    QStringList names;
    if (!Slug::isSafeComponent(eventID)) {
        return names;
    }
    const auto event = ownEventFolder(eventID);
    const QString photos = event ? *event + QStringLiteral("/photos") : QString();
    if (!event || EventStoreFiles::isLink(photos)) {
        return names;
    }
    const QStringList listed = QDir(photos).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& name : listed) {
        if (Slug::isSafeComponent(name) && !EventStoreFiles::isLink(photos + u'/' + name)) {
            names.append(name);
        }
    }
    // Identifiers begin with the archiving time, so the largest name is the newest session.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a > b; });
    return names;
}

bool EventStore::isHidden(const QString& session, const QString& eventID) const {
    const auto folder = sessionDir(session, eventID);
    return folder && QFileInfo::exists(*folder + u'/' + kHiddenMarker);
}

bool EventStore::isHiddenFolder(int folder) {
    struct stat info {};
    return ::fstatat(folder, QFile::encodeName(kHiddenMarker).constData(), &info, 0) == 0;
}

bool EventStore::setHidden(bool hidden, const QString& session, const QString& eventID) {
    const auto folder = sessionDir(session, eventID);
    if (!folder) {
        return false;
    }
    const QString marker = *folder + u'/' + kHiddenMarker;
    const bool wasHidden = QFileInfo::exists(marker);
    if (hidden && !wasHidden) {
        // A session that stays visible must not be reported as hidden, to guests or to online sharing.
        if (EventStoreFiles::writeAtomically(marker, QByteArray())) {
            return false;
        }
    } else if (!hidden && wasHidden && !QFile::remove(marker)) {
        return false;
    }
    if (wasHidden != hidden) {
        emit hiddenChanged(eventID, session, hidden);
    }
    return true;
}

QList<SessionSummary> EventStore::sessionSummaries(const QString& eventID, qint64 limit) const {
    QList<SessionSummary> summaries;
    const QStringList names = sessions(eventID);
    const qsizetype count = std::clamp<qint64>(limit, 0, names.size());
    for (qsizetype i = 0; i < count; ++i) {
        const auto folder = sessionDir(names[i], eventID);
        if (!folder) {
            continue;
        }
        SessionSummary summary;
        summary.name = names[i];
        summary.hidden = QFileInfo::exists(*folder + u'/' + kHiddenMarker);
        summary.animated = QFileInfo::exists(*folder + QStringLiteral("/collage.gif"));
        summary.thumbnail = cachedThumbnail(*folder);
        summaries.append(std::move(summary));
    }
    return summaries;
}

std::optional<QByteArray> EventStore::cachedThumbnail(const QString& sessionFolder) const {
    const QString thumb = sessionFolder + QStringLiteral("/thumb.jpg");
    const QString collage = sessionFolder + QStringLiteral("/collage.jpg");
    const QFileInfo thumbInfo(thumb);
    const QFileInfo collageInfo(collage);
    // A missing collage counts as infinitely old; a thumbnail as new as the collage is fresh.
    if (thumbInfo.exists() &&
        (!collageInfo.exists() || thumbInfo.lastModified() >= collageInfo.lastModified())) {
        if (auto bytes = EventStoreFiles::readBounded(thumb, kMaxThumbnailBytes)) {
            return bytes;
        }
    }
    // A collage behind a link is not the session's own: its target is never read. (A "thumb.jpg" link is
    // refused by the read above and replaced, not written through, below.)
    if (!EventStoreFiles::isOwnFile(collage)) {
        return std::nullopt;
    }
    auto made = thumbnailJPEG(collage, kThumbnailMaxPixel);
    if (made) {
        EventStoreFiles::writeAtomically(thumb, *made);
    }
    return made;
}

} // namespace Snapwell
