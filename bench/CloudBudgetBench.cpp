// The point-cloud layer's memory budget against a hostile server, in the build it runs in: the
// render tool's peak resident size (not its time) while the server offers 64 tiles of the largest
// size and 16 replies that never end, against the budget. Prints the peak of three runs and of a
// run without a view (the process's own size), and the ratio of each peak to the budget; exits
// with 1 when a run passes twice the budget.
#include "support/HostileCloudServer.h"
#include "support/PeakMemory.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
    std::ofstream(script) << hostile.script();
    const double megabyte = 1024.0 * 1024.0;
    const double budget = static_cast<double>(testsupport::HostileCloudServer::kBudget);

    const int64_t baseline = testsupport::peakResidentBytesOf(GRIDAL_RENDER_PATH, script, dir + "/baseline.log");
    if (baseline <= 0 || !hostile.serveView()) {
        std::fprintf(stderr, "bench_cloud_budget: the run without a view failed (see %s/baseline.log)\n", folder);
        return 1;
    }
    std::printf("point-cloud budget %.0f MB; the process without a view: %.0f MB\n", budget / megabyte,
                static_cast<double>(baseline) / megabyte);
    bool within = true;
    for (int run = 1; run <= 3; ++run) {
        const int64_t peak = testsupport::peakResidentBytesOf(GRIDAL_RENDER_PATH, script, dir + "/hostile.log");
        if (peak <= 0) {
            std::fprintf(stderr, "bench_cloud_budget: run %d failed (see %s/hostile.log)\n", run, folder);
            return 1;
        }
        const double ratio = static_cast<double>(peak) / budget;
        std::printf("hostile server, run %d: peak %.0f MB, %.2f times the budget (goal: under 2)\n", run,
                    static_cast<double>(peak) / megabyte, ratio);
        within = within && ratio < 2.0;
    }
    std::remove((dir + "/hostile.txt").c_str());
    std::remove((dir + "/baseline.log").c_str());
    std::remove((dir + "/hostile.log").c_str());
    std::remove(folder);
    return within ? 0 : 1;
}
