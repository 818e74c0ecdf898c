/*
 * The simulator: one epidemic path under a fixed rule or a policy, batches
 * of paths, and the Monte Carlo mean final cost of a grid of fixed rules
 * and of a policy.  Every draw comes from R's generator in the order the
 * design fixes, and a draw whose result is certain is skipped only where
 * rbinom() would not have touched the generator, so a seed gives the same
 * paths on every build.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rmath.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "simulate.h"
#include "grid.h"
#include "host.h"
#include "model.h"
#include "outcome.h"
#include "matrix.h"
#include "rule.h"

namespace {

constexpr int max_tries = 100;

using tivra::Model;

// A Monte Carlo run: its horizon, its model and when its rule starts, and
// when transmission changes in time the trans_rate of every step.
struct Run {
    int T;
    Model model;
    int start_time;
    const double *trans_rates = nullptr;
};

// The state of a path at one time point.
struct State {
    int S;
    int I;
    int recoveries;
    int deaths;
    int vaccinations;
    double cost;
    int E = 0;
    int progressions = 0;
};

// Where a walk leaves its time points: the caller's six arrays, every one.
struct ArrayTrack {
    int *S;
    int *I;
    int *recoveries;
    int *deaths;
    int *vaccinations;
    double *cost;
    // Null without a latent class.
    int *E = nullptr;
    int *progressions = nullptr;

    State start() const
    {
        return {S[0],      I[0], recoveries[0], deaths[0], vaccinations[0], cost[0],
                E ? E[0] : 0, progressions ? progressions[0] : 0};
    }

    void record(int j, const State &now)
    {
        S[j] = now.S;
        I[j] = now.I;
        recoveries[j] = now.recoveries;
        deaths[j] = now.deaths;
        vaccinations[j] = now.vaccinations;
        cost[j] = now.cost;
        if (E) {
            E[j] = now.E;
            progressions[j] = now.progressions;
        }
    }

    // Time points j ... T - 1 repeat `now`, each adding an idle step's cost.
    template <typename IdleCost>
    void idle_from(int j, State now, int T, IdleCost idle_cost)
    {
        for (; j < T; j++) {
            now.cost = idle_cost(now.cost);
            record(j, now);
        }
    }
};

// Where a Monte Carlo replicate leaves its walk: the state of the last time
// point and the infecteds at one watched time point, in memory that does not
// grow with the path.
struct FinalTrack {
    State initial;
    int watched_at;
    State now{};
    int watched_I = 0;

    State start() const { return initial; }

    void record(int j, const State &state)
    {
        now = state;
        if (j == watched_at)
            watched_I = state.I;
    }

    // An idle step adds a zero to the cost (costs are finite and the sum
    // never -0, as it starts at +0), so only other costs need the steps.
    template <typename IdleCost>
    void idle_from(int j, State state, int T, IdleCost idle_cost)
    {
        if (j <= watched_at && watched_at < T)
            watched_I = 0;
        const double once = idle_cost(state.cost);
        if (!(once == state.cost && !std::signbit(once) && !std::signbit(state.cost))) {
            for (; j < T; j++)
                state.cost = idle_cost(state.cost);
        }
        now = state;
    }
};

// The cost a step without infecteds, vaccinations or leavers adds, in the
// order a step adds its terms.
double idle_step_cost(double cost, double vac_cost, double death_cost, double inf_cost)
{
    return cost + inf_cost * 0 + vac_cost * 0 + death_cost * 0;
}

// The count a rule vaccinates in state (s, x, i) of the latent model: the
// rules of the plain model read (s, i) alone.
template <typename Vaccinated>
int vaccinated_with_latent(const Vaccinated &vaccinated, int j, int s, int, int i)
{
    return vaccinated(j, s, i);
}

// The steps of a path whose step j vaccinates vaccinated(j, s, i) of the s
// susceptibles before infection, without the fetch and store of the
// generator state, which the caller brackets.  Returns the number of steps
// it drew, or -1 when, with a poll, it gave up on the user's interrupt.
//
// Once no one is infected and the rule says it will vaccinate none of the
// remaining susceptibles (vaccinated.idle(s)), every later step repeats the
// state: its three draws have 0 trials or probability 0, which binomial()
// answers without the generator, so the remaining time points are filled
// without stepping and the generator is left exactly as the steps would
// leave it.
//
// With Latent the infected enter the exposed, x, of whom m ~ Bin(x,
// onset_prob) turn infectious in a step, drawn after the recoveries and
// before the infections; the path is over once E = I = 0.
//
// With trans_rates, step j infects at trans_rates[j] in place of the
// model's; an extinct epidemic infects nobody at any rate, so the idle fill
// holds.
template <bool Latent = false, typename Track, typename Vaccinated>
int walk(Track &track, int T, const Model &m, const Vaccinated &vaccinated, InterruptPoll *poll,
         const double *trans_rates = nullptr)
{
    constexpr int poll_steps = 1 << 14;
    const double vac_cost = m.vac_cost, death_cost = m.death_cost, inf_cost = m.inf_cost;
    const double p_exit = m.exit_prob();
    const double q_recov = m.recovery_share();
    const double p_inf_none = m.infection_prob(0);
    // Parameters outside their ranges send even zero-trial draws to rbinom();
    // such paths are stepped to the end.
    const double onset_prob = Latent ? m.onset_prob() : 0.0;
    const bool can_idle = p_exit >= 0.0 && p_exit <= 1.0 && q_recov >= 0.0 &&
                          q_recov <= 1.0 && p_inf_none == 0.0 &&
                          (!Latent || (onset_prob >= 0.0 && onset_prob <= 1.0));

    // p_inf depends on i and the step's rate alone; an extinct epidemic
    // keeps i at 0.
    int p_inf_at = -1;
    double p_inf = 0.0;
    Model at_rate = m;
    State now = track.start();
    for (int j = 1; j < T; j++) {
        if (poll && j % poll_steps == 0 && poll->interrupted(3.0 * poll_steps))
            return -1;
        const int s = now.S;
        const int i = now.I;
        const int x = now.E;
        if (i == 0 && x == 0 && can_idle && s >= 0 && vaccinated.idle(s)) {
            track.idle_from(j, now, T, [&](double cost) {
                return idle_step_cost(cost, vac_cost, death_cost, inf_cost);
            });
            return j - 1;
        }

        // The draw order is part of the result: leavers, their recoveries,
        // (the onsets,) then infections, every draw made even with zero
        // trials.
        const int e = static_cast<int>(binomial(i, p_exit));
        const int r = static_cast<int>(binomial(e, q_recov));
        const int d = e - r;
        int onsets = 0;
        int u;
        if constexpr (Latent) {
            onsets = static_cast<int>(binomial(x, onset_prob));
            u = vaccinated_with_latent(vaccinated, j, s, x, i);
        } else {
            u = vaccinated(j, s, i);
        }

        if (trans_rates) {
            if (j == 1 || i != p_inf_at || trans_rates[j] != at_rate.trans_rate) {
                at_rate.trans_rate = trans_rates[j];
                p_inf = at_rate.infection_prob(i);
                p_inf_at = i;
            }
        } else if (j == 1 || i != p_inf_at) {
            p_inf = m.infection_prob(i);
            p_inf_at = i;
        }
        const int n = static_cast<int>(binomial(s - u, p_inf));

        const double cost = now.cost;
        now = {s - u - n,
               Latent ? i - e + onsets : i + n - e,
               now.recoveries + r,
               now.deaths + d,
               now.vaccinations + u,
               cost + inf_cost * (i - d) + vac_cost * u + death_cost * d,
               Latent ? x - onsets + n : 0,
               now.progressions + onsets};
        track.record(j, now);
    }
    return T - 1;
}

// One path into the caller's arrays, the generator state fetched before and
// stored after it.
template <typename Vaccinated>
void walk_path(int *S, int *I, int *recoveries, int *deaths, int *vaccinations, double *cost,
               int T, const Model &m, const Vaccinated &vaccinated)
{
    ArrayTrack track{S, I, recoveries, deaths, vaccinations, cost};
    GetRNGstate();
    walk(track, T, m, vaccinated, nullptr);
    PutRNGstate();
}

// The fixed rule from start_time on.
struct FixedFromStart {
    tivra::FixedRule rule;
    int start_time;

    int operator()(int j, int s, int) const { return j >= start_time ? rule.count(s) : 0; }

    bool idle(int s) const { return rule.idle(s); }
};

FixedFromStart fixed_rule(double vac_frac, int stop_thresh, int start_time)
{
    return {{vac_frac, stop_thresh}, start_time};
}

// The adaptive policy: the state (i, s) at the start of a step picks the
// fraction f, and the step leaves floor(s (1 - f)) unvaccinated, the decision
// model's count.  The caller guarantees I[0] + S[0] <= N; since I + S never
// grows along a path, every look-up stays on the grid.
struct PolicyRule {
    const double *fraction;
    std::size_t side;
    int start_time;

    int operator()(int j, int s, int i) const
    {
        if (j < start_time)
            return 0;
        const double f = fraction[static_cast<std::size_t>(i) * side + s];
        return s - static_cast<int>(std::floor(s * (1.0 - f)));
    }

    // With no infected the state (0, s) picks the same fraction at every step.
    bool idle(int s) const { return s - std::floor(s * (1.0 - fraction[s])) == 0.0; }
};

PolicyRule policy_rule(const double *fraction, int N, int start_time)
{
    return {fraction, static_cast<std::size_t>(N) + 1, start_time};
}

// A chain policy: from start_time on, the state (i, s) at the start of a
// step vaccinates its count, column-major as the chain solver writes it.
// As for PolicyRule, every look-up stays on the grid.
struct CountFromStart {
    tivra::CountPolicy<tivra::StateGrid> counts;
    int start_time;

    int operator()(int j, int s, int i) const { return j < start_time ? 0 : counts(i, s); }

    bool idle(int s) const { return counts(0, s) == 0; }
};

CountFromStart count_rule(const int *number, int N, int start_time)
{
    return {{number, tivra::StateGrid(N)}, start_time};
}

// A latent chain policy: from start_time on, the state (s, x, i) vaccinates
// its count in the [I, S, E] array of the latent chain solver.  S + E + I
// never grows along a path, so every look-up stays on the grid.
struct LatentCountFromStart {
    tivra::CountPolicy<tivra::LatentGrid> counts;
    int start_time;

    int operator()(int j, int s, int x, int i) const
    {
        return j < start_time ? 0 : counts(i, s, x);
    }

    // A state (s, i) of the plain model is (s, 0, i) of the latent one.
    int operator()(int j, int s, int i) const { return (*this)(j, s, 0, i); }

    bool idle(int s) const { return counts(0, s, 0) == 0; }
};

int vaccinated_with_latent(const LatentCountFromStart &rule, int j, int s, int x, int i)
{
    return rule(j, s, x, i);
}

LatentCountFromStart latent_count_rule(const int *number, int N, int start_time)
{
    return {{number, tivra::LatentGrid(N)}, start_time};
}

// walk() of the model's own class, latent or plain.
template <typename Track, typename Vaccinated>
int walk_model(Track &track, int T, const Model &m, const Vaccinated &vaccinated,
               InterruptPoll *poll, const double *trans_rates = nullptr)
{
    if (m.latent())
        return walk<true>(track, T, m, vaccinated, poll, trans_rates);
    return walk(track, T, m, vaccinated, poll, trans_rates);
}

// Each simulation fetches and stores the generator state itself, as a
// call of the exported simulator does.  It keeps only the final state and
// the infecteds at start_time - 1 (the take-off test's), so a replicate
// needs no memory that grows with T.  Returns the steps drawn, -1 when
// interrupted.
template <typename Vaccinated>
int simulate(FinalTrack &track, const Run &run, const Vaccinated &vaccinated,
             InterruptPoll &poll)
{
    GetRNGstate();
    const int steps = walk_model(track, run.T, run.model, vaccinated, &poll, run.trans_rates);
    return store_generator_state() ? steps : -1;
}

// Leaves in the track the replicate's accepted simulation.  Conditioning
// accepts the first path that has taken off by start_time, and after 99
// failed tests takes the next one untested.  False once interrupted.
template <typename Vaccinated>
bool run_replicate(FinalTrack &track, const Run &run, const Vaccinated &vaccinated,
                   bool unconditional, InterruptPoll &poll)
{
    const auto simulated = [&]() {
        const int steps = simulate(track, run, vaccinated, poll);
        return steps >= 0 && !poll.interrupted(3.0 * steps + 1.0);
    };
    if (!simulated())
        return false;
    if (unconditional)
        return true;
    for (int tested = 1; tested < max_tries; tested++) {
        if (track.watched_I > track.initial.I)
            return true;
        if (!simulated())
            return false;
    }
    Rprintf("Warning: <1%% chance of an epidemic\n");
    return true;
}

FinalTrack start_track(int S0, int I0, int start_time, int E0 = 0)
{
    FinalTrack track{{S0, I0, 0, 0, 0, 0.0, E0, 0}, start_time - 1};
    track.now = track.initial;
    track.watched_I = I0;
    return track;
}

// The final cost of each of mc_reps replicates under one rule.
template <typename Vaccinated>
Outcome replicate_costs(int S0, int I0, const Run &run, const Vaccinated &rule,
                        int mc_reps, double *final_cost, bool unconditional, int E0 = 0)
{
    FinalTrack track = start_track(S0, I0, run.start_time, E0);
    InterruptPoll poll;
    for (int rep = 0; rep < mc_reps; rep++) {
        if (!run_replicate(track, run, rule, unconditional, poll))
            return Outcome::interrupted;
        final_cost[rep] = track.now.cost;
    }
    return Outcome::done;
}

// Welford's running variance of the final costs of one rule, kept beside the
// plain sum whose quotient is the reported mean.
struct Spread {
    int count = 0;
    double mean = 0.0;
    double squares = 0.0;

    void add(double x)
    {
        count++;
        const double delta = x - mean;
        mean += delta / count;
        squares += delta * (x - mean);
    }

    double std_error() const
    {
        return count > 1 ? std::sqrt(squares / (count - 1) / count) : NA_REAL;
    }
};

// VarStopTimePolicy, telling how it ended, with the standard error of every
// cell's mean in std_error when that is not null.  Interrupted, it leaves
// R's NA in every cell, so that no caller takes a partial grid for a result.
Outcome evaluate_grid(const Run &run, int S0, int E0, int I0, int mc_reps,
                      const double *vac_fracs, int n_fracs, const int *stop_threshs,
                      int n_threshs, double *mean_cost, double *std_error, int unconditional)
{
    const int start_time = run.start_time;
    FinalTrack track = start_track(S0, I0, start_time, E0);
    const std::size_t cells = static_cast<std::size_t>(n_fracs) * n_threshs;
    for (std::size_t c = 0; c < cells; c++)
        mean_cost[c] = 0.0;
    InterruptPoll poll;
    bool interrupted = false;

    for (int i = 0; i < n_fracs && !interrupted; i++) {
        for (int j = 0; j < n_threshs && !interrupted; j++) {
            const std::size_t cell = static_cast<std::size_t>(i) * n_threshs + j;
            // Row 0 vaccinates nobody, and a rule whose threshold exceeds S0
            // never vaccinates: both cost what cell [0][0] costs.
            if ((i == 0 && j > 0) || (i > 0 && S0 < stop_threshs[j])) {
                mean_cost[cell] = mean_cost[0];
                if (std_error)
                    std_error[cell] = std_error[0];
                continue;
            }
            Spread spread;
            const FixedFromStart rule = fixed_rule(vac_fracs[i], stop_threshs[j], start_time);
            for (int rep = 0; rep < mc_reps; rep++) {
                if (!run_replicate(track, run, rule, unconditional != 0, poll)) {
                    interrupted = true;
                    break;
                }
                mean_cost[cell] += track.now.cost;
                spread.add(track.now.cost);
            }
            mean_cost[cell] /= static_cast<double>(mc_reps);
            if (std_error)
                std_error[cell] = spread.std_error();
        }
    }

    if (!interrupted)
        return Outcome::done;
    for (std::size_t c = 0; c < cells; c++) {
        mean_cost[c] = NA_REAL;
        if (std_error)
            std_error[c] = NA_REAL;
    }
    return Outcome::interrupted;
}

// Calls visit(rule) with the rule the caller gave: a latent chain policy's
// counts, a chain policy's counts, a policy's fractions, else the fixed rule.
struct RuleChoice {
    double vac_frac;
    int stop_thresh;
    const double *fraction;
    const int *number;
    const int *latent_number;
    int N;
};

template <typename Visit>
auto with_rule(const RuleChoice &choice, int start_time, Visit visit)
{
    if (choice.latent_number)
        return visit(latent_count_rule(choice.latent_number, choice.N, start_time));
    if (choice.number)
        return visit(count_rule(choice.number, choice.N, start_time));
    if (choice.fraction)
        return visit(policy_rule(choice.fraction, choice.N, start_time));
    return visit(fixed_rule(choice.vac_frac, choice.stop_thresh, start_time));
}

// n paths from `start`, path k at elements k T ... k T + T - 1 of each of the
// arrays of `paths`.
Outcome simulate_batch(int n, const ArrayTrack &paths, const State &start, const Run &run,
                       const RuleChoice &choice)
{
    InterruptPoll poll;
    const int T = run.T;
    for (int k = 0; k < n; k++) {
        const std::size_t first = static_cast<std::size_t>(k) * T;
        const auto shifted = [first](int *x) { return x ? x + first : nullptr; };
        ArrayTrack track{shifted(paths.S),           shifted(paths.I),
                         shifted(paths.recoveries),  shifted(paths.deaths),
                         shifted(paths.vaccinations), paths.cost + first,
                         shifted(paths.E),           shifted(paths.progressions)};
        track.record(0, start);
        GetRNGstate();
        const int steps = with_rule(choice, run.start_time, [&](const auto &rule) {
            return walk_model(track, T, run.model, rule, &poll, run.trans_rates);
        });
        // A filled time point costs about as much as a drawn step's writes.
        if (!store_generator_state() || steps < 0 || poll.interrupted(3.0 * steps + T / 8.0))
            return Outcome::interrupted;
    }
    return Outcome::done;
}

Run plain_run(int T, double trans_rate, double dispersion, double recov_rate,
              double death_rate, double vac_cost, double death_cost, double inf_cost,
              int start_time)
{
    return {T,
            {trans_rate, dispersion, recov_rate, death_rate, vac_cost, death_cost, inf_cost},
            start_time};
}

Run latent_run(int T, double trans_rate, double dispersion, double recov_rate,
               double death_rate, double latent_rate, double vac_cost, double death_cost,
               double inf_cost, int start_time)
{
    Run run = plain_run(T, trans_rate, dispersion, recov_rate, death_rate, vac_cost,
                        death_cost, inf_cost, start_time);
    run.model.latent_rate = latent_rate;
    return run;
}

} // namespace

extern "C" {

void SimulateEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                      double *cost, int T, double trans_rate, double dispersion,
                      double recov_rate, double death_rate, double vac_frac,
                      int stop_thresh, double vac_cost, double death_cost,
                      double inf_cost, int start_time)
{
    walk_path(S, I, recoveries, deaths, vaccinations, cost, T,
              {trans_rate, dispersion, recov_rate, death_rate, vac_cost, death_cost, inf_cost},
              fixed_rule(vac_frac, stop_thresh, start_time));
}

void RSimulateEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                       double *cost, int *T, double *trans_rate, double *dispersion,
                       double *recov_rate, double *death_rate, double *vac_frac,
                       int *stop_thresh, double *vac_cost, double *death_cost,
                       double *inf_cost, int *start_time)
{
    SimulateEpidemic(S, I, recoveries, deaths, vaccinations, cost, *T, *trans_rate,
                     *dispersion, *recov_rate, *death_rate, *vac_frac, *stop_thresh,
                     *vac_cost, *death_cost, *inf_cost, *start_time);
}

int epicheck(const int *x, int len)
{
    if (len < 2)
        return 0;
    int above = 0;
    for (int t = 1; t < len; t++)
        if (x[t] > x[0])
            above++;
    return above >= 2 ? 1 : 0;
}

void Repicheck(int *x, int *len, int *result)
{
    *result = epicheck(x, *len);
}

void VarStopTimePolicy(int S0, int I0, int T, double trans_rate, double dispersion,
                       double recov_rate, double death_rate, double vac_cost,
                       double death_cost, double inf_cost, int mc_reps,
                       const double *vac_fracs, int n_fracs, const int *stop_threshs,
                       int n_threshs, double *mean_cost, int unconditional,
                       int start_time)
{
    evaluate_grid(plain_run(T, trans_rate, dispersion, recov_rate, death_rate, vac_cost,
                            death_cost, inf_cost, start_time),
                  S0, 0, I0, mc_reps, vac_fracs, n_fracs, stop_threshs, n_threshs, mean_cost,
                  nullptr, unconditional);
}

int EvaluateRuleGrid(int S0, int I0, int T, double trans_rate, double dispersion,
                     double recov_rate, double death_rate, double vac_cost, double death_cost,
                     double inf_cost, int mc_reps, const double *vac_fracs, int n_fracs,
                     const int *stop_threshs, int n_threshs, double *mean_cost,
                     double *std_error, int unconditional, int start_time)
{
    return outcome_code(evaluate_grid(plain_run(T, trans_rate, dispersion, recov_rate,
                                                death_rate, vac_cost, death_cost, inf_cost,
                                                start_time),
                                      S0, 0, I0, mc_reps, vac_fracs, n_fracs, stop_threshs,
                                      n_threshs, mean_cost, std_error, unconditional));
}

void RVarStopTimePolicy(int *S0, int *I0, int *T, double *trans_rate, double *dispersion,
                        double *recov_rate, double *death_rate, double *vac_cost,
                        double *death_cost, double *inf_cost, int *mc_reps,
                        double *vac_fracs, int *n_fracs, int *stop_threshs,
                        int *n_threshs, double *mean_cost, int *unconditional,
                        int *start_time)
{
    VarStopTimePolicy(*S0, *I0, *T, *trans_rate, *dispersion, *recov_rate, *death_rate,
                      *vac_cost, *death_cost, *inf_cost, *mc_reps, vac_fracs, *n_fracs,
                      stop_threshs, *n_threshs, mean_cost, *unconditional, *start_time);
}


void SimulatePolicyEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                            double *cost, int T, double trans_rate, double dispersion,
                            double recov_rate, double death_rate, const double *fraction,
                            int N, double vac_cost, double death_cost, double inf_cost,
                            int start_time)
{
    walk_path(S, I, recoveries, deaths, vaccinations, cost, T,
              {trans_rate, dispersion, recov_rate, death_rate, vac_cost, death_cost, inf_cost},
              policy_rule(fraction, N, start_time));
}

void RSimulatePolicyEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                             double *cost, int *T, double *trans_rate, double *dispersion,
                             double *recov_rate, double *death_rate, double *fraction, int *N,
                             double *vac_cost, double *death_cost, double *inf_cost,
                             int *start_time)
{
    SimulatePolicyEpidemic(S, I, recoveries, deaths, vaccinations, cost, *T, *trans_rate,
                           *dispersion, *recov_rate, *death_rate, fraction, *N, *vac_cost,
                           *death_cost, *inf_cost, *start_time);
}

int SimulateEpidemics(int n, int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                      double *cost, int S0, int I0, int T, double trans_rate,
                      double dispersion, double recov_rate, double death_rate,
                      double vac_frac, int stop_thresh, const double *fraction,
                      const int *number, int N, double vac_cost, double death_cost,
                      double inf_cost, int start_time)
{
    return outcome_code(simulate_batch(
        n, {S, I, recoveries, deaths, vaccinations, cost}, State{S0, I0, 0, 0, 0, 0.0},
        plain_run(T, trans_rate, dispersion, recov_rate, death_rate, vac_cost, death_cost,
                  inf_cost, start_time),
        {vac_frac, stop_thresh, fraction, number, nullptr, N}));
}

int SimulateLatentEpidemics(int n, int *S, int *E, int *I, int *recoveries, int *deaths,
                            int *vaccinations, int *progressions, double *cost, int S0, int E0,
                            int I0, int T, double trans_rate, double dispersion,
                            double recov_rate, double death_rate, double latent_rate,
                            double vac_frac, int stop_thresh, const double *fraction,
                            const int *number, const int *latent_number, int N,
                            double vac_cost, double death_cost, double inf_cost,
                            int start_time)
{
    return outcome_code(simulate_batch(
        n, {S, I, recoveries, deaths, vaccinations, cost, E, progressions},
        State{S0, I0, 0, 0, 0, 0.0, E0, 0},
        latent_run(T, trans_rate, dispersion, recov_rate, death_rate, latent_rate, vac_cost,
                   death_cost, inf_cost, start_time),
        {vac_frac, stop_thresh, fraction, number, latent_number, N}));
}

int SimulateEpidemicsByStep(int n, int *S, int *E, int *I, int *recoveries, int *deaths,
                            int *vaccinations, int *progressions, double *cost, int S0, int E0,
                            int I0, int T, const double *trans_rates, double dispersion,
                            double recov_rate, double death_rate, double latent_rate,
                            double vac_frac, int stop_thresh, const double *fraction,
                            const int *number, const int *latent_number, int N,
                            double vac_cost, double death_cost, double inf_cost,
                            int start_time)
{
    Run run = latent_run(T, trans_rates[0], dispersion, recov_rate, death_rate, latent_rate,
                         vac_cost, death_cost, inf_cost, start_time);
    run.trans_rates = trans_rates;
    return outcome_code(simulate_batch(
        n, {S, I, recoveries, deaths, vaccinations, cost, E, progressions},
        State{S0, I0, 0, 0, 0, 0.0, E0, 0}, run,
        {vac_frac, stop_thresh, fraction, number, latent_number, N}));
}

int EvaluateRuleGridByStep(int S0, int E0, int I0, int T, const double *trans_rates,
                           double dispersion, double recov_rate, double death_rate,
                           double latent_rate, double vac_cost, double death_cost,
                           double inf_cost, int mc_reps, const double *vac_fracs, int n_fracs,
                           const int *stop_threshs, int n_threshs, double *mean_cost,
                           double *std_error, int unconditional, int start_time)
{
    Run run = latent_run(T, trans_rates[0], dispersion, recov_rate, death_rate, latent_rate,
                         vac_cost, death_cost, inf_cost, start_time);
    run.trans_rates = trans_rates;
    return outcome_code(evaluate_grid(run, S0, E0, I0, mc_reps, vac_fracs, n_fracs,
                                      stop_threshs, n_threshs, mean_cost, std_error,
                                      unconditional));
}

int AdaptiveCostByStep(int S0, int E0, int I0, int T, const double *trans_rates,
                       double dispersion, double recov_rate, double death_rate,
                       double latent_rate, double vac_cost, double death_cost, double inf_cost,
                       int mc_reps, const double *fraction, const int *number,
                       const int *latent_number, int N, double *final_cost, int unconditional,
                       int start_time)
{
    Run run = latent_run(T, trans_rates[0], dispersion, recov_rate, death_rate, latent_rate,
                         vac_cost, death_cost, inf_cost, start_time);
    run.trans_rates = trans_rates;
    return outcome_code(with_rule({0.0, 0, fraction, number, latent_number, N}, start_time,
                                  [&](const auto &rule) {
                                      return replicate_costs(S0, I0, run, rule, mc_reps,
                                                             final_cost, unconditional != 0,
                                                             E0);
                                  }));
}

int EvaluateLatentRuleGrid(int S0, int E0, int I0, int T, double trans_rate, double dispersion,
                           double recov_rate, double death_rate, double latent_rate,
                           double vac_cost, double death_cost, double inf_cost, int mc_reps,
                           const double *vac_fracs, int n_fracs, const int *stop_threshs,
                           int n_threshs, double *mean_cost, double *std_error,
                           int unconditional, int start_time)
{
    return outcome_code(evaluate_grid(latent_run(T, trans_rate, dispersion, recov_rate,
                                                 death_rate, latent_rate, vac_cost, death_cost,
                                                 inf_cost, start_time),
                                      S0, E0, I0, mc_reps, vac_fracs, n_fracs, stop_threshs,
                                      n_threshs, mean_cost, std_error, unconditional));
}

int LatentAdaptiveCost(int S0, int E0, int I0, int T, double trans_rate, double dispersion,
                       double recov_rate, double death_rate, double latent_rate,
                       double vac_cost, double death_cost, double inf_cost, int mc_reps,
                       const double *fraction, const int *number, const int *latent_number,
                       int N, double *final_cost, int unconditional, int start_time)
{
    const Run run = latent_run(T, trans_rate, dispersion, recov_rate, death_rate, latent_rate,
                               vac_cost, death_cost, inf_cost, start_time);
    return outcome_code(with_rule({0.0, 0, fraction, number, latent_number, N}, start_time,
                                  [&](const auto &rule) {
                                      return replicate_costs(S0, I0, run, rule, mc_reps,
                                                             final_cost, unconditional != 0,
                                                             E0);
                                  }));
}

// Returns an Outcome: every replicate's final cost written, or interrupted
// by the user.
int AdaptivePolicyCost(int S0, int I0, int T, double trans_rate, double dispersion,
                       double recov_rate, double death_rate, double vac_cost,
                       double death_cost, double inf_cost, int mc_reps,
                       const double *fraction, int N, double *final_cost, int unconditional,
                       int start_time)
{
    const Run run{
        T, {trans_rate, dispersion, recov_rate, death_rate, vac_cost, death_cost, inf_cost},
        start_time};
    return outcome_code(replicate_costs(S0, I0, run, policy_rule(fraction, N, start_time),
                                        mc_reps, final_cost, unconditional != 0));
}

void RAdaptivePolicyCost(int *S0, int *I0, int *T, double *trans_rate, double *dispersion,
                         double *recov_rate, double *death_rate, double *vac_cost,
                         double *death_cost, double *inf_cost, int *mc_reps,
                         double *fraction, int *N, double *final_cost, int *unconditional,
                         int *start_time, int *status)
{
    *status = AdaptivePolicyCost(*S0, *I0, *T, *trans_rate, *dispersion, *recov_rate,
                                 *death_rate, *vac_cost, *death_cost, *inf_cost, *mc_reps,
                                 fraction, *N, final_cost, *unconditional, *start_time);
}

} // extern "C"

extern "C" {

void RSimulateCountEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                            double *cost, int *T, double *trans_rate, double *dispersion,
                            double *recov_rate, double *death_rate, int *number, int *N,
                            double *vac_cost, double *death_cost, double *inf_cost,
                            int *start_time)
{
    walk_path(S, I, recoveries, deaths, vaccinations, cost, *T,
              {*trans_rate, *dispersion, *recov_rate, *death_rate, *vac_cost, *death_cost,
               *inf_cost},
              count_rule(number, *N, *start_time));
}

// AdaptivePolicyCost for a chain policy; *status as there.
void RAdaptiveCountCost(int *S0, int *I0, int *T, double *trans_rate, double *dispersion,
                        double *recov_rate, double *death_rate, double *vac_cost,
                        double *death_cost, double *inf_cost, int *mc_reps, int *number,
                        int *N, double *final_cost, int *unconditional, int *start_time,
                        int *status)
{
    const Run run{*T,
                  {*trans_rate, *dispersion, *recov_rate, *death_rate, *vac_cost, *death_cost,
                   *inf_cost},
                  *start_time};
    *status = outcome_code(replicate_costs(*S0, *I0, run,
                                           count_rule(number, *N, *start_time), *mc_reps,
                                           final_cost, *unconditional != 0));
}

} // extern "C"
