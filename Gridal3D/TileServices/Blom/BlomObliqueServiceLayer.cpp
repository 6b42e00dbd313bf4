// The oblique photograph service: configuration, keeping the FindOblique answer current for the
// camera, and the photograph's pixel tiles placed on the ground.
#include "Blom/BlomObliqueServiceLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Platform/Camera.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace Blom {

namespace {

// Runs on a single FindOblique answer at a time. isExtentVisible, called with the camera, fetches
// answers and moves a finished one from pendingAnswer to currentAnswer; setMapType chooses which
// of its four entries counts. The tile methods reach that entry through selectedEntry and do
// nothing, or give 0, when there is none. Tiles are squares of photograph pixels counted from its
// upper left corner: tileKeyForPosition turns ground into an index, tileCorners turns the index
// back into ground, and fillUrl names the same tile to the provider. configure must have stored
// the token before requests are built.
const char* const kConfigureSignature =
    "bool Blom::BlomObliqueServiceLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

// Fixed notation with six decimals, whatever the process locale.
std::string fixed6(double value)
{
    // The digit arithmetic below needs a finite value.
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    const bool negative = std::signbit(value) && value != 0.0;
    const double magnitude = std::fabs(value);
    const double whole = std::floor(magnitude);
    double micro = std::round((magnitude - whole) * 1e6);
    double integer = whole;
    // Rounding can fill the fraction completely: 1234.9999996 gives micro 1000000, which must
    // carry over to print 1235.000000.
    if (micro >= 1e6) {
        micro -= 1e6;
        integer += 1.0;
    }
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, "%06d", static_cast<int>(micro));
    // The largest double has 309 digits before the point, so 400 bytes hold any of them.
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", integer);
    return std::string(negative ? "-" : "") + digits + "." + fraction;
}

// An integer that fits 32 bits, as a JSON number without fraction.
bool asInt32(const Json::Value& v, int32_t& out)
{
    if (!v.isNumeric() || v.isBool())
        return false;
    // On refusal `out` keeps its value, which lets callers pass a field that already holds its
    // default. 19.0 is accepted; 19.5, NaN and infinity are not.
    const double d = v.asDouble();
    if (!(d == std::floor(d)) || d < -2147483648.0 || d > 2147483647.0)
        return false;
    out = static_cast<int32_t>(d);
    return true;
}

// Truncation toward zero kept in the 32-bit range; NaN gives 0.
int32_t truncatedIndex(double value)
{
    // Converting a double outside the int32_t range is undefined behaviour in C++, hence the tests
    // before the cast. Inside the range -0.4 gives 0 and -1.2 gives -1.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

} // namespace

BlomObliqueServiceLayer::BlomObliqueServiceLayer(int32_t id) : Map2D::IMap2DTileService(id) {}

BlomObliqueServiceLayer::~BlomObliqueServiceLayer() = default;

Compositing::IBaseLayer* BlomObliqueServiceLayer::create(int32_t id)
{
    return new BlomObliqueServiceLayer(id);
}

bool BlomObliqueServiceLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                          Json::Value& results)
{
    // The layer's own table goes first, so its "configure" takes the place of a base command of
    // that name.
    if (m_blomCommands.contains(name))
        return m_blomCommands.call(name, params, answer, results);
    return Map2D::IMap2DTileService::callCommand(name, params, answer, results);
}

void BlomObliqueServiceLayer::registerCommands()
{
    // The test keeps a repeated call from adding the command twice, while the fields below go back
    // to their defaults each time.
    if (!m_blomCommands.contains("configure")) {
        m_blomCommands.add("configure", [this](const Json::Value& params, Json::Value& answer, Json::Value& results) {
            return configure(params, answer, results);
        });
    }
    orientation = -1;
    minZoom = 15;
    maxZoom = 19;
    for (int i = 0; i < 4; ++i)
        orientationMapping[i] = i + 1;
}

void BlomObliqueServiceLayer::releaseResources()
{
    // Without a manager there is nothing to cancel with. Both answers may be under way at once, so
    // each is cancelled separately.
    Foundation::SharedPtr<Resource::ResourceManager>& manager = Resource::ResourceManager::instance();
    if (!manager)
        return;
    if (currentAnswer)
        manager->cancel(currentAnswer);
    if (pendingAnswer)
        manager->cancel(pendingAnswer);
}

