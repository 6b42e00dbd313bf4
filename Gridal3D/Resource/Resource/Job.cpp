// Jobs: defaults and the effective priority the queues sort by.
#include "Resource/Job.h"

#include <limits>

namespace Resource {

Job::Job() = default;
Job::~Job() = default;

float Job::effectivePriority() const
{
    const float base = handler ? handler->priority.load(std::memory_order_relaxed) : 0.0f;
    if (group)
        return base * group->weight.load(std::memory_order_relaxed);
    return base;
}

Foundation::SharedPtr<Job> Job::takeNext(std::vector<Foundation::SharedPtr<Job>>& queue)
{
    return takeNext(queue, [](const Job&) { return true; });
}

Foundation::SharedPtr<Job> Job::takeNext(std::vector<Foundation::SharedPtr<Job>>& queue,
                                         const std::function<bool(const Job&)>& eligible)
{
    size_t chosen = queue.size();
    float best = -std::numeric_limits<float>::max();
    for (size_t i = 0; i < queue.size(); ++i) {
        if (queue[i]->isCancelled()) {
            chosen = i;
            break;
        }
        if (!eligible(*queue[i]))
            continue;
        const float priority = queue[i]->effectivePriority();
        if (priority > best) {
            best = priority;
            chosen = i;
        }
    }
    if (chosen == queue.size())
        return Foundation::SharedPtr<Job>();
    Foundation::SharedPtr<Job> job = queue[chosen];
    queue[chosen] = queue.back();
    queue.pop_back();
    return job;
}

} // namespace Resource
