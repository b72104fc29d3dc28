/*
 * Carries out both sides of the WebSocket opening handshake and turns messages into frames and
 * back. A client sends clientRequest with a key from newKey and must hand the same key to
 * checkResponse; a server gives the received head to answerRequest. Outgoing messages go through
 * frame, or through newMaskKey, frameHead and applyMask when sent in pieces. Incoming bytes are
 * appended to a FrameReader, whose next has to be called until it gives none, since one append can
 * complete several messages. The reader keeps the unread bytes, the message still in fragments and
 * the first fault, after which it reads nothing more.
 */
#include "link/WebSocketFrames.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace Snapwell::WebSocket {

namespace {

// RFC 6455, section 1.3.
constexpr char kAcceptGUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr int kKeyBytes = 16;
constexpr qint64 kMaxControlPayload = 125;
// Consumed bytes are dropped from the front of the buffer once there are this many.
constexpr qsizetype kCompactAfter = 64 * 1024;

// Field names stay in the letter case they arrived in, so lookups ignore case. A repeated field
// stays as separate entries until field() joins them.
struct Head {
    QList<QByteArray> startLine; // the first line split at spaces
    QList<std::pair<QByteArray, QByteArray>> fields;

    // All values of a field, joined with commas as HTTP allows; none when the field is absent.
    std::optional<QByteArray> field(const char* name) const {
        std::optional<QByteArray> value;
        for (const auto& [key, text] : fields) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                // Two Connection fields, "keep-alive" and "Upgrade", become "keep-alive,Upgrade",
                // which hasToken splits again.
                value = value ? *value + ',' + text : text;
            }
        }
        return value;
    }
    // Whether a comma-separated field holds `token` (letter case ignored).
    bool hasToken(const char* name, const char* token) const {
        const auto value = field(name);
        if (!value) {
            return false;
        }
        for (const QByteArray& part : value->split(',')) {
            if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    }
};

// Splits at LF and drops a CR before it, so the blank line that ends a head is simply skipped.
// Gives none for a head over 8192 bytes, one without any text, or a field line with no name before
// its colon.
std::optional<Head> parseHead(const QByteArray& head) {
    if (head.size() > maxHandshakeBytes) {
        return std::nullopt;
    }
    QList<QByteArray> lines = head.split('\n');
    Head parsed;
    bool first = true;
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        if (first) {
            parsed.startLine = line.split(' ');
            first = false;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return std::nullopt;
        }
        // Only the first colon divides, so "Host: booth:8080" keeps the port in its value.
        parsed.fields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    if (first) {
        return std::nullopt;
    }
    return parsed;
}

// `extra` must be whole field lines, each with its own CRLF, because the empty line that ends the
// head follows it directly.
QByteArray refusal(const QByteArray& status, const QByteArray& extra = {}) {
    return "HTTP/1.1 "_ba + status + "\r\nConnection: close\r\nContent-Length: 0\r\n"_ba + extra + "\r\n"_ba;
}

// RFC 6455 wants masks that cannot be predicted, hence the system's generator and not a seeded
// one.
quint32 randomWord() {
    return QRandomGenerator::system()->generate();
}

} // namespace

