// The map geometry service as the terrain's tile loaders hold it. The service is a layer of the
// composite and may be removed while loaders still build meshes with it on decompress threads:
// the walk hands one link to every loader, and cutting the link waits for the calls already
// inside the service and leaves every later use without it (the loader then gives the tile up to
// the next source).
#pragma once
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace MapGeometry {
class IMapGeometryService;
}

namespace Map3D {

class GeometryServiceLink {
public:
    explicit GeometryServiceLink(MapGeometry::IMapGeometryService* service) : m_service(service) {}
    GeometryServiceLink(const GeometryServiceLink&) = delete;
    GeometryServiceLink& operator=(const GeometryServiceLink&) = delete;

    // A new link to the service; none for no service.
    static std::shared_ptr<GeometryServiceLink> make(MapGeometry::IMapGeometryService* service)
    {
        return service ? std::make_shared<GeometryServiceLink>(service) : nullptr;
    }

    // Runs `use` with the service while the link holds one; false (use not run) once cut.
    template <class Use>
    bool with(Use&& use) const
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if (!m_service)
            return false;
        use(*m_service);
        return true;
    }

    // Returns once no call is inside the service; from then on the link holds none.
    void cut()
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_service = nullptr;
    }

    bool holds(const MapGeometry::IMapGeometryService* service) const
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        return m_service && m_service == service;
    }
    bool isCut() const
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        return !m_service;
    }

private:
    mutable std::shared_mutex m_mutex;
    MapGeometry::IMapGeometryService* m_service;
};

using GeometryServiceLinkPtr = std::shared_ptr<GeometryServiceLink>;

} // namespace Map3D
