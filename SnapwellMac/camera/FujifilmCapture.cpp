/*
 * Takes a picture on a Fujifilm body over PTP and finds the files it produces, as a chain of
 * asynchronous requests in which each answer sends the next. trigger() takes control from the body
 * and lists the existing objects, then focus(), waitForFocus() and shoot() follow; the completion
 * reports the release, and files arrive later through onFiles. After the release, poll() compares
 * fresh object lists with the earlier one, while fetch() takes single handles. Each step carries
 * the value m_generation had when it was sent and gives up once that has moved on, which is how a
 * new shot, the end of a search, release() and abandon() cancel what is still under way.
 */
#include "camera/FujifilmCapture.h"

#include "camera/CameraLog.h"
#include "camera/PTPObjectFile.h"

namespace Snapwell {

namespace {

constexpr quint16 kFujifilmVendorID = 0x04CB;

// Values of the body's properties.
constexpr quint16 kHostDrives = 2;
constexpr quint16 kBodyDrives = 1;
constexpr quint16 kStartFocusing = 0x0200;
constexpr quint16 kReleaseShutter = 0x0304;
constexpr quint16 kCancelFocusing = 0x0004;
constexpr quint16 kStillFocusing = 1;
constexpr quint16 kFocusFailed = 3;

// GetObjectHandles over every storage, any format, any parent.
const QList<quint32> kAllObjects{0xFFFFFFFF, 0, 0};

const QString kBusy = QStringLiteral("The camera is busy. Try again.");

void log(const QString& line) {
    qCInfo(lcCamera).noquote() << line;
}

} // namespace

// The outcome of one request. A missing response compares unequal to each code, so without one
// neither ok() nor busy() holds. data() gives empty bytes when no payload came, so callers test
// usable() before they parse.
struct FujifilmCapture::Answer {
    std::optional<QByteArray> payload;
    std::optional<quint16> response;
    std::optional<QString> error;

