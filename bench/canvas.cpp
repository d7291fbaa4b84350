// Label rendering through the 2D canvas: text drawn into a 256 x 64 bitmap and read back
// as straight RGBA, as a game does for every label whose text changes.
#include "kestrel/foundation/Data.h"
#include "kestrel/platform/canvas/CanvasRenderingContext2D.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void setUpLabel(ks::CanvasRenderingContext2D& canvas, uint64_t& checksum) {
    canvas.setCanvasBufferUpdatedCallback([&checksum](const ks::Data& pixels) {
        checksum += pixels.getBytes()[pixels.getSize() / 2];
    });
    canvas.setFont("bold 28px Arial");
    canvas.setFillStyle("#ffcc00");
    canvas.setTextAlign("center");
    canvas.setTextBaseline("middle");
}

void BM_LabelFillTextAndFetch(benchmark::State& state) {
    ks::CanvasRenderingContext2D canvas(256, 64);
    uint64_t checksum = 0;
    setUpLabel(canvas, checksum);
    if (state.range(0) != 0) { // the outlined-label look: a soft shadow
        canvas.setShadowColor("rgba(0, 0, 0, 0.8)");
        canvas.setShadowBlur(4);
        canvas.setShadowOffsetX(2);
        canvas.setShadowOffsetY(2);
    }
    for (auto _ : state) {
        canvas.clearRect(0, 0, 256, 64);
        canvas.fillText("Score: 123456", 128, 32, 256);
        canvas.fetchData();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LabelFillTextAndFetch)->ArgName("shadow")->Arg(0)->Arg(1);

// The read-back alone: copy and un-premultiply 256 x 64 pixels.
void BM_LabelFetchOnly(benchmark::State& state) {
    ks::CanvasRenderingContext2D canvas(256, 64);
    uint64_t checksum = 0;
    setUpLabel(canvas, checksum);
    canvas.fillText("Score: 123456", 128, 32, 256);
    for (auto _ : state) canvas.fetchData();
    benchmark::DoNotOptimize(checksum);
}
BENCHMARK(BM_LabelFetchOnly);

void BM_LabelMeasureText(benchmark::State& state) {
    ks::CanvasRenderingContext2D canvas(256, 64);
    canvas.setFont("bold 28px Arial");
    for (auto _ : state) benchmark::DoNotOptimize(canvas.measureText("Score: 123456"));
}
BENCHMARK(BM_LabelMeasureText);

} // namespace

BENCHMARK_MAIN();
