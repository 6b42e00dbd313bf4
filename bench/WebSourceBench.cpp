// Tiles per second fetched from a loopback server through the web source (its
// asynchronous wrapper with 1, 4 and 8 I/O threads), against the same URLs fetched
// by curl's multi interface with as many transfers at once, both keeping the bodies;
// prints the ratio from interleaved rounds.
// Also compares keeping one HTTP session per thread with a fresh one per fetch.
#include "Ratio.h"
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
        // Thousands of requests a run: count them, keep none.
        s->setRecordLimit(0);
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

// The engine side: the web source behind its asynchronous wrapper with `threads` I/O threads.
struct WebSide {
    explicit WebSide(int threads)
        : urls(tileUrls()), web(new Resource::SourceWeb("", 0)), source(web, threads)
    {
        Resource::EngineHooks::setRedrawFunction([](int32_t) { finishedEvent().set(); });
        source.setFinishedCallback(&onFinished, &counter);
        source.start();
    }
    ~WebSide()
    {
        source.stop();
        Resource::EngineHooks::setRedrawFunction(nullptr);
    }

    // Every tile once; true when all loaded.
    bool round()
    {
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
        return counter.loaded.load() == kTiles;
    }

    std::vector<std::string> urls;
    Foundation::SharedPtr<Resource::ISource> web;
    Resource::AsyncSource source;
    Counter counter;
};

// Keeps the body, as the web source keeps it in its job.
size_t keep(char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The reference: one multi handle kept across rounds, `parallel` transfers at once.
struct CurlSide {
    explicit CurlSide(long parallel) : urls(tileUrls()), parallel(parallel), bodies(static_cast<size_t>(parallel))
    {
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, parallel);
    }
    ~CurlSide() { curl_multi_cleanup(multi); }

    bool round()
    {
        size_t next = 0;
        int active = 0, done = 0, failed = 0;
        std::vector<size_t> freeSlots;
        for (size_t i = 0; i < bodies.size(); ++i)
            freeSlots.push_back(i);
        auto addNext = [&] {
            const size_t slot = freeSlots.back();
            freeSlots.pop_back();
            bodies[slot].clear();
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, urls[next++].c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies[slot]);
            curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<void*>(slot));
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
                CURL* easy = message->easy_handle;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                void* slot = nullptr;
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot);
                failed += message->data.result != CURLE_OK || status != 200;
                // The finished body handed on, as the engine hands its job on.
                std::string body;
                body.swap(bodies[reinterpret_cast<size_t>(slot)]);
                benchmark::DoNotOptimize(body.data());
                freeSlots.push_back(reinterpret_cast<size_t>(slot));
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
        return failed == 0;
    }

    std::vector<std::string> urls;
    long parallel;
    std::vector<std::string> bodies;
    CURLM* multi = nullptr;
};

void BM_WebSource(benchmark::State& state)
{
    WebSide side(static_cast<int>(state.range(0)));
    side.round(); // connections warmed
    for (auto _ : state) {
        if (!side.round())
            state.SkipWithError("a tile failed");
    }
    state.SetItemsProcessed(state.iterations() * kTiles);
}

void BM_CurlMulti(benchmark::State& state)
{
    CurlSide side(static_cast<long>(state.range(0)));
    side.round(); // connections warmed
    for (auto _ : state) {
        if (!side.round())
            state.SkipWithError("a tile failed");
    }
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

void printRatios()
{
    benchratio::header("256 tiles of 16 KB from a loopback server, web source / curl multi");
    for (int threads : {1, 4, 8}) {
        WebSide web(threads);
        CurlSide curl(threads);
        benchratio::compare(std::to_string(threads) + " transfer(s) at once", kTiles, [&] { web.round(); },
                            [&] { curl.round(); }, benchratio::Timing::Wall);
    }
}

} // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    server().stop();
    return 0;
}
