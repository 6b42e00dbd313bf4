// A started engine with the recording executor, and composites that are destroyed after the test.
#pragma once
#include "Compositing/Composite.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/Orvex.h"
#include "support/FakeRenderSystem.h"

#include <gtest/gtest.h>
#include <vector>

// Gives each test a started engine with emptied records, and afterwards destroys the composites
// whose ids are in m_created. makeComposite lists its ids there itself; a test that calls
// Orvex::createComposite directly has to add them. The references it returns are valid only until
// the composite is destroyed.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_executor = &testsupport::startEngine();
        // Discards what was recorded before this test, because tests compare the complete log.
        m_executor->take();
        if (testsupport::renderer())
            testsupport::renderer()->takeCalls();
    }
    void TearDown() override
    {
        for (int id : m_created)
            Orvex::destroyComposite(id);
    }

    Compositing::Composite& makeComposite()
    {
        const int id = Orvex::createComposite();
        m_created.push_back(id);
        return *Orvex::getCompositeRegistry()->find(id);
    }

    testsupport::RecordingExecutor* m_executor = nullptr;
    std::vector<int> m_created;
};
