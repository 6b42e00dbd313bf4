// Reading the recording description, the tile tree with its sphere geometry, tile choice for a
// view, and the description file loader.
#include "Pano/SphericalTileService.h"

#include "Foundation/Log.h"
#include "Resource/XmlText.h"
#include "Pano/PanoDepthBuffer.h"
#include "Pano/XmlReading.h"
#include "Platform/Camera.h"
#include "Resource/FailedLoad.h"
#include "Resource/Job.h"
#include "Resource/ResourceData.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Pano {

namespace {

constexpr double kRadius = 200.0;
constexpr double kDegrees = M_PI / 180.0;
// Packed keys hold 28 bits of column and row.
constexpr int32_t kMaxIndex = (1 << 28) - 1;

std::string text(const rapidxml::xml_node<>* node)
{
    return std::string(node->value(), node->value_size());
}

int32_t intAttribute(const rapidxml::xml_node<>* node, const char* name)
{
    // The 0 stands for as long as readInt32 stores no number.
    int32_t value = 0;
    OGC::xml::readInt32(xml::attribute(node, name), value);
    return value;
}

// Level, indices and side a tile element claims, checked against the place it stands in.
bool validTileElement(const rapidxml::xml_node<>* element, int32_t expectedLevel)
{
    const int32_t level = intAttribute(element, "level");
    const int32_t x = intAttribute(element, "xindex");
    const int32_t y = intAttribute(element, "yindex");
    const int32_t side = intAttribute(element, "side");
    // Top tiles pass -1 and may claim any level in range; a child must be exactly one level below
    // its parent, which also bounds the depth of the tree.
    if (expectedLevel >= 0 && level != expectedLevel)
        return false;
    return level >= 0 && level <= SphericalTileService::kMaxLevel && x >= 0 && x <= kMaxIndex && y >= 0 &&
           y <= kMaxIndex && (side == 0 || side == 1);
}

// A fraction of the bitmap: (0, 1], with 1 for a value that is none.
double fraction(double value)
{
    // Written as a negated comparison so that NaN is caught too. NaN, 0 and -1 give 1, 0.75 stays,
    // 2.5 is cut to 1.
    if (!(value > 0.0) || !std::isfinite(value))
        return 1.0;
    return std::min(value, 1.0);
}

void readFloat(const rapidxml::xml_node<>* parent, const char* name, float& out)
{
    // A missing element leaves out untouched, so the defaults in PanoParameters hold.
    if (const rapidxml::xml_node<>* node = parent->first_node(name))
        out = static_cast<float>(OGC::xml::readNumber(text(node)));
}

// The integer after `name` in the query `query` ("...&name123&..."), or `fallback`.
int32_t queryNumber(const std::string& query, const char* name, int32_t fallback)
{
    size_t at = query.find(name);
    // A hit counts only at the start of the text or right after "?" or "&". In
    // "?xtileWidth=5&tileWidth=256" the first hit follows an "x" and is passed over, which gives
    // 256.
    while (at != std::string::npos && at > 0 && query[at - 1] != '?' && query[at - 1] != '&')
        at = query.find(name, at + 1);
    if (at == std::string::npos)
        return fallback;
    int64_t value = 0;
    size_t i = at + std::strlen(name);
    const size_t start = i;
    // The loop stops as soon as the value passes INT32_MAX, so the 64-bit sum cannot overflow
    // however many digits follow. No digits, zero or too large a number all end in the fallback.
    for (; i < query.size() && query[i] >= '0' && query[i] <= '9' && value <= INT32_MAX; ++i)
        value = value * 10 + (query[i] - '0');
    return i > start && value > 0 && value <= INT32_MAX ? static_cast<int32_t>(value) : fallback;
}

} // namespace

