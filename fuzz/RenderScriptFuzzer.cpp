// gridal-render's script: every line of the input checked as the tool checks a script before
// anything runs (the whole file read line by line, then each line on its own as "--query" and
// "--screenshot" lines come), every directive that passes holding what its kind needs.
#include "RenderScript.h"
#include "ScratchFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string g_file;

void checkDirectives(const tools::RenderScript& script)
{
    for (const tools::Directive& directive : script.directives()) {
        switch (directive.kind) {
        case tools::Directive::Query:
            if (directive.text.empty() || (directive.text[0] != '{' && directive.text[0] != '['))
                __builtin_trap();
            break;
        case tools::Directive::Screenshot:
            if (directive.text.empty())
                __builtin_trap();
            break;
        case tools::Directive::Render:
        case tools::Directive::Idle:
        case tools::Directive::Advance:
            if (directive.count < 0)
                __builtin_trap();
            break;
        case tools::Directive::Input:
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string folder = scratchFolder("script");
    if (!folder.empty())
        g_file = folder + "script.txt";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_file.empty() || size > (1u << 16))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (FILE* file = std::fopen(g_file.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    tools::RenderScript whole;
    whole.addFile(g_file);
    checkDirectives(whole);
    tools::RenderScript single;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        single.addLine(text.substr(start, end - start), "--query");
        start = end + 1;
    }
    checkDirectives(single);
    single.advancesClock();
    return 0;
}
