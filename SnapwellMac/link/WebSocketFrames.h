#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace Snapwell::WebSocket {

// RFC 6455, version 13: the opening handshake and the frames, without extensions or subprotocols.

enum class Opcode : quint8 {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// Close status codes we send.
constexpr quint16 closeNormal = 1000;
constexpr quint16 closeProtocolError = 1002;
constexpr quint16 closeTooBig = 1009;

// An opening request or response head longer than this is refused.
constexpr qsizetype maxHandshakeBytes = 8 * 1024;

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
QByteArray acceptKey(const QByteArray& key);

// A fresh Sec-WebSocket-Key: 16 random bytes in Base64.
QByteArray newKey();

// The end of an HTTP head ("\r\n\r\n") in `buffer`: the offset just after it, or none while it is
// incomplete.
std::optional<qsizetype> headEnd(const QByteArray& buffer);

// The client's opening request for `host` (with the port).
QByteArray clientRequest(const QByteArray& hostAndPort, const QByteArray& key);

// The server's side: the answer to a request head (101 with the accept key, or an error status), and
// whether it accepts.
struct ServerAnswer {
    bool accepted = false;
    QByteArray response;
};
ServerAnswer answerRequest(const QByteArray& head);

// The client's side: whether the response head accepts the upgrade for `key`.
bool checkResponse(const QByteArray& head, const QByteArray& key);

// One whole message as a single final frame. Frames a client sends are masked with a fresh random key.
QByteArray frame(Opcode opcode, const QByteArray& payload, bool masked);

// The same frame in pieces, so that a long payload can be sent without a framed copy of it: the head,
// then the payload, masked with the key the head names when there is one.
using MaskKey = std::array<char, 4>;
MaskKey newMaskKey();
QByteArray frameHead(Opcode opcode, quint64 length, const std::optional<MaskKey>& mask);
// Masks (or unmasks) `size` bytes that stand at `offset` in a payload.
void applyMask(char* data, qsizetype size, const MaskKey& mask, qint64 offset);
// The payload of a close frame: its status code.
QByteArray closePayload(quint16 code);

// Reads frames from a byte stream and gathers them into whole messages. Control frames (ping, pong,
// close) may come between the fragments of a message and are reported on their own.
class FrameReader {
public:
    enum class Fault {
        none,
        protocol, // a frame RFC 6455 forbids here
        tooBig,   // the message is longer than the limit at the time its length was known
    };

    struct Message {
        Opcode opcode = Opcode::text;
        QByteArray payload;
    };

    // `expectMasked`: a server reads masked frames only, a client unmasked ones only. `limit` is asked
    // for the largest message allowed each time a frame header is read, before any payload is kept.
    FrameReader(bool expectMasked, std::function<qint64()> limit);

    void append(const QByteArray& bytes);
    // The next whole message or control frame, if one is complete; none also after a fault.
    std::optional<Message> next();
    Fault fault() const { return m_fault; }

private:
    bool m_expectMasked;
    std::function<qint64()> m_limit;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    std::optional<Opcode> m_fragmentedOpcode;
    QByteArray m_fragments;
    Fault m_fault = Fault::none;
};

} // namespace Snapwell::WebSocket