// The hash is taken over the Base64 text of the key as sent, not over its 16 decoded bytes.
QByteArray acceptKey(const QByteArray& key) {
    return QCryptographicHash::hash(QByteArray(key + QByteArrayLiteral(kAcceptGUID)),
                                    QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray newKey() {
    QByteArray bytes(kKeyBytes, '\0');
    // fillRange counts 32-bit words, so 16 bytes are four of them. kKeyBytes must stay a multiple
    // of 4, or the last bytes would remain zero.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), kKeyBytes / 4);
    return bytes.toBase64();
}

std::optional<qsizetype> headEnd(const QByteArray& buffer) {
    const qsizetype at = buffer.indexOf("\r\n\r\n");
    if (at < 0) {
        return std::nullopt;
    }
    return at + 4;
}

// Both arguments go in as they are, so neither may hold a line break. The path is always "/".
QByteArray clientRequest(const QByteArray& hostAndPort, const QByteArray& key) {
    return "GET / HTTP/1.1\r\nHost: "_ba + hostAndPort +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "_ba + key +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n"_ba;
}

ServerAnswer answerRequest(const QByteArray& head) {
    const auto parsed = parseHead(head);
    // The count is checked before the parts are indexed: "GET / HTTP/1.1" gives exactly three.
    if (!parsed || parsed->startLine.size() != 3 || parsed->startLine[0] != "GET" ||
        !parsed->startLine[2].startsWith("HTTP/1.1")) {
        return {false, refusal("400 Bad Request"_ba)};
    }
    const auto key = parsed->field("Sec-WebSocket-Key");
    // An absent key becomes an empty but successful result, which the length test below refuses. A
    // repeated key field arrives joined by a comma, which is not Base64, so decoding fails.
    const auto decoded = key ? QByteArray::fromBase64Encoding(*key, QByteArray::AbortOnBase64DecodingErrors)
                             : QByteArray::FromBase64Result{};
    if (!parsed->hasToken("Upgrade", "websocket") || !parsed->hasToken("Connection", "upgrade") || !decoded ||
        (*decoded).size() != kKeyBytes) {
        return {false, refusal("400 Bad Request"_ba)};
    }
    // A WebSocket request of another version learns the one we speak.
    if (parsed->field("Sec-WebSocket-Version") != "13"_ba) {
        // A missing version field ends here too, as does a repeated one ("13,13"). The upgrade and
        // key tests come first, so a plain HTTP request gets 400 instead.
        return {false, refusal("426 Upgrade Required"_ba, "Sec-WebSocket-Version: 13\r\n"_ba)};
    }
    return {true, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: "_ba +
                      acceptKey(*key) + "\r\n\r\n"_ba};
}

// Two parts of the status line are enough, because the reason phrase may be missing or contain
// spaces. The accept value must equal the one computed from our own key, which ties the answer to
// this request.
bool checkResponse(const QByteArray& head, const QByteArray& key) {
    const auto parsed = parseHead(head);
    // No extension or subprotocol was asked for, so a server that names one is not speaking to us.
    return parsed && parsed->startLine.size() >= 2 && parsed->startLine[0].startsWith("HTTP/1.1") &&
           parsed->startLine[1] == "101" && parsed->hasToken("Upgrade", "websocket") &&
           parsed->hasToken("Connection", "upgrade") &&
           parsed->field("Sec-WebSocket-Accept") == acceptKey(key) &&
           !parsed->field("Sec-WebSocket-Extensions") && !parsed->field("Sec-WebSocket-Protocol");
}

MaskKey newMaskKey() {
    const quint32 word = randomWord();
    return {static_cast<char>(word >> 24), static_cast<char>(word >> 16), static_cast<char>(word >> 8),
            static_cast<char>(word)};
}

// The length takes the shortest form that holds it: 125 fits the second byte, 300 becomes 126
// followed by 01 2C, and 65536 becomes 127 followed by eight bytes, high byte first. The longest
// head is 2 + 8 + 4 = 14 bytes, the room reserved.
QByteArray frameHead(Opcode opcode, quint64 length, const std::optional<MaskKey>& mask) {
    QByteArray out;
    out.reserve(14);
    // The top bit marks the final frame; messages are never sent in fragments.
    out.append(static_cast<char>(0x80 | static_cast<quint8>(opcode)));
    const char maskBit = mask ? char(0x80) : char(0);
    if (length < 126) {
        out.append(static_cast<char>(maskBit | static_cast<char>(length)));
    } else if (length <= 0xFFFF) {
        out.append(static_cast<char>(maskBit | 126));
        out.append(static_cast<char>(length >> 8));
        out.append(static_cast<char>(length & 0xFF));
    } else {
        out.append(static_cast<char>(maskBit | 127));
        for (int i = 7; i >= 0; --i) {
            out.append(static_cast<char>((length >> (8 * i)) & 0xFF));
        }
    }
    if (mask) {
        out.append(mask->data(), qsizetype(mask->size()));
    }
    return out;
}

// `offset` keeps the key in step across pieces: a piece that starts at payload byte 5 begins with
// mask[1]. Applying the same key at the same offset twice restores the data.
void applyMask(char* data, qsizetype size, const MaskKey& mask, qint64 offset) {
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = static_cast<char>(data[i] ^ mask[static_cast<size_t>((offset + i) % 4)]);
    }
}

QByteArray frame(Opcode opcode, const QByteArray& payload, bool masked) {
    const std::optional<MaskKey> mask = masked ? std::optional(newMaskKey()) : std::nullopt;
    QByteArray out = frameHead(opcode, static_cast<quint64>(payload.size()), mask);
    // The head must stay unmasked, so masking starts behind it.
    const qsizetype start = out.size();
    out.reserve(start + payload.size());
    out.append(payload);
    if (mask) {
        applyMask(out.data() + start, payload.size(), *mask, 0);
    }
    return out;
}

// High byte first: 1000 is sent as 03 E8.
QByteArray closePayload(quint16 code) {
    QByteArray payload;
    payload.append(static_cast<char>(code >> 8));
    payload.append(static_cast<char>(code & 0xFF));
    return payload;
}

FrameReader::FrameReader(bool expectMasked, std::function<qint64()> limit)
    : m_expectMasked(expectMasked), m_limit(std::move(limit)) {}

// Bytes that arrive after a fault are dropped, so a broken stream cannot grow the buffer.
void FrameReader::append(const QByteArray& bytes) {
    if (m_fault == Fault::none) {
        m_buffer.append(bytes);
    }
}

// An incomplete frame consumes nothing: the header is parsed again, and the limit asked again, on
// the next call. The loop goes round only after a fragment that does not finish its message.
std::optional<FrameReader::Message> FrameReader::next() {
    while (m_fault == Fault::none) {
        const qsizetype available = m_buffer.size() - m_offset;
        if (available < 2) {
            return std::nullopt;
        }
        const auto* bytes = reinterpret_cast<const quint8*>(m_buffer.constData() + m_offset);
        const bool fin = (bytes[0] & 0x80) != 0;
        const quint8 reserved = bytes[0] & 0x70;
        const auto opcode = static_cast<Opcode>(bytes[0] & 0x0F);
        const bool masked = (bytes[1] & 0x80) != 0;
        const quint8 shortLength = bytes[1] & 0x7F;
        const qsizetype lengthBytes = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
        const qsizetype headerBytes = 2 + lengthBytes + (masked ? 4 : 0);
        if (available < headerBytes) {
            return std::nullopt;
        }
        quint64 length = shortLength;
        if (lengthBytes > 0) {
            length = 0;
            for (qsizetype i = 0; i < lengthBytes; ++i) {
                length = (length << 8) | bytes[2 + i];
            }
        }
        const bool control = (static_cast<quint8>(opcode) & 0x08) != 0;
        const bool knownControl = opcode == Opcode::close || opcode == Opcode::ping || opcode == Opcode::pong;
        const bool knownData =
            opcode == Opcode::continuation || opcode == Opcode::text || opcode == Opcode::binary;
        // RFC 6455 5.2: a length takes the shortest of its three forms.
        const bool minimal =
            lengthBytes == 0 || (lengthBytes == 2 && length >= 126) || (lengthBytes == 8 && length > 0xFFFF);
        // Besides malformed headers this refuses frames out of turn: a continuation with no
        // message open, and a new text or binary frame while one is. The length's top bit must be
        // clear, which also keeps the sum below from wrapping.
        if (reserved != 0 || masked != m_expectMasked || (length >> 63) != 0 || !minimal ||
            (control && (!knownControl || !fin || length > kMaxControlPayload)) || (!control && !knownData) ||
            (opcode == Opcode::continuation && !m_fragmentedOpcode) ||
            (!control && opcode != Opcode::continuation && m_fragmentedOpcode)) {
            m_fault = Fault::protocol;
            return std::nullopt;
        }
        if (!control) {
            // The limit covers the whole message: with 600 bytes gathered and a limit of 1000, a
            // continuation of 500 fails on its header alone. Control frames skip this, being held
            // to 125 bytes already.
            const quint64 gathered =
                opcode == Opcode::continuation ? static_cast<quint64>(m_fragments.size()) : 0;
            const qint64 limit = m_limit ? m_limit() : std::numeric_limits<qint64>::max();
            if (gathered + length > static_cast<quint64>(limit)) {
                m_fault = Fault::tooBig;
                return std::nullopt;
            }
        }
        const auto frameBytes = static_cast<qsizetype>(headerBytes + length);
        if (static_cast<quint64>(available - headerBytes) < length) {
            // A long frame is gathered in room made for all of it at once, and for the start of what
            // follows it in the same read: grown by doubling, the buffer would take up to twice the
            // frame, and a copy on each growth.
            if (frameBytes >= kCompactAfter && m_buffer.capacity() - m_offset < frameBytes) {
                // The consumed front goes first, so that the reserved room serves this frame and
                // the 64 KiB behind it.
                m_buffer.remove(0, m_offset);
                m_offset = 0;
                m_buffer.reserve(frameBytes + kCompactAfter);
            }
            return std::nullopt;
        }
        const qsizetype payloadStart = m_offset + headerBytes;
        const qsizetype payloadEnd = payloadStart + static_cast<qsizetype>(length);
        char mask[4] = {};
        if (masked) {
            // The mask key is the last four bytes of the header, just before the payload.
            std::memcpy(mask, m_buffer.constData() + payloadStart - 4, sizeof mask);
        }
        QByteArray payload;
        // Taking the buffer over pays off only when the bytes behind the frame are fewer than its
        // payload, since those are what gets copied.
        if (frameBytes >= kCompactAfter && m_buffer.size() - payloadEnd < payloadEnd - payloadStart) {
            // A long payload is taken out of the buffer instead of copied; what follows it is copied.
            QByteArray after = m_buffer.sliced(payloadEnd);
            payload = std::exchange(m_buffer, std::move(after));
            // The end is cut before the front, because payloadEnd counts from the start of the old
            // buffer.
            payload.truncate(payloadEnd);
            payload.remove(0, payloadStart);
            m_offset = 0;
        } else {
            payload = m_buffer.mid(payloadStart, static_cast<qsizetype>(length));
            // Short frames only move the offset, so many of them in one read do not each shift the
            // rest of the buffer.
            m_offset = payloadEnd;
            if (m_offset == m_buffer.size()) {
                m_buffer.clear();
                m_offset = 0;
            } else if (m_offset >= kCompactAfter) {
                m_buffer.remove(0, m_offset);
                m_offset = 0;
            }
        }
        if (masked) {
            char* data = payload.data();
            for (qsizetype i = 0; i < payload.size(); ++i) {
                data[i] = static_cast<char>(data[i] ^ mask[i % 4]);
            }
        }
        // Returned before the fragment state is touched, so a ping between two fragments leaves
        // the open message as it was.
        if (control) {
            return Message{opcode, payload};
        }
        if (opcode != Opcode::continuation) {
            if (fin) {
                return Message{opcode, payload};
            }
            // A set opcode marks a message as open. Text "Hel" without the final bit, then a final
            // continuation "lo", comes out as one text message "Hello".
            m_fragmentedOpcode = opcode;
            m_fragments = payload;
            continue;
        }
        m_fragments.append(payload);
        if (fin) {
            // The opcode is read before it is reset; without the reset the next text or binary
            // frame would count as a protocol fault.
            Message whole{*m_fragmentedOpcode, std::exchange(m_fragments, {})};
            m_fragmentedOpcode.reset();
            return whole;
        }
    }
    // Reached only when a fault was already set before the call.
    return std::nullopt;
}

} // namespace Snapwell::WebSocket
