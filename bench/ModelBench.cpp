/*
 * Times the conversion of an event to JSON and back, a link state message's round trip through its
 * encoded form, and the computation of a heart-shaped slot's polygon. sampleEvent feeds both JSON
 * cases and the message case. Each input is built ahead of the timed loop, so its construction
 * isn't measured, and DoNotOptimize keeps the compiler from dropping results nobody reads.
 */
#include "Omberly/BoothJSON.h"
#include "Omberly/Event.h"
#include "Omberly/LinkMessage.h"
#include "Omberly/SlotShape.h"
#include "Omberly/Template.h"

#include <benchmark/benchmark.h>

using namespace Omberly;

namespace {

// The id and dates come from the current time, so two calls don't give equal events. Each
// benchmark calls this once.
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
    // Encoded once outside the loop, so that only decoding is timed.
    const QByteArray json = BoothJSON::encoder().encode(sampleEvent());
    for (auto _ : state) {
        benchmark::DoNotOptimize(BoothJSON::decoder().decode<Event>(json));
    }
}
BENCHMARK(BM_EventDecode);

// A guest screen's snapshot as the link writes it, and as the other end reads it back.
void BM_StateMessageRoundTrip(benchmark::State& state) {
    BoothState snapshot;
    snapshot.screen = BoothScreen::review;
    snapshot.event = sampleEvent();
    for (int i = 0; i < 4; ++i) {
        // Three slots per layout, the last with a rounded shape, so that the message carries an
        // explicit shape as well.
        snapshot.layouts.append(LayoutSummary(QStringLiteral("layout-%1").arg(i), QStringLiteral("Layout"),
                                              QStringLiteral("Four shots"), 1200, 1800,
                                              {SlotRect(10, 20, 300, 200), SlotRect(320, 20, 300, 200),
                                               SlotRect(10, 240, 300, 200, SlotShape::rounded(0.2))},
                                              CaptureMode::photo));
    }
    snapshot.shareURL = QStringLiteral("http://192.168.1.2:8080/s/abc");
    snapshot.printMode = PrintMode::manual;
    const LinkMessage message = LinkMessage::State{snapshot};
    for (auto _ : state) {
        // Both directions run in each iteration, so the reported time is their sum.
        benchmark::DoNotOptimize(LinkMessage::decode(message.encoded()));
    }
}
BENCHMARK(BM_StateMessageRoundTrip);

void BM_HeartPolygon(benchmark::State& state) {
    const SlotShape heart = SlotShape::heart();
    const ShapeBox box{0, 0, 600, 400};
    for (auto _ : state) {
        benchmark::DoNotOptimize(heart.polygon(box, 16));
    }
}
BENCHMARK(BM_HeartPolygon);

} // namespace
