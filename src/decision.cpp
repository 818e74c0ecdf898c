#define R_NO_REMAP
#include "decision.h"
#include "host.h"

#include <R.h>
#include <Rmath.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>

namespace {

constexpr int n_actions = 101;
constexpr int premature_bound = 100;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The toolkit counts a matrix's elements in 32 bits; a grid beyond that
// (or below one cell) cannot be laid out.
bool grid_fits(int N)
{
    if (N < 0)
        return false;
    const uint64_t side = static_cast<uint64_t>(N) + 1;
    return side * side <= UINT32_MAX;
}

// Truncates a next-state count toward zero; -1 when it lies off the grid,
// which only parameters outside their ranges can cause.
int grid_index(double count, int N)
{
    const double whole = std::trunc(count);
    return (whole >= 0.0 && whole <= N) ? static_cast<int>(whole) : -1;
}

// Draws all m new-infection counts among `trials` susceptibles before using
// any, then adds V over the next states in sample order.  An off-grid next
// state reads as not a number instead of outside V.
double sampled_total(Matrix V, int N, int trials, double p, double staying,
                     double unvaccinated, int m, IntVector Inext, IntVector Snext,
                     Vector draws)
{
    for (int j = 0; j < m; j++)
        draws[j] = binomial(trials, p);
    double total = 0.0;
    // A draw lies in 0 ... trials when p is a probability, so with these
    // bounds every next state is on the grid and truncation is a cast.
    if (p >= 0.0 && p <= 1.0 && trials >= 0 && staying >= 0.0 && staying + trials <= N &&
        unvaccinated >= trials && unvaccinated < trials + 1.0 && unvaccinated <= N) {
        for (int j = 0; j < m; j++)
            total += V[static_cast<int>(staying + draws[j])]
                      [static_cast<int>(unvaccinated - draws[j])];
        return total;
    }
    for (int j = 0; j < m; j++) {
        Inext[j] = grid_index(staying + draws[j], N);
        Snext[j] = grid_index(unvaccinated - draws[j], N);
        total += (Inext[j] < 0 || Snext[j] < 0) ? not_a_number : V[Inext[j]][Snext[j]];
    }
    return total;
}

EpiStep make_step(int vac, int S, int I, int N, const double *params)
{
    return EpiStep{vac,       S,         I,         N,         params[0], params[1],
                   params[2], params[3], params[4], params[5], params[6], params[7]};
}

// The value of one state: the cheapest of the 101 actions, each costed as
// its step cost plus the Monte Carlo mean of Vold over its next states.
void update_state(int S, int I, int N, const double *params, int m, Matrix Vold,
                  Matrix Vnew, Matrix fraction, Matrix number, Vector action_cost,
                  IntVector Inext, IntVector Snext, Vector draws)
{
    // inf_prob, remaining_inf and cost_inf do not read the action: once per
    // state gives the very values that 101 calls would.
    const EpiStep state = make_step(0, S, I, N, params);
    const double p = inf_prob(state);
    const double staying = remaining_inf(state);
    const double infection_cost = cost_inf(state);
    for (int a = 0; a < n_actions; a++) {
        const EpiStep step = make_step(a, S, I, N, params);
        const double unvaccinated = postvac_suscept(step);
        const int trials = static_cast<int>(std::floor(unvaccinated));
        const double total =
            sampled_total(Vold, N, trials, p, staying, unvaccinated, m, Inext, Snext, draws);
        action_cost[a] = (infection_cost + cost_vac(step)) + total / m;
    }
    uint32_t best = 0;
    Vnew[I][S] = min(action_cost, n_actions, &best);
    fraction[I][S] = best / 100.0;
    number[I][S] = (best / 100.0) * S;
}

// initializeVold, giving up (null, nothing held) once `poll` sees the
// user's interrupt or when the grid cannot be allocated, which `no_memory`
// then tells apart.
Matrix initial_values(EpiStep step, IntVector Inext, IntVector Snext, Vector draws, int mcits,
                      InterruptPoll *poll, bool *no_memory = nullptr)
{
    const int N = step.N;
    if (!grid_fits(N))
        return nullptr;
    const uint32_t side = static_cast<uint32_t>(N) + 1;
    Matrix V = try_new_zero_matrix(side, side);
    if (!V) {
        if (no_memory)
            *no_memory = true;
        return nullptr;
    }
    if (N <= 0)
        return V;
    const int m = mcits < 1 ? 0 : mcits;
    for (int S = 0; S <= N - 1; S++) {
        for (int I = 1; I <= N - S; I++) {
            if (poll && poll->interrupted(m)) {
                delete_matrix(V);
                return nullptr;
            }
            step.S = S;
            step.I = I;
            const double p = inf_prob(step);
            const double total = sampled_total(V, N, S, p, remaining_inf(step), S, m, Inext,
                                               Snext, draws);
            V[I][S] = cost_inf(step) + total / m;
        }
    }
    return V;
}

// ssdiff(A, B, side, side) to the bit, without the difference matrix that
// ssdiff allocates: the sweep's peak memory stays that of its four matrices.
double sweep_difference(Matrix A, Matrix B, uint32_t side)
{
    double sum = 0.0;
    for (uint32_t r = 0; r < side; r++)
        for (uint32_t k = 0; k < side; k++) {
            const double d = A[r][k] - B[r][k];
            sum += d * d;
        }
    return std::sqrt(sum) / static_cast<double>(side * side);
}

// Tenfold in 64 bits; a count beyond int32 is stored as INT32_MAX, and the
// run stops then, since it exceeds any maximum.
int tenfold(int m, int max_m, bool *beyond_max)
{
    const int64_t next = static_cast<int64_t>(m) * 10;
    *beyond_max = next > max_m;
    return next > INT32_MAX ? INT32_MAX : static_cast<int>(next);
}

struct Workspace {
    Matrix Vold = nullptr;
    Matrix Vnew = nullptr;
    Matrix fraction = nullptr;
    Matrix number = nullptr;
    Vector action_cost = nullptr;
    IntVector Inext = nullptr;
    IntVector Snext = nullptr;
    Vector draws = nullptr;
    // The caller's result vectors that serve as matrix storage.  A matrix
    // whose block is one of them frees only its row pointers; both kinds of
    // handle are plain malloc'd pointer arrays, so this holds after a swap.
    const double *caller_blocks[3] = {nullptr, nullptr, nullptr};

