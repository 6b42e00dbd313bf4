// Radius queries of the object k-d tree over 100,000 points against plain code with its own
// index, a uniform grid of cells as wide as the radius (made beforehand, as the tree is), at a
// radius that holds about 1% of them.
#include "MapObject/KdTree.h"
#include "Ratio.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace {

struct Thing {
    double position[3];
};

constexpr int kPoints = 100000;
constexpr int kQueries = 200;

// The points filed by cell of a grid over [0, side)^3; a query tests the points of the cells
// its sphere's box touches.
class PlainGrid {
public:
    PlainGrid(std::vector<Thing>& things, double side, double cellSide)
        : m_cellSide(cellSide), m_cells(static_cast<int>(std::ceil(side / cellSide))), m_lists(cube(m_cells))
    {
        for (Thing& thing : things)
            m_lists[index(cell(thing.position[0]), cell(thing.position[1]), cell(thing.position[2]))].push_back(&thing);
    }

    void query(const double centre[3], double radius, std::vector<Thing*>& found) const
    {
        int low[3], high[3];
        for (int i = 0; i < 3; ++i) {
            low[i] = cell(centre[i] - radius);
            high[i] = cell(centre[i] + radius);
        }
        for (int z = low[2]; z <= high[2]; ++z)
            for (int y = low[1]; y <= high[1]; ++y)
                for (int x = low[0]; x <= high[0]; ++x)
                    for (Thing* thing : m_lists[index(x, y, z)]) {
                        const double dx = thing->position[0] - centre[0], dy = thing->position[1] - centre[1],
                                     dz = thing->position[2] - centre[2];
                        if (std::sqrt(dx * dx + dy * dy + dz * dz) < radius)
                            found.push_back(thing);
                    }
    }

private:
    static size_t cube(int n) { return static_cast<size_t>(n) * n * n; }
    int cell(double value) const
    {
        return std::min(std::max(static_cast<int>(std::floor(value / m_cellSide)), 0), m_cells - 1);
    }
    size_t index(int x, int y, int z) const { return (static_cast<size_t>(z) * m_cells + y) * m_cells + x; }

    double m_cellSide;
    int m_cells;
    std::vector<std::vector<Thing*>> m_lists;
};

} // namespace

int main()
{
    std::mt19937 random(109);
    std::uniform_real_distribution<double> coordinate(0.0, 10000.0);
    std::vector<Thing> things(kPoints);
    MapObject::KdTree<Thing> tree;
    for (Thing& thing : things) {
        for (double& value : thing.position)
            value = coordinate(random);
        tree.add(thing.position, &thing);
    }
    tree.build();
    std::vector<std::array<double, 3>> centres(kQueries);
    for (auto& centre : centres)
        for (double& value : centre)
            value = coordinate(random);
    // A sphere holding 1% of a cube of side 10000.
    const double radius = std::cbrt(0.01 * 1e12 * 3.0 / (4.0 * 3.141592653589793));
    const PlainGrid grid(things, 10000.0, radius);
    size_t engineFound = 0, baselineFound = 0;
    std::vector<Thing*> found;
    benchratio::header("object k-d tree, 100,000 points, radius holding 1%");
    benchratio::compare(
        "radius query / plain grid", kQueries,
        [&] {
            engineFound = 0;
            for (const auto& centre : centres) {
                found.clear();
                tree.query(centre.data(), radius, found);
                engineFound += found.size();
            }
        },
        [&] {
            baselineFound = 0;
            for (const auto& centre : centres) {
                found.clear();
                grid.query(centre.data(), radius, found);
                baselineFound += found.size();
            }
        });
    if (engineFound != baselineFound) {
        std::fprintf(stderr, "bench_kdtree: the tree found %zu points, the loop %zu\n", engineFound, baselineFound);
        return 1;
    }
    std::printf("  points found per query: %.1f\n", static_cast<double>(engineFound) / kQueries);
    return 0;
}
