/*
 * The forecast of forecast.h: the chain's own step (chain_kernel.h, or
 * latent_kernel.h with a latent class) moves the law of the state a day at
 * a time, and beside it each state's mass spreads over the laws of the
 * day's counts.  The mass of a count today that is held while the state
 * stays as it is (the chain policy's charge for not vaccinating) is kept
 * apart until it moves.
 */
#include <algorithm>
#include <vector>

#include "chain_kernel.h"
#include "forecast.h"
#include "latent_kernel.h"
#include "outcome.h"
#include "state_space.h"
#include "team.h"

namespace tivra {
namespace {

// States left with less mass than this are dropped after each day: at most
// 2^-80 of the law a state, below 2^-48 a day for every grid of (I, S)
// that fits and below 2^-32 for every grid with a latent class.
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
    // From this day on the chain of the changed transmission steps.
    int change_day;
};

// The laws of one day, each over 0..M.
struct DayLaws {
    double *cases;
    double *reported;
    double *deaths;
    double *doses;
    double *infected;
    double *susceptible;
    double *exposed;
};

DayLaws day_laws(double *laws, int M, int days, int d)
{
    const Index side = static_cast<Index>(M) + 1;
    double *at[forecast_laws];
    for (int q = 0; q < forecast_laws; q++)
        at[q] = laws + side * (d + static_cast<Index>(days) * q);
    return {at[0], at[1], at[2], at[3], at[4], at[5], at[6]};
}

void add_window(double *law, double mass, Window win, const double *w)
{
    for (int k = win.lo; k <= win.hi; k++)
        law[k] += mass * w[k];
}

void add_law(double *law, double mass, Law l)
{
    for (int k = l.window.lo; k <= l.window.hi; k++)
        law[k] += mass * l[k];
}

// Counts of the (I, S) grid of M from the susceptibles alone.
template <typename Count>
void fill_counts(int M, int *counts, Count count)
{
    const StateGrid g(M);
    g.for_each_state([&](int I, int S) { counts[g.at(I, S)] = count(S); });
}

// The chain over (I, S); its step is cut by columns so that an interrupt
// is heard within a column's work.
struct PlainSteps {
    Chain c;
    double p_death;
    double reporting;

    using Rule = CountRule;

    Index cells() const { return c.grid.cells(); }
    template <typename F>
    void each(F f) const
    {
        c.grid.for_each_state([&](int I, int S) { f(I, S, 0, c.at(I, S)); });
    }
    Rule policy(const int *number) const { return count_rule(c, number); }
    Rule table(const int *counts) const { return count_rule(c, counts); }
    Rule fixed(double vac_frac, int stop_thresh) const
    {
        return threshold_rule(c, vac_frac, stop_thresh);
    }
    Rule none() const { return no_vaccination(c); }
    int count(const Rule &r, int I, int S, int) const { return r(I, S); }

    // The infections Bin(s, p_inf(I)) are the cases, each reported with
    // probability `reporting`.
    void add_cases(const DayLaws &out, double mass, int I, int s, int, double *w) const
    {
        const Window n = binomial_window(s, c.p_inf[I], c.cut, w);
        add_window(out.cases, mass, n, w);
        if (reporting < 1.0) {
            const Window r = binomial_window(s, c.p_inf[I] * reporting, c.cut, w);
            add_window(out.reported, mass, r, w);
        } else {
            add_window(out.reported, mass, n, w);
        }
    }

    bool move(const double *P, double *next, const Rule &rule, double *w, Stop &stop,
              double &cost) const
    {
        std::fill(next, next + cells(), 0.0);
        cost = 0.0;
        for (int S = 0; S <= c.M; S++) {
            cost += step_columns(PlainSpace{c}, P, nullptr, next, nullptr, rule, true, w, S, S);
            if (stop.requested(poll_every_column))
                return false;
        }
        return true;
    }

