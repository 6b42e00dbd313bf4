// What one model may hold while it loads, shared by the model's reader, its material files and
// their textures. Each adds what it takes as it takes it and nothing is given back while the
// model loads, so the sum is the model's whole cost, the same whatever order its files arrive in:
// a model whose whole cost passes the bound is refused, however its files were timed.
#pragma once
#include <atomic>
#include <cstdint>

namespace Models {

class ModelBudget {
public:
    explicit ModelBudget(uint64_t limit);
    ModelBudget(const ModelBudget&) = delete;
    ModelBudget& operator=(const ModelBudget&) = delete;

    // Adds `bytes` (the sum stops at the largest count); false once the sum has passed the
    // bound, by these bytes or earlier ones. Any thread.
    bool take(uint64_t bytes);
    bool passed() const { return m_passed.load(); }
    // What may still be taken before the bound is passed (0 once it is).
    uint64_t left() const;
    uint64_t taken() const { return m_taken.load(); }
    uint64_t limit() const { return m_limit; }

private:
    const uint64_t m_limit;
    std::atomic<uint64_t> m_taken{0};
    std::atomic<bool> m_passed{false};
};

} // namespace Models
