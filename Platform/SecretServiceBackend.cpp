/*
 * Runs blocking Secret Service calls under a time limit and maps their outcome to the
 * SecretBackend interface. read(), write() and remove() copy their arguments into a lambda and
 * pass it through bounded() to the object's one queue, then turn the Result into a status or a
 * bool. probe() does the same with three steps in one job, on a short-lived queue of its own.
 */
#include "Platform/PlatformLog.h"
#include "Platform/SecretBackend.h"
#include "Platform/SecretServiceCalls.h"
#include "Platform/SerialQueue.h"

#include <QDebug>
#include <QRandomGenerator>

namespace Platform {

namespace {

using SecretServiceCalls::Cancel;
using SecretServiceCalls::Outcome;
using SecretServiceCalls::Result;

// The sentinel the start-up probe writes, reads back and deletes; never one of the booth's items.
const char* const kProbeService = "Lumabo.probe";
const char* const kProbeAccount = "probe";

// A call that does not answer is cancelled and left to end on its own: the caller does not wait for it.
constexpr std::chrono::milliseconds kNoEndWait{0};

// Runs one libsecret call on the queue; a call that does not answer in time is cancelled and failed.
// The call owns what it touches, since it may finish after this returns.
template <class Call>
Result bounded(SerialQueue& queue, Call call, std::chrono::milliseconds bound) {
    // Shared with the job, which may still use both after a timeout has made this function return.
    auto cancel = std::make_shared<Cancel>();
    auto result = std::make_shared<Result>();
    // The wait behind earlier jobs counts too: with a bound of 15000 ms and 10000 ms of work
    // ahead, this call has 5000 ms left.
    if (!queue.syncFor(bound, [cancel, result, call] { *result = call(*cancel); })) {
        // The job stays queued or running. Cancelling cuts a running libsecret call short and
        // makes one not yet started fail early, so the queue is free again for the next caller.
        cancel->cancel();
        // A new Result, since the job may be writing the shared one right now.
        Result timedOut;
        timedOut.error = "no answer within " + std::to_string(bound.count()) + " ms";
        return timedOut;
    }
    return *result;
}

void warn(const char* what, const QString& account, const Result& result) {
    qCWarning(lcPlatform, "SecretServiceBackend: couldn't %s \"%s\": %s", what, qPrintable(account),
              result.error.c_str());
}

} // namespace

SecretServiceBackend::SecretServiceBackend(std::chrono::milliseconds bound)
    : m_bound(bound), m_queue(std::make_unique<SerialQueue>(QStringLiteral("secret.service"), kNoEndWait)) {}

SecretServiceBackend::~SecretServiceBackend() = default;

QString SecretServiceBackend::name() const {
    return QStringLiteral("Secret Service");
}

SecretRead SecretServiceBackend::read(const QString& service, const QString& account) {
    const Result result = bounded(
        *m_queue,
        [s = service.toStdString(), a = account.toStdString()](Cancel& c) {
            return SecretServiceCalls::lookup(s, a, c);
        },
        m_bound);
    // A timeout comes out of bounded() as failed, not absent, so a slow service is not taken for
    // an empty slot.
    if (result.outcome == Outcome::absent) {
        return {SecretStatus::absent};
    }
    if (result.outcome == Outcome::failed) {
        warn("read", account, result);
        return {SecretStatus::failed};
    }
    // An item exists, so this is failed rather than absent; write() applies the same limit.
    if (static_cast<qint64>(result.data.size()) > maxSecretBytes) {
        qCWarning(lcPlatform, "SecretServiceBackend: the item \"%s\" is too large; ignored",
                  qPrintable(account));
        return {SecretStatus::failed};
    }
    std::optional<QString> text =
        decodeUtf8(QByteArrayView(result.data.data(), static_cast<qsizetype>(result.data.size())));
    if (!text) {
        qCWarning(lcPlatform, "SecretServiceBackend: the item \"%s\" is not UTF-8 text; ignored",
                  qPrintable(account));
        return {SecretStatus::failed};
    }
    return {SecretStatus::found, *text};
}

bool SecretServiceBackend::write(const QString& service, const QString& account, const QString& secret) {
    // The limit counts UTF-8 bytes, not characters: 30000 characters of three bytes each make
    // 90000 bytes, over the 65536 allowed.
    const QByteArray bytes = secret.toUtf8();
    if (bytes.size() > maxSecretBytes) {
        qCWarning(lcPlatform, "SecretServiceBackend: the secret for \"%s\" is too large; not stored",
                  qPrintable(account));
        return false;
    }
    const Result result = bounded(
        *m_queue,
        [s = service.toStdString(), a = account.toStdString(),
         label = QString(service + u' ' + account).toStdString(),
         data = bytes.toStdString()](Cancel& c) { return SecretServiceCalls::store(s, a, label, data, c); },
        m_bound);
    if (result.outcome != Outcome::ok) {
        warn("store", account, result);
        return false;
    }
    return true;
}

bool SecretServiceBackend::remove(const QString& service, const QString& account) {
    const Result result = bounded(
        *m_queue,
        [s = service.toStdString(), a = account.toStdString()](Cancel& c) {
            return SecretServiceCalls::clear(s, a, c);
        },
        m_bound);
    if (result.outcome != Outcome::ok) {
        warn("delete", account, result);
        return false;
    }
    return true;
}

bool SecretServiceBackend::probe(std::chrono::milliseconds bound) {
    // Random for each run, so an item left by an earlier probe cannot pass for this one.
    const std::string value = QString::number(QRandomGenerator::system()->generate64(), 16).toStdString();
    // One job runs all three steps, so the whole probe shares one bound.
    SerialQueue queue(QStringLiteral("secret.probe"), kNoEndWait);
    const Result result = bounded(
        queue,
        [value](Cancel& c) {
            Result step = SecretServiceCalls::store(kProbeService, kProbeAccount, "Lumabo probe", value, c);
            if (step.outcome != Outcome::ok) {
                return step;
            }
            step = SecretServiceCalls::lookup(kProbeService, kProbeAccount, c);
            const bool same = step.outcome == Outcome::ok && step.data == value;
            // Cleared before the comparison is acted on, so that a mismatch does not leave the
            // sentinel in the keyring.
            Result cleared = SecretServiceCalls::clear(kProbeService, kProbeAccount, c);
            if (!same) {
                // The step may be ok with the wrong data, so returning it would pass the probe; a
                // new Result starts out as failed.
                Result mismatch;
                mismatch.error =
                    step.outcome == Outcome::failed ? step.error : "the test item did not read back";
                return mismatch;
            }
            return cleared;
        },
        bound);
    if (result.outcome != Outcome::ok) {
        qCInfo(lcPlatform, "SecretServiceBackend: probe failed: %s", result.error.c_str());
        return false;
    }
    return true;
}

} // namespace Platform
