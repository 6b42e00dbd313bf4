// The query dispatch shared by composites and layers.
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

namespace {

// Checks how a JSON query is turned into command calls: the order they run in, what lands in the
// results, and what happens with unknown, duplicate or throwing commands. Recorder supplies
// handlers that log their names, so a test can compare the calls made with the answers returned.
// The same dispatch is exercised through a composite, a bare command table and a layer. Commands
// have to be registered before execute is called, or they count as unknown.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value, false)) << text;
    return value;
}

std::string compact(const Json::Value& value)
{
    Json::FastWriter writer;
    std::string text = writer.write(value);
    // Drops the newline that FastWriter puts at the end.
    text.pop_back();
    return text;
}

// Commands "a", "b", "c" log their name and answer {"ran": name}; "quiet" answers nothing.
struct Recorder {
    std::vector<std::string> order;
    Compositing::CommandHandler handler(const std::string& name)
    {
        // The handler captures this, so the Recorder must still exist, at the same address,
        // whenever a command is run. For "quiet" the answer stays untouched, and the dispatcher
        // then adds no entry to the results.
        return [this, name](const Json::Value&, Json::Value& answer, Json::Value&) {
            order.push_back(name);
            if (name != "quiet")
                answer["ran"] = name;
            return true;
        };
    }
};

TEST(Dispatch, QueryShapesRunInTheirOrder)
{
    // JsonCpp keeps object members sorted by key, so c, a, b runs as a, b, c, while an array keeps
    // its written order. An unknown name makes the whole query false and adds an error, but the
    // known commands still run. A bare number holds no command and counts as success.
    const struct {
        const char* query;
        const char* order;
        bool result;
        const char* results;
    } cases[] = {
        {R"({"c": 1, "a": 2, "b": 3})", "a b c", true, R"([{"ran":"a"},{"ran":"b"},{"ran":"c"}])"},
        {R"([{"c": 1}, {"a": 1}])", "c a", true, R"([{"ran":"c"},{"ran":"a"}])"},
        {R"({"": {"b": 1, "a": 1}})", "a", true, R"([{"ran":"a"}])"},
        {R"({"zzz": 1, "b": 1, "quiet": 1})", "b quiet", false,
         R"([{"ran":"b"},[{"error":"unknown command \"zzz\"."}]])"},
        {R"([{}, {"a": 1}])", "a", true, R"([{"ran":"a"}])"},
        {R"(17)", "", true, R"([])"},
    };
    for (const auto& c : cases) {
        // Composite and recorder are new for each row, so the logged order belongs to one query.
        Compositing::Composite composite(900, 1);
        Recorder recorder;
        for (const char* name : {"a", "b", "c", "quiet"})
            composite.addCommand(name, recorder.handler(name));
        Json::Value results(Json::arrayValue);
        EXPECT_EQ(composite.execute(parse(c.query), results), c.result) << c.query;
        std::string order;
        for (const std::string& name : recorder.order)
            order += (order.empty() ? "" : " ") + name;
        EXPECT_EQ(order, c.order) << c.query;
        EXPECT_EQ(compact(results), c.results) << c.query;
        composite.shutdown();
    }
}

TEST(Dispatch, TheNamesAQueryRunsAndThoseATableFound)
{
    const struct {
        const char* query;
        const char* names;
    } cases[] = {
        {R"({"c": 1, "a": 2, "zzz": 3})", "a c zzz"},
        {R"([{"c": 1}, {"a": 1}, {}, 5])", "a c"},
        {R"({"": {"b": 1, "a": 1}})", "a"},
        {R"(17)", ""},
    };
    for (const auto& c : cases) {
        std::string names;
        // The names come from the query alone, with no table consulted, so the unregistered zzz is
        // listed. They come out sorted, not in run order: c then a gives "a c". The empty object
        // and the number 5 contribute nothing.
        for (const std::string& name : Compositing::CommandTable::commandNames(parse(c.query)))
            names += (names.empty() ? "" : " ") + name;
        EXPECT_EQ(names, c.names) << c.query;
    }

    Compositing::CommandTable table;
    Recorder recorder;
    table.add("a", recorder.handler("a"));
    Json::Value results(Json::arrayValue);
    // Records names for as long as it exists, without being passed to the table or the dispatch.
    // The inner block adds a second recorder to show that they nest.
    Compositing::CommandTable::FoundNames outer;
    {
        Compositing::CommandTable::FoundNames inner;
        // Dispatch is handed a callback, not a table. It is the lookup inside table.call that gets
        // the name noted.
        Compositing::CommandTable::dispatch(parse(R"({"a": 1, "zzz": 1})"), results,
                                            [&table](const std::string& name, const Json::Value& params,
                                                     Json::Value& answer, Json::Value& res) {
                                                return table.call(name, params, answer, res);
                                            });
        EXPECT_TRUE(inner.contains("a"));
        // zzz was asked for, but the table has no handler for it, so it is not noted as found.
        EXPECT_FALSE(inner.contains("zzz"));
    }
    // Both recorders saw it; once the inner one is gone, calls are noted in the outer alone.
    EXPECT_TRUE(outer.contains("a"));
    Json::Value answer;
    // Calling the table directly, without dispatch, does not record an unknown name either.
    table.call("zzz", Json::Value(), answer, results);
    EXPECT_FALSE(outer.contains("zzz"));
}

