// Child processes for tests of the command-line programs.
#include "support/ChildProcess.h"

#include <cstdio>
#include <sys/wait.h>

namespace testsupport {

// Drains the child's merged output to end of file before pclose waits, so a full pipe cannot stall
// the child.
ChildRun runCommand(const std::string& command)
{
    ChildRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // Without a pipe, the caller gets status -1 and empty output.
    if (!pipe)
        return run;
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, count);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace testsupport
