#include "booth/engine/AppState.h"

#include "Omberly/BoothJSON.h"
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
    if (const auto timeout = idleTimeoutSetting(); timeout != s.idleTimeout) {
        setIdleTimeout(timeout);
    }
    s.activeEvent = m_events->activeEvent();
    loadEventImages();
    countSavedSessions();
    refreshPrinter();
    s.eventPrints = m_events->printCount(s.activeEvent.id);
    if (liveSettings().emailEnabled) {
        refreshEmailAvailability();
    } else {
        s.emailEnabled = false;
    }
    markChanged();
    requestPhotosAccessIfNeeded(std::nullopt);
    reloadTemplates();
}

void AppState::refreshAssetsStamp() {
    const EngineState& s = m_state;
    QStringList lines;
    lines << s.activeEvent.id;
    lines << fileStamp(m_events->logoURL(s.activeEvent));
    lines << fileStamp(m_events->startImageURL(s.activeEvent));
    for (qsizetype i = 0; i < s.formats.size(); ++i) {
        const Template& layout = s.formats[i];
        const QString key = i < s.formatIDs.size() ? s.formatIDs[i] : layout.name;
        QStringList areas;
        for (const Template::Slot& slot : layout.photos) {
            areas << slotStamp(slot);
        }
        lines << key + u'|' + QString::number(layout.page.width) + u'x' +
                     QString::number(layout.page.height) + u'|' + artStamp(layout) + u'|' + areas.join(u';');
    }
    const QString stamp = lines.join(u'\n');
    if (stamp != s.assetsStamp) {
        m_state.assetsStamp = stamp;
        markChanged();
    }
}

} // namespace Snapwell
