// Tiles per second fetched from a loopback server through the web source (its
// asynchronous wrapper with 1, 4 and 8 I/O threads), against the same URLs fetched
// by curl's multi interface with as many transfers at once; prints the ratio.
// Also compares keeping one HTTP session per thread with a fresh one per fetch.
#include "Resource/AsyncSource.h"
#include "Resource/EngineHooks.h"
#include "Resource/Job.h"
#include "Resource/SourceWeb.h"
#include "Threading/Event.h"
#include "platform/net/HttpSession.h"
#include "support/LoopbackHttpServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTiles = 256;
constexpr size_t kTileBytes = 16 * 1024;

testsupport::LoopbackHttpServer& server()
{
    static testsupport::LoopbackHttpServer* made = [] {
        auto* s = new testsupport::LoopbackHttpServer(5);
        testsupport::LoopbackHttpServer::Reply reply;
        reply.body.assign(kTileBytes, 'T');
        for (int i = 0; i < kTiles; ++i)
            s->setReply("/tile/" + std::to_string(i) + ".png", reply);
        if (!s->start())
            std::fprintf(stderr, "cannot start the loopback server\n");
        return s;
    }();
    return *made;
}

std::vector<std::string> tileUrls()
{
    std::vector<std::string> urls;
    for (int i = 0; i < kTiles; ++i)
        urls.push_back(server().url("/tile/" + std::to_string(i) + ".png"));
    return urls;
}

Threading::Event& finishedEvent()
{
    static Threading::Event event(true);
    return event;
}

struct Counter {
    std::atomic<int> loaded{0};
    std::atomic<int> finished{0};
};

void onFinished(const Foundation::SharedPtr<Resource::Job>& job, void* argument)
{
    Counter* counter = static_cast<Counter*>(argument);
    counter->finished.fetch_add(1);
    if (job->handler->getState() == Resource::Handler::StateLoaded)
        counter->loaded.fetch_add(1);
}

void BM_WebSource(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const std::vector<std::string> urls = tileUrls();
    Resource::EngineHooks::setRedrawFunction([](int32_t) { finishedEvent().set(); });
    Foundation::SharedPtr<Resource::ISource> web(new Resource::SourceWeb("", 0));
    Resource::AsyncSource source(web, threads);
    Counter counter;
    source.setFinishedCallback(&onFinished, &counter);
    source.start();
    for (auto _ : state) {
        counter.loaded = 0;
        counter.finished = 0;
        for (const std::string& url : urls) {
            Foundation::SharedPtr<Resource::Job> job(new Resource::Job());
            job->handler.reset(new Resource::Handler());
            job->options.url = url;
            job->options.flags = 0;
            source.enqueue(job);
        }
        while (counter.finished.load() < kTiles) {
            finishedEvent().timedWait(10);
            source.deliverFinished();
        }
        if (counter.loaded.load() != kTiles)
            state.SkipWithError("a tile failed");
    }
    source.stop();
    Resource::EngineHooks::setRedrawFunction(nullptr);
    state.SetItemsProcessed(state.iterations() * kTiles);
}

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The reference: one multi handle kept across rounds, at most `parallel` transfers at once.
void BM_CurlMulti(benchmark::State& state)
{
    const long parallel = static_cast<long>(state.range(0));
    const std::vector<std::string> urls = tileUrls();
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, parallel);
    for (auto _ : state) {
        size_t next = 0;
        int active = 0, done = 0, failed = 0;
        auto addNext = [&] {
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, urls[next++].c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
            curl_multi_add_handle(multi, easy);
            ++active;
        };
        while (next < urls.size() && active < parallel)
            addNext();
        while (done < kTiles) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                long status = 0;
                curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
                failed += message->data.result != CURLE_OK || status != 200;
                CURL* easy = message->easy_handle;
                curl_multi_remove_handle(multi, easy);
                curl_easy_cleanup(easy);
                --active;
                ++done;
                if (next < urls.size())
                    addNext();
            }
            if (done < kTiles)
                curl_multi_poll(multi, nullptr, 0, 50, nullptr);
        }
        if (failed)
            state.SkipWithError("a tile failed");
    }
    curl_multi_cleanup(multi);
    state.SetItemsProcessed(state.iterations() * kTiles);
}

// One thread fetching in turn: the session kept (connections reused) or made per fetch.
void BM_Session(benchmark::State& state)
{
    const bool reuse = state.range(0) != 0;
    const std::vector<std::string> urls = tileUrls();
    std::unique_ptr<platform::net::HttpSession> kept(new platform::net::HttpSession());
    for (auto _ : state) {
        for (const std::string& url : urls) {
            platform::net::HttpRequest request;
            request.url = url;
            platform::net::HttpResponse response;
            std::unique_ptr<platform::net::HttpSession> fresh;
            if (!reuse)
                fresh.reset(new platform::net::HttpSession());
            if (!(reuse ? kept : fresh)->perform(request, response, nullptr) || response.status != 200)
                state.SkipWithError("a tile failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kTiles);
}

BENCHMARK(BM_WebSource)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlMulti)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Session)->ArgName("reuse")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto it = run.counters.find("items_per_second");
            if (it == run.counters.end())
                continue;
            const std::string name = run.benchmark_name();
            const std::string threads = name.substr(name.find('/') + 1, name.find('/', name.find('/') + 1) - name.find('/') - 1);
            if (name.rfind("BM_WebSource", 0) == 0)
                m_web[threads] = it->second.value;
            else if (name.rfind("BM_CurlMulti", 0) == 0)
                m_multi[threads] = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nweb source / curl multi, tiles per second (%d tiles of %zu bytes):\n", kTiles, kTileBytes);
        for (const auto& entry : m_web) {
            auto multi = m_multi.find(entry.first);
            if (multi == m_multi.end() || multi->second == 0)
                continue;
            std::printf("  %s transfers at once: %10.0f / %10.0f = %.3f\n", entry.first.c_str(), entry.second,
                        multi->second, entry.second / multi->second);
        }
    }

private:
    std::map<std::string, double> m_web;
    std::map<std::string, double> m_multi;
};

} // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    server().stop();
    return 0;
}
