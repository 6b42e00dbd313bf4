// What telemetry costs a frame: one scope while stopped (a single test) and while recording
// (a few stores into the frame buffer), and a whole frame of 100 scopes with its 4 MB buffer.
// Prints frames of 100 and of 10,000 scopes against plain code writing the same records into
// a buffer of the same size.
#include "Telemetry/FrameBuffer.h"
#include "Telemetry/Telemetry.h"

#include <benchmark/benchmark.h>

#include "Ratio.h"
#include "RegisteredBenchmarks.h"

#include <sys/time.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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

// Plain code keeping the same frame: a zeroed buffer of the same size, the same records (type,
// time in milliseconds from the same clock, the name padded to 64 bytes, little-endian as on
// this machine), the frame's length and size written at its end, and the frame handed over
// under a lock to a list of clients that is empty, as the server's is here.
class PlainFrames {
public:
    void frame(int scopes, const char* name)
    {
        using Buffer = Telemetry::FrameBuffer;
        std::shared_ptr<std::vector<uint8_t>> data = std::make_shared<std::vector<uint8_t>>(Buffer::kCapacity, 0);
        uint8_t* bytes = data->data();
        bytes[0] = Buffer::Frame;
        const int64_t start = nowMs();
        std::memcpy(bytes + 8, &start, 8);
        size_t used = Buffer::kFrameRecordSize;
        for (int i = 0; i < scopes; ++i) {
            if (used + Buffer::kNamedRecordSize <= static_cast<size_t>(Buffer::kCapacity)) {
                bytes[used] = Buffer::ScopeBegin;
                const int64_t time = nowMs();
                std::memcpy(bytes + used + 8, &time, 8);
                const size_t length = strnlen(name, Buffer::kNameSize);
                std::memcpy(bytes + used + 16, name, length);
                std::memset(bytes + used + 16 + length, 0, Buffer::kNameSize - length);
                used += Buffer::kNamedRecordSize;
            }
            if (used + Buffer::kEndRecordSize <= static_cast<size_t>(Buffer::kCapacity)) {
                bytes[used] = Buffer::ScopeEnd;
                const int64_t time = nowMs();
                std::memcpy(bytes + used + 8, &time, 8);
                used += Buffer::kEndRecordSize;
            }
        }
        const int64_t length = nowMs() - start;
        const uint32_t size = static_cast<uint32_t>(used);
        std::memcpy(bytes + 8, &length, 8);
        std::memcpy(bytes + 16, &size, 4);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& client : m_clients)
            client.push_back(data);
    }

private:
    static int64_t nowMs()
    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        return static_cast<int64_t>(static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0);
    }

    std::mutex m_mutex;
    std::vector<std::vector<std::shared_ptr<std::vector<uint8_t>>>> m_clients;
};

void printRatios()
{
    startLocal();
    PlainFrames plain;
    benchratio::header("telemetry frames, engine / plain records");
    for (int scopes : {100, 10000}) {
        benchratio::compare(
            "frame of " + std::to_string(scopes) + " scopes / plain", scopes,
            [&] {
                Telemetry::beginFrame();
                for (int i = 0; i < scopes; ++i) {
                    Telemetry::beginScope("Composite_Layer_Render");
                    Telemetry::endScope();
                }
                Telemetry::endFrame();
            },
            [&] { plain.frame(scopes, "Composite_Layer_Render"); });
    }
    Telemetry::stop();
}

} // namespace

int main(int argc, char** argv)
{
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;
    printRatios();
    return 0;
}
