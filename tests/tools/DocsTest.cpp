// The README and the pages in docs/ name example scripts, files, make targets, options and
// command lines; a reader copies them as they stand. Each name must exist, each command line
// shown must be one its program accepts (the render tool and the application check theirs with
// "--check", quick: nothing runs), each option named must be in its program's --help, and
// every program answers --help. Every example script runs by the command its first lines give,
// on the data the make target that runs it makes.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// Adds one line of a command to `pending`: a line ending in a backslash goes on in the next one,
// else the whole command moves to `commands`.
void addCommandLine(std::string& pending, const std::string& line, std::vector<std::string>& commands)
{
    pending += (pending.empty() ? "" : " ") + line;
    if (!pending.empty() && pending.back() == '\\') {
        pending.pop_back();
        return;
    }
    commands.push_back(pending);
    pending.clear();
}

// The command lines of the fenced blocks that run one of the project's programs (by its path in
// the build tree, or by its name in a usage line), a script in tools/ or make, with their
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
        if (pending.empty() && line.rfind("./build/release/tools/", 0) != 0 && line.rfind("python3 tools/", 0) != 0 &&
            line.rfind("make ", 0) != 0 && line.rfind("gridal-", 0) != 0)
            continue;
        addCommandLine(pending, line, lines);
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
        {"gridal-app", GRIDAL_APP_PATH},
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

// Every program answers --help on standard output with exit 0: what it does, its usage and an
// example; an unknown option is named in one line that points at --help; and every program
// tools/ builds is one.
TEST(Docs, EveryProgramAnswersHelp)
{
    std::string listing;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / "tools"))
        if (entry.path().filename() == "CMakeLists.txt")
            listing += readText(entry.path());
    for (const std::string& name : matches(listing, std::regex(R"(add_executable\((gridal-[a-z-]+))"), 1)) {
        EXPECT_TRUE(programs().count(name)) << name << " is built in tools/ but not checked here";
    }
    for (const auto& [tool, path] : programs()) {
        for (const char* flag : {"--help", "-h"}) {
            const ProgramRun help = runProgram(path, {flag});
            EXPECT_EQ(help.status, 0) << tool << " " << flag << "\n" << help.output;
            EXPECT_NE(help.output.find("usage: "), std::string::npos) << tool << "\n" << help.output;
            EXPECT_NE(help.output.find("example:"), std::string::npos) << tool << "\n" << help.output;
            EXPECT_EQ(help.output.find("unknown option"), std::string::npos) << tool << "\n" << help.output;
        }
        // Before a value and at the end of the line alike: not taken for a known option
        // missing its value.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"--no-such-option", "x"}, std::vector<std::string>{"--no-such-option"}}) {
            const ProgramRun usage = runProgram(path, arguments);
            EXPECT_EQ(usage.status, 2) << tool;
            EXPECT_EQ(usage.output, tool + ": unknown option --no-such-option (see --help)\n") << tool;
        }
    }
}

TEST(Docs, NamedFilesAndScriptsExist)
{
    // A path of the checkout, not the tail of a build tree's (build/release/examples/host/...).
    const std::regex path(R"((^|[^/A-Za-z0-9_.-])(examples/[A-Za-z0-9_.@/-]*[A-Za-z0-9_]))");
    const std::regex link(R"(\]\(([^)#:]+)\))");
    for (const Page& page : pages()) {
        for (const std::string& name : matches(page.text, path, 2))
            EXPECT_TRUE(fs::exists(kSource / name)) << page.path.filename() << " names " << name;
        for (const std::string& target : matches(page.text, link, 1))
            EXPECT_TRUE(fs::exists(page.path.parent_path() / target)) << page.path.filename() << " links " << target;
    }
}

