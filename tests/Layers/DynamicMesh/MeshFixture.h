// A dynamic mesh layer on a bare composite, on a real device: its resource loads go to the
// fixture's source, where requests that carry host data requests are served by a real
// virtual source asking the registered host executor below, and the others from a table of
// files. Frames are drawn with identity matrices, so mesh coordinates are clip coordinates.
#pragma once
#include "ModelFixture.h"

#include "Compositing/Composite.h"
#include "DynamicMesh/DynamicMeshLayer.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/DataRequest.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/ThreadSlots.h"
#include "RendererFixture.h"
#include "Render/RenderList.h"
#include "Resource/SourceVirtual.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace meshtest {

// The host: serves the names of its table (arrays and textures alike), keeps every callback
// and remembers what it was asked and what it released. Registered once, on first use.
class HostExecutor : public Orvex::ICallbackExecutor {
public:
    static HostExecutor& instance()
    {
        static HostExecutor* host = [] {
            auto* made = new HostExecutor();
            Orvex::registerCallbackExecutor(made);
            return made;
        }();
        return *host;
    }
    void callback(int, const std::string& json) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        Json::Value value;
        Json::Reader().parse(json, value);
        callbacks.push_back(value);
    }
    void flushCallbacks() override {}
    void requestRender(int) override {}
    bool loadData(Orvex::DataRequest& request) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(request);
        const auto found = table.find(request.name);
        if (found == table.end())
            return false;
        request.data = reinterpret_cast<const uint8_t*>(found->second.data());
        request.size = static_cast<int32_t>(found->second.size());
        return true;
    }
    void releaseData(Orvex::DataRequest& request) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        released.push_back(request.name);
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        table.clear();
        callbacks.clear();
        asked.clear();
        released.clear();
    }
    // The names of the "loadingInformation" callbacks since the last call.
    std::vector<std::string> loaded()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> names;
        for (const Json::Value& value : callbacks)
            if (value["action"].asString() == "loadingInformation")
                names.push_back(value["loadingComplete"]["name"][0].asString());
        callbacks.clear();
        return names;
    }

    std::mutex mutex;
    std::map<std::string, std::string> table;
    std::vector<Json::Value> callbacks;
    std::vector<Orvex::DataRequest> asked;
    std::vector<std::string> released;
};

// An "mArr" blob of `count` elements of `type` starting at element `first`.
inline std::string blob(uint32_t type, uint32_t count, const void* elements, size_t bytes, uint32_t first = 0)
{
    const uint32_t header[5] = {0, 0, type, count, first};
    std::string out(reinterpret_cast<const char*>(header), sizeof header);
    std::memcpy(&out[0], "mArr", 4);
    out.append(reinterpret_cast<const char*>(elements), bytes);
    return out;
}
inline std::string indexBlob(const std::vector<uint32_t>& indices, uint32_t type = 3)
{
    return blob(type, static_cast<uint32_t>(indices.size()), indices.data(), indices.size() * 4);
}
struct ColouredVertex {
    uint32_t colour;
    float x, y, z;
};
inline std::string vertexBlob(const std::vector<ColouredVertex>& vertices, uint32_t first = 0)
{
    return blob(0, static_cast<uint32_t>(vertices.size()), vertices.data(), vertices.size() * 16, first);
}

class MeshFixture : public modelstest::ModelFixture {
protected:
    static constexpr int32_t kCompositeId = 7;
    static constexpr int32_t kLayerId = 3;
    static constexpr uint32_t kRed = 0xFF0000FFu;
    static constexpr uint32_t kGreen = 0xFF00FF00u;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ModelFixture::SetUp());
        Orvex::markEngineThread();
        HostExecutor::instance().clear();
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setViewport(0, 0, kWidth, kHeight);
        layer = new DynamicMesh::DynamicMeshLayer(kLayerId);
        layer->setTypeName("DynamicMesh");
        layer->setName("m1");
        layer->setComposite(composite.get());
        composite->getAttachedLayers().push_back(layer);
        composite->getLayers().push_back(layer);
        layer->registerCommands();
    }
    void TearDown() override
    {
        composite->shutdown();
        composite.reset();
        HostExecutor::instance().clear();
        ModelFixture::TearDown();
    }

    HostExecutor& host() { return HostExecutor::instance(); }

    bool run(const std::string& command, const std::string& params)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        return layer->callCommand(command, value, answer, results);
    }
    // The text of the answer's first error record.
    std::string error() const
    {
        if (answer.isArray())
            for (const Json::Value& record : answer)
                if (record.isMember("error"))
                    return record["error"].asString();
        return "";
    }

    // Serves pending loads until nothing is left: data requests through the virtual source
    // (id 1) and the host, other URLs from `files` (a missing one fails). With `hold`, a data
    // request the host has no entry for stays pending, as if its data had not come yet.
    void serve(const std::map<std::string, std::string>& files = {}, bool hold = false)
    {
        Resource::SourceVirtual::Setting setting;
        setting.id = 1;
        Resource::SourceVirtual virtualSource(setting);
        for (int round = 0; round < 10 && manager().jobCount(-1) > 0; ++round) {
            manager().update(-1, true);
            for (size_t i = 0; i < source->pending.size();) {
                const Foundation::SharedPtr<Resource::Job> job = source->pending[i];
                const Orvex::DataRequest* request = job->options.dataRequest.get();
                if (hold && request && !host().table.count(request->name)) {
                    ++i;
                    continue;
                }
                std::string bytes;
                if (request) {
                    if (virtualSource.canLoad(job) && virtualSource.load(job))
                        job->data.copyTo(bytes);
                } else if (files.count(job->options.url)) {
                    bytes = files.at(job->options.url);
                }
                std::swap(source->pending[i], source->pending.front());
                source->finishNext(bytes);
            }
            manager().update(-1, true);
            resourcetest::decodeAll(manager());
            manager().update(-1, true);
            if (hold)
                break;
        }
    }
    // One update of the layer (the composite runs it on its 10 ms timer).
    void update()
    {
        Compositing::LayerFrameContext context;
        layer->update(context);
    }
    // Updates until no load is pending; the arrays applied, in order.
    std::vector<std::string> applyAll(const std::map<std::string, std::string>& files = {})
    {
        serve(files);
        for (int i = 0; i < 20; ++i)
            update();
        return host().loaded();
    }
    // The layer's drawables in one frame on black.
    void draw()
    {
        list.clear();
        Compositing::LayerFrameContext context;
        context.renderList = &list;
        layer->render(context);
        // Every frame has a renderer of its own: a shader index cached by an earlier one is stale.
        for (Render::RenderItem& item : list.items)
            if (auto* cloud = dynamic_cast<Render::RenderableLineCloud*>(item.renderable))
                cloud->shaderIndex = -1;
        drawList(list, rendertest::RendererFixture::camera());
    }
    // RGB of a pixel, (0, 0) at the bottom left.
    static std::vector<int> rgb(int x, int y)
    {
        const std::array<uint8_t, 4> p = pixelAt(x, y);
        return {p[0], p[1], p[2]};
    }
    static std::vector<int> black() { return {0, 0, 0}; }

    std::unique_ptr<Compositing::Composite> composite;
    DynamicMesh::DynamicMeshLayer* layer = nullptr;
    Render::RenderList list;
    Json::Value answer;
};

} // namespace meshtest
