#include "companion/PeerState.h"

#include "Omberly/BoothJSON.h"
#include "guest/GuestText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cstring>
#include <span>
#include <vector>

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

// --- Cutting lists in the text ---------------------------------------------------------------------------
// A proved booth may send a state of 150,000 layouts: read whole, its JSON takes several times the
// message's size. The lists held above are cut in the text first, while it is scanned once; what is cut
// away is still read as JSON, a bounded piece at a time, so that a message that is no JSON is refused as
// before. The cuts on the values read afterwards stay: a key written with escapes is matched here too,
// and what this scan does not follow is read whole, as before.

// The lists of a place in a message: an array there keeps its first `most` elements (none: it is not
// cut), each held by `element`; an object there holds its members by their keys.
struct PeerListHold;
struct PeerListMember {
    QByteArrayView key;
    const PeerListHold* hold;
};
struct PeerListHold {
    qsizetype most = -1;
    const PeerListHold* element = nullptr;
    std::span<const PeerListMember> members;
};

constexpr PeerListHold kHeldPoints{PeerState::maxOutlinePoints, nullptr, {}};
constexpr PeerListMember kShapeMembers[] = {{"points", &kHeldPoints}};
constexpr PeerListHold kHeldShape{-1, nullptr, kShapeMembers};
constexpr PeerListMember kAreaMembers[] = {{"shape", &kHeldShape}};
constexpr PeerListHold kHeldArea{-1, nullptr, kAreaMembers};
constexpr PeerListHold kHeldAreas{PeerState::maxAreas, &kHeldArea, {}};
constexpr PeerListMember kLayoutMembers[] = {{"slots", &kHeldAreas}};
constexpr PeerListHold kHeldLayout{-1, nullptr, kLayoutMembers};
constexpr PeerListHold kHeldLayouts{PeerState::maxLayouts, &kHeldLayout, {}};

constexpr PeerListHold kHeldEventLayoutIDs{PeerState::maxEventLayouts, nullptr, {}};
constexpr PeerListMember kEventMembers[] = {{"layoutIDs", &kHeldEventLayoutIDs}};
constexpr PeerListHold kHeldEvent{-1, nullptr, kEventMembers};
constexpr PeerListMember kStateMembers[] = {{"event", &kHeldEvent}, {"layouts", &kHeldLayouts}};
constexpr PeerListHold kHeldStateValue{-1, nullptr, kStateMembers};
constexpr PeerListMember kStatePayloadMembers[] = {{"_0", &kHeldStateValue}};
constexpr PeerListHold kHeldStatePayload{-1, nullptr, kStatePayloadMembers};

constexpr PeerListHold kHeldEventRows{PeerState::maxEvents, nullptr, {}};
constexpr PeerListMember kEventListMembers[] = {{"events", &kHeldEventRows},
                                                {"layouts", &kHeldLayouts},
                                                {"logoThumbnails", &kHeldEventRows},
                                                {"sessionCounts", &kHeldEventRows}};
constexpr PeerListHold kHeldEventList{-1, nullptr, kEventListMembers};
constexpr PeerListMember kEventListPayload[] = {{"_0", &kHeldEventList}};
constexpr PeerListHold kHeldSessions{PeerState::maxSessions, nullptr, {}};
constexpr PeerListMember kSessionsPayload[] = {{"_0", &kHeldSessions}};
constexpr PeerListMember kLayoutsPayload[] = {{"_0", &kHeldLayouts}};
constexpr PeerListHold kHeldReportLayouts{PeerState::maxLayouts, nullptr, {}};
constexpr PeerListHold kHeldHours{PeerState::hoursOfADay, nullptr, {}};
constexpr PeerListMember kReportMembers[] = {{"hours", &kHeldHours}, {"layouts", &kHeldReportLayouts}};
constexpr PeerListHold kHeldReport{-1, nullptr, kReportMembers};
constexpr PeerListMember kReportPayload[] = {{"_0", &kHeldReport}};
constexpr PeerListHold kHeldOptions{PeerState::maxOptions, nullptr, {}};
constexpr PeerListMember kPrintingMembers[] = {{"printers", &kHeldOptions}};
constexpr PeerListHold kHeldPrinting{-1, nullptr, kPrintingMembers};
constexpr PeerListMember kCameraMembers[] = {{"choices", &kHeldOptions}};
constexpr PeerListHold kHeldCamera{-1, nullptr, kCameraMembers};
constexpr PeerListMember kSettingsMembers[] = {{"camera", &kHeldCamera}, {"printing", &kHeldPrinting}};
constexpr PeerListHold kHeldSettings{-1, nullptr, kSettingsMembers};
constexpr PeerListMember kSettingsPayload[] = {{"_0", &kHeldSettings}};
constexpr PeerListHold kHeldEventListAnswer{-1, nullptr, kEventListPayload};
constexpr PeerListHold kHeldSessionsAnswer{-1, nullptr, kSessionsPayload};
constexpr PeerListHold kHeldLayoutsAnswer{-1, nullptr, kLayoutsPayload};
constexpr PeerListHold kHeldReportAnswer{-1, nullptr, kReportPayload};
constexpr PeerListHold kHeldSettingsAnswer{-1, nullptr, kSettingsPayload};
constexpr PeerListMember kResponseMembers[] = {{"events", &kHeldEventListAnswer},
                                               {"layouts", &kHeldLayoutsAnswer},
                                               {"report", &kHeldReportAnswer},
                                               {"sessions", &kHeldSessionsAnswer},
                                               {"settings", &kHeldSettingsAnswer}};
