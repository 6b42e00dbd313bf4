// A composite with one test grid tile service attached, and the projections registered.
#pragma once
#include "Compositing/Composite.h"
#include "Convertion/Projection.h"
#include "support/GridTileService.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

namespace testsupport {

inline void ensureProjections()
{
    if (!Convertion::Projection::find("EPSG:4326", 0))
        Convertion::Projection::registerBuiltins(false, nullptr);
}

inline Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

inline std::string compactJson(const Json::Value& value)
{
    Json::FastWriter writer;
    std::string text = writer.write(value);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Attaches a layer the way "createLayer" does, without the layer-type registry.
template <class Service>
class TileServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureProjections();
        composite.reset(new Compositing::Composite(5, 0));
        service = new Service(12);
        service->setComposite(composite.get());
        service->setName("svc");
        service->setTypeName("grid");
        composite->getAttachedLayers().push_back(service);
        composite->getLayers().push_back(service);
        service->registerCommands();
    }

    void TearDown() override
    {
        composite->destroyAllLayers();
        composite.reset();
    }

    // Runs a query on the service; the results array comes back.
    bool run(const std::string& query, Json::Value* results = nullptr)
    {
        Json::Value out(Json::arrayValue);
        const bool ok = service->execute(parseJson(query), out);
        if (results)
            *results = out;
        return ok;
    }

    std::unique_ptr<Compositing::Composite> composite;
    Service* service = nullptr;
};

} // namespace testsupport
