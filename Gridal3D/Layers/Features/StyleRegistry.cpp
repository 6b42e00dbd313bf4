// The style registry.
#include "Features/StyleRegistry.h"

#include "Foundation/Log.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/ICallbackExecutor.h"

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

namespace Features {

namespace {

// Shared by all registries in the process, so each warning is logged once overall, not once per
// layer.
std::atomic<bool> g_deprecatedWarned{false};
std::atomic<bool> g_unansweredWarned{false};

void warnOnce(std::atomic<bool>& flag, const char* message)
{
    // `exchange` returns the old value in one atomic step, so of several threads arriving together
    // only one logs.
    if (!flag.exchange(true))
        Foundation::logWarning("%s", message);
}

// The NUL-terminated text at `offset`, or nothing when the offset lies outside the buffer.
bool textAt(const std::string& buffer, uint32_t offset, std::string& out)
{
    // An offset equal to the size is refused too, and `out` then keeps its old text. In a 5-byte
    // buffer holding "ab", NUL, "cd", offset 3 gives "cd", cut off at the buffer's end by the
    // `strnlen` bound, and offset 5 gives nothing.
    if (offset >= buffer.size())
        return false;
    const char* start = buffer.c_str() + offset;
    out.assign(start, strnlen(start, buffer.size() - offset));
    return true;
}

// The executor list under its read lock for as long as this lives.
class LockedExecutors {
public:
    LockedExecutors() : m_list(Orvex::lockCallbackExecutors()) {}
    ~LockedExecutors() { Orvex::unlockCallbackExecutors(); }
    LockedExecutors(const LockedExecutors&) = delete;
    LockedExecutors& operator=(const LockedExecutors&) = delete;
    const Orvex::CallbackExecutorList& list() const { return m_list; }

private:
    // A reference, not a copy: valid only while the lock is held.
    const Orvex::CallbackExecutorList& m_list;
};

} // namespace

bool StyleRegistry::registerStyle(const std::string& name, const std::string& text, int32_t& id)
{
    Threading::ScopedWriteLock guard(m_lock);
    auto found = m_names.find(name);
    const bool isNew = found == m_names.end();
    // Ids count up from 1, which leaves 0 to mean "no style". The first two names get 1 and 2;
    // registering the first again returns id 1 and false, with its text replaced.
    if (isNew)
        found = m_names.emplace(name, ++m_lastId).first;
    id = found->second;
    m_texts[id] = text;
    return isNew;
}

void StyleRegistry::setMode(bool custom)
{
    Threading::ScopedWriteLock guard(m_lock);
    m_custom = custom;
}

bool StyleRegistry::customMode() const
{
    Threading::ScopedReadLock guard(m_lock);
    return m_custom;
}

int32_t StyleRegistry::ownStyleID(const std::string& name, const std::string& metadata, int pairCount,
                                  const uint32_t* valueOffsets)
{
    Threading::ScopedReadLock guard(m_lock);
    // Stays 0 when neither the layer name nor a metadata value is registered.
    int32_t id = 0;
    auto found = m_names.find(name);
    if (found != m_names.end())
        id = found->second;
    // The last metadata value that names a style wins.
    std::string value;
    // With the layer name at id 1 and values naming styles 2 and 3 in that order, the result is 3.
    // A value that names no style leaves the id found so far.
    for (int i = 0; i < pairCount; ++i) {
        if (!textAt(metadata, valueOffsets[i], value))
            continue;
        found = m_names.find(value);
        if (found != m_names.end())
            id = found->second;
    }
    return id;
}

int32_t StyleRegistry::getStyleID(const std::string& name, int compositeId, int layerId, const std::string& featureId,
                                  const std::string& metadata, int pairCount, const uint32_t* keyOffsets,
                                  const uint32_t* valueOffsets, Orvex::ICallbackExecutor** answering)
{
    // Set before any return, so the caller never sees a stale executor, in the layer's own mode
    // either.
    if (answering)
        *answering = nullptr;
    // A negative count would turn into a huge size in the `reserve` below.
    if (pairCount < 0)
        pairCount = 0;
    if (!customMode())
        return ownStyleID(name, metadata, pairCount, valueOffsets);

    // `m_lock` is no longer held here, as `customMode` released it, so the host's callbacks run
    // under the executor list's lock only.
    LockedExecutors executors;
    if (executors.list().empty())
        return 0;
    int id = -1;
    for (Orvex::ICallbackExecutor* executor : executors.list()) {
        // An executor that leaves the id at -1 has declined and the next one is asked. Any other
        // value, 0 included, is an answer.
        id = -1;
        executor->getStyleID(compositeId, layerId, featureId, metadata, pairCount, keyOffsets, valueOffsets, id);
        if (id != -1) {
            if (answering)
                *answering = executor;
            return id;
        }
    }
    // Built only after every executor has declined the current prototype, since only the older one
    // takes the offsets as pairs.
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    pairs.reserve(static_cast<size_t>(pairCount));
    for (int i = 0; i < pairCount; ++i)
        pairs.emplace_back(keyOffsets[i], valueOffsets[i]);
    // A separate second pass, so an executor answering the current prototype wins even over an
    // earlier one in the list that knows only the older form.
    for (Orvex::ICallbackExecutor* executor : executors.list()) {
        id = -1;
        executor->getStyleID(metadata, pairs, id);
        if (id != -1) {
            if (answering)
                *answering = executor;
            warnOnce(g_deprecatedWarned, "Deprecated getStyleID format! The prototype for this callback has changed. "
                                         "See Gridal documentation for details.");
            return id;
        }
    }
    warnOnce(g_unansweredWarned, "request to get a style ID, but getStyleID has not been overriden from "
                                 "ICallbackExecutor or the style has not been found");
    return 0;
}

void StyleRegistry::getStyle(int32_t id, std::string& text, Orvex::ICallbackExecutor* answering)
{
    if (!customMode()) {
        Threading::ScopedReadLock guard(m_lock);
        auto found = m_texts.find(id);
        // An unknown id empties `text`, whereas the custom mode paths below that ask no executor
        // leave it as the caller passed it.
        text = found != m_texts.end() ? found->second : std::string();
        return;
    }
    if (!answering)
        return;
    LockedExecutors executors;
    // `answering` is only compared with the registered executors, never called through directly:
    // it may have been unregistered since it gave the id. The list stays locked during the call.
    for (Orvex::ICallbackExecutor* executor : executors.list()) {
        if (executor == answering) {
            executor->getStyle(id, text);
            return;
        }
    }
}

} // namespace Features
