#pragma once

#include "Omberly/AdminEventList.h"
#include "Omberly/AdminRequest.h"
#include "Omberly/AdminResponse.h"
#include "Omberly/BoothSettings.h"
#include "Omberly/Event.h"
#include "Omberly/LayoutSummary.h"
#include "Omberly/SlotRect.h"
#include "booth/admin/EventAdminBackend.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QThreadPool;

namespace Snapwell {

class AppState;
struct TemplateFile;

using Omberly::AdminEventList;
using Omberly::AdminRequest;
using Omberly::AdminResponse;

// Serves the event and layout administration requests of consoles and of the admin window's event
// screens, straight on the booth's event store, layout library and engine. Every refusal is a
// `failed` answer with a sentence for the operator; nothing is thrown. GUI thread only; keeps no
// state of its own between requests except the process-wide logo thumbnails.
//
// As the admin window's `EventAdminBackend` it answers every request at once on the GUI thread.
class EventAdmin : public EventAdminBackend {
public:
    using Printers = std::function<QList<Omberly::BoothSettings::Option>()>;

    // `printers` lists the print queues an event may name (by default the system's, as the engine's
    // printer probe last listed them).
    explicit EventAdmin(AppState& engine, Printers printers = {});

    ~EventAdmin() override;

    AppState& state;

    // ---- The admin window's backend ----
    QCoro::Task<AdminResponse> perform(AdminRequest request) override;
    // A sender address with "@" and a stored API key, as last read from the secret store (read again
    // off the GUI thread at the start and with every `listEvents`); false until the first read ends.
    bool emailConfigured() const override;
    // The installation carries a Google client id that Google could have issued.
    bool driveConfigured() const override;
    OnlineLinks onlineLinks(const QString& eventID) const override;
    // Always known here: the booth-wide settings as stored now.
    std::optional<Omberly::ResolvedSettings> boothDefaults() const override;
    std::optional<QUrl> slideshowURL(const QString& eventID) const override;
    // This booth's own copy, with its pictures, named against every event.
    QCoro::Task<AdminResponse> duplicate(Omberly::Event event) override;
    // Reads whether e-mail is set up again, on the secret store's thread.
    void refreshEmailConfigured();

    // Answers every request; unlocking, booth settings and remote control are refused (the caller
    // serves them).
    AdminResponse handle(const AdminRequest& request);
    // `layoutArt` and `saveLayoutAreas` with their image and file work off the GUI thread; the same
    // answers as `handle`. Nothing for any other request.
    QCoro::Task<std::optional<AdminResponse>> handleInBackground(AdminRequest request);

    AdminEventList list();
    QList<Omberly::LayoutSummary> layouts();
    // The same list read on `pool`, so that no layout file is read on the GUI thread.
    QFuture<QList<Omberly::LayoutSummary>> layoutsLater(QThreadPool& pool);
    // A copy of the event under a new name, with its pictures; not made live.
    AdminResponse duplicate(const QString& id);

    // "<name> copy", then "<name> copy 2", "<name> copy 3", … whichever is first not taken.
    static QString copyName(const QString& name, const QSet<QString>& taken);

private:
    struct LogoThumbnail {
        QDateTime modified;
        qint64 size = 0;
        QByteArray png;
    };
    // By the logo file's path; made at most once per version of the file.
    static std::map<QString, LogoThumbnail>& logoCache();

    AdminResponse eventList();
    std::optional<Omberly::Event> lookup(const QString& id);
    AdminResponse save(const Omberly::Event& event);
    std::optional<QString> settingsRefusal(const Omberly::Event& event);
    AdminResponse remove(const QString& id);
    AdminResponse activate(const QString& id);
    AdminResponse sessions(const QString& eventID);
    AdminResponse setSessionHidden(const AdminRequest::SetSessionHidden& request);
    AdminResponse startOver();
    std::optional<QByteArray> logoThumbnail(const QString& path);

    // The layout side.
    static QList<Omberly::LayoutSummary> layouts(AppState& engine);
    static std::optional<TemplateFile> layoutFile(AppState& engine, const QString& id);
    static std::optional<AdminResponse> areasRefusal(AppState& engine, const QList<Omberly::SlotRect>& areas);
    static AdminResponse layoutArt(AppState& engine, const QString& id);
    AdminResponse saveAreas(const QString& id, const QList<Omberly::SlotRect>& areas);

    Printers m_printers;
    // Written by the secret store's thread, read on the GUI thread.
    std::shared_ptr<std::atomic<bool>> m_emailConfigured = std::make_shared<std::atomic<bool>>(false);
};

} // namespace Snapwell
