/*
 * The chain policy: the one backward pass that gives the simulated chain's
 * optimal count to vaccinate in every state (I, S), S ascending, with each
 * state's self-loop in closed form, and the cost of every action of a
 * state under a solved policy.  The exact evaluations of fixed rules and
 * count policies reuse the pass through chain_pass.h.  The pass is the
 * package's largest computation, so its sums run in vector lanes, its
 * cheapest count comes from the sliding minimum of pass_state.h (which the
 * pass with a latent class shares) and its columns are shared by the thread
 * team as a wavefront; each of these keeps the bits of the plain recursion,
 * on any number of threads.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "chain.h"
#include "chain_kernel.h"
#include "chain_pass.h"
#include "outcome.h"
#include "pass_state.h"
#include "state_space.h"
#include "team.h"

namespace tivra {
namespace {

// The sums over the earlier columns of the states I = from..to (at most
// block of them) of column s, as PlainSpace::later() sums them, into
// rest[I - from] and stay[I - from], the laws in w + j side.  Each state's
// dots are those of infection_sum() in its batches and order, but the
// batches go round the states, so the rows of V that neighbouring states
// share are read into cache once for all of them.
constexpr int block = 8;

double block_sums(const Chain &c, const double *V, int from, int to, int s, double *w,
                  double *rest, double *stay)
{
    const int states = to - from + 1, B = wide_dots.width;
    const Index step = c.grid.diagonal_step();
    Law law[block];
    int first[block], batches[block];
    double work = 0.0;
    int most = 0;
    for (int j = 0; j < states; j++) {
        const int I = from + j;
        law[j] = infection_law(c, I, s, w + j * c.grid.side);
        first[j] = std::max(1, law[j].window.lo);
        batches[j] = std::max(0, (law[j].window.hi + 1 - first[j]) / B);
        most = std::max(most, batches[j]);
        rest[j] = 0.0;
        stay[j] = law[j].window.lo == 0 ? law[j][0] : 0.0;
        work += static_cast<double>(law[j].window.hi - law[j].window.lo + 1) *
                (c.r_hi[I] - c.r_lo[I] + 1);
    }
    for (int m = 0; m < most; m++) {
        for (int j = 0; j < states; j++) {
            if (m >= batches[j])
                continue;
            const int I = from + j, lo = c.r_lo[I], len = c.r_hi[I] - lo + 1;
            const int k = first[j] + m * B;
            double d[8];
            wide_dots.run(c.K(I) + lo, V + c.at(lo + k, s - k), step, len, d);
            for (int t = 0; t < B; t++)
                rest[j] += law[j][k + t] * d[t];
        }
    }
    for (int j = 0; j < states; j++) {
        const int I = from + j, lo = c.r_lo[I], len = c.r_hi[I] - lo + 1;
        const int k = first[j] + batches[j] * B, count = law[j].window.hi - k + 1;
        if (count <= 0)
            continue;
        double d[8];
        wide_dots.some(count, c.K(I) + lo, V + c.at(lo + k, s - k), step, len, d);
        for (int t = 0; t < count; t++)
            rest[j] += law[j][k + t] * d[t];
    }
    return work;
}

// Column S in blocks of states, I ascending: the sums over the earlier
// columns of a block, then its states one by one.  ready(to) waits until
// the block up to row `to` may start and returns false to stop;
// solved(I, work) is told of each state.
template <typename Rule, typename Ready, typename Solved>
bool solve_column(const Chain &c, double *V, double *Q, Rule &rule, int S, double *w,
                  Ready ready, Solved solved)
{
    if (!ready(0))
        return false;
    const PlainSpace sp{c};
    solve_state(sp, V, Q, rule, 0, S, 0, 0.0, 0.0, Choice{});
    if (!solved(0, 1.0))
        return false;
    double rest[block], stay[block];
    for (int from = 1; from <= c.M - S; from += block) {
        const int to = std::min(from + block - 1, c.M - S);
        if (!ready(to))
            return false;
        const double work = block_sums(c, V, from, to, S, w, rest, stay);
        for (int I = from; I <= to; I++) {
            solve_state(sp, V, Q, rule, I, S, 0, rest[I - from], stay[I - from],
                        rule.cheapest(I, Q + I, S));
            if (!solved(I, I == to ? work : 0.0))
                return false;
        }
    }
    return true;
}

// The backward pass over columns first..M, V and Q filled for the columns
// before.  Q(I, s) is the expected value of the next state from I
// infecteds and s unvaccinated susceptibles, so vaccinating u in (I, S)
// costs vac_cost u + Q(I, S - u), read from a finished column.  The rule's
// count(I, S, choice) returns the count to vaccinate; the optimum returns -1
// and has its best vaccinating choice in choice.
//
// State (I, S) reads column S - n at rows up to I + n only, so it can be
// solved once rows 0..I+1 of column S - 1 are (which in turn waited for
// rows 0..I+2 of column S - 2, and so on).  Each thread takes the next
// column and walks it in I order right behind the thread of the column
// before: a diagonal wavefront with no barrier, in which the sequential
// same-column terms of many columns run at once.  Every state is solved by
// one thread from final inputs, so the bits do not depend on the count.
template <typename Rule>
bool backward_pass(const Chain &c, int first, double *V, double *Q, Rule &rule,
                   int threads, Stop &stop, std::vector<Buffer> &laws)
{
    const int M = c.M;
    for (Buffer &w : laws)
        if (w.size() < static_cast<std::size_t>(block * c.grid.side))
            w.resize(block * c.grid.side);
    if (threads <= 1 || first >= M) {
        for (int S = first; S <= M; S++) {
            if (!solve_column(
                    c, V, Q, rule, S, laws[0].data(), [](int) { return true; },
                    [&](int, double work) { return !stop.requested(work); }))
                return false;
        }
        return true;
    }
    Wavefront wave(M + 1, first, stop);
    run_team(threads, stop, [&](int me) {
        double *w = laws[me].data();
        for (int S = wave.claim(1); S <= M && !stop.seen(); S = wave.claim(1)) {
            solve_column(
                c, V, Q, rule, S, w,
                [&](int to) { return S == first || wave.wait(S - 1, to + 2); },
                [&](int I, double work) {
                    wave.reached(S, I + 1);
                    return wave.carry_on(work);
                });
        }
    });
    return !stop.seen();
}

// ChainPolicy(), the cheapest counts by the sliding minimum or, with scan,
// by a scan over every count.
Outcome chain_policy(int N, const double *model, int max_vac, int threads, int truncate,
                     bool scan, double *value, int *number, double *fraction)
{
    return guarded([&]() {
        const Chain c = make_chain(N, Model::unpack(model), truncate != 0);
        const int workers = thread_count(threads);
        std::vector<Buffer> laws(workers, Buffer(c.grid.side));
        Buffer Q(c.grid.cells());
        Stop stop;
        RowMinima minima(
            c.grid.side, [&](Index I) { return I == 0 ? -1 : c.M - static_cast<int>(I); },
            c.grid.side, c.M, max_vac, c.vac_cost, scan);
        Optimum rule{&minima, number, fraction};
        return backward_pass(c, 0, value, Q.data(), rule, workers, stop, laws)
                   ? Outcome::done
                   : Outcome::interrupted;
    });
}

} // namespace

bool rule_values(const Chain &c, int first, double *V, double *Q, const CountRule &vaccinated,
                 int threads, Stop &stop, std::vector<Buffer> &laws)
{
    Fixed<CountRule> rule{vaccinated};
    return backward_pass(c, first, V, Q, rule, threads, stop, laws);
}

} // namespace tivra

using namespace tivra;

extern "C" {

int ChainPolicy(int N, const double *model, int max_vac, int threads, int truncate,
                double *value, int *number, double *fraction)
{
    return outcome_code(
        chain_policy(N, model, max_vac, threads, truncate, false, value, number, fraction));
}

int ChainPolicyScan(int N, const double *model, int max_vac, int threads, int truncate,
                    double *value, int *number, double *fraction)
{
    return outcome_code(
        chain_policy(N, model, max_vac, threads, truncate, true, value, number, fraction));
}

int ChainActionCosts(int N, const double *model, const double *value, int S,
                     const int *infected, int n_infected, int max_vac, int threads,
                     int truncate, double *cost)
{
    return outcome_code(guarded([&]() {
        const Chain c = make_chain(N, Model::unpack(model), truncate != 0);
        const int workers = std::max(1, std::min(thread_count(threads), n_infected));
        const int actions = std::min(S, max_vac) + 1;
        std::vector<Buffer> laws(workers, Buffer(c.grid.side));
        Stop stop;
        share_items(workers, n_infected, [&](int k, int thread) {
            double *w = laws[thread].data();
            const int I = infected[k];
            for (int u = 0; u < actions; u++) {
                if (stop.requested(static_cast<double>(S - u + 1) * (I + 1)))
                    break;
                cost[k + static_cast<Index>(u) * n_infected] =
                    state_action_cost(PlainSpace{c}, value, I, S, 0, u, w);
            }
        });
        return stop.requested(0.0) ? Outcome::interrupted : Outcome::done;
    }));
}

} // extern "C"