// Reads the element's attributes, attaches its children, builds the upper levels at once and
// stores the finished request in the owner's cache. Element and owner must be set beforehand, or
// nothing happens and the tile stays unbuilt.
void SphericalTile::build()
{
    if (!element || !owner)
        return;
    u = fraction(xml::numberAttribute(element, "u", 1.0));
    v = fraction(xml::numberAttribute(element, "v", 1.0));
    bmfile = xml::attribute(element, "bmfile");
    key.set(intAttribute(element, "xindex"), intAttribute(element, "yindex"), intAttribute(element, "level"),
            intAttribute(element, "side"));
    bmwidth = intAttribute(element, "bmwidth");
    bmheight = intAttribute(element, "bmheight");
    startx = xml::numberAttribute(element, "startx", 0.0);
    starty = xml::numberAttribute(element, "starty", 0.0);
    width = xml::numberAttribute(element, "width", 0.0);
    height = xml::numberAttribute(element, "height", 0.0);
    // Turns the tile by the image heading: 180 leaves startx as it is, 270 adds 90 degrees. The
    // owner's parameters must therefore be read before a tile is built.
    startx += static_cast<double>(owner->parameters.imageHeading) - 180.0;

    children.reserve(SphericalTileService::kMaxChildren);
    for (rapidxml::xml_node<>* child = element->first_node(); child; child = child->next_sibling()) {
        if (children.size() >= SphericalTileService::kMaxChildren)
            break;
        // Text nodes and elements with wrong levels or indices are skipped and do not count
        // towards the child limit.
        if (child->type() != rapidxml::node_element || !validTileElement(child, key.level + 1))
            continue;
        children.emplace_back();
        children.back().element = child;
        children.back().owner = owner;
    }
    // Builds ahead down to keepLevel: with 3, a level 2 tile still builds its level 3 children,
    // but those leave theirs to collect, which builds a tile when a view first reaches it.
    if (key.level < owner->keepLevel) {
        for (SphericalTile& child : children)
            child.build();
    }

    // A name from the server may not climb out of the image root.
    request.url.clear();
    // For a refused name the url stays empty, while the mesh is still built and stored.
    if (isSafeRelativeName(bmfile))
        request.url = owner->getServerUrl(key) + bmfile + owner->suffix;
    // The bitmap size of the description, unless the query names the size it asks for (tall
    // tiles span the whole height of their level).
    request.askedWidth = queryNumber(bmfile, "tileWidth=", bmwidth);
    request.askedHeight = queryNumber(bmfile, "tileHeight=", bmheight);
    // The mesh needs the fractions and angles read above, and it must be finished before the
    // request is stored, since the cache takes a copy.
    buildMesh();
    built = true;
    owner->storeTileGeometry(key, request);
}

// Lays a grid of vertices over the tile's patch of the sphere, joins them into triangles and
// gathers the bounds on the way. Coordinates are relative to the panorama centre.
void SphericalTile::buildMesh()
{
    request.vertices.clear();
    request.indices.clear();
    const double big = 3.4028234663852886e38;
    double* bounds = request.bounds;
    for (int i = 0; i < 3; ++i) {
        // The box starts inside out, so the first vertex sets both its minimum and its maximum.
        bounds[i] = big;
        bounds[3 + i] = -big;
    }
    // The grid follows the used share of the bitmap: u = 1 gives 12 columns, 0.5 gives 6, and 0.1
    // would give 1 but is raised to 2. As u and v never exceed 1, there are at most 13 * 13 = 169
    // vertices, which fit 16-bit indices.
    const int32_t columns = std::max(2, static_cast<int32_t>(12.0 * u));
    const int32_t rows = std::max(2, static_cast<int32_t>(12.0 * v));
    request.vertices.reserve(static_cast<size_t>((rows + 1) * (columns + 1)) * 5);
    for (int32_t i = 0; i <= rows; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(rows);
        for (int32_t j = 0; j <= columns; ++j) {
            const float s = static_cast<float>(j) / static_cast<float>(columns);
            // p is the angle from the -z axis and a the angle around it, both turned from degrees
            // to radians. p = 0 gives z = -200; p = 90 degrees with a = 0 gives y = -200.
            const float p = static_cast<float>((starty + t * height) * kDegrees);
            const float a = static_cast<float>((startx + s * width) * kDegrees);
            const float xyz[3] = {static_cast<float>(-kRadius * std::sin(a) * std::sin(p)),
                                  static_cast<float>(-kRadius * std::sin(p) * std::cos(a)),
                                  static_cast<float>(-kRadius * std::cos(p))};
            // Texture coordinates stop at u and 1 - v, so the mesh shows just the filled part of
            // the bitmap. The first row has the coordinate 1 and later rows go down from there.
            request.vertices.push_back(static_cast<float>(s * u));
            request.vertices.push_back(static_cast<float>(1.0 - t * v));
            for (int k = 0; k < 3; ++k) {
                request.vertices.push_back(xyz[k]);
                bounds[k] = std::min(bounds[k], static_cast<double>(xyz[k]));
                bounds[3 + k] = std::max(bounds[3 + k], static_cast<double>(xyz[k]));
            }
        }
    }
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < columns; ++j) {
            // n is a vertex in this row and m the one below it in the next. With 12 columns the
            // first quad has n = 0 and m = 13, giving the triangles 0, 1, 13 and 13, 1, 14.
            const uint16_t n = static_cast<uint16_t>(j + i * (columns + 1));
            const uint16_t m = static_cast<uint16_t>(j + (i + 1) * (columns + 1));
            const uint16_t quad[6] = {n, static_cast<uint16_t>(n + 1), m, m, static_cast<uint16_t>(n + 1),
                                      static_cast<uint16_t>(m + 1)};
            request.indices.insert(request.indices.end(), quad, quad + 6);
        }
    }
    std::copy(bounds, bounds + 6, cullingBox);
}

