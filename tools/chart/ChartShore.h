// The GSHHG shoreline, rivers and borders of one region, read through GMT's own command-line
// programs ("gmt coast -M" dumps them per GSHHG bin, "gmt select" answers land or water at a
// point), in longitude and latitude.
//
// GMT dumps a bin's shoreline as closed rings and as pieces cut at the bin's edges. The pieces
// are closed here along the bin's edge; filled with the odd-even rule, the rings of a bin then
// paint either the dry land or exactly its opposite, and one point per bin asked of GMT tells
// which. Lakes, islands in lakes and ponds come out right by the same rule: every shoreline
// crossed flips between wet and dry.
#pragma once

#include <QPointF>
#include <QString>

#include <vector>

namespace chart {

using Line = std::vector<QPointF>; // x longitude, y latitude, degrees

// A region in degrees; west < east, south < north.
struct Region {
    double west = 0, east = 0, south = 0, north = 0;
};

struct Bin {
    Region box;
    std::vector<Line> rings;  // closed; odd-even filled they paint the dry land of the bin
};

struct Shore {
    char resolution = 'l';
    std::vector<Bin> bins;
    std::vector<Line> shorelines; // the sea's shoreline itself, without the bins' edges
    std::vector<Line> lakeShores; // the shores of lakes, their islands and ponds
    std::vector<Line> rivers;
    std::vector<Line> borders;
};

// The GSHHG bin edge in degrees of a GMT resolution letter (f, h, i, l), or 0 for another.
double binSize(char resolution);

// Reads the shoreline of every GSHHG bin the region touches at the resolution, with rivers and
// borders of the given GMT classes ("a" every class, "1" the main ones). False with a message
// when GMT cannot be run or answers nonsense.
bool readShore(char resolution, const Region& region, const QString& riverClass, const QString& borderClass,
               Shore& shore, QString& error);

// GMT's own answer for each point (x longitude, y latitude): true where it is dry land.
bool dryPoints(char resolution, const std::vector<QPointF>& points, std::vector<bool>& dry, QString& error);

} // namespace chart
