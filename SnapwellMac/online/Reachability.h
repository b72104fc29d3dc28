#pragma once

#include <QNetworkInformation>
#include <QObject>

#include <functional>
#include <memory>

namespace Snapwell {

// Whether the network is usable, and one listener told of every change. Used on the GUI thread only.
class Reachability {
public:
    using Listener = std::function<void(bool online)>;

    virtual ~Reachability() = default;
    virtual bool isOnline() const = 0;
    // The listener is called only when the state changes, with the new state; setting it replaces
    // the one before.
    virtual const Listener& onChange() const = 0;
    virtual void setOnChange(Listener listener) = 0;
};

// The system's view of the network through QNetworkInformation. Where no backend loads (no network
// manager, a container), the network is assumed to be there: the uploads then find out for themselves.
class PathReachability final : public QObject, public Reachability {
    Q_OBJECT

public:
    explicit PathReachability(QObject* parent = nullptr);

    bool isOnline() const override { return m_online; }
    const Listener& onChange() const override { return m_onChange; }
    void setOnChange(Listener listener) override { m_onChange = std::move(listener); }

    // Whether a reported state counts as online: only "online" and "unknown" (nothing to go by) do.
    static bool counts(QNetworkInformation::Reachability reachability);
    // One report of the system; a report that leaves the state as it was calls nobody.
    void report(QNetworkInformation::Reachability reachability);

private:
    bool m_online = true;
    Listener m_onChange;
};

// Lets a second listener share one Reachability with the first: on a change, the listener the base had
// when this was made runs first, then this object's own.
class FanOutReachability final : public Reachability,
                                 public std::enable_shared_from_this<FanOutReachability> {
public:
    static std::shared_ptr<FanOutReachability> over(std::shared_ptr<Reachability> base);

    bool isOnline() const override { return m_base->isOnline(); }
    const Listener& onChange() const override { return m_onChange; }
    void setOnChange(Listener listener) override { m_onChange = std::move(listener); }

private:
    explicit FanOutReachability(std::shared_ptr<Reachability> base);

    std::shared_ptr<Reachability> m_base;
    Listener m_previous;
    Listener m_onChange;
};

} // namespace Snapwell
