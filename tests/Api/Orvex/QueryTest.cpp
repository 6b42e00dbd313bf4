// The query builder's JSON text.
#include "EngineFixture.h"
#include "Orvex/Query.h"

#include <functional>
#include <gtest/gtest.h>
#include <json/json.h>

namespace {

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
    }
}

namespace {

bool giveBack(const Json::Value& params, Json::Value& answer, Json::Value&)
{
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
    EXPECT_EQ("{\"got\":{\"id\":3,\"visible\":true}}\n", query.result);

    // Raw json text replaces the typed parameters.
    composite.addCommand("executeOnLayerProbe", giveBack);
    Orvex::Query wrapped("executeOnLayerProbe");
    wrapped.json = "{\"k\":1}";
    ASSERT_TRUE(wrapped.execute(composite.getId(), false));
    EXPECT_EQ("{\"got\":{\"k\":1}}\n", wrapped.result);
    EXPECT_FALSE(query.executeOnLayer(composite.getId(), 7, false, false));
    EXPECT_EQ("[]\n", query.result); // a second run replaces the first answer
}
