/*
 * How a core computation ended, one convention for every engine.  Routines
 * with C linkage return it as an int (0, 1, 2, 3); the R glue turns it into
 * the words the R layer reads, and R/conditions.R the words into classed
 * conditions.  Internal to the package.
 */
#ifndef TIVRA_OUTCOME_H
#define TIVRA_OUTCOME_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>

// no_take_off: the take-off an evaluation conditions on has probability 0.
enum class Outcome { done = 0, no_memory = 1, interrupted = 2, no_take_off = 3 };

inline int outcome_code(Outcome outcome)
{
    return static_cast<int>(outcome);
}

// The words of outcome_code(); anything else is no outcome of the core.
inline const char *outcome_word(int code)
{
    static const char *const words[] = {"done", "no memory", "interrupted", "no take-off"};
    return code >= 0 && code <= 3 ? words[code] : "unknown";
}

// body() as an outcome, no_memory when one of its allocations fails, on
// whichever thread (the thread team throws a worker's failure again on the
// caller's).  A length_error is a request beyond what a container can
// hold; the core throws nothing else, and whatever else might come is
// still no exception for R to meet.
template <typename Body>
Outcome guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return Outcome::no_memory;
    } catch (const std::length_error &) {
        return Outcome::no_memory;
    } catch (...) {
        return Outcome::no_memory;
    }
}

namespace tivra {

// The bytes that storage growing with the data (not sized up front) may
// take, shared by every thread that grows it: beyond them an allocation
// fails as one the system refused, so that the R layer's estimate of a
// run, its fixed storage plus this, bounds what the run takes.
class Budget {
public:
    explicit Budget(std::size_t bytes) : left_(bytes) {}

    void take(std::size_t bytes)
    {
        std::size_t left = left_.load(std::memory_order_relaxed);
        do {
            if (bytes > left)
                throw std::bad_alloc();
        } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
    }

    void give(std::size_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> left_;
};

// An allocator that charges a Budget.
template <typename T>
struct Budgeted {
    using value_type = T;
    Budget *budget;

    explicit Budgeted(Budget *b) : budget(b) {}
    template <typename U>
    Budgeted(const Budgeted<U> &other) : budget(other.budget)
    {
    }

    T *allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        budget->take(n * sizeof(T));
        try {
            return std::allocator<T>().allocate(n);
        } catch (...) {
            budget->give(n * sizeof(T));
            throw;
        }
    }

    void deallocate(T *p, std::size_t n)
    {
        std::allocator<T>().deallocate(p, n);
        budget->give(n * sizeof(T));
    }

    template <typename U>
    bool operator==(const Budgeted<U> &other) const
    {
        return budget == other.budget;
    }
    template <typename U>
    bool operator!=(const Budgeted<U> &other) const
    {
        return budget != other.budget;
    }
};

} // namespace tivra

#endif
