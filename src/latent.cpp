/*
 * The chain with a latent class on the chain's own kernel: the one backward
 * pass over the states (S, E, I), S ascending, then E, then I, which solves
 * every state exactly because a step lowers S, or keeps S and lowers E (an
 * onset), or keeps both and lowers I, or stays put, whose probability the
 * pass takes in closed form; and the exact evaluations, which walk the
 * states by the forward passes of state_space.h.  A slab S has two parts: the sums over the earlier slabs,
 * which its states share out among the threads, and the sums within the
 * slab, which the R thread runs in the pass's order.  Each state is summed
 * by one thread in a fixed order, so the bits do not depend on the count.
 * The cheapest count and the solving of a state are those of the chain
 * without a latent class (pass_state.h); a row of its sliding minimum is
 * the states of one (I, E), S ascending.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rmath.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "chain_kernel.h"
#include "grid.h"
#include "latent.h"
#include "latent_kernel.h"
#include "model.h"
#include "outcome.h"
#include "pass_state.h"
#include "state_space.h"
#include "team.h"

namespace {

using tivra::Buffer;
using tivra::Chain;
using tivra::Choice;
using tivra::Fixed;
using tivra::Index;
using tivra::LatentGrid;
using tivra::Law;
using tivra::Optimum;
using tivra::Place;
using tivra::RowMinima;
using tivra::Stop;
using tivra::Start;
using tivra::Sums;
using tivra::Window;
using tivra::Work;

// The chain's per-I quantities (infection probability, step cost, law of
// the infecteds who remain) and, per E, the law of the onsets.
struct LatentChain {
    Chain chain;
    LatentGrid grid;
    std::vector<Window> onset_window;
    std::vector<Index> onset_at;
    Buffer onset_weights;

    Law onsets(int E) const
    {
        return {onset_window[E], onset_weights.data() + onset_at[E]};
    }
};

LatentChain make_latent_chain(int N, const double *model, bool cut)
{
    tivra::Model m = tivra::Model::unpack(model);
    m.latent_rate = model[latent_model_size - 1];
    LatentChain lc{tivra::make_chain(N, m, cut), LatentGrid(N), {}, {}, {}};
    // As the simulator computes it.
    const double p_onset = m.onset_prob();
    Buffer w(lc.grid.side);
    lc.onset_window.resize(lc.grid.side);
    lc.onset_at.resize(lc.grid.side);
    for (int E = 0; E <= N; E++) {
        const Window m = tivra::binomial_window(E, p_onset, cut, w.data());
        lc.onset_window[E] = m;
        lc.onset_at[E] = static_cast<Index>(lc.onset_weights.size());
        lc.onset_weights.insert(lc.onset_weights.end(), w.begin() + m.lo, w.begin() + m.hi + 1);
    }
    return lc;
}

// The count a rule vaccinates in state (I, S, E): from the latent chain's
// counts, else as the chain's rule in (I, S), whose counts ignore E (the
// slice E = 0 has the layout of the (I, S) grid).
struct LatentCount {
    tivra::CountPolicy<LatentGrid> latent;
    tivra::CountRule plain;

    int operator()(int I, int S, int E) const
    {
        return latent.number ? latent(I, S, E) : plain(I, S);
    }
};

LatentCount latent_count(const LatentGrid &g, const int *latent_number, const int *number,
                         tivra::FixedRule fixed)
{
    return {{latent_number, g}, {fixed, {number, tivra::StateGrid(g.N)}}};
}

LatentCount no_vaccination(const LatentGrid &g)
{
    return latent_count(g, nullptr, nullptr, tivra::vaccinate_nobody(g.N));
}

// The sum over the onsets m >= from of Bin(m) E[V(r + m, s, x - m)] over
// the infecteds r who remain of I: the next states of the infections that
// leave s susceptibles and x = E + n exposed before the onsets.  The dots
// run `width` onsets at a time, as the chain's sums do.
double onset_sum(const LatentChain &lc, const double *V, int I, int s, int x, Law m, int from)
{
    const Chain &c = lc.chain;
    const int B = tivra::wide_dots.width;
    const int lo = c.r_lo[I], len = c.r_hi[I] - lo + 1;
    const double *K = c.K(I) + lo;
    const Index step = lc.grid.onset_step();
    double sum = 0.0;
    int k = std::max(from, m.window.lo);
    double d[8];
    for (; k + B <= m.window.hi + 1; k += B) {
        tivra::wide_dots.run(K, V + lc.grid.at(lo + k, s, x - k), step, len, d);
        for (int j = 0; j < B; j++)
            sum += m[k + j] * d[j];
    }
    if (k <= m.window.hi) {
        const int count = m.window.hi - k + 1;
        tivra::wide_dots.some(count, K, V + lc.grid.at(lo + k, s, x - k), step, len, d);
        for (int j = 0; j < count; j++)
            sum += m[k + j] * d[j];
    }
    return sum;
}

// The expectation of V at the next state over the infections n >= 1 from
// (s unvaccinated, E, I), whose next states lie in the slabs s - n < s.
double later_slabs(const LatentChain &lc, const double *V, int I, int s, int E, Law n)
{
    const Law m = lc.onsets(E);
    double sum = 0.0;
    for (int k = std::max(1, n.window.lo); k <= n.window.hi; k++)
        sum += n[k] * onset_sum(lc, V, I, s - k, E + k, m, 0);
    return sum;
}

// The terms without infection (probability no_infection) that lead to
// states of the slab s finished before (s, E, I): those of an onset, and
// those without onset that lower I; and the probability of the self-loop.
struct SameSlab {
    double same;
    double self;
};

SameSlab same_slab(const LatentChain &lc, const double *V, int I, int s, int E,
                   double no_infection)
{
    if (no_infection == 0.0)
        return {0.0, 0.0};
    const Chain &c = lc.chain;
    const Law m = lc.onsets(E);
    double same = onset_sum(lc, V, I, s, E, m, 1);
    double self = 0.0;
    if (m.window.lo == 0) {
        const double *K = c.K(I);
        const double *row = V + lc.grid.at(0, s, E);
        double fewer = 0.0;
        for (int r = c.r_lo[I]; r <= std::min(c.r_hi[I], I - 1); r++)
            fewer += K[r] * row[r];
        same += m[0] * fewer;
        if (c.r_hi[I] == I)
            self = m[0] * K[I];
    }
    return {no_infection * same, no_infection * self};
}

double no_infection_prob(Law n)
{
    return n.window.lo == 0 ? n[0] : 0.0;
}

// The states (S, E, I) as state_space.h walks them.
struct LatentSpace {
    const LatentChain &lc;

    using Rule = LatentCount;

    int bound() const { return lc.grid.N; }
    Index cells() const { return lc.grid.cells(); }
    Index side() const { return lc.grid.side; }
    const Chain &chain() const { return lc.chain; }
    Index at(int I, int S, int E) const { return lc.grid.at(I, S, E); }
    int count(const Rule &rule, int I, int S, int E) const { return rule(I, S, E); }
    bool over(int I, int E) const { return I == 0 && E == 0; }

    template <typename F>
    void each(int first, int last, F f) const
    {
        const int N = lc.grid.N;
        for (int S = first; S <= last; S++)
            for (int E = 0; E <= N - S; E++)
                for (int I = 0; I <= N - S - E; I++)
                    f(lc.grid.at(I, S, E), I, S, E);
    }

    // PlainSpace::spread() with the onsets m among the exposed, which fall
    // independently of the infections n.
    void spread(Law n, int I, int s, int E, double mass, double fixed_cost, double per_exit,
                double *P_next, double *C_next) const
    {
        const Chain &c = lc.chain;
        const Law m = lc.onsets(E);
        const int lo = c.r_lo[I], hi = c.r_hi[I];
        const double *K = c.K(I);
        for (int k = n.window.lo; k <= n.window.hi; k++) {
            for (int j = m.window.lo; j <= m.window.hi; j++) {
                const double share = n[k] * m[j];
                const double moved = mass * share;
                double *__restrict to = P_next + lc.grid.at(j, s - k, E + k - j);
                for (int r = lo; r <= hi; r++)
                    to[r] += moved * K[r];
                if (C_next) {
                    double *__restrict cost_to = C_next + lc.grid.at(j, s - k, E + k - j);
                    for (int r = lo; r <= hi; r++)
                        cost_to[r] += share * K[r] * (fixed_cost + per_exit * (I - r));
                }
            }
        }
    }

    // The backward pass's sums from (s unvaccinated, E, I): over the slabs
    // with fewer susceptibles, with the probability of no infection in
    // stay; then the state's sums, given those.
    double later(const double *V, int I, int s, int E, double *w, double &stay) const
    {
        const Law n = tivra::infection_law(lc.chain, I, s, w);
        stay = no_infection_prob(n);
        return later_slabs(lc, V, I, s, E, n);
    }
    Sums closing(const double *V, int I, int s, int E, double rest, double stay) const
    {
        const SameSlab slab = same_slab(lc, V, I, s, E, stay);
        return Sums{rest, slab.same, slab.self};
    }
};

// What the first part of a slab leaves for the second, per state (I, E) of
// the slab at in_slab(I, E).
struct SlabParts {
    Buffer rest;
    Buffer no_infection;
    std::vector<Choice> best;

    explicit SlabParts(Index side)
        : rest(side * side), no_infection(side * side), best(side * side)
    {
    }
};

// The first part of the states of slab S in rows E = from..to: the sums
// over the earlier slabs and the optimum's cheapest vaccination.  Returns
// the count of terms summed, for the interrupt poll.
template <typename Rule>
double prepare_rows(const LatentChain &lc, const double *V, const double *Q, const Rule &rule,
                    int S, int from, int to, double *w, SlabParts &parts)
{
    const Chain &c = lc.chain;
    const int N = lc.grid.N;
    double work = 0.0;
    for (int E = from; E <= to; E++) {
        for (int I = 0; I <= N - S - E; I++) {
            if (I == 0 && E == 0)
                continue;
            const Index part = lc.grid.in_slab(I, E);
            const Law n = tivra::infection_law(c, I, S, w);
            parts.rest[part] = later_slabs(lc, V, I, S, E, n);
            parts.no_infection[part] = no_infection_prob(n);
            parts.best[part] = rule.cheapest(part, Q + lc.grid.at(I, 0, E), S);
            const Window m = lc.onset_window[E];
            work += static_cast<double>(n.window.hi - n.window.lo + 1) * (m.hi - m.lo + 1) *
                    (c.r_hi[I] - c.r_lo[I] + 1);
        }
    }
    return work;
}

// The backward pass: V and Q over every state, Q(s, E, I) the expected
// value of the next state from s unvaccinated susceptibles, so that
// vaccinating u in (S, E, I) costs vac_cost u + Q(S - u, E, I).  Round S of
// the team shares out the rows E of slab S; between rounds the R thread
// finishes the slab in the pass's order.
template <typename Rule>
bool latent_pass(const LatentChain &lc, double *V, double *Q, const Rule &rule, int threads,
                 Stop &stop)
{
    const int N = lc.grid.N;
    SlabParts parts(lc.grid.side);
    std::vector<Buffer> laws(threads, Buffer(lc.grid.side));
    return tivra::team_rounds(
        threads, N + 1, [&](int S) { return N - S + 1; },
        [&](int S, int from, int to, int thread) {
            return prepare_rows(lc, V, Q, rule, S, from - 1, to - 1, laws[thread].data(),
                                parts);
        },
        [&](int S, double work) {
            for (int E = 0; E <= N - S; E++) {
                for (int I = 0; I <= N - S - E; I++) {
                    const Index part = lc.grid.in_slab(I, E);
                    tivra::solve_state(LatentSpace{lc}, V, Q, rule, I, S, E, parts.rest[part],
                                       parts.no_infection[part], parts.best[part]);
                }
                work += static_cast<double>(N - S - E + 1) * lc.grid.side;
            }
            return !stop.requested(work);
        });
}

// The exact mean final cost of the rule from the start.
bool rule_mean(const LatentChain &lc, const Start &st, int T, const LatentCount &vaccinated,
               int threads, Work &wk, Stop &stop, double &mean)
{
    const LatentSpace sp{lc};
    const auto values = [&](double *V, double *Q) {
        return latent_pass(lc, V, Q, Fixed<LatentCount>{vaccinated}, threads, stop);
    };
    return evaluate_rule(sp, [&](int) { return sp; }, st, T, tivra::last_point(st, T),
                         vaccinated, wk, stop, values, mean);
}

Outcome latent_exact_cost(int S0, int E0, int I0, int T, const double *model, int start_time,
                          bool conditional, const int *latent_number, const int *number,
                          const double *vac_fracs, int n_fracs, const int *stop_threshs,
                          int n_threshs, int threads, bool cut, double *mean_cost)
{
    const LatentChain lc = make_latent_chain(S0 + E0 + I0, model, cut);
    const LatentGrid &g = lc.grid;
    const LatentSpace sp{lc};
    Stop stop;
    Start st;
    const Outcome status = tivra::start_law(sp, g.at(I0, S0, E0), I0, T, start_time, conditional,
                                            no_vaccination(g), st, stop, [&](int) { return sp; });
    if (status != Outcome::done)
        return status;
    const int workers = tivra::thread_count(threads);
    if (latent_number || number) {
        Work wk(g.cells(), g.side, false);
        const LatentCount rule = latent_count(g, latent_number, number, {0.0, 0});
        return rule_mean(lc, st, T, rule, workers, wk, stop, mean_cost[0])
                   ? Outcome::done
                   : Outcome::interrupted;
    }
    return tivra::evaluate_fixed_rules(
        vac_fracs, n_fracs, stop_threshs, n_threshs, S0, T, start_time, no_vaccination(g),
        [&](tivra::FixedRule fixed) { return latent_count(g, nullptr, nullptr, fixed); },
        workers, g.cells(), g.side, false, stop,
        [&](const LatentCount &rule, Work &wk, double &mean) {
            return rule_mean(lc, st, T, rule, 1, wk, stop, mean);
        },
        mean_cost);
}

// LatentChainPolicy(), the cheapest counts by the sliding minimum or, with
// scan, by a scan over every count.
Outcome latent_policy(int N, const double *model, int max_vac, int threads, int truncate,
                      bool scan, double *value, int *number)
{
    return guarded([&]() {
        const LatentChain lc = make_latent_chain(N, model, truncate != 0);
        const LatentGrid &g = lc.grid;
        Buffer Q(g.cells());
        Stop stop;
        // Row (I, E) holds the states S = 0..N - I - E; in (0, 0) the
        // epidemic is over.
        RowMinima minima(
            g.side * g.side,
            [&](Index r) {
                const int I = static_cast<int>(r % g.side), E = static_cast<int>(r / g.side);
                return I + E == 0 ? -1 : N - I - E;
            },
            g.side, N, max_vac, lc.chain.vac_cost, scan);
        return latent_pass(lc, value, Q.data(), Optimum{&minima, number, nullptr},
                           tivra::thread_count(threads), stop)
                   ? Outcome::done
                   : Outcome::interrupted;
    });
}

} // namespace

extern "C" {

int LatentChainPolicy(int N, const double *model, int max_vac, int threads, int truncate,
                      double *value, int *number)
{
    return outcome_code(latent_policy(N, model, max_vac, threads, truncate, false, value, number));
}

int LatentChainPolicyScan(int N, const double *model, int max_vac, int threads, int truncate,
                          double *value, int *number)
{
    return outcome_code(latent_policy(N, model, max_vac, threads, truncate, true, value, number));
}

int LatentActionCosts(int N, const double *model, const double *value, int S, int E, int I,
                      int max_vac, int truncate, double *cost)
{
    return outcome_code(guarded([&]() {
        const LatentChain lc = make_latent_chain(N, model, truncate != 0);
        Buffer w(lc.grid.side);
        for (int u = 0; u <= std::min(S, max_vac); u++)
            cost[u] = tivra::state_action_cost(LatentSpace{lc}, value, I, S, E, u, w.data());
        return Outcome::done;
    }));
}

int LatentExactCost(int S0, int E0, int I0, int T, const double *model, int start_time,
                    int conditional, const int *latent_number, const int *number,
                    const double *vac_fracs, int n_fracs, const int *stop_threshs,
                    int n_threshs, int threads, int truncate, double *mean_cost)
{
    return outcome_code(guarded([&]() {
        return latent_exact_cost(S0, E0, I0, T, model, start_time, conditional != 0,
                                 latent_number, number, vac_fracs, n_fracs, stop_threshs,
                                 n_threshs, threads, truncate != 0, mean_cost);
    }));
}

} // extern "C"

namespace tivra {

struct LatentStep::Impl {
    LatentChain lc;
};

LatentStep::LatentStep(int N, const double *model, bool cut)
    : impl_(new Impl{make_latent_chain(N, model, cut)})
{
}

LatentStep::~LatentStep() = default;

const Chain &LatentStep::chain() const { return impl_->lc.chain; }

const LatentGrid &LatentStep::grid() const { return impl_->lc.grid; }

Law LatentStep::onsets(int E) const { return impl_->lc.onsets(E); }

int LatentStep::count(const LatentRule &rule, int I, int S, int E) const
{
    return latent_count(impl_->lc.grid, rule.latent_number, rule.number, rule.fixed)(I, S, E);
}

double LatentStep::operator()(const double *P, double *P_next, const LatentRule &rule,
                              double *w) const
{
    const LatentCount vaccinated =
        latent_count(impl_->lc.grid, rule.latent_number, rule.number, rule.fixed);
    return tivra::step_law(LatentSpace{impl_->lc}, P, nullptr, P_next, nullptr, vaccinated, true,
                           w);
}

} // namespace tivra
