#pragma once

#include <QString>

#include <optional>

namespace Snapwell {

class EventStore;

// The local web gallery where guests open their photos from the booth's QR code. GUI thread only.
class GalleryServer {
public:
    static constexpr quint16 port = 8080;

    GalleryServer() = default; // does not listen yet
    virtual ~GalleryServer() = default;
    GalleryServer(const GalleryServer&) = delete;
    GalleryServer& operator=(const GalleryServer&) = delete;

    // Keeps the event store and starts listening unless it already does; repeated calls do nothing.
    virtual void start(EventStore* events);
    virtual bool isRunning() const { return m_running; }
    // The booth's address on the local network while the gallery listens; none otherwise.
    virtual std::optional<QString> lanAddress() const;
    // The page of one session: "http://<address>:8080/e/<event>/<session>"; none without an address.
    virtual std::optional<QString> shareURL(const QString& eventID, const QString& session) const;

protected:
    EventStore* m_events = nullptr;
    bool m_running = false;
};

} // namespace Snapwell
