/*
 * R's generator and R's interrupt as the hot loops of the simulator and of
 * the value iteration use them.  Internal to the package: nothing here is
 * exported.
 */
#ifndef TIVRA_HOST_H
#define TIVRA_HOST_H

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// rbinom() answers 0 trials, probability 0 and probability 1 without
// touching the generator, so skipping the call changes no draw.  Anything
// outside its domain still goes to rbinom() for its not-a-number.
inline double binomial(int trials, double p)
{
    if (trials >= 0 && p >= 0.0 && p <= 1.0) {
        if (trials == 0 || p == 0.0)
            return 0.0;
        if (p == 1.0)
            return trials;
    }
    return Rf_rbinom(trials, p);
}

// PutRNGstate() allocates, and R raises an interrupt that arrives during a
// garbage collection as soon as the collection ends, which would jump past
// the caller's frames and what they hold.  Inside R_ToplevelExec the jump
// stops here; the state is then stored again and false says the user
// interrupted.
inline bool store_generator_state()
{
    if (R_ToplevelExec([](void *) { PutRNGstate(); }, nullptr))
        return true;
    PutRNGstate();
    return false;
}

} // namespace

// The poll has a name outside this file's anonymous namespace, so that the
// thread team's stop flag, which other files share, can hold one.
namespace tivra {

inline void check_interrupt(void *)
{
    R_CheckUserInterrupt();
}

// A hook for the interrupt tests: with TIVRA_TEST_INTERRUPT_AT=k in the
// environment, the k-th question to R in this process raises SIGINT right
// after it, so the tests reach a run in its middle without racing a clock
// and time the answer a signal between two questions gets.
// The moment of the signal goes to TIVRA_TEST_INTERRUPTED_AT, in seconds
// since the epoch, for the test to time the answer.
inline void raise_interrupt_if_asked()
{
    const char *left = std::getenv("TIVRA_TEST_INTERRUPT_AT");
    if (!left)
        return;
    char text[32];
    const long k = std::strtol(left, nullptr, 10);
    if (k > 1) {
        std::snprintf(text, sizeof text, "%ld", k - 1);
        setenv("TIVRA_TEST_INTERRUPT_AT", text, 1);
        return;
    }
    unsetenv("TIVRA_TEST_INTERRUPT_AT");
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::snprintf(text, sizeof text, "%.6f",
                  static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec));
    setenv("TIVRA_TEST_INTERRUPTED_AT", text, 1);
    std::raise(SIGINT);
}

// Asks R about a pending interrupt once about every `poll_work` draws, a
// few milliseconds apart.  R_ToplevelExec keeps R's jump inside, so the
// caller can free what it holds and return.
class InterruptPoll {
public:
    bool interrupted(double work)
    {
        since_check_ += work;
        if (!seen_ && since_check_ >= poll_work) {
            since_check_ = 0.0;
            seen_ = !R_ToplevelExec(check_interrupt, nullptr);
            if (!seen_)
                raise_interrupt_if_asked();
        }
        return seen_;
    }

private:
    static constexpr double poll_work = 1 << 17;
    double since_check_ = 0.0;
    bool seen_ = false;
};

} // namespace tivra

namespace {
using tivra::InterruptPoll;
} // namespace

#endif
