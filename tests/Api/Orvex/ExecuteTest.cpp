// Orvex::execute: dispatch to one or all composites, answer unwrapping and the guard member.
#include "EngineFixture.h"
#include "Orvex/Query.h"
#include "support/StdoutCapture.h"

#include <json/value.h>

#include <thread>

namespace {

// A command that answers its own parameters, so a test chooses the results array.
bool give(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // Whatever JSON a query passes to the command comes back as one entry of the results.
    answer = params;
    return true;
}

class ExecuteTest : public EngineTest {};

// A results array with a single element is replaced by that element, and this repeats: [[{"b":2}]]
// ends as {"b":2}. Two answers keep their array. So does a lone string, which is not unwrapped to
// a bare value, and an empty object leaves an empty array. The guard member is removed whether its
// value is true or 1, also inside a longer array.
TEST_F(ExecuteTest, AnswersAreUnwrappedAndLoseTheGuardMember)
{
    Compositing::Composite& composite = makeComposite();
    composite.addCommand("give", give);
    const struct {
        const char* query;
        const char* answer;
    } cases[] = {
        {R"({"give": {"a": 1}})", "{\"a\":1}\n"},
        {R"({"give": [{"b": 2}]})", "{\"b\":2}\n"},
        {R"({"give": [[{}]]})", "{}\n"},
        {R"({"give": {"a": 1, "selection-duplicate-process-guard": true}})", "{\"a\":1}\n"},
        {R"([{"give": {"a": 1, "selection-duplicate-process-guard": 1}},
            {"give": {"b": 2, "selection-duplicate-process-guard": 1}}])",
         "[{\"a\":1},{\"b\":2}]\n"},
        {R"({"give": "text"})", "[\"text\"]\n"},
        {R"({"give": {}})", "[]\n"},
    };
    for (const auto& c : cases) {
        std::string answer;
        EXPECT_TRUE(Orvex::execute(composite.getId(), c.query, answer)) << c.query;
        EXPECT_EQ(answer, c.answer) << c.query;
    }
}

TEST_F(ExecuteTest, AllCompositesWithNoneAnswerFalseAndAnEmptyArray)
{
    // The id -1 addresses all composites, so one left over from an earlier test would change the
    // outcome.
    ASSERT_TRUE(Orvex::getCompositeRegistry()->ids().empty());
    std::string answer;
    // False here means that no composite succeeded. The query itself was valid, so the answer is
    // still written, unlike after a parse failure.
    EXPECT_FALSE(Orvex::execute(-1, "{}", answer));
    EXPECT_EQ(answer, "[]\n");
}

TEST_F(ExecuteTest, StopAtFirstSuccessStopsAtTheLowestIdThatSucceeds)
{
    std::vector<int> visited;
    // In order of creation, and so of id: the first composite fails, and the other two would
    // succeed.
    const bool outcomes[] = {false, true, true};
    for (bool outcome : outcomes) {
        Compositing::Composite& composite = makeComposite();
        const int id = composite.getId();
        // The id and the outcome are copied because they change with each pass of the loop;
        // visited is shared by reference so that all three commands write to one list.
        composite.addCommand("try", [&visited, id, outcome](const Json::Value&, Json::Value& answer, Json::Value&) {
            visited.push_back(id);
            answer["id"] = id;
            return outcome;
        });
    }
    const int first = m_created[0];
    std::string answer;
    EXPECT_TRUE(Orvex::execute(-1, R"({"try": {}})", answer, true));
    // The failure of the first composite does not stop the search; the success of the second does,
    // so the third is not visited.
    EXPECT_EQ(visited, (std::vector<int>{first, first + 1}));
    // The failed composite's answer is kept beside the successful one.
    EXPECT_EQ(answer, "[{\"id\":" + std::to_string(first) + "},{\"id\":" + std::to_string(first + 1) + "}]\n");

    visited.clear();
    EXPECT_TRUE(Orvex::execute(-1, R"({"try": {}})", answer, false));
    // Without the flag all three are visited, and the call still returns true although the first
    // one failed.
    EXPECT_EQ(visited, (std::vector<int>{first, first + 1, first + 2}));
}

TEST_F(ExecuteTest, BadTextAndUnknownCompositeLeaveTheAnswerUntouched)
{
    testsupport::StdoutCapture capture;
    // A marker value: an answer that was cleared or overwritten by a refused call would show.
    std::string answer = "untouched";
    EXPECT_FALSE(Orvex::execute(-1, "{bad", answer));
    EXPECT_FALSE(Orvex::execute(987654, "{}", answer));
    // Nesting past the JSON library's limit made it throw through execute and end the process.
    EXPECT_FALSE(Orvex::execute(-1, std::string(5000, '[') + std::string(5000, ']'), answer));
    EXPECT_EQ(answer, "untouched");
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Cannot parse JSON query {bad"));
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: Cannot find composite with id 987654"));
}

TEST_F(ExecuteTest, TextNestedPastTheReaderLimitIsRefusedLikeBadText)
{
    // The reader throws beyond 1,000 levels; every entry point that parses must refuse instead.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // A real composite is addressed, so the refusal can only come from the text and not from an
    // unknown id.
    Compositing::Composite& composite = makeComposite();
    testsupport::StdoutCapture capture;
    std::string answer = "untouched";
    EXPECT_FALSE(Orvex::execute(composite.getId(), deep, answer));
    EXPECT_EQ(answer, "untouched");
    // Only the start is searched for, since the line goes on with the rest of the 5000 brackets.
    EXPECT_TRUE(capture.contains("(GridalSDK) Warning: Cannot parse JSON query [[[["));
    EXPECT_FALSE(Orvex::initialize("{\"a\":" + deep + "}", nullptr));
    EXPECT_TRUE(capture.contains("Failed to parse initialize json configuration"));

    Orvex::Query query("give");
    query.json = deep;
    Json::Value out;
    query.toJson(out);
    // toJson has no result to report failure with, so unreadable raw text becomes a null parameter
    // under the command's name.
    EXPECT_TRUE(out["give"].isNull());
}

TEST_F(ExecuteTest, UnknownCommandFailsTheQueryButTheOthersRun)
{
    Compositing::Composite& composite = makeComposite();
    composite.addCommand("give", give);
    std::string answer;
    // The text names nope first, but Json::Value orders members by name, so give runs first and
    // its answer leads. The failed command adds its error as a nested array.
    EXPECT_FALSE(Orvex::execute(composite.getId(), R"({"nope": 1, "give": {"x": 1}})", answer));
    EXPECT_EQ(answer, "[{\"x\":1},[{\"error\":\"unknown command \\\"nope\\\".\"}]]\n") << "the refusal says why";
}

TEST_F(ExecuteTest, CallFromAnotherThreadWarnsWithTheSignatureAndStillRuns)
{
    testsupport::StdoutCapture capture;
    std::string answer;
    // Starts as true so that the false below must come from the call.
    bool result = true;
    std::thread other([&] { result = Orvex::execute(-1, "{}", answer); });
    // Joining before the checks makes result and answer readable here without a data race.
    other.join();
    EXPECT_FALSE(result);
    // The empty array shows that the call ran in spite of the warning; it returns false only
    // because no composite exists.
    EXPECT_EQ(answer, "[]\n");
    EXPECT_TRUE(capture.hasLine("(GridalSDK bool Orvex::execute(int, const std::string &, std::string &, bool)) "
                                "Warning: API is used from a different thread. This will lead to undefined behavior"));
}

} // namespace
