#include "companion/PeerState.h"

#include "Omberly/BoothJSON.h"
#include "guest/GuestText.h"

#include <QJsonArray>
#include <QJsonObject>

namespace Snapwell {

using Omberly::LinkMessage;

namespace {

// `array` with its first `most` elements; the array itself when it has no more.
QJsonArray firstOf(const QJsonArray& array, qsizetype most) {
    if (array.size() <= most) {
        return array;
    }
    QJsonArray kept;
    for (qsizetype i = 0; i < most; ++i) {
        kept.append(array.at(i));
    }
    return kept;
}

// Values of another type than expected are left as they are, for the decoder to refuse.
QJsonValue heldArea(const QJsonValue& area) {
    const QJsonValue shape = area.toObject().value(QStringLiteral("shape"));
    const QJsonValue points = shape.toObject().value(QStringLiteral("points"));
    if (!points.isArray() || points.toArray().size() <= PeerState::maxOutlinePoints) {
        return area;
    }
    QJsonObject heldShape = shape.toObject();
    heldShape.insert(QStringLiteral("points"), firstOf(points.toArray(), PeerState::maxOutlinePoints));
    QJsonObject held = area.toObject();
    held.insert(QStringLiteral("shape"), heldShape);
    return held;
}

QJsonValue heldLayout(const QJsonValue& layout) {
    // Written as "slots", a word Qt keeps for itself.
    const QJsonValue given = layout.toObject().value(QStringLiteral("slots"));
    if (!given.isArray()) {
        return layout;
    }
    QJsonArray areas = firstOf(given.toArray(), PeerState::maxAreas);
    for (qsizetype i = 0; i < areas.size(); ++i) {
        areas[i] = heldArea(areas.at(i));
    }
    QJsonObject held = layout.toObject();
    held.insert(QStringLiteral("slots"), areas);
    return held;
}

QJsonObject heldState(QJsonObject state) {
    if (const QJsonValue layouts = state.value(QStringLiteral("layouts")); layouts.isArray()) {
        QJsonArray kept = firstOf(layouts.toArray(), PeerState::maxLayouts);
        for (qsizetype i = 0; i < kept.size(); ++i) {
            kept[i] = heldLayout(kept.at(i));
        }
        state.insert(QStringLiteral("layouts"), kept);
    }
    const QJsonObject event = state.value(QStringLiteral("event")).toObject();
    if (const QJsonValue ids = event.value(QStringLiteral("layoutIDs"));
        ids.isArray() && ids.toArray().size() > PeerState::maxEventLayouts) {
        QJsonObject held = event;
        held.insert(QStringLiteral("layoutIDs"), firstOf(ids.toArray(), PeerState::maxEventLayouts));
        state.insert(QStringLiteral("event"), held);
    }
    return state;
}

} // namespace

std::optional<LinkMessage> PeerState::decode(const QByteArray& json) {
    QJsonValue read = Omberly::JSONDecoder::parse(json);
    {
        // Cut in the JSON, before a member of what is cut away is decoded. What the cuts leave out is
        // let go here, before the decoding.
        QJsonObject message = read.toObject();
        const QJsonObject payload = message.value(QStringLiteral("state")).toObject();
        if (const QJsonValue state = payload.value(QStringLiteral("_0")); state.isObject()) {
            QJsonObject heldPayload = payload;
            heldPayload.insert(QStringLiteral("_0"), heldState(state.toObject()));
            message.insert(QStringLiteral("state"), heldPayload);
            read = message;
        }
    }
    LinkMessage decoded = Omberly::JSONCoder<LinkMessage>::decode(Omberly::JSONValue(read));
    if (auto* state = std::get_if<LinkMessage::State>(&decoded.value)) {
        if (!GuestText::identifiersFit(state->state)) {
            return std::nullopt;
        }
        state->state = GuestText::bounded(std::move(state->state));
    }
    return decoded;
}

} // namespace Snapwell
