// The engine-wide variables and their substitution into query texts.
#include "EngineFixture.h"
#include "support/StdoutCapture.h"

namespace {

// Checks how $(name) tokens in a text are replaced by stored values, and what is left when they
// cannot be. Values may hold tokens themselves, which are expanded in turn until a token is
// unknown or leads back to itself. The last test goes through execute, where the replacement has
// to come before the JSON is parsed.
class VariablesTest : public EngineTest {};

TEST_F(VariablesTest, SubstitutionTable)
{
    Orvex::setVariable("layer", "3");
    // A name may be set bare or already wrapped; this one is found as $(token), just like the bare
    // "layer" above.
    Orvex::setVariable("$(token)", "tok");
    Orvex::setVariable("outer", "[$(layer),$(token)]");
    Orvex::setVariable("same", "$(same)");
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"{\"id\": $(layer)}", "{\"id\": 3}"},
        {"$(token)", "tok"},
        {"$(outer)$(outer)", "[3,tok][3,tok]"},
        {"cost $5 and $x", "cost $5 and $x"},
        {"open $(layer", "open $(layer"},
        {"$(layer) then $(unknown) and $(layer)", "3 then $(unknown) and 3"},
        {"$(same)!", "$(same)!"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Orvex::substituteVariables(c.in), c.out) << c.in;
}

TEST_F(VariablesTest, UnknownTokenWarnsAndStays)
{
    testsupport::StdoutCapture capture;
    EXPECT_EQ(Orvex::substituteVariables("a $(nothing) b"), "a $(nothing) b");
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: variable $(nothing) not found"));
}

TEST_F(VariablesTest, ValueHoldingItsOwnTokenStopsWithAWarning)
{
    Orvex::setVariable("loop", "x$(loop)");
    Orvex::setVariable("ping", "$(pong)");
    Orvex::setVariable("pong", "<$(ping)>");
    testsupport::StdoutCapture capture;
    EXPECT_EQ(Orvex::substituteVariables("$(loop)"), "x$(loop)");
    // ping becomes $(pong), which becomes <$(ping)>. That leads back to the start, so the inner
    // token stays as text.
    EXPECT_EQ(Orvex::substituteVariables("$(ping)"), "<$(ping)>");
    EXPECT_TRUE(capture.contains("variable $(loop) expands without end"));
}

TEST_F(VariablesTest, QueryThatIsOnlyAVariableTokenParses)
{
    Orvex::setVariable("empty", "{}");
    Compositing::Composite& composite = makeComposite();
    std::string answer;
    // The query is not JSON until the token is replaced. The empty object holds no command, so the
    // answer is an empty array.
    EXPECT_TRUE(Orvex::execute(composite.getId(), "$(empty)", answer));
    EXPECT_EQ(answer, "[]\n");
}

} // namespace
