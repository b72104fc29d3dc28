#pragma once

// A scripted body on the wire for the vendor capture objects, without the USB threads: each request goes
// through the real transport into a scripted body at once, and its answer waits in a queue until the
// test pumps it, as answers wait for the GUI thread in the booth. The clock is the fake timer queue's,
// moved by the test; `runFor` answers and fires timers in order until the clock reaches its target.
// The vendor bodies (Canon's event queue, Fujifilm's properties, Nikon's live view) are handlers on the
// scripted body, with replies the test can queue per operation.

#include "camera/ICTetheredDevice.h"
#include "camera/ptp/PTPUSBConnection.h"
#include "support/PTPFixtures.h"
#include "support/ScriptedPTPDevice.h"
#include "support/TetherFakes.h"

#include <QBuffer>
#include <QImage>

#include <deque>
#include <map>

namespace VendorRig {

using ScriptedPTP::Body;
using ScriptedPTP::Command;
using ScriptedPTP::Reply;
using Snapwell::PTP::SendFunction;

// Replies queued per operation; they answer before the body's own behaviour.
class Replies {
public:
    void push(quint16 operation, Reply reply, int times = 1) {
        for (int i = 0; i < times; ++i) {
            m_queued[operation].push_back(reply);
        }
    }
    void code(quint16 operation, quint16 code, int times = 1) {
        push(operation, Reply{std::nullopt, code}, times);
    }
    std::optional<Reply> take(quint16 operation) {
        auto found = m_queued.find(operation);
        if (found == m_queued.end() || found->second.empty()) {
            return std::nullopt;
        }
        Reply reply = found->second.front();
        found->second.pop_front();
        return reply;
    }

private:
    std::map<quint16, std::deque<Reply>> m_queued;
};

// What the booth sent, one command per entry, with the data it wrote after it.
struct Sent {
    quint16 operation = 0;
    QList<quint32> params;
    std::optional<QByteArray> data;
    friend bool operator==(const Sent&, const Sent&) = default;
};

inline Sent op(quint16 operation, QList<quint32> params = {}) {
    return {operation, std::move(params), std::nullopt};
}

inline Sent setU16(quint16 property, quint16 value) {
    QByteArray data;
    Snapwell::PTP::appendLE16(data, value);
    return {Snapwell::PTP::Code::setDevicePropValue, {property}, data};
}

class Rig {
public:
    explicit Rig(std::shared_ptr<Body> scripted = std::make_shared<Body>())
        : body(std::move(scripted)), m_connection(std::make_shared<Snapwell::PTPUSBConnection>(
                                         std::make_unique<ScriptedPTP::Transport>(body))) {
        m_connection->openSession();
        m_mark = body->commands().size();
    }

    std::shared_ptr<Body> body;
    std::shared_ptr<TetherFakes::FakeTimers> timers = std::make_shared<TetherFakes::FakeTimers>();

    // The body's send function, as the device hands it out: answers come later, in order.
    SendFunction send() {
        return [this](quint16 operation, QList<quint32> params, std::optional<QByteArray> dataOut,
                      Snapwell::PTP::SendCompletion completion) {
            if (refuseWith) {
                m_answers.push_back(
                    [completion, error = *refuseWith] { completion(std::nullopt, std::nullopt, error); });
                return;
            }
            const auto reply = m_connection->transact(operation, params, dataOut);
            auto split = Snapwell::ICTetheredDevice::splitAnswer(reply.data, reply.response);
            m_answers.push_back([completion, payload = std::move(split.first), response = split.second,
                                 error = reply.error] { completion(payload, response, error); });
        };
    }

    // Hands out every answer that is waiting, and those their completions caused.
    void pump() {
        while (!m_answers.empty()) {
            const auto next = std::move(m_answers.front());
            m_answers.pop_front();
            next();
        }
    }
    qsizetype waiting() const { return qsizetype(m_answers.size()); }

    // Moves the clock `seconds` forward, answering and firing timers in the order they fall due.
    void runFor(double seconds) {
        const double target = timers->now() + seconds;
        for (;;) {
            pump();
            const auto due = timers->nextDue();
            if (!due || *due > target + 1e-9) {
                break;
            }
            timers->advance(std::max(0.0, *due - timers->now()));
        }
        timers->advance(std::max(0.0, target - timers->now()));
        pump();
    }

    // Commands the booth sent since the rig opened its session (or since the last `forget`).
    QList<Sent> sent() const {
        QList<Sent> list;
        const auto commands = body->commands();
        for (size_t i = m_mark; i < commands.size(); ++i) {
            list.append({commands[i].operation, commands[i].params, commands[i].dataOut});
        }
        return list;
    }
    QList<quint16> operations() const {
        QList<quint16> list;
        for (const Sent& s : sent()) {
            list.append(s.operation);
        }
        return list;
    }
    qsizetype count(const Sent& wanted) const { return sent().count(wanted); }
    void forget() { m_mark = body->commands().size(); }

