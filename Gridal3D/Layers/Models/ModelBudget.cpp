// The shared count of what a model and its files hold while it loads.
#include "Models/ModelBudget.h"

#include <limits>

namespace Models {

ModelBudget::ModelBudget(uint64_t limit) : m_limit(limit) {}

bool ModelBudget::take(uint64_t bytes)
{
    uint64_t before = m_taken.load();
    uint64_t after = 0;
    do {
        after = before > std::numeric_limits<uint64_t>::max() - bytes ? std::numeric_limits<uint64_t>::max()
                                                                       : before + bytes;
    } while (!m_taken.compare_exchange_weak(before, after));
    if (after > m_limit)
        m_passed.store(true);
    return !m_passed.load();
}

uint64_t ModelBudget::left() const
{
    const uint64_t taken = m_taken.load();
    return m_passed.load() || taken >= m_limit ? 0 : m_limit - taken;
}

} // namespace Models
