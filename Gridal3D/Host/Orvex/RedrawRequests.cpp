// The pending-redraw list. requestRendering runs while its mutex is held, so the test and the
// request are one step: lock order pending-redraw mutex before the executor list's lock.
#include "Orvex/RedrawRequests.h"

#include "Orvex/CallbackExecutors.h"
#include "Threading/Mutex.h"

#include <algorithm>
#include <vector>

namespace Orvex {

namespace {

struct PendingRedraws {
    Threading::Mutex mutex;
    std::vector<int> ids;
    bool all = false;
};

PendingRedraws& pending()
{
    static PendingRedraws* list = new PendingRedraws();
    return *list;
}

} // namespace

void requestRedraw(int compositeId)
{
    PendingRedraws& list = pending();
    Threading::ScopedLock lock(list.mutex);
    if (list.all)
        return;
    if (compositeId == -1) {
        list.all = true;
        requestRendering(-1);
        return;
    }
    if (std::find(list.ids.begin(), list.ids.end(), compositeId) != list.ids.end())
        return;
    list.ids.push_back(compositeId);
    requestRendering(compositeId);
}

void requestRedrawAfter(int compositeId, int64_t delayMs)
{
    if (delayMs <= 0) {
        requestRedraw(compositeId);
        return;
    }
    PendingRedraws& list = pending();
    Threading::ScopedLock lock(list.mutex);
    if (list.all || std::find(list.ids.begin(), list.ids.end(), compositeId) != list.ids.end())
        return;
    requestRenderingAfter(compositeId, delayMs);
}

void clearRedrawRequest(int compositeId)
{
    PendingRedraws& list = pending();
    Threading::ScopedLock lock(list.mutex);
    list.all = false;
    list.ids.erase(std::remove(list.ids.begin(), list.ids.end(), compositeId), list.ids.end());
}

} // namespace Orvex
