// The point-cloud layer's memory budget against hostile servers, in the build it runs in: the
// render tool's peak resident size (not its time) against the budget, while
// - the server offers a view of 64 tiles of the largest size and 16 replies that never end;
// - the camera is panned 3 km eight times and every view answer lists 1,024 new tiles of the
//   largest size, so tiles of earlier views are still on their way as new ones are listed.
// Prints the peak of three runs of each and of a run without a view (the process's own size),
// and the ratio of each peak to the budget; exits with 1 when a run reaches 1.5 times the budget.
#include "support/HostileCloudServer.h"
#include "support/PeakMemory.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr double kGoal = 1.5;
constexpr double kMegabyte = 1024.0 * 1024.0;

// Three runs of the script `scriptOf` writes for each run; false when one failed or passed the goal.
template <class Script>
bool measure(const char* row, const Script& scriptOf, const std::string& log)
{
    const double budget = static_cast<double>(testsupport::HostileCloudServer::kBudget);
    bool within = true;
    for (int run = 1; run <= 3; ++run) {
        const std::string script = scriptOf();
        const int64_t peak = script.empty() ? -1 : testsupport::peakResidentBytesOf(GRIDAL_RENDER_PATH, script, log);
        if (peak <= 0) {
            std::fprintf(stderr, "bench_cloud_budget: %s, run %d failed (see %s)\n", row, run, log.c_str());
            return false;
        }
        const double ratio = static_cast<double>(peak) / budget;
        std::printf("%s, run %d: peak %.0f MB, %.2f times the budget (goal: under %.1f)\n", row, run,
                    static_cast<double>(peak) / kMegabyte, ratio, kGoal);
        std::fflush(stdout);
        within = within && ratio < kGoal;
    }
    return within;
}

} // namespace

int main()
{
    testsupport::HostileCloudServer hostile;
    if (!hostile.start()) {
        std::fprintf(stderr, "bench_cloud_budget: the loopback server did not start\n");
        return 1;
    }
    char folder[] = "/tmp/bench-cloud-budget-XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "bench_cloud_budget: no temporary folder\n");
        return 1;
    }
    const std::string dir = folder;
    const std::string script = dir + "/hostile.txt";
    const std::string movingScript = dir + "/moving.txt";
    std::ofstream(script) << hostile.script();
    const double budget = static_cast<double>(testsupport::HostileCloudServer::kBudget);

    const int64_t baseline = testsupport::peakResidentBytesOf(GRIDAL_RENDER_PATH, script, dir + "/baseline.log");
    if (baseline <= 0 || !hostile.serveView()) {
        std::fprintf(stderr, "bench_cloud_budget: the run without a view failed (see %s/baseline.log)\n", folder);
        return 1;
    }
    std::printf("point-cloud budget %.0f MB; the process without a view: %.0f MB\n", budget / kMegabyte,
                static_cast<double>(baseline) / kMegabyte);
    std::fflush(stdout);
    bool within = measure("hostile server", [&] { return script; }, dir + "/hostile.log");
    // A fresh server for each run, so that every view it answers lists tiles not listed before.
    std::unique_ptr<testsupport::HostileCloudServer> moving;
    const int pans = 8;
    const auto nextMovingRun = [&]() -> std::string {
        moving.reset();
        moving = std::make_unique<testsupport::HostileCloudServer>();
        if (!moving->startMoving(pans + 1))
            return std::string();
        std::ofstream(movingScript) << moving->movingScript(pans);
        return movingScript;
    };
    within = measure("moving camera, new tiles in every view", nextMovingRun, dir + "/moving.log") && within;
    for (const char* name : {"/hostile.txt", "/moving.txt", "/baseline.log", "/hostile.log", "/moving.log"})
        std::remove((dir + name).c_str());
    std::remove(folder);
    return within ? 0 : 1;
}