    bool ok() const { return response == PTP::Code::ok; }
    bool busy() const { return response == PTP::Code::deviceBusy; }
    // Data that came without any answer or error counts too.
    bool usable() const { return ok() || (!response && !error && payload && !payload->isEmpty()); }
    QByteArray data() const { return payload.value_or(QByteArray()); }
    QString reason() const { return PTP::reasonText(response, error); }
};

FujifilmCapture::FujifilmCapture(PTP::SendFunction send, std::shared_ptr<TimerQueue> timers)
    : m_send(std::move(send)), m_timers(std::move(timers)) {}

// Needs both the vendor ID and all five operations; a body that lacks one of them, for instance
// because it doesn't list InitiateCapture, is turned down.
bool FujifilmCapture::supports(qint64 usbVendorID, const PTP::DeviceInfo& info) {
    const quint16 needed[] = {PTP::Code::initiateCapture, PTP::Code::setDevicePropValue,
                              PTP::Code::getDevicePropValue, PTP::Code::getObjectHandles,
                              PTP::Code::getObjectInfo};
    return usbVendorID == kFujifilmVendorID &&
           std::all_of(std::begin(needed), std::end(needed),
                       [&](quint16 operation) { return info.operations.contains(operation); });
}

// --- plumbing ------------------------------------------------------------------------------------

void FujifilmCapture::request(quint16 operation, QList<quint32> params, std::optional<QByteArray> dataOut,
                              std::function<void(FujifilmCapture&, Answer)> then) {
    // Holds this object only weakly: an answer that comes after it is gone is dropped, and `then`
    // is not called. While `then` runs, `self` keeps the object alive, even if a completion lets
    // go of the last other owner. This needs an object owned by a shared_ptr; otherwise the weak
    // pointer is empty and no answer gets through.
    m_send(operation, std::move(params), std::move(dataOut),
           [weak = weak_from_this(), then = std::move(then)](std::optional<QByteArray> payload,
                                                             std::optional<quint16> response,
                                                             std::optional<QString> error) {
               if (const auto self = weak.lock()) {
                   then(*self, Answer{std::move(payload), response, std::move(error)});
               }
           });
}

// Property values travel as two bytes, low byte first: 0x0304 goes out as 04 03.
void FujifilmCapture::setU16(quint16 property, quint16 value,
                             std::function<void(FujifilmCapture&, Answer)> then) {
    QByteArray data;
    PTP::appendLE16(data, value);
    request(PTP::Code::setDevicePropValue, {property}, data, std::move(then));
}

// For handing control back on paths that have nothing left to do with the answer, so the caller's
// completion isn't held up by it.
void FujifilmCapture::setU16WithoutWaiting(quint16 property, quint16 value) {
    QByteArray data;
    PTP::appendLE16(data, value);
    m_send(PTP::Code::setDevicePropValue, {property}, data, [](auto, auto, auto) {});
}

void FujifilmCapture::schedule(double seconds, std::function<void(FujifilmCapture&)> work) {
    // Focus polling and file polling share this one timer slot; that works because the search
    // begins only after the focus polling has ended. The work checks its own generation when it
    // runs.
    m_timer = m_timers->after(seconds, [weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

// --- the shot ------------------------------------------------------------------------------------

void FujifilmCapture::trigger(Completion completion) {
    // Makes the steps of an earlier shot stale. They return without calling their completion, so
    // the caller of an overtaken, released or abandoned shot gets no further word from it.
    ++m_generation;
    m_isSearching = false;
    const qint64 g = m_generation;
    // The answer to this write isn't examined; it only keeps the steps in order. A body that
    // refuses shows it when InitiateCapture fails.
    setU16(priorityMode, kHostDrives, [g, completion](FujifilmCapture& self, const Answer&) {
        if (self.m_generation != g) {
            return;
        }
        self.request(PTP::Code::getObjectHandles, kAllObjects, std::nullopt,
                     [g, completion](FujifilmCapture& s, const Answer& list) {
                         if (s.m_generation != g) {
                             return;
                         }
                         const auto handles =
                             list.usable() ? PTP::parseU32Array(list.data(), maxHandles) : std::nullopt;
                         if (handles) {
                             // Must be taken before the release: a handle counts as new only by
                             // its absence here. With {1, 2} stored, a later list of {1, 2, 5}
                             // yields just 5.
                             s.m_before = QSet<quint32>(handles->begin(), handles->end());
                         } else {
                             // No list is different from an empty one: an empty set would make
                             // each old picture on the card look new, while no value stops poll()
                             // from comparing at all.
                             s.m_before.reset();
                             log(QStringLiteral("Tether: Fujifilm object list unreadable (") + list.reason() +
                                 QStringLiteral("); waiting for events"));
                         }
                         s.focus(g, completion);
                     });
    });
}

// Setting captureControl only chooses the action; the InitiateCapture after it carries it out.
// Focusing, cancelling and releasing all use this pair, so the two requests have to stay in this
// order.
void FujifilmCapture::focus(qint64 g, Completion completion) {
    setU16(captureControl, kStartFocusing, [g, completion](FujifilmCapture& self, const Answer&) {
        if (self.m_generation != g) {
            return;
        }
        self.request(PTP::Code::initiateCapture, {0, 0}, std::nullopt,
                     [g, completion](FujifilmCapture& s, const Answer& answer) {
                         if (s.m_generation != g) {
                             return;
                         }
                         if (answer.ok()) {
                             // The deadline is a fixed point in time, worked out once and handed
                             // from poll to poll, so repeated polls don't extend it.
                             s.waitForFocus(g, s.m_timers->now() + s.afTimeout, completion);
                             return;
                         }
                         s.setU16WithoutWaiting(priorityMode, kBodyDrives);
                         completion(answer.busy()
                                        ? kBusy
                                        : QStringLiteral("The camera didn't start focusing (") +
                                              answer.reason() +
                                              QStringLiteral("). Check it's in USB tether shooting mode."));
                     });
    });
}

// Reads the focus status until it settles: 1 polls again until the deadline and then counts as
// failed, 3 fails at once, and another value, such as 2, releases the shutter. The deadline is
// looked at only for 1, so focus that is found late still gets its picture.
void FujifilmCapture::waitForFocus(qint64 g, double deadline, Completion completion) {
    if (m_generation != g) {
        return;
    }
    request(PTP::Code::getDevicePropValue, {focusStatus}, std::nullopt,
            [g, deadline, completion](FujifilmCapture& self, const Answer& answer) {
                if (self.m_generation != g) {
                    return;
                }
                const auto status = answer.usable() ? PTP::readLE<quint16>(answer.data(), 0) : std::nullopt;
                if (!status) {
                    // An unreadable status is no reason to miss the moment.
                    self.shoot(g, completion);
                } else if (*status == kFocusFailed) {
                    self.focusFailed(g, completion);
                } else if (*status == kStillFocusing) {
                    if (self.m_timers->now() < deadline) {
                        self.schedule(self.afPollInterval, [g, deadline, completion](FujifilmCapture& s) {
                            s.waitForFocus(g, deadline, completion);
                        });
                    } else {
                        self.focusFailed(g, completion);
                    }
                } else {
                    self.shoot(g, completion);
                }
            });
}

// Withdraws the focus request before control goes back to the body. The answers to both steps are
// ignored, since the shot has failed either way and the completion must still be told.
void FujifilmCapture::focusFailed(qint64 g, Completion completion) {
    setU16(captureControl, kCancelFocusing, [g, completion](FujifilmCapture& self, const Answer&) {
        if (self.m_generation != g) {
            return;
        }
        self.request(PTP::Code::initiateCapture, {0, 0}, std::nullopt,
                     [g, completion](FujifilmCapture& s, const Answer&) {
                         if (s.m_generation != g) {
                             return;
                         }
                         s.setU16WithoutWaiting(priorityMode, kBodyDrives);
                         completion(
                             QStringLiteral("The camera couldn't focus. Point it at something with detail, "
                                            "check the lens, and try again."));
                     });
    });
}

void FujifilmCapture::shoot(qint64 g, Completion completion) {
    setU16(captureControl, kReleaseShutter, [g, completion](FujifilmCapture& self, const Answer&) {
        if (self.m_generation != g) {
            return;
        }
        // Events that arrive while the release is in flight already belong to this shot.
        self.beginSearch();
        self.request(PTP::Code::initiateCapture, {0, 0}, std::nullopt,
                     [g, completion](FujifilmCapture& s, const Answer& answer) {
                         if (s.m_generation != g) {
                             return;
                         }
                         if (!answer.ok()) {
                             // The search was opened before the release was known to work; closing
                             // it keeps fetch() from taking later events for files of this shot.
                             s.m_isSearching = false;
                             s.setU16WithoutWaiting(priorityMode, kBodyDrives);
                             completion(
                                 answer.busy()
                                     ? kBusy
                                     : QStringLiteral("The camera didn't take the picture (") +
                                           answer.reason() +
                                           QStringLiteral("). Check it's in USB tether shooting mode."));
                             return;
                         }
                         // Success means only that the shutter was released. The completion may
                         // itself call release(), abandon() or trigger(); scheduleNextPoll()
                         // compares the generation again, so no poll of this shot is booked after
                         // that.
                         completion(std::nullopt);
                         s.scheduleNextPoll(g);
                     });
    });
}

// --- the search ----------------------------------------------------------------------------------

void FujifilmCapture::beginSearch() {
    // Opens the window in which new handles are accepted. The deadline counts from just before the
    // release request, not from its answer.
    m_isSearching = true;
    m_seen.clear();
    m_firstFileAt.reset();
    m_searchDeadline = m_timers->now() + pollWindow;
}

void FujifilmCapture::scheduleNextPoll(qint64 g) {
    if (m_generation == g && m_isSearching) {
        schedule(pollInterval, [g](FujifilmCapture& self) { self.poll(g); });
    }
}

void FujifilmCapture::endSearch() {
    // Drops object infos still on their way as well, so no file is handed out once the search is
    // over.
    ++m_generation;
    m_isSearching = false;
    setU16WithoutWaiting(priorityMode, kBodyDrives);
}

void FujifilmCapture::poll(qint64 g) {
    if (m_generation != g || !m_isSearching) {
        return;
    }
    const double now = m_timers->now();
    // The first file doesn't end the search: a shot may leave two, such as a RAW beside a JPEG,
    // and the second gets partnerWindow seconds to show up.
    if (m_firstFileAt && now - *m_firstFileAt >= partnerWindow) {
        endSearch();
        return;
    }
    if (now >= m_searchDeadline) {
        log(QStringLiteral("Tether: Fujifilm reported no new file within ") +
            QString::number(qint64(pollWindow)) + QStringLiteral(" s"));
        endSearch();
        return;
    }
    // The value read is ignored; the object list is requested only once this answer is in. The
    // next poll is booked from the last answer of this one, so a slow camera never has two polls
    // running at once.
    request(
        PTP::Code::getDevicePropValue, {searchTick}, std::nullopt, [g](FujifilmCapture& self, const Answer&) {
            if (self.m_generation != g || !self.m_isSearching) {
                return;
            }
            if (!self.m_before) {
                self.scheduleNextPoll(g); // without a list from before the shot only events can tell
                return;
            }
            self.request(PTP::Code::getObjectHandles, kAllObjects, std::nullopt,
                         [g](FujifilmCapture& s, const Answer& list) {
                             if (s.m_generation != g || !s.m_isSearching) {
                                 return;
                             }
                             const auto handles =
                                 list.usable() ? PTP::parseU32Array(list.data(), maxHandles) : std::nullopt;
                             if (handles) {
                                 for (const quint32 handle : *handles) {
                                     if (s.m_before->contains(handle) || s.m_seen.contains(handle)) {
                                         continue;
                                     }
                                     // Marked before its info is requested, so neither the next
                                     // poll nor an event asks for the same handle while the answer
                                     // is pending.
                                     s.m_seen.insert(handle);
                                     s.request(PTP::Code::getObjectInfo, {handle}, std::nullopt,
                                               [handle, g](FujifilmCapture& s2, const Answer& info) {
                                                   s2.objectInfoArrived(handle, g, info);
                                               });
                                 }
                             }
                             // Also reached when the list was unreadable: that round finds nothing
                             // and the next one tries again.
                             s.scheduleNextPoll(g);
                         });
        });
}

// Looks up one handle named from outside the polling, with the same filters as poll(). `token` has
// to be the current generation, or the answer is dropped. Without a list from before the shot,
// only handles already seen are held back.
void FujifilmCapture::fetch(quint32 handle, qint64 token) {
    if (!m_isSearching || (m_before && m_before->contains(handle)) || m_seen.contains(handle)) {
        return;
    }
    m_seen.insert(handle);
    request(PTP::Code::getObjectInfo, {handle}, std::nullopt,
            [handle, token](FujifilmCapture& self, const Answer& info) {
                self.objectInfoArrived(handle, token, info);
            });
}

void FujifilmCapture::objectInfoArrived(quint32 handle, qint64 token, const Answer& answer) {
    if (m_generation != token || !m_isSearching) {
        return;
    }
    const auto info = answer.usable() ? PTP::parseObjectInfo(answer.data()) : std::nullopt;
    if (!info) {
        m_seen.remove(handle); // the next tick or event may ask again
        return;
    }
    // An association is a folder. It stays in m_seen, so it isn't asked about again, and it
    // doesn't start the wait for a partner file.
    if (info->formatCode == PTP::Code::association) {
        return;
    }
    if (!m_firstFileAt) {
        m_firstFileAt = m_timers->now();
    }
    QString name = info->name;
    // A nameless object still needs an extension that fits its format: EXIF JPEG becomes DSCF.JPG,
    // every other format DSCF.RAF.
    if (name.isEmpty()) {
        name =
            info->formatCode == PTP::Code::exifJPEG ? QStringLiteral("DSCF.JPG") : QStringLiteral("DSCF.RAF");
    }
    log(QStringLiteral("Tether: Fujifilm reported ") + name);
    // One call for each file, so a RAW and JPEG pair arrives as two lists of one.
    onFiles({std::make_shared<PTPObjectFile>(handle, name, info->formatCode, info->size, info->storageID,
                                             m_send)});
}

// --- handing back --------------------------------------------------------------------------------

void FujifilmCapture::release(std::function<void()> completion) {
    ++m_generation;
    m_isSearching = false;
    m_timer.reset();
    QByteArray data;
    PTP::appendLE16(data, kBodyDrives);
    m_send(PTP::Code::setDevicePropValue, {priorityMode}, data,
           [completion](auto, auto, auto) { completion(); });
}

// Stops everything locally like release(), but sends nothing to the camera and notifies nobody;
// the body is not told to take control back.
void FujifilmCapture::abandon() {
    ++m_generation;
    m_isSearching = false;
    m_timer.reset();
}

} // namespace Snapwell
