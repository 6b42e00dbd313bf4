// The README and the pages in docs/ name example scripts, files, make targets and command
// lines; a reader copies them as they stand. Each name must exist and each command line shown
// must be one the program accepts (the render tool and the application check theirs with
// "--check"; the data makers' options must be ones their usage lists).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = GRIDAL_SOURCE_DIR;

struct Page {
    fs::path path;
    std::string text;
};

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream stream;
    stream << file.rdbuf();
    return stream.str();
}

std::vector<Page> pages()
{
    std::vector<Page> result{{kSource / "README.md", readText(kSource / "README.md")}};
    for (const auto& entry : fs::directory_iterator(kSource / "docs"))
        if (entry.path().extension() == ".md")
            result.push_back({entry.path(), readText(entry.path())});
    return result;
}

std::vector<std::string> matches(const std::string& text, const std::regex& pattern, int group)
{
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[group].str());
    return found;
}

// The command lines of the fenced blocks that run one of the project's programs, with their
// continuation lines joined.
std::vector<std::string> commandLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    bool fenced = false;
    std::string pending;
    while (std::getline(stream, line)) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (!fenced)
            continue;
        if (!pending.empty()) {
            pending += " " + line;
        } else if (line.rfind("./build/release/tools/", 0) == 0) {
            pending = line;
        } else {
            continue;
        }
        if (!pending.empty() && pending.back() == '\\') {
            pending.pop_back();
            continue;
        }
        lines.push_back(pending);
        pending.clear();
    }
    return lines;
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> result;
    std::istringstream stream(line);
    std::string word;
    while (stream >> word)
        result.push_back(word);
    return result;
}

struct ProgramRun {
    int status = -1;
    std::string output;
};

// Runs the program in the source folder (the pages' paths are relative to it), stdout and
// stderr together; arguments are passed as they stand, with no shell between.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    ProgramRun result;
    int pipes[2];
    if (::pipe(pipes) != 0)
        return result;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipes[1], 1);
        ::dup2(pipes[1], 2);
        ::close(pipes[0]);
        ::close(pipes[1]);
        if (::chdir(kSource.c_str()) != 0)
            ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipes[1]);
    std::array<char, 4096> buffer{};
    ssize_t got = 0;
    while ((got = ::read(pipes[0], buffer.data(), buffer.size())) > 0)
        result.output.append(buffer.data(), static_cast<size_t>(got));
    ::close(pipes[0]);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

const std::map<std::string, std::string>& programs()
{
    static const std::map<std::string, std::string> table{
        {"gridal-render", GRIDAL_RENDER_PATH},
        {"gridal-app/gridal-app", GRIDAL_APP_PATH},
        {"gridal-world-tiles", GRIDAL_WORLD_TILES_PATH},
        {"gridal-height-tiles", GRIDAL_HEIGHT_TILES_PATH},
        {"gridal-feature-blob", GRIDAL_FEATURE_BLOB_PATH},
        {"gridal-samples", GRIDAL_SAMPLES_PATH},
        {"gridal-pano-tiles", GRIDAL_PANO_TILES_PATH},
        {"gridal-cloud-tiles", GRIDAL_CLOUD_TILES_PATH},
        {"gridal-chart-tiles", GRIDAL_CHART_TILES_PATH},
        {"gridal-bundle-render", GRIDAL_BUNDLE_RENDER_PATH},
    };
    return table;
}

// The options a text names: "--name" words.
std::set<std::string> optionsIn(const std::string& text)
{
    std::set<std::string> names;
    for (const std::string& name : matches(text, std::regex(R"((--[a-z][a-z0-9-]*))"), 1))
        names.insert(name);
    return names;
}

