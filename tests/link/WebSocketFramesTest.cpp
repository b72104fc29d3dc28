/*
 * Checks the WebSocket framing and opening handshake by feeding bytes to the code and comparing
 * what comes out. Frames come either from `frame` and `frameHead`, or from two local builders that
 * set the head bits by hand, so that malformed heads can be made too. They go through a small
 * wrapper that appends bytes to a `FrameReader` and drains it. Its flag says which end is reading:
 * a server takes masked frames, a client unmasked ones. An empty result may mean that bytes are
 * still awaited or that the stream has ended, so tests look at `fault()` to tell the two apart.
 */
#include "link/WebSocketFrames.h"
#include "support/PeakMemory.h"

#include <gtest/gtest.h>

using namespace Snapwell::WebSocket;

namespace {

// Writes a frame head without its payload, so a test can claim a length and send nothing after it,
// and can put any bit pattern in the first byte. For example, `header(0x82, true, 16385)` gives 82
// FE 40 01 and then four zero mask bytes: FE is the mask bit with 126, and 40 01 is 16385.
QByteArray header(quint8 first, bool masked, quint64 length) {
    QByteArray out;
    out.append(static_cast<char>(first));
    const char mask = masked ? char(0x80) : char(0);
    if (length < 126) {
        out.append(static_cast<char>(mask | static_cast<char>(length)));
    } else if (length <= 0xFFFF) {
        out.append(static_cast<char>(mask | 126));
        out.append(static_cast<char>(length >> 8));
        out.append(static_cast<char>(length));
    } else {
        out.append(static_cast<char>(mask | 127));
        // Lengths go out with the high byte first, and the cast keeps the low eight bits of each
        // shift: 65536 becomes 00 00 00 00 00 01 00 00.
        for (int i = 7; i >= 0; --i) {
            out.append(static_cast<char>(length >> (8 * i)));
        }
    }
    if (masked) {
        out.append(QByteArray(4, '\0')); // a zero mask leaves the payload as it is
    }
    return out;
}

// A header whose length takes the 16-bit (`lengthBytes` 2) or 64-bit (8) form whatever its value.
QByteArray longHeader(quint8 first, qsizetype lengthBytes, quint64 length) {
    // The mask bit is set in both forms, so these heads suit a server's reader and can be refused
    // for their length alone. `longHeader(0x82, 2, 125)` gives 82 FE 00 7D and the zero mask,
    // where `header` would have put 125 straight into the second byte.
    QByteArray out;
    out.append(static_cast<char>(first));
    out.append(static_cast<char>(0x80 | (lengthBytes == 2 ? 126 : 127)));
    for (qsizetype i = lengthBytes - 1; i >= 0; --i) {
        out.append(static_cast<char>(length >> (8 * i)));
    }
    out.append(QByteArray(4, '\0'));
    return out;
}

// The callback reads `limit` through `this` at the time it is called, so a test can change the
// limit between messages. For the same reason the object has to stay where it was built. The
// default of 1,048,576 bytes is above the payloads of the tests that do not set a limit.
struct Reader {
    explicit Reader(bool server, qint64 initialLimit = 1 << 20)
        : reader(server, [this] { return limit; }), limit(initialLimit) {}
    // Drains the reader until `next()` has nothing more to give, so one call may return several
    // messages, or none while a frame is incomplete. Bytes of an unfinished frame stay in `reader`
    // for the following call.
    std::vector<FrameReader::Message> feed(const QByteArray& bytes) {
        reader.append(bytes);
        std::vector<FrameReader::Message> out;
        while (auto message = reader.next()) {
            out.push_back(*message);
        }
        return out;
    }
    FrameReader reader;
    qint64 limit;
};

} // namespace

