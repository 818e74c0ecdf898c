/*
 * How a core computation ended, one convention for every engine.  Routines
 * with C linkage return it as an int (0, 1, 2, 3); the R glue turns it into
 * the words the R layer reads, and R/conditions.R the words into classed
 * conditions.  Internal to the package.
 */
#ifndef TIVRA_OUTCOME_H
#define TIVRA_OUTCOME_H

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

#endif
