// Coordinate geometry of the map screen in the normalised Web-Mercator plane (x = longitude /
// 180, y = ln(tan(pi/4 + latitude/2)) / pi): boxes that fit a view, boxes around points,
// midpoints, scaled boxes, the scale distortion across a span, and the offset and rotation
// that keep the boat at a fixed screen place on a turning map. Plain functions, no state.
// Boxes hold the south-west corner first; functions that take one do not sort the corners. A
// box whose west edge lies east of its east edge lies across the 180 degree meridian: each
// function takes it so and answers such a box where its result lies across it.
#pragma once
#include "map/MapViewController.h"

#include <QRectF>
#include <QSizeF>

#include <utility>
#include <vector>

namespace app {

// The west and east edges of the longitudes the short way round (the world less the widest gap
// between neighbouring ones): east of west, or west of it where they lie across the meridian.
std::pair<double, double> longitudeSpan(std::vector<double> longitudes);
// Degrees east from `west` to `east`: on past 180 where east lies west of it (across the meridian).
double longitudeWidth(double west, double east);
// How far east of `west` a longitude lies, in degrees from 0 up to (not including) 360.
double degreesEastOf(double west, double longitude);

// Each span at least 1e-5 degrees, widened evenly about its middle.
CoordinateBox regionWithMinimumSpan(const CoordinateBox& box);
// The box to display in a view of `view` points so that `box` fills `target` (a rectangle of
// the view, y downwards), with the view's aspect.
CoordinateBox mercatorRegionFittingRect(const CoordinateBox& box, const QSizeF& view, const QRectF& target);
// The box around the points (at least one), each span at least 0.005 degrees; with a centre,
// symmetric about it (growing on the nearer side). An empty list gives the zero box.
CoordinateBox mercatorRegionForPois(const std::vector<platform::LocationFix>& locations,
                                    const std::optional<platform::LocationFix>& centre = std::nullopt);
// Halfway between, the short way round (across the 180 degree meridian where that is shorter).
Coordinate mercatorMidpoint(const Coordinate& a, const Coordinate& b);
// Scaled about its centre, by fx across and fy up; one scaled past the whole world's width
// spans it, -180 to 180.
CoordinateBox mercatorScaledRegion(const CoordinateBox& box, float fx, float fy);
// How much the map scale varies between a (left) and b (right); 10 beyond latitude 86.
float mercatorScaleDistortion(const Coordinate& a, const Coordinate& b);
// a moved by the vector from c to b.
Coordinate mercatorOffsetCoordinate(const Coordinate& a, const Coordinate& b, const Coordinate& c);
// p turned about c; a positive angle (degrees) turns from east towards north.
Coordinate mercatorRotateCoordinate(const Coordinate& p, const Coordinate& c, double degrees);

} // namespace app
