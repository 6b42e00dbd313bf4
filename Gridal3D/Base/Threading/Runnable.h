// The body of every engine thread, always held through a SharedPtr.
#pragma once

namespace Threading {

class Runnable {
public:
    virtual ~Runnable() = default;
    // Runs on the new thread with the start call's argument; the thread ends when it returns.
    virtual void run(void* argument) = 0;
    // Called by the owner from another thread to make a running `run` return soon.
    virtual void stop() {}
};

} // namespace Threading
