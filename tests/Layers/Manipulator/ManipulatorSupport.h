// A manipulator layer on a bare composite drawn by the real OpenGL ES 2.0 renderer, with a
// look-at camera, input events and a recorder of the composite's callbacks.
#pragma once
#include "Compositing/Composite.h"
#include "Manipulator/ManipulatorLayer.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/InputEvent.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "support/CallbackRecorder.h"
#include "support/LookAtCamera.h"
#include "support/RendererFixture.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <json/json.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace manipulatortest {

// Builds a composite holding one manipulator layer and gives the tests short calls to drive it.
// run() parses JSON text and passes it to a layer command, input() sends an event through the
// composite, frame() updates and renders, and callbacks() returns what was reported since the
// recorder was last emptied. The camera helpers set the view that screenOf() projects with, so a
// test sets its camera before it computes touch points.
constexpr int kPixels = testsupport::GlFixture::kWidth;

// A perspective camera (60 degrees, square viewport) at `eye` looking at `target`.
inline void lookAt(Platform::Camera& camera, const Platform::Vector3& eye, const Platform::Vector3& target,
                   const Platform::Vector3& up)
{
    testsupport::lookAtCamera(camera, eye, target, up, kPixels, 0.001, 1000.0);
}

// An orthographic camera, as a 2D map has, seeing `half` world units either side of `target`.
inline void orthoLookAt(Platform::Camera& camera, const Platform::Vector3& eye, const Platform::Vector3& target,
                        const Platform::Vector3& up, double half)
{
    // Sets the view and the clip planes used below. It also sets a perspective projection, so it
    // has to come before the orthographic one is stored.
    lookAt(camera, eye, target, up);
    camera.flags |= Platform::Camera::orthographic;
    camera.orthoSize[0] = camera.orthoSize[1] = 2.0 * half;
    const double n = camera.nearPlane, fa = camera.farPlane;
    Platform::Matrix4 p;
    // A point `half` units from the centre lands on the edge of the view: with half = 5, x = 5
    // gives 1. The z terms take the near plane to -1 and the far plane to 1.
    p.at(0, 0) = 1.0 / half;
    p.at(1, 1) = 1.0 / half;
    p.at(2, 2) = -2.0 / (fa - n);
    p.at(2, 3) = -(fa + n) / (fa - n);
    p.at(3, 3) = 1.0;
    camera.projectionMatrix = p;
    // Comes last so that the camera works from the new projection.
    camera.update();
}

// Window point (bottom-left origin) of a world point.
inline Platform::Vector3 screenOf(const Platform::Camera& camera, const Platform::Vector3& world)
{
    // worldToScreen() converts its argument in place, hence the copy.
    Platform::Vector3 point = world;
    camera.worldToScreen(point);
    return point;
}

using testsupport::CallbackRecorder;

class ManipulatorTest : public testsupport::RendererFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in the base only returns from the base's function; the macro stops this
        // one too.
        ASSERT_NO_FATAL_FAILURE(RendererFixture::SetUp());
        CallbackRecorder::instance();
        composite = std::make_unique<Compositing::Composite>(81, 1);
        composite->setViewport(0, 0, kPixels, kPixels);
        composite->setVisible(true);
        composite->setClearColour(0.0f, 0.0f, 0.0f, 1.0f);
        // The fixture keeps a plain pointer and does not delete the layer itself.
        layer = new Manipulator::ManipulatorLayer(8100);
        layer->setTypeName("Manipulator");
        layer->setComposite(composite.get());
        composite->getAttachedLayers().push_back(layer);
        composite->getLayers().push_back(layer);
        composite->setResortNeeded();
        layer->onAttached();
        layer->registerCommands();
        layer->setViewport(0, 0, kPixels, kPixels);
        lookAt(camera(), {0.0, 0.0, 10.0}, {0.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
    }
    void TearDown() override
    {
        // The composite is shut down and destroyed while the renderer still exists; the renderer
        // goes last.
        composite->shutdown();
        composite.reset();
        // The recorder is shared by all tests, so leftovers would be counted by the next one.
        CallbackRecorder::instance().take();
        releaseRenderer();
    }

    Platform::Camera& camera() { return composite->getCamera(); }

    // Runs a layer command; the answer lands in `answer` when given.
    bool run(const std::string& command, const std::string& params, Json::Value* answer = nullptr)
    {
        Json::Value parsed;
        Json::Reader().parse(params, parsed);
        Json::Value own;
        Json::Value results(Json::arrayValue);
        // `own` receives the answer when the caller did not ask for it.
        return layer->callCommand(command, parsed, answer ? *answer : own, results);
    }
    void frame()
    {
        composite->update();
        composite->render();
    }
    bool input(int32_t type, double x = 0.0, double y = 0.0, double dx = 0.0, double dy = 0.0)
    {
        Orvex::InputEvent event;
        event.type = type;
        event.x = static_cast<float>(x);
        event.y = static_cast<float>(y);
        // For a pan, x2 and y2 carry the movement, while x and y hold the position.
        event.x2 = static_cast<float>(dx);
        event.y2 = static_cast<float>(dy);
        return composite->handleInput(event, -1);
    }
    std::vector<Json::Value> callbacks(const std::string& action)
    {
        std::vector<Json::Value> out;
        // take() empties the recorder, so callbacks with another action are lost here. Two actions
        // of the same frame cannot be read with two calls.
        for (Json::Value& value : CallbackRecorder::instance().take()) {
            if (value["action"].asString() == action)
                out.push_back(value);
        }
        return out;
    }
    // The name must exist, as the result of find() is used unchecked.
    Manipulator::ManipulatorModel& model(const std::string& name) { return layer->find(name)->getModel(); }

    std::unique_ptr<Compositing::Composite> composite;
    Manipulator::ManipulatorLayer* layer = nullptr;
};

} // namespace manipulatortest
