/*
 * The decision model's solvers: the one-step quantities of a decision-step
 * record, Monte Carlo value iteration over the (I, S) grid with its
 * starting values, and the exact pass that solves the same model without
 * sampling.  The Monte Carlo path draws from R's generator in the order
 * the design fixes, so a seed gives the same policy on every build.
 */
#define R_NO_REMAP
#include "decision.h"
#include "host.h"
#include "model.h"
#include "grid.h"
#include "team.h"

#include <R.h>
#include <Rmath.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <algorithm>
#include <memory>
#include <new>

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

// The infection probability of a step: inf_prob() or contact_prob(), the
// forms of model.h by pow.
using InfectionProb = double (*)(EpiStep);

double contact_prob(EpiStep step)
{
    return tivra::contact_prob_by_pow(step.trans_rate, step.dispersion, step.I);
}

EpiStep make_step(int vac, int S, int I, int N, const double *params)
{
    return EpiStep{vac,       S,         I,         N,         params[0], params[1],
                   params[2], params[3], params[4], params[5], params[6], params[7]};
}

// The value of one state: the cheapest of the 101 actions, each costed as
// its step cost plus the Monte Carlo mean of Vold over its next states.
void update_state(int S, int I, int N, const double *params, InfectionProb infection_prob,
                  int m, Matrix Vold, Matrix Vnew, Matrix fraction, Matrix number,
                  Vector action_cost, IntVector Inext, IntVector Snext, Vector draws)
{
    // inf_prob, remaining_inf and cost_inf do not read the action: once per
    // state gives the very values that 101 calls would.
    const EpiStep state = make_step(0, S, I, N, params);
    const double p = infection_prob(state);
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
                      InfectionProb infection_prob, InterruptPoll *poll,
                      bool *no_memory = nullptr)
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
            const double p = infection_prob(step);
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

struct FreeRelease {
    void operator()(void *block) const { std::free(block); }
};
template <typename T> using Owned = std::unique_ptr<T[], FreeRelease>;

template <typename T> Owned<T> zeroed(size_t count)
{
    return Owned<T>(static_cast<T *>(std::calloc(count, sizeof(T))));
}

// A term of a running total of non-negative terms that is below this
// fraction of the total is under half its last place, so adding it leaves
// the total as it is (for totals above 2^-960, where the scaling is exact).
constexpr double unchanged_fraction = 0x1p-54;
constexpr double exact_scaling_floor = 0x1p-960;

bool leaves_unchanged(double term_bound, double total)
{
    return total >= exact_scaling_floor && term_bound < total * unchanged_fraction;
}

// What the pass needs of one number of infecteds I, the same in every column.
struct InfectedRow {
    double p;
    double up_ratio;   // p / (1 - p)
    double down_ratio; // (1 - p) / p
    double staying;
    double infection_cost;
    int stay_row;
    // The first x >= 1 with trunc(staying + x) = stay_row + x + 1, or N + 1.
    // Past it the rounding of staying + x reaches the next whole number; the
    // rounding only grows with x, so it stays there.
    int jump;
};