    // The raw bytes written to the body since its session opened, one container per entry.
    QList<QByteArray> written() const { return body->written().mid(1); }

    // Makes every request fail in the transport with this text (as a device without a session does).
    std::optional<QString> refuseWith;

private:
    std::shared_ptr<Snapwell::PTPUSBConnection> m_connection;
    std::deque<std::function<void()>> m_answers;
    size_t m_mark = 0;
};

// --- fixtures ------------------------------------------------------------------------------------

inline QByteArray jpeg(int width = 32, int height = 24, QColor colour = Qt::red) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

// A live-view answer: the body's own header, then the JPEG, then padding.
inline QByteArray liveViewFrame(const QByteArray& picture, qsizetype header = 384) {
    return PTPFixtures::Bytes().fill(header, '\x01').raw(picture).fill(16);
}

// One record of Canon's event queue carrying a new object.
inline QByteArray canonObjectRecord(quint32 code, quint32 handle, quint32 storage, quint16 format,
                                    quint32 size, const QByteArray& name, qsizetype length = 0) {
    const bool withStorage = code == 0xC181 || code == 0xC1A7;
    const qsizetype nameAt = code == 0xC181 ? 40 : code == 0xC1A7 ? 44 : 28;
    QByteArray record(std::max<qsizetype>(nameAt + name.size() + 1, 8), '\0');
    const auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i) {
            record[at + i] = char((v >> (8 * i)) & 0xFF);
        }
    };
    const auto put16 = [&](qsizetype at, quint16 v) {
        record[at] = char(v & 0xFF);
        record[at + 1] = char(v >> 8);
    };
    put32(4, code);
    put32(8, handle);
    if (withStorage) {
        put32(12, storage);
        put16(16, format);
        put32(28, size);
    } else {
        put16(12, format);
        put32(20, size);
    }
    record.replace(nameAt, name.size(), name);
    if (length > 0) {
        record = record.left(length);
        record.append(QByteArray(std::max<qsizetype>(0, length - record.size()), '\0'));
    }
    put32(0, quint32(record.size()));
    return record;
}

// A record with just a size and code, e.g. a property change.
inline QByteArray canonRecord(quint32 code, qsizetype length = 8) {
    return PTPFixtures::Bytes().u32(quint32(length)).u32(code).fill(length - 8);
}

inline QByteArray canonTerminator() {
    return PTPFixtures::Bytes().u32(8).u32(0);
}

// A Canon body: remote mode, the event queue and the shutter button. Each GetEvent empties what the
// test queued so far; a shot the body takes puts its records in the queue.
struct CanonBody {
    Replies replies;
    std::deque<QByteArray> events; // one entry per GetEvent answer; an empty queue answers the terminator
    QList<QByteArray> shot;        // records queued when the shutter fires
    QList<QByteArray> focusing;    // records queued by a half press (focus and exposure changes)
    int noisyReads = 0;            // after a half press, this many reads each report a property change
    int noisy = 0;
    QList<QList<quint32>> presses;

    static Snapwell::PTP::DeviceInfo info(const QString& model, bool releaseOnOff = true) {
        Snapwell::PTP::DeviceInfo d;
        d.vendorExtensionID = 11;
        d.model = model;
        d.operations = {0x1001, 0x1002, 0x1003, 0x1008, 0x1009, 0x101B,
                        0x9114, 0x9115, 0x9116, 0x9117, 0x910F};
        if (releaseOnOff) {
            d.operations.insert(0x9128);
            d.operations.insert(0x9129);
        }
        return d;
    }
    static PTPFixtures::DeviceInfoFields fields(const QString& model) {
        PTPFixtures::DeviceInfoFields f;
        f.vendorExtensionID = 11;
        f.model = model;
        f.operations = {0x1001, 0x1002, 0x1003, 0x1004, 0x1008, 0x1009, 0x100B, 0x101B,
                        0x9114, 0x9115, 0x9116, 0x9117, 0x9128, 0x9129, 0x910F};
        return f;
    }

    std::optional<Reply> answer(const Command& c) {
        if (auto scripted = replies.take(c.operation)) {
            return scripted;
        }
        switch (c.operation) {
        case 0x9114:
        case 0x9115:
        case 0x9117:
        case 0x9129:
            return Reply{};
        case 0x9116: {
            if (noisy > 0) {
                --noisy;
                return Reply{canonRecord(0xC189, 16) + canonTerminator(), Snapwell::PTP::Code::ok};
            }
            if (events.empty()) {
                return Reply{canonTerminator(), Snapwell::PTP::Code::ok};
            }
            QByteArray data = events.front() + canonTerminator();
            events.pop_front();
            return Reply{data, Snapwell::PTP::Code::ok};
        }
        case 0x9128:
            presses.append(c.params);
            if (c.params.value(0) == 1) {
                noisy = noisyReads;
                if (!focusing.isEmpty()) {
                    events.push_back(focusing.join());
                }
            } else {
                fire();
            }
            return Reply{};
        case 0x910F:
            fire();
            return Reply{};
        default:
            return std::nullopt;
        }
    }

