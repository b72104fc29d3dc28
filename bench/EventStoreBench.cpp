// The moderation screen's session list and the event report, at the sizes a busy event reaches.

#include "storage/EventStore.h"

#include "Omberly/BoothJSON.h"
#include "Omberly/EventReport.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimeZone>

using Omberly::ActivityEntry;
using Snapwell::EventStore;

namespace {

constexpr int kSessions = 500;
constexpr int kEntries = 50'000;

QByteArray jpeg(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 70);
    return bytes;
}

// Ends the program through qFatal when the file can't be opened or is written short, so nothing is
// timed on incomplete data. Empty bytes still create an empty file.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("bench: couldn't write %s", qPrintable(path));
    }
}

// Member order matters: store is built from root's path, and id comes from a call on store.
// Destruction runs in reverse, so the temporary folder goes last.
struct Booth {
    QTemporaryDir root;
    EventStore store{root.path(), Platform::UserDefaults::at(root.path() + QStringLiteral("/config"),
                                                             QStringLiteral("bench"))};
    QString id = store.create(QStringLiteral("Gala"), QDateTime::currentDateTimeUtc())->id;
};

void BM_SessionSummariesWithCachedThumbnails(benchmark::State& state) {
    Booth booth;
    const QString photos = *booth.store.photosDir(booth.id);
    const QByteArray collage = jpeg(1800, 1200, Qt::darkCyan);
    const QByteArray thumb = jpeg(240, 160, Qt::darkCyan);
    const QDateTime collageTime = QDateTime::currentDateTimeUtc().addSecs(-60);
    for (int i = 0; i < kSessions; ++i) {
        const QString folder = photos + QStringLiteral("/20260603_%1_abcdefghjk").arg(100000 + i);
        QDir().mkpath(folder);
        write(folder + QStringLiteral("/collage.jpg"), collage);
        write(folder + QStringLiteral("/thumb.jpg"), thumb);
        // setFileTime needs an open file, and ReadWrite opens this one without truncating the
        // collage just written. Dating it 60 seconds back leaves thumb.jpg the newer of the two.
        QFile collageFile(folder + QStringLiteral("/collage.jpg"));
        collageFile.open(QIODevice::ReadWrite);
        collageFile.setFileTime(collageTime, QFileDevice::FileModificationTime);
        // Folders 0, 10, 20 up to 490 get an empty marker file, 50 in all. The size check below
        // still expects 500 summaries, so marked sessions must be among them.
        if (i % 10 == 0) {
            write(folder + QStringLiteral("/hidden"), {});
        }
    }
    for (auto _ : state) {
        const auto summaries = booth.store.sessionSummaries(booth.id, kSessions);
        // Testing the size first keeps last() from running on an empty list.
        if (summaries.size() != kSessions || !summaries.last().thumbnail) {
            state.SkipWithError("incomplete summaries");
        }
        benchmark::DoNotOptimize(summaries);
    }
    state.counters["sessions"] = kSessions;
}
BENCHMARK(BM_SessionSummariesWithCachedThumbnails)->Unit(benchmark::kMillisecond);

void BM_EventReportFromActivityLog(benchmark::State& state) {
    Booth booth;
    const ActivityEntry::Kind kinds[] = {ActivityEntry::Kind::session, ActivityEntry::Kind::print,
                                         ActivityEntry::Kind::qr, ActivityEntry::Kind::galleryView};
    // Entries are one second apart, so the last, 49,999 seconds on, falls at 03:53:19 UTC the next
    // day: the log crosses midnight.
    const QDateTime start(QDate(2026, 6, 3), QTime(14, 0), QTimeZone::utc());
    QByteArray log;
    for (int i = 0; i < kEntries; ++i) {
        const ActivityEntry::Kind kind = kinds[i % 4];
        // Four consecutive entries share a session id and differ in kind: entry 5 is a print of
        // session 100001. Only session entries carry the strip name, and only prints the number 2.
        const ActivityEntry entry(
            start.addSecs(i), kind, QStringLiteral("20260603_%1_abcdefghjk").arg(100000 + i / 4),
            kind == ActivityEntry::Kind::session ? std::optional(QStringLiteral("strip-4")) : std::nullopt,
            kind == ActivityEntry::Kind::print ? std::optional<qint64>(2) : std::nullopt);
        log += Omberly::BoothJSON::compactEncoder().encode(entry) + '\n';
    }
    write(booth.store.dir() + u'/' + booth.id + QStringLiteral("/activity.jsonl"), log);
    qint64 decoded = 0;
    for (auto _ : state) {
        const QList<ActivityEntry> entries = booth.store.activity(booth.id);
        const Omberly::EventReport report(entries, QTimeZone::systemTimeZone());
        // Counted from what the store returned, not from kEntries, so the counter reveals lines
        // lost in reading.
        decoded = entries.size();
        benchmark::DoNotOptimize(report);
    }
    state.counters["entries"] = double(decoded);
    state.counters["logBytes"] = double(log.size());
}
BENCHMARK(BM_EventReportFromActivityLog)->Unit(benchmark::kMillisecond);

} // namespace