// Walks down the tree and appends either this tile or, where the view needs more detail, what its
// children append.
void SphericalTile::collect(const Platform::Camera& camera, const double position[3],
                            std::vector<PanoWantedTile>& keys)
{
    // Building also fills the geometry cache, so a key appended below can be looked up by
    // getTileRequest.
    if (!built)
        build();
    const int32_t minimumLevel = owner->minimumLevel;
    // A tile of the minimum level is asked for before the visibility test, even when it is out of
    // view. Its priority of 10000 beats the 5000 that finer tiles can reach at most.
    if (key.level == minimumLevel) {
        priority = 10000.0f;
        keys.push_back(PanoWantedTile{key, priority});
    }
    double box[6];
    // i % 3 adds the same x, y, z offset to the minimum and the maximum corner.
    for (int i = 0; i < 6; ++i)
        box[i] = cullingBox[i] + position[i % 3];
    if (!camera.isBoxVisible(box))
        return;
    // The right side is twice the number of bitmap pixels that span the view. With bmwidth 512, u
    // 1 and a tile as wide as the field of view, a viewport of 1920 pixels exceeds 1024 and goes
    // to the children, while one of 1000 stays with this tile.
    if (!children.empty() &&
        camera.viewportWidth > 2.0f * static_cast<float>(bmwidth * u * camera.horizontalFieldOfView / width)) {
        for (SphericalTile& child : children)
            child.collect(camera, position, keys);
        return;
    }
    // This tile was already appended above; going on would list it twice.
    if (key.level == minimumLevel)
        return;
    // The camera target is taken relative to the panorama centre, as cullingBox is.
    const double q[3] = {camera.target.x - position[0], camera.target.y - position[1], camera.target.z - position[2]};
    double squared = 0.0;
    for (int i = 0; i < 3; ++i) {
        // Clamping the target to the box gives the box's nearest point on this axis; a target
        // inside the box is at distance 0.
        const double c = std::min(std::max(q[i], cullingBox[i]), cullingBox[3 + i]);
        squared += (c - q[i]) * (c - q[i]);
    }
    const float d = std::max(static_cast<float>(std::sqrt(squared)), 0.001f);
    // Within distance 1 the priority is 5000, beyond it falls with distance: 50 gives 100.
    priority = d < 1.0f ? 5000.0f : 5000.0f / d;
    keys.push_back(PanoWantedTile{key, priority});
}

SphericalTileService::SphericalTileService(const PanoServiceDescriptor& descriptor, int32_t minimumLevel_,
                                           int32_t compositeId_)
    : PanoTileService(descriptor, minimumLevel_, compositeId_)
{
    // Besides keeping tiles cached, this level sets how deep build goes at once.
    keepLevel = 3;
    if (!isWebUrl(imagePath)) {
        // A relative image path becomes part of each root, as getServerUrl returns the root alone:
        // "r/" and "p/" give "r/p/". A web URL is returned by itself and leaves the roots as they
        // are.
        for (std::string& root : imageRoots)
            root += imagePath;
    }
}

