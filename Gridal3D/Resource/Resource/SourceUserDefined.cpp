// The user-defined source: asks the host's data source for the bytes, copies them
// into the job and gives them back to the host at once.
#include "Resource/SourceUserDefined.h"

#include "Foundation/Log.h"
#include "Orvex/IDataSource.h"
#include "Resource/Job.h"

namespace Resource {

// Lends jobs to the host's data source and copies its answer. load claims a slot for the job,
// calls the host without holding the lock, then frees the slot. Jobs keep pointers into the slot
// list, so it is sized here once and must not be resized. The data source must not be null, as its
// name and thread count are read here.
SourceUserDefined::SourceUserDefined(Orvex::IDataSource* dataSource)
    : ISource("Data Source (" + dataSource->getName() + ")"),
      m_dataSource(dataSource),
      m_slots(dataSource->getThreadCount())
{
}

SourceUserDefined::~SourceUserDefined() = default;

void SourceUserDefined::store(const Foundation::SharedPtr<Job>&) {}

void SourceUserDefined::cancel() {}

bool SourceUserDefined::canLoad(const Foundation::SharedPtr<Job>& job)
{
    const std::string& url = job->options.url;
    for (const std::string& prefix : m_dataSource->getPrefixes()) {
        // An empty prefix matches every URL.
        if (url.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

CanceledJobHandler* SourceUserDefined::claimSlot(const Foundation::SharedPtr<Job>& job)
{
    Threading::ScopedLock lock(m_lock);
    for (CanceledJobHandler& slot : m_slots) {
        if (!slot.job) {
            slot.job = job;
            slot.owner = this;
            job->setCancelCallback(&slot);
            return &slot;
        }
    }
    // Every slot taken: the load goes on, but the host is not told of a cancellation.
    return nullptr;
}

void SourceUserDefined::releaseSlot(const Foundation::SharedPtr<Job>& job)
{
    Threading::ScopedLock lock(m_lock);
    for (CanceledJobHandler& slot : m_slots) {
        // A job that found no free slot matches nothing here, and its cancel callback is left
        // alone.
        if (slot.job.get() == job.get()) {
            // Detached before the slot is emptied, so this job no longer points to a slot that
            // another job may claim next.
            job->setCancelCallback(nullptr);
            slot.job.reset();
            return;
        }
    }
}

bool SourceUserDefined::load(const Foundation::SharedPtr<Job>& job)
{
    claimSlot(job);
    // URL and owner are copied once, so releaseData gets the same values as loadData.
    const std::string url = job->options.url;
    const int ownerId = job->handler->ownerId.load();
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool result = false;
    if (m_dataSource->loadData(url, ownerId, data, size)) {
        if (size > 0 && data) {
            // The data source's setting replaces whatever the request asked for.
            if (m_dataSource->getSaveToCache())
                job->options.flags |= QueryOptions::FlagStoreInCache;
            else
                job->options.flags &= static_cast<uint8_t>(~QueryOptions::FlagStoreInCache);
            job->data.clear();
            job->data.append(data, size);
            result = true;
        } else {
            const char* name = m_dataSource->getName().c_str();
            if (size == 0)
                Foundation::logWarning("%s::loadData() returned true, but the output data size is set to 0.", name);
            if (!data)
                Foundation::logWarning("%s::loadData() returned true, but the output data pointer is nulltpr.", name);
        }
        // Runs after every true answer, even one without usable bytes, and only once the copy is
        // made, since the host may free its buffer here. A false answer gets no release.
        m_dataSource->releaseData(url, ownerId, data);
    }
    releaseSlot(job);
    return result;
}

} // namespace Resource
