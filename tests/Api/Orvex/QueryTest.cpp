// The query builder's JSON text.
#include "EngineFixture.h"
#include "Orvex/Query.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <gtest/gtest.h>
#include <json/json.h>

namespace {

// Checks that a Query gives the same JSON by two routes, the tree from toJson written by
// Json::FastWriter and the string from text(), and that running a query delivers that JSON to a
// composite's command. This helper is the first route. Because text() has to match the writer byte
// for byte, the cases concentrate on key order, escaping, number formats and embedded zero bytes.
std::string text(const Orvex::Query& q)
{
    Json::Value v;
    q.toJson(v);
    Json::FastWriter w;
    return w.write(v);
}

} // namespace

TEST(Query, ParametersInByteOrderWithTheirJsonTypes)
{
    struct Case { const char* name; std::function<void(Orvex::Query&)> set; const char* json; };
    // Keys are sorted by byte value, so "B" (66) comes before "a" (97) and "b" (98). Setting a key
    // again replaces both value and type, a double keeps its ".0", and raw json displaces the
    // typed parameters. Raw text that is nested too deeply becomes null.
    const Case cases[] = {
        {"noParameters", [](Orvex::Query&) {}, "{\"noParameters\":null}\n"},
        {"order", [](Orvex::Query& q) { q.setInt("b", 1).setBool("a", true).setInt("B", 2); },
         "{\"order\":{\"B\":2,\"a\":true,\"b\":1}}\n"},
        {"replace", [](Orvex::Query& q) { q.setInt("k", 1).setString("k", "t"); }, "{\"replace\":{\"k\":\"t\"}}\n"},
        {"real", [](Orvex::Query& q) { q.setDouble("d", 2.0).setInt("i", 2); }, "{\"real\":{\"d\":2.0,\"i\":2}}\n"},
        {"raw", [](Orvex::Query& q) { q.setInt("ignored", 1); q.json = "{\"x\":[1]}"; }, "{\"raw\":{\"x\":[1]}}\n"},
        {"deep", [](Orvex::Query& q) { q.json = std::string(5000, '[') + std::string(5000, ']'); }, "{\"deep\":null}\n"},
    };
    for (const Case& c : cases) {
        Orvex::Query q(c.name);
        c.set(q);
        EXPECT_EQ(c.json, text(q)) << c.name;
        // Both routes are held to the same literal, so they cannot agree on a wrong text
        // unnoticed.
        EXPECT_EQ(c.json, q.text()) << c.name;
    }
}

TEST(Query, TextIsWhatTheWriterMakesOfTheTree)
{
    // JSON has no notation for NaN or infinity, so the test fixes no spelling and only requires
    // both routes to choose the same one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // No expected text is written out here; the writer's output is the reference. Where a zero
    // byte is involved, the string gets an explicit length or is built piece by piece, since a
    // plain literal would end at that byte: "k\0ey" needs its length of 4.
    const std::function<void(Orvex::Query&)> sets[] = {
        [](Orvex::Query& q) { q.setInt("min", INT32_MIN).setInt("max", INT32_MAX).setInt("zero", 0); },
        [&](Orvex::Query& q) {
            q.setDouble("a", 0.1).setDouble("b", -1e-300).setDouble("c", 1e21).setDouble("d", nan).setDouble("e", inf);
            q.setDouble("f", -inf).setDouble("g", -0.0).setDouble("h", 123456789.125);
        },
        [](Orvex::Query& q) { q.setString("q", "say \"hi\"\\ /\n\t\x01").setString("u", "\xc3\xa6\xe2\x82\xac\xf0\x9f\x9a\xa2"); },
        [](Orvex::Query& q) { q.setBool("t", true).setBool("f", false).setString("", ""); },
        [](Orvex::Query& q) { q.setInt("key \"quoted\"\n", 1); },
        [](Orvex::Query& q) { q.parameters["unset"].type = 9; },
        [](Orvex::Query& q) { q.parameters["unset"].type = 9; q.setInt("x", 1); },
        [](Orvex::Query& q) { q.setString("nul", "a"); q.parameters["nul"].text.push_back('\0'); q.parameters["nul"].text += "b"; },
        [](Orvex::Query& q) { q.setInt(std::string("k\0ey", 4), 2); },
    };
    // The second name contains a quote and the byte 0x7f, so the command name goes through
    // escaping as well as the parameter keys.
    for (const char* name : {"cmd", "na\"me\x7f"}) {
        for (const auto& set : sets) {
            // A new query for each set, because parameters from the previous one would otherwise
            // remain.
            Orvex::Query q(name);
            set(q);
            EXPECT_EQ(text(q), q.text());
        }
    }
}

namespace {

bool giveBack(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // Nesting the parameters under a member of their own shows exactly what the command received.
    answer["got"] = params;
    return true;
}

class QueryRunTest : public EngineTest {};

} // namespace

TEST_F(QueryRunTest, ExecuteAndExecuteOnLayerSendTheirTexts)
{
    Compositing::Composite& composite = makeComposite();
    composite.addCommand("setThing", giveBack);
    Orvex::Query query("setThing");
    query.setInt("id", 3).setBool("visible", true);
    ASSERT_TRUE(query.execute(composite.getId(), false));
    // The single answer arrives unwrapped from its results array and ends with the writer's
    // newline.
    EXPECT_EQ("{\"got\":{\"id\":3,\"visible\":true}}\n", query.result);

    // Raw json text replaces the typed parameters.
    composite.addCommand("executeOnLayerProbe", giveBack);
    // Despite its prefix this is an ordinary command registered on the composite, and it is run
    // with execute.
    Orvex::Query wrapped("executeOnLayerProbe");
    wrapped.json = "{\"k\":1}";
    ASSERT_TRUE(wrapped.execute(composite.getId(), false));
    EXPECT_EQ("{\"got\":{\"k\":1}}\n", wrapped.result);
    // A second run replaces the first answer: here with the refusal of a composite without layers.
    const std::string refused = "{\"error\":\"executeOnLayer refused: the composite has no layers.\"}\n";
    // The query still holds the answer of its first run; the refusal has to replace that text, not
    // follow it.
    EXPECT_FALSE(query.executeOnLayer(composite.getId(), 7, false, false));
    EXPECT_EQ(refused, query.result);
    // The wrapper with both flags is read as a command (a text it could not read answers otherwise).
    EXPECT_FALSE(query.executeOnLayer(composite.getId(), 7, true, true));
    // The same refusal as without the flags shows that the wrapped text was understood and failed
    // only for want of layers.
    EXPECT_EQ(refused, query.result);
}