bool BlomObliqueServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    // Positions are sent to the provider as EPSG:3785, the same spherical Mercator under another
    // code, so they need no conversion.
    if (Orvex::IProjection* mercator = Convertion::Projection::find("EPSG:900913", 1))
        projection = mercator;
    std::set<std::string> consumed;
    if (!Map2D::IMap2DTileService::configure_check(params, answer, results, consumed))
        return false;
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);
    std::string token;
    if (!reader.mandatory("user-token", token))
        return false;
    userToken = token;

    // Both entries are optional and read independently: [16] changes only minZoom, and an entry
    // that is no integer leaves its field as it was.
    const Json::Value& span = params["zoomSpan"];
    if (span.isArray()) {
        if (span.size() > 0)
            asInt32(span[0u], minZoom);
        if (span.size() > 1)
            asInt32(span[1u], maxZoom);
    }
    // Position k holds the map type that selects slot k of FindOblique::entries. With [5, 6, 7,
    // 8], map type 6 selects slot 1, South.
    const Json::Value& mapping = params["orientation-mapping"];
    if (mapping.isArray() && mapping.size() == 4) {
        for (Json::ArrayIndex k = 0; k < 4; ++k)
            asInt32(mapping[k], orientationMapping[k]);
    }
    return true;
}

bool BlomObliqueServiceLayer::usableAnswer() const
{
    return currentAnswer && currentAnswer->getState() != Resource::Handler::StateFailed;
}

const ObliqueEntry* BlomObliqueServiceLayer::selectedEntry() const
{
    // The result points into currentAnswer, so it must not be kept beyond a call of
    // isExtentVisible, which may replace that answer.
    if (!usableAnswer() || orientation < 0 || orientation > 3)
        return nullptr;
    // An answer without a photograph in that direction has nothing to show.
    const ObliqueEntry& entry = currentAnswer->entries[orientation];
    return entry.id.empty() ? nullptr : &entry;
}

void BlomObliqueServiceLayer::dropDrawnTiles()
{
    // Adds its bit to the request already waiting instead of overwriting it.
    setReloadRequest(getReloadRequest() | 4);
}

bool BlomObliqueServiceLayer::setMapType(int32_t type)
{
    const int32_t before = orientation;
    // A type that is not in the mapping leaves -1, which hides the layer; with duplicates the
    // lowest slot wins. Comparing with the earlier value spares a reload when the same type is set
    // again.
    orientation = -1;
    for (int32_t i = 0; i < 4; ++i) {
        if (type == orientationMapping[i]) {
            orientation = i;
            break;
        }
    }
    if (orientation != before)
        dropDrawnTiles();
    return orientation >= 0;
}

Resource::QueryOptions BlomObliqueServiceLayer::findObliqueRequest(double x, double y) const
{
    Platform::TileKey zero;
    zero.set(0, 0, 0, 0);
    Resource::QueryOptions request;
    // With orient=* one answer can fill all four slots, so setMapType switches direction without
    // sending a request itself.
    request.url = getUrlTemplate(zero) + "FindOblique?x=" + fixed6(x) + "&y=" + fixed6(y) +
                  "&crs=EPSG:3785&usertoken=" + encodeQueryValue(userToken) + "&orient=*&format=xml";
    request.dataVersion = version;
    // The disk cache's index holds URLs; this one carries the token.
    request.flags &= static_cast<uint8_t>(~Resource::QueryOptions::FlagStoreInCache);
    return request;
}

bool BlomObliqueServiceLayer::isExtentVisible(const Platform::Camera& camera)
{
    Foundation::SharedPtr<Resource::ResourceManager>& manager = Resource::ResourceManager::instance();
    // Promotion comes before the coverage test, so a newly arrived answer is checked against the
    // camera in the same call. A failed answer is promoted too; usableAnswer then keeps its
    // entries from being used.
    if (pendingAnswer) {
        const int32_t state = pendingAnswer->getState();
        if (state == Resource::Handler::StateActive || state == Resource::Handler::StateFailed) {
            if (currentAnswer && manager)
                manager->cancel(currentAnswer);
            currentAnswer = pendingAnswer;
            pendingAnswer.reset();
            dropDrawnTiles();
        }
    }
    if (orientation < 0 || orientation > 3)
        return false;

    // One request at most is pending. When the eye leaves the selected photograph's bounds, the
    // old answer stays current and drawable until the new one has finished.
    if (!pendingAnswer && manager) {
        const double x = camera.eye.x;
        const double y = camera.eye.y;
        if (!currentAnswer || !currentAnswer->entries[orientation].contains(x, y)) {
            Foundation::SharedPtr<FindOblique> fresh(new FindOblique());
            Foundation::SharedPtr<Resource::Handler> served =
                manager->request(fresh, m_composite ? m_composite->getId() : 0,
                                 Resource::ResourcePriorityGroup::defaultGroup(), findObliqueRequest(x, y));
            // An equal request already queued answers with its own handler.
            if (served && served.get() != fresh.get() && dynamic_cast<FindOblique*>(served.get()))
                pendingAnswer = Foundation::SharedPtr<FindOblique>::staticCast(served);
            else
                pendingAnswer = fresh;
        }
    }
    return currentAnswer && currentAnswer->getState() == Resource::Handler::StateActive;
}

