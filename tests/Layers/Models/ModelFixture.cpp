// Set-up of the model reader tests.
#include "ModelFixture.h"

#include "RendererFixture.h"

#include "Orvex/ThreadSlots.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/RenderList.h"
#include "Render/RenderableMesh.h"
#include "Render/RenderOptions.h"

#include <GLES2/gl2.h>

#include <memory>

namespace modelstest {

// The order matters: the handlers are cancelled first, then the references held here are dropped,
// and only then does the base fixture take down what they depend on.
void ModelFixture::TearDown()
{
    for (auto& handler : requested)
        manager().cancel(handler);
    requested.clear();
    ResourceFixture::TearDown();
}

void ModelFixture::request(const Foundation::SharedPtr<Resource::Handler>& handler, const std::string& url)
{
    // Keeping a reference lets TearDown cancel the handler even when the test has already let go
    // of its own.
    requested.push_back(handler);
    Resource::QueryOptions options;
    options.url = url;
    manager().request(handler, 5, Resource::ResourcePriorityGroup::defaultGroup(), options);
}

void ModelFixture::drawOnce(Render::Renderable& renderable)
{
    Render::RenderList list;
    rendertest::RendererFixture::addItem(list, renderable);
    drawList(list, rendertest::RendererFixture::camera());
}

void ModelFixture::drawList(Render::RenderList& list, const Platform::Camera& camera)
{
    // Every frame has a renderer of its own: shader indices cached by an earlier one are stale.
    for (Render::RenderItem& item : list.items)
        if (auto* mesh = dynamic_cast<Render::RenderableMesh*>(item.renderable))
            for (Render::MeshPart& part : mesh->parts)
                part.material.shaderIndex = -1;
    auto renderer = std::make_unique<Render::OGL20::Renderer>(&device());
    renderer->initialize();
    renderer->setSurfaceSize(kWidth, kHeight);
    // Registered as a raw pointer, so it has to be taken back below before the renderer is
    // destroyed, or it would dangle.
    Orvex::setCurrentRenderSystem(&device(), renderer.get());
    const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    renderer->setFrameParameters(7, clear, 1.0f, 0, 0, kWidth, kHeight);
    renderer->setView(camera, Compositing::RenderOptions());
    renderer->renderFrame(camera, list);
    renderer->endFrame();
    Orvex::setCurrentRenderSystem(&device(), nullptr);
    renderer.reset();
    // GL state belongs to the context and outlives the renderer. Culling, depth test and blending
    // are switched off and the viewport is set to the full surface, so the next drawing does not
    // inherit this frame's settings.
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, kWidth, kHeight);
}

} // namespace modelstest