    void fire() {
        if (!shot.isEmpty()) {
            events.push_back(shot.join());
        }
    }

    static std::shared_ptr<CanonBody> on(const std::shared_ptr<Body>& body) {
        auto canon = std::make_shared<CanonBody>();
        body->handler = [canon](const Command& c) {
            return canon->answer(c);
        };
        return canon;
    }
};

// A Fujifilm body in tether mode: its properties, focusing and release through InitiateCapture, and the
// card the standard operations list.
struct FujiBody {
    Replies replies;
    std::map<quint16, quint16> properties;
    QList<quint16> focusStatuses{2}; // answered in turn; the last one repeats
    QList<ScriptedPTP::Object> shot; // objects the release puts on the card
    QList<quint32> added;            // handles the release created
    quint32 nextHandle = 0x9000;
    Body* card = nullptr;

    static PTPFixtures::DeviceInfoFields fields(const QString& model) {
        PTPFixtures::DeviceInfoFields f;
        f.model = model;
        f.operations = {0x1001, 0x1002, 0x1003, 0x1004, 0x1007, 0x1008,
                        0x1009, 0x100B, 0x100E, 0x1015, 0x1016, 0x101B};
        return f;
    }

    std::optional<Reply> answer(const Command& c) {
        if (c.operation == Snapwell::PTP::Code::setDevicePropValue) {
            // The value arrives in the data phase; the command alone is answered then.
            if (c.dataOut) {
                properties[quint16(c.params.value(0))] = *Snapwell::PTP::readLE<quint16>(*c.dataOut, 0);
            }
        }
        if (auto scripted = replies.take(c.operation)) {
            return scripted;
        }
        switch (c.operation) {
        case Snapwell::PTP::Code::setDevicePropValue:
            return Reply{};
        case Snapwell::PTP::Code::getDevicePropValue:
            if (c.params.value(0) == 0xD209) {
                const quint16 status =
                    focusStatuses.size() > 1 ? focusStatuses.takeFirst() : focusStatuses.value(0);
                return Reply{PTPFixtures::Bytes().u16(status), Snapwell::PTP::Code::ok};
            }
            return Reply{PTPFixtures::Bytes().u16(0), Snapwell::PTP::Code::ok};
        case Snapwell::PTP::Code::initiateCapture:
            if (properties[0xD208] == 0x0304) {
                for (const auto& object : shot) {
                    card->objects[nextHandle] = object;
                    added.append(nextHandle++);
                }
            }
            return Reply{};
        default:
            return std::nullopt;
        }
    }

    static std::shared_ptr<FujiBody> on(const std::shared_ptr<Body>& body) {
        auto fuji = std::make_shared<FujiBody>();
        fuji->card = body.get();
        body->handler = [fuji](const Command& c) {
            return fuji->answer(c);
        };
        return fuji;
    }
};

// A Nikon body's live view: on, ready after some busy answers, then a frame per request.
struct NikonBody {
    Replies replies;
    bool inLiveView = false;
    int busyBeforeReady = 0;
    QByteArray frame = liveViewFrame(jpeg());

    static PTPFixtures::DeviceInfoFields fields(const QString& model) {
        PTPFixtures::DeviceInfoFields f;
        f.vendorExtensionID = 10;
        f.model = model;
        f.operations = {0x1001, 0x1002, 0x1003, 0x1004, 0x1007, 0x1008, 0x1009,
                        0x100B, 0x100E, 0x101B, 0x9201, 0x9202, 0x9203, 0x90C8};
        return f;
    }

    std::optional<Reply> answer(const Command& c) {
        if (auto scripted = replies.take(c.operation)) {
            return scripted;
        }
        switch (c.operation) {
        case 0x9201:
            inLiveView = true;
            return Reply{};
        case 0x9202:
            inLiveView = false;
            return Reply{};
        case 0x90C8:
            if (busyBeforeReady > 0) {
                --busyBeforeReady;
                return Reply{std::nullopt, Snapwell::PTP::Code::deviceBusy};
            }
            return Reply{};
        case 0x9203:
            if (!inLiveView) {
                return Reply{std::nullopt, 0xA00B};
            }
            return Reply{frame, Snapwell::PTP::Code::ok};
        default:
            return std::nullopt;
        }
    }

    static std::shared_ptr<NikonBody> on(const std::shared_ptr<Body>& body) {
        auto nikon = std::make_shared<NikonBody>();
        body->handler = [nikon](const Command& c) {
            return nikon->answer(c);
        };
        return nikon;
    }
};

} // namespace VendorRig
