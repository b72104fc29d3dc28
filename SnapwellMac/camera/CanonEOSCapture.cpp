/*
 * Takes pictures with a Canon body over PTP as chains of requests, answers and timers. A shot
 * first makes sure remote mode and event reporting are on, empties the old event queue, presses
 * the shutter in the way the body supports, then polls for new files and hands them to onFiles.
 * Files reported while the button is still being worked travel along in a queue, so polling starts
 * with them. Each chain carries the value of m_session (preparation) or m_generation (shot) it
 * began with and stops once that has changed; release and invalidate change both.
 */
#include "camera/CanonEOSCapture.h"

#include "camera/CameraLog.h"
#include "camera/PTPObjectFile.h"

#include <algorithm>

namespace Snapwell {

namespace {

constexpr quint16 kCanonVendorID = 0x04A9;
// Vendor extension ids Canon bodies report: none (all bits set), Microsoft's, Canon's.
constexpr quint32 kExtensionNone = 0xFFFFFFFF;
constexpr quint32 kExtensionMicrosoft = 6;
constexpr quint32 kExtensionCanon = 11;

// Remote mode values: one-step bodies want their own.
constexpr quint32 kRemoteModeOneStep = 21;
constexpr quint32 kRemoteModeOn = 1;

// Shutter button states for RemoteReleaseOn / Off.
constexpr quint32 kHalfPress = 1;
constexpr quint32 kFullPress = 2;
constexpr quint32 kOneStepPress = 3;
// Second parameter of RemoteReleaseOn; RemoteReleaseOff is sent with the button state alone.
constexpr quint32 kAutofocus = 0;
constexpr quint32 kNoAutofocus = 1;

// Object records of the event queue.
constexpr quint32 kObjectAddedEx = 0xC181;
constexpr quint32 kObjectAddedEx64 = 0xC1A7;
constexpr quint32 kObjectInfoNoStorage = 0xC186;
constexpr quint32 kObjectInfoNoStorage64 = 0xC1A9;

void log(const QString& line) {
    qCInfo(lcCamera).noquote() << line;
}

// Pads to eight digits: 11 becomes "0000000b".
QString hex8(quint32 value) {
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

// The outcome of one request. With no response code at all, the answer is neither ok nor busy.
struct CanonEOSCapture::Answer {
    std::optional<QByteArray> payload;
    std::optional<quint16> response;
    std::optional<QString> error;

    bool ok() const { return response == PTP::Code::ok; }
    bool busy() const { return response == PTP::Code::deviceBusy; }
    QString reason() const { return PTP::reasonText(response, error); }
    // Event reads also count data that came without any answer or error.
    QList<Event> events() const {
        // A refusal hides data that came with it, so callers see a failed read as a quiet queue.
        const bool usable = ok() || (!response && !error && payload && !payload->isEmpty());
        return usable ? parseEvents(payload.value_or(QByteArray())) : QList<Event>();
    }
};

// The on/off pair is used only when the body lists both halves, because a press without a matching
// release would leave the button down.
CanonEOSCapture::CanonEOSCapture(const PTP::DeviceInfo& info, PTP::SendFunction send,
                                 std::shared_ptr<TimerQueue> timers)
    : m_send(std::move(send)), m_timers(std::move(timers)),
      m_useReleaseOn(info.operations.contains(remoteReleaseOn) && info.operations.contains(remoteReleaseOff)),
      m_mirrorlessStyle(isMirrorlessStyle(info.model)) {}

// --- support -------------------------------------------------------------------------------------

std::optional<QString> CanonEOSCapture::unsupportedReason(qint64 usbVendorID, const PTP::DeviceInfo& info) {
    // The first failing check decides the text, while missing operations are collected into one
    // message: a body without GetEvent and without either way to release gives "the camera doesn't
    // list GetEvent, RemoteRelease". No text means the body can be used.
    if (usbVendorID != kCanonVendorID) {
        return QStringLiteral("not a Canon USB device");
    }
    if (info.vendorExtensionID != kExtensionNone && info.vendorExtensionID != kExtensionMicrosoft &&
        info.vendorExtensionID != kExtensionCanon) {
        return QStringLiteral("PTP vendor extension 0x") + hex8(info.vendorExtensionID) +
               QStringLiteral(" is not Canon's");
    }
    QStringList missing;
    if (!info.operations.contains(setRemoteMode)) {
        missing.append(QStringLiteral("SetRemoteMode"));
    }
    if (!info.operations.contains(setEventMode)) {
        missing.append(QStringLiteral("SetEventMode"));
    }
    if (!info.operations.contains(getEvent)) {
        missing.append(QStringLiteral("GetEvent"));
    }
    // Either the on/off pair or the single RemoteRelease is enough. Half a pair doesn't count, the
    // same test the constructor makes.
    const bool releaseOnOff =
        info.operations.contains(remoteReleaseOn) && info.operations.contains(remoteReleaseOff);
    if (!releaseOnOff && !info.operations.contains(remoteRelease)) {
        missing.append(QStringLiteral("RemoteRelease"));
    }
    if (missing.isEmpty()) {
        return std::nullopt;
    }
    return QStringLiteral("the camera doesn't list ") + missing.join(QStringLiteral(", "));
}

// A substring test on the upper-cased model, so "Canon EOS M50" matches and "Canon EOS R5"
// doesn't. The result selects both the remote mode value and the one-step press.
bool CanonEOSCapture::isMirrorlessStyle(const QString& model) {
    const QString upper = model.toUpper();
    return upper.contains(QStringLiteral("EOS M")) || upper.contains(QStringLiteral("POWERSHOT"));
}

// --- event records -------------------------------------------------------------------------------

QString CanonEOSCapture::asciiName(const QByteArray& data, qsizetype at) {
    // An empty result tells parseEvents to make up a name, so a bad start, an empty string and
    // unprintable bytes need no separate error.
    if (at < 0 || at >= data.size()) {
        return {};
    }
    qsizetype end = data.indexOf('\0', at);
    if (end < 0) {
        end = data.size();
    }
    // The name ends at the zero byte, the end of the data or maxNameBytes, whichever comes first.
    end = std::min(end, at + maxNameBytes);
    for (qsizetype i = at; i < end; ++i) {
        const auto byte = quint8(data[i]);
        // One byte outside printable ASCII rejects the whole name instead of cutting it short.
        if (byte < 0x20 || byte > 0x7E) {
            return {};
        }
    }
    return QString::fromLatin1(data.constData() + at, end - at);
}

// Walks a reply made of records that each begin with a little-endian 32-bit length and a 32-bit
// code. The length includes these 8 bytes, and the layout offsets count from the start of the
// record.
QList<CanonEOSCapture::Event> CanonEOSCapture::parseEvents(const QByteArray& data) {
    struct Layout {
        qsizetype handle, storage, format, size, name; // storage < 0: the record has none
    };
    QList<Event> events;
    qsizetype offset = 0;
    while (events.size() < maxEvents) {
        const auto size = PTP::readLE<quint32>(data, offset);
        const auto code = PTP::readLE<quint32>(data, offset + 4);
        // Stops at a cut-off header, at the closing record (length 8, code 0) and at a length that
        // can't be right. A length of 0 would never advance the offset, and one past the end would
        // read a partial record: with 20 bytes and offset 12, a length of 8 is accepted and 9 ends
        // the walk. Records read before that are kept.
        if (!size || !code || *size < 8 || qint64(*size) > data.size() - offset ||
            (*size == 8 && *code == 0)) {
            break;
        }
        // Fields are read from this copy, so an offset past a short record can't pick up bytes of
        // the next one.
        const QByteArray record = data.mid(offset, *size);
        offset += *size;

        std::optional<Layout> layout;
        switch (*code) {
        case kObjectAddedEx:
            layout = Layout{8, 12, 16, 28, 40};
            break;
        case kObjectAddedEx64:
            layout = Layout{8, 12, 16, 28, 44};
            break;
        case kObjectInfoNoStorage:
        case kObjectInfoNoStorage64:
            // These records carry no storage field, so the later fields sit nearer the front: the
            // format is at 12 instead of 16. Their storage is reported as 0, which deliver takes
            // as the sign that the body waits for an acknowledgement.
            layout = Layout{8, -1, 12, 20, 28};
            break;
        default:
            break;
        }
        if (!layout) {
            // Kept though it names no file: drain and waitForFocus need to know that the body
            // reported something at all.
            events.append(Event::other(*code));
            continue;
        }
        const auto handle = PTP::readLE<quint32>(record, layout->handle);
        const auto storage =
            layout->storage < 0 ? std::optional<quint32>(0) : PTP::readLE<quint32>(record, layout->storage);
        const auto format = PTP::readLE<quint16>(record, layout->format);
        const auto objectSize = PTP::readLE<quint32>(record, layout->size);
        // A record too short for its fields still counts as activity, just not as a file.
        if (!handle || !storage || !format || !objectSize) {
            events.append(Event::other(*code));
            continue;
        }
        // Skipped without an "other" entry, so a reply holding nothing but folders reads as quiet.
        if (*format == PTP::Code::association) {
            continue; // folders are not files of a shot
        }
        QString name = asciiName(record, layout->name);
        if (name.isEmpty()) {
            // The made-up name needs a fitting extension: JPEG formats get .jpg and the others
            // .cr3.
            name = *format == PTP::Code::exifJPEG ? QStringLiteral("capt.jpg") : QStringLiteral("capt.cr3");
        }
        events.append(Event::object(Object{*handle, *storage, *format, *objectSize, name}));
    }
    return events;
}

// Order and repeats are kept; deliver drops handles it has already handed out.
QList<CanonEOSCapture::Object> CanonEOSCapture::objects(const QList<Event>& events) {
    QList<Object> found;
    for (const Event& event : events) {
        if (const auto* object = std::get_if<Object>(&event.value)) {
            found.append(*object);
        }
    }
    return found;
}

QString CanonEOSCapture::refused(std::optional<quint16> response, const std::optional<QString>& error) {
    if (response == PTP::Code::deviceBusy) {
        return QStringLiteral("The camera is busy. Try again.");
    }
    return QStringLiteral("The camera didn't take the picture (") + PTP::reasonText(response, error) +
           QStringLiteral("). Check it's on a photo mode and nothing else is controlling it.");
}

// --- plumbing ------------------------------------------------------------------------------------

void CanonEOSCapture::request(quint16 operation, QList<quint32> params,
                              std::function<void(CanonEOSCapture&, Answer)> then) {
    // The callback holds a weak pointer, so an answer that arrives after the object is gone is
    // dropped, and the lock keeps the object alive while the step runs. Steps therefore take the
    // object as a parameter instead of capturing this. The object must be owned by a shared_ptr,
    // or the lock fails and no step ever runs.
    m_send(operation, std::move(params), std::nullopt,
           [weak = weak_from_this(), then = std::move(then)](std::optional<QByteArray> payload,
                                                             std::optional<quint16> response,
                                                             std::optional<QString> error) {
               if (const auto self = weak.lock()) {
                   then(*self, Answer{std::move(payload), response, std::move(error)});
               }
           });
}

void CanonEOSCapture::schedule(double seconds, std::function<void(CanonEOSCapture&)> work) {
    // m_timer holds one handle, so the class runs on one pending timer at a time: scheduling again
    // replaces the previous handle, and release and invalidate drop it.
    m_timer = m_timers->after(seconds, [weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

// --- preparing -----------------------------------------------------------------------------------

void CanonEOSCapture::prepare(Completion completion) {
    // Once prepared, the completion runs inside this call, before it returns.
    if (m_isPrepared) {
        completion(std::nullopt);
        return;
    }
    // Must be read before the append below, which makes the list non-empty. Later callers join the
    // sequence the first one started and all get the same result.
    const bool inFlight = !m_preparing.isEmpty();
    m_preparing.append(std::move(completion));
    if (!inFlight) {
        beginPreparation();
    }
}

// Switches on remote mode, then event reporting, then empties the queue, each step waiting for the
// answer to the one before. If the session changes on the way, the chain ends silently; release
// and invalidate have then already cleared the waiting completions, so those are not called.
void CanonEOSCapture::beginPreparation() {
    const qint64 t = m_session;
    request(setRemoteMode, {m_mirrorlessStyle ? kRemoteModeOneStep : kRemoteModeOn},
            [t](CanonEOSCapture& self, const Answer& remote) {
                if (self.m_session != t) {
                    return;
                }
                if (!remote.ok()) {
                    self.finishPreparation(t, QStringLiteral("The Canon didn't enter remote mode (") +
                                                  remote.reason() + QStringLiteral(")."));
                    return;
                }
                self.request(setEventMode, {1}, [t](CanonEOSCapture& self2, const Answer& events) {
                    if (self2.m_session != t) {
                        return;
                    }
                    if (!events.ok()) {
                        self2.finishPreparation(t,
                                                QStringLiteral("The Canon didn't enable its event queue (") +
                                                    events.reason() + QStringLiteral(")."));
                        return;
                    }
                    // Whatever the body queued before remote mode is not a file of ours.
                    self2.drain(
                        drainRounds, [t](const CanonEOSCapture& s) { return s.m_session == t; }, {},
                        [t](CanonEOSCapture& s, const Queue&) { s.finishPreparation(t, std::nullopt); });
                });
            });
}

void CanonEOSCapture::finishPreparation(qint64 token, const std::optional<QString>& text) {
    if (m_session != token) {
        return;
    }
    // A failure leaves the object unprepared, so the next prepare or trigger starts the sequence
    // afresh.
    m_isPrepared = !text;
    // The list is emptied before the callbacks run, because a completion may call prepare or
    // trigger again. That would otherwise append to the list being walked and look like a
    // preparation still in flight.
    const QList<Completion> waiting = std::exchange(m_preparing, {});
    for (const Completion& completion : waiting) {
        completion(text);
    }
}

// Reads the queue until a reply holds no events or the rounds are used up. With 3 rounds and a
// body that keeps reporting, it reads three times and then calls done; the limit keeps a chatty
// body from holding up a shot. When isCurrent turns false, done is not called.
void CanonEOSCapture::drain(int rounds, std::function<bool(const CanonEOSCapture&)> isCurrent, Queue found,
                            std::function<void(CanonEOSCapture&, Queue)> done) {
    if (!isCurrent(*this)) {
        return;
    }
    request(getEvent, {},
            [rounds, isCurrent, found = std::move(found), done](CanonEOSCapture& self, const Answer& answer) {
                if (!isCurrent(self)) {
                    return;
                }
                const QList<Event> events = answer.events();
                Queue more = found + objects(events);
                if (!events.isEmpty() && rounds > 1) {
                    self.drain(rounds - 1, isCurrent, std::move(more), done);
                } else {
                    done(self, std::move(more));
                }
            });
}

// Covers files that were announced without storage but not read to the end, which the body would
// otherwise go on holding. The answers are ignored, as nothing could be done about a failure here.
void CanonEOSCapture::acknowledgeLeftovers() {
    for (const quint32 handle : m_unacknowledged) {
        m_send(transferComplete, {handle}, std::nullopt, [](auto, auto, auto) {});
    }
    m_unacknowledged.clear();
}

// --- the shot ------------------------------------------------------------------------------------

void CanonEOSCapture::trigger(Completion completion) {
    // The new number makes pending steps of an earlier shot return at their next check, without
    // calling that shot's completion.
    ++m_generation;
    m_isPolling = false;
    const qint64 g = m_generation;
    const std::weak_ptr<CanonEOSCapture> weak = weak_from_this();
    // This may run much later, from the list of waiting preparations, so it looks up the object
    // and the shot number again.
    Completion afterPreparation = [weak, g, completion](std::optional<QString> failure) {
        const auto self = weak.lock();
        if (!self || self->m_generation != g) {
            return;
        }
        if (failure) {
            completion(failure);
            return;
        }
        self->acknowledgeLeftovers();
        // The drained files are thrown away: whatever is queued before the press belongs to an
        // earlier picture and must not be delivered as this one.
        self->drain(
            drainRounds, [g](const CanonEOSCapture& s) { return s.m_generation == g; }, {},
            [g, completion](CanonEOSCapture& s, const Queue&) { s.press(g, completion); });
    };
    if (m_isPrepared) {
        afterPreparation(std::nullopt);
        return;
    }
    // Joins a preparation already under way, for example from prepare; the press then follows when
    // that one ends.
    const bool inFlight = !m_preparing.isEmpty();
    m_preparing.append(std::move(afterPreparation));
    if (!inFlight) {
        beginPreparation();
    }
}

// A body without the on/off pair takes the old command whatever its model. With the pair, the
// model decides between one press for everything and a half press followed by a full one.
void CanonEOSCapture::press(qint64 g, Completion completion) {
    if (!m_useReleaseOn) {
        releaseOldStyle(g, std::move(completion));
    } else if (m_mirrorlessStyle) {
        pressOneStep(g, std::move(completion));
    } else {
        pressTwoStep(g, std::move(completion));
    }
}

void CanonEOSCapture::releaseOldStyle(qint64 g, Completion completion) {
    request(remoteRelease, {}, [g, completion](CanonEOSCapture& self, const Answer& answer) {
        if (self.m_generation != g) {
            return;
        }
        if (!answer.ok()) {
            completion(refused(answer.response, answer.error));
            return;
        }
        // Success is reported before any file is handed out. If the completion triggers again or
        // releases, the shot number has changed and startPolling returns at once.
        completion(std::nullopt);
        self.startPolling(g, {});
    });
}

// Focus and shutter go in one command, so there is no separate wait for focus and no retry.
void CanonEOSCapture::pressOneStep(qint64 g, Completion completion) {
    request(remoteReleaseOn, {kOneStepPress, kAutofocus},
            [g, completion](CanonEOSCapture& self, const Answer& answer) {
                if (self.m_generation != g) {
                    return;
                }
                if (!answer.ok()) {
                    // Sent even though the press was refused, so that the body isn't left
                    // believing the button is down.
                    self.m_send(remoteReleaseOff, {kOneStepPress}, std::nullopt, [](auto, auto, auto) {});
                    completion(refused(answer.response, answer.error));
                    return;
                }
                // The button stays down for oneStepWait while events are still read, since the
                // file may be reported before the button goes up. Those files go to startPolling
                // with the rest.
                self.wait(g, self.m_timers->now() + self.oneStepWait, {},
                          [g, completion](CanonEOSCapture& s, Queue queued) {
                              s.request(remoteReleaseOff, {kOneStepPress},
                                        [g, completion, queued = std::move(queued)](CanonEOSCapture& s2,
                                                                                    const Answer&) {
                                            if (s2.m_generation != g) {
                                                return;
                                            }
                                            completion(std::nullopt);
                                            s2.startPolling(g, queued);
                                        });
                          });
            });
}

// A half press starts the focus, waitForFocus gives it time, and fullPress takes the picture with
// the half press still held.
void CanonEOSCapture::pressTwoStep(qint64 g, Completion completion) {
    const std::weak_ptr<CanonEOSCapture> weak = weak_from_this();
    // Lets go of the button first and reports afterwards. The shot number is checked again,
    // because a new shot may have begun while the releases were being answered.
    std::function<void(QString)> fail = [weak, g, completion](const QString& text) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        self->letGo([weak, g, completion, text] {
            const auto again = weak.lock();
            if (again && again->m_generation == g) {
                completion(text);
            }
        });
    };
    request(remoteReleaseOn, {kHalfPress, kAutofocus},
            [g, completion, fail](CanonEOSCapture& self, const Answer& answer) {
                if (self.m_generation != g) {
                    return;
                }
                if (!answer.ok()) {
                    fail(refused(answer.response, answer.error));
                    return;
                }
                self.waitForFocus(g, self.m_timers->now(), false, {},
                                  [g, completion, fail](CanonEOSCapture& s, Queue queued) {
                                      s.fullPress(g, 0, std::move(queued), fail, completion);
                                  });
            });
}

// Reads events at pollInterval while the body focuses. The start time, the files found and whether
// anything was reported are passed from round to round.
void CanonEOSCapture::waitForFocus(qint64 g, double since, bool sawEvents, Queue queued,
                                   std::function<void(CanonEOSCapture&, Queue)> then) {
    if (m_generation != g) {
        return;
    }
    request(
        getEvent, {},
        [g, since, sawEvents, queued = std::move(queued), then](CanonEOSCapture& self, const Answer& answer) {
            if (self.m_generation != g) {
                return;
            }
            const QList<Event> events = answer.events();
            Queue more = queued + objects(events);
            const double elapsed = self.m_timers->now() - since;
            // Remembers activity from earlier rounds. For example, a first reply with events and a
            // second, empty one after focusSettle ends the wait. A body that reports nothing is
            // given the full focusWait, and the full press then goes ahead anyway, leaving it to
            // the body to refuse.
            const bool seen = sawEvents || !events.isEmpty();
            // Focus has settled once the body reported something and then fell quiet.
            if (elapsed >= self.focusWait || (seen && elapsed >= self.focusSettle && events.isEmpty())) {
                then(self, std::move(more));
                return;
            }
            self.schedule(self.pollInterval, [g, since, seen, more, then](CanonEOSCapture& s) {
                s.waitForFocus(g, since, seen, more, then);
            });
        });
}

// The queue is handed on through retries and fallbacks, so files reported on the way are not lost.
void CanonEOSCapture::fullPress(qint64 g, int attempt, Queue queued, std::function<void(QString)> fail,
                                Completion completion) {
    request(remoteReleaseOn, {kFullPress, kAutofocus},
            [g, attempt, queued = std::move(queued), fail, completion](CanonEOSCapture& self,
                                                                       const Answer& answer) {
                if (self.m_generation != g) {
                    return;
                }
                const std::weak_ptr<CanonEOSCapture> weak = self.weak_from_this();
                if (answer.ok()) {
                    // Completion waits until both button-up requests are answered, so the caller
                    // hears of success with the button already released.
                    self.letGo([weak, g, queued, completion] {
                        const auto again = weak.lock();
                        if (again && again->m_generation == g) {
                            completion(std::nullopt);
                            again->startPolling(g, queued);
                        }
                    });
                    return;
                }
                // The attempt count starts at 0, so a limit of 3 would allow four presses: the
                // first and three retries. The half press stays held between them, and the pause
                // is spent reading events.
                if (answer.busy() && attempt < self.fullPressRetries) {
                    self.wait(g, self.m_timers->now() + self.busyRetryInterval, queued,
                              [g, attempt, fail, completion](CanonEOSCapture& s, Queue more) {
                                  s.fullPress(g, attempt + 1, std::move(more), fail, completion);
                              });
                    return;
                }
                log(QStringLiteral("Tether: Canon full press refused after ") + QString::number(attempt + 1) +
                    QStringLiteral(" tries (") + answer.reason() + QLatin1Char(')'));
                if (answer.busy()) {
                    // The body never locked focus: let go and try once more without autofocus.
                    self.letGo([weak, g, queued, completion] {
                        if (const auto again = weak.lock()) {
                            again->pressWithoutFocus(g, queued, completion);
                        }
                    });
                    return;
                }
                fail(QStringLiteral("The camera couldn't take the picture (") + answer.reason() +
                     QStringLiteral("). Check it can focus and is on a photo mode."));
            });
}

// The last resort after repeated busy answers, entered once letGo has released the earlier press.
// It isn't retried, and any refusal is reported as a focus problem whatever its code.
void CanonEOSCapture::pressWithoutFocus(qint64 g, Queue queued, Completion completion) {
    if (m_generation != g) {
        return;
    }
    log(QStringLiteral("Tether: Canon wouldn't lock focus; releasing without autofocus"));
    request(
        remoteReleaseOn, {kOneStepPress, kNoAutofocus},
        [g, queued = std::move(queued), completion](CanonEOSCapture& self, const Answer& answer) {
            if (self.m_generation != g) {
                return;
            }
            if (!answer.ok()) {
                self.m_send(remoteReleaseOff, {kOneStepPress}, std::nullopt, [](auto, auto, auto) {});
                completion(QStringLiteral(
                    "The camera couldn't focus, so it didn't take the picture. Point it at something with "
                    "clear detail and enough light, check the lens cap is off, or set the lens to MF."));
                return;
            }
            // From here on the same course as the one-step press: hold, release, report, then
            // poll.
            self.wait(g, self.m_timers->now() + self.oneStepWait, queued,
                      [g, completion](CanonEOSCapture& s, Queue more) {
                          s.request(
                              remoteReleaseOff, {kOneStepPress},
                              [g, completion, more = std::move(more)](CanonEOSCapture& s2, const Answer&) {
                                  if (s2.m_generation != g) {
                                      return;
                                  }
                                  completion(std::nullopt);
                                  s2.startPolling(g, more);
                              });
                      });
        });
}

// Both button-up requests go out even when the object is dropped meanwhile: a body left with its button
// held down takes no further picture.
void CanonEOSCapture::letGo(std::function<void()> then) {
    // The full press is released before the half press, and the second request waits for the first
    // answer. Neither answer is looked at, so `then` also runs after failures and has to check for
    // itself whether the shot still counts.
    const PTP::SendFunction send = m_send;
    send(remoteReleaseOff, {kFullPress}, std::nullopt, [send, then](auto, auto, auto) {
        send(remoteReleaseOff, {kHalfPress}, std::nullopt, [then](auto, auto, auto) { then(); });
    });
}

// Lets time pass while still reading events, so files that turn up during a pause are collected.
// Unlike waitForFocus it runs to a fixed time, whatever the body reports.
void CanonEOSCapture::wait(qint64 g, double until, Queue queued,
                           std::function<void(CanonEOSCapture&, Queue)> then) {
    if (m_generation != g) {
        return;
    }
    if (until - m_timers->now() <= 0) {
        then(*this, std::move(queued));
        return;
    }
    request(getEvent, {},
            [g, until, queued = std::move(queued), then](CanonEOSCapture& self, const Answer& answer) {
                if (self.m_generation != g) {
                    return;
                }
                Queue more = queued + objects(answer.events());
                // Keeps the last sleep from overshooting: with `until` at 10.0, the clock at 9.9
                // and a pollInterval of 0.5, it sleeps 0.1. If the answer came after 10.0, the
                // rest is 0 and the next round finishes.
                const double left = std::max(0.0, until - self.m_timers->now());
                self.schedule(std::min(left, self.pollInterval),
                              [g, until, more, then](CanonEOSCapture& s) { s.wait(g, until, more, then); });
            });
}

// --- after the shot ------------------------------------------------------------------------------

void CanonEOSCapture::startPolling(qint64 g, const Queue& queued) {
    if (m_generation != g) {
        return;
    }
    // The state of the previous shot is cleared before deliver runs, because deliver consults the
    // delivered handles and the time of the first file.
    m_isPolling = true;
    m_delivered.clear();
    m_firstFileAt.reset();
    m_pollDeadline = m_timers->now() + pollWindow;
    deliver(queued);
    // deliver calls onFiles, whose receiver may trigger, release or invalidate. Scheduling without
    // this check would replace the timer of a newer shot.
    if (m_generation == g && m_isPolling) {
        schedule(pollInterval, [g](CanonEOSCapture& self) { self.poll(g); });
    }
}

void CanonEOSCapture::poll(qint64 g) {
    if (m_generation != g || !m_isPolling) {
        return;
    }
    const double now = m_timers->now();
    // After the first file, others from the same shot get partnerWindow seconds to appear. The
    // time runs from the first batch and later files don't extend it. Raising the number on
    // leaving makes late steps of this shot return early.
    if (m_firstFileAt && now - *m_firstFileAt >= partnerWindow) {
        ++m_generation;
        m_isPolling = false;
        return;
    }
    // The completion was already called when the button went up, so running out of time shows only
    // in the log.
    if (now >= m_pollDeadline) {
        log(QStringLiteral("Tether: Canon reported no new file within ") +
            QString::number(qint64(pollWindow)) + QStringLiteral(" s"));
        ++m_generation;
        m_isPolling = false;
        return;
    }
    request(getEvent, {}, [g](CanonEOSCapture& self, const Answer& answer) {
        if (self.m_generation != g || !self.m_isPolling) {
            return;
        }
        // A failed read yields no files and polling simply goes on until one of the time limits is
        // reached.
        self.deliver(objects(answer.events()));
        if (self.m_generation == g && self.m_isPolling) {
            self.schedule(self.pollInterval, [g](CanonEOSCapture& s) { s.poll(g); });
        }
    });
}

void CanonEOSCapture::deliver(const Queue& found) {
    Queue fresh;
    for (const Object& object : found) {
        // The same file can be reported more than once, or both during the press and while
        // polling. If handles 5 and 6 were delivered from the queue and a poll returns 6 and 7,
        // only 7 goes out.
        if (!m_delivered.contains(object.handle)) {
            m_delivered.insert(object.handle);
            fresh.append(object);
        }
    }
    if (fresh.isEmpty()) {
        return;
    }
    // Set by the first batch alone, as poll measures the wait for further files from here.
    if (!m_firstFileAt) {
        m_firstFileAt = m_timers->now();
    }
    Files files;
    QStringList names;
    const std::weak_ptr<CanonEOSCapture> weak = weak_from_this();
    for (const Object& object : fresh) {
        std::function<void()> afterRead;
        if (object.storageID == 0) {
            // Recorded before the file is handed out, so a file nobody reads is still acknowledged
            // at the next trigger or on release.
            m_unacknowledged.insert(object.handle);
            // The body holds a storage-less object until told it was fetched, even once we are gone.
            afterRead = [weak, send = m_send, handle = object.handle] {
                if (const auto self = weak.lock()) {
                    self->m_unacknowledged.erase(handle);
                }
                send(transferComplete, {handle}, std::nullopt, [](auto, auto, auto) {});
            };
        }
        files.append(std::make_shared<PTPObjectFile>(object.handle, object.name, object.format, object.size,
                                                     object.storageID, m_send, std::move(afterRead)));
        names.append(object.name);
    }
    log(QStringLiteral("Tether: Canon reported ") + names.join(QStringLiteral(", ")));
    // Comes last, when the bookkeeping is complete, because the receiver may call back into this
    // object.
    onFiles(files);
}

// --- handing back --------------------------------------------------------------------------------

void CanonEOSCapture::release(std::function<void()> completion) {
    // Both numbers change first, so answers still on their way are ignored. Callers waiting in
    // prepare are dropped without being called.
    ++m_session;
    ++m_generation;
    m_isPolling = false;
    m_isPrepared = false;
    m_preparing.clear();
    m_timer.reset();
    // Goes out before event reporting and remote mode are switched off, which happens in the
    // reverse order of beginPreparation. The two requests use a copy of the send function, so they
    // finish and call the completion without this object, whatever the body answers.
    acknowledgeLeftovers();
    const PTP::SendFunction send = m_send;
    send(setEventMode, {0}, std::nullopt, [send, completion](auto, auto, auto) {
        send(setRemoteMode, {0}, std::nullopt, [completion](auto, auto, auto) { completion(); });
    });
}

// Resets the same state as release but sends nothing: leftover files are forgotten instead of
// acknowledged, and the body isn't told to leave remote mode. A later trigger prepares from the
// beginning.
void CanonEOSCapture::invalidate() {
    ++m_session;
    ++m_generation;
    m_isPolling = false;
    m_isPrepared = false;
    m_preparing.clear();
    m_unacknowledged.clear();
    m_timer.reset();
}

} // namespace Snapwell
