// The tile service configuration every kind shares: the "configure" keys, the server and
// request tables, the projection and extent handling and the configuration writer.
#include "Map2D/IMap2DTileService.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/BitmapEffectList.h"
#include "Foundation/Log.h"

#include <json/value.h>

#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>

namespace Map2D {

namespace {

// Given to both the ParameterReader and the log line about a missing projection, so it names
// configure_check even when the call came in through configure.
const char* const kConfigureSignature = "bool Map2D::IMap2DTileService::configure_check(const ::Json::Value &, "
                                        "::Json::Value &, ::Json::Value &, std::set<std::string> &)";

// The explicit bool test keeps true and false from being read as 1 and 0, whatever isNumeric
// answers for them.
bool isNumber(const Json::Value& value)
{
    return value.isNumeric() && !value.isBool();
}

// Empty boxes start inverted at the largest single-precision value, widened.
ExtentBox emptyBox()
{
    const double big = static_cast<double>(FLT_MAX);
    return ExtentBox{{big, big, big}, {-big, -big, -big}};
}

// isFinite is false for this box, because its comparisons with DBL_MAX are strict.
ExtentBox unboundedBox()
{
    return ExtentBox{{-DBL_MAX, -DBL_MAX, -DBL_MAX}, {DBL_MAX, DBL_MAX, DBL_MAX}};
}

// Starting from emptyBox, the first ordinary point sets both bounds on each axis. A NaN coordinate
// fails both comparisons and leaves the box as it was.
void grow(ExtentBox& box, const double p[3])
{
    for (int axis = 0; axis < 3; ++axis) {
        box.min[axis] = std::min(box.min[axis], p[axis]);
        box.max[axis] = std::max(box.max[axis], p[axis]);
    }
}

// Height is not looked at: only x and y decide whether an extent counts as given. Infinite or NaN
// bounds also answer false.
bool isFinite(const ExtentBox& box)
{
    return box.min[0] > -DBL_MAX && box.min[1] > -DBL_MAX && box.max[0] < DBL_MAX && box.max[1] < DBL_MAX;
}

// Turns a null projection into an empty string so the result can go to a %s format. Otherwise the
// pointer belongs to the projection's own name and must not outlive it.
const char* nameOf(const Orvex::IProjection* projection)
{
    return projection ? projection->name.c_str() : "";
}

// Uses the stream's default six significant digits, so 1234567 reads as 1.23457e+06 in a message.
std::string numberText(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// The scale and offset a configuration would leave, checked together before anything is read:
// false with the error naming the value and its range.
bool heightsDrawable(const Json::Value& params, double scale, double offset, Compositing::ParameterReader& reader)
{
    const Json::Value& givenScale = params["height-scale"];
    const Json::Value& givenOffset = params["height-offset"];
    // A key that is missing or not a number keeps the current member value passed in, so a new
    // scale is also checked against the offset already in force, and the other way round.
    if (isNumber(givenScale))
        scale = givenScale.asDouble();
    if (isNumber(givenOffset))
        offset = givenOffset.asDouble();
    const double most = IMap2DTileService::kMaxHeightScale;
    // Written as a negated comparison so that a NaN scale is refused too.
    if (!(std::fabs(scale) <= most)) {
        reader.error("value \"height-scale\" " + numberText(scale) + " is outside " + numberText(-most) + " ... " +
                     numberText(most) + ": the relief it raises does not fit on the globe.");
        return false;
    }
    const double shift = IMap2DTileService::kMaxHeightShift;
    // sampleHeight computes (height - offset) * scale, so the ground moves by offset * scale, and
    // that product is what has the limit. At scale 2 the offset may reach half of kMaxHeightShift,
    // at scale 0.5 twice as much.
    if (!std::isfinite(offset) || std::fabs(offset * scale) > shift) {
        // Only the error text uses this bound. At scale 0 every finite offset passes, so this line
        // is then reached only by an infinite or NaN offset, and DBL_MAX stands in for a division
        // by zero.
        const double bound = scale == 0.0 ? DBL_MAX : shift / std::fabs(scale);
        reader.error("value \"height-offset\" " + numberText(offset) + " is outside " + numberText(-bound) + " ... " +
                     numberText(bound) + " at \"height-scale\" " + numberText(scale) +
                     ": it would move the ground by more than half the earth's radius.");
        return false;
    }
    return true;
}

} // namespace

// Supplies the set that configure_check requires and drops it afterwards; the result is that of
// configure_check.
bool IMap2DTileService::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    return configure_check(params, answer, results, consumed);
}

// Applies the keys to the members in an order that matters: heights are checked first, the
// projection is settled before the extent, and version and credentials are read before the servers
// that copy them. Parameters that are not an object change nothing and still succeed.
bool IMap2DTileService::configure_check(const Json::Value& params, Json::Value& answer, Json::Value&,
                                        std::set<std::string>&)
{
    if (!params.isObject())
        return true;
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);
    // Must stay ahead of every read below: a refused height then returns false with no member
    // changed, instead of a half-applied configuration.
    if (!heightsDrawable(params, heightScale, heightOffset, reader))
        return false;
    // Feeds the current bit in as the starting value, so a value that inPlace leaves alone is
    // written back as the same bit and the other flags are untouched.
    auto flag = [&](const char* key, uint32_t mask) {
        bool value = (flags & mask) != 0;
        reader.inPlace(key, value);
        flags = value ? (flags | mask) : (flags & ~mask);
    };