int first_rounded_up(double staying, int stay_row, int N)
{
    auto rounded_up = [&](int x) { return std::trunc(staying + x) > stay_row + x; };
    if (N < 1 || !rounded_up(N))
        return N + 1;
    int lo = 1, hi = N;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (rounded_up(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The cost and the susceptibles left of each percentage in one column S.
struct ColumnActions {
    double vac_cost[n_actions];
    int trials[n_actions];
};

// Neighbouring columns on one thread share the cache lines they write.
constexpr int columns_per_block = 8;

// The pass's working storage.  Values are kept by anti-diagonal: the next
// states of (I, S) with x new infections lie on the diagonal I' + S' =
// stay_row + S (or one above), so each expectation reads one contiguous run.
// Expectations are kept by row I, where the actions of a state look them up.
class ExactPass {
public:
    ExactPass(int N, const double *params, bool cut_tails)
        : N_(N), params_(params), cut_tails_(cut_tails)
    {
    }

    bool allocate()
    {
        const size_t side = static_cast<size_t>(N_) + 1;
        values_ = zeroed<double>(side * (side + 1) / 2);
        expected_ = zeroed<double>(side * (side - 1) / 2 + 1);
        rows_ = Owned<InfectedRow>(
            static_cast<InfectedRow *>(std::calloc(side, sizeof(InfectedRow))));
        return values_ && expected_ && rows_;
    }

    void prepare_rows()
    {
        for (int I = 1; I <= N_; I++) {
            const EpiStep state = make_step(0, 0, I, N_, params_);
            InfectedRow &row = rows_[I];
            row.p = contact_prob(state);
            row.up_ratio = row.p / (1.0 - row.p);
            row.down_ratio = (1.0 - row.p) / row.p;
            row.staying = remaining_inf(state);
            row.infection_cost = cost_inf(state);
            row.stay_row = static_cast<int>(std::trunc(row.staying));
            row.jump = first_rounded_up(row.staying, row.stay_row, N_);
        }
    }

    // Column S = 0 reads nothing but itself; after it, every value has a
    // bound that the tails are cut against.
    template <typename Store> void first_column(Store &store)
    {
        ColumnActions actions;
        prepare_column(0, &actions);
        for (int I = 1; I <= N_; I++)
            solve_state(I, 0, actions, store);
        bound_ = cut_tails_ ? value_bound() : std::numeric_limits<double>::infinity();
    }

    // Columns 1 ... N-1 in blocks, each block on one thread from I = 1 up.
    // State (I, S) reads column S - x at rows up to I + x - 1 (stay_row < I,
    // one more past the jump), so it waits only until column S - 1 is final
    // to row I + 1: that column waited in turn for the one before it.
    template <typename Store> bool other_columns(int threads, Store &store, tivra::Stop &stop)
    {
        tivra::Wavefront wave(N_ + 1, 0, stop);
        wave.reached(0, N_);
        tivra::run_team(threads, stop, [&](int) {
            ColumnActions actions[columns_per_block];
            for (;;) {
                const int first = 1 + wave.claim(columns_per_block);
                if (first > N_ - 1 || stop.seen())
                    return;
                const int width = std::min(columns_per_block, N_ - first);
                for (int j = 0; j < width; j++)
                    prepare_column(first + j, &actions[j]);
                const int before_rows = N_ - first + 1;
                // Step r solves row r - j of column first + j: each column
                // is then a row behind the one before, as it needs.
                for (int r = 1; r <= N_ - first + width - 1; r++) {
                    const int needed = r + 1 < before_rows ? r + 1 : before_rows;
                    if (r <= N_ - first && !wave.wait(first - 1, needed))
                        return;
                    for (int j = 0; j < width; j++) {
                        const int S = first + j;
                        const int I = r - j;
                        if (I < 1 || I > N_ - S)
                            continue;
                        solve_state(I, S, actions[j], store);
                        wave.reached(S, I);
                    }
                    if (!wave.carry_on(static_cast<double>(width) * (first + n_actions)))
                        return;
                }
            }
        });
        return !stop.seen();
    }

private:
    double value(int I, int S) const { return values_[diagonal(I + S) + S]; }
    double &value_slot(int I, int S) { return values_[diagonal(I + S) + S]; }
    static size_t diagonal(int d) { return static_cast<size_t>(d) * (d + 1) / 2; }

    double *expected_row(int I) const
    {
        // Row I holds S = 0 ... N - I; the rows above it hold N, N-1, ... cells.
        const size_t above = static_cast<size_t>(I - 1);
        return expected_.get() + above * N_ - above * (above - 1) / 2;
    }

    void prepare_column(int S, ColumnActions *actions) const
    {
        for (int a = 0; a < n_actions; a++) {
            const EpiStep step = make_step(a, S, 0, N_, params_);
            actions->vac_cost[a] = cost_vac(step);
            actions->trials[a] = static_cast<int>(std::floor(postvac_suscept(step)));
        }
    }

    // Vaccinating everyone leaves no susceptibles, so its cost needs only
    // column 0, and every value, a minimum over the actions, is at most it.
    // That cost grows with I and S (and column 0 with I), so the state
    // (N, N) bounds them all.  A bound near overflow, or none, cuts nothing.
    double value_bound() const
    {
        const InfectedRow &top = rows_[N_];
        const double everyone = cost_vac(make_step(n_actions - 1, N_, N_, N_, params_));
        const double bound = (top.infection_cost + everyone) + value(top.stay_row, 0);
        return bound <= 1e300 ? bound : std::numeric_limits<double>::infinity();
    }

    template <typename Store>
    void solve_state(int I, int S, const ColumnActions &actions, Store &store)
    {
        const InfectedRow &row = rows_[I];
        const double partial = with_new_infections(row, S);
        const double none = Rf_dbinom(0.0, S, row.p, 0);
        // No new infection moves to stay_row < I in this column, final by now.
        const double expected =
            none == 0.0 ? partial : partial + none * value(row.stay_row, S);
        const double *expected_here = expected_row(I);
        expected_row(I)[S] = expected;
        // Every percentage above 0 leaves fewer than S susceptibles (for
        // S >= 1), whose expectations earlier columns have stored.
        double action_cost[n_actions];
        for (int a = 0; a < n_actions; a++)
            action_cost[a] =
                (row.infection_cost + actions.vac_cost[a]) + expected_here[actions.trials[a]];
        uint32_t best = 0;
        const double cheapest = min(action_cost, n_actions, &best);
        value_slot(I, S) = cheapest;
        store(I, S, cheapest, static_cast<int>(best));
    }

    // sum over x >= 1 of Bin(x; n, p) V[trunc(staying + x)][n - x], from the
    // mode out on each side, each probability from its neighbour's.  A side
    // stops at a probability of exactly 0 or, when cutting tails, once every
    // further term (at most this probability times the bound, since the
    // probabilities fall from here on) would leave the total unchanged.
    double with_new_infections(const InfectedRow &row, int n) const
    {
        if (n < 1)
            return 0.0;
        const double centre = std::floor((n + 1.0) * row.p);
        const int mode = centre > 1.0 ? (centre < n ? static_cast<int>(centre) : n) : 1;
        const double at_mode = Rf_dbinom(mode, n, row.p, 0);
        if (at_mode == 0.0)
            return 0.0;
        const double *near = values_.get() + diagonal(row.stay_row + n) + n;
        const int jump = row.jump;
        const double *far =
            jump <= n ? values_.get() + diagonal(row.stay_row + n + 1) + n : near;
        const double bound = bound_;
        auto next_value = [&](int x) { return x < jump ? near[-x] : far[-x]; };

        double total = 0.0;
        double prob = at_mode;
        for (int x = mode;;) {
            total += prob * next_value(x);
            if (x == n)
                break;
            const double step = (n - x) * reciprocal(x + 1) * row.up_ratio;
            prob *= step;
            x++;
            if (prob == 0.0 || (step <= 1.0 && leaves_unchanged(prob * bound, total)))
                break;
        }
        prob = at_mode;
        for (int x = mode; x > 1;) {
            const double step = x * reciprocal(n - x + 1) * row.down_ratio;
            prob *= step;
            x--;
            if (prob == 0.0 || (step <= 1.0 && leaves_unchanged(prob * bound, total)))
                break;
            total += prob * next_value(x);
        }
        return total;
    }

    static double reciprocal(int k) { return 1.0 / k; }

    const int N_;
    const double *params_;
    const bool cut_tails_;
    double bound_ = std::numeric_limits<double>::infinity();
    Owned<double> values_;
    Owned<double> expected_;
    Owned<InfectedRow> rows_;
};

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
                     double *numout, int *iterout, Progress progress,
                     InfectionProb infection_prob)
{
    const int n = *N;
    const double params[8] = {*trans_rate, *dispersion, *death_rate, *recov_rate,
                              *vac_death_prob, *inf_cost, *vac_cost, *death_cost};
    if (!grid_fits(n) || mcits[0] < 1 || mcits[0] > mcits[1]) {
        *iterout = negative_code(Outcome::no_memory);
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
        *iterout = negative_code(Outcome::no_memory);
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
                                   work.draws, mcits[0], infection_prob, &poll, &no_memory);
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
        *iterout = negative_code(Outcome::no_memory);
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
                update_state(S, I, n, params, infection_prob, m, work.Vold, work.Vnew,
                             work.fraction, work.number, work.action_cost, work.Inext,
                             work.Snext, work.draws);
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
        *iterout = negative_code(Outcome::interrupted);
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
    return tivra::infection_prob_by_pow(step.trans_rate, step.dispersion, step.I);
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
    return initial_values(step, Inext, Snext, draws, mcits, inf_prob, nullptr);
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
                    fracout, numout, iterout, Progress::standard_output, inf_prob);
}

void PolicyIteration(int *N, double *params, double *thresh, int *mcits, int *maxiter,
                     double *Vstart, double *Vout, double *fracout, double *numout,
                     int *iterout, int progress)
{
    value_iteration(N, &params[0], &params[1], &params[2], &params[3], &params[4],
                    &params[5], &params[6], &params[7], thresh, mcits, maxiter, Vstart, Vout,
                    fracout, numout, iterout,
                    progress ? Progress::r_console : Progress::silent, contact_prob);
}

// The thin .C face of exact_policy(): row-major results on one thread.
// status: 0 when done; -1 (nothing written) when N < 0, the grid exceeds
// 32-bit counts, the parameters lie outside the model's ranges or working
// storage cannot be allocated; -2 (nothing meaningful written) when the user
// interrupted.
void exactvacpolicy(int *N, double *trans_rate, double *dispersion, double *death_rate,
                    double *recov_rate, double *vac_death_prob, double *inf_cost,
                    double *vac_cost, double *death_cost, double *Vout, double *fracout,
                    double *numout, int *status)
{
    const double params[8] = {*trans_rate, *dispersion, *death_rate, *recov_rate,
                              *vac_death_prob, *inf_cost, *vac_cost, *death_cost};
    if (!grid_fits(*N) || !exact_pass_defined(params)) {
        *status = negative_code(Outcome::no_memory);
        return;
    }
    const Outcome outcome =
        exact_policy(*N, params, 1, ExactGrids{Vout, fracout, numout, false}, true);
    *status = outcome == Outcome::done ? 0 : negative_code(outcome);
}

} // extern "C"