constexpr PeerListHold kHeldResponse{-1, nullptr, kResponseMembers};
constexpr PeerListMember kResultMembers[] = {{"response", &kHeldResponse}};
constexpr PeerListHold kHeldResult{-1, nullptr, kResultMembers};
constexpr PeerListMember kMessageMembers[] = {{"adminResult", &kHeldResult}, {"state", &kHeldStatePayload}};
constexpr PeerListHold kHeldMessage{-1, nullptr, kMessageMembers};

// Text cut away is read as JSON in pieces of about this many bytes (whole elements).
constexpr qsizetype kPeerCutPiece = 256 * 1024;
// Deeper than any message of a booth; deeper text is left to the reader whole.
constexpr qsizetype kPeerScanDepth = 256;

bool isJSONSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A checked piece nests at most this much below its list; deeper, Qt's reader judges it, which refuses
// more than 1,024 levels in all.
constexpr qsizetype kPeerSureDepth = 256;
static_assert(kPeerScanDepth + kPeerSureDepth < 1024);

// Just past the string that begins at `at` when it is plain ASCII with only one-letter escapes, which Qt's
// reader surely takes; -1 otherwise (the string may still be JSON).
qsizetype peerPlainStringEnd(const char* text, qsizetype size, qsizetype at) {
    for (qsizetype i = at + 1; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            return i + 1;
        }
        if (c == '\\') {
            if (++i >= size || std::strchr("\"\\/bfnrt", text[i]) == nullptr || text[i] == '\0') {
                return -1;
            }
        } else if (c < 0x20 || c > 0x7E) {
            return -1;
        }
    }
    return -1;
}

