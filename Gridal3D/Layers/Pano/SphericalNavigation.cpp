// Neighbour query URL and reply reading.
#include "Pano/SphericalNavigation.h"

#include "Orvex/IProjection.h"
#include "Pano/PanoTileService.h"
#include "Pano/XmlReading.h"
#include "Resource/Job.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <vector>

namespace Pano {

namespace {

// A neighbour's panorama is loaded from what its url says: a web URL, or a name below the
// layer's image roots, never a local path.
bool acceptableNeighbourUrl(const std::string& url)
{
    // Web URLs are accepted before the colon test, which would otherwise refuse them. For other
    // names that test turns away drive letters and schemes, such as "C:x" or "file:x".
    if (isWebUrl(url))
        return true;
    return isSafeRelativeName(url) && url.find(':') == std::string::npos;
}

} // namespace

SphericalNavigation::~SphericalNavigation()
{
    if (m_query) {
        if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
            manager->cancel(m_query);
    }
}

std::string SphericalNavigation::queryUrl(const std::string& navigationPath, double radius, double longitude,
                                          double latitude)
{
    const double lat = latitude * M_PI / 180.0;
    const double lon = longitude * M_PI / 180.0;
    const double a = 6378137.0;
    const double b = 6356752.314245;
    const double a2 = 40680631590769.0;
    const double b2 = 40408299984659.16;
    const double c = std::cos(lat);
    const double s = std::sin(lat);
    // R is the distance from the earth's centre to the ellipsoid surface at this latitude: a at
    // the equator, b at the poles. A radius of 100 m at the equator gives 100 / 6378137 radians,
    // about 0.0009 degrees to each side.
    const double R = std::sqrt(((a2 * c) * (a2 * c) + (b2 * s) * (b2 * s)) / ((a * c) * (a * c) + (b * s) * (b * s)));
    const double dlat = radius / R;
    // Meridians draw together towards the poles, so the same distance spans more longitude: twice
    // as many degrees at latitude 60 as at the equator. Close to a pole the cosine nears zero and
    // the huge result is cut by the clamps below.
    const double dlon = radius / (R * c);
    const double degrees = 57.29577951308232;
    const double nmin = std::max(-90.0, (lat - dlat) * degrees);
    const double nmax = std::min(90.0, (lat + dlat) * degrees);
    const double emin = std::max(-180.0, (lon - dlon) * degrees);
    const double emax = std::min(180.0, (lon + dlon) * degrees);
    std::ostringstream url;
    // The classic locale keeps the decimal point a "." whatever the global locale is; a decimal
    // comma would spoil the numbers in the URL.
    url.imbue(std::locale::classic());
    url << navigationPath << "?nmin=" << nmin << "&nmax=" << nmax << "&emin=" << emin << "&emax=" << emax;
    return url.str();
}

void SphericalNavigation::query(int32_t ownerId, const std::string& navigationPath, const double& radius,
                                const double& longitude, const double& latitude, Orvex::IProjection* projection_)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (m_query) {
        // The entries on hand belong to the old position, so they stop counting as ready before
        // the old request is cancelled.
        ready = false;
        if (manager)
            manager->cancel(m_query);
    }
    // The pointer is kept, not owned, and readReply uses it later, so the projection must outlive
    // the query. It is set before the request goes out because the reply is read with it.
    projection = projection_;
    queryPosition[0] = longitude;
    queryPosition[1] = latitude;
    queryPosition[2] = 0.0;
    Resource::QueryOptions options;
    options.url = queryUrl(navigationPath, radius, longitude, latitude);
    Foundation::SharedPtr<Resource::Handler> handler(new SphericalNavigationData(weak_from_this()));
    m_query = handler;
    // The handle the manager returns replaces the handler made here; it is what the next query or
    // the destructor cancels.
    if (manager)
        m_query = manager->request(handler, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), options);
}

bool SphericalNavigation::readReply(const std::string& reply)
{
    // The nodes of a rapidxml document point into the text they were parsed from, so this buffer
    // has to stay in place while the document is read.
    std::vector<char> copy;
    rapidxml::xml_document<> document;
    if (!xml::parse(reply, kMaxNesting, "Panorama navigation reply", copy, document))
        return false;
    const rapidxml::xml_node<>* root = document.first_node();
    if (!root)
        return false;
    std::vector<Entry> entries;
    for (const rapidxml::xml_node<>* point = root->first_node("point"); point; point = point->next_sibling("point")) {
        const std::string url = xml::attribute(point, "url");
        // A refused url drops just this neighbour; the other points of the reply are still read.
        if (!acceptableNeighbourUrl(url))
            continue;
        Entry entry;
        entry.name = url + "/";
        entry.suffix = xml::attribute(point, "params");
        entry.loadPosition[0] = xml::numberAttribute(point, "e", 0.0);
        entry.loadPosition[1] = xml::numberAttribute(point, "n", 0.0);
        entry.loadPosition[2] = xml::numberAttribute(point, "h", 0.0);
        if (projection) {
            // The projection converts in place, so it works on a copy and loadPosition keeps the
            // longitude and latitude as sent.
            std::copy(entry.loadPosition, entry.loadPosition + 3, entry.navigationPosition);
            projection->fromLonLat(entry.navigationPosition, 1, 1);
        } else {
            // Without a projection the reply's own projected coordinates are used, with the height
            // taken over from "h".
            entry.navigationPosition[0] = xml::numberAttribute(point, "utme", 0.0);
            entry.navigationPosition[1] = xml::numberAttribute(point, "utmn", 0.0);
            entry.navigationPosition[2] = entry.loadPosition[2];
        }
        entries.push_back(std::move(entry));
    }
    // The entries are handed over in one go when the list is complete. A root without usable
    // points publishes an empty list and still counts as success.
    publish(std::move(entries));
    return true;
}

Resource::LoadState SphericalNavigationData::onLoad(Resource::Job& job)
{
    // The lock keeps the navigation alive until the reply is read; if it is already gone there is
    // nobody to read for.
    const std::shared_ptr<SphericalNavigation> navigation = m_navigation.lock();
    if (!navigation)
        return Resource::LoadStateNextSource;
    std::string reply;
    job.data.copyTo(reply);
    return navigation->readReply(reply) ? Resource::LoadStateLoaded : Resource::LoadStateNextSource;
}

} // namespace Pano