    double onset_stay(int) const { return 1.0; }
};

// The chain with a latent class over (S, E, I); the onsets are the cases,
// as the fits to onsets count them.
struct LatentSteps {
    LatentStep step;
    double p_death;

    using Rule = LatentRule;

    const Chain &chain() const { return step.chain(); }
    Index cells() const { return step.grid().cells(); }
    template <typename F>
    void each(F f) const
    {
        const LatentGrid &g = step.grid();
        g.for_each_state([&](int I, int S, int E) { f(I, S, E, g.at(I, S, E)); });
    }
    Rule policy(const int *latent_number) const { return {latent_number, nullptr, {0.0, 0}}; }
    Rule table(const int *counts) const { return {nullptr, counts, {0.0, 0}}; }
    Rule fixed(double vac_frac, int stop_thresh) const
    {
        return {nullptr, nullptr, {vac_frac, stop_thresh}};
    }
    Rule none() const { return {nullptr, nullptr, vaccinate_nobody(step.grid().N)}; }
    int count(const Rule &r, int I, int S, int E) const { return step.count(r, I, S, E); }

    void add_cases(const DayLaws &out, double mass, int, int, int E, double *) const
    {
        add_law(out.cases, mass, step.onsets(E));
        add_law(out.reported, mass, step.onsets(E));
    }

    bool move(const double *P, double *next, const Rule &rule, double *w, Stop &stop,
              double &cost) const
    {
        cost = step(P, next, rule, w);
        return !stop.requested(static_cast<double>(cells()));
    }

