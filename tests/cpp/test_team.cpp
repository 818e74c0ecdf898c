// The thread team: every item shared out exactly once, rounds that run in
// order and stop when asked, a wavefront whose columns only read finished
// rows, an interrupt that reaches every waiting thread, and a failed
// allocation on any thread that comes back to the caller as no memory.
#define R_NO_REMAP
#include "../../src/outcome.h"
#include "../../src/team.h"
#include "embedded_r.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

extern "C" int R_interrupts_pending;

namespace {

using tivra::Stop;
using tivra::Wavefront;

TEST(Team, SharesEveryItemOnce)
{
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> seen(1000);
        std::atomic<int> out_of_team{0};
        tivra::share_items(threads, 1000, [&](int k, int thread) {
            seen[k]++;
            if (thread < 0 || thread >= threads)
                out_of_team++;
        });
        for (int k = 0; k < 1000; k++)
            ASSERT_EQ(seen[k].load(), 1) << "item " << k;
        EXPECT_EQ(out_of_team.load(), 0);
    }
}

// Round k adds k + 1 to items 1..items(k) of a running total that round
// k + 1 reads; a round that started early would read a stale total.
TEST(Team, RunsRoundsInOrderAndStopsWhenAsked)
{
    const int rounds = 50, items = 64;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::vector<double> total(items + 1, 0.0), next(items + 1, 0.0);
        std::vector<int> betweens;
        const bool finished = tivra::team_rounds(
            threads, rounds, [&](int) { return items; },
            [&](int k, int from, int to, int) {
                for (int i = from; i <= to; i++)
                    next[i] = total[i] * 0.5 + (k + 1);
                return static_cast<double>(to - from + 1);
            },
            [&](int k, double work) {
                EXPECT_EQ(work, items);
                total.swap(next);
                betweens.push_back(k);
                return true;
            });
        EXPECT_TRUE(finished);
        double want = 0.0;
        for (int k = 0; k < rounds; k++)
            want = want * 0.5 + (k + 1);
        for (int i = 1; i <= items; i++)
            ASSERT_EQ(total[i], want) << "item " << i;
        ASSERT_EQ(static_cast<int>(betweens.size()), rounds);
        for (int k = 0; k < rounds; k++)
            EXPECT_EQ(betweens[k], k);

        int ran = 0;
        EXPECT_FALSE(tivra::team_rounds(
            threads, rounds, [&](int) { return items; },
            [&](int, int from, int to, int) { return static_cast<double>(to - from + 1); },
            [&](int k, double) {
                ran++;
                return k < 2;
            }));
        EXPECT_EQ(ran, 3);
    }
}

// A recursion with the reads of the chain's backward pass: state (I, S)
// reads (I, S - 1), (I + 1, S - 1) and (I - 1, S), so it may start once
// rows 0..I+1 of column S - 1 are final.
std::vector<double> wavefront_values(int N, int threads, int claim_width)
{
    const int side = N + 1;
    std::vector<double> V(static_cast<std::size_t>(side) * side, 0.0);
    Stop stop;
    Wavefront wave(side, 0, stop);
    tivra::run_team(threads, [&](int) {
        for (int first = wave.claim(claim_width); first <= N; first = wave.claim(claim_width)) {
            for (int S = first; S <= std::min(N, first + claim_width - 1); S++) {
                for (int I = 0; I <= N - S; I++) {
                    if (S > 0 && !wave.wait(S - 1, std::min(I + 2, N - S + 2)))
                        return;
                    double v = 1.0 + 0.001 * I;
                    if (S > 0)
                        v += 0.5 * V[(S - 1) * side + I] + 0.25 * V[(S - 1) * side + I + 1];
                    if (I > 0)
                        v += 0.125 * V[S * side + I - 1];
                    V[S * side + I] = v;
                    wave.reached(S, I + 1);
                }
            }
        }
    });
    return V;
}

