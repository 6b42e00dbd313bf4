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
