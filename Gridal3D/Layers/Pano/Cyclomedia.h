// Street-level recordings ("Cyclomedia", "Cyclorama", "Aquarama"): the panorama viewer with its
// panoramas found through a WFS service instead of description files. "setImage" asks the
// service for the recording with that image id, builds its tile description, shows it, then asks
// for the recordings around it and lays each out as a tappable square on the ground.
#pragma once
#include "Compositing/CommandTable.h"
#include "Foundation/SharedPtr.h"
#include "Pano/CyclomediaWfs.h"
#include "Pano/PanoLayer.h"

#include <memory>
#include <string>
#include <vector>

namespace Pano {

class CyclomediaLink;
class CyclomediaLinkTexture;

class Cyclomedia : public PanoLayer {
public:
    static Compositing::IBaseLayer* create(int32_t id);
    static const char* const kTypeNames[3];

    explicit Cyclomedia(int32_t id);
    ~Cyclomedia() override;

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void render(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    bool handleInput(const Orvex::InputEvent& event) override;
    void loadPanorama(const std::string& imageId, double yaw, double pitch, double zoom, const double position[3],
                      bool animate, const std::string& suffix, bool fromJsonSetImage) override;

    bool configureCyclomedia(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Continuations of the two WFS answers (render thread).
    void onImageInfo(const CyclomediaImageInfo& info);
    void onNavigation(const CyclomediaNavigation& navigation);
    void showRecording(const std::string& imageId, double yaw, double pitch, double zoom, const double position[3],
                       bool animate);
    // Replaces the squares with those of the recordings within the navigation distance.
    void buildLinks(const std::vector<std::shared_ptr<CyclomediaRecording>>& recordings);
    std::string buildRecordingDescription() const;

    // The state, for tests.
    const std::vector<std::shared_ptr<CyclomediaLink>>& links() const { return m_links; }
    const std::string& pendingImageId() const { return m_pendingImageId; }
    const Foundation::SharedPtr<CyclomediaImageInfo>& imageInfoRequest() const { return m_imageInfo; }
    const Foundation::SharedPtr<CyclomediaNavigation>& navigationRequest() const { return m_navigationRequest; }
    const Foundation::SharedPtr<CyclomediaLinkTexture>& cycloramaTexture() const { return m_cycloramaTexture; }
    const Foundation::SharedPtr<CyclomediaLinkTexture>& aquaramaTexture() const { return m_aquaramaTexture; }
    double linkSize() const { return m_linkSize; }
    int32_t tileSize() const { return m_tileSize; }
    int32_t levelCount() const { return m_levelCount; }
    bool useTallTiles() const { return m_useTallTiles; }
    double navigationDistance() const { return m_navigationDistance; }
    const std::string& imageInfoTemplate() const { return m_imageInfoTemplate; }
    const CyclomediaImageDescription& recording() const { return m_recording; }

protected:
    void createTileService(std::shared_ptr<PanoTileService>& service, const std::string& url,
                           const std::string& suffix, const double position[3]) override;

private:
    // Runs {name: parameters} on the layers of the composite.
    void sendToLayers(const char* name, const Json::Value& parameters);
    template <class T>
    void request(const Foundation::SharedPtr<T>& handler, const std::string& url);

    Compositing::CommandTable m_commands;
    Foundation::SharedPtr<CyclomediaImageInfo> m_imageInfo;
    Foundation::SharedPtr<CyclomediaNavigation> m_navigationRequest;
    std::string m_imageInfoTemplate;
    std::string m_recordingsTemplate;
    double m_navigationDistance = 0.0;
    std::string m_user;
    std::string m_password;
    std::string m_pendingImageId;
    double m_linkSize = 0.0;
    bool m_ignorePeerVerification = false;
    bool m_useTallTiles = true;
    int32_t m_tileSize = 0;
    int32_t m_levelCount = 0;
    double m_requestedYaw = 0.0;
    double m_requestedPitch = 0.0;
    double m_requestedZoom = 0.0;
    bool m_animate = true;
    Foundation::SharedPtr<CyclomediaLinkTexture> m_cycloramaTexture;
    Foundation::SharedPtr<CyclomediaLinkTexture> m_aquaramaTexture;
    std::vector<std::shared_ptr<CyclomediaLink>> m_links;
    // The description of the last recording read: the layout of its neighbours and its tiles.
    CyclomediaImageDescription m_recording;
    // The credentials were left out of a plain http request (warned once per "configure").
    bool m_warnedCredentials = false;
};

} // namespace Pano
