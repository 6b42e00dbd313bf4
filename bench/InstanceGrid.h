// Plain code's own index for the object benchmarks: the records kept by id in a plain map, as
// the groups must keep their objects, and filed beforehand by cell of a square grid as wide as
// the clip distance; an update tests the records of the cells around the eye with the groups'
// distance and view tests and copies those drawn into four lists by level of detail.
#pragma once
#include "Platform/Camera.h"
#include "Render/RenderInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace benchgrid {

// The records by id.
using Records = std::map<int32_t, Render::RenderInstance>;

// The records filed by cell of a square grid over [0, side)^2; the grid refers to them.
class InstanceGrid {
public:
    InstanceGrid(const Records& records, double side, double cellSide)
        : m_cellSide(cellSide), m_cells(static_cast<int>(std::ceil(side / cellSide))),
          m_lists(static_cast<size_t>(m_cells) * m_cells)
    {
        for (const auto& entry : records) {
            const Render::RenderInstance& instance = entry.second;
            m_lists[index(cell(instance.position.x), cell(instance.position.y))].push_back(&instance);
        }
    }

    // The instances within `clip` of the eye and in view, into lists by level of detail.
    void update(const Platform::Camera& camera, double clip, std::vector<Render::RenderInstance> (&lists)[4]) const
    {
        for (auto& list : lists)
            list.clear();
        const Platform::Vector3& eye = camera.eye;
        for (int y = cell(eye.y - clip); y <= cell(eye.y + clip); ++y)
            for (int x = cell(eye.x - clip); x <= cell(eye.x + clip); ++x)
                for (const Render::RenderInstance* record : m_lists[index(x, y)]) {
                    const Render::RenderInstance& instance = *record;
                    const double dx = instance.position.x - eye.x, dy = instance.position.y - eye.y,
                                 dz = instance.position.z - eye.z;
                    const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
                    if (!(dist < clip))
                        continue;
                    const double box[6] = {instance.boundsMin[0], instance.boundsMin[1], instance.boundsMin[2],
                                           instance.boundsMax[0], instance.boundsMax[1], instance.boundsMax[2]};
                    if (camera.isBoxVisible(box))
                        lists[std::min(3, std::max(0, 3 - static_cast<int>(dist / clip * 4.0)))].push_back(instance);
                }
    }

private:
    int cell(double value) const
    {
        return std::min(std::max(static_cast<int>(std::floor(value / m_cellSide)), 0), m_cells - 1);
    }
    size_t index(int x, int y) const { return static_cast<size_t>(y) * m_cells + x; }

    double m_cellSide;
    int m_cells;
    std::vector<std::vector<const Render::RenderInstance*>> m_lists;
};

} // namespace benchgrid