    flag("lod-ceil", FlagLodCeil);
    reader.inPlace("max-keys", maxKeys);
    flag("use-parent-tile", FlagUseParentTile);
    flag("use-border-tile", FlagUseBorderTile);
    reader.inPlace("use-depth-test", useDepthTest);
    flag("have-holes", FlagHaveHoles);
    flag("lod-using-angle", FlagLodUsingAngle);
    flag("have-premultiply-alpha", FlagPremultipliedAlpha);

    std::string projectionName;
    reader.inPlace("projection", projectionName);
    // An empty name keeps the projection already set. A name whose lookup gives null replaces it
    // with null, which leads to the EPSG:3857 fallback below, not back to the earlier projection.
    if (!projectionName.empty())
        projection = Convertion::Projection::find(projectionName, 1);
    if (!projection) {
        projection = Convertion::Projection::find("EPSG:3857", 1);
        Foundation::logLine(Foundation::LogLevel::Warning, kConfigureSignature,
                            Foundation::formatString("No projection defined for %s (%s), using EPSG:3857",
                                                     getName().c_str(), getTypeName().c_str()));
    }
    // A kind with a fixed projection takes it before the extent is read, so an extent converted
    // from "maxExtent-projection" lands in the projection the service really uses.
    if (m_fixedProjection) {
        // When the fixed projection cannot be found, the one chosen above stays, so projection is
        // not reset to null here.
        if (Orvex::IProjection* fixed = Convertion::Projection::find(m_fixedProjection, 1))
            projection = fixed;
    }

    int32_t priority = getPriority();
    reader.inPlace("priority", priority);
    // Re-sorting is asked for only on a real change, so repeating the same configuration does not
    // disturb the composite's order.
    if (priority != getPriority()) {
        setPriority(priority);
        if (m_composite)
            m_composite->setResortNeeded();
    }
    reader.inPlace("retry", retry);
    reader.inPlace("use-filtering", useFiltering);
    reader.inPlace("pack-16-bit", pack16Bit);
    // The version, like the username and password below, has to be read before readServers runs,
    // which copies all three into each request it builds. Requests built earlier keep the values
    // they were given.
    reader.inPlace("version", version);
    float newAlpha = alpha;
    reader.inPlace("alpha", newAlpha);
    // The generation advances only when the value differs, so giving the same alpha again does not
    // count as a change.
    if (newAlpha != alpha) {
        alpha = newAlpha;
        ++renderGeneration;
    }
    reader.inPlace("lod-factor", lodFactor);
    reader.inPlace("min-pixel-coverage", minPixelCoverage);
    reader.inPlace("height-offset", heightOffset);
    reader.inPlace("height-scale", heightScale);
    flag("is-heightmap", FlagIsHeightmap);
    flag("have-geometry", FlagHaveGeometry);
    reader.inPlace("username", username);
    reader.inPlace("password", password);
    flag("column-major", FlagColumnMajor);