double BlomObliqueServiceLayer::resolution(int32_t level) const
{
    const ObliqueEntry* entry = selectedEntry();
    if (!entry || !(entry->colsPerUnit != 0.0))
        return 0.0;
    // Each coarser level doubles the value: with maxZoom 19, level 19 gives 2 / colsPerUnit and
    // level 18 gives 4 / colsPerUnit.
    return std::ldexp(1.0, maxZoom - level + 1) / std::fabs(entry->colsPerUnit);
}

void BlomObliqueServiceLayer::tileKeyForPosition(const Foundation::Vector2d& position, int32_t level,
                                                 Platform::TileKey& key) const
{
    if (!usableAnswer())
        return;
    key.level = level;
    // The four steps accepted here match the provider levels 1 to 4 in fillUrl. Outside them only
    // key.level has been written.
    const int32_t s = maxZoom - level;
    if (s < 0 || s > 3)
        return;
    const ObliqueEntry* entry = selectedEntry();
    if (!entry)
        return;
    const Foundation::Vector2d pixel = entry->groundToImage(position.x, position.y);
    // A tile covers 256 photograph pixels a side at maxZoom and twice as many per coarser level.
    // With maxZoom 19 and level 17 the side is 1024, so pixel column 2500 falls in index 2.
    const double side = 256.0 * std::ldexp(1.0, s);
    // Tiles of different photographs never share a key.
    key.set(truncatedIndex(pixel.x / side), truncatedIndex(pixel.y / side), level,
            serviceId | static_cast<int32_t>(entry->idHash));
}

void BlomObliqueServiceLayer::tileCorners(const Platform::TileKey& key, Foundation::Vector2d corners[4]) const
{
    const ObliqueEntry* entry = selectedEntry();
    if (!entry || key.level > maxZoom || maxZoom - key.level > 62)
        return;
    // Must use the same side length as tileKeyForPosition, or tiles would land beside their index.
    // Key (2, 1) one level above maxZoom has side 512 and starts at pixel (1024, 512).
    const double side = 256.0 * std::ldexp(1.0, maxZoom - key.level);
    const double x0 = key.x * side;
    const double y0 = key.y * side;
    // Order: upper left, upper right, lower left, lower right in the image. Tiles at the right and
    // lower border may reach past the photograph, where imageToGround extrapolates.
    corners[0] = entry->imageToGround(x0, y0);
    corners[1] = entry->imageToGround(x0 + side, y0);
    corners[2] = entry->imageToGround(x0, y0 + side);
    corners[3] = entry->imageToGround(x0 + side, y0 + side);
}

void BlomObliqueServiceLayer::textureCoordinates(const Foundation::Vector2d&, const Foundation::Vector2d&,
                                                 Foundation::Vector2d& textureMin,
                                                 Foundation::Vector2d& textureMax) const
{
    if (!usableAnswer())
        return;
    // The corners already follow the photograph, so a tile shows its whole texture.
    textureMin = {0.0, 0.0};
    textureMax = {1.0, 1.0};
}

void BlomObliqueServiceLayer::getMinTileIndex(int32_t, int32_t& x, int32_t& y)
{
    // Indices count from the photograph's upper left corner, so they start at 0 on every level.
    x = 0;
    y = 0;
}

void BlomObliqueServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    const ObliqueEntry* entry = selectedEntry();
    if (!entry || key.x < 0 || key.y < 0)
        return;
    // Widened to 64 bits so that the subtraction cannot overflow.
    const int64_t z = static_cast<int64_t>(maxZoom) - key.level + 1;
    // Levels 1 (full resolution) to 4 exist at the provider.
    if (z < 1 || z > 4)
        return;
    // The row comes before the column: with maxZoom 19, key x 5, y 2 at level 17 asks for
    // Tile=3_2_5.
    request.url = getUrlTemplate(key) + "GetObliqueTile?id=" + encodeQueryValue(entry->id) +
                  "&Tile=" + std::to_string(z) + "_" + std::to_string(key.y) + "_" + std::to_string(key.x) +
                  "&usertoken=" + encodeQueryValue(userToken);
}

void BlomObliqueServiceLayer::getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    // The base goes first, so the flag ends up cleared whatever the base has set.
    Map2D::IMap2DTileService::getTileRequest(key, request);
    request.flags &= static_cast<uint8_t>(~Resource::QueryOptions::FlagStoreInCache);
}

} // namespace Blom
