// The feature layer's measurements of features: fill area, geodesic lengths and the points.
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Features/FeatureEditing.h"
#include "Features/FeatureLayer.h"
#include "Orvex/IProjection.h"

#include <algorithm>
#include <cmath>

namespace Features {

namespace {

// The name has to be a string literal, because the signature text is built by joining adjacent
// literals. The result is handed to readCommandId and ParameterReader along with the answer.
#define MEASURE_PROTOTYPE(name)                                                                                  \
    "bool Features::FeatureLayer::" name "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)"

// In metres. Multiplying a central angle by it gives metres along a sphere: one degree of latitude
// is 6371000 * pi / 180, about 111195 m. Heights combined with such a length must be in metres
// too.
constexpr double kEarthRadius = 6371000.0;
const char* const kIdMustBeDefined = "id must be defined for this function";

// The record's points in longitude and latitude degrees, whatever the data's projection.
std::vector<Foundation::Vector3<double>> lonLatPoints(const FeatureData& data, const Feature& feature)
{
    std::vector<Foundation::Vector3<double>> points;
    // Tested before the casts below, since a negative start cast to size_t would become a huge
    // index.
    if (feature.pointCount <= 0 || feature.firstPoint < 0)
        return points;
    const size_t first = static_cast<size_t>(feature.firstPoint);
    // A range that runs past the stored points is cut short: with 10 points, a start of 8 and a
    // count of 5 yields points 8 and 9. A start beyond the end yields none.
    const size_t end = std::min(data.mPoints.size(), first + static_cast<size_t>(feature.pointCount));
    for (size_t i = first; i < end; ++i)
        points.push_back(data.mPoints[i]);
    Orvex::IProjection* projection = data.dataProjection();
    // The conversion works in place on the copies, reading the vector as consecutive x, y, z
    // doubles, so the stored points keep their projection. The test for an empty vector protects
    // points[0]. Without a projection the coordinates are taken as degrees already.
    if (projection && !projection->geographic && !points.empty())
        projection->toLonLat(&points[0].x, 1, static_cast<int>(points.size()));
    return points;
}

// Segment lengths of the record, then of its children, recursively.
void appendSegmentLengths(const FeatureData& data, const Feature& feature, bool withHeight, std::vector<double>& out,
                          int depth = 0)
{
    // Bounds the recursion, so child lists that lead back to an ancestor still end. Records below
    // the limit add nothing.
    if (depth > FeatureData::kMaxHierarchyDepth)
        return;
    const std::vector<Foundation::Vector3<double>> p = lonLatPoints(data, feature);
    const size_t n = p.size();
    if (n >= 2) {
        const bool openLine = (feature.flags & kFeatureLine) && !(feature.flags & kFeatureClosed);
        // An outline gets a closing segment, which the modulo below leads back to the first point:
        // 4 points give 4 lengths, the last from p[3] to p[0], while an open line gives 3. Two
        // points give one length in either case, or the same stretch would count there and back.
        const size_t segments = (n == 2 || openLine) ? n - 1 : n;
        for (size_t k = 0; k < segments; ++k)
            out.push_back(segmentLength(p[k], p[(k + 1) % n], withHeight));
    }
    // The child index leads into mChildLists, whose entry in turn indexes mFeatures. Both steps
    // are bounds-checked, and a bad entry is skipped without ending the loop.
    for (uint16_t i = 0; i < feature.childCount; ++i) {
        const size_t at = static_cast<size_t>(feature.childlistIndex) + i;
        if (at < data.mChildLists.size() && static_cast<size_t>(data.mChildLists[at]) < data.mFeatures.size())
            appendSegmentLengths(data, data.mFeatures[static_cast<size_t>(data.mChildLists[at])], withHeight, out,
                                 depth + 1);
    }
}

// Appends one array of points for the record, then those of its descendants, depth first. The
// arrays lie side by side in the answer and are not nested, so the hierarchy can't be read back
// from it. The caller makes the answer an array first.
void appendPointArrays(const FeatureData& data, const Feature& feature, Orvex::IProjection* target,
                       Json::Value& answer, int depth = 0)
{
    if (depth > FeatureData::kMaxHierarchyDepth)
        return;
    Json::Value array(Json::arrayValue);
    // For these records only the first point of each stored pair is reported: 6 stored points give
    // those at offsets 0, 2 and 4.
    const bool paired =
        (feature.flags & kFeatureFromBlob) && (feature.type == kTypePoints || feature.type == kTypeText);
    Orvex::IProjection* source = data.dataProjection();
    if (feature.pointCount > 0 && feature.firstPoint >= 0) {
        const size_t first = static_cast<size_t>(feature.firstPoint);
        const size_t end = std::min(data.mPoints.size(), first + static_cast<size_t>(feature.pointCount));
        for (size_t i = first; i < end; i += paired ? 2 : 1) {
            // A copy, because transform overwrites its input and the record's own points must stay
            // in the source projection.
            double p[3] = {data.mPoints[i].x, data.mPoints[i].y, data.mPoints[i].z};
            if (target && source && source != target)
                source->transform(*target, p, 1, 1);
            Json::Value point(Json::objectValue);
            point["x"] = p[0];
            point["y"] = p[1];
            point["z"] = p[2];
            array.append(point);
        }
    }
    // Appended even when empty, so a record without points still holds its place in the answer.
    answer.append(array);
    for (uint16_t i = 0; i < feature.childCount; ++i) {
        const size_t at = static_cast<size_t>(feature.childlistIndex) + i;
        if (at < data.mChildLists.size() && static_cast<size_t>(data.mChildLists[at]) < data.mFeatures.size())
            appendPointArrays(data, data.mFeatures[static_cast<size_t>(data.mChildLists[at])], target, answer,
                              depth + 1);
    }
}

} // namespace

// Haversine distance over the sphere, with x as longitude and y as latitude in degrees. From (0,
// 0) to (0, 1) a is about 0.0000762 and the result about 111195 m.
double segmentLength(const Foundation::Vector3<double>& p, const Foundation::Vector3<double>& q, bool withHeight)
{
    const double toRadians = M_PI / 180.0;
    const double phi1 = p.y * toRadians;
    const double phi2 = q.y * toRadians;
    const double halfDPhi = (q.y - p.y) * toRadians * 0.5;
    const double halfDLambda = (q.x - p.x) * toRadians * 0.5;
    double a = std::sin(halfDPhi) * std::sin(halfDPhi) +
               std::sin(halfDLambda) * (std::cos(phi1) * std::cos(phi2) * std::sin(halfDLambda));
    // Rounding can carry a just past 1 for nearly antipodal points, and sqrt(1 - a) would be NaN.
    a = std::min(1.0, std::max(0.0, a));
    const double d = 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * kEarthRadius;
    if (!withHeight)
        return d;
    // The height difference is taken as the second leg of a right triangle: 400 m along the ground
    // and 300 m of height give 500 m.
    const double dz = q.z - p.z;
    return std::sqrt(dz * dz + d * d);
}

// Collects the segment lengths for both length commands. It fails only when the id can't be read;
// an id that matches no record succeeds with an empty list.
bool FeatureLayer::measureLengths(const Json::Value& params, Json::Value& answer, const char* prototype,
                                  std::vector<double>& lengths)
{
    std::string id;
    if (!readCommandId(params, answer, prototype, kIdMustBeDefined, id))
        return false;
    bool withHeight = true;
    Compositing::ParameterReader(params, answer, prototype).optional("have-z", withHeight, true);
    forEachRecord(id, kDynamicOnly, false, [&](FeatureData& data, Feature& feature) {
        appendSegmentLengths(data, feature, withHeight, lengths);
    });
    return true;
}

// Adds the areas of the records visited for the id into one figure. An id without a match still
// answers, with an area of 0.
bool FeatureLayer::getObjectArea(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const char* prototype = MEASURE_PROTOTYPE("getObjectArea");
    std::string id;
    if (!readCommandId(params, answer, prototype, kIdMustBeDefined, id))
        return false;
    bool withHeight = true;
    Compositing::ParameterReader(params, answer, prototype).optional("have-z", withHeight, true);
    double area = 0.0;
    forEachRecord(id, kDynamicOnly, false, [&](FeatureData& data, Feature& feature) {
        data.processFeature(feature);
        area += data.computeArea(feature);
    });
    Json::Value record(Json::objectValue);
    record["area"] = area;
    answer.append(record);
    return true;
}

// The total includes the closing segment of closed outlines and the segments of child records.
// Without a matching record the answer is a length of 0.
bool FeatureLayer::getObjectLength(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    std::vector<double> lengths;
    if (!measureLengths(params, answer, MEASURE_PROTOTYPE("getObjectLength"), lengths))
        return false;
    double sum = 0.0;
    for (double length : lengths)
        sum += length;
    Json::Value record(Json::objectValue);
    record["length"] = sum;
    answer.append(record);
    return true;
}

bool FeatureLayer::getObjectSegmentLengths(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    std::vector<double> lengths;
    if (!measureLengths(params, answer, MEASURE_PROTOTYPE("getObjectSegmentLengths"), lengths))
        return false;
    // The answer is turned into an array only when there is something to put in it, so a query
    // without lengths leaves it as it came.
    if (!answer.isArray() && !lengths.empty())
        answer = Json::Value(Json::arrayValue);
    // One flat list: nothing marks where one record's segments end and those of its child or the
    // next record begin.
    for (double length : lengths)
        answer.append(length);
    return true;
}

bool FeatureLayer::getObjectPoints(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    const char* prototype = MEASURE_PROTOTYPE("getObjectPoints");
    std::string id;
    if (!readCommandId(params, answer, prototype, "getObjectPoints, id must be defined for this function", id))
        return false;
    std::string targetName;
    Compositing::ParameterReader(params, answer, prototype).optional("target-projection", targetName, std::string());
    // A null target makes appendPointArrays leave the coordinates in the projection of the data.
    Orvex::IProjection* target = targetName.empty() ? nullptr : Convertion::Projection::find(targetName, 1);
    forEachRecord(id, kAllLists, true, [&](FeatureData& data, Feature& feature) {
        // Done inside the callback, so an id without a match leaves the answer untouched. Later
        // records find the array already there and add to it.
        if (!answer.isArray())
            answer = Json::Value(Json::arrayValue);
        appendPointArrays(data, feature, target, answer);
    });
    return true;
}

} // namespace Features
