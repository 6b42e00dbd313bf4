// Street-level panoramas of the application's own panorama service, layer type "TalvoPano":
// cube-face images, and neighbours published as one JSON file per cell of 0.01 degrees of
// latitude and longitude, fetched as the viewer reaches each cell.
#pragma once
#include "Pano/PanoLayer.h"

#include <memory>
#include <string>

namespace Pano {

class TalvoPano : public PanoLayer {
public:
    static constexpr const char* kTypeName = "TalvoPano";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit TalvoPano(int32_t id) : PanoLayer(id) {}

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void createTileService(std::shared_ptr<PanoTileService>& service, const std::string& url,
                           const std::string& suffix, const double position[3]) override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    const std::string& navigationPath() const { return m_navigationPath; }

private:
    Compositing::CommandTable m_talvoCommands;
};

} // namespace Pano