// Every program answers --help on standard output with exit 0: what it does, every option its
// usage line (on a bad option) lists, and an example; and every program tools/ builds is one.
TEST(Docs, EveryProgramAnswersHelp)
{
    std::string listing;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / "tools"))
        if (entry.path().filename() == "CMakeLists.txt")
            listing += readText(entry.path());
    for (const std::string& name : matches(listing, std::regex(R"(add_executable\((gridal-[a-z-]+))"), 1)) {
        const bool known = programs().count(name) || programs().count(name + "/" + name);
        EXPECT_TRUE(known) << name << " is built in tools/ but not checked here";
    }
    for (const auto& [tool, path] : programs()) {
        for (const char* flag : {"--help", "-h"}) {
            const ProgramRun help = runProgram(path, {flag});
            EXPECT_EQ(help.status, 0) << tool << " " << flag << "\n" << help.output;
            EXPECT_NE(help.output.find("usage: "), std::string::npos) << tool << "\n" << help.output;
            EXPECT_NE(help.output.find("example:"), std::string::npos) << tool << "\n" << help.output;
            EXPECT_EQ(help.output.find("unknown option"), std::string::npos) << tool << "\n" << help.output;
        }
        const ProgramRun help = runProgram(path, {"--help"});
        const ProgramRun usage = runProgram(path, {"--no-such-option", "x"});
        EXPECT_EQ(usage.status, 2) << tool;
        EXPECT_NE(usage.output.find("usage: "), std::string::npos) << tool << "\n" << usage.output;
        for (const std::string& option : optionsIn(usage.output)) {
            if (option != "--no-such-option") {
                EXPECT_NE(help.output.find(option), std::string::npos) << tool << " --help leaves out " << option;
            }
        }
    }
}

TEST(Docs, NamedFilesAndScriptsExist)
{
    const std::regex path(R"((examples/[A-Za-z0-9_.@/-]*[A-Za-z0-9_]))");
    const std::regex link(R"(\]\(([^)#:]+)\))");
    for (const Page& page : pages()) {
        for (const std::string& name : matches(page.text, path, 1))
            EXPECT_TRUE(fs::exists(kSource / name)) << page.path.filename() << " names " << name;
        for (const std::string& target : matches(page.text, link, 1))
            EXPECT_TRUE(fs::exists(page.path.parent_path() / target)) << page.path.filename() << " links " << target;
    }
}

TEST(Docs, NamedMakeTargetsExist)
{
    const std::string makefile = readText(kSource / "Makefile");
    const std::regex target(R"(`make ([a-z][a-z0-9_-]*))");
    for (const Page& page : pages())
        for (const std::string& name : matches(page.text, target, 1))
            EXPECT_TRUE(std::regex_search(makefile, std::regex("(^|\n)" + name + ":")))
                << page.path.filename() << " names make target " << name;
}

TEST(Docs, ShownCommandLinesAreAccepted)
{
    int checked = 0;
    for (const Page& page : pages()) {
        for (const std::string& line : commandLines(page.text)) {
            std::vector<std::string> arguments = words(line);
            const std::string tool = arguments.front().substr(std::string("./build/release/tools/").size());
            arguments.erase(arguments.begin());
            const auto program = programs().find(tool);
            ASSERT_NE(program, programs().end()) << page.path.filename() << " runs an unknown program: " << line;
            if (tool == "gridal-render" || tool == "gridal-app/gridal-app") {
                arguments.insert(arguments.begin(), "--check");
                const ProgramRun result = runProgram(program->second, arguments);
                EXPECT_EQ(result.status, 0) << page.path.filename() << ": " << line << "\n" << result.output;
            } else {
                // The data makers write where they are told: check the options against their usage,
                // which an unknown option brings (some make their data with no option at all).
                const ProgramRun usage = runProgram(program->second, {"--no-such-option"});
                EXPECT_NE(usage.status, 0) << tool << " with an unknown option";
                for (const std::string& argument : arguments) {
                    if (argument.rfind("--", 0) == 0) {
                        EXPECT_NE(usage.output.find(argument), std::string::npos)
                            << page.path.filename() << ": " << tool << " does not list " << argument << "\n"
                            << usage.output;
                    }
                }
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "no command line found in the pages";
}

} // namespace
