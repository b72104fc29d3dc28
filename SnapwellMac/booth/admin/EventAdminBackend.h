#pragma once

#include "Omberly/AdminRequest.h"
#include "Omberly/AdminResponse.h"
#include "Omberly/Event.h"
#include "Omberly/ResolvedSettings.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace Snapwell {

// The event's online addresses, each absent when the booth has none.
struct OnlineLinks {
    std::optional<QUrl> gallery;
    std::optional<QUrl> drive;
    friend bool operator==(const OnlineLinks&, const OnlineLinks&) = default;
};

// The one way the event screens reach a booth's events: this booth's own (`EventAdmin`) or a paired
// booth over the link. The screens and the sheets they open share one backend by reference; they never
// touch files or the link themselves. Everything is called on the GUI thread; nothing throws: every
// failure is an `AdminResponse::Failed` with a sentence the screens show unchanged.
class EventAdminBackend {
public:
    virtual ~EventAdminBackend() = default;

    // Carries out one request on the booth.
    virtual QCoro::Task<Omberly::AdminResponse> perform(Omberly::AdminRequest request) = 0;
    // Whether the booth can send e-mails.
    virtual bool emailConfigured() const = 0;
    // Whether the booth can upload to Google Drive.
    virtual bool driveConfigured() const = 0;
    virtual OnlineLinks onlineLinks(const QString& eventID) const = 0;
    // The booth-wide settings behind "Booth default"; none when only a `settings` request can tell.
    virtual std::optional<Omberly::ResolvedSettings> boothDefaults() const = 0;
    // The event's TV slideshow on the booth's network; none when there is none to show.
    virtual std::optional<QUrl> slideshowURL(const QString& eventID) const = 0;
    // Copies the event on the booth; the answer is the booth's new list or its refusal. By default the
    // copy "<name> copy", dated now, without pictures, is sent as a `saveEvent`.
    virtual QCoro::Task<Omberly::AdminResponse> duplicate(Omberly::Event event);

    // The copy the default `duplicate` sends, made at `now`.
    static Omberly::Event plainCopy(const Omberly::Event& event, const QDateTime& now,
                                    const QDateTime& created);
};

// A date as the booth stores it: whole seconds, UTC.
QDateTime wholeSeconds(const QDateTime& time);

} // namespace Snapwell
