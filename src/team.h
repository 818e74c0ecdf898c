/*
 * The thread team the exact passes share: how many threads a request gets,
 * the stop flag through which an interrupt reaches every thread, how a
 * thread waits for another, and the three ways the passes share out work
 * (items claimed one at a time, rounds of items, and a wavefront of
 * columns each a few rows behind the one before).  Every OpenMP construct
 * of the core is here.  No way of sharing decides what a thread sums, only
 * which thread sums it, so the bits do not depend on the thread count.
 * Internal to the package.
 */
#ifndef TIVRA_TEAM_H
#define TIVRA_TEAM_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "host.h"

namespace tivra {

// Without OpenMP every team is one thread.
inline int thread_count(int threads)
{
#ifdef _OPENMP
    return std::max(1, threads);
#else
    (void)threads;
    return 1;
#endif
}

inline int thread_number()
{
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// Only the thread that runs R, the one that made the Stop, asks R about an
// interrupt; the others see the answer through the flag.  Thread numbers
// cannot tell it apart, since a nested team of one numbers every thread 0.
class Stop {
public:
    bool requested(double work)
    {
        if (std::this_thread::get_id() == r_thread_ && !seen_.load(std::memory_order_relaxed) &&
            poll_.interrupted(work))
            seen_.store(true, std::memory_order_relaxed);
        return seen_.load(std::memory_order_relaxed);
    }

    bool seen() const { return seen_.load(std::memory_order_relaxed); }

    // Stops every thread that looks at the flag, as an interrupt would: a
    // thread that failed will never finish what the others wait for.
    void halt() { seen_.store(true, std::memory_order_relaxed); }

private:
    InterruptPoll poll_;
    std::atomic<bool> seen_{false};
    std::thread::id r_thread_ = std::this_thread::get_id();
};

// The first exception any thread of a team threw, kept for the thread that
// called the team to throw again once the team is down: one that left a
// thread of the team would end the process, R and all.
class Fault {
public:
    // Runs f(); false when it threw.
    template <typename F>
    bool guard(F f) noexcept
    {
        try {
            f();
            return true;
        } catch (...) {
            if (!claimed_.exchange(true))
                first_ = std::current_exception();
            failed_.store(true, std::memory_order_release);
            return false;
        }
    }

    bool failed() const { return failed_.load(std::memory_order_acquire); }

    // Called once every thread of the team has finished.
    void rethrow() const
    {
        if (failed())
            std::rethrow_exception(first_);
    }

private:
    std::atomic<bool> claimed_{false}, failed_{false};
    std::exception_ptr first_;
};

// The waiting policy: a waiter looks again at once for a few dozen rounds,
// since the row it waits for is often a moment away, then yields and at
// last sleeps, since on a shared machine a spinning waiter would take the
// core from the very thread it waits for.  Returns the work to count for
// the interrupt poll.
inline double wait_a_little(int spins)
{
    if (spins < 64)
        return 1.0;
    if (spins < 256)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    return 1024.0;
}

template <typename Ready>
void wait_until(Ready ready)
{
    for (int spins = 0; !ready(); spins++)
        wait_a_little(spins);
}

// body(thread) on each of `threads` threads at once, thread 0 the caller.
// What a body throws is thrown again here once every thread has finished;
// with a `stop`, a throw also halts it, so that threads that wait on the
// one that threw are released.
template <typename Body>
void run_team(int threads, Body body, Stop *stop = nullptr)
{
#ifdef _OPENMP
    if (threads > 1) {
        Fault fault;
#pragma omp parallel num_threads(threads)
        {
            const int me = omp_get_thread_num();
            if (!fault.guard([&]() { body(me); }) && stop)
                stop->halt();
        }
        fault.rethrow();
        return;
    }
#else
    (void)threads;
    (void)stop;
#endif
    body(0);
}

template <typename Body>
void run_team(int threads, Stop &stop, Body body)
{
    run_team(threads, body, &stop);
}

// body(k, thread) for k = 0..count-1, each k claimed by the next free
// thread, for items of uneven cost.  Once one throws the items left are
// skipped, and the first throw is thrown again here.
template <typename Body>
void share_items(int threads, int count, Body body)
{
    Fault fault;
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
#else
    (void)threads;
#endif
    for (int k = 0; k < count; k++) {
        if (!fault.failed())
            fault.guard([&]() { body(k, thread_number()); });
    }
    fault.rethrow();
}

// Runs rounds 0..rounds-1 of a computation whose round k shares out the
// items 1..items(k) through sums(k, from, to, thread), each summed by one
// thread, and then runs between(k, work) on the thread that runs R alone;
// between() returns false to stop, and so does team_rounds().  With
// several threads one team stays up for all the rounds: the R thread
// publishes a round and every thread claims chunks of its items.  What
// sums() or between() throws on any thread ends the rounds and is thrown
// again here.
template <typename Items, typename Sums, typename Between>
bool team_rounds(int threads, int rounds, Items items, Sums sums, Between between)
{
    if (threads <= 1) {
        for (int k = 0; k < rounds; k++)
            if (!between(k, sums(k, 1, items(k), 0)))
                return false;
        return true;
    }
    // The published round in the high half, its next unclaimed item in the
    // low half.
    std::atomic<long long> ticket{-1};
    std::atomic<int> summed{0};
    std::atomic<bool> quit{false};
    std::vector<double> work(threads, 0.0);
    Fault fault;
    auto give_up = [&]() { quit.store(true, std::memory_order_release); };
    run_team(threads, [&](int me) {
        for (int k = 0; k < rounds; k++) {
            int count = 0;
            if (!fault.guard([&]() { count = items(k); })) {
                give_up();
                break;
            }
            const long long tag = static_cast<long long>(k) << 32;
            if (me == 0) {
                summed.store(0, std::memory_order_relaxed);
                ticket.store(tag | 1, std::memory_order_release);
            } else {
                wait_until([&]() {
                    return quit.load(std::memory_order_acquire) ||
                           (ticket.load(std::memory_order_acquire) >> 32) >= k;
                });
            }
            if (quit.load(std::memory_order_acquire))
                break;
            const int chunk = std::max(1, count / (8 * threads));
            for (;;) {
                long long t = ticket.load(std::memory_order_acquire);
                const int from = static_cast<int>(t & 0xffffffffLL);
                if ((t >> 32) != k || from > count || quit.load(std::memory_order_acquire))
                    break;
                const int to = std::min(count, from + chunk - 1);
                if (!ticket.compare_exchange_weak(t, tag | (to + 1), std::memory_order_acq_rel))
                    continue;
                if (!fault.guard([&]() { work[me] += sums(k, from, to, me); })) {
                    give_up();
                    break;
                }
                summed.fetch_add(to - from + 1, std::memory_order_release);
            }
            if (me == 0) {
                wait_until([&]() {
                    return quit.load(std::memory_order_acquire) ||
                           summed.load(std::memory_order_acquire) == count;
                });
                if (quit.load(std::memory_order_acquire))
                    break;
                double total = 0.0;
                for (double &x : work) {
                    total += x;
                    x = 0.0;
                }
                bool go_on = false;
                if (!fault.guard([&]() { go_on = between(k, total); }) || !go_on) {
                    give_up();
                    break;
                }
            } else if (quit.load(std::memory_order_acquire)) {
                break;
            }
        }
    });
    fault.rethrow();
    return !quit.load();
}

// body(item, thread) for items 0..count-1 on a team of `threads`, in rounds
// of at least 16 items between which the R thread asks about an interrupt;
// false once stopped.  body returns the work it did.
template <typename Body>
bool share_in_rounds(int threads, int count, Body body, Stop &stop)
{
    const int round = std::max(16, 8 * threads);
    const int rounds = (count + round - 1) / round;
    return team_rounds(
        threads, rounds, [&](int k) { return std::min(round, count - k * round); },
        [&](int k, int from, int to, int thread) {
            double work = 0.0;
            for (int item = from; item <= to; item++)
                work += body(k * round + item - 1, thread);
            return work + (to - from + 1);
        },
        [&](int, double work) { return !stop.requested(work); });
}

// A wavefront over the columns of a grid: each thread claims the next
// columns and solves them row by row, waiting on the rows of the column
// before that it reads; with no barrier, many columns run at once.  The
// team stops once the user interrupts.
class Wavefront {
public:
    // Throws std::bad_alloc when the progress of the columns does not fit.
    Wavefront(int columns, int first, Stop &stop)
        : progress_(new Progress[columns]), next_(first), stop_(stop)
    {
    }

    // The first of the next `width` columns no thread has claimed.
    int claim(int width) { return next_.fetch_add(width); }

    // Waits until `rows` rows of `column` are final; false once stopped.
    bool wait(int column, int rows)
    {
        for (int spins = 0; progress_[column].rows.load(std::memory_order_acquire) < rows;
             spins++) {
            if (stop_.requested(wait_a_little(spins)))
                return false;
        }
        return !stop_.seen();
    }

    void reached(int column, int rows)
    {
        progress_[column].rows.store(rows, std::memory_order_release);
    }

    // False once stopped; the R thread counts the work done since it last
    // asked.
    bool carry_on(double work) { return !stop_.requested(work); }

private:
    // Rows finished per column, each on its own cache line: the thread of
    // the next column reads it while this column's thread writes it.
    struct alignas(64) Progress {
        std::atomic<int> rows{0};
    };
    std::unique_ptr<Progress[]> progress_;
    std::atomic<int> next_;
    Stop &stop_;
};

} // namespace tivra

#endif
