// What telemetry costs a frame: one scope while stopped (a single test) and while recording
// (a few stores into the frame buffer), and a whole frame of 100 scopes with its 4 MB buffer.
#include "Telemetry/Telemetry.h"

#include <benchmark/benchmark.h>

namespace {

// Loopback only, and no announcement while measuring.
void startLocal()
{
    Telemetry::Settings settings;
    settings.bindAddress = "127.0.0.1";
    settings.announceAddress = "127.0.0.1";
    settings.announceIntervalMs = 3600000;
    Telemetry::setSettings(settings);
    Telemetry::start(0, "bench");
}

void BM_ScopeWhileStopped(benchmark::State& state)
{
    for (auto _ : state) {
        Telemetry::beginScope("Composite_Layer_Update");
        Telemetry::endScope();
    }
}
BENCHMARK(BM_ScopeWhileStopped);

void BM_ScopeWhileRecording(benchmark::State& state)
{
    startLocal();
    Telemetry::beginFrame();
    int64_t scopes = 0;
    for (auto _ : state) {
        Telemetry::beginScope("Composite_Layer_Update");
        Telemetry::endScope();
        // A frame holds about 41,000 scopes; start a new one before records are dropped.
        if (++scopes == 40000) {
            state.PauseTiming();
            Telemetry::endFrame();
            Telemetry::beginFrame();
            scopes = 0;
            state.ResumeTiming();
        }
    }
    Telemetry::endFrame();
    Telemetry::stop();
}
BENCHMARK(BM_ScopeWhileRecording);

void BM_FrameOf100Scopes(benchmark::State& state)
{
    startLocal();
    for (auto _ : state) {
        Telemetry::beginFrame();
        for (int i = 0; i < 100; ++i) {
            Telemetry::beginScope("Composite_Layer_Render");
            Telemetry::endScope();
        }
        Telemetry::endFrame();
    }
    Telemetry::stop();
}
BENCHMARK(BM_FrameOf100Scopes)->Unit(benchmark::kMicrosecond);

} // namespace
