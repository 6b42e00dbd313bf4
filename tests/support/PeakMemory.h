// The peak resident size of a child process: the render tool run on a script, its high-water mark
// (VmHWM) read while it runs. For the tests and the benchmarks that hold memory to a budget.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Runs the render tool at `tool` on `script` under the manual clock at 256x256 from the folder
// `workingFolder` (the current one when empty; ASan's quarantine of freed memory off, where the tool is built
// with it, so that freed memory does not count) with its output in `outputPath`. Answers the
// largest resident size (VmHWM) the process reported while it ran, read until it ends; -1 when it
// did not exit with 0 within five minutes.
inline int64_t peakResidentBytesOf(const char* tool, const std::string& script, const std::string& outputPath,
                                   const std::string& workingFolder = std::string())
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&files, workingFolder.c_str());
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) != 0)
            environment.push_back(*variable);
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                          "quarantine_size_mb=0");
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    const char* argv[] = {tool, "--clock", "manual", "--size", "256x256", "--script",
                          script.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, tool, &files, nullptr, const_cast<char* const*>(argv),
                                    envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        return -1;
    int64_t peak = 0;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    const std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
    for (;;) {
        // The high-water mark never falls: the last reading before the process ends is its peak,
        // short of what it reaches in its last moments, where it frees rather than takes.
        std::ifstream proc(statusPath);
        for (std::string line; std::getline(proc, line);)
            if (line.compare(0, 6, "VmHWM:") == 0)
                peak = std::max<int64_t>(peak, std::atoll(line.c_str() + 6) * 1024);
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

} // namespace testsupport
