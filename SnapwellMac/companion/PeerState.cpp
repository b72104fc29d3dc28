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

// A list or a map (an object by key) with its first `most` members; anything else as it is.
QJsonValue firstOf(const QJsonValue& value, qsizetype most) {
    if (value.isArray()) {
        return firstOf(value.toArray(), most);
    }
    if (!value.isObject() || value.toObject().size() <= most) {
        return value;
    }
    const QJsonObject object = value.toObject();
    QJsonObject kept;
    for (auto it = object.begin(); it != object.end() && kept.size() < most; ++it) {
        kept.insert(it.key(), it.value());
    }
    return kept;
}

// `object` with the member `key` made `held(member)`, when it has one.
template <typename Held>
QJsonObject withHeld(QJsonObject object, const QString& key, Held held) {
    if (const auto it = object.constFind(key); it != object.constEnd()) {
        const QJsonValue kept = held(it.value());
        object.insert(key, kept);
    }
    return object;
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

QJsonValue heldLayouts(const QJsonValue& layouts) {
    if (!layouts.isArray()) {
        return layouts;
    }
    QJsonArray kept = firstOf(layouts.toArray(), PeerState::maxLayouts);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        kept[i] = heldLayout(kept.at(i));
    }
    return kept;
}

QJsonObject heldState(QJsonObject state) {
    state = withHeld(state, QStringLiteral("layouts"), heldLayouts);
    const QJsonObject event = state.value(QStringLiteral("event")).toObject();
    if (const QJsonValue ids = event.value(QStringLiteral("layoutIDs"));
        ids.isArray() && ids.toArray().size() > PeerState::maxEventLayouts) {
        QJsonObject held = event;
        held.insert(QStringLiteral("layoutIDs"), firstOf(ids.toArray(), PeerState::maxEventLayouts));
        state.insert(QStringLiteral("event"), held);
    }
    return state;
}

const auto firstEvents = [](const QJsonValue& v) {
    return firstOf(v, PeerState::maxEvents);
};
const auto firstOptions = [](const QJsonValue& v) {
    return firstOf(v, PeerState::maxOptions);
};

// An answer to a console, by its case; the payload of each travels as "_0".
QJsonObject heldResponse(QJsonObject response) {
    const auto payload = [&response](const QString& kind, const auto& held) {
        if (const QJsonValue given = response.value(kind); given.isObject()) {
            response.insert(kind, withHeld(given.toObject(), QStringLiteral("_0"), held));
        }
    };
    payload(QStringLiteral("events"), [](const QJsonValue& list) {
        QJsonObject held = list.toObject();
        held = withHeld(held, QStringLiteral("events"), firstEvents);
        held = withHeld(held, QStringLiteral("sessionCounts"), firstEvents);
        held = withHeld(held, QStringLiteral("logoThumbnails"), firstEvents);
        held = withHeld(held, QStringLiteral("layouts"), heldLayouts);
        return list.isObject() ? QJsonValue(held) : list;
    });
    payload(QStringLiteral("sessions"),
            [](const QJsonValue& sessions) { return firstOf(sessions, PeerState::maxSessions); });
    payload(QStringLiteral("layouts"), heldLayouts);
    payload(QStringLiteral("report"), [](const QJsonValue& report) {
        QJsonObject held = report.toObject();
        held = withHeld(held, QStringLiteral("layouts"),
                        [](const QJsonValue& v) { return firstOf(v, PeerState::maxLayouts); });
        held = withHeld(held, QStringLiteral("hours"),
                        [](const QJsonValue& v) { return firstOf(v, PeerState::hoursOfADay); });
        return report.isObject() ? QJsonValue(held) : report;
    });
    payload(QStringLiteral("settings"), [](const QJsonValue& settings) {
        QJsonObject held = settings.toObject();
        held = withHeld(held, QStringLiteral("printing"), [](const QJsonValue& printing) {
            return printing.isObject()
                       ? QJsonValue(withHeld(printing.toObject(), QStringLiteral("printers"), firstOptions))
                       : printing;
        });
        held = withHeld(held, QStringLiteral("camera"), [](const QJsonValue& camera) {
            return camera.isObject()
                       ? QJsonValue(withHeld(camera.toObject(), QStringLiteral("choices"), firstOptions))
                       : camera;
        });
        return settings.isObject() ? QJsonValue(held) : settings;
    });
    return response;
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
        const QJsonObject result = message.value(QStringLiteral("adminResult")).toObject();
        if (const QJsonValue response = result.value(QStringLiteral("response")); response.isObject()) {
            QJsonObject heldResult = result;
            heldResult.insert(QStringLiteral("response"), heldResponse(response.toObject()));
            message.insert(QStringLiteral("adminResult"), heldResult);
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
