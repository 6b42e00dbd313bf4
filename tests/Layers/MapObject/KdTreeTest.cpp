// The object k-d tree: a randomised run against a brute-force list, the split rule, the spare
// nodes and rebuilds, removal before the first build, points at the radius and clearing.
#include "MapObject/KdTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

namespace {

// The tree stores a pointer to a Thing and ids() reads through it, so a Thing must keep its
// address while it is in a tree. The tests hold them in a std::map, in a vector sized before the
// first add, or as locals.
struct Thing {
    int id = 0;
    double position[3] = {0.0, 0.0, 0.0};
};

using Tree = MapObject::KdTree<Thing>;

std::set<int> ids(const std::vector<Thing*>& found)
{
    std::set<int> result;
    for (const Thing* thing : found)
        result.insert(thing->id);
    return result;
}

// The found list is compared in size with its set of ids, since a set alone would hide an object
// reported twice. The tree is not const because a query may build it first.
std::set<int> nearIn(Tree& tree, const double centre[3], double radius)
{
    std::vector<Thing*> found;
    tree.query(centre, radius, found);
    EXPECT_EQ(found.size(), ids(found).size()) << "each object once";
    return ids(found);
}

// The reference answer uses a strict comparison: a point at exactly the radius is out, and a
// radius of 0 finds nothing.
std::set<int> bruteForce(const std::map<int, Thing>& things, const double centre[3], double radius)
{
    std::set<int> result;
    for (const auto& [id, thing] : things) {
        const double dx = thing.position[0] - centre[0], dy = thing.position[1] - centre[1],
                     dz = thing.position[2] - centre[2];
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < radius)
            result.insert(id);
    }
    return result;
}

} // namespace

TEST(KdTree, AgreesWithABruteForceListThroughAddsRemovesMovesAndQueries)
{
    // The seed is fixed, so a failing step number can be reached again with the same standard
    // library.
    std::mt19937 random(86109);
    // Coarse coordinates, so that equal split values are common.
    std::uniform_int_distribution<int> coordinate(0, 40);
    // Of ten values, 0 to 3 add, 4 and 5 remove, 6 and 7 move, 8 and 9 query. Adds outnumber
    // removals two to one, so the list grows to about 800 objects over 4000 steps.
    std::uniform_int_distribution<int> action(0, 9);
    std::map<int, Thing> things;
    Tree tree;
    int nextId = 0;
    for (int step = 0; step < 4000; ++step) {
        const int what = action(random);
        // An empty list forces an add; otherwise the remainder by things.size() below would divide
        // by zero.
        if (what < 4 || things.empty()) {
            Thing& thing = things[nextId];
            thing.id = nextId++;
            for (double& value : thing.position)
                value = coordinate(random);
            tree.add(thing.position, &thing);
        } else if (what < 6) {
            auto it = std::next(things.begin(), random() % things.size());
            // The tree lets go first: erasing the map entry destroys the Thing whose position and
            // address are passed here.
            tree.remove(it->second.position, &it->second);
            things.erase(it);
        } else if (what < 8) {
            Thing& thing = std::next(things.begin(), random() % things.size())->second;
            // A move is a remove under the position the object was added with, then an add under
            // the new one. Overwriting the position first would hand remove() a place where the
            // tree never put the object.
            tree.remove(thing.position, &thing);
            for (double& value : thing.position)
                value = coordinate(random);
            tree.add(thing.position, &thing);
        } else {
            const double centre[3] = {double(coordinate(random)), double(coordinate(random)),
                                      double(coordinate(random))};
            // Radii run from 0 to 20 in halves. With whole coordinates some distances equal the
            // radius exactly, as offsets 3, 4, 0 do with radius 5.
            const double radius = coordinate(random) / 2.0;
            ASSERT_EQ(bruteForce(things, centre, radius), nearIn(tree, centre, radius)) << "step " << step;
        }
    }
    const double everywhere[3] = {20.0, 20.0, 20.0};
    // The farthest corner of the coordinate range is about 34.6 from the centre, so this query
    // must return every live object.
    EXPECT_EQ(things.size(), nearIn(tree, everywhere, 1000.0).size());
}

TEST(KdTree, QueriesBuildFirstAndReportOnlyPointsStrictlyInsideTheRadius)
{
    struct Case {
        const char* what;
        double offset[3];
        double radius;
        bool found;
    };
    // Offsets 3, 0, 4 give a distance of exactly 5, which a radius of 5 leaves out and 5 + 1e-9
    // takes in. The third case shares x and z with the centre but lies 6 away.
    const Case cases[] = {
        {"at exactly the radius", {3.0, 0.0, 4.0}, 5.0, false},
        {"just inside", {3.0, 0.0, 4.0}, 5.0 + 1e-9, true},
        {"on the split plane beyond the radius", {0.0, 6.0, 0.0}, 5.0, false},
        {"the centre itself", {0.0, 0.0, 0.0}, 1e-9, true},
    };
    for (const Case& c : cases) {
        Tree tree;
        Thing target{1, {10.0 + c.offset[0], 20.0 + c.offset[1], 30.0 + c.offset[2]}};
        Thing other{2, {-100.0, -100.0, -100.0}};
        tree.add(target.position, &target);
        tree.add(other.position, &other);
        // Adding alone does not build; the query below does.
        EXPECT_FALSE(tree.isBuilt());
        const double centre[3] = {10.0, 20.0, 30.0};
        EXPECT_EQ(c.found ? std::set<int>{1} : std::set<int>{}, nearIn(tree, centre, c.radius)) << c.what;
        EXPECT_TRUE(tree.isBuilt()) << c.what;
    }
}

