// The run every Google Benchmark program starts its main with.
#pragma once

#include <benchmark/benchmark.h>

namespace benchratio {

// Runs the registered cases; false when the command line held arguments the library does not
// know (it has said which).
inline bool runRegisteredBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

} // namespace benchratio
