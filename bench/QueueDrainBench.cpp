// Draining a long upload queue and a long e-mail outbox against services that answer at once: what is
// left is the queues' own bookkeeping and their files, which must grow with the queue, not with its
// square.

#include "BenchApplication.h"
#include "BenchSmoke.h"

#include "Omberly/BoothJSON.h"
#include "delivery/Mailer.h"
#include "delivery/OutboxItem.h"
#include "online/SyncQueue.h"
#include "support/SyncFakes.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <chrono>

using Snapwell::HTTPRequest;
using Snapwell::HTTPResponse;
using Snapwell::Mailer;
using Snapwell::OutboxItem;
using Snapwell::SyncJob;
using Snapwell::SyncQueue;

namespace {

// A drain that has not ended by then is broken, not slow.
constexpr int kHangBoundMs = 10 * 60 * 1000;

// Creates the folder if needed. A file that can't be opened or is written short ends the bench,
// since a partial queue would give a meaningless time.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("bench: couldn't write %s", qPrintable(path));
    }
}

// Runs the event loop until the task ends.
void runUntilDone(QCoro::Task<> task) {
    bool done = false;
    // The task and the flag are parameters, not captures: a coroutine keeps its parameters in its
    // own frame, while captures would vanish with this temporary lambda. It starts at once and
    // goes on after the returned task is dropped, resumed by the event loop below.
    [](QCoro::Task<> running, bool& flag) -> QCoro::Task<> {
        co_await std::move(running);
        flag = true;
    }(std::move(task), done);
    const QDeadlineTimer deadline(kHangBoundMs);
    while (!done) {
        // Ending the process here also means that the function never returns while the coroutine
        // still refers to the local flag.
        if (deadline.hasExpired()) {
            qFatal("bench: a drain did not end");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// A provider that takes every e-mail at once.
class InstantProvider final : public Snapwell::HTTPTransport {
public:
    // Answers without suspending, so no network time enters the measurement.
    QCoro::Task<HTTPResponse> data(HTTPRequest) override { co_return HTTPResponse{200, {}, {}}; }
    QCoro::Task<HTTPResponse> upload(HTTPRequest, QString) override { co_return HTTPResponse{200, {}, {}}; }
};

void BM_DrainUploadQueue(benchmark::State& state) {
    ensureGuiApplication();
    const qsizetype count = state.range(0);
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("cloud-queue.json"));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<SyncJob> jobs;
        for (qsizetype i = 0; i < count; ++i) {
            // Counting from 100000 keeps the middle part at six digits and makes each session id
            // different.
            jobs.append(SyncJob::make(SyncJob::Kind::uploadSession, QStringLiteral("party"),
                                      QStringLiteral("20260603_%1_abcdefghjk").arg(100000 + i), std::nullopt,
                                      now));
        }
        // The jobs reach the queue through its file, so this has to come before the queue is
        // constructed. Filling it is thereby kept out of the timed stretch.
        write(file, Snapwell::SyncJSON::encode(jobs));
        auto backend = std::make_shared<ScriptedBackend>();
        SyncQueue queue(file, backend, std::make_shared<FakeReachability>(), {}, false);

        QElapsedTimer clock;
        clock.start();
        runUntilDone(queue.drain());
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        // Empty alone isn't enough: the attempts must equal the jobs, so a job dropped unsent or
        // tried twice shows up as an error.
        if (!queue.jobs().isEmpty() || backend->attempts.size() != count) {
            state.SkipWithError("the queue did not drain");
        }
    }
    state.counters["jobs"] = static_cast<double>(count);
}

void BM_DrainOutbox(benchmark::State& state) {
    ensureGuiApplication();
    const qsizetype count = state.range(0);
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString photo = dir.filePath(QStringLiteral("collage.jpg"));
        // One small attachment shared by all e-mails.
        write(photo, QByteArray(2048, 'j'));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QJsonArray items;
        for (qsizetype i = 0; i < count; ++i) {
            OutboxItem item;
            item.to = QStringLiteral("guest%1@example.com").arg(i);
            item.attachmentPath = photo;
            item.eventName = QStringLiteral("Summer Gala");
            // The same moment is passed to sendDue below, so every item is due in that single
            // call.
            item.nextAttempt = now;
            item.queuedAt = now;
            item.rejections = 0;
            items.append(Omberly::JSONCoder<OutboxItem>::encode(item));
        }
        write(dir.filePath(Mailer::outboxFileName), Omberly::JSONEncoder(false).encodeValue(items));
        Snapwell::EmailConfig config;
        config.fromAddress = QStringLiteral("booth@example.com");
        Mailer mailer(
            dir.path(), config, [] { return std::optional<QString>(QStringLiteral("re_key")); },
            std::make_shared<InstantProvider>(), false);

        QElapsedTimer clock;
        clock.start();
        runUntilDone(mailer.sendDue(now));
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        // The sent count tells e-mails that went out from items that merely left the outbox.
        if (!mailer.outbox().isEmpty() || mailer.sentCount() != count) {
            state.SkipWithError("the outbox did not drain");
        }
    }
    state.counters["emails"] = static_cast<double>(count);
}

} // namespace

// Two lengths show the growth: from 1000 to 4000 jobs the time should rise about fourfold, whereas
// bookkeeping that grew with the square would take sixteen times as long.
BENCHMARK(BM_DrainUploadQueue)
    ->Apply(BenchSmoke::args<1000, 4000>)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrainOutbox)
    ->Apply(BenchSmoke::args<1000, 4000>)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