TEST(KdTree, ManyObjectsAtOnePlaceAreSplitToTheRightAndRemovedOneByOne)
{
    std::vector<Thing> things(2000);
    Tree tree;
    for (size_t i = 0; i < things.size(); ++i) {
        things[i].id = static_cast<int>(i);
        // Odd indices sit at 5 and even ones at 7, a thousand objects on each spot and both at
        // distance 1 from the centre used below.
        things[i].position[0] = i % 2 ? 5.0 : 7.0;
        tree.add(things[i].position, &things[i]);
    }
    const double centre[3] = {6.0, 0.0, 0.0};
    EXPECT_EQ(2000u, nearIn(tree, centre, 1.5).size());
    // Indices 0, 3, 6 and so on take objects from both spots, 667 in all. Positions are shared, so
    // the pointer has to pick the right one, and comparing ids rather than counts proves it.
    for (size_t i = 0; i < things.size(); i += 3)
        tree.remove(things[i].position, &things[i]);
    std::set<int> expected;
    for (size_t i = 0; i < things.size(); ++i)
        if (i % 3 != 0)
            expected.insert(static_cast<int>(i));
    EXPECT_EQ(expected, nearIn(tree, centre, 1.5));
}

TEST(KdTree, SpareNodesTakeATenthMoreAndTheNextAddRebuilds)
{
    for (int n : {20, 5}) {
        std::vector<Thing> things(static_cast<size_t>(n + 4));
        for (size_t i = 0; i < things.size(); ++i) {
            things[i].id = static_cast<int>(i);
            things[i].position[0] = static_cast<double>(i);
        }
        Tree tree;
        for (int i = 0; i < n; ++i)
            tree.add(things[size_t(i)].position, &things[size_t(i)]);
        tree.build();
        // Integer division: 20 points get 2 spare nodes and a capacity of 22, while 5 points get
        // none, so that tree is full as soon as it is built and the loop below is skipped.
        const size_t spare = static_cast<size_t>(n / 10);
        EXPECT_EQ(size_t(n) + spare, tree.nodeCapacity()) << n;
        for (size_t i = 0; i < spare; ++i) {
            tree.add(things[size_t(n) + i].position, &things[size_t(n) + i]);
            EXPECT_EQ(size_t(n) + spare, tree.nodeCapacity()) << n << ": inserted";
        }
        EXPECT_EQ(tree.nodeCapacity(), tree.nodesUsed());
        // The storage is used up: the next add rebuilds from the live points.
        tree.remove(things[0].position, &things[0]);
        Thing& last = things[size_t(n) + spare];
        tree.add(last.position, &last);
        const size_t live = size_t(n) + spare;
        EXPECT_TRUE(tree.isBuilt());
        // For n = 20, 22 points less one plus one leave 22 live, so the capacity becomes 22 + 2 =
        // 24. A rebuild that kept the removed point would use 23 nodes.
        EXPECT_EQ(live + live / 10, tree.nodeCapacity()) << n;
        EXPECT_EQ(live, tree.nodesUsed()) << n;
        // The removed point was at 0 and its nearest neighbour is at 1, outside the radius of 0.5.
        const double centre[3] = {0.0, 0.0, 0.0};
        EXPECT_EQ(0u, nearIn(tree, centre, 0.5).size()) << "the removed point went with the rebuild";
    }
}

TEST(KdTree, PointsRemovedBeforeTheFirstBuildAreAbsentAndClearResetsTheBounds)
{
    Thing a{1, {1.0, 2.0, 3.0}}, b{2, {-4.0, 5.0, -6.0}};
    Tree tree;
    tree.add(a.position, &a);
    tree.add(b.position, &b);
    tree.remove(a.position, &a);
    const double centre[3] = {0.0, 0.0, 0.0};
    EXPECT_EQ(std::set<int>{2}, nearIn(tree, centre, 100.0));
    EXPECT_EQ(1u, tree.nodesUsed());
    EXPECT_DOUBLE_EQ(-4.0, tree.bounds()[0]);
    // Index 5 is the largest z. The value 3 comes from the removed point a; b alone would give -6.
    EXPECT_DOUBLE_EQ(6.0 - 3.0, tree.bounds()[5]) << "the bounds keep every position ever added";

    tree.clear();
    EXPECT_FALSE(tree.isBuilt());
    // After clear() the minimum is huge and the maximum hugely negative, so the first position
    // added replaces both.
    EXPECT_GT(tree.bounds()[0], 1e38);
    EXPECT_LT(tree.bounds()[3], -1e38);
    EXPECT_TRUE(nearIn(tree, centre, 100.0).empty());

    // A position that is not finite could be ordered nowhere: it is not taken.
    Thing lost{3, {NAN, 0.0, 0.0}};
    tree.add(lost.position, &lost);
    // The stored points are checked directly, as a query could hide the object: a distance that is
    // NaN is not less than any radius.
    EXPECT_TRUE(tree.points().empty());
}
