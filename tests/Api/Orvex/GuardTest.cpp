// Before Orvex::initialize every entry point refuses with its own message.
#include "Orvex/EngineState.h"
#include "Orvex/Orvex.h"
#include "Orvex/ReplayWriter.h"
#include "support/FakeRenderSystem.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// Checks what the entry points do before the engine is started, and how starting it fails and
// succeeds. A refused call returns its failure value, prints warnings and leaves both the caller's
// answer and a running replay recording unchanged. The initialised flag belongs to the whole
// process and is not reset here, so order matters: the first two tests need an engine that has not
// been started and skip themselves otherwise, while the last one starts it.
TEST(EntryPointGuard, RefusesEveryCallUntilInitialized)
{
    if (Orvex::EngineState::instance().initialised.load())
        GTEST_SKIP() << "the engine was started by an earlier test of this process";
    testsupport::StdoutCapture capture;
    std::string answer = "untouched";
    EXPECT_FALSE(Orvex::execute(0, "{}", answer));
    EXPECT_EQ(answer, "untouched");
    EXPECT_EQ(Orvex::createComposite(), -1);
    EXPECT_FALSE(Orvex::destroyComposite(0));
    EXPECT_FALSE(Orvex::setCompositeWindow(0, 0, 0, 10, 10));
    EXPECT_FALSE(Orvex::render(0));
    Orvex::inputEvent(0, Orvex::Tap, 1, 1, 1, 1, 0);
    requestRendering(0);
    // No API thread is recorded yet, so every entry point also warns about the thread.
    auto thread = [](const std::string& signature) {
        return "(GridalSDK " + signature +
               ") Warning: API is used from a different thread. This will lead to undefined behavior";
    };
    // Twelve lines in exact order: five calls print a thread warning and a refusal each, and the
    // last two calls add one line each, the thread warning with the inputEvent signature and the
    // refusal that names requestRendering.
    const std::vector<std::string> lines = capture.lines();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         thread("bool Orvex::execute(int, const std::string &, std::string &, bool)"),
                         "(GridalSDK) Warning: execute: SDK is not initialized.",
                         thread("int Orvex::createComposite()"),
                         "(GridalSDK) Warning: createComposite: SDK is not initialized.",
                         thread("bool Orvex::destroyComposite(int)"),
                         "(GridalSDK) Warning: destroyComposite: SDK is not initialized.",
                         thread("bool Orvex::setCompositeWindow(int, int, int, int, int)"),
                         "(GridalSDK) Warning: setCompositeWindow: SDK is not initialized.",
                         thread("bool Orvex::render(int)"),
                         "(GridalSDK) Warning: render: SDK is not initialized.",
                         thread("void Orvex::inputEvent(int, Orvex::InputEventType, float, float, float, float, float)"),
                         "(GridalSDK) Warning: requestRendering: SDK is not initialized.",
                     }));
}

TEST(EntryPointGuard, RefusedCallsRecordNothing)
{
    if (Orvex::EngineState::instance().initialised.load())
        GTEST_SKIP() << "the engine was started by an earlier test of this process";
    testsupport::TempDir dir;
    Orvex::ReplayWriter writer;
    ASSERT_TRUE(writer.startRecording(0, dir.file("run-"), "{}"));
    // Taken after recording has started, so that whatever the start itself writes is part of both
    // sides of the comparison.
    const std::string before = testsupport::TempDir::read(writer.fileName());
    // The engine holds a plain pointer to a local object, so it must be reset before the test
    // returns.
    Orvex::EngineState::instance().replayWriter = &writer;
    {
        testsupport::StdoutCapture quiet;
        std::string answer;
        // Not a fatal assertion: leaving the test here would skip the reset of replayWriter and
        // keep a pointer to a destroyed writer.
        EXPECT_EQ(Orvex::createComposite(), -1);
        Orvex::execute(0, "{}", answer);
        Orvex::render(-1);
        Orvex::inputEvent(0, Orvex::Tap, 1, 1, 1, 1, 0);
    }
    // Detached before writer goes out of scope, because later tests use the same engine state.
    Orvex::EngineState::instance().replayWriter = nullptr;
    EXPECT_EQ(testsupport::TempDir::read(writer.fileName()), before);
}

TEST(EntryPointGuard, InitializeRejectsBadConfigurationAndStartsOnce)
{
    testsupport::StdoutCapture capture;
    // Remembered because the refusals and the startup messages can only be observed if the engine
    // is started by this test.
    const bool wasInitialised = Orvex::EngineState::instance().initialised.load();
    if (!wasInitialised) {
        EXPECT_FALSE(Orvex::initialize("{not json", nullptr));
        // The JSON library throws past 1,000 levels of nesting; that used to end the process.
        EXPECT_FALSE(Orvex::initialize(std::string(5000, '[') + std::string(5000, ']'), nullptr));
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Error: Failed to parse initialize json configuration"));
        // A refused configuration leaves the engine unstarted, so the start below can still
        // succeed.
        EXPECT_FALSE(Orvex::EngineState::instance().initialised.load());
    }
    testsupport::startEngine();
    EXPECT_TRUE(Orvex::EngineState::instance().initialised.load());
    // If an earlier test started the engine, these lines were printed before this capture existed.
    if (!wasInitialised) {
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: Using OpenGL shader renderer"));
        EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: initialization done, SDK branch_revision main_42350"));
    }
    EXPECT_EQ(Orvex::getRevision(), 42350);
    EXPECT_TRUE(Orvex::isHttpSourceEnabled());
}

} // namespace
