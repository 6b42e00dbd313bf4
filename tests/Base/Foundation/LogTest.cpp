// Log lines carry the engine's exact prefixes.
#include "Foundation/Log.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

TEST(Log, PrefixesAndSignatures)
{
    testsupport::StdoutCapture capture;
    Foundation::logInfo("value %d", 3);
    Foundation::logWarning("careful");
    Foundation::logError("%s", "broken");
    Foundation::logLine(Foundation::LogLevel::Warning, "bool Foo::bar(int)", "odd");
    const auto lines = capture.lines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("(GridalSDK) Info: value 3", lines[0]);
    EXPECT_EQ("(GridalSDK) Warning: careful", lines[1]);
    EXPECT_EQ("(GridalSDK) Error: broken", lines[2]);
    EXPECT_EQ("(GridalSDK bool Foo::bar(int)) Warning: odd", lines[3]);
}

// Plain detail, for a person at a terminal: no Info lines, no signatures, each warning once;
// errors every time. Full detail writes everything again.
TEST(Log, PlainDetailForAPerson)
{
    testsupport::StdoutCapture capture;
    Foundation::setLogDetail(Foundation::LogDetail::Plain);
    Foundation::logInfo("Extensions : GL_A GL_B");
    for (int i = 0; i < 4; ++i)
        Foundation::logLine(Foundation::LogLevel::Warning, "bool Foo::bar(int)", "No projection for plain-test");
    Foundation::logWarning("No projection for plain-test");
    Foundation::logWarning("another plain-test warning");
    Foundation::logError("plain-test broken");
    Foundation::logLine(Foundation::LogLevel::Error, "bool Foo::bar(int)", "plain-test broken");
    Foundation::setLogDetail(Foundation::LogDetail::Full);
    Foundation::logLine(Foundation::LogLevel::Warning, "bool Foo::bar(int)", "No projection for plain-test");
    Foundation::logInfo("detail again");
    const std::vector<std::string> expected{
        "(GridalSDK) Warning: No projection for plain-test",
        "(GridalSDK) Warning: another plain-test warning",
        "(GridalSDK) Error: plain-test broken",
        "(GridalSDK) Error: plain-test broken",
        "(GridalSDK bool Foo::bar(int)) Warning: No projection for plain-test",
        "(GridalSDK) Info: detail again",
    };
    EXPECT_EQ(expected, capture.lines());
}

// A host's threshold above warnings: errors alone (once per line, as Plain writes them), or
// nothing at all.
TEST(Log, ErrorsAndSilentDetail)
{
    testsupport::StdoutCapture capture;
    Foundation::setLogDetail(Foundation::LogDetail::Errors);
    Foundation::logInfo("errors-test detail");
    Foundation::logWarning("errors-test warning");
    Foundation::logLine(Foundation::LogLevel::Error, "bool Foo::bar(int)", "errors-test broken");
    Foundation::setLogDetail(Foundation::LogDetail::Silent);
    Foundation::logWarning("silent-test warning");
    Foundation::logError("silent-test broken");
    Foundation::setLogDetail(Foundation::LogDetail::Full);
    EXPECT_EQ(std::vector<std::string>{"(GridalSDK) Error: errors-test broken"}, capture.lines());
}
