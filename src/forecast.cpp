/*
 * The forecast of forecast.h: the chain's own step (chain_kernel.h) moves
 * the law of the state a day at a time, and beside it each state's mass
 * spreads over the laws of the day's counts.  The mass of a count today
 * that is held while the state stays as it is (the chain policy's charge
 * for not vaccinating) is kept apart until it moves.
 */
#include <algorithm>
#include <vector>

#include "chain_kernel.h"
#include "forecast.h"
#include "outcome.h"
#include "team.h"

namespace tivra {
namespace {

// States left with less mass than this are dropped after each day: at most
// (M+1)^2 2^-80 of the law a day, below 2^-48 for every grid that fits.
constexpr double negligible = 0x1p-80;

// Work enough for the interrupt poll to ask R after every column.
constexpr double poll_every_column = 1 << 17;

struct Plan {
    int first;
    const int *number;
    const int *doses;
    double vac_frac;
    int stop_thresh;
    int start_day;
};

// The laws of one day, each over 0..M.
struct DayLaws {
    double *cases;
    double *reported;
    double *deaths;
    double *doses;
    double *infected;
    double *susceptible;
};

DayLaws day_laws(double *laws, int M, int days, int d)
{
    const Index side = static_cast<Index>(M) + 1;
    double *at[forecast_laws];
    for (int q = 0; q < forecast_laws; q++)
        at[q] = laws + side * (d + static_cast<Index>(days) * q);
    return {at[0], at[1], at[2], at[3], at[4], at[5]};
}

void add_window(double *law, double mass, Window win, const double *w)
{
    for (int k = win.lo; k <= win.hi; k++)
        law[k] += mass * w[k];
}

// Spreads the mass P over the laws of the day's counts under the rule: the
// infections are Bin(S - u, p_inf(I)), those reported Bin(S - u, p_inf(I)
// reporting), the deaths Bin(I, p_exit death_share).
void add_count_laws(const Chain &c, double p_death, double reporting, const double *P,
                    const CountRule &rule, const DayLaws &out, double *w)
{
    c.grid.for_each_state([&](int I, int S) {
        const double mass = P[c.at(I, S)];
        if (mass == 0.0)
            return;
        const int u = rule(I, S);
        const int s = S - u;
        out.doses[u] += mass;
        const Window n = binomial_window(s, c.p_inf[I], c.cut, w);
        add_window(out.cases, mass, n, w);
        if (reporting < 1.0) {
            const Window r = binomial_window(s, c.p_inf[I] * reporting, c.cut, w);
            add_window(out.reported, mass, r, w);
        } else {
            add_window(out.reported, mass, n, w);
        }
        const Window d = binomial_window(I, p_death, c.cut, w);
        add_window(out.deaths, mass, d, w);
    });
}

// The part of the mass at (I, S) that stays there through a step that
// vaccinates u, computed as forward_step() moves it so that the two cancel.
double staying(const Chain &c, double mass, int I, int S, int u, double *w)
{
    if (u > 0)
        return 0.0;
    if (I == 0)
        return mass;
    if (c.r_hi[I] < I)
        return 0.0;
    const Window n = binomial_window(S, c.p_inf[I], c.cut, w);
    if (n.lo > 0)
        return 0.0;
    return (mass * w[0]) * c.K(I)[I];
}

// One day's move of the mass P into next under the rule, column by column,
// so that an interrupt is heard within a column's work; the expected cost
// of the day into cost, false once stopped.
bool move_day(const Chain &c, const double *P, double *next, const CountRule &rule, double *w,
              Stop &stop, double &cost)
{
    std::fill(next, next + c.grid.cells(), 0.0);
    cost = 0.0;
    for (int S = 0; S <= c.M; S++) {
        cost += forward_columns(c, P, nullptr, next, nullptr, rule, true, w, S, S);
        if (stop.requested(poll_every_column))
            return false;
    }
    return true;
}

// One run on its own buffers; the interrupt reaches it through stop.
Outcome forecast(const Chain &c, const Model &model, double reporting, const double *start,
                 int days, const Plan &plan, double *laws, double *over, double *cost,
                 Stop &stop)
{
    const int M = c.M;
    const Index cells = c.grid.cells();
    const Index side = c.grid.side;
    const double p_death = model.exit_prob() * c.death_share;
    const bool holding = plan.first >= 0;
    Buffer P(cells, 0.0), next(cells), held, moved, w(side);
    std::vector<int> dose_counts, held_counts;
    if (holding) {
        held.assign(start, start + cells);
        moved.resize(cells);
        held_counts.resize(cells);
        c.grid.for_each_state(
            [&](int I, int S) { held_counts[c.at(I, S)] = std::min(plan.first, S); });
    } else {
        std::copy(start, start + cells, P.begin());
    }
    if (plan.doses)
        dose_counts.resize(cells);
    std::fill(laws, laws + side * days * forecast_laws, 0.0);
    const CountRule held_rule = count_rule(c, held_counts.data());
    for (int d = 0; d < days; d++) {
        CountRule rule = no_vaccination(c);
        if (plan.number) {
            rule = count_rule(c, plan.number);
        } else if (plan.doses) {
            c.grid.for_each_state(
                [&](int I, int S) { dose_counts[c.at(I, S)] = std::min(plan.doses[d], S); });
            rule = count_rule(c, dose_counts.data());
        } else if (d + 1 >= plan.start_day) {
            rule = threshold_rule(c, plan.vac_frac, plan.stop_thresh);
        }
        const DayLaws out = day_laws(laws, M, days, d);
        add_count_laws(c, p_death, reporting, P.data(), rule, out, w.data());
        if (!move_day(c, P.data(), next.data(), rule, w.data(), stop, cost[d]))
            return Outcome::interrupted;
        if (holding) {
            add_count_laws(c, p_death, reporting, held.data(), held_rule, out, w.data());
            double held_cost = 0.0;
            if (!move_day(c, held.data(), moved.data(), held_rule, w.data(), stop, held_cost))
                return Outcome::interrupted;
            cost[d] += held_cost;
            c.grid.for_each_state([&](int I, int S) {
                const Index x = c.at(I, S);
                if (held[x] == 0.0)
                    return;
                const double stay = staying(c, held[x], I, S, held_counts[x], w.data());
                moved[x] = std::max(moved[x] - stay, 0.0);
                held[x] = stay;
            });
            for (Index x = 0; x < cells; x++)
                next[x] += moved[x];
        }
        P.swap(next);
        for (Index x = 0; x < cells; x++)
            if (P[x] < negligible)
                P[x] = 0.0;
        over[d] = 0.0;
        c.grid.for_each_state([&](int I, int S) {
            const double mass = P[c.at(I, S)] + (holding ? held[c.at(I, S)] : 0.0);
            out.infected[I] += mass;
            out.susceptible[S] += mass;
            if (I == 0)
                over[d] += mass;
        });
    }
    return Outcome::done;
}

} // namespace

Outcome forecast_runs(int M, int days, int runs, int threads, const double *const *starts,
                      const double *rates, const int *plans, const int *const *numbers,
                      const int *const *doses, double *laws, double *over, double *cost)
{
    const Index block = (static_cast<Index>(M) + 1) * days * forecast_laws;
    std::vector<Outcome> outcomes(runs, Outcome::done);
    Stop stop;
    // Each run is summed by one thread alone, so no result depends on the
    // thread count; no exception leaves a thread.
    share_items(std::min(thread_count(threads), std::max(runs, 1)), runs, [&](int k, int) {
        if (stop.seen())
            return;
        const double *r = rates + static_cast<Index>(k) * forecast_rates;
        const int *p = plans + static_cast<Index>(k) * forecast_plan;
        const Plan plan{p[0], numbers[k], doses[k], r[Model::packed_size + 1], p[1], p[2]};
        try {
            Model model = Model::unpack(r);
            const Chain c = make_chain(M, model, true);
            outcomes[k] = forecast(c, model, r[Model::packed_size], starts[k], days, plan,
                                   laws + block * k, over + static_cast<Index>(days) * k,
                                   cost + static_cast<Index>(days) * k, stop);
        } catch (...) {
            outcomes[k] = Outcome::no_memory;
        }
    });
    if (stop.seen())
        return Outcome::interrupted;
    for (Outcome o : outcomes)
        if (o != Outcome::done)
            return o;
    return Outcome::done;
}

} // namespace tivra

int ForecastLaws(int M, int days, int runs, int threads, const double *const *starts,
                 const double *rates, const int *plans, const int *const *numbers,
                 const int *const *doses, double *laws, double *over, double *cost)
{
    return outcome_code(guarded([&] {
        return tivra::forecast_runs(M, days, runs, threads, starts, rates, plans, numbers, doses,
                                    laws, over, cost);
    }));
}