    // A configuration without the key restores the default dead zone.
    float deadZone = 0.05f;
    reader.inPlace("lod-dead-zone", deadZone);
    // lodForResolution takes a one-level step to a finer level only if resolution * (1 - zone)
    // exceeds the wanted resolution. With 0.05 and a level resolution of 100, that means below 95.
    // At a zone of 1 the product would be 0 and no positive resolution could pass, hence the upper
    // limit.
    if (deadZone > 0.95f)
        deadZone = 0.95f;
    if (deadZone < 0.0f)
        deadZone = 0.0f;
    lodDeadZone = static_cast<double>(deadZone);

    const Json::Value& extent = params["maxExtent"];
    // The order is min x, min y, max x, max y. Any other length, or one entry that is not a
    // number, leaves the present extent and its projected box alone.
    if (extent.isArray() && extent.size() == 4 && isNumber(extent[0u]) && isNumber(extent[1u]) &&
        isNumber(extent[2u]) && isNumber(extent[3u])) {
        // The key carries no heights, so the box gets a thin slab from -0.01 to 0.01 around zero.
        const double z = static_cast<double>(0.01f);
        maxExtent = ExtentBox{{extent[0u].asDouble(), extent[1u].asDouble(), -z},
                              {extent[2u].asDouble(), extent[3u].asDouble(), z}};
        std::string extentProjectionName;
        reader.inPlace("maxExtent-projection", extentProjectionName);
        if (!extentProjectionName.empty()) {
            Orvex::IProjection* from = Convertion::Projection::find(extentProjectionName, 1);
            if (from && projection && from != projection) {
                // Works on a copy because transform writes in place: if the second corner fails
                // after the first succeeded, maxExtent still holds the numbers as given and not a
                // mixture of two projections.
                double corners[6] = {maxExtent.min[0], maxExtent.min[1], maxExtent.min[2],
                                     maxExtent.max[0], maxExtent.max[1], maxExtent.max[2]};
                if (from->transform(*projection, corners, 1, 1) && from->transform(*projection, corners + 3, 1, 1))
                    maxExtent = ExtentBox{{corners[0], corners[1], corners[2]}, {corners[3], corners[4], corners[5]}};
            }
        }
        // Has to follow every change to maxExtent above, since isExtentVisible tests the projected
        // box and not maxExtent. Without a composite a null is passed, and the box is taken over
        // unconverted.
        projectExtent(m_composite ? m_composite->getProjection() : nullptr);
    }

    reader.inPlace("default-server-type", mapType);

    // A missing or null key keeps the present servers, while an empty array reaches readServers
    // and clears them.
    const Json::Value& servers = params["servers"];
    if (!servers.isNull())
        readServers(servers);

    if (m_composite)
        m_composite->requestRedraw();
    return true;
}

