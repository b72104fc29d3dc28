/*
 * Reloads the booth's state from the active event and keeps a text stamp of the images and layouts
 * that event uses. The reload replaces the event record first, then refreshes what goes with it
 * and ends with the templates. The stamp is built from the event and formats already held in the
 * booth state, so it reflects whatever was last loaded there. Image files count by name,
 * modification time and size, without their contents being read.
 */
#include "booth/engine/AppState.h"

#include "Omberly/BoothJSON.h"
#include "booth/engine/ResultActions.h"
#include "storage/AppSettings.h"

#include <QDateTime>
#include <QFileInfo>

namespace Snapwell {

namespace {

// "<name>:<modified, ms since 1970>:<bytes>", or "-" without a readable file.
QString fileStamp(const std::optional<QString>& path) {
    if (!path) {
        return QStringLiteral("-");
    }
    const QFileInfo info(*path);
    if (!info.exists()) {
        return QStringLiteral("-");
    }
    const QDateTime modified = info.lastModified();
    const qint64 time = modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
    return info.fileName() + u':' + QString::number(time) + u':' + QString::number(info.size());
}

QString artStamp(const Template& layout) {
    if (!layout.foreground) {
        return QStringLiteral("-");
    }
    // Inline art has no file to look up, so its text length stands in: 5000 characters give
    // "data5000".
    if (layout.foreground->startsWith(QStringLiteral("data:"))) {
        return QStringLiteral("data") + QString::number(layout.foreground->size());
    }
    return fileStamp(layout.foreground);
}

QString slotStamp(const Template::Slot& slot) {
    // Any text that tells shapes apart will do; the compact JSON form is exact and stable.
    const QString shape = QString::fromUtf8(Omberly::JSONEncoder(false).encode(slot.shape));
    return QStringLiteral("%1,%2,%3,%4,").arg(slot.x).arg(slot.y).arg(slot.width).arg(slot.height) + shape;
}

} // namespace

void AppState::reloadActiveEvent() {
    EngineState& s = m_state;
    // The settings panes reload after every change; a new time-out counts from the change.
    if (const auto timeout = idleTimeoutSetting(); timeout != s.booth.idleTimeout) {
        setIdleTimeout(timeout);
    }
    // Must come before the print count below, which is looked up by this event's id.
    s.booth.activeEvent = m_events->activeEvent();
    loadEventImages();
    countSavedSessions();
    refreshPrinter();
    m_results->setEventPrints(m_events->printCount(s.booth.activeEvent.id));
    if (liveSettings().emailEnabled) {
        refreshEmailAvailability();
    } else {
        s.booth.emailEnabled = false;
    }
    markChanged();
    requestPhotosAccessIfNeeded(std::nullopt);
    reloadTemplates();
}

void AppState::refreshAssetsStamp() {
    const EngineState& s = m_state;
    QStringList lines;
    lines << s.booth.activeEvent.id;
    lines << fileStamp(m_events->logoURL(s.booth.activeEvent));
    lines << fileStamp(m_events->startImageURL(s.booth.activeEvent));
    for (qsizetype i = 0; i < s.booth.formats.size(); ++i) {
        const Template& layout = s.booth.formats[i];
        // The ID list may be shorter than the formats; the layout's name then serves as the key.
        const QString key = i < s.booth.formatIDs.size() ? s.booth.formatIDs[i] : layout.name;
        QStringList areas;
        for (const Template::Slot& slot : layout.photos) {
            areas << slotStamp(slot);
        }
        // A 1200 by 1800 page with no art and no photo areas gives "key|1200x1800|-|".
        lines << key + u'|' + QString::number(layout.page.width) + u'x' +
                     QString::number(layout.page.height) + u'|' + artStamp(layout) + u'|' + areas.join(u';');
    }
    const QString stamp = lines.join(u'\n');
    // An equal stamp leaves the state untouched, so repeated calls announce no change.
    if (stamp != s.booth.assetsStamp) {
        m_state.booth.assetsStamp = stamp;
        markChanged();
    }
}

} // namespace Snapwell
