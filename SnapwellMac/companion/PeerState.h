#pragma once

#include "Omberly/LinkMessage.h"
#include "Omberly/LinkService.h"
#include "Omberly/SlotShape.h"

#include <QByteArray>

#include <optional>

namespace Snapwell {

// A booth's text messages as the companion takes them, read on the network queue. A proved booth still
// sends whatever it likes, up to the link's limit: a state is held to what a booth holds before any of
// it is decoded further or reaches the mirror, whose picker makes a card of every layout it is given.
struct PeerState {
    PeerState() = delete;

    // A booth keeps every layout of its library in memory, each with its art decoded for the guests'
    // picker, and the picker shows a few dozen cards on one screen: no booth offers 200. An event
    // offers some of them.
    static constexpr qsizetype maxLayouts = 200;
    static constexpr qsizetype maxEventLayouts = maxLayouts;
    // The booth refuses layout files with more areas, and keeps an area's outline to this many points.
    static constexpr qsizetype maxAreas = Omberly::LinkService::maxLayoutAreas;
    static constexpr qsizetype maxOutlinePoints = Omberly::SlotShape::maxPathPoints;

    // What a booth answers a console: an event's sessions as the booth lists them, at most.
    static constexpr qsizetype maxSessions = Omberly::LinkService::maxSessionsListed;
    // A booth keeps no count of its events; one a day for five years is far past any real one, and the
    // console makes a row of each.
    static constexpr qsizetype maxEvents = 2000;
    // Print queues and cameras to choose from: a booth has a handful.
    static constexpr qsizetype maxOptions = 100;
    static constexpr qsizetype hoursOfADay = 24;

    // One text message. A state and an answer to a console have their lists cut to the bounds above
    // while they are still text, before the rest is read as JSON, and again once read (the first ones
    // kept; what is cut away is still read, a piece at a time, so that what is no JSON is refused as
    // before); a state's texts are cut to their places
    // (GuestText::bounded). None for a state with an
    // identifier longer than any of a booth's, which, cut, would no longer match the booth's. Throws
    // Omberly::DecodingError for what is no message, as LinkMessage::decode does.
    static std::optional<Omberly::LinkMessage> decode(const QByteArray& json);
};

} // namespace Snapwell
