// Tiles per second fetched from two loopback servers through the web source (its
// asynchronous wrapper with 1, 4 and 8 I/O threads), against the same URLs fetched by as
// many threads with a kept curl handle each, both keeping the bodies; prints the ratio from
// interleaved rounds.
// Also compares keeping one HTTP session per thread with a fresh one per fetch.
#include "Ratio.h"
#include "Workers.h"
#include "Resource/AsyncSource.h"
#include "Resource/EngineHooks.h"
#include "Resource/Job.h"
#include "Resource/SourceWeb.h"
#include "Threading/Event.h"
#include "platform/net/HttpSession.h"
#include "support/LoopbackHttpServer.h"
#include "RegisteredBenchmarks.h"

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

// Two servers, each holding every tile: the web source lets one server have at most half of
// its I/O threads, so with all tiles on one server it would run half as many transfers at
// once as the baseline has threads. The tiles alternate between the two on both sides.
constexpr int kServers = 2;
// Each side has servers of its own: the other side's kept-alive connections then hold no
// serving thread, and wake none, while a side's round runs.
constexpr int kSides = 2;
constexpr int kWebSide = 0;
constexpr int kCurlSide = 1;

testsupport::LoopbackHttpServer& server(int index)
{
    static testsupport::LoopbackHttpServer** made = [] {
        auto** servers = new testsupport::LoopbackHttpServer*[kSides * kServers];
        for (int k = 0; k < kSides * kServers; ++k) {
            auto* s = new testsupport::LoopbackHttpServer(5);
            // Thousands of requests a run: count them, keep none.
            s->setRecordLimit(0);
            testsupport::LoopbackHttpServer::Reply reply;
            reply.body.assign(kTileBytes, 'T');
            for (int i = 0; i < kTiles; ++i)
                s->setReply("/tile/" + std::to_string(i) + ".png", reply);
            if (!s->start())
                std::fprintf(stderr, "cannot start the loopback server\n");
            servers[k] = s;
        }
        return servers;
    }();
    return *made[index];
}

std::vector<std::string> tileUrls(int side)
{
    std::vector<std::string> urls;
    for (int i = 0; i < kTiles; ++i)
        urls.push_back(server(side * kServers + i % kServers).url("/tile/" + std::to_string(i) + ".png"));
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
        : urls(tileUrls(kWebSide)), web(new Resource::SourceWeb("", 0)), source(web, threads)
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

// One curl handle per thread, kept across transfers and rounds: its connection is reused, as
// each engine I/O thread keeps its session.
struct ThreadHandle {
    CURL* easy = curl_easy_init();
    std::string body;
    ThreadHandle()
    {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    }
    ~ThreadHandle() { curl_easy_cleanup(easy); }
};

// The reference: as many threads as the engine side has I/O threads, each taking the next URL
// until none is left.
struct CurlSide {
    explicit CurlSide(long parallel) : urls(tileUrls(kCurlSide)), workers(static_cast<int>(parallel)) {}

    bool round()
    {
        next = 0;
        failed = 0;
        workers.run([this] {
            thread_local ThreadHandle handle;
            for (size_t i = next++; i < urls.size(); i = next++) {
                handle.body.clear();
                curl_easy_setopt(handle.easy, CURLOPT_URL, urls[i].c_str());
                long status = 0;
                const bool ok = curl_easy_perform(handle.easy) == CURLE_OK &&
                                curl_easy_getinfo(handle.easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                                status == 200;
                // The finished body handed on, as the engine hands its job on.
                std::string handed;
                handed.swap(handle.body);
                benchmark::DoNotOptimize(handed.data());
                if (!ok)
                    failed.fetch_add(1);
            }
        });
        return failed.load() == 0;
    }

    std::vector<std::string> urls;
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    benchworkers::Workers workers;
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

void BM_CurlThreads(benchmark::State& state)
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
    const std::vector<std::string> urls = tileUrls(kWebSide);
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
BENCHMARK(BM_CurlThreads)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Session)->ArgName("reuse")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// A round lasts 10 to 60 ms, about a scheduler's slice on a loaded machine: each repetition
// times several, so one late wake-up of either side does not decide it.
constexpr int kRoundsPerRepetition = 4;

void printRatios()
{
    benchratio::header("256 tiles of 16 KB from two loopback servers, web source / curl on as many threads");
    for (int threads : {1, 4, 8}) {
        WebSide web(threads);
        CurlSide curl(threads);
        benchratio::compare(
            std::to_string(threads) + " transfer(s) at once", kTiles * kRoundsPerRepetition,
            [&] {
                for (int i = 0; i < kRoundsPerRepetition; ++i)
                    web.round();
            },
            [&] {
                for (int i = 0; i < kRoundsPerRepetition; ++i)
                    curl.round();
            },
            benchratio::Timing::Wall, 21);
    }
}

} // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;
    printRatios();
    for (int k = 0; k < kSides * kServers; ++k)
        server(k).stop();
    return 0;
}
