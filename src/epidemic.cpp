/*
 * Simulates epidemics step by step with binomial draws from R's random number generator and totals
 * their costs under two kinds of vaccination rule. The fixed rule vaccinates a set fraction of the
 * susceptibles while they exceed a threshold; the adaptive rule looks the fraction up in a table
 * by the current state. In both, entry j of the path arrays is computed from entry j - 1, so entry
 * 0 must be filled before a simulation starts. The Monte Carlo drivers fill it once in a working
 * path, let accept_replicate rerun the simulator over that path until a run is kept, and read the
 * last cumulative cost.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rmath.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "epidemic.h"
#include "matrix.h"

namespace {

// Bounds the simulations per replicate: one before the loop in accept_replicate, plus one after
// each of up to 99 failed tests.
constexpr int max_tries = 100;

struct Path {
    IntVector S;
    IntVector I;
    IntVector recoveries;
    IntVector deaths;
    IntVector vaccinations;
    Vector cost;
};

// Everything a simulation needs that stays the same across the policy grid; the fraction and the
// threshold vary by cell and travel separately.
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

// Any of the six allocations may fail on its own, so the result has to pass path_allocated before
// it is used.
Path new_path(int T)
{
    return {new_ivector(T), new_ivector(T), new_ivector(T),
            new_ivector(T), new_ivector(T), new_vector(static_cast<uint32_t>(T))};
}

bool path_allocated(const Path &p)
{
    return p.S && p.I && p.recoveries && p.deaths && p.vaccinations && p.cost;
}

// Also takes a partly allocated path, because free() ignores null pointers. The members keep their
// old values, so the path must not be used afterwards.
void free_path(Path &p)
{
    std::free(p.S);
    std::free(p.I);
    std::free(p.recoveries);
    std::free(p.deaths);
    std::free(p.vaccinations);
    std::free(p.cost);
}

void simulate(const Path &p, const Model &m, double vac_frac, int stop_thresh)
{
    SimulateEpidemic(p.S, p.I, p.recoveries, p.deaths, p.vaccinations, p.cost, m.T,
                     m.trans_rate, m.dispersion, m.recov_rate, m.death_rate, vac_frac,
                     stop_thresh, m.vac_cost, m.death_cost, m.inf_cost, m.start_time);
}

// Leaves in the path the replicate's accepted simulation.  Conditioning
// accepts the first path that has taken off by start_time, and after 99
// failed tests takes the next one untested.
template <typename Simulate>
void accept_replicate(const Path &p, int start_time, bool unconditional, Simulate simulate)
{
    simulate();
    if (unconditional)
        return;
    for (int tested = 1; tested < max_tries; tested++) {
        // State start_time - 1 is the last one before vaccination can begin, so the test does not
        // depend on the policy being costed. The infecteds must have grown strictly: from I[0] =
        // 5, a value of 5 is rejected and 6 accepted.
        if (p.I[start_time - 1] > p.I[0])
            return;
        // Overwrites the rejected path from entry 1 on. The random stream carries on where the
        // last run stopped, which makes this a new path.
        simulate();
    }
    Rprintf("Warning: <1%% chance of an epidemic\n");
}

void run_replicate(const Path &p, const Model &m, double vac_frac, int stop_thresh,
                   bool unconditional)
{
    accept_replicate(p, m.start_time, unconditional,
                     [&] { simulate(p, m, vac_frac, stop_thresh); });
}

} // namespace

extern "C" {

// Advances the state through steps 1 to T - 1. The caller supplies entry 0 of all six arrays, and
// the totals continue from whatever it holds.
void SimulateEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                      double *cost, int T, double trans_rate, double dispersion,
                      double recov_rate, double death_rate, double vac_frac,
                      int stop_thresh, double vac_cost, double death_cost,
                      double inf_cost, int start_time)
{
    // Recovery and death compete at constant rates over a step of length one: the chance of
    // leaving at all uses their sum, and a leaver recovers in proportion to its rate. With rates
    // 0.3 and 0.1, p_exit is 1 - exp(-0.4), about 0.33, and q_recov is 0.75. The sum must be
    // positive, or the quotient is 0/0.
    const double p_exit = 1.0 - std::exp(-(recov_rate + death_rate));
    const double q_recov = recov_rate / (recov_rate + death_rate);

    GetRNGstate();
    for (int j = 1; j < T; j++) {
        const int s = S[j - 1];
        const int i = I[j - 1];

        // The draw order is part of the result: leavers, their recoveries,
        // then infections, three draws a step even with zero trials.
        const int e = static_cast<int>(rbinom(i, p_exit));
        const int r = static_cast<int>(rbinom(e, q_recov));
        const int d = e - r;

        int u = 0;
        // The threshold is strict and the count is rounded up: with s = 11 and a fraction of 0.25,
        // 2.75 becomes 3. The fraction must lie in [0, 1] to keep u between 0 and s, since s - u
        // is the number of trials below.
        if (j >= start_time && s > stop_thresh)
            u = static_cast<int>(std::ceil(s * vac_frac));

        // One minus the zero term of a negative binomial with mean trans_rate * i and size
        // dispersion. With a mean of 1 and a dispersion of 1 this is 1 - 1/2 = 0.5; with i = 0 the
        // logarithm is 0 and nobody is infected. The dispersion must be positive and finite, or
        // the expression is NaN.
        const double p_inf =
            1.0 - std::exp(dispersion * std::log(dispersion / (trans_rate * i + dispersion)));
        const int n = static_cast<int>(rbinom(s - u, p_inf));

        S[j] = s - u - n;
        I[j] = i + n - e;
        recoveries[j] = recoveries[j - 1] + r;
        deaths[j] = deaths[j - 1] + d;
        vaccinations[j] = vaccinations[j - 1] + u;
        // Those infected at the start of the step pay inf_cost unless they die in it, so
        // recovering ones still pay, and new infections first pay in the next step. With i = 10, d
        // = 1 and u = 5 the step adds 9 inf_cost, 5 vac_cost and 1 death_cost.
        cost[j] = cost[j - 1] + inf_cost * (i - d) + vac_cost * u + death_cost * d;
    }
    // Hands the advanced generator state back to R; without it the next GetRNGstate() could replay
    // the same draws.
    PutRNGstate();
}

// Takes every argument by pointer, as R's .C interface passes them. The six arrays are worked on
// in place, so entry 0 must already be set.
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

// Tells whether at least two later entries exceed the first, not necessarily adjacent ones: 5, 6,
// 5, 7 gives 1 and 5, 6, 5, 5 gives 0. This differs from accept_replicate, which looks at a single
// time.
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

// Estimates the mean final cost for each pair of fraction and threshold, averaging mc_reps
// accepted paths per simulated cell.
void VarStopTimePolicy(int S0, int I0, int T, double trans_rate, double dispersion,
                       double recov_rate, double death_rate, double vac_cost,
                       double death_cost, double inf_cost, int mc_reps,
                       const double *vac_fracs, int n_fracs, const int *stop_threshs,
                       int n_threshs, double *mean_cost, int unconditional,
                       int start_time)
{
    // Filled by position: the seven doubles must follow the field order of Model, as a swapped
    // pair would still compile.
    const Model model{T,        trans_rate, dispersion, recov_rate, death_rate,
                      vac_cost, death_cost, inf_cost,   start_time};
    Path path = new_path(T);
    // Without a working path nothing can be simulated; the grid is left
    // as the caller filled it, so the caller can tell.
    if (!path_allocated(path)) {
        free_path(path);
        return;
    }
    // Element 0 is never written by the simulator, so every simulation
    // of this call starts from here without a reset.
    path.S[0] = S0;
    path.I[0] = I0;
    path.recoveries[0] = 0;
    path.deaths[0] = 0;
    path.vaccinations[0] = 0;
    path.cost[0] = 0.0;

    // The cells are summed in place with +=, so they have to start at zero.
    zerov(mean_cost, static_cast<uint32_t>(n_fracs) * static_cast<uint32_t>(n_threshs));
    double **grid = new_2ddptrs(n_fracs, n_threshs, mean_cost);

    for (int i = 0; i < n_fracs; i++) {
        for (int j = 0; j < n_threshs; j++) {
            // Row 0 vaccinates nobody, and a rule whose threshold exceeds S0
            // never vaccinates: both cost what cell [0][0] costs.
            if ((i == 0 && j > 0) || (i > 0 && S0 < stop_threshs[j])) {
                // Cell [0][0] is the first one computed and already a mean, so the copy skips the
                // division below. It holds the cost of no vaccination only if vac_fracs[0] is 0. A
                // threshold equal to S0 is still simulated, so altering the comparison would shift
                // the random draws of later cells.
                grid[i][j] = grid[0][0];
                continue;
            }
            for (int rep = 0; rep < mc_reps; rep++) {
                run_replicate(path, model, vac_fracs[i], stop_threshs[j], unconditional != 0);
                grid[i][j] += path.cost[T - 1];
            }
            // Needs mc_reps of at least 1, since 0.0 / 0 would leave NaN.
            grid[i][j] /= static_cast<double>(mc_reps);
        }
    }

    rm_2ddptrs(grid);
    free_path(path);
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

} // extern "C"

namespace {

// One path whose step j vaccinates vaccinated(j, s, i) of the s susceptibles
// before infection, with the simulator's three draws a step in its order.
template <typename Vaccinated>
void simulate_steps(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                    double *cost, int T, double trans_rate, double dispersion,
                    double recov_rate, double death_rate, double vac_cost, double death_cost,
                    double inf_cost, Vaccinated vaccinated)
{
    const double exit_prob = 1.0 - std::exp(-(recov_rate + death_rate));
    const double recov_share = recov_rate / (recov_rate + death_rate);

    GetRNGstate();
    for (int j = 1; j < T; j++) {
        const int s = S[j - 1];
        const int i = I[j - 1];
        const int leaving = static_cast<int>(rbinom(i, exit_prob));
        const int recovered = static_cast<int>(rbinom(leaving, recov_share));
        const int died = leaving - recovered;
        // Called between the leaving and the infection draws, so the callable must not draw random
        // numbers itself. Its result must lie in 0 to s, because the rest are the trials of the
        // infection draw.
        const int vaccinated_now = vaccinated(j, s, i);
        const double infection_prob =
            1.0 - std::exp(dispersion * std::log(dispersion / (trans_rate * i + dispersion)));
        const int infected = static_cast<int>(rbinom(s - vaccinated_now, infection_prob));

        S[j] = s - vaccinated_now - infected;
        I[j] = i + infected - leaving;
        recoveries[j] = recoveries[j - 1] + recovered;
        deaths[j] = deaths[j - 1] + died;
        vaccinations[j] = vaccinations[j - 1] + vaccinated_now;
        cost[j] = cost[j - 1] + inf_cost * (i - died) + vac_cost * vaccinated_now +
                  death_cost * died;
    }
    PutRNGstate();
}

} // namespace

extern "C" {

// The state (i, s) at the start of a step picks the fraction f from the
// policy, and the step leaves floor(s (1 - f)) unvaccinated, the decision
// model's count.  The caller guarantees I[0] + S[0] <= N; since I + S never
// grows along a path, every look-up stays on the grid.
void SimulatePolicyEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                            double *cost, int T, double trans_rate, double dispersion,
                            double recov_rate, double death_rate, const double *fraction,
                            int N, double vac_cost, double death_cost, double inf_cost,
                            int start_time)
{
    const std::size_t side = static_cast<std::size_t>(N) + 1;
    simulate_steps(S, I, recoveries, deaths, vaccinations, cost, T, trans_rate, dispersion,
                   recov_rate, death_rate, vac_cost, death_cost, inf_cost,
                   [&](int j, int s, int i) {
                       // Before start_time the policy table is not consulted at all.
                       if (j < start_time)
                           return 0;
                       // Row-major by I: with N = 10, i = 2 and s = 5 the index is 2 * 11 + 5 =
                       // 27. Widening i first keeps the product out of int arithmetic.
                       const double f = fraction[static_cast<std::size_t>(i) * side + s];
                       // With s = 10 and f = 0.25, floor(7.5) = 7 stay unvaccinated and 3 are
                       // vaccinated. In exact arithmetic this equals ceil(s * f), but
                       // floating-point rounding can separate the two.
                       return s - static_cast<int>(std::floor(s * (1.0 - f)));
                   });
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

// Without a working path nothing is simulated and final_cost is left as the
// caller filled it, so the caller can tell.
void AdaptivePolicyCost(int S0, int I0, int T, double trans_rate, double dispersion,
                        double recov_rate, double death_rate, double vac_cost,
                        double death_cost, double inf_cost, int mc_reps,
                        const double *fraction, int N, double *final_cost, int unconditional,
                        int start_time)
{
    Path path = new_path(T);
    if (!path_allocated(path)) {
        free_path(path);
        return;
    }
    path.S[0] = S0;
    path.I[0] = I0;
    // Entry 0 is set once for all replicates, as simulate_steps writes from entry 1 on.
    path.recoveries[0] = path.deaths[0] = path.vaccinations[0] = 0;
    path.cost[0] = 0.0;
    for (int rep = 0; rep < mc_reps; rep++) {
        accept_replicate(path, start_time, unconditional != 0, [&] {
            SimulatePolicyEpidemic(path.S, path.I, path.recoveries, path.deaths,
                                   path.vaccinations, path.cost, T, trans_rate, dispersion,
                                   recov_rate, death_rate, fraction, N, vac_cost, death_cost,
                                   inf_cost, start_time);
        });
        // Keeps each replicate's total instead of averaging, so final_cost needs room for mc_reps
        // values.
        final_cost[rep] = path.cost[T - 1];
    }
    free_path(path);
}

void RAdaptivePolicyCost(int *S0, int *I0, int *T, double *trans_rate, double *dispersion,
                         double *recov_rate, double *death_rate, double *vac_cost,
                         double *death_cost, double *inf_cost, int *mc_reps,
                         double *fraction, int *N, double *final_cost, int *unconditional,
                         int *start_time)
{
    AdaptivePolicyCost(*S0, *I0, *T, *trans_rate, *dispersion, *recov_rate, *death_rate,
                       *vac_cost, *death_cost, *inf_cost, *mc_reps, fraction, *N,
                       final_cost, *unconditional, *start_time);
}

} // extern "C"
