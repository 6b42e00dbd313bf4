// libFuzzer target over typed-array blobs as the dynamic mesh layer takes them: the first byte
// chooses the array name (low bits), whether the blob is applied as a load or written as an
// update (bit 7) and whether the mesh is emptied first (bit 6); the rest is the blob, decoded
// by the array loader and handed to a layer of an engine started on a headless GL context,
// with a frame drawn after each.
#include "Compositing/Composite.h"
#include "DynamicMesh/ArrayLoader.h"
#include "DynamicMesh/DynamicMeshLayer.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/Orvex.h"
#include "Resource/Job.h"
#include "platform/gl/EglContext.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class QuietExecutor : public Orvex::ICallbackExecutor {
public:
    void callback(int, const std::string&) override {}
    void flushCallbacks() override {}
    void requestRender(int) override {}
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}
};

const char* const kNames[] = {"coloredvertices", "pointvertices",      "texturedvertices",
                              "edgeindices",     "triangleindices",    "triangletextureids",
                              "normals",         "coloredvertices"};

int g_composite = -1;
DynamicMesh::DynamicMeshLayer* g_layer = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static platform::gl::EglContext gl;
    static QuietExecutor executor;
    if (!gl.create(64, 64) || !Orvex::initialize("{\"httpSourceEnable\": false}", &executor))
        return 0;
    g_composite = Orvex::createComposite();
    Orvex::setCompositeWindow(g_composite, 0, 0, 64, 64);
    std::string answer;
    Orvex::execute(g_composite, "{\"createLayer\": {\"type\": \"DynamicMesh\", \"id\": 1}}", answer);
    // Two textures, so that triangles split into parts.
    Orvex::execute(g_composite,
                   "{\"executeOnLayer\": {\"id\": 1, \"query\": {\"requestMeshLoad\": {\"textures\": ["
                   "{\"name\": \"a\", \"projected\": false, \"transform\": [1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]},"
                   "{\"name\": \"b\", \"projected\": true, \"transform\": [1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}]}}}}",
                   answer);
    if (Compositing::Composite* composite = Orvex::getCompositeRegistry()->find(g_composite))
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers())
            if (auto* mesh = dynamic_cast<DynamicMesh::DynamicMeshLayer*>(layer))
                g_layer = mesh;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_layer || size < 1 || size > (1u << 20))
        return 0;
    const uint8_t choice = data[0];
    Resource::Job job;
    job.data.assign(data + 1, static_cast<uint32_t>(size - 1));
    DynamicMesh::ArrayLoader loader;
    if (loader.onLoad(job) != Resource::LoadStateLoaded)
        return 0;
    if (choice & 0x40)
        g_layer->releaseResources();
    const std::string name = kNames[choice & 7];
    if (choice & 0x80)
        g_layer->updateArray(name, loader.array);
    else
        g_layer->applyArray(name, loader.array);
    Orvex::render(g_composite);
    return 0;
}
