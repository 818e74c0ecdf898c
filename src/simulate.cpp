#define R_NO_REMAP
#include <R.h>
#include <Rmath.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "simulate.h"
#include "host.h"
#include "outcome.h"
#include "matrix.h"

namespace {

constexpr int max_tries = 100;

struct Path {
    IntVector S;
    IntVector I;
    IntVector recoveries;
    IntVector deaths;
    IntVector vaccinations;
    Vector cost;
};

struct Model {
    int T;
    double trans_rate;
    double dispersion;
    double recov_rate;
    double death_rate;
    double vac_cost;
    double death_cost;
    double inf_cost;
    int start_time;
};

Path new_path(int T)
{
    return {new_ivector(T), new_ivector(T), new_ivector(T),
            new_ivector(T), new_ivector(T), new_vector(static_cast<uint32_t>(T))};
}

bool path_allocated(const Path &p)
{
    return p.S && p.I && p.recoveries && p.deaths && p.vaccinations && p.cost;
}

void free_path(Path &p)
{
    std::free(p.S);
    std::free(p.I);
    std::free(p.recoveries);
    std::free(p.deaths);
    std::free(p.vaccinations);
    std::free(p.cost);
}

// The steps of a path whose step j vaccinates vaccinated(j, s, i) of the s
// susceptibles before infection, without the fetch and store of the
// generator state, which the caller brackets.  With a poll it gives up
// (false) once the user interrupts.
template <typename Vaccinated>
bool walk_path(int *S, int *I, int *recoveries, int *deaths, int *vaccinations, double *cost,
               int T, double trans_rate, double dispersion, double recov_rate,
               double death_rate, double vac_cost, double death_cost, double inf_cost,
               Vaccinated vaccinated, InterruptPoll *poll)
{
    constexpr int poll_steps = 1 << 14;
    const double p_exit = 1.0 - std::exp(-(recov_rate + death_rate));
    const double q_recov = recov_rate / (recov_rate + death_rate);

    // p_inf depends on i alone, which an extinct epidemic keeps at 0.
    int p_inf_at = -1;
    double p_inf = 0.0;
    for (int j = 1; j < T; j++) {
        if (poll && j % poll_steps == 0 && poll->interrupted(3.0 * poll_steps))
            return false;
        const int s = S[j - 1];
        const int i = I[j - 1];

        // The draw order is part of the result: leavers, their recoveries,
        // then infections, three draws a step even with zero trials.
        const int e = static_cast<int>(binomial(i, p_exit));
        const int r = static_cast<int>(binomial(e, q_recov));
        const int d = e - r;

        const int u = vaccinated(j, s, i);

        if (j == 1 || i != p_inf_at) {
            p_inf = 1.0 - std::exp(dispersion *
                                   std::log(dispersion / (trans_rate * i + dispersion)));
            p_inf_at = i;
        }
        const int n = static_cast<int>(binomial(s - u, p_inf));

        S[j] = s - u - n;
        I[j] = i + n - e;
        recoveries[j] = recoveries[j - 1] + r;
        deaths[j] = deaths[j - 1] + d;
        vaccinations[j] = vaccinations[j - 1] + u;
        cost[j] = cost[j - 1] + inf_cost * (i - d) + vac_cost * u + death_cost * d;
    }
    return true;
}

// The fixed rule: from start_time on, the ceiling of vac_frac times the
// susceptibles, while they exceed stop_thresh.
auto fixed_rule(double vac_frac, int stop_thresh, int start_time)
{
    return [=](int j, int s, int) {
        return (j >= start_time && s > stop_thresh)
                   ? static_cast<int>(std::ceil(s * vac_frac))
                   : 0;
    };
}

// The adaptive policy: the state (i, s) at the start of a step picks the
// fraction f, and the step leaves floor(s (1 - f)) unvaccinated, the decision
// model's count.  The caller guarantees I[0] + S[0] <= N; since I + S never
// grows along a path, every look-up stays on the grid.
auto policy_rule(const double *fraction, int N, int start_time)
{
    const std::size_t side = static_cast<std::size_t>(N) + 1;
    return [=](int j, int s, int i) {
        if (j < start_time)
            return 0;
        const double f = fraction[static_cast<std::size_t>(i) * side + s];
        return s - static_cast<int>(std::floor(s * (1.0 - f)));
    };
}

// Each simulation fetches and stores the generator state itself, as a
// call of the exported simulator does.
template <typename Vaccinated>
bool simulate(const Path &p, const Model &m, Vaccinated vaccinated, InterruptPoll &poll)
{
    GetRNGstate();
    const bool done = walk_path(p.S, p.I, p.recoveries, p.deaths, p.vaccinations, p.cost, m.T,
                                m.trans_rate, m.dispersion, m.recov_rate, m.death_rate,
                                m.vac_cost, m.death_cost, m.inf_cost, vaccinated, &poll);
    PutRNGstate();
    return done;
}

// Leaves in the path the replicate's accepted simulation.  Conditioning
// accepts the first path that has taken off by start_time, and after 99
// failed tests takes the next one untested.  False once interrupted.
template <typename Vaccinated>
bool run_replicate(const Path &p, const Model &m, Vaccinated vaccinated, bool unconditional,
                   InterruptPoll &poll)
{
    const double work = 3.0 * m.T;
    if (!simulate(p, m, vaccinated, poll) || poll.interrupted(work))
        return false;
    if (unconditional)
        return true;
    for (int tested = 1; tested < max_tries; tested++) {
        if (p.I[m.start_time - 1] > p.I[0])
            return true;
        if (!simulate(p, m, vaccinated, poll) || poll.interrupted(work))
            return false;
    }
    Rprintf("Warning: <1%% chance of an epidemic\n");
    return true;
}

// VarStopTimePolicy, telling how it ended.  Interrupted, it leaves R's NA in
// every cell, so that no caller takes a partial grid for a result.
Outcome evaluate_grid(int S0, int I0, int T, double trans_rate, double dispersion,
                      double recov_rate, double death_rate, double vac_cost, double death_cost,
                      double inf_cost, int mc_reps, const double *vac_fracs, int n_fracs,
                      const int *stop_threshs, int n_threshs, double *mean_cost,
                      int unconditional, int start_time)
{
    const Model model{T,        trans_rate, dispersion, recov_rate, death_rate,
                      vac_cost, death_cost, inf_cost,   start_time};
    Path path = new_path(T);
    // Without a working path nothing can be simulated; the grid is left
    // as the caller filled it, so the caller can tell.
    if (!path_allocated(path)) {
        free_path(path);
        return Outcome::no_memory;
    }
    // Element 0 is never written by the simulator, so every simulation
    // of this call starts from here without a reset.
    path.S[0] = S0;
    path.I[0] = I0;
    path.recoveries[0] = 0;
    path.deaths[0] = 0;
    path.vaccinations[0] = 0;
    path.cost[0] = 0.0;

    const uint32_t cells = static_cast<uint32_t>(n_fracs) * static_cast<uint32_t>(n_threshs);
    zerov(mean_cost, cells);
    double **grid = new_2ddptrs(n_fracs, n_threshs, mean_cost);
    InterruptPoll poll;
    bool interrupted = false;

    for (int i = 0; i < n_fracs && !interrupted; i++) {
        for (int j = 0; j < n_threshs && !interrupted; j++) {
            // Row 0 vaccinates nobody, and a rule whose threshold exceeds S0
            // never vaccinates: both cost what cell [0][0] costs.
            if ((i == 0 && j > 0) || (i > 0 && S0 < stop_threshs[j])) {
                grid[i][j] = grid[0][0];
                continue;
            }
            for (int rep = 0; rep < mc_reps; rep++) {
                if (!run_replicate(path, model,
                                   fixed_rule(vac_fracs[i], stop_threshs[j], start_time),
                                   unconditional != 0, poll)) {
                    interrupted = true;
                    break;
                }
                grid[i][j] += path.cost[T - 1];
            }
            grid[i][j] /= static_cast<double>(mc_reps);
        }
    }

    rm_2ddptrs(grid);
    free_path(path);
    if (!interrupted)
        return Outcome::done;
    for (uint32_t c = 0; c < cells; c++)
        mean_cost[c] = NA_REAL;
    return Outcome::interrupted;
}

} // namespace

