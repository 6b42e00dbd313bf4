// The memory that image decodes in progress may hold together, across every decoding thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Foundation {

class DecodeBudget {
public:
    // Held for the length of one decode; gives its bytes back when it goes.
    class Reservation {
    public:
        Reservation(DecodeBudget& budget, uint64_t bytes);
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

    private:
        DecodeBudget& m_budget;
        uint64_t m_bytes;
    };

    explicit DecodeBudget(uint64_t limit) : m_limit(limit) {}

    // The budget every decoder draws on: twice the largest single image, so two of the largest
    // (or many tiles) decode at once and the rest wait their turn.
    static DecodeBudget& shared();

    // Blocks while the bytes would pass the limit and another decode is running; a decode alone
    // always proceeds, so one larger than the limit cannot wait for ever.
    void acquire(uint64_t bytes);
    void release(uint64_t bytes);

    uint64_t inFlight() const;
    int waiting() const;

private:
    const uint64_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    uint64_t m_inFlight = 0;
    int m_holders = 0;
    int m_waiting = 0;
};

} // namespace Foundation
