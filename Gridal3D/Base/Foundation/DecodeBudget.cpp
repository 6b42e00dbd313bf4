/*
 * Makes decoding threads wait until their bytes fit under a common limit, with one mutex guarding
 * the counters and Reservation tying each acquire to its release by scope.
 */
#include "Foundation/DecodeBudget.h"

#include "Foundation/Bitmap.h"

namespace Foundation {

DecodeBudget& DecodeBudget::shared()
{
    static DecodeBudget budget(2 * Bitmap::kMaxBytes);
    return budget;
}

void DecodeBudget::acquire(uint64_t bytes)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting;
    // With a limit of 100 and 60 in flight, 40 passes and 41 waits.
    m_freed.wait(lock, [&] { return m_holders == 0 || m_inFlight + bytes <= m_limit; });
    --m_waiting;
    m_inFlight += bytes;
    ++m_holders;
}

void DecodeBudget::release(uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inFlight -= bytes;
        --m_holders;
    }
    // Waiters want different amounts, so all are woken to recheck; a single wake-up could reach
    // one that still does not fit.
    m_freed.notify_all();
}

uint64_t DecodeBudget::inFlight() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inFlight;
}

int DecodeBudget::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting;
}

DecodeBudget::Reservation::Reservation(DecodeBudget& budget, uint64_t bytes) : m_budget(budget), m_bytes(bytes)
{
    m_budget.acquire(bytes);
}

DecodeBudget::Reservation::~Reservation()
{
    m_budget.release(m_bytes);
}

} // namespace Foundation