// Rebuilds the URL and request tables, keyed by server type. Entries sharing a type are appended
// to one list in the order they are met.
void IMap2DTileService::readServers(const Json::Value& servers)
{
    // Cleared before the kind of value is checked, so a string or a number given as "servers"
    // empties both tables.
    urlTemplates.clear();
    requestTemplates.clear();
    if (!servers.isArray() && !servers.isObject())
        return;
    // An object's members come in name order, an array's elements in order.
    for (const Json::Value& server : servers) {
        if (!server.isObject())
            continue;
        const Json::Value& typeValue = server["type"];
        // A type that is absent or not a number, such as the string "1", files the server under
        // type 0.
        const int32_t type = isNumber(typeValue) ? Compositing::jsonToInt32(typeValue) : 0;

        const Json::Value& effects = server["bitmap-effects"];
        if (effects.isArray()) {
            Foundation::SharedPtr<Foundation::BitmapEffectList> list = Foundation::BitmapEffectList::fromJson(effects);
            if (list)
                bitmapEffects.emplace(type, list); // the first list of a type stays
        }

        const Json::Value& urls = server["urls"];
        // An array here wins over "requests": the entry is finished even if the array is empty or
        // holds no strings.
        if (urls.isArray()) {
            for (const Json::Value& url : urls) {
                if (url.isString())
                    urlTemplates[type].push_back(url.asString());
            }
            continue;
        }
        const Json::Value& requests = server["requests"];
        if (!requests.isArray())
            continue;
        for (const Json::Value& entry : requests) {
            if (!entry.isObject())
                continue;
            Resource::QueryOptions request;
            const Json::Value& url = entry["url"];
            // An entry without a usable URL is still added, with an empty one, so it keeps its
            // place in both tables.
            request.url = url.isString() ? url.asString() : std::string();
            request.dataVersion = version;
            request.user = username;
            request.password = password;
            const Json::Value& headers = entry["headers"];
            if (headers.isObject()) {
                for (auto it = headers.begin(); it != headers.end(); ++it) {
                    const Json::Value& value = *it;
                    // Numbers and booleans are sent as text, 5 as "5" and true as "true"; null,
                    // arrays and objects are skipped.
                    if (value.isString() || value.isNumeric() || value.isBool())
                        request.headers.emplace_back(it.name(), value.asString());
                }
            }
            const Json::Value& body = entry["body"];
            if (body.isString()) {
                request.body = body.asString();
                // Set only for a request with a string body, even an empty one. The assignment
                // replaces the request's flags instead of adding to them.
                request.flags = Resource::QueryOptions::FlagNoMerge;
            }
            // The URL must be copied before the next line moves the request away, which would
            // leave the string in an unspecified state.
            urlTemplates[type].push_back(request.url);
            requestTemplates[type].push_back(std::move(request));
        }
    }
}

// Derives projectedExtent, the box in the composite's projection that isExtentVisible tests, from
// maxExtent. Without a finite extent it fills in maxExtent as well, provided both projections are
// known.
void IMap2DTileService::projectExtent(Orvex::IProjection* compositeProjection)
{
    renderGeneration = 0;
    projectedExtent = maxExtent;

    if (isFinite(maxExtent)) {
        // With the same projection object on both sides, or with either one unknown, there is
        // nothing to convert and the copy made above is the result.
        if (compositeProjection == projection || !compositeProjection || !projection) {
            flags |= FlagExtentProjected;
            return;
        }
        ExtentBox projected = emptyBox();
        bool ok = true;
        // Samples a grid of 9 by 9 points instead of the corners alone, because straight edges can
        // bulge in another projection. An extent from 0 to 800 is sampled at 0, 100 and so on up
        // to 800. One failed point ends both loops.
        for (int i = 0; i <= 8 && ok; ++i) {
            for (int j = 0; j <= 8 && ok; ++j) {
                double p[3] = {maxExtent.min[0] + i * (maxExtent.max[0] - maxExtent.min[0]) / 8.0,
                               maxExtent.min[1] + j * (maxExtent.max[1] - maxExtent.min[1]) / 8.0, 0.0};
                ok = projection->transform(*compositeProjection, p, 1, 1);
                if (ok)
                    grow(projected, p);
            }
        }
        if (ok) {
            projectedExtent = projected;
            flags |= FlagExtentProjected;
            return;
        }
        // With the flag cleared, isExtentVisible skips its pixel coverage test, which would mean
        // nothing for an unbounded box, and the service is not hidden for want of a projected
        // extent.
        flags &= ~static_cast<uint32_t>(FlagExtentProjected);
        projectedExtent = unboundedBox();
        Foundation::logWarning("Failed to project tileService maxExtent from %s to %s", nameOf(projection),
                               nameOf(compositeProjection));
        return;
    }

    if (!compositeProjection || !projection) {
        // Maximum x and y are copied as they are; only the height is opened up, so that it does
        // not limit visibility.
        projectedExtent.min[2] = -DBL_MAX;
        projectedExtent.max[2] = DBL_MAX;
        return;
    }
    // No extent: the service covers the Mercator world, seen in both projections.
    ExtentBox world = emptyBox();
    ExtentBox projected = emptyBox();
    bool worldOk = true;
    bool projectedOk = true;
    for (int i = 0; i <= 8; ++i) {
        for (int j = 0; j <= 8; ++j) {
            // Steps of 45 and 21.25 degrees cover -180 to 180 and -85 to 85 in nine samples each;
            // i = 4 and j = 4 give the point 0, 0.
            const double lonLat[3] = {-180.0 + i * 45.0, -85.0 + j * 21.25, 0.0};
            // Each projection gets its own copy, because fromLonLat overwrites its input. A
            // failure in one does not stop the loops, since the other box may still come out
            // complete.
            double inComposite[3] = {lonLat[0], lonLat[1], lonLat[2]};
            if (compositeProjection->fromLonLat(inComposite, 1, 1))
                grow(projected, inComposite);
            else
                projectedOk = false;
            double inService[3] = {lonLat[0], lonLat[1], lonLat[2]};
            if (projection->fromLonLat(inService, 1, 1))
                grow(world, inService);
            else
                worldOk = false;
        }
    }
    projectedExtent = projectedOk ? projected : unboundedBox();
    // The member itself is filled in, so after a success later calls find a finite extent and take
    // the branch above, and getConfiguration writes it out.
    maxExtent = worldOk ? world : unboundedBox();
    if (!projectedOk)
        Foundation::logWarning("Failed to project tileService maxExtent from %s to %s", nameOf(projection),
                               nameOf(compositeProjection));
}

