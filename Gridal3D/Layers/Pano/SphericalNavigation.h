// The neighbour query of spherical panoramas: a bounding box around the recording sent to a
// navigation service, and the reader of its XML reply.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Pano/PanoNavigation.h"
#include "Resource/Handler.h"

#include <memory>
#include <string>

namespace Pano {

// Made by std::make_shared: its reply reader reaches it through a weak reference.
class SphericalNavigation : public PanoNavigation, public std::enable_shared_from_this<SphericalNavigation> {
public:
    SphericalNavigation() = default;
    ~SphericalNavigation() override;

    // Asks the navigation service for the recordings within `radius` metres.
    void query(int32_t ownerId, const std::string& navigationPath, const double& radius, const double& longitude,
               const double& latitude, Orvex::IProjection* projection);
    // Fills the entries from a reply; false (still not ready) without a root element.
    bool readReply(const std::string& reply);

    // The URL `query` asks for.
    static std::string queryUrl(const std::string& navigationPath, double radius, double longitude, double latitude);
    // The deepest element nesting a reply may have.
    static constexpr int kMaxNesting = 32;

private:
    Foundation::SharedPtr<Resource::Handler> m_query;
};

// Reads a neighbour reply for its navigation, which it holds while it reads (as the
// description reader holds its service).
class SphericalNavigationData : public Resource::Handler {
public:
    explicit SphericalNavigationData(std::weak_ptr<SphericalNavigation> navigation)
        : m_navigation(std::move(navigation))
    {
    }
    Resource::LoadState onLoad(Resource::Job& job) override;

private:
    std::weak_ptr<SphericalNavigation> m_navigation;
};

} // namespace Pano
