// The engine-wide variables and their substitution into query texts.
#include "EngineFixture.h"
#include "support/StdoutCapture.h"

namespace {

// Checks how named variables are stored and how their $(name) tokens are replaced in a text. Tests
// set the variables they need first, then compare the substituted text with the expected one.
// Warnings go to standard output, so a capture is opened before the call that should print them. A
// value may name variables that are set later, because tokens inside it are resolved when a text
// uses it. The last test sends a token through a whole query.
class VariablesTest : public EngineTest {};

TEST_F(VariablesTest, SubstitutionTable)
{
    Orvex::setVariable("layer", "3");
    // A name is accepted with its $( ) wrapping as well as bare, like layer above; both are found
    // by the same kind of token.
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
    // Expansion ends when a token comes round again, and that token stays in the text: $(ping)
    // gives $(pong), which gives <$(ping)>, and there it stops.
    EXPECT_EQ(Orvex::substituteVariables("$(loop)"), "x$(loop)");
    EXPECT_EQ(Orvex::substituteVariables("$(ping)"), "<$(ping)>");
    EXPECT_TRUE(capture.contains("variable $(loop) expands without end"));
}

TEST_F(VariablesTest, DoublingVariablesStopAtTheSizeLimit)
{
    // Thirty variables, each twice the next: 2^30 expansions. The work is bounded by the bytes
    // inserted across all passes, also when the last value is empty and the text never grows.
    for (const char* last : {"x", ""}) {
        for (int i = 0; i < 30; ++i) {
            const std::string next = "$(d" + std::to_string(i + 1) + ")";
            Orvex::setVariable("d" + std::to_string(i), next + next);
        }
        Orvex::setVariable("d30", last);
        testsupport::StdoutCapture capture;
        const std::string out = Orvex::substituteVariables("[$(d0)]");
        EXPECT_LE(out.size(), 64u * 1024u * 1024u) << last;
        EXPECT_EQ(out.front(), '[') << last;
        EXPECT_TRUE(capture.contains("expands beyond the size limit of 67108864 bytes, substitution stopped")) << last;
    }
    // Below the limit every token is replaced.
    Orvex::setVariable("d20", "");
    // $(d10) to $(d19) are still set from the loop, so this doubles ten times into 1024 tokens of
    // d20, all empty.
    EXPECT_EQ(Orvex::substituteVariables("[$(d10)]"), "[]");
}

TEST_F(VariablesTest, QueryThatIsOnlyAVariableTokenParses)
{
    Orvex::setVariable("empty", "{}");
    Compositing::Composite& composite = makeComposite();
    std::string answer;
    // A bare token is not JSON, so substitution has to run before the query is parsed.
    EXPECT_TRUE(Orvex::execute(composite.getId(), "$(empty)", answer));
    EXPECT_EQ(answer, "[]\n");
}

} // namespace
