// The oblique photograph service in a started engine against a provider on the loopback
// interface: one FindOblique request at a time, none while the eye stays in the photograph, a
// new answer once it leaves, whose tiles then replace the first photograph's; the token stays
// out of every log line.
#include "Orvex/Orvex.h"
#include "Resource/ResourceManager.h"
#include "Threading/Clock.h"
#include "support/FakeRenderSystem.h"
#include "support/LoopbackHttpServer.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using testsupport::LoopbackHttpServer;

namespace {

constexpr int64_t kWaitMs = 20000;

// An answer with one north photograph of 1024 x 1024 pixels over [x0, x0 + 100] by [0, 100].
LoopbackHttpServer::Reply answer(const std::string& id, double x0, bool stall = false)
{
    auto n = [](double v) { return std::to_string(v); };
    LoopbackHttpServer::Reply reply;
    reply.body = "<a><metadata><getIdOblique>" + id +
                 "</getIdOblique><ImageCols>1024</ImageCols><ImageRows>1024</ImageRows><ulx>" + n(x0) +
                 "</ulx><uly>100</uly><urx>" + n(x0 + 100) + "</urx><ury>100</ury><llx>" + n(x0) +
                 "</llx><lly>0</lly><lrx>" + n(x0 + 100) + "</lrx><lry>0</lry></metadata></a>";
    reply.stall = stall;
    return reply;
}

class ObliqueLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        executor = &testsupport::startEngine();
        executor->take();
        ASSERT_TRUE(server.start());
        id = Orvex::createComposite();
        Orvex::setCompositeWindow(id, 0, 0, 256, 256);
    }
    void TearDown() override
    {
        Orvex::destroyComposite(id);
        server.stop();
    }

    void execute(const std::string& query)
    {
        std::string out;
        EXPECT_TRUE(Orvex::execute(id, query, out)) << query << " " << out;
    }

    void look(double x0)
    {
        execute(R"({"executeOnLayer": {"id": 1, "query": {"setDisplayBoundingBox": {"aabb-min-x": )" +
                std::to_string(x0 + 40) + R"(, "aabb-min-y": 40, "aabb-max-x": )" + std::to_string(x0 + 60) +
                R"(, "aabb-max-y": 60}}}})");
    }

    size_t count(const std::string& path, const std::string& queryPart = "")
    {
        size_t n = 0;
        for (const LoopbackHttpServer::Received& r : server.requests())
            n += r.path == path && r.query.find(queryPart) != std::string::npos ? 1 : 0;
        return n;
    }

    // Frames until `done` holds or the time limit passes.
    template <class Done>
    bool renderUntil(Done done)
    {
        const int64_t end = Threading::getTimeMs() + kWaitMs;
        while (Threading::getTimeMs() < end) {
            Orvex::render(id);
            if (done())
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    testsupport::RecordingExecutor* executor = nullptr;
    LoopbackHttpServer server;
    int id = 0;
};

} // namespace

TEST_F(ObliqueLoopback, OneAnswerAtATimeAndANewOneOutsideThePhotograph)
{
    testsupport::StdoutCapture capture;
    server.setReply("/ob/FindOblique", answer("N1", 0.0, true));
    server.setReply("/ob/GetObliqueTile", LoopbackHttpServer::Reply());
    execute(R"({"setProjection": {"projection": "EPSG:3857"}})");
    execute(R"({"createLayer": {"type": "BlomObliqueService", "id": 2}})");
    execute(R"({"executeOnLayer": {"id": 2, "query": {"configure": {"user-token": "tok-s3cret", "servers": [{"urls": [")" +
            server.url("/ob/") + R"("]}]}}}})");
    execute(R"({"createLayer": {"type": "Map2D", "id": 1}})");
    execute(R"({"setLayerUpdateRate": {"id": 1, "update-rate": 0}})");
    execute(R"({"executeOnLayer": {"id": 1, "query": {"setMapType": {"type": 1}}}})");
    look(0.0);

    // While the first answer is pending, moving far away asks nothing more.
    ASSERT_TRUE(renderUntil([&] { return count("/ob/FindOblique") > 0; }));
    for (double x : {5000.0, -3000.0, 0.0}) {
        look(x);
        for (int i = 0; i < 5; ++i)
            Orvex::render(id);
    }
    EXPECT_EQ(1u, count("/ob/FindOblique"));
    server.releaseStalled();
    server.setReply("/ob/FindOblique", answer("N1", 0.0));

    ASSERT_TRUE(renderUntil([&] { return count("/ob/GetObliqueTile", "id=N1&") > 0; }));
    // Inside the photograph: no new question.
    look(20.0);
    for (int i = 0; i < 10; ++i)
        Orvex::render(id);
    EXPECT_EQ(1u, count("/ob/FindOblique"));

    // Outside it: a new answer, and its photograph's tiles.
    server.setReply("/ob/FindOblique", answer("N2", 1000.0));
    look(1000.0);
    ASSERT_TRUE(renderUntil([&] { return count("/ob/GetObliqueTile", "id=N2&") > 0; }));
    EXPECT_EQ(2u, count("/ob/FindOblique"));
    // Tile requests of the first photograph sent before the switch may still be on their way to
    // the server: count once the resource manager has settled every job.
    ASSERT_TRUE(renderUntil([] {
        const Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
        return !manager || !manager->hasJobs(-1);
    }));
    const size_t firstPhotograph = count("/ob/GetObliqueTile", "id=N1&");
    for (int i = 0; i < 10; ++i)
        Orvex::render(id);
    EXPECT_EQ(firstPhotograph, count("/ob/GetObliqueTile", "id=N1&"));

    EXPECT_FALSE(capture.contains("tok-s3cret"));
}