    double onset_stay(int E) const
    {
        const Law m = step.onsets(E);
        return m.window.lo > 0 ? 0.0 : m[0];
    }
};

const Chain &chain_of(const PlainSteps &st) { return st.c; }
const Chain &chain_of(const LatentSteps &st) { return st.chain(); }

// The part of the mass at (I, S, E) that stays there through a step that
// vaccinates u: nobody leaves, turns ill or is infected.
template <typename Steps>
double staying(const Steps &st, double mass, int I, int S, int E, int u, double *w)
{
    const Chain &c = chain_of(st);
    if (u > 0)
        return 0.0;
    if (I == 0 && E == 0)
        return mass;
    const double onsets = st.onset_stay(E);
    if (I == 0)
        return mass * onsets;
    if (c.r_hi[I] < I)
        return 0.0;
    const Window n = binomial_window(S, c.p_inf[I], c.cut, w);
    if (n.lo > 0)
        return 0.0;
    return mass * (w[0] * onsets) * c.K(I)[I];
}

// Spreads the mass P over the laws of the day's counts under the rule.
template <typename Steps>
void add_count_laws(const Steps &st, const double *P, const typename Steps::Rule &rule,
                    const DayLaws &out, double *w)
{
    const Chain &c = chain_of(st);
    st.each([&](int I, int S, int E, Index x) {
        const double mass = P[x];
        if (mass == 0.0)
            return;
        const int u = st.count(rule, I, S, E);
        out.doses[u] += mass;
        st.add_cases(out, mass, I, S - u, E, w);
        add_window(out.deaths, mass, binomial_window(I, st.p_death, c.cut, w), w);
    });
}

// One run on its own buffers; the interrupt reaches it through stop.
template <typename Steps>
Outcome forecast(const Steps &before, const Steps &after, int M, const double *start, int days,
                 const Plan &plan, double *laws, double *over, double *cost, Stop &stop)
{
    const Steps &first = plan.change_day <= 1 ? after : before;
    const Index cells = first.cells();
    const Index side = static_cast<Index>(M) + 1;
    const bool holding = plan.first >= 0;
    Buffer P(cells, 0.0), next(cells), held, moved, w(side);
    std::vector<int> dose_counts, held_counts;
    if (holding) {
        held.assign(start, start + cells);
        moved.resize(cells);
        held_counts.resize(side * side);
        fill_counts(M, held_counts.data(), [&](int S) { return std::min(plan.first, S); });
    } else {
        std::copy(start, start + cells, P.begin());
    }
    if (plan.doses)
        dose_counts.resize(side * side);
    std::fill(laws, laws + side * days * forecast_laws, 0.0);
    const typename Steps::Rule held_rule = first.table(held_counts.data());
    for (int d = 0; d < days; d++) {
        const Steps &st = d + 1 >= plan.change_day ? after : before;
        typename Steps::Rule rule = st.none();
        if (plan.number) {
            rule = st.policy(plan.number);
        } else if (plan.doses) {
            fill_counts(M, dose_counts.data(), [&](int S) { return std::min(plan.doses[d], S); });
            rule = st.table(dose_counts.data());
        } else if (d + 1 >= plan.start_day) {
            rule = st.fixed(plan.vac_frac, plan.stop_thresh);
        }
        const DayLaws out = day_laws(laws, M, days, d);
        add_count_laws(st, P.data(), rule, out, w.data());
        if (!st.move(P.data(), next.data(), rule, w.data(), stop, cost[d]))
            return Outcome::interrupted;
        if (holding) {
            add_count_laws(st, held.data(), held_rule, out, w.data());
            double held_cost = 0.0;
            if (!st.move(held.data(), moved.data(), held_rule, w.data(), stop, held_cost))
                return Outcome::interrupted;
            cost[d] += held_cost;
            st.each([&](int I, int S, int E, Index x) {
                if (held[x] == 0.0)
                    return;
                const int u = st.count(held_rule, I, S, E);
                const double stay = staying(st, held[x], I, S, E, u, w.data());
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
        st.each([&](int I, int S, int E, Index x) {
            const double mass = P[x] + (holding ? held[x] : 0.0);
            out.infected[I] += mass;
            out.susceptible[S] += mass;
            out.exposed[E] += mass;
            if (I == 0 && E == 0)
                over[d] += mass;
        });
    }
    return Outcome::done;
}

} // namespace

Outcome forecast_runs(int M, int days, int runs, int threads, int latent,
                      const double *const *starts, const double *rates, const int *plans,
                      const int *const *numbers, const int *const *doses, double *laws,
                      double *over, double *cost)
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
        const Plan plan{p[0], numbers[k], doses[k], r[forecast_rates - 2], p[1], p[2], p[3]};
        const double factor = r[forecast_rates - 1];
        double *run_laws = laws + block * k;
        double *run_over = over + static_cast<Index>(days) * k;
        double *run_cost = cost + static_cast<Index>(days) * k;
        try {
            Model model = Model::unpack(r);
            Model changed = model;
            changed.trans_rate *= factor;
            const bool changes = plan.change_day <= days;
            const double p_death = model.exit_prob() * model.death_share();
            if (latent) {
                double packed[Model::packed_size + 1];
                std::copy(r, r + Model::packed_size, packed);
                packed[Model::packed_size] = r[Model::packed_size + 1];
                const LatentSteps st{LatentStep(M, packed, true), p_death};
                packed[0] = changed.trans_rate;
                const LatentSteps later{LatentStep(changes ? M : 0, packed, true), p_death};
                outcomes[k] = forecast(st, changes ? later : st, M, starts[k], days, plan,
                                       run_laws, run_over, run_cost, stop);
            } else {
                const double reporting = r[Model::packed_size];
                const PlainSteps st{make_chain(M, model, true), p_death, reporting};
                const PlainSteps later{make_chain(changes ? M : 0, changed, true), p_death,
                                       reporting};
                outcomes[k] = forecast(st, changes ? later : st, M, starts[k], days, plan,
                                       run_laws, run_over, run_cost, stop);
            }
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

int ForecastLaws(int M, int days, int runs, int threads, int latent, const double *const *starts,
                 const double *rates, const int *plans, const int *const *numbers,
                 const int *const *doses, double *laws, double *over, double *cost)
{
    return outcome_code(guarded([&] {
        return tivra::forecast_runs(M, days, runs, threads, latent, starts, rates, plans,
                                    numbers, doses, laws, over, cost);
    }));
}
