// Runs a shell command line as a child process and collects its exit status and output.
#pragma once
#include <string>

namespace testsupport {

struct ChildRun {
    int status = -1; // the exit status; -1 when the child did not exit normally
    std::string output;
};

// `command` is already quoted for the shell; standard error is merged into the output.
ChildRun runCommand(const std::string& command);

} // namespace testsupport