// Uses the key names configure_check reads, and adds "name" and "type", which it does not read.
void IMap2DTileService::getConfiguration(Json::Value& out)
{
    out["lod-ceil"] = (flags & FlagLodCeil) != 0;
    out["max-keys"] = maxKeys;
    out["name"] = getName();
    out["type"] = getTypeName();
    out["priority"] = getPriority();
    out["use-parent-tile"] = (flags & FlagUseParentTile) != 0;
    out["use-border-tile"] = (flags & FlagUseBorderTile) != 0;
    out["use-depth-test"] = useDepthTest;
    out["have-premultiply-alpha"] = (flags & FlagPremultipliedAlpha) != 0;
    if (projection)
        out["projection"] = projection->name;
    out["retry"] = retry;
    out["use-filtering"] = useFiltering;
    out["version"] = version;
    // Widening keeps the single-precision value, so an alpha given as 0.1 is written as about
    // 0.100000001.
    out["alpha"] = static_cast<double>(alpha);
    out["lod-factor"] = static_cast<double>(lodFactor);
    // An unbounded extent is left out instead of being written as huge numbers. The four values
    // have the order configure_check expects and are written as they now stand, without a
    // "maxExtent-projection".
    if (isFinite(maxExtent)) {
        Json::Value extent(Json::arrayValue);
        extent.append(maxExtent.min[0]);
        extent.append(maxExtent.min[1]);
        extent.append(maxExtent.max[0]);
        extent.append(maxExtent.max[1]);
        out["maxExtent"] = extent;
    }
    out["default-server-type"] = mapType;
    out["height-offset"] = heightOffset;
    out["height-scale"] = heightScale;
    out["is-heightmap"] = (flags & FlagIsHeightmap) != 0;
    // Only the URLs: headers, bodies and credentials stay inside the service.
    Json::Value servers(Json::arrayValue);
    // The table is keyed by type, so two configured servers of type 1 with one URL each come out
    // as a single server with two URLs. Entries that came from "requests" appear as plain URLs.
    for (const auto& entry : urlTemplates) {
        Json::Value server(Json::objectValue);
        server["type"] = entry.first;
        Json::Value urls(Json::arrayValue);
        for (const std::string& url : entry.second)
            urls.append(url);
        server["urls"] = urls;
        servers.append(server);
    }
    out["servers"] = servers;
}

} // namespace Map2D