SphericalTileService::~SphericalTileService()
{
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance()) {
        if (depthBuffer)
            manager->cancel(depthBuffer);
        if (m_descriptionRequest)
            manager->cancel(m_descriptionRequest);
    }
    // Emptied so that the base destructor, which runs next, does not cancel the same request
    // again.
    depthBuffer.reset();
}

void SphericalTileService::loadDescription(const std::string& url)
{
    // The handler holds the service weakly, so a pending request does not keep it alive. The
    // service must be owned by a shared_ptr for that reference to work.
    Foundation::SharedPtr<Resource::Handler> handler(new SphericalPanoXMLData(weak_from_this(), url));
    if (m_descriptionRequest) {
        if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
            manager->cancel(m_descriptionRequest);
    }
    m_descriptionRequest = handler;
    Resource::QueryOptions options;
    options.url = url;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        m_descriptionRequest =
            manager->request(handler, compositeId, Resource::ResourcePriorityGroup::defaultGroup(), options);
}

// Parses into locals first, so text that does not parse leaves the present document and tiles in
// place. Otherwise it replaces them, then reads the position and builds up to two top tiles.
bool SphericalTileService::readDescription(const std::string& description)
{
    // The tile builder recurses as deep as the parser: both stay within the nesting cap.
    std::vector<char> copy;
    std::unique_ptr<rapidxml::xml_document<>> document(new rapidxml::xml_document<>());
    if (!xml::parse(description, kMaxNesting, "Panorama description", copy, *document))
        return false;
    // The nodes point into the text buffer, so both are kept together; swapping vectors leaves the
    // buffer at its address. The old pair lives on in the locals until the return.
    m_text.swap(copy);
    m_document.swap(document);
    // The old tiles point at nodes of the old document and must be dropped before it goes.
    m_roots[0] = SphericalTile();
    m_roots[1] = SphericalTile();

    rapidxml::xml_node<>* root = m_document->first_node();
    // A document without a root element is accepted and yields no tiles.
    if (!root)
        return true;
    // The default cancels the 180 degrees build subtracts, so a description without a heading
    // leaves the tiles unturned.
    parameters.imageHeading = 180.0f;
    if (rapidxml::xml_node<>* position = root->first_node("position")) {
        if (rapidxml::xml_node<>* zone = position->first_node("zone"))
            OGC::xml::readInt32(text(zone), parameters.zone);
        readFloat(position, "eastings", parameters.eastings);
        readFloat(position, "northings", parameters.northings);
        readFloat(position, "elevation", parameters.elevation);
        readFloat(position, "lat", parameters.latitude);
        readFloat(position, "lon", parameters.longitude);
        readFloat(position, "yaw", parameters.yaw);
        readFloat(position, "pitch", parameters.pitch);
        readFloat(position, "roll", parameters.roll);
        readFloat(position, "imageheading", parameters.imageHeading);
        if (rapidxml::xml_node<>* zdata = root->first_node("zdata")) {
            readFloat(zdata, "far", parameters.depthFar);
            readFloat(zdata, "near", parameters.depthNear);
        }
    }
    if (rapidxml::xml_node<>* image = root->first_node("image")) {
        int side = 0;
        // side moves on only for accepted elements, so comments or invalid tiles use up neither of
        // the two places.
        for (rapidxml::xml_node<>* tile = image->first_node(); tile && side < 2; tile = tile->next_sibling()) {
            if (tile->type() != rapidxml::node_element || !validTileElement(tile, -1))
                continue;
            m_roots[side].element = tile;
            m_roots[side].owner = this;
            m_roots[side].build();
            ++side;
        }
    }
    return true;
}

