// Wraps a data source the host implements and hands it the requests whose URL
// begins with one of its prefixes.
#pragma once
#include "Resource/CanceledJobHandler.h"
#include "Resource/ISource.h"
#include "Threading/Mutex.h"
#include "Utils/CancelableCallback.h"

#include <memory>
#include <vector>

namespace Orvex {
class IDataSource;
}

namespace Resource {

class SourceUserDefined : public ISource, public Utils::CancelableCallback {
public:
    // Takes ownership of the data source; one loading slot per I/O thread of it.
    explicit SourceUserDefined(Orvex::IDataSource* dataSource);
    ~SourceUserDefined() override;

    bool load(const Foundation::SharedPtr<Job>& job) override;
    void store(const Foundation::SharedPtr<Job>& job) override;
    bool canLoad(const Foundation::SharedPtr<Job>& job) override;
    // Cancellations reach the host through the slots, not through the source itself.
    void cancel() override;

    Threading::Mutex& lock() { return m_lock; }
    Orvex::IDataSource& dataSource() { return *m_dataSource; }

private:
    CanceledJobHandler* claimSlot(const Foundation::SharedPtr<Job>& job);
    void releaseSlot(const Foundation::SharedPtr<Job>& job);

    Threading::Mutex m_lock;
    std::unique_ptr<Orvex::IDataSource> m_dataSource;
    std::vector<CanceledJobHandler> m_slots;
};

} // namespace Resource
