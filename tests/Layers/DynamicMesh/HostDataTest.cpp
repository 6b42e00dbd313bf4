// Host data requests on their own: which virtual source accepts a request, the order in which
// registered executors are asked and who gets the release, and the typed-array decoder.
#include "DynamicMesh/ArrayLoader.h"
#include "MeshFixture.h"
#include "Resource/Job.h"
#include "Resource/SourceVirtual.h"

#include <gtest/gtest.h>

namespace {

using Foundation::SharedPtr;

// Two executors registered one after the other, each answering as the test says; every
// call goes into one shared log, in order.
struct Log {
    // Grows in call order across both executors, so one comparison of the whole list checks who
    // was asked, in what order, and who released.
    std::vector<std::string> calls;
};
// The log is a function-local static that outlives each test body, so every scenario has to clear
// it before loading or it would compare against entries left from the one before.
Log& callLog()
{
    static Log log;
    return log;
}

// Stands in for a host. It records a load before deciding whether to serve it, so a refusal shows
// up in the log as well. The three other overrides do nothing.
class ScriptedExecutor : public Orvex::ICallbackExecutor {
public:
    explicit ScriptedExecutor(std::string label) : m_label(std::move(label)) {}
    void callback(int, const std::string&) override {}
    void flushCallbacks() override {}
    void requestRender(int) override {}
    bool loadData(Orvex::DataRequest& request) override
    {
        // Other names are declined without a log entry. The executors stay registered once the
        // test has run, so this filter keeps them from serving or recording requests made
        // elsewhere in the same process.
        if (request.name != "scripted")
            return false;
        callLog().calls.push_back(m_label + " load " + std::to_string(request.compositeId));
        if (!serves)
            return false;
        request.data = reinterpret_cast<const uint8_t*>(kBytes);
        request.size = 4;
        return true;
    }
    // Logs only the label, since the question is which executor gets the release. There is nothing
    // to free: the bytes handed out are a static literal.
    void releaseData(Orvex::DataRequest& request) override
    {
        if (request.name == "scripted")
            callLog().calls.push_back(m_label + " release");
    }
    // Switched between scenarios on the same registered object, because the order of registration
    // is fixed after the first run.
    bool serves = false;
    static constexpr const char* kBytes = "mArr";

private:
    std::string m_label;
};

// Builds a job that asks for the scripted array. The owner id goes into the handler, not into the
// request: the load has to carry it over as the composite id, which is why owner 12 is expected in
// the log as "load 12".
SharedPtr<Resource::Job> jobFor(int32_t sourceId, int32_t owner = 9)
{
    SharedPtr<Resource::Job> job(new Resource::Job());
    job->handler.reset(new DynamicMesh::ArrayLoader());
    job->handler->ownerId.store(owner);
    SharedPtr<Orvex::DataRequest> request(new Orvex::DataRequest());
    request->name = "scripted";
    request->type = Orvex::DataRequest::MeshArray;
    request->sourceId = sourceId;
    job->options.dataRequest = request;
    return job;
}

TEST(HostData, AVirtualSourceTakesRequestsForItsIdOrForAny)
{
    // The source has id 1: a request for source 2 is refused, one for 1 fits, and -1 stands for
    // any source.
    Resource::SourceVirtual::Setting setting;
    setting.id = 1;
    Resource::SourceVirtual source(setting);
    EXPECT_FALSE(source.canLoad(jobFor(2)));
    EXPECT_TRUE(source.canLoad(jobFor(1)));
    EXPECT_TRUE(source.canLoad(jobFor(-1)));
    // The id is the accepting -1 here, so the absent data request is the only possible ground for
    // the refusal.
    SharedPtr<Resource::Job> plain = jobFor(-1);
    plain->options.dataRequest.reset();
    EXPECT_FALSE(source.canLoad(plain));
}

TEST(HostData, ExecutorsAreAskedInOrderAndTheServingOneReleases)
{
    // Both executors are kept in statics and never deleted, since they stay registered. The static
    // initialiser below runs once per process, so repeating the test does not register them twice
    // and double the log entries.
    static ScriptedExecutor* first = new ScriptedExecutor("first");
    static ScriptedExecutor* second = new ScriptedExecutor("second");
    static const bool registered = [] {
        Orvex::registerCallbackExecutor(first);
        Orvex::registerCallbackExecutor(second);
        return true;
    }();
    ASSERT_TRUE(registered);
    Resource::SourceVirtual::Setting setting;
    Resource::SourceVirtual source(setting);

    callLog().calls.clear();
    first->serves = false;
    second->serves = true;
    SharedPtr<Resource::Job> job = jobFor(-1, 12);
    ASSERT_TRUE(source.load(job));
    // The request carries the loading composite's id; the bytes were copied before the release.
    EXPECT_EQ(callLog().calls, (std::vector<std::string>{"first load 12", "second load 12", "second release"}));
    std::string bytes;
    job->data.copyTo(bytes);
    EXPECT_EQ(bytes, "mArr");

    // With the first executor serving, the second must not be asked at all, and the release goes
    // to the first.
    callLog().calls.clear();
    first->serves = true;
    ASSERT_TRUE(source.load(jobFor(-1)));
    EXPECT_EQ(callLog().calls, (std::vector<std::string>{"first load 9", "first release"}));

    // When nobody serves, both are asked, the load fails and no release may follow, as there are
    // no bytes to give back.
    callLog().calls.clear();
    first->serves = false;
    second->serves = false;
    EXPECT_FALSE(source.load(jobFor(-1)));
    EXPECT_EQ(callLog().calls, (std::vector<std::string>{"first load 9", "second load 9"}));
}

TEST(HostData, ArrayBlobsDecodeOrGoToTheNextSource)
{
    const uint32_t index = 6;
    // A well-formed blob: element type 3, one element, four bytes of data, first element index 2.
    // The damaged cases are derived from it, so each differs in one respect.
    const std::string good = meshtest::blob(3, 1, &index, 4, 2);
    std::string badMagic = good;
    badMagic[3] = 'x';
    // Empty bytes count as a successful load of an empty array, and a count of 0 keeps its type 3.
    // A count of 2 over four bytes of data, a changed magic or a blob cut to 12 bytes passes the
    // job on to the next source, with the array still at type 5 and count 0.
    struct Case {
        std::string bytes;
        Resource::LoadState state;
        uint32_t type;
        uint32_t count;
    } const cases[] = {
        {"", Resource::LoadStateLoaded, 5, 0},
        {meshtest::blob(3, 0, nullptr, 0), Resource::LoadStateLoaded, 3, 0},
        {good, Resource::LoadStateLoaded, 3, 1},
        {badMagic, Resource::LoadStateNextSource, 5, 0},
        {meshtest::blob(3, 2, &index, 4), Resource::LoadStateNextSource, 5, 0},
        {good.substr(0, 12), Resource::LoadStateNextSource, 5, 0},
    };
    for (const Case& c : cases) {
        // A fresh loader for each case, so a type or count left by an earlier blob cannot pass for
        // the result.
        DynamicMesh::ArrayLoader loader;
        Resource::Job job;
        job.data.assign(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(loader.onLoad(job), c.state) << c.bytes.size();
        EXPECT_EQ(loader.array.elementType, c.type) << c.bytes.size();
        EXPECT_EQ(loader.array.elementCount, c.count) << c.bytes.size();
    }
    DynamicMesh::ArrayLoader loader;
    Resource::Job job;
    job.data.assign(good.data(), static_cast<uint32_t>(good.size()));
    loader.onLoad(job);
    EXPECT_EQ(loader.array.firstElementIndex, 2u);
    // The single index 6 as a little-endian 32-bit word: the header is gone and only element data
    // remains.
    EXPECT_EQ(loader.array.bytes, (std::vector<uint8_t>{6, 0, 0, 0}));
    EXPECT_FALSE(loader.requiresRenderThread());
}

} // namespace
