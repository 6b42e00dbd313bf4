// tools/serve-examples.py: the application's weather example against the services it serves on
// loopback, through the bundle copy it writes.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// The script as a child whose standard output is read line by line; stopped and waited for
// when it goes out of scope.
class Server {
public:
    explicit Server(const std::string& bundleOut)
    {
        int pipes[2];
        if (::pipe(pipes) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(pipes[1], 1);
            ::close(pipes[0]);
            ::close(pipes[1]);
            const std::string script = std::string(GRIDAL_SOURCE_DIR) + "/tools/serve-examples.py";
            ::execlp("python3", "python3", script.c_str(), "--bundle-out", bundleOut.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipes[1]);
        m_output = ::fdopen(pipes[0], "r");
    }
    ~Server()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_output)
            std::fclose(m_output);
    }
    // The next line it prints; empty at its end.
    std::string line()
    {
        char buffer[4096];
        return m_output && std::fgets(buffer, sizeof buffer, m_output) ? std::string(buffer) : std::string();
    }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
};

TEST(ServeExamples, TheWeatherExampleRunsAgainstTheServedServices)
{
    testsupport::TempDir dir;
    const std::string bundle = dir.file("bundle");
    Server server(bundle);
    // The first line says it serves: the bundle is written and the port listens.
    const std::string first = server.line();
    ASSERT_NE(first.find("serving http://127.0.0.1:"), std::string::npos) << first;
    // The copy lies outside the build folder: no path of its settings leads there from the copy
    // (the chart's shoreline file and home-waters pyramid included).
    {
        FILE* written = std::fopen((bundle + "/AppSettings.plist").c_str(), "r");
        ASSERT_TRUE(written);
        std::string settings;
        char chunk[4096];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, written)) > 0;)
            settings.append(chunk, got);
        std::fclose(written);
        EXPECT_EQ(settings.find("%{BUNDLE}/../../build/"), std::string::npos) << settings;
        EXPECT_NE(settings.find(std::string(GRIDAL_SOURCE_DIR) + "/build/chart-data/shoreline.bin"), std::string::npos);
    }
    const testsupport::ChildRun run = testsupport::runCommand(
        "cd '" + dir.path() + "' && '" GRIDAL_APP_PATH "' --headless --home '" + dir.file("home") + "' --bundle '" +
        bundle + "' --script '" GRIDAL_SOURCE_DIR "/examples/app/weather.txt'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("weather days 2 place Skjærhalden, Hvaler"), std::string::npos) << run.output;
    // The service asked for was this one.
    EXPECT_NE(server.line().find("GET /"), std::string::npos);

    // The page lists each hour once, with its temperature and wind: the hour's precipitation
    // comes as a period up to it, not as a second point without figures.
    const std::string page = dir.file("page.txt");
    FILE* script = std::fopen(page.c_str(), "w");
    ASSERT_TRUE(script);
    std::fputs("clock +400\nweather 59.02 11.0 list\nweather wait\ndump\n", script);
    std::fclose(script);
    const testsupport::ChildRun shown = testsupport::runCommand(
        "cd '" + dir.path() + "' && '" GRIDAL_APP_PATH "' --headless --device phone --home '" + dir.file("home") +
        "' --bundle '" + bundle + "' --script '" + page + "'");
    ASSERT_EQ(shown.status, 0) << shown.output;
    const std::string dump = shown.output.substr(shown.output.rfind(" dump Window "));
    const std::regex label(R"re( name=(timeLabel|tempValue|beaufortLabel|windLabel) [^\n]*hidden=no text="([^"]*)")re");
    std::map<std::string, std::vector<std::string>> texts;
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), label); it != std::sregex_iterator(); ++it)
        texts[(*it)[1]].push_back((*it)[2]);
    ASSERT_GE(texts["timeLabel"].size(), 3u) << dump;
    EXPECT_LE(texts["timeLabel"].size(), 8u) << "the eight hours listed more than once\n" << dump;
    EXPECT_EQ(texts["tempValue"], std::vector<std::string>(texts["timeLabel"].size(), "12.5")) << dump;
    EXPECT_EQ(texts["windLabel"], std::vector<std::string>(texts["timeLabel"].size(), "3 m/s (S)")) << dump;
    for (const std::string& force : texts["beaufortLabel"])
        EXPECT_NE(force, "CALM") << dump;
}

} // namespace
