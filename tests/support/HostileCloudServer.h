// A hostile point-cloud server on the loopback interface, for the test and the benchmark that hold
// the point-cloud layer to its memory budget: a view of 64 tiles, each as large as a reply may be
// and holding as many points as a block may (partly random, so they are real memory), and 16 more
// whose replies never end; or, for a moving camera, views that each list 1,024 new such tiles.
// Its users link zlib.
#pragma once
#include "support/CloudTileWriter.h"
#include "support/LoopbackHttpServer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class HostileCloudServer {
public:
    // The point-cloud layer's tile budget.
    static constexpr uint64_t kBudget = 256ull * 1024 * 1024;

    // Sets the tiles' replies and starts; false when it could not start or a tile came out larger
    // than a reply may be.
    bool start()
    {
        const std::string tile = largestTile();
        if (tile.empty())
            return false;
        for (uint32_t i = 0; i < 80; ++i) {
            m_keys.push_back({10, i, i, 0});
            const std::string path = "/get-node-ecef/10/" + std::to_string(i) + "/" + std::to_string(i) + "/0";
            if (i < 64) {
                server.setReply(path, LoopbackHttpServer::Reply(200, tile));
            } else {
                LoopbackHttpServer::Reply endless(200);
                endless.generatedBytes = int64_t(1) << 40;
                endless.chunked = true;
                server.setReply(path, endless);
            }
        }
        return server.start();
    }

    // A server for a moving camera: the view answers, in turn, list `views` times 1,024 tiles
    // no answer listed before, and every tile is of the largest size. False as start.
    bool startMoving(uint32_t views)
    {
        const std::string tile = largestTile();
        if (tile.empty())
            return false;
        std::vector<LoopbackHttpServer::Reply> answers;
        for (uint32_t view = 0; view < views; ++view) {
            std::vector<std::array<uint32_t, 4>> keys;
            for (uint32_t i = 0; i < 1024; ++i)
                keys.push_back({10, view * 1024 + i, i, 0});
            answers.emplace_back(200, cloudViewReply(keys));
        }
        server.setRepliesUnder("/make-view-from-location/", answers);
        server.setRepliesUnder("/get-node-ecef/", {LoopbackHttpServer::Reply(200, tile)});
        return server.start();
    }

    // The render tool's script for startMoving: the camera as in script(), then panned 3 km east
    // `pans` times, each pan once the layer may ask again (a view query at most every 4 s) and
    // while the tiles of the last view are still coming.
    std::string movingScript(int pans)
    {
        std::string text = script(3000);
        for (int pan = 1; pan <= pans; ++pan) {
            // 3 km of longitude at the equator.
            const double longitude = pan * 3000.0 / 111319.49;
            text += "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"setPosition\": {\"longitude\": " +
                    std::to_string(longitude) + ", \"latitude\": 0, \"height\": 7000}}}}\n"
                    "advance 4100\n"
                    "idle 1500\n";
        }
        return text + "idle 60000\n";
    }

    // The render tool's script: a fly-over camera 7 km up and a point-cloud layer on this server,
    // waited for up to `idleMs` (two minutes).
    std::string script(int idleMs = 120000)
    {
        return "{\"setProjection\": {\"projection\": \"EPSG:3857\"}}\n"
               "{\"createLayer\": {\"type\": \"CloudPointInput\", \"id\": 2, \"priority\": 0}}\n"
               "{\"executeOnLayer\": {\"id\": 2, \"query\": {\"setPosition\": {\"height\": 7000}}}}\n"
               "render\n"
               "{\"createLayer\": {\"type\": \"CloudPoint\", \"id\": 1, \"priority\": 1}}\n"
               "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"configure\": {\"base-url\": \"" +
               server.url("") + "\"}}}}\n"
                                "idle " + std::to_string(idleMs) + "\n";
    }

    // After a run of the script without a view (the query answered 404): the view's path, asked
    // by that run, answered from now on with the tiles' keys. False when no view was asked for.
    bool serveView()
    {
        std::string viewPath;
        for (const LoopbackHttpServer::Received& request : server.requests())
            if (request.path.find("/make-view-from-location/") == 0)
                viewPath = request.path;
        if (viewPath.empty())
            return false;
        server.setReply(viewPath, LoopbackHttpServer::Reply(200, cloudViewReply(m_keys)));
        return true;
    }

    LoopbackHttpServer server;

private:
    // A tile as large as a reply may be, holding as many points as a block may; empty when it
    // came out larger than a reply may be.
    static std::string largestTile()
    {
        const uint32_t count = (10000000 - 84) / 19;
        // Points in a unit box: 12 bytes of position, 3 of colour and 4 more each, partly random
        // so the block stays below the 5 MB a compressed reply may have.
        std::string block;
        for (double v : {0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0})
            appendLittle(block, v);
        appendLittle(block, count);
        uint32_t state = 7;
        const size_t randomBytes = size_t(count) * 19 * 45 / 100;
        for (size_t i = 0; i < size_t(count) * 19; ++i) {
            state = state * 1664525u + 1013904223u;
            block += i < randomBytes ? static_cast<char>(state >> 24) : '\0';
        }
        std::string tile = cloudTileReply(block);
        return tile.size() < 5000008u ? tile : std::string();
    }

    std::vector<std::array<uint32_t, 4>> m_keys;
};

} // namespace testsupport
