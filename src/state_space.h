/*
 * The passes that move a law forward over a state space, written once for
 * the (I, S) triangle and for the states (S, E, I) with a latent class:
 * one step under a rule, the test that the epidemic has as good as ended,
 * the law at a rule's start, and the exact mean final cost of a rule.
 * Internal to the package; nothing here checks its arguments.
 *
 * A space gives its states with their cells, S ascending (each(first,
 * last, f) calls f(cell, I, S, E) for S = first..last, the order in which
 * the backward pass finishes them), its rule type and the law of a step:
 * the chain of the per-I quantities and spread(), which moves the mass
 * of a state over its next states by the infections (and the onsets),
 * the infecteds who remain r cells on.  The space without a latent class
 * has E = 0.  Each space writes its own spread() loops, in the form the
 * compiler keeps in registers: the step's time is in them.
 * For the backward passes of pass_state.h a space also gives a state's
 * sums: later(), over the states with fewer susceptibles, and closing(),
 * within the same S.
 */
#ifndef TIVRA_STATE_SPACE_H
#define TIVRA_STATE_SPACE_H

#include <algorithm>
#include <memory>
#include <vector>

#include "chain_kernel.h"
#include "outcome.h"
#include "pass_state.h"
#include "team.h"

namespace tivra {

// The (I, S) triangle of a chain.
struct PlainSpace {
    const Chain &c;

    using Rule = CountRule;

    int bound() const { return c.M; }
    Index cells() const { return c.grid.cells(); }
    Index side() const { return c.grid.side; }
    const Chain &chain() const { return c; }
    Index at(int I, int S, int) const { return c.at(I, S); }
    int count(const Rule &rule, int I, int S, int) const { return rule(I, S); }
    bool over(int I, int) const { return I == 0; }

    template <typename F>
    void each(int first, int last, F f) const
    {
        for (int S = first; S <= last; S++)
            for (int I = 0; I <= c.M - S; I++)
                f(c.at(I, S), I, S, 0);
    }

    // The mass of state I with s unvaccinated susceptibles (and its cost
    // mass into C_next when given) moved by the infections n, which turn
    // ill at once, and the exits; given the exits e the step costs, in
    // expectation over the deaths among them, fixed_cost + per_exit e.
    void spread(Law n, int I, int s, int, double mass, double fixed_cost, double per_exit,
                double *P_next, double *C_next) const
    {
        const int lo = c.r_lo[I], hi = c.r_hi[I];
        const double *K = c.K(I);
        for (int k = n.window.lo; k <= n.window.hi; k++) {
            double *__restrict to = P_next + c.at(k, s - k);
            const double moved = mass * n[k];
            for (int r = lo; r <= hi; r++)
                to[r] += moved * K[r];
            if (C_next) {
                double *__restrict cost_to = C_next + c.at(k, s - k);
                for (int r = lo; r <= hi; r++)
                    cost_to[r] += n[k] * K[r] * (fixed_cost + per_exit * (I - r));
            }
        }
    }