bool exact_pass_defined(const double *params)
{
    // An infinite dispersion (params[1]) or recov_rate (params[3]) is a
    // limit the pass computes exactly.
    for (int i = 0; i < 8; i++)
        if (!(params[i] >= 0.0) || (!std::isfinite(params[i]) && i != 1 && i != 3))
            return false;
    return params[4] <= 1.0 && std::exp((-params[3]) - params[2]) < 1.0;
}

Outcome exact_policy(int N, const double *params, int threads, ExactGrids grids,
                     bool cut_tails)
{
    const size_t side = static_cast<size_t>(N) + 1;
    // A thread needs a few dozen columns to itself before it pays for its
    // start and its waits.
    const int useful = std::max(1, std::min(threads, N / 50));
    // Filled in parallel, so that the first touch of fresh pages, which can
    // cost more than the fill, is spread over the threads too.
    for (double *grid : {grids.value, grids.fraction, grids.number}) {
        if (!grid)
            continue;
        tivra::share_items(useful, static_cast<int>(side), [&](int block, int) {
            std::fill(grid + block * side, grid + (block + 1) * side, 0.0);
        });
    }
    ExactPass pass(N, params, cut_tails);
    if (!pass.allocate())
        return Outcome::no_memory;
    if (N < 1)
        return Outcome::done;
    pass.prepare_rows();
    const tivra::StateGrid states(N);
    auto store = [&](int I, int S, double value, int at) {
        const size_t cell = grids.by_column ? states.at(I, S) : I * side + S;
        if (grids.value)
            grids.value[cell] = value;
        if (grids.fraction)
            grids.fraction[cell] = at / 100.0;
        if (grids.number)
            grids.number[cell] = (at / 100.0) * S;
    };
    pass.first_column(store);
    return guarded([&]() {
        tivra::Stop stop;
        return pass.other_columns(useful, store, stop) ? Outcome::done : Outcome::interrupted;
    });
}
