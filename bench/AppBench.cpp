// The application's side of the engine: the callback executor under eight producer threads
// against a mutex-guarded vector doing the same, and a query built with the query builder
// against the same query sent as a prebuilt text (both answers parsed). Prints the ratios.
#include "Ratio.h"

#include "map/CallbackExecutor.h"
#include "map/GridalInterface.h"

#include "Orvex/ICallbackExecutor.h"
#include "Orvex/Orvex.h"
#include "Orvex/Query.h"
#include "platform/gl/EglContext.h"

#include <json/json.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kProducers = 8;
// Eight producers make 16000 texts a round.
constexpr int kTextsPerProducer = 2000;
const std::string kText = R"({"action":"cameraChanged","latitude":59.91,"longitude":10.75,"z":12})";

// The baseline: one vector under one mutex, appended to and swapped out the same way.
class VectorQueue {
public:
    void callback(int id, const std::string& text)
    {
        // An empty text is dropped before the lock is taken.
        if (text.empty())
            return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.emplace_back(id, text);
    }
    void flush()
    {
        // The lock is held only for the swap. Delivery runs outside it, so producers are not held
        // up meanwhile and a receiver could call callback() again without deadlock. Texts go out
        // in the order they were appended.
        std::vector<std::pair<int, std::string>> batch;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            batch.swap(m_texts);
        }
        for (const auto& [id, text] : batch)
            app::GridalInterface::jsonCallback(id, text.c_str());
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_texts;
};

// All threads share the one push by reference, so it must bear concurrent calls. Ids are t % 3:
// producers 0, 3 and 6 use id 0, for example.
template <typename Push>
void produce(Push push)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kProducers; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTextsPerProducer; ++i)
                push(t % 3, kText);
        });
    // Joining before the return keeps push alive for the threads and makes sure the flush that
    // follows finds every text. Starting the threads is part of the time on both sides.
    for (auto& thread : threads)
        thread.join();
}

// Does nothing and refuses every data request, so no host work enters the query times.
class Host : public Orvex::ICallbackExecutor {
public:
    void callback(int, const std::string&) override {}
    void flushCallbacks() override {}
    void requestRender(int) override {}
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}
};

// Answers only whether the text is well-formed JSON; the value and error messages are dropped.
bool parseAnswer(const std::string& answer)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    return reader->parse(answer.data(), answer.data() + answer.size(), &value, nullptr);
}

} // namespace

int main()
{
    benchratio::header("application and engine bridge");

    // Both sides hand each text to the bridge, which (not started here) finds no receiver.
    app::CallbackExecutor executor;
    VectorQueue baseline;
    benchratio::compare(
        "callbacks, 8 producers + flush", kProducers * kTextsPerProducer,
        [&] {
            produce([&](int id, const std::string& text) { executor.callback(id, text); });
            executor.flushCallbacks();
        },
        [&] {
            produce([&](int id, const std::string& text) { baseline.callback(id, text); });
            baseline.flush();
        },
        benchratio::Timing::Wall);

    platform::gl::EglContext gl;
    if (!gl.create(64, 64)) {
        std::fprintf(stderr, "bench_app: no GL context: %s\n", gl.error().c_str());
        return 1;
    }
    // Static, so the pointer given to the engine stays valid after main returns.
    static Host host;
    if (!Orvex::initialize("{}", &host))
        return 1;
    const int id = Orvex::createComposite();
    std::string answer;
    // Both sides of the query comparison address layer 5, so it must exist first.
    if (id < 0 || !Orvex::execute(id, R"({"createLayer": {"type": "Vector", "id": 5}})", answer))
        return 1;
    constexpr int kQueries = 2000;
    const std::string prebuilt =
        R"({"executeOnLayer":{"id":5,"query":{"setLayerVisible":{"id":5,"visible":true}},"stop-at-first-success":true}})";
    // Turns false at the first answer that does not parse, stays false, and decides the exit code.
    bool parsed = true;
    benchratio::compare(
        "query builder round trip", kQueries,
        [&] {
            for (int i = 0; i < kQueries; ++i) {
                Orvex::Query query("setLayerVisible");
                query.setInt("id", 5).setBool("visible", true);
                query.executeOnLayer(id, 5, true, false);
                // The parse stands left of && so that it runs on every pass; the other way round,
                // one failure would skip all later parsing and shorten the time. An empty result
                // is parsed as "null", so it does not count as a failure.
                parsed = parseAnswer(query.result.empty() ? "null" : query.result) && parsed;
            }
        },
        [&] {
            for (int i = 0; i < kQueries; ++i) {
                std::string text;
                // Sends the same ready text each time, so this side pays for execution and parsing
                // but not for building the query.
                Orvex::execute(id, prebuilt, text, false);
                parsed = parseAnswer(text.empty() ? "null" : text) && parsed;
            }
        });
    return parsed ? 0 : 1;
}