    // The backward pass's sums from (I, s unvaccinated): over the columns
    // s - n < s of the infections n >= 1, with the probability of no
    // infection in stay; then the state's sums, given those: the n = 0
    // terms that lead to fewer infecteds and the self-loop.
    double later(const double *V, int I, int s, int, double *w, double &stay) const
    {
        const Law n = infection_law(c, I, s, w);
        stay = n.window.lo == 0 ? n[0] : 0.0;
        return infection_sum(c, V, I, s, n, 1);
    }
    Sums closing(const double *V, int I, int s, int, double rest, double stay) const
    {
        const int lo = c.r_lo[I], hi = c.r_hi[I];
        const double *K = c.K(I);
        const double *column = V + c.at(0, s);
        double same = 0.0;
        for (int r = lo; r <= std::min(hi, I - 1); r++)
            same += K[r] * column[r];
        same *= stay;
        return {rest, same, hi == I ? stay * K[I] : 0.0};
    }
};

// One step of the law P (and the cost mass C, the expected cost so far
// times the probability, when given) over the states of the columns
// first..last under the rule, added to P_next (and C_next) as they stand.
// Returns the expected cost of the step; with move false only that cost is
// computed.
template <typename Space>
double step_columns(const Space &sp, const double *P, const double *C, double *P_next,
                    double *C_next, const typename Space::Rule &vaccinated, bool move, double *w,
                    int first, int last)
{
    const Chain &c = sp.chain();
    double step_cost = 0.0;
    sp.each(first, last, [&](Index cell, int I, int S, int E) {
        const double mass = P[cell];
        const double cost_mass = C ? C[cell] : 0.0;
        if (mass == 0.0 && cost_mass == 0.0)
            return;
        const int u = sp.count(vaccinated, I, S, E);
        const int s = S - u;
        step_cost += mass * (c.base[I] + c.vac_cost * u);
        if (!move)
            return;
        if (sp.over(I, E)) {
            P_next[sp.at(0, s, 0)] += mass;
            if (C)
                C_next[sp.at(0, s, 0)] += cost_mass + mass * c.vac_cost * u;
            return;
        }
        // Given the exits e the step costs inf_cost I + (death - inf) share e
        // + vac u, in expectation over the deaths among them.
        const double fixed_cost = cost_mass + mass * (c.inf_cost * I + c.vac_cost * u);
        const double per_exit = mass * (c.death_cost - c.inf_cost) * c.death_share;
        sp.spread(infection_law(c, I, s, w), I, s, E, mass, fixed_cost, per_exit, P_next,
                  C ? C_next : nullptr);
    });
    return step_cost;
}

// step_columns() over every state, P_next (and C_next) cleared first.
template <typename Space>
double step_law(const Space &sp, const double *P, const double *C, double *P_next,
                double *C_next, const typename Space::Rule &vaccinated, bool move, double *w,
                int first = 0)
{
    if (move) {
        std::fill(P_next, P_next + sp.cells(), 0.0);
        if (C_next)
            std::fill(C_next, C_next + sp.cells(), 0.0);
    }
    return step_columns(sp, P, C, P_next, C_next, vaccinated, move, w, first, sp.bound());
}

// Whether at most 2^-60 of the mass can still move or cost anything, the
// rest sitting in states that are over and vaccinate nobody.  The cost
// still to come from a state is bounded (each person is infected at most
// once), so stopping there moves a mean by at most 2^-60 of that bound, as
// the tail cuts do; the moving mass shrinks by the exits every step.
template <typename Space>
bool law_settled(const Space &sp, const double *P, const typename Space::Rule &vaccinated)
{
    double moving = 0.0;
    sp.each(0, sp.bound(), [&](Index cell, int I, int S, int E) {
        if (!sp.over(I, E) || sp.count(vaccinated, I, S, E) != 0)
            moving += P[cell];
    });
    return moving <= tail_mass;
}

// The mass and cost mass at time point start_time - 1, before any rule
// acts, conditioned on take-off when asked, which every rule shares.
struct Start {
    Buffer P;
    Buffer C;
    int point = 0;
    double mass = 1.0;
    double cost = 0.0;
};

// The start from the state at cell `from` with I0 infecteds.  space_of(j)
// is the space of step j, the same one unless trans_rate changes in time;
// none is the rule that vaccinates nobody.
template <typename Space, typename SpaceOf>
Outcome start_law(const Space &sp, Index from, int I0, int T, int start_time, bool conditional,
                  const typename Space::Rule &none, Start &st, Stop &stop, SpaceOf space_of)
{
    const Index cells = sp.cells();
    st.P.assign(cells, 0.0);
    st.C.assign(cells, 0.0);
    Buffer P_next(cells), C_next(cells), w(sp.side());
    st.P[from] = 1.0;
    // Steps before start_time vaccinate nobody under any rule.
    st.point = std::max(start_time - 1, 0);
    if (T >= 0)
        st.point = std::min(st.point, T - 1);
    bool early = false;
    for (int t = 0; t < st.point; t++) {
        if (law_settled(sp, st.P.data(), none)) {
            early = true;
            break;
        }
        step_law(space_of(t + 1), st.P.data(), st.C.data(), P_next.data(), C_next.data(), none,
                 true, w.data());
        st.P.swap(P_next);
        st.C.swap(C_next);
        if (stop.requested(static_cast<double>(cells)))
            return Outcome::interrupted;
    }
    if (conditional) {
        sp.each(0, sp.bound(), [&](Index cell, int I, int, int) {
            if (I <= I0)
                st.P[cell] = st.C[cell] = 0.0;
        });
    }
    st.mass = 0.0;
    st.cost = 0.0;
    sp.each(0, sp.bound(), [&](Index cell, int, int, int) {
        st.mass += st.P[cell];
        st.cost += st.C[cell];
    });
    // Take-off after the epidemic has as good as ended is no event to
    // condition on.
    if (conditional && (st.mass <= 0.0 || early))
        return Outcome::no_take_off;
    if (!conditional)
        st.mass = 1.0;
    return Outcome::done;
}

template <typename Space>
double weighted_sum(const Space &sp, const double *P, const double *V)
{
    double sum = 0.0;
    sp.each(0, sp.bound(), [&](Index cell, int, int, int) {
        if (P[cell] != 0.0)
            sum += P[cell] * V[cell];
    });
    return sum;
}

// Storage of one evaluation: two state arrays that carry the law, two
// more for the rule's values when the law must first move (an endless
// epidemic whose rate changes), and the law of the infections, one buffer
// a thread of a backward pass.
struct Work {
    Buffer A;
    Buffer B;
    Buffer V;
    Buffer Q;
    std::vector<Buffer> laws;

