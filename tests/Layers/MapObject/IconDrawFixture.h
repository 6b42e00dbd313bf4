// An icon layer in a composite drawn by the real OpenGL ES 2.0 renderer, with the resource
// manager run on the test's own thread and the services' clock at 1000.
#pragma once
#include "IconLayerSupport.h"

#include "Resource/EngineHooks.h"
#include "Resource/ResourceManager.h"
#include "support/RendererFixture.h"
#include "support/ServicesForTest.h"

#include <gtest/gtest.h>

#include <memory>

namespace icontest {

class DrawFixture : public testsupport::RendererFixture {
protected:
    // Callers wrap this in ASSERT_NO_FATAL_FAILURE, as the renderer's own.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RendererFixture::SetUp());
        Resource::EngineHooks::setEngineThreadFunction(&onTestThread);
        Resource::ResourceManager::create(0, 100);
        Resource::ResourceManager::instance()->start();
        services.time = 1000;
        harness = std::make_unique<Harness>();
    }
    void TearDown() override
    {
        harness.reset();
        Resource::ResourceManager::instance().reset();
        Resource::EngineHooks::setEngineThreadFunction(nullptr);
        releaseRenderer();
    }

    testsupport::ServicesForTest services;
    std::unique_ptr<Harness> harness;

private:
    static bool onTestThread() { return true; }
};

} // namespace icontest