TEST(Dispatch, DuplicateRegistrationKeepsTheFirstHandler)
{
    Compositing::Composite composite(901, 1);
    Recorder first;
    // Both handlers would log the same name, so separate recorders are needed to tell which one
    // ran.
    Recorder second;
    composite.addCommand("a", first.handler("a"));
    composite.addCommand("a", second.handler("a"));
    Json::Value results(Json::arrayValue);
    EXPECT_TRUE(composite.execute(parse(R"({"a": {}})"), results));
    EXPECT_EQ(first.order.size(), 1u);
    EXPECT_TRUE(second.order.empty());
    composite.shutdown();
}

class CommandLayer : public Compositing::IBaseLayer {
public:
    explicit CommandLayer(int32_t id) : IBaseLayer(id) {}
    void registerCommands() override { addCommand("echo", &CommandLayer::echo); }
    // Fills the answer before deciding success, so a test can see that a failed command still
    // delivers what it wrote.
    bool echo(const Json::Value& params, Json::Value& answer, Json::Value&)
    {
        answer["echo"] = params;
        return params.isObject();
    }
};

TEST(Dispatch, LayersShareTheDispatch)
{
    CommandLayer layer(3);
    Json::Value results(Json::arrayValue);
    EXPECT_FALSE(layer.execute(parse(R"({"echo": {}})"), results)) << "commands exist only once registered";
    layer.registerCommands();
    // Starts again from an empty array, so the comparison covers the next query alone.
    results = Json::Value(Json::arrayValue);
    // The 5 is not an object, so echo fails but its answer is kept. The unknown "other" leaves no
    // error entry here, whereas a composite reports one.
    EXPECT_FALSE(layer.execute(parse(R"({"echo": 5, "other": 1})"), results));
    EXPECT_EQ(compact(results), R"([{"echo":5}])");
    results = Json::Value(Json::arrayValue);
    EXPECT_TRUE(layer.execute(parse(R"([{"echo": {"k": 1}}])"), results));
    EXPECT_EQ(compact(results), R"([{"echo":{"k":1}}])");
}

TEST(Dispatch, AHandlerThatThrowsFailsItsCommandAndTheRestRun)
{
    // The JSON library's typed accessors throw on text, negative and huge values.
    const char* values[] = {R"("seven")", "-1", "1e20"};
    for (const char* value : values) {
        Compositing::Composite composite(902, 1);
        Recorder recorder;
        composite.addCommand("a", recorder.handler("a"));
        composite.addCommand("count", [](const Json::Value& params, Json::Value& answer, Json::Value&) {
            // asUInt throws for all three values: text is not convertible, and -1 and 1e20 are
            // outside the unsigned range.
            answer["count"] = params["n"].asUInt();
            return true;
        });
        // Must exist before execute, because the failure is reported on standard output and not in
        // the results.
        testsupport::StdoutCapture capture;
        Json::Value results(Json::arrayValue);
        const std::string query = std::string(R"([{"count": {"n": )") + value + R"(}}, {"a": 1}])";
        // One failing command makes the whole query false, yet "a" after it still runs and is the
        // sole entry in the results.
        EXPECT_FALSE(composite.execute(parse(query), results)) << value;
        EXPECT_EQ(compact(results), R"([{"ran":"a"}])") << value;
        EXPECT_NE(capture.text().find("command \"count\" failed"), std::string::npos) << capture.text();
        composite.shutdown();
    }
}

} // namespace
