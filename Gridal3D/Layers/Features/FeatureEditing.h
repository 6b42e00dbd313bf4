// Reading and changing features made by the host: ids, points, metadata and measurements.
#pragma once
#include "Features/FeatureData.h"
#include "Foundation/Vector.h"
#include "Platform/TileKey.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace Features {

// The "id" of a command's parameter object as text: a string as it is, a number in [0, 2^64)
// truncated and written in decimal; false for anything else.
bool readFeatureId(const Json::Value& params, std::string& id);
// A string, number or bool as text (reals with 16 significant digits); false for the rest.
bool scalarAsText(const Json::Value& value, std::string& text);
// The Web Mercator tile at level 12 of a longitude and latitude, clamped to the tile grid.
Platform::TileKey level12Tile(double longitude, double latitude);
// Reads {"x", "y", "z"} objects of an array; false at the first error (points read so far stay).
bool retrievePoints(const Json::Value& value, Json::Value& answer, std::vector<Foundation::Vector3<double>>& out);
// Appends points to the record at `target` (a collection's first child that takes them),
// rewriting the point pools compactly in record order.
bool appendFeaturePoints(FeatureData& data, size_t target, const std::vector<Foundation::Vector3<double>>& points,
                         int depth = 0);
bool moveFeaturePoint(FeatureData& data, Feature& feature, int32_t index, const Foundation::Vector3<double>& to,
                      int depth = 0);
// Sets one metadata entry of the record (replacing one with the same key, which moves to the
// end); false when the record already holds the most entries a count can say.
bool setMetadataEntry(FeatureData& data, Feature& feature, const std::string& key, const std::string& value);
// Rewrites the metadata pools without their unused runs once those outweigh the used ones.
void compactMetadata(FeatureData& data);
// Great-circle distance in metres between two longitude/latitude points (degrees), with the
// height difference when `withHeight`.
double segmentLength(const Foundation::Vector3<double>& p, const Foundation::Vector3<double>& q, bool withHeight);

} // namespace Features
