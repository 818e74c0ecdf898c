/*
 * The exact expected final cost of fixed rules and of count policies in the
 * simulated chain, the means that the Monte Carlo evaluations estimate:
 * the law of the states moved forward in time to the horizon, or for an
 * endless epidemic the rule's own values from the backward pass.  A grid
 * of rules shares one start, and over a finite horizon the rules of one
 * fraction share one forward run.  The start, the forward steps and the
 * evaluation of one rule are those of state_space.h, which the chain with
 * a latent class walks too; a chain per period is a step law that changes
 * with the step.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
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

PlainSpace space(const Chain &c) { return PlainSpace{c}; }

// H_k, the expected cost of k more steps without vaccination, for k =
// 0..K, each a state matrix, at H + k (M+1)^2.  Each state is summed by
// one thread, so the values do not depend on the thread count.
bool horizon_values(const Chain &c, int K, int threads, Stop &stop, double *H)
{
    const Index cells = c.grid.cells();
    std::fill(H, H + cells, 0.0);
    std::vector<Buffer> laws(threads, Buffer(c.grid.side));
    // Round k - 1 fills H_k, a column S per item S + 1.
    return team_rounds(
        threads, K, [&](int) { return c.M + 1; },
        [&](int k, int from, int to, int thread) {
            const double *before = H + k * cells;
            double *now = H + (k + 1) * cells;
            double *w = laws[thread].data();
            for (int S = from - 1; S <= to - 1; S++) {
                now[c.at(0, S)] = 0.0;
                for (int I = 1; I <= c.M - S; I++) {
                    now[c.at(I, S)] =
                        c.base[I] + infection_sum(c, before, I, S, infection_law(c, I, S, w), 0);
                }
            }
            return static_cast<double>(to - from + 1) * c.grid.side;
        },
        [&](int, double work) { return !stop.requested(work); });
}

// The exact mean final costs over a finite horizon of the rules
// (vac_frac, thresholds[j]), thresholds ascending, from one forward run.
// Mass only moves to lower S, and above a threshold every rule of the
// fraction vaccinates alike, so the mass above thresholds[j] is the same
// under every rule with a threshold at or below it: the run of the lowest
// threshold carries them all.  Rule j adds the step costs of the states
// above its threshold and, for the mass that crosses it with k steps left,
// the cost H_k of those steps without vaccination.
bool evaluate_fraction(const Chain &c, const Start &st, int K, const double *H,
                       double vac_frac, const std::vector<int> &thresholds, Work &wk,
                       Stop &stop, double *mean)
{
    const Index cells = c.grid.cells();
    const int M = c.M, rules = static_cast<int>(thresholds.size()), lowest = thresholds[0];
    // Per rule the cost of the mass that crosses its threshold; per column
    // the step costs of its states over the run.
    std::vector<double> crossing(rules, 0.0);
    Buffer column_cost(c.grid.side, 0.0), start_cost(c.grid.side, 0.0), above(c.grid.side);
    double *P = wk.A.data(), *next = wk.B.data();
    std::copy(st.P.begin(), st.P.end(), P);
    c.grid.for_each_state([&](int I, int S) {
        start_cost[S] += P[c.at(I, S)] * H[K * cells + c.at(I, S)];
        if (S <= lowest)
            P[c.at(I, S)] = 0.0;
    });
    const CountRule vaccinated = threshold_rule(c, vac_frac, lowest);
    for (int k = K; k >= 1; k--) {
        const bool move = k > 1;
        const double *H_left = H + (k - 1) * cells;
        if (move)
            std::fill(next, next + cells, 0.0);
        double moved_on = 0.0;
        int below = 0;
        for (int S = lowest + 1; S <= M; S++) {
            while (below < rules && thresholds[below] < S)
                below++;
            for (int I = 0; I <= M - S; I++) {
                const double mass = P[c.at(I, S)];
                if (mass == 0.0)
                    continue;
                const int u = vaccinated(I, S);
                const int s = S - u;
                column_cost[S] += mass * (c.base[I] + c.vac_cost * u);
                if (!move)
                    continue;
                if (I == 0) {
                    // No one left to infect or to cost anything: the state
                    // only keeps vaccinating while it is above a threshold.
                    if (s > lowest) {
                        next[c.at(0, s)] += mass;
                        moved_on += mass;
                    }
                    continue;
                }
                const Law n = infection_law(c, I, s, wk.laws[0].data());
                const int lo = c.r_lo[I], hi = c.r_hi[I], len = hi - lo + 1;
                const double *Kr = c.K(I);
                // The infections n >= s - thresholds[j] take the mass to
                // S at or below threshold j; above[n] sums their costs from
                // n up.
                const int first = std::max(n.window.lo, s - thresholds[below - 1]);
                double sum = 0.0;
                for (int m = n.window.hi; m >= first; m--) {
                    sum += n[m] * dot(Kr + lo, H_left + c.at(lo + m, s - m), len);
                    above[m] = sum;
                }
                for (int j = 0; j < below; j++) {
                    const int from = std::max(n.window.lo, s - thresholds[j]);
                    if (from <= n.window.hi)
                        crossing[j] += mass * above[from];
                }
                for (int m = n.window.lo; m <= std::min(n.window.hi, s - lowest - 1); m++) {
                    double *__restrict to = next + c.at(m, s - m);
                    const double share = mass * n[m];
                    for (int r = lo; r <= hi; r++)
                        to[r] += share * Kr[r];
                    moved_on += share;
                }
            }
        }
        if (stop.requested(static_cast<double>(cells)))
            return false;
        if (!move || moved_on == 0.0)
            break;
        std::swap(P, next);
    }
    double at_or_below = 0.0;
    int S = 0;
    double step_costs = 0.0;
    for (int T = M; T > lowest; T--)
        step_costs += column_cost[T];
    // Walk the thresholds up: the start's mass at or below each, and the
    // step costs of the columns above it.
    for (int j = 0; j < rules; j++) {
        for (; S <= thresholds[j]; S++) {
            at_or_below += start_cost[S];
            if (S > lowest)
                step_costs -= column_cost[S];
        }
        mean[j] = (st.cost + at_or_below + crossing[j] + step_costs) / st.mass;
    }
    return true;
}

// The table of infection laws holds at most 32 weights per state cell and
// 2^23 in all (64 MiB); its index takes two state matrices more.
Index law_budget(const Chain &c)
{
    return std::min<Index>(32 * c.grid.cells(), Index{1} << 23);
}

// body(chain, start, stop) on the chain of the states of S0 + I0, its laws
// tabulated, from the start that every rule of the evaluation shares.
template <typename Body>
int evaluation(int S0, int I0, int T, const double *model, int start_time, int conditional,
               int truncate, Body body)
{
    return outcome_code(guarded([&]() {
        Chain c = make_chain(S0 + I0, Model::unpack(model), truncate != 0);
        tabulate_laws(c, law_budget(c));
        Stop stop;
        Start st;
        const Outcome status =
            start_law(space(c), c.at(I0, S0), I0, T, start_time, conditional != 0,
                      no_vaccination(c), st, stop, [&](int) { return space(c); });
        return status == Outcome::done ? body(c, st, stop) : status;
    }));
}

// The chains of a trans_rate that changes in time, one per period; period
// p starts at step from[p], from[0] = 1, and the last holds to the end.
struct Periods {
    std::vector<Chain> chains;
    std::vector<int> from;

    const Chain &of_step(int j) const
    {
        const auto after = std::upper_bound(from.begin(), from.end(), j);
        return chains[after == from.begin() ? 0 : (after - from.begin()) - 1];
    }
};

// The means of the rules of a grid (number null) or of the count policy,
// one rule a thread, when trans_rate changes in time.
Outcome evaluate_periods(int S0, int I0, int T, const double *model, int start_time,
                         int conditional, const double *vac_fracs, int n_fracs,
                         const int *stop_threshs, int n_threshs, const int *number,
                         int n_periods, const int *period_from, const double *period_rates,
                         int threads, int truncate, double *mean_cost)
{
    Periods pr;
    const Model base = Model::unpack(model);
    for (int p = 0; p < n_periods; p++) {
        Model m = base;
        m.trans_rate = period_rates[p];
        pr.chains.push_back(make_chain(S0 + I0, m, truncate != 0));
        pr.from.push_back(period_from[p]);
    }
    const Chain &c = pr.chains.front();
    Stop stop;
    Start st;
    const auto space_of = [&](int j) { return space(pr.of_step(j)); };
    const Outcome status = start_law(space(c), c.at(I0, S0), I0, T, start_time,
                                     conditional != 0, no_vaccination(c), st, stop, space_of);
    if (status != Outcome::done)
        return status;

    // For an endless epidemic the law moves to the start of the last period
    // (or of the rule, when later), and the rule's values at the last
    // period's rate weigh what is left.
    const Chain &last_chain = pr.chains.back();
    const int end = T >= 0 ? T - 1 : std::max(pr.from.back(), start_time) - 1;
    const auto mean = [&](const CountRule &rule, Work &wk, double &result) {
        const auto values = [&](double *V, double *Q) {
            return rule_values(last_chain, 0, V, Q, rule, 1, stop, wk.laws);
        };
        return evaluate_rule(space(last_chain), space_of, st, T, end, rule, wk, stop, values,
                             result);
    };
    if (number) {
        Work wk(c.grid.cells(), c.grid.side, T < 0);
        return mean(count_rule(c, number), wk, *mean_cost) ? Outcome::done
                                                            : Outcome::interrupted;
    }
    return evaluate_fixed_rules(
        vac_fracs, n_fracs, stop_threshs, n_threshs, S0, T, start_time, no_vaccination(c),
        [&](FixedRule fixed) { return threshold_rule(c, fixed.vac_frac, fixed.stop_thresh); },
        thread_count(threads), c.grid.cells(), c.grid.side, T < 0, stop, mean, mean_cost);
}

} // namespace
} // namespace tivra

using namespace tivra;

extern "C" {

int ExactCountPolicy(int S0, int I0, int T, const double *model, int start_time,
                     int conditional, const int *number, int threads, int truncate,
                     double *mean_cost)
{
    const auto evaluate = [&](const Chain &c, const Start &st, Stop &stop) {
        const int workers = thread_count(threads);
        Work wk(c.grid.cells(), c.grid.side, false);
        wk.laws.assign(workers, Buffer(c.grid.side));
        const CountRule rule = count_rule(c, number);
        const auto values = [&](double *V, double *Q) {
            return rule_values(c, 0, V, Q, rule, workers, stop, wk.laws);
        };
        return evaluate_rule(space(c), [&](int) { return space(c); }, st, T,
                             last_point(st, T), rule, wk, stop, values, *mean_cost)
                   ? Outcome::done
                   : Outcome::interrupted;
    };
    return evaluation(S0, I0, T, model, start_time, conditional, truncate, evaluate);
}

int ExactRuleGrid(int S0, int I0, int T, const double *model, int start_time,
                  int conditional, const double *vac_fracs, int n_fracs,
                  const int *stop_threshs, int n_threshs, int threads, int truncate,
                  double *mean_cost)
{
    const auto evaluate = [&](const Chain &c, const Start &st, Stop &stop) {
        const int workers = thread_count(threads);

        // Without vaccination, and under every rule for its states with S at
        // or below the threshold, which it never leaves again.
        Buffer V0, Q0;
        if (T < 0) {
            V0.resize(c.grid.cells());
            Q0.resize(c.grid.cells());
            std::vector<Buffer> laws(workers, Buffer(c.grid.side));
            if (!rule_values(c, 0, V0.data(), Q0.data(), no_vaccination(c), workers, stop, laws))
                return Outcome::interrupted;
        }
        // For a finite horizon the costs without vaccination of every
        // number of steps left, which every rule meets once S is at or
        // below its threshold.
        const int K = T < 0 ? 0 : T - 1 - st.point;
        Buffer H;
        if (T >= 0) {
            H.resize((static_cast<Index>(K) + 1) * c.grid.cells());
            if (!horizon_values(c, K, workers, stop, H.data()))
                return Outcome::interrupted;
        }
        const double *V_start = T < 0 ? V0.data() : H.data() + K * c.grid.cells();
        const double baseline =
            (st.cost + weighted_sum(space(c), st.P.data(), V_start)) / st.mass;

        // A rule that never vaccinates (fraction 0, or a threshold at or
        // above S0, which S never passes) costs the baseline.  Over a
        // finite horizon the rules of a fraction go together, thresholds
        // ascending; an endless epidemic takes each rule alone.
        struct Item {
            int frac;
            std::vector<int> threshs;
        };
        std::vector<Item> items;
        std::vector<int> by_thresh(n_threshs);
        for (int j = 0; j < n_threshs; j++)
            by_thresh[j] = j;
        std::stable_sort(by_thresh.begin(), by_thresh.end(),
                         [&](int a, int b) { return stop_threshs[a] < stop_threshs[b]; });
        for (int i = 0; i < n_fracs; i++) {
            Item item{i, {}};
            for (int j : by_thresh) {
                if (FixedRule{vac_fracs[i], stop_threshs[j]}.never(S0, T, start_time)) {
                    mean_cost[i + static_cast<Index>(j) * n_fracs] = baseline;
                } else if (T < 0) {
                    items.push_back(Item{i, {j}});
                } else {
                    item.threshs.push_back(j);
                }
            }
            if (!item.threshs.empty())
                items.push_back(item);
        }
        const int count = static_cast<int>(items.size());
        const int used = std::max(1, std::min(workers, count));
        std::vector<std::unique_ptr<Work>> works;
        for (int k = 0; k < used; k++)
            works.push_back(std::make_unique<Work>(c.grid.cells(), c.grid.side, false));
        share_items(used, count, [&](int k, int thread) {
            Work &wk = *works[thread];
            if (stop.requested(0.0))
                return;
            const Item &item = items[k];
            const int i = item.frac;
            const int rules = static_cast<int>(item.threshs.size());
            std::vector<int> threshs(rules);
            std::vector<double> means(rules);
            for (int r = 0; r < rules; r++)
                threshs[r] = stop_threshs[item.threshs[r]];
            bool finished;
            if (T < 0) {
                // The pass starts above the threshold, the columns at or
                // below it those of no vaccination.
                const CountRule rule = threshold_rule(c, vac_fracs[i], threshs[0]);
                const int first = threshs[0] + 1;
                const auto values = [&](double *V, double *Q) {
                    const Index before = c.at(0, first);
                    std::copy(V0.begin(), V0.begin() + before, V);
                    std::copy(Q0.begin(), Q0.begin() + before, Q);
                    return rule_values(c, first, V, Q, rule, 1, stop, wk.laws);
                };
                finished = evaluate_rule(space(c), [&](int) { return space(c); }, st, T,
                                         last_point(st, T), rule, wk, stop, values, means[0]);
            } else {
                finished = evaluate_fraction(c, st, K, H.data(), vac_fracs[i], threshs, wk, stop,
                                             means.data());
            }
            if (finished)
                for (int r = 0; r < rules; r++)
                    mean_cost[i + static_cast<Index>(item.threshs[r]) * n_fracs] = means[r];
        });
        return stop.requested(0.0) ? Outcome::interrupted : Outcome::done;
    };
    return evaluation(S0, I0, T, model, start_time, conditional, truncate, evaluate);
}

int ExactByStep(int S0, int I0, int T, const double *model, int start_time, int conditional,
                const double *vac_fracs, int n_fracs, const int *stop_threshs, int n_threshs,
                const int *number, int n_periods, const int *period_from,
                const double *period_rates, int threads, int truncate, double *mean_cost)
{
    return outcome_code(guarded([&]() {
        return evaluate_periods(S0, I0, T, model, start_time, conditional, vac_fracs, n_fracs,
                                stop_threshs, n_threshs, number, n_periods, period_from,
                                period_rates, threads, truncate, mean_cost);
    }));
}

} // extern "C"