    ~Workspace()
    {
        for (Matrix m : {Vold, Vnew, fraction, number}) {
            if (!m)
                continue;
            if (m[0] == caller_blocks[0] || m[0] == caller_blocks[1] ||
                m[0] == caller_blocks[2])
                rm_2ddptrs(m);
            else
                delete_matrix(m);
        }
        std::free(action_cost);
        std::free(Inext);
        std::free(Snext);
        std::free(draws);
    }

    // A zero-filled matrix, laid over the caller's result vector when there
    // is one, so that the result needs no storage or copy of its own.
    Matrix zero_matrix(double *result, uint32_t side, int slot)
    {
        if (result) {
            Matrix view = try_matrix_view(side, side, result);
            if (view) {
                zerov(result, side * side);
                caller_blocks[slot] = result;
                return view;
            }
        }
        return try_new_zero_matrix(side, side);
    }
};

void copy_out(double *dest, Matrix M, uint32_t cells)
{
    if (dest && M[0] != dest)
        dupv(dest, M[0], cells);
}

// A result vector may hold the working matrix only when it overlaps no other
// vector of the call.
double *distinct(double *result, std::initializer_list<const double *> others)
{
    for (const double *other : others)
        if (result == other)
            return nullptr;
    return result;
}

// The expected value of V one step on from I infecteds with n susceptibles
// left unvaccinated, over X ~ Binomial(n, p) new infections.  The sum walks
// out from the mode and stops at the first probability that is exactly
// zero on each side: binomial probabilities are unimodal, so nothing beyond
// it counts.  An off-grid next state makes the result not a number.
double expected_next_value(Matrix V, int N, int n, double p, double staying)
{
    // Clamped in double, so that a probability that is not a number starts
    // at 0 instead of converting to an undefined int.
    const double centre = std::floor((n + 1.0) * p);
    const int mode = centre > 0.0 ? (centre < n ? static_cast<int>(centre) : n) : 0;
    double total = 0.0;
    auto add = [&](int x) {
        const double prob = Rf_dbinom(x, n, p, 0);
        if (prob == 0.0)
            return false;
        // n - x is what trunc(postvac_suscept - x) gives: the subtraction of a
        // whole number not above its floor is exact.
        const int next_I = grid_index(staying + x, N);
        total += next_I < 0 ? not_a_number : prob * V[next_I][n - x];
        return true;
    };
    for (int x = mode; x <= n && add(x); x++) {
    }
    for (int x = mode - 1; x >= 0 && add(x); x--) {
    }
    return total;
}

struct MatrixRelease {
    void operator()(Matrix m) const { delete_matrix(m); }
};
using OwnedMatrix = std::unique_ptr<double *, MatrixRelease>;

struct FreeRelease {
    void operator()(double *v) const { std::free(v); }
};
using OwnedVector = std::unique_ptr<double, FreeRelease>;


// Where the value iteration's progress lines go: the process's standard
// output (the .C routine's way), R's console, or nowhere.
enum class Progress { standard_output, r_console, silent };

template <typename... Args>
void report(Progress progress, const char *format, Args... args)
{
    if (progress == Progress::standard_output) {
        std::printf(format, args...);
        // Flushed so that progress shows while a long run is still going.
        std::fflush(stdout);
    } else if (progress == Progress::r_console) {
        Rprintf(format, args...);
    }
}

void value_iteration(int *N, double *trans_rate, double *dispersion, double *death_rate,
                     double *recov_rate, double *vac_death_prob, double *inf_cost,
                     double *vac_cost, double *death_cost, double *thresh, int *mcits,
                     int *maxiter, double *Vstart, double *Vout, double *fracout,
                     double *numout, int *iterout, Progress progress)
{
    const int n = *N;
    const double params[8] = {*trans_rate, *dispersion, *death_rate, *recov_rate,
                              *vac_death_prob, *inf_cost, *vac_cost, *death_cost};
    if (!grid_fits(n) || mcits[0] < 1 || mcits[0] > mcits[1]) {
        *iterout = -1;
        return;
    }
    const uint32_t side = static_cast<uint32_t>(n) + 1;
    const uint32_t cells = side * side;
    const int max_m = mcits[1];

    // Fetched before anything is allocated: an error raised here leaves
    // nothing behind.
    GetRNGstate();
    Workspace work;
    work.action_cost = new_zero_vector(n_actions);
    work.Inext = new_ivector(max_m);
    work.Snext = new_ivector(max_m);
    work.draws = new_vector(static_cast<uint32_t>(max_m));
    if (!work.action_cost || !work.Inext || !work.Snext || !work.draws) {
        *iterout = -1;
        PutRNGstate();
        return;
    }

    InterruptPoll poll;
    bool no_memory = false;
    if (Vstart) {
        work.Vold = try_new_zero_matrix(side, side);
        if (work.Vold)
            dupv(work.Vold[0], Vstart, cells);
        no_memory = !work.Vold;
    } else {
        work.Vold = initial_values(make_step(0, 0, 0, n, params), work.Inext, work.Snext,
                                   work.draws, mcits[0], &poll, &no_memory);
    }
    // Laid over the result vectors after Vstart is read.  The result vectors
    // then hold meaningful values only after a run that was not interrupted.
    if (!no_memory && work.Vold) {
        work.Vnew = work.zero_matrix(distinct(Vout, {fracout, numout}), side, 0);
        work.fraction = work.zero_matrix(distinct(fracout, {Vout, numout}), side, 1);
        work.number = work.zero_matrix(distinct(numout, {Vout, fracout}), side, 2);
        no_memory = !work.Vnew || !work.fraction || !work.number;
    }
    if (no_memory) {
        *iterout = -1;
        PutRNGstate();
        return;
    }
    bool interrupted = !work.Vold;

    double prev = std::numeric_limits<double>::infinity();
    int iter = 0;
    while (!interrupted) {
        const int m = mcits[0];
        for (int S = 0; S <= n - 1 && !interrupted; S++) {
            for (int I = 1; I <= n - S; I++) {
                if (poll.interrupted(static_cast<double>(n_actions) * m)) {
                    interrupted = true;
                    break;
                }
                update_state(S, I, n, params, m, work.Vold, work.Vnew, work.fraction,
                             work.number, work.action_cost, work.Inext, work.Snext,
                             work.draws);
            }
        }
        if (interrupted)
            break;

        const double diff = sweep_difference(work.Vnew, work.Vold, side);
        report(progress, "iter=%d, diff = %g, thresh = %g, mcits = %d \n", iter, diff,
               *thresh, m);

        // A comparison with not a number is false, so NaN counts as converged.
        const bool converged = !(diff > *thresh) || iter >= *maxiter;
        if (!converged && diff <= prev) {
            prev = diff;
        } else {
            // Oscillation, or convergence with too few samples to trust it,
            // calls for ten times the samples if the maximum allows.
            if (converged && m > premature_bound)
                break;
            bool beyond_max = false;
            mcits[0] = tenfold(m, max_m, &beyond_max);
            if (beyond_max)
                break;
            report(progress,
                   converged ? "premature convergance, incremented mcits, %d \n"
                             : "oscillating, incremented mcits, %d \n",
                   mcits[0]);
            prev = std::numeric_limits<double>::infinity();
        }
        swap_matrix(work.Vold, work.Vnew, side, side);
        iter++;
    }

    if (interrupted) {
        *iterout = -2;
        PutRNGstate();
        return;
    }
    *iterout = iter;
    copy_out(Vout, work.Vnew, cells);
    copy_out(fracout, work.fraction, cells);
    copy_out(numout, work.number, cells);
    PutRNGstate();
}

} // namespace