extern "C" {

void SimulateEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                      double *cost, int T, double trans_rate, double dispersion,
                      double recov_rate, double death_rate, double vac_frac,
                      int stop_thresh, double vac_cost, double death_cost,
                      double inf_cost, int start_time)
{
    GetRNGstate();
    walk_path(S, I, recoveries, deaths, vaccinations, cost, T, trans_rate, dispersion,
              recov_rate, death_rate, vac_cost, death_cost, inf_cost,
              fixed_rule(vac_frac, stop_thresh, start_time), nullptr);
    PutRNGstate();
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
    evaluate_grid(S0, I0, T, trans_rate, dispersion, recov_rate, death_rate, vac_cost,
                  death_cost, inf_cost, mc_reps, vac_fracs, n_fracs, stop_threshs, n_threshs,
                  mean_cost, unconditional, start_time);
}

int EvaluateRuleGrid(int S0, int I0, int T, double trans_rate, double dispersion,
                     double recov_rate, double death_rate, double vac_cost, double death_cost,
                     double inf_cost, int mc_reps, const double *vac_fracs, int n_fracs,
                     const int *stop_threshs, int n_threshs, double *mean_cost,
                     int unconditional, int start_time)
{
    return outcome_code(evaluate_grid(S0, I0, T, trans_rate, dispersion, recov_rate,
                                      death_rate, vac_cost, death_cost, inf_cost, mc_reps,
                                      vac_fracs, n_fracs, stop_threshs, n_threshs, mean_cost,
                                      unconditional, start_time));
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
    GetRNGstate();
    walk_path(S, I, recoveries, deaths, vaccinations, cost, T, trans_rate, dispersion,
              recov_rate, death_rate, vac_cost, death_cost, inf_cost,
              policy_rule(fraction, N, start_time), nullptr);
    PutRNGstate();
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

// Returns an Outcome: every replicate's final cost written, no working path
// (nothing written), or interrupted by the user.
int AdaptivePolicyCost(int S0, int I0, int T, double trans_rate, double dispersion,
                       double recov_rate, double death_rate, double vac_cost,
                       double death_cost, double inf_cost, int mc_reps,
                       const double *fraction, int N, double *final_cost, int unconditional,
                       int start_time)
{
    const Model model{T,        trans_rate, dispersion, recov_rate, death_rate,
                      vac_cost, death_cost, inf_cost,   start_time};
    Path path = new_path(T);
    if (!path_allocated(path)) {
        free_path(path);
        return outcome_code(Outcome::no_memory);
    }
    path.S[0] = S0;
    path.I[0] = I0;
    path.recoveries[0] = path.deaths[0] = path.vaccinations[0] = 0;
    path.cost[0] = 0.0;
    InterruptPoll poll;
    bool interrupted = false;
    for (int rep = 0; rep < mc_reps && !interrupted; rep++) {
        interrupted = !run_replicate(path, model, policy_rule(fraction, N, start_time),
                                     unconditional != 0, poll);
        if (!interrupted)
            final_cost[rep] = path.cost[T - 1];
    }
    free_path(path);
    return outcome_code(interrupted ? Outcome::interrupted : Outcome::done);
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

namespace {

// A chain policy: from start_time on, the state (i, s) at the start of a
// step vaccinates number[s (N+1) + i], the column-major count of the chain
// solver.  As for policy_rule, every look-up stays on the grid.
auto count_rule(const int *number, int N, int start_time)
{
    const std::size_t side = static_cast<std::size_t>(N) + 1;
    return [=](int j, int s, int i) {
        return j < start_time ? 0 : number[static_cast<std::size_t>(s) * side + i];
    };
}

} // namespace

extern "C" {

void RSimulateCountEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                            double *cost, int *T, double *trans_rate, double *dispersion,
                            double *recov_rate, double *death_rate, int *number, int *N,
                            double *vac_cost, double *death_cost, double *inf_cost,
                            int *start_time)
{
    GetRNGstate();
    walk_path(S, I, recoveries, deaths, vaccinations, cost, *T, *trans_rate, *dispersion,
              *recov_rate, *death_rate, *vac_cost, *death_cost, *inf_cost,
              count_rule(number, *N, *start_time), nullptr);
    PutRNGstate();
}

// AdaptivePolicyCost for a chain policy; *status as there.
void RAdaptiveCountCost(int *S0, int *I0, int *T, double *trans_rate, double *dispersion,
                        double *recov_rate, double *death_rate, double *vac_cost,
                        double *death_cost, double *inf_cost, int *mc_reps, int *number,
                        int *N, double *final_cost, int *unconditional, int *start_time,
                        int *status)
{
    const Model model{*T,        *trans_rate, *dispersion, *recov_rate, *death_rate,
                      *vac_cost, *death_cost, *inf_cost,   *start_time};
    Path path = new_path(*T);
    if (!path_allocated(path)) {
        free_path(path);
        *status = static_cast<int>(Outcome::no_memory);
        return;
    }
    path.S[0] = *S0;
    path.I[0] = *I0;
    path.recoveries[0] = path.deaths[0] = path.vaccinations[0] = 0;
    path.cost[0] = 0.0;
    InterruptPoll poll;
    bool stopped = false;
    for (int rep = 0; rep < *mc_reps && !stopped; rep++) {
        stopped = !run_replicate(path, model, count_rule(number, *N, *start_time),
                                 *unconditional != 0, poll);
        if (!stopped)
            final_cost[rep] = path.cost[*T - 1];
    }
    free_path(path);
    *status = static_cast<int>(stopped ? Outcome::interrupted : Outcome::done);
}

} // extern "C"
