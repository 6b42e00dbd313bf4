// One loading slot of a user-defined source: the job a host data source is working
// on, so that cancelling the job can tell the host to stop.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Utils/CancelableCallback.h"

namespace Resource {

class Job;
class SourceUserDefined;

class CanceledJobHandler : public Utils::CancelableCallback {
public:
    // Engine thread, from the job's cancel: asks the host to stop loading the slot's job.
    void cancel() override;

    // Guarded by the owner's lock.
    Foundation::SharedPtr<Job> job;
    SourceUserDefined* owner = nullptr;
};

} // namespace Resource
