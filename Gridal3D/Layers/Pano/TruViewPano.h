// TruView laser-scan panoramas, layer type "TruViewPano": cube-face images of a scan folder or
// archive, and the scan's depth cube, which answers for a screen pixel the 3D point behind it.
#pragma once
#include "Pano/PanoLayer.h"

#include <memory>

namespace Pano {

class TruViewCubicTileService;
class TruViewDepthSet;

class TruViewPano : public PanoLayer {
public:
    static constexpr const char* kTypeName = "TruViewPano";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit TruViewPano(int32_t id);
    ~TruViewPano() override;

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void createTileService(std::shared_ptr<PanoTileService>& service, const std::string& url,
                           const std::string& suffix, const double position[3]) override;

    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setImage(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool queryPixelDepth(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setDepthData(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getAllFacePoints(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The cube face a direction looks at: -x 0, +y 1, +x 2, -y 3, +z 4, -z 5; -1 for none.
    static int32_t faceOf(const double direction[3]);
    // Loads the six depth faces of the scan at `url`; false for an empty url.
    bool loadDepthData(const std::string& url, int32_t resolution);
    // The scanned point of the face pixel at (u, v) in this layer's own depth set.
    bool lookupDepth(int32_t face, double u, double v, double out[3]) const;

    const std::shared_ptr<TruViewCubicTileService>& tileService() const { return m_tileService; }
    const std::shared_ptr<TruViewDepthSet>& depthSet() const { return m_depthSet; }

private:
    Compositing::CommandTable m_truViewCommands;
    std::shared_ptr<TruViewCubicTileService> m_tileService;
    std::shared_ptr<TruViewDepthSet> m_depthSet;
};

} // namespace Pano
