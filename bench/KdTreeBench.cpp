// Radius queries of the object k-d tree over 100,000 points against a brute-force loop over
// the same points, at a radius that holds about 1% of them.
#include "MapObject/KdTree.h"
#include "Ratio.h"

#include <cmath>
#include <cstdio>
#include <array>
#include <random>
#include <vector>

namespace {

struct Thing {
    double position[3];
};

constexpr int kPoints = 100000;
constexpr int kQueries = 200;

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
    size_t engineFound = 0, baselineFound = 0;
    std::vector<Thing*> found;
    benchratio::header("object k-d tree, 100,000 points, radius holding 1%");
    benchratio::compare(
        "radius query / brute-force loop", kQueries,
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
                for (Thing& thing : things) {
                    const double dx = thing.position[0] - centre[0], dy = thing.position[1] - centre[1],
                                 dz = thing.position[2] - centre[2];
                    if (std::sqrt(dx * dx + dy * dy + dz * dz) < radius)
                        found.push_back(&thing);
                }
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
