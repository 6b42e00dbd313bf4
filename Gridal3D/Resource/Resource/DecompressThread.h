// A worker that runs handlers' onLoad on loaded jobs taken from the resource
// manager's decompress queue. The engine runs one less than the processor count.
#pragma once
#include "Threading/Runnable.h"
#include "Threading/Thread.h"

#include <atomic>
#include <cstdint>

namespace Resource {

class DecompressThread : public Threading::Runnable {
public:
    using ProcessorCountFunction = int32_t (*)();

    DecompressThread();
    ~DecompressThread() override;

    // The argument is the ResourceManager.
    void run(void* argument) override;
    void stop() override;

    // Online processors (sysconf), or what a test installed instead; nullptr restores sysconf.
    static void setProcessorCountFunction(ProcessorCountFunction function);
    static int32_t processorCount();
    // One less than the processor count, at least one.
    static int32_t defaultThreadCount();

    std::atomic<bool> stopRequested{false};
    // Runs this object; its runnable reference is dropped once the thread is joined.
    Threading::Thread thread;
};

} // namespace Resource
