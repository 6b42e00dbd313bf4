// The process-wide list of running animations, advanced once per frame per composite.
// It has no lock: every add, update and removal happens on the engine's API thread.
#pragma once
#include "Animation/AnimationStatus.h"
#include "Animation/IInterpolator.h"
#include "Foundation/SharedPtr.h"

#include <cstdint>
#include <cstddef>
#include <list>

namespace Animation {

class AnimationList {
public:
    struct Entry {
        Foundation::SharedPtr<IInterpolator> interpolator;
        int64_t durationMs = 0;
        int64_t elapsedMs = -1;
        int64_t startMs = -1; // -1 until the owner's first update after the add
        double progress = 0;  // as last applied, that is as the last frame drew it
        Foundation::SharedPtr<AnimationStatus> status;
    };

    static AnimationList& instance();
    // For callers that do not watch the outcome.
    static const Foundation::SharedPtr<AnimationStatus>& defaultStatus();
    // The one status every map tile fade runs under, so a layer can tell whether tiles still fade.
    static const Foundation::SharedPtr<AnimationStatus>& tileFadeStatus();

    Entry& add(int64_t durationMs, const Foundation::SharedPtr<IInterpolator>& interpolator,
               const Foundation::SharedPtr<AnimationStatus>& status);
    void update(int ownerId, int64_t nowMs);
    void stopOwner(int ownerId);
    void stopTarget(const void* target);
    void stop(const Foundation::SharedPtr<AnimationStatus>& status);

    size_t size() const { return m_entries.size(); }
    // When the owner's animations next change visibly (ms on the update clock): the minimum of
    // int64 for "now", its maximum when none runs.
    int64_t nextVisibleChangeMs(int ownerId) const;

private:
    AnimationList() = default;
    static void markRemoved(AnimationStatus& status);

    std::list<Entry> m_entries;
};

} // namespace Animation