TEST(Team, WavefrontReadsOnlyFinishedRows)
{
    const std::vector<double> alone = wavefront_values(300, 1, 1);
    for (int threads : {2, 5})
        for (int width : {1, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, claims of " << width);
            EXPECT_EQ(wavefront_values(300, threads, width), alone);
        }
}

// With an interrupt pending the R thread stops at its first poll, and the
// threads that wait behind it see the flag instead of waiting for ever.
TEST(Team, InterruptReachesEveryWaitingThread)
{
    R_interrupts_pending = 1;
    Stop stop;
    Wavefront wave(1001, 0, stop);
    // The R thread keeps column 0 and only asks R, so every other column
    // waits on it whichever thread the machine runs first.
    wave.claim(1);
    std::atomic<int> finished_columns{0};
    tivra::run_team(4, [&](int me) {
        if (me == 0) {
            while (wave.carry_on(1 << 12)) {
            }
            return;
        }
        for (int S = wave.claim(1); S <= 1000; S = wave.claim(1)) {
            for (int I = 0; I <= 1000 - S; I++) {
                if (S > 0 && !wave.wait(S - 1, std::min(I + 2, 1000 - S + 2)))
                    return;
                wave.reached(S, I + 1);
                if (!wave.carry_on(1 << 12))
                    return;
            }
            finished_columns++;
        }
    });
    EXPECT_TRUE(stop.seen());
    EXPECT_LT(finished_columns.load(), 1001);
    EXPECT_EQ(R_interrupts_pending, 0) << "the team never asked R";
    R_interrupts_pending = 0;
    EXPECT_EQ(r_integers("1L + 1L"), std::vector<int>{2});
}

// A worker's failure must reach the caller as an exception it can catch,
// not end the process; the items after it are skipped.  The first failure
// falls on a thread other than the caller's when there is one, else on the
// last item.
TEST(Team, FailureOnAnyThreadReachesTheCaller)
{
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::atomic<int> after{0};
        std::atomic<bool> thrown{false};
        EXPECT_THROW(tivra::share_items(threads, 2000,
                                        [&](int k, int thread) {
                                            if (thrown)
                                                after++;
                                            std::this_thread::sleep_for(
                                                std::chrono::microseconds(50));
                                            if ((k >= 100 && thread != 0) || k == 1999) {
                                                thrown = true;
                                                throw std::bad_alloc();
                                            }
                                        }),
                     std::bad_alloc);
        EXPECT_LT(after.load(), 1000);

        int betweens = 0;
        EXPECT_THROW(tivra::team_rounds(
                         threads, 20, [&](int) { return 400; },
                         [&](int k, int from, int to, int thread) {
                             if (k == 3 && (thread != 0 || to == 400))
                                 throw std::bad_alloc();
                             return static_cast<double>(to - from + 1);
                         },
                         [&](int, double) {
                             betweens++;
                             return true;
                         }),
                     std::bad_alloc);
        EXPECT_EQ(betweens, 3) << "rounds ran past the failure";
        EXPECT_EQ(guarded([&]() {
                      tivra::share_items(threads, 10, [](int k, int) {
                          if (k == 7)
                              throw std::bad_alloc();
                      });
                      return Outcome::done;
                  }),
                  Outcome::no_memory);
    }
}

// Threads that wait on a column the failed thread never finishes are
// released, so the team ends rather than hangs.
TEST(Team, FailureReleasesWaitingThreads)
{
    Stop stop;
    Wavefront wave(401, 0, stop);
    EXPECT_THROW(tivra::run_team(4, stop,
                                 [&](int) {
                                     for (int S = wave.claim(1); S <= 400; S = wave.claim(1)) {
                                         for (int I = 0; I <= 400 - S; I++) {
                                             if (S > 0 && !wave.wait(S - 1, std::min(I + 2, 402 - S)))
                                                 return;
                                             if (S == 50 && I == 10)
                                                 throw std::bad_alloc();
                                             wave.reached(S, I + 1);
                                         }
                                     }
                                 }),
                 std::bad_alloc);
    EXPECT_TRUE(stop.seen());
}

// Storage charged to a budget fails past it as a refused allocation would,
// on whichever thread grows it, and gives back what it frees.
TEST(Team, BudgetRefusesStoragePastIt)
{
    tivra::Budget budget(8 * 1000);
    using Charged = std::vector<double, tivra::Budgeted<double>>;
    {
        Charged small{tivra::Budgeted<double>(&budget)};
        small.reserve(600);
        Charged more{tivra::Budgeted<double>(&budget)};
        EXPECT_THROW(more.reserve(600), std::bad_alloc);
        EXPECT_NO_THROW(more.reserve(400));
    }
    Charged whole{tivra::Budgeted<double>(&budget)};
    EXPECT_NO_THROW(whole.reserve(1000));
    whole.clear();
    whole.shrink_to_fit();

    std::vector<Charged> columns(64, Charged(tivra::Budgeted<double>(&budget)));
    EXPECT_EQ(guarded([&]() {
                  tivra::share_items(4, 64, [&](int k, int) { columns[k].assign(100, 1.0); });
                  return Outcome::done;
              }),
              Outcome::no_memory);
}

} // namespace
