#include "Omberly/BoothJSON.h"
#include "Omberly/Event.h"
#include "Omberly/SlotShape.h"
#include "Omberly/Template.h"

#include <benchmark/benchmark.h>

using namespace Omberly;

namespace {

Event sampleEvent() {
    EventSettings settings;
    settings.countdown = 5;
    settings.printMode = PrintMode::automatic;
    EventBranding branding;
    branding.title = QStringLiteral("Summer Party");
    branding.accentHex = QStringLiteral("#FF5A3C");
    return Event(Event::makeID(QStringLiteral("Summer Party"), QDateTime::currentDateTimeUtc()),
                 QStringLiteral("Summer Party"), QDateTime::currentDateTimeUtc(),
                 {QStringLiteral("strip"), QStringLiteral("grid")}, settings, branding,
                 QDateTime::currentDateTimeUtc());
}

void BM_EventEncodePretty(benchmark::State& state) {
    const Event event = sampleEvent();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BoothJSON::encoder().encode(event));
    }
}
BENCHMARK(BM_EventEncodePretty);

void BM_EventDecode(benchmark::State& state) {
    const QByteArray json = BoothJSON::encoder().encode(sampleEvent());
    for (auto _ : state) {
        benchmark::DoNotOptimize(BoothJSON::decoder().decode<Event>(json));
    }
}
BENCHMARK(BM_EventDecode);

void BM_HeartPolygon(benchmark::State& state) {
    const SlotShape heart = SlotShape::heart();
    const ShapeBox box{0, 0, 600, 400};
    for (auto _ : state) {
        benchmark::DoNotOptimize(heart.polygon(box, 16));
    }
}
BENCHMARK(BM_HeartPolygon);

} // namespace