extern "C" {

double inf_prob(EpiStep step)
{
    return 1.0 - std::pow(step.dispersion / ((step.I * step.trans_rate) + step.dispersion),
                          step.dispersion);
}

double postvac_suscept(EpiStep step)
{
    const double f = step.vac / 100.0;
    return step.S * (1.0 - f);
}

double remaining_inf(EpiStep step)
{
    const double E = std::exp((-step.recov_rate) - step.death_rate);
    return E * step.I;
}

double cost_vac(EpiStep step)
{
    const double f = step.vac / 100.0;
    return ((step.vac_cost * step.S) * f) +
           (((f * step.death_cost) * step.vac_death_prob) * step.S);
}

double cost_inf(EpiStep step)
{
    const double E = std::exp((-step.recov_rate) - step.death_rate);
    return ((((1.0 - E) * (step.I * step.death_cost)) * step.death_rate) /
            (step.death_rate + step.recov_rate)) +
           (step.inf_cost * step.I);
}

// No grid for N < 0 or a grid beyond 32-bit counts: null, no draws.
// mcits < 1 draws nothing and leaves every computed cell not a number.
Matrix initializeVold(EpiStep step, IntVector Inext, IntVector Snext, Vector draws, int mcits)
{
    return initial_values(step, Inext, Snext, draws, mcits, nullptr);
}

// Refuses to run (iterout = -1, nothing else written, no draws) when N < 0,
// the grid exceeds 32-bit counts, 1 <= mcits[0] <= mcits[1] fails, or working
// storage cannot be allocated.  Interrupted by the user, it frees everything,
// stores the generator state, writes iterout = -2 and no result.
void newvacpolicy(int *N, double *trans_rate, double *dispersion, double *death_rate,
                  double *recov_rate, double *vac_death_prob, double *inf_cost,
                  double *vac_cost, double *death_cost, double *thresh, int *mcits,
                  int *maxiter, double *Vstart, double *Vout, double *fracout,
                  double *numout, int *iterout)
{
    value_iteration(N, trans_rate, dispersion, death_rate, recov_rate, vac_death_prob,
                    inf_cost, vac_cost, death_cost, thresh, mcits, maxiter, Vstart, Vout,
                    fracout, numout, iterout, Progress::standard_output);
}

void PolicyIteration(int *N, double *params, double *thresh, int *mcits, int *maxiter,
                     double *Vstart, double *Vout, double *fracout, double *numout,
                     int *iterout, int progress)
{
    value_iteration(N, &params[0], &params[1], &params[2], &params[3], &params[4],
                    &params[5], &params[6], &params[7], thresh, mcits, maxiter, Vstart, Vout,
                    fracout, numout, iterout,
                    progress ? Progress::r_console : Progress::silent);
}

// One pass in the order S ascending, I ascending reaches every next state
// before the state itself, so the values it writes are final.  The expected
// next value depends on (I, n) alone and every cell it reads is final by the
// time (I, n) is first met, so each is computed once, at column S = n, and
// looked up by every later action and column.  No random number is drawn.
// status: 0 when done; -1 (nothing written) when N < 0 or the grid exceeds
// 32-bit counts; -2 (nothing written) when the user interrupted.
void exactvacpolicy(int *N, double *trans_rate, double *dispersion, double *death_rate,
                    double *recov_rate, double *vac_death_prob, double *inf_cost,
                    double *vac_cost, double *death_cost, double *Vout, double *fracout,
                    double *numout, int *status)
{
    const int n_max = *N;
    const double params[8] = {*trans_rate, *dispersion, *death_rate, *recov_rate,
                              *vac_death_prob, *inf_cost, *vac_cost, *death_cost};
    if (!grid_fits(n_max)) {
        *status = -1;
        return;
    }
    const uint32_t side = static_cast<uint32_t>(n_max) + 1;
    const OwnedMatrix values(try_new_zero_matrix(side, side));
    const OwnedMatrix fractions(try_new_zero_matrix(side, side));
    const OwnedMatrix numbers(try_new_zero_matrix(side, side));
    const OwnedMatrix expectations(try_new_zero_matrix(side, side));
    const OwnedVector action_costs(new_zero_vector(n_actions));
    if (!values || !fractions || !numbers || !expectations || !action_costs) {
        *status = -1;
        return;
    }
    const Matrix V = values.get();
    const Matrix fraction = fractions.get();
    const Matrix number = numbers.get();
    const Matrix expected = expectations.get();
    const Vector action_cost = action_costs.get();
    InterruptPoll poll;

    for (int S = 0; S <= n_max - 1; S++) {
        for (int I = 1; I <= n_max - S; I++) {
            if (poll.interrupted(S + n_actions)) {
                *status = -2;
                return;
            }
            const EpiStep state = make_step(0, S, I, n_max, params);
            const double p = inf_prob(state);
            const double staying = remaining_inf(state);
            expected[I][S] = expected_next_value(V, n_max, S, p, staying);
            for (int a = 0; a < n_actions; a++) {
                const EpiStep step = make_step(a, S, I, n_max, params);
                const int trials = static_cast<int>(std::floor(postvac_suscept(step)));
                action_cost[a] = (cost_inf(step) + cost_vac(step)) + expected[I][trials];
            }
            uint32_t best = 0;
            V[I][S] = min(action_cost, n_actions, &best);
            fraction[I][S] = best / 100.0;
            number[I][S] = (best / 100.0) * S;
        }
    }

    const uint32_t cells = side * side;
    copy_out(Vout, V, cells);
    copy_out(fracout, fraction, cells);
    copy_out(numout, number, cells);
    *status = 0;
}

} // extern "C"
