// What a party outside the engine leaves in a job while it works on it, so that
// cancelling the job can tell that party to stop.
#pragma once

namespace Utils {

class CancelableCallback {
public:
    virtual ~CancelableCallback() = default;
    // Runs on the cancelling thread, with the resource manager's lock held.
    virtual void cancel() = 0;
};

} // namespace Utils