    Work(Index cells, Index side, bool values_after_steps)
        : A(cells), B(cells), V(values_after_steps ? cells : 0),
          Q(values_after_steps ? cells : 0), laws(1, Buffer(side))
    {
    }
};

// The time point the law of an evaluation at one rate moves to: the
// horizon's last, or for an endless epidemic the start, where the rule's
// values take over.
inline int last_point(const Start &st, int T) { return T >= 0 ? T - 1 : st.point; }

// The exact mean final cost of the rule from the start, step j on the
// space space_of(j).  The law moves forward to time point `end` (T - 1
// over a finite horizon, whose last step only costs); for an endless
// epidemic (T < 0) the rule's values, values(V, Q) by a backward pass over
// sp, the space of the steps after `end`, then weigh what is left.
template <typename Space, typename SpaceOf, typename Values>
bool evaluate_rule(const Space &sp, SpaceOf space_of, const Start &st, int T, int end,
                   const typename Space::Rule &vaccinated, Work &wk, Stop &stop, Values values,
                   double &mean)
{
    double total = st.cost;
    const double *P = st.P.data();
    double *next = wk.A.data(), *spare = wk.B.data();
    for (int t = st.point; t < end && !law_settled(sp, P, vaccinated); t++) {
        const bool move = T < 0 || t < T - 2;
        total += step_law(space_of(t + 1), P, nullptr, next, nullptr, vaccinated, move,
                          wk.laws[0].data());
        if (stop.requested(static_cast<double>(sp.cells())))
            return false;
        if (!move)
            break;
        P = next;
        std::swap(next, spare);
    }
    if (T < 0) {
        const bool moved = P != st.P.data();
        double *V = moved ? wk.V.data() : wk.A.data();
        double *Q = moved ? wk.Q.data() : wk.B.data();
        if (!values(V, Q))
            return false;
        total += weighted_sum(sp, P, V);
    }
    mean = total / st.mass;
    return true;
}

// The mean final costs of the fixed rules (vac_fracs[i], stop_threshs[j])
// into mean_cost[i + j n_fracs], one rule a thread, each with its own
// Work(cells, side, values_after_steps).  A rule that never vaccinates
// (fraction 0, a threshold at or above S0, which S never passes, or a
// start after the horizon) costs what `none` costs, evaluated once.
// mean(rule, work, result) evaluates one rule on one thread, false when
// interrupted.
template <typename Rule, typename RuleOf, typename Mean>
Outcome evaluate_fixed_rules(const double *vac_fracs, int n_fracs, const int *stop_threshs,
                             int n_threshs, int S0, int T, int start_time, const Rule &none,
                             RuleOf rule_of, int threads, Index cells, Index side,
                             bool values_after_steps, Stop &stop, Mean mean, double *mean_cost)
{
    std::vector<Index> items;
    std::vector<Index> idle;
    for (int j = 0; j < n_threshs; j++) {
        for (int i = 0; i < n_fracs; i++) {
            const Index cell = i + static_cast<Index>(j) * n_fracs;
            const FixedRule fixed{vac_fracs[i], stop_threshs[j]};
            (fixed.never(S0, T, start_time) ? idle : items).push_back(cell);
        }
    }
    if (!idle.empty())
        items.insert(items.begin(), -1);
    const int count = static_cast<int>(items.size());
    const int used = std::max(1, std::min(threads, count));
    std::vector<std::unique_ptr<Work>> works;
    for (int k = 0; k < used; k++)
        works.push_back(std::make_unique<Work>(cells, side, values_after_steps));
    std::vector<double> means(count);
    std::vector<char> finished(count, 0);
    share_items(used, count, [&](int k, int thread) {
        if (stop.seen())
            return;
        const Index cell = items[k];
        const Rule rule =
            cell < 0 ? none
                     : rule_of(FixedRule{vac_fracs[cell % n_fracs], stop_threshs[cell / n_fracs]});
        finished[k] = mean(rule, *works[thread], means[k]);
    });
    if (stop.seen() || std::find(finished.begin(), finished.end(), 0) != finished.end())
        return Outcome::interrupted;
    for (int k = 0; k < count; k++) {
        if (items[k] >= 0)
            mean_cost[items[k]] = means[k];
    }
    for (Index cell : idle)
        mean_cost[cell] = means[0];
    return Outcome::done;
}

} // namespace tivra

#endif