// Just past the number that begins at `at` when it is short, without an exponent, and so surely read;
// -1 otherwise.
qsizetype peerPlainNumberEnd(const char* text, qsizetype size, qsizetype at) {
    constexpr qsizetype kMostDigits = 15; // a double holds them exactly
    const auto digitsFrom = [&](qsizetype i) {
        qsizetype end = i;
        while (end < size && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        return end;
    };
    qsizetype i = at;
    if (text[i] == '-') {
        ++i;
    }
    const qsizetype whole = digitsFrom(i);
    if (whole == i || whole - i > kMostDigits || (text[i] == '0' && whole - i > 1)) {
        return -1;
    }
    i = whole;
    if (i < size && text[i] == '.') {
        const qsizetype fraction = digitsFrom(i + 1);
        if (fraction == i + 1 || fraction - i - 1 > kMostDigits) {
            return -1;
        }
        i = fraction;
    }
    if (i < size && (text[i] == 'e' || text[i] == 'E')) {
        return -1;
    }
    return i;
}

// Whether `piece` is surely one or more JSON values separated by commas, as they stand in a list: strict
// JSON with only plain strings and short numbers, all of which Qt's reader takes. False does not say it
// is no JSON, only that Qt's reader has to judge it.
bool peerSurelyElements(QByteArrayView piece) {
    const char* text = piece.data();
    const qsizetype size = piece.size();
    enum class Want { value, valueOrEnd, key, keyOrEnd, colon, separator };
    std::vector<bool> open; // an array (true) or an object inside the piece
    Want want = Want::value;
    qsizetype i = 0;
    while (true) {
        while (i < size && isJSONSpace(text[i])) {
            ++i;
        }
        if (i >= size) {
            return open.empty() && want == Want::separator;
        }
        const char c = text[i];
        switch (want) {
        case Want::separator:
            if (c == ',') {
                want = open.empty() || open.back() ? Want::value : Want::key;
                ++i;
            } else if (!open.empty() && c == (open.back() ? ']' : '}')) {
                open.pop_back();
                ++i;
            } else {
                return false;
            }
            continue;
        case Want::colon:
            if (c != ':') {
                return false;
            }
            want = Want::value;
            ++i;
            continue;
        case Want::key:
        case Want::keyOrEnd:
            if (want == Want::keyOrEnd && c == '}') {
                open.pop_back();
                want = Want::separator;
                ++i;
                continue;
            }
            i = c == '"' ? peerPlainStringEnd(text, size, i) : -1;
            if (i < 0) {
                return false;
            }
            want = Want::colon;
            continue;
        case Want::value:
        case Want::valueOrEnd:
            break;
        }
        if (want == Want::valueOrEnd && c == ']') {
            open.pop_back();
            want = Want::separator;
            ++i;
            continue;
        }
        want = Want::separator;
        if (c == '[' || c == '{') {
            if (qsizetype(open.size()) >= kPeerSureDepth) {
                return false;
            }
            open.push_back(c == '[');
            want = c == '[' ? Want::valueOrEnd : Want::keyOrEnd;
            ++i;
        } else if (c == '"') {
            i = peerPlainStringEnd(text, size, i);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            i = peerPlainNumberEnd(text, size, i);
        } else {
            bool word = false;
            for (const QByteArrayView literal :
                 {QByteArrayView("true"), QByteArrayView("false"), QByteArrayView("null")}) {
                if (piece.sliced(i).startsWith(literal)) {
                    i += literal.size();
                    word = true;
                    break;
                }
            }
            if (!word) {
                return false;
            }
        }
        if (i < 0) {
            return false;
        }
    }
}

const PeerListHold* memberHold(const PeerListHold* hold, QByteArrayView key) {
    if (hold == nullptr) {
        return nullptr;
    }
    for (const PeerListMember& member : hold->members) {
        if (member.key == key) {
            return member.hold;
        }
    }
    return nullptr;
}

class PeerListCutter {
public:
    explicit PeerListCutter(QByteArrayView json) : m_json(json) {}

    // The text with the lists cut, or none when nothing is cut or the scan left the text to the reader
    // whole. Throws as JSONDecoder::parse does when a piece cut away is no JSON.
    std::optional<QByteArray> cut() {
        if (!scan() || m_cuts.empty()) {
            return std::nullopt;
        }
        QByteArray kept;
        qsizetype keptSize = m_json.size();
        for (const auto& [from, to] : m_cuts) {
            keptSize -= to - from;
        }
        kept.reserve(keptSize);
        qsizetype at = 0;
        for (const auto& [from, to] : m_cuts) {
            kept.append(m_json.sliced(at, from - at));
            at = to;
        }
        kept.append(m_json.sliced(at));
        return kept;
    }

private:
    struct Open {
        bool array = false;
        const PeerListHold* hold = nullptr;
        // Objects: the hold of the member whose value comes next. Arrays: the elements begun.
        const PeerListHold* next = nullptr;
        qsizetype elements = 0;
        // A list being cut: where the cut begins (its first comma cut away) and the piece not yet read.
        qsizetype cutFrom = -1;
        qsizetype pieceFrom = -1;
        enum class Expect { first, value, key, colon, separator } expect = Expect::first;
    };

    // False when the text is not scanned to its end as a booth writes it.
    bool scan() {
        const char* text = m_json.data();
        const qsizetype size = m_json.size();
        qsizetype i = 0;
        while (i < size && isJSONSpace(text[i])) {
            ++i;
        }
        if (i >= size || text[i] != '{') {
            return false;
        }
        std::vector<Open> open;
        Open root;
        root.hold = &kHeldMessage;
        open.push_back(root);
        ++i;
        while (!open.empty()) {
            while (i < size && isJSONSpace(text[i])) {
                ++i;
            }
            if (i >= size) {
                return false;
            }
            Open& top = open.back();
            const char c = text[i];
            using Expect = Open::Expect;
            if (c == ',') {
                if (top.expect != Expect::separator) {
                    return false;
                }
                top.expect = top.array ? Expect::value : Expect::key;
                if (top.array && top.hold != nullptr && top.hold->most >= 0 &&
                    top.elements >= top.hold->most) {
                    if (top.cutFrom < 0) {
                        top.cutFrom = i;
                        top.pieceFrom = i + 1;
                    } else if (i - top.pieceFrom >= kPeerCutPiece) {
                        readCutPiece(top.pieceFrom, i, qsizetype(open.size()));
                        top.pieceFrom = i + 1;
                    }
                }
                ++i;
                continue;
            }
            if (c == ']' || c == '}') {
                const bool closesArray = c == ']';
                if (closesArray != top.array ||
                    !(top.expect == Expect::separator || top.expect == Expect::first)) {
                    return false;
                }
                if (top.cutFrom >= 0) {
                    readCutPiece(top.pieceFrom, i, qsizetype(open.size()));
                    m_cuts.emplace_back(top.cutFrom, i);
                }
                open.pop_back();
                ++i;
                if (!open.empty()) {
                    open.back().expect = Expect::separator;
                }
                continue;
            }
            if (!top.array && (top.expect == Expect::first || top.expect == Expect::key)) {
                const qsizetype end = c == '"' ? stringEnd(i) : -1;
                if (end < 0) {
                    return false;
                }
                const std::optional<const PeerListHold*> held = keyHold(top.hold, i, end);
                if (!held) {
                    return false;
                }
                top.next = *held;
                top.expect = Expect::colon;
                i = end;
                continue;
            }
            if (!top.array && top.expect == Expect::colon) {
                if (c != ':') {
                    return false;
                }
                top.expect = Expect::value;
                ++i;
                continue;
            }
            if (top.expect == Expect::separator || top.expect == Expect::colon || c == ':') {
                return false;
            }
            // A value: an element of an array, a member's of an object.
            const PeerListHold* hold = nullptr;
            if (top.array) {
                const bool kept = top.hold == nullptr || top.hold->most < 0 || top.elements < top.hold->most;
                hold = kept && top.hold != nullptr ? top.hold->element : nullptr;
                ++top.elements;
            } else {
                hold = std::exchange(top.next, nullptr);
            }
            top.expect = Expect::separator;
            if (c == '{' || c == '[') {
                if (qsizetype(open.size()) >= kPeerScanDepth) {
                    return false;
                }
                Open inner;
                inner.array = c == '[';
                inner.hold = hold;
                open.push_back(inner);
                ++i;
            } else if (c == '"') {
                i = stringEnd(i);
                if (i < 0) {
                    return false;
                }
            } else {
                // A number or a word: the reader judges it.
                while (i < size && !isJSONSpace(text[i]) && std::strchr(",:[]{}\"", text[i]) == nullptr) {
                    ++i;
                }
            }
        }
        // What follows the message is left to the reader, with the text kept.
        return true;
    }

    // Just past the string that begins at `at`; -1 when it does not end.
    qsizetype stringEnd(qsizetype at) const {
        const char* text = m_json.data();
        const qsizetype size = m_json.size();
        for (qsizetype i = at + 1; i < size; ++i) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '"') {
                return i + 1;
            }
        }
        return -1;
    }

    // The hold of the member named by the key text [from, to) (quotes included); none when a key
    // written with escapes cannot be read.
    std::optional<const PeerListHold*> keyHold(const PeerListHold* hold, qsizetype from, qsizetype to) const {
        if (hold == nullptr || hold->members.empty()) {
            return nullptr;
        }
        const QByteArrayView key = m_json.sliced(from + 1, to - from - 2);
        if (!key.contains('\\')) {
            return memberHold(hold, key);
        }
        QByteArray array = "[";
        array.append(m_json.sliced(from, to - from)).append(']');
        const QJsonDocument read = QJsonDocument::fromJson(array);
        if (!read.isArray() || !read.array().at(0).isString()) {
            return std::nullopt;
        }
        const QByteArray named = read.array().at(0).toString().toUtf8();
        return memberHold(hold, named);
    }

    // Reads the elements [from, to) cut away from a list at `depth` (the list itself counted) as JSON
    // at that depth, and lets them go.
    void readCutPiece(qsizetype from, qsizetype to, qsizetype depth) const {
        // Most of what a booth sends is plain enough to be judged without building it as JSON.
        if (peerSurelyElements(m_json.sliced(from, to - from))) {
            return;
        }
        QByteArray piece;
        piece.reserve(to - from + 2 * depth);
        piece.fill('[', depth);
        piece.append(m_json.sliced(from, to - from));
        piece.append(QByteArray(depth, ']'));
        QJsonParseError error{};
        (void)QJsonDocument::fromJson(piece, &error);
        if (error.error != QJsonParseError::NoError) {
            Omberly::JSONDecoder::refuseNotJSON();
        }
    }

    QByteArrayView m_json;
    std::vector<std::pair<qsizetype, qsizetype>> m_cuts;
};

} // namespace

std::optional<LinkMessage> PeerState::decode(const QByteArray& json) {
    const std::optional<QByteArray> cut = PeerListCutter(json).cut();
    QJsonValue read = Omberly::JSONDecoder::parse(cut ? *cut : json);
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