// Every example script is described: the render tool's in its page, the application's (and the
// tracks they play) in the script reference.
TEST(Docs, EveryExampleIsDescribed)
{
    const std::string renderTool = readText(kSource / "docs/render-tool.md");
    const std::string appScripts = readText(kSource / "docs/app-scripts.md");
    for (const auto& entry : fs::directory_iterator(kSource / "examples")) {
        if (entry.path().extension() == ".txt") {
            EXPECT_NE(renderTool.find("examples/" + entry.path().filename().string()), std::string::npos)
                << "render-tool.md does not describe " << entry.path().filename();
        }
    }
    for (const auto& entry : fs::directory_iterator(kSource / "examples/app")) {
        if (entry.path().extension() == ".txt") {
            EXPECT_NE(appScripts.find(entry.path().filename().string() + "`"), std::string::npos)
                << "app-scripts.md does not describe " << entry.path().filename();
        }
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

// A program's --help, asked once.
const std::string& helpOf(const std::string& program)
{
    static std::map<std::string, std::string> helps;
    auto found = helps.find(program);
    if (found == helps.end()) {
        std::string text;
        if (program.size() > 3 && program.compare(program.size() - 3, 3, ".py") == 0)
            text = runProgram("/usr/bin/env", {"python3", program, "--help"}).output;
        else if (programs().count(program))
            text = runProgram(programs().at(program), {"--help"}).output;
        found = helps.emplace(program, text).first;
    }
    return found->second;
}

// Every command line a page shows is one its program takes: the render tool's and the
// application's are checked by the programs themselves ("--check", quick: nothing runs), every
// option of the others is one their --help lists, scripts answer --help, make targets exist.
TEST(Docs, ShownCommandLinesAreAccepted)
{
    const std::string makefile = readText(kSource / "Makefile");
    int checked = 0;
    for (const Page& page : pages()) {
        for (const std::string& line : commandLines(page.text)) {
            std::vector<std::string> arguments = words(line);
            const std::string first = arguments.front();
            arguments.erase(arguments.begin());
            const std::string where = page.path.filename().string() + ": " + line;
            ++checked;
            if (first == "make") {
                ASSERT_FALSE(arguments.empty()) << where;
                if (arguments[0].find('=') == std::string::npos) {
                    EXPECT_TRUE(std::regex_search(makefile, std::regex("(^|\n)" + arguments[0] + ":"))) << where;
                }
                continue;
            }
            std::string program;
            if (first == "python3") {
                program = arguments.front();
                arguments.erase(arguments.begin());
                const ProgramRun help = runProgram("/usr/bin/env", {"python3", program, "--help"});
                EXPECT_EQ(help.status, 0) << where << "\n" << help.output;
            } else {
                program = fs::path(first).filename().string();
                ASSERT_TRUE(programs().count(program)) << page.path.filename() << " runs an unknown program: " << line;
            }
            for (const std::string& option : optionsIn(line)) {
                EXPECT_NE(helpOf(program).find(option), std::string::npos)
                    << where << "\n" << program << " --help does not list " << option;
            }
            if (first.rfind("./", 0) == 0 && (program == "gridal-render" || program == "gridal-app")) {
                // A bundle the page's earlier lines make (a served copy) stands as the shipped one.
                for (size_t i = 0; i + 1 < arguments.size(); ++i)
                    if (arguments[i] == "--bundle" && !fs::exists(kSource / arguments[i + 1]))
                        arguments[i + 1] = (kSource / "app/bundle").string();
                arguments.insert(arguments.begin(), "--check");
                const ProgramRun result = runProgram(programs().at(program), arguments);
                EXPECT_EQ(result.status, 0) << where << "\n" << result.output;
            }
        }
    }
    EXPECT_GT(checked, 0) << "no command line found in the pages";
}

// An option a page names in its text is one of the --help of a program the page names (of any
// program when it names none): `gridal-app --device phone` or a lone `--device`.
TEST(Docs, NamedOptionsAreInTheirProgramsHelp)
{
    const std::regex span("`([^`\n]+)`");
    const std::regex programName(R"((gridal-[a-z]+(?:-[a-z]+)*|serve-examples\.py))");
    for (const Page& page : pages()) {
        std::set<std::string> named;
        for (const std::string& name : matches(page.text, programName, 1)) {
            if (programs().count(name))
                named.insert(name);
            else if (name == "serve-examples.py")
                named.insert("tools/serve-examples.py");
        }
        const std::set<std::string> everyProgram = [] {
            std::set<std::string> all{"tools/serve-examples.py"};
            for (const auto& entry : programs())
                all.insert(entry.first);
            return all;
        }();
        for (const std::string& text : matches(page.text, span, 1)) {
            std::set<std::string> candidates;
            std::smatch leading;
            if (std::regex_search(text, leading, std::regex(R"(^(?:\S*/)?(gridal-[a-z-]+)\s)")) &&
                programs().count(leading[1].str()))
                candidates = {leading[1].str()};
            else if (text.rfind("--", 0) == 0)
                candidates = named.empty() ? everyProgram : named;
            else
                continue;
            for (const std::string& option : optionsIn(text)) {
                bool listed = false;
                for (const std::string& program : candidates)
                    listed = listed || helpOf(program).find(option) != std::string::npos;
                EXPECT_TRUE(listed) << page.path.filename() << " names " << option << " in `" << text
                                    << "`, which no --help of its programs lists";
            }
        }
    }
}


// The commands an example script's first comment lines give (indented under the "#", so a
// sentence that starts with a program's name is not one), continuation lines joined, the "#"
// and the indentation taken off.
std::vector<std::string> headerCommands(const std::string& text)
{
    std::vector<std::string> commands;
    std::istringstream stream(text);
    std::string line;
    std::string pending;
    while (std::getline(stream, line) && line.rfind('#', 0) == 0) {
        std::string body = line.substr(1);
        body.erase(0, body.find_first_not_of(' '));
        if (pending.empty() && (line.rfind("#  ", 0) != 0 || (body.rfind("gridal-", 0) != 0 &&
                                                               body.rfind("./build/release/tools/", 0) != 0 &&
                                                               body.rfind("make run", 0) != 0)))
            continue;
        addCommandLine(pending, body, commands);
    }
    return commands;
}

std::vector<std::string> exampleScripts()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kSource / "examples"))
        if (entry.path().extension() == ".txt")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string quotedArgument(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The data the examples read, made once for the build tree by the script `make run` uses, with
// this build's data makers; a lock keeps the suites of parallel processes from making it twice.
fs::path exampleData()
{
    const fs::path data = fs::path(GRIDAL_BINARY_DIR) / "example-data";
    const fs::path tools = fs::path(GRIDAL_WORLD_TILES_PATH).parent_path();
    const int lock = ::open((fs::path(GRIDAL_BINARY_DIR) / "example-data.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        return {};
    const testsupport::ChildRun made = testsupport::runCommand(quotedArgument((kSource / "scripts/example-data.sh").string()) +
                                                               " " + quotedArgument(tools.string()) + " " +
                                                               quotedArgument(data.string()));
    ::close(lock);
    if (made.status != 0) {
        ADD_FAILURE() << "scripts/example-data.sh failed:\n" << made.output;
        return {};
    }
    return data;
}

class DocumentedExample : public testing::TestWithParam<std::string> {};

// The example runs, from a folder laid out as the repository root with the data `make run`
// makes under build/, by each command its first lines give; a data maker's line there writes
// a piece the make target makes too.
TEST_P(DocumentedExample, RunsByTheCommandItsFirstLinesGive)
{
    const std::string name = GetParam();
    const std::vector<std::string> commands = headerCommands(readText(kSource / "examples" / (name + ".txt")));
    ASSERT_FALSE(commands.empty()) << "examples/" << name << ".txt shows no command that runs it";
    const fs::path data = exampleData();
    ASSERT_FALSE(data.empty());
    testsupport::TempDir root;
    const fs::path folder = root.path();
    fs::create_directory_symlink(kSource / "examples", folder / "examples");
    fs::create_directory(folder / "build");
    for (const auto& entry : fs::directory_iterator(data))
        fs::create_symlink(entry.path(), folder / "build" / entry.path().filename());
    int runs = 0;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        std::vector<std::string> arguments = words(command);
        const std::string program = fs::path(arguments.front()).filename().string();
        arguments.erase(arguments.begin());
        std::string screenshot;
        if (program == "make") {
            // What the make target runs: the render tool with its options, the script and the shot.
            ASSERT_FALSE(arguments.empty());
            ASSERT_EQ(arguments.front(), "run");
            std::vector<std::string> render;
            std::string script, shot = "build/world-map.png";
            for (size_t i = 1; i < arguments.size(); ++i) {
                const std::string& word = arguments[i];
                if (word.rfind("SCRIPT=", 0) == 0)
                    script = word.substr(7);
                else if (word.rfind("SHOT=", 0) == 0)
                    shot = word.substr(5);
                else
                    FAIL() << "make run takes SCRIPT= and SHOT= here, not " << word;
            }
            arguments = {"--script", script, "--screenshot", shot};
            screenshot = shot;
        } else if (program != "gridal-render") {
            // A data maker: what it writes (a folder, a file, or files named by a prefix) is among
            // what the make target makes.
            ASSERT_TRUE(programs().count(program)) << program;
            const auto out = std::find(arguments.begin(), arguments.end(), "--out");
            ASSERT_NE(out, arguments.end());
            ASSERT_NE(out + 1, arguments.end());
            const fs::path written = folder / *(out + 1);
            bool made = fs::exists(written);
            if (!made && fs::is_directory(written.parent_path()))
                for (const auto& entry : fs::directory_iterator(written.parent_path()))
                    made = made || entry.path().filename().string().rfind(written.filename().string() + "_", 0) == 0;
            EXPECT_TRUE(made) << *(out + 1) << " is not made by scripts/example-data.sh";
            continue;
        }
        for (size_t i = 0; i + 1 < arguments.size(); ++i)
            if (arguments[i] == "--screenshot")
                screenshot = arguments[i + 1];
        std::string line = "cd " + quotedArgument(folder.string()) + " && " + quotedArgument(GRIDAL_RENDER_PATH);
        for (const std::string& argument : arguments)
            line += " " + quotedArgument(argument);
        const testsupport::ChildRun run = testsupport::runCommand(line);
        ++runs;
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("does not exist"), std::string::npos) << "it reads data not made:\n" << run.output;
        if (!screenshot.empty()) {
            EXPECT_TRUE(fs::is_regular_file(folder / screenshot)) << screenshot;
        }
    }
    EXPECT_GT(runs, 0) << "examples/" << name << ".txt shows no command that runs it";
}

INSTANTIATE_TEST_SUITE_P(Scripts, DocumentedExample, testing::ValuesIn(exampleScripts()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
