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

// One GSHHG bin: its box and what GMT dumps of it, every point inside or on the box.
struct Bin {
    Region box;
    std::vector<Line> shorelines; // the sea's shore: closed rings and pieces cut at the box's edges
    std::vector<Line> lakeShores; // the shores of lakes, their islands and ponds, likewise
    std::vector<Line> rivers, borders;
    std::vector<int> riverClasses, borderClasses; // GMT's class of each (1 the main ones)
    bool flipped = false; // the pieces closed along the edge paint the water: the box is added
};

struct Shore {
    char resolution = 'l';
    std::vector<Bin> bins;
};

// A shore piece cut at the box's edges, closed along the edge counter-clockwise from its end
// back to its start.
Line closeAlongEdge(const Region& box, Line piece);

// The bin's closed rings; odd-even filled they paint its dry land.
std::vector<Line> landRings(const Bin& bin);

// Settles the bin's parity: flipped when its closed pieces alone would paint the bin's middle
// otherwise than `middleDry` (GMT's answer there) says.
void settleParity(Bin& bin, bool middleDry);

// The GSHHG bin number of a box at a resolution's bin size: rows from the north, columns east
// from longitude 0.
int binNumber(const Region& box, double size);

// The GSHHG bin edge in degrees of a GMT resolution letter (f, h, i, l), or 0 for another.
double binSize(char resolution);

// Reads the shoreline, rivers and borders (every class) of every GSHHG bin the region touches
// at the resolution, each point snapped to the grid of `steps` parts of the bin's edge (0: as
// GMT gives it). False with a message when GMT cannot be run or answers nonsense.
bool readShore(char resolution, const Region& region, Shore& shore, QString& error, int steps = 0);

// GMT's own answer for each point (x longitude, y latitude): true where it is dry land.
bool dryPoints(char resolution, const std::vector<QPointF>& points, std::vector<bool>& dry, QString& error);

} // namespace chart