bool SphericalTileService::loadFromXml(const std::string& description, bool withDepth)
{
    // An empty text is marked as failed here, so that whoever polls the flags does not wait on.
    if (description.empty()) {
        Foundation::logWarning("ERROR: Unable to load panorama, no xml definition (empty string).\n");
        descriptionFailed = true;
        return false;
    }
    if (!readDescription(description))
        return false;
    if (withDepth) {
        // The depth image uses the near, far and heading values just read, so it is made after the
        // description.
        Foundation::SharedPtr<Resource::Handler> depth(new PanoDepthBuffer(
            parameters.depthNear, parameters.depthFar, static_cast<double>(parameters.imageHeading) - 180.0));
        Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
        if (depthBuffer && manager)
            manager->cancel(depthBuffer);
        depthBuffer = depth;
        Platform::TileKey levelZero;
        levelZero.set(0, 0, 0, 0);
        Resource::QueryOptions options;
        // Key 0 picks the first root when roots are in use, and the file name is joined on
        // directly, so the path has to bring its own trailing slash.
        options.url = getServerUrl(levelZero) + "zdata.jpg";
        options.flags &= static_cast<uint8_t>(~Resource::QueryOptions::FlagStoreInCache);
        if (manager)
            manager->request(depth, compositeId, Resource::ResourcePriorityGroup::defaultGroup(), options);
    }
    // tilesForView and getTileRequest test this flag before they touch the tiles or the geometry
    // cache, so both must be filled by now.
    descriptionLoaded = true;
    return true;
}

void SphericalTileService::tilesForView(const Platform::Camera& camera, const double position[3], const double&,
                                        std::vector<PanoWantedTile>& keys)
{
    if (!descriptionLoaded)
        return;
    // The list may already hold keys of others; sorting and cutting below apply only to those
    // appended here.
    const size_t first = keys.size();
    for (SphericalTile& root : m_roots) {
        // A description with fewer than two tiles leaves a root without element.
        if (root.element)
            root.collect(camera, position, keys);
    }
    // Keep the view's most wanted tiles: the top tiles, then the nearest to where it looks.
    if (keys.size() - first > kMaxViewTiles) {
        // Sorting comes before the cut so that the least urgent tiles fall away. Being stable, it
        // keeps tiles of equal priority in the order the tree was walked.
        std::stable_sort(keys.begin() + static_cast<std::ptrdiff_t>(first), keys.end(),
                         [](const PanoWantedTile& a, const PanoWantedTile& b) { return a.priority > b.priority; });
        keys.resize(first + kMaxViewTiles);
    }
}

void SphericalTileService::getTileRequest(const Platform::TileKey& key, PanoTileRequest& request)
{
    if (!descriptionLoaded)
        return;
    // For an unknown key the caller's request stays as it was passed in.
    auto found = geometryCache.find(key);
    if (found != geometryCache.end())
        request = found->second;
}

void SphericalPanoXMLData::onLoadFailed()
{
    // The service is marked as failed only if logFailedAnswer returns true.
    if (!Resource::logFailedAnswer(*this, "The panorama description", m_url))
        return;
    if (const std::shared_ptr<SphericalTileService> service = m_service.lock())
        service->descriptionFailed = true;
}

Resource::LoadState SphericalPanoXMLData::onLoad(Resource::Job& job)
{
    // This reference keeps the service alive while the text is unpacked and read.
    const std::shared_ptr<SphericalTileService> service = m_service.lock();
    if (!service)
        return Resource::LoadStateNextSource;
    Resource::ResourceData& data = job.data;
    data.seek(0, 0);
    std::string description;
    // The search covers the whole URL, so ".zml" is also found when a query follows it. Such data
    // starts with two 32-bit sizes, uncompressed then compressed, ahead of the packed bytes.
    if (job.options.url.rfind(".zml") != std::string::npos) {
        uint32_t uncompressedSize = 0;
        uint32_t compressedSize = 0;
        if (!GRIDAL_READ_FIELD(data, &uncompressedSize) || !GRIDAL_READ_FIELD(data, &compressedSize))
            return Resource::LoadStateNextSource;
        // A size beyond the bytes present is refused before anything is inflated.
        if (compressedSize > data.remaining()) {
            Foundation::logWarning("Panorama description claims %u compressed bytes, %u present.\n", compressedSize,
                                   data.remaining());
            return Resource::LoadStateNextSource;
        }
        Resource::ResourceData inflated;
        // If inflating fails, the description stays empty and loadFromXml marks the service as
        // failed.
        if (data.decompress(inflated, compressedSize, uncompressedSize))
            inflated.copyTo(description);
    } else {
        data.copyTo(description);
    }
    // The text ends at its first zero byte, as a C string would.
    const size_t end = description.find('\0');
    if (end != std::string::npos)
        description.resize(end);
    return service->loadFromXml(description, true) ? Resource::LoadStateLoaded : Resource::LoadStateNextSource;
}

} // namespace Pano