TEST(WebSocketFrames, AcceptKeyOfTheStandardsExample) {
    // A fixed pair tests the key computation by itself. The handshake test further down passes
    // `answerRequest`'s output to `checkResponse`, where a mistake shared by both would go unseen.
    EXPECT_EQ(acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
}

TEST(WebSocketFrames, FramesOfEverySizeClassReadBackWholeAndUnmasked) {
    // These sit on both sides of the length forms: 125 is the last to fit the second byte, 126 to
    // 65535 take the 16-bit form, and 65536 is the first to need 64 bits.
    for (const qsizetype size : {0, 1, 125, 126, 65535, 65536, 200'000}) {
        QByteArray payload(size, '\0');
        for (qsizetype i = 0; i < size; ++i) {
            // The pattern exposes lost or swapped pieces: bytes 1000 apart differ by 7000 mod 256,
            // which is 88.
            payload[i] = static_cast<char>(i * 7);
        }
        for (const bool clientToServer : {true, false}) {
            const QByteArray bytes = frame(Opcode::binary, payload, clientToServer);
            Reader reader(clientToServer);
            // Delivered in small pieces, as TCP may.
            std::vector<FrameReader::Message> messages;
            // With its 10-byte unmasked head, the 200,000-byte payload takes 201 pieces, while the
            // 0-byte frame fits in one.
            for (qsizetype at = 0; at < bytes.size(); at += 1000) {
                for (auto& m : reader.feed(bytes.mid(at, 1000))) {
                    messages.push_back(m);
                }
            }
            ASSERT_EQ(messages.size(), 1U) << size;
            EXPECT_EQ(messages[0].opcode, Opcode::binary);
            EXPECT_EQ(messages[0].payload, payload) << size << (clientToServer ? " masked" : "");
            EXPECT_EQ(reader.reader.fault(), FrameReader::Fault::none);
        }
    }
}

// A long message is sent as its head and then its payload in parts, each masked where it stands.
TEST(WebSocketFrames, AHeadAndPayloadMaskedInPartsReadBackAsTheWholeMessage) {
    QByteArray payload(70'000, '\0');
    for (qsizetype i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 13);
    }
    for (const bool clientToServer : {true, false}) {
        // The parts start at different places in the four-byte mask. Parts of 3 begin at mask
        // bytes 0, 3, 2, 1 and so on, parts of 4 stay aligned, and 4099 leaves a remainder of 3.
        for (const qsizetype part : {1, 3, 4, 4099, 70'000}) {
            // One key serves the whole message, since the head carries it once and the parts have
            // no head of their own.
            const auto mask = clientToServer ? std::optional(newMaskKey()) : std::nullopt;
            QByteArray bytes = frameHead(Opcode::binary, payload.size(), mask);
            for (qsizetype at = 0; at < payload.size(); at += part) {
                QByteArray piece = payload.mid(at, part);
                if (mask) {
                    // `at` carries the mask on from the previous part: with parts of 3, the second
                    // begins with mask byte 3, not 0. `data()` detaches the piece, so `payload`
                    // stays unmasked for the comparison below.
                    applyMask(piece.data(), piece.size(), *mask, at);
                }
                bytes += piece;
            }
            Reader reader(clientToServer);
            const auto messages = reader.feed(bytes);
            ASSERT_EQ(messages.size(), 1U) << part;
            EXPECT_EQ(messages[0].payload, payload) << part << (clientToServer ? " masked" : "");
            EXPECT_EQ(reader.reader.fault(), FrameReader::Fault::none);
        }
    }
}

TEST(WebSocketFrames, ALongMessageIsGatheredInLittleMoreThanItsOwnSize) {
    // 20 MB read 64 KB at a time, as the link reads, the next messages beginning in its last read.
    constexpr qsizetype kLong = 20 * 1024 * 1024;
    constexpr qsizetype kRead = 64 * 1024;
    // The messages are gathered both ways even where their memory cannot be measured.
    bool measured = true;
    for (const bool clientToServer : {false, true}) {
        SCOPED_TRACE(clientToServer ? "masked" : "unmasked");
        QByteArray payload(kLong, '\0');
        for (qsizetype i = 0; i < kLong; i += 4096) {
            payload[i] = static_cast<char>(i / 4096);
        }
        const QByteArray next = frame(Opcode::text, "next", clientToServer);
        // The payload alone fills exactly 320 reads, so the head pushes its last 10 or 14 bytes
        // into read 321. `next` and the first three bytes of another frame follow in that same
        // read.
        const QByteArray bytes = frame(Opcode::binary, payload, clientToServer) + next + next.first(3);
        // The default limit of 1 MB would refuse the 20 MB message.
        Reader reader(clientToServer, 32 * 1024 * 1024);
        std::vector<FrameReader::Message> messages;
        // `payload` and `bytes` are built before this call, so the span measured covers the
        // reading and not the making of the input.
        const std::optional<qint64> above = PeakMemory::above([&] {
            for (qsizetype at = 0; at < bytes.size(); at += kRead) {
                for (auto& m : reader.feed(bytes.mid(at, kRead))) {
                    messages.push_back(std::move(m));
                }
            }
        });
        // The third message was cut inside its head when masked, after two head bytes and one mask
        // byte, or after the first payload byte when unmasked. It completes only if those bytes
        // were kept.
        for (auto& m : reader.feed(next.mid(3))) {
            messages.push_back(std::move(m));
        }
        ASSERT_EQ(messages.size(), 3U);
        EXPECT_EQ(messages[0].opcode, Opcode::binary);
        // Compared inside `EXPECT_TRUE` so that a failure does not print two 20 MB arrays.
        EXPECT_TRUE(messages[0].payload == payload);
        EXPECT_EQ(messages[1].payload, QByteArray("next"));
        EXPECT_EQ(messages[2].payload, QByteArray("next"));
        if (above) {
            // The bound is 25 MB, which a second full copy of the payload, 40 MB together, would
            // exceed.
            EXPECT_LT(*above, kLong + kLong / 4);
        } else {
            measured = false;
        }
    }
    // Skipping returns from the test, so it waits until both directions have had their contents
    // checked.
    if (!measured) {
        GTEST_SKIP() << PeakMemory::whyNone();
    }
}

TEST(WebSocketFrames, FragmentsAreJoinedAroundControlFrames) {
    Reader reader(true);
    // 0x01 starts a text message without the final bit, 0x00 continues it and 0x80 ends it. The
    // ping, 0x89, stands between fragments and comes out first, because it is complete while the
    // text is still open. The joined text keeps the opcode of its first fragment.
    const QByteArray stream = header(0x01, true, 3) + "hel" + header(0x89, true, 2) + "hi" +
                              header(0x00, true, 2) + "lo" + header(0x80, true, 1) + "!" +
                              frame(Opcode::text, "next", true);
    const auto messages = reader.feed(stream);
    ASSERT_EQ(messages.size(), 3U);
    EXPECT_EQ(messages[0].opcode, Opcode::ping);
    EXPECT_EQ(messages[0].payload, QByteArray("hi"));
    EXPECT_EQ(messages[1].opcode, Opcode::text);
    EXPECT_EQ(messages[1].payload, QByteArray("hello!"));
    EXPECT_EQ(messages[2].payload, QByteArray("next"));
}

TEST(WebSocketFrames, SizeLimitIsJudgedFromTheHeaderBeforeThePayloadArrives) {
    // The limit is inclusive: 16384 bytes pass here, and 16385 fail below.
    Reader exact(true, 16384);
    EXPECT_EQ(exact.feed(frame(Opcode::text, QByteArray(16384, 'x'), true)).size(), 1U);

    Reader over(true, 16384);
    EXPECT_TRUE(over.feed(header(0x82, true, 16385)).empty());
    EXPECT_EQ(over.reader.fault(), FrameReader::Fault::tooBig) << "no payload byte was needed";

    // Fragments count together.
    Reader fragments(true, 16384);
    // Neither fragment is over the limit alone, but 10000 + 6385 = 16385 is one too many. The
    // second payload is not sent, so the sum is judged from its head.
    EXPECT_TRUE(fragments.feed(header(0x01, true, 10000) + QByteArray(10000, 'x') + header(0x80, true, 6385))
                    .empty());
    EXPECT_EQ(fragments.reader.fault(), FrameReader::Fault::tooBig);

    // The limit is asked again for every message.
    Reader raised(true, 16384);
    EXPECT_EQ(raised.feed(frame(Opcode::text, "small", true)).size(), 1U);
    raised.limit = 1'000'000;
    EXPECT_EQ(raised.feed(frame(Opcode::binary, QByteArray(20000, 'x'), true)).size(), 1U);
}

TEST(WebSocketFrames, FramesTheProtocolForbidsEndTheStream) {
    // In the first bytes, 0x80 marks the final fragment and the low four bits are the opcode. So
    // 0xC1 is a final text frame with a reserved bit, and 0x09 is a ping lacking the final bit.
    const struct {
        const char* what;
        bool server;
        QByteArray bytes;
    } cases[] = {
        {"unmasked frame to a server", true, frame(Opcode::text, "x", false)},
        {"masked frame to a client", false, frame(Opcode::text, "x", true)},
        {"reserved bit", true, header(0xC1, true, 1) + "x"},
        {"unknown data opcode", true, header(0x83, true, 1) + "x"},
        {"unknown control opcode", true, header(0x8B, true, 0)},
        {"fragmented ping", true, header(0x09, true, 0)},
        {"ping longer than 125 bytes", true, header(0x89, true, 126) + QByteArray(126, 'x')},
        {"continuation without a start", true, header(0x80, true, 1) + "x"},
        {"new message inside a fragmented one", true,
         header(0x01, true, 1) + "x" + header(0x81, true, 1) + "y"},
        {"length with the top bit set", true, header(0x82, true, 0x8000000000000000ULL)},
        // Lengths must take the shortest form that holds them.
        {"0 in the 16-bit form", true, longHeader(0x82, 2, 0)},
        {"125 in the 16-bit form", true, longHeader(0x82, 2, 125) + QByteArray(125, 'x')},
        {"a ping's 5 in the 16-bit form", true, longHeader(0x89, 2, 5) + "hello"},
        {"125 in the 64-bit form", true, longHeader(0x82, 8, 125) + QByteArray(125, 'x')},
        {"65,535 in the 64-bit form", true, longHeader(0x82, 8, 65535) + QByteArray(65535, 'x')},
    };
    for (const auto& c : cases) {
        Reader reader(c.server);
        EXPECT_TRUE(reader.feed(c.bytes).empty()) << c.what;
        EXPECT_EQ(reader.reader.fault(), FrameReader::Fault::protocol) << c.what;
        // This frame is valid for the reader's role, so its absence shows that a fault is final
        // and later input cannot revive the stream.
        EXPECT_TRUE(reader.feed(frame(Opcode::text, "later", c.server)).empty())
            << c.what << ": nothing after";
    }
}

TEST(WebSocketFrames, OpeningHandshakeOfBothEnds) {
    const QByteArray key = newKey();
    // The key is 16 bytes once decoded, which is what the "short key" case below breaks: AAAA
    // decodes to three.
    EXPECT_EQ(QByteArray::fromBase64(key).size(), 16);
    const QByteArray request = clientRequest("127.0.0.1:8765", key);
    ASSERT_EQ(headEnd(request), request.size());
    // Without the last line feed the head is incomplete, so no end is reported.
    EXPECT_FALSE(headEnd(request.left(request.size() - 1)));

    const ServerAnswer answer = answerRequest(request);
    ASSERT_TRUE(answer.accepted);
    EXPECT_TRUE(answer.response.startsWith("HTTP/1.1 101 "));
    EXPECT_TRUE(checkResponse(answer.response, key));
    EXPECT_FALSE(checkResponse(answer.response, newKey())) << "an answer to another key";

    // What other clients send is accepted as well: other letter cases, more tokens, another path.
    const QByteArray other = "GET /link?x=1 HTTP/1.1\r\nhost: booth.local\r\nupgrade: WebSocket\r\n"
                             "connection: keep-alive, Upgrade\r\nsec-websocket-key: " +
                             key + "\r\nsec-websocket-version: 13\r\nUser-Agent: x\r\n\r\n";
    EXPECT_TRUE(answerRequest(other).accepted);

    // Apart from the last, the cases alter one thing in a request that was accepted above.
    // `replace` leaves the text alone if it finds no match, so a change in how `clientRequest`
    // spells its headers makes a case fail here instead of passing unnoticed.
    const struct {
        const char* what;
        QByteArray request;
        const char* status;
    } refused[] = {
        {"version 8", QByteArray(request).replace("Version: 13", "Version: 8"), "HTTP/1.1 426 "},
        {"no key", QByteArray(request).replace("Sec-WebSocket-Key", "X-Key"), "HTTP/1.1 400 "},
        {"short key", QByteArray(request).replace(key, "AAAA"), "HTTP/1.1 400 "},
        {"no upgrade", QByteArray(request).replace("Upgrade: websocket", "Upgrade: h2c"), "HTTP/1.1 400 "},
        {"POST", QByteArray(request).replace("GET", "POST"), "HTTP/1.1 400 "},
        {"not HTTP", QByteArray("hello\r\n\r\n"), "HTTP/1.1 400 "},
    };
    for (const auto& c : refused) {
        const ServerAnswer no = answerRequest(c.request);
        EXPECT_FALSE(no.accepted) << c.what;
        EXPECT_TRUE(no.response.startsWith(c.status)) << c.what;
    }
    // The accept value still fits the key here, so the status has to be judged as well.
    EXPECT_FALSE(checkResponse(QByteArray(answer.response).replace("101", "200"), key));
    // The final blank line becomes an extra header and a new blank line. An extension the request
    // did not offer makes the response unacceptable.
    EXPECT_FALSE(checkResponse(
        QByteArray(answer.response).replace("\r\n\r\n", "\r\nSec-WebSocket-Extensions: x\r\n\r\n"), key));
}
