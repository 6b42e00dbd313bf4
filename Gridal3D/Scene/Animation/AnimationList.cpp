// Advancing, finishing and stopping animations, with the status bookkeeping owners read.
#include "Animation/AnimationList.h"
#include "Orvex/RedrawRequests.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Animation {

// Advances one shared list of timed value blends, one owner at a time, and asks for the frames
// that show them. An added entry waits until its owner's next update stamps its start time; each
// later update applies the elapsed share, rewrites the status and erases the entry at its end,
// then picks the time of the next frame. The stop methods erase entries without applying an end
// value, so a target keeps what was last written to it. Several entries may share one status,
// whose state and count then describe the group.
IInterpolator::IInterpolator(int owner) : ownerId(owner)
{
    Orvex::requestRedraw(owner);
}

AnimationList& AnimationList::instance()
{
    // Allocated once and never deleted, so the list can still be used by destructors that run at
    // process exit.
    static AnimationList* list = new AnimationList();
    return *list;
}

const Foundation::SharedPtr<AnimationStatus>& AnimationList::defaultStatus()
{
    static const Foundation::SharedPtr<AnimationStatus>* status =
        new Foundation::SharedPtr<AnimationStatus>(new AnimationStatus());
    return *status;
}

const Foundation::SharedPtr<AnimationStatus>& AnimationList::tileFadeStatus()
{
    static const Foundation::SharedPtr<AnimationStatus>* status =
        new Foundation::SharedPtr<AnimationStatus>(new AnimationStatus());
    return *status;
}

AnimationList::Entry& AnimationList::add(int64_t durationMs, const Foundation::SharedPtr<IInterpolator>& interpolator,
                                         const Foundation::SharedPtr<AnimationStatus>& status)
{
    Entry entry;
    entry.interpolator = interpolator;
    entry.durationMs = durationMs;
    // A missing status would be dereferenced by every update; fall back to the shared one.
    entry.status = status ? status : defaultStatus();
    m_entries.push_back(entry);
    ++entry.status->addedCount;
    Orvex::requestRedraw(interpolator->ownerId);
    // The reference survives later adds and removals of other entries because a std::list does not
    // move its elements; it dies when this entry ends or is stopped.
    return m_entries.back();
}

void AnimationList::update(int ownerId, int64_t nowMs)
{
    bool any = false;
    // All statuses of the owner are reset before any entry advances. Resetting inside the second
    // loop would wipe the state and count just written by an earlier entry that shares the status.
    for (Entry& entry : m_entries) {
        if (entry.interpolator->ownerId == ownerId) {
            entry.status->state = AnimationStatus::Idle;
            entry.status->runningCount = 0;
            any = true;
        }
    }
    // Without entries nothing is reset, so the state left by the last ending stays readable.
    if (!any)
        return;

    bool ended = false;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry& entry = *it;
        if (entry.interpolator->ownerId != ownerId) {
            ++it;
            continue;
        }
        double progress = 0.0;
        // The clock starts at the first update, not at the add, so a late first frame skips
        // nothing. With a duration of 200 and a first update at 1000, progress is 0 then, 0.25 at
        // 1050 and 1 at 1200.
        if (entry.startMs == -1) {
            entry.startMs = nowMs;
            entry.elapsedMs = 0;
        } else {
            entry.elapsedMs = nowMs - entry.startMs;
            // An update at the start time gives progress 0 even for an instant change, which
            // therefore completes on a later update.
            if (entry.elapsedMs > 0) {
                // A negative duration counts as an instant change, like a duration of 0.
                progress = entry.durationMs <= 0
                               ? 1.0
                               : static_cast<double>(entry.elapsedMs) / static_cast<double>(entry.durationMs);
            }
        }
        if (progress > 1.0)
            progress = 1.0;
        entry.interpolator->apply(progress);
        entry.progress = progress;
        AnimationStatus& status = *entry.status;
        // The exact comparison works because anything above 1 was clamped to 1.0.
        if (progress == 1.0) {
            // An entry that still runs outranks one that ended: Running set earlier in this pass
            // is kept here, and a later running entry overwrites Finished. A shared status reads
            // Finished only when none of its entries in this pass still runs.
            if (status.state != AnimationStatus::Running)
                status.state = AnimationStatus::Finished;
            ended = true;
            it = m_entries.erase(it);
        } else {
            status.state = AnimationStatus::Running;
            ++status.runningCount;
            ++it;
        }
    }
    // An ending is shown by this frame; one more lets owners that look a frame later see it.
    if (ended) {
        Orvex::requestRedraw(ownerId);
        return;
    }
    const int64_t due = nextVisibleChangeMs(ownerId);
    if (due == std::numeric_limits<int64_t>::max())
        return;
    if (due <= nowMs)
        Orvex::requestRedraw(ownerId);
    else
        Orvex::requestRedrawAfter(ownerId, due - nowMs);
}

int64_t AnimationList::nextVisibleChangeMs(int ownerId) const
{
    // The next frame is due when the first value has moved by its tolerance from what this
    // frame drew, or at the latest at an animation's end. A value without a tolerance asks now.
    int64_t due = std::numeric_limits<int64_t>::max();
    for (const Entry& entry : m_entries) {
        if (entry.interpolator->ownerId != ownerId)
            continue;
        const double tolerance = entry.status->tolerance;
        // The negated test also sends a NaN tolerance to the every-frame path.
        if (!(tolerance > 0) || entry.startMs == -1 || entry.durationMs <= 0)
            return std::numeric_limits<int64_t>::min();
        // For a linear blend over a distance of 100 with tolerance 1, start 5000 and duration
        // 1000, progress 0.25 becomes 0.26 and the frame is due at 5260. An answer of 2.0 is cut
        // to 1, the end at 6000.
        const double progress =
            std::min(1.0, std::max(entry.progress, entry.interpolator->progressAfterChange(entry.progress, tolerance)));
        const double at = std::ceil(static_cast<double>(entry.startMs) + progress * static_cast<double>(entry.durationMs));
        due = std::min(due, static_cast<int64_t>(at));
    }
    return due;
}

void AnimationList::markRemoved(AnimationStatus& status)
{
    if (status.runningCount <= 0)
        status.state |= AnimationStatus::Stopped;
    else
        --status.runningCount;
}

void AnimationList::stopOwner(int ownerId)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->interpolator->ownerId == ownerId) {
            markRemoved(*it->status);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

// Matches by address across all owners. Interpolators hold raw pointers, so a target must be
// stopped before it is destroyed, or the next update writes through a dangling pointer.
void AnimationList::stopTarget(const void* target)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->interpolator->writesTo(target)) {
            markRemoved(*it->status);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

void AnimationList::stop(const Foundation::SharedPtr<AnimationStatus>& status)
{
    if (!status)
        return;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->status.get() == status.get()) {
            it = m_entries.erase(it);
            // Set only when an entry was found, so stopping a group that already finished leaves
            // its state alone.
            status->state = AnimationStatus::Stopped;
        } else {
            ++it;
        }
    }
    status->runningCount = 0;
}

} // namespace Animation
