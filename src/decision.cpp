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
#include <algorithm>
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
// user's interrupt.
Matrix initial_values(EpiStep step, IntVector Inext, IntVector Snext, Vector draws, int mcits,
                      InterruptPoll *poll)
{
    const int N = step.N;
    if (!grid_fits(N))
        return nullptr;
    const uint32_t side = static_cast<uint32_t>(N) + 1;
    Matrix V = new_zero_matrix(side, side);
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
            Matrix view = new_2ddptrs(static_cast<int>(side), static_cast<int>(side), result);
            if (view) {
                zerov(result, side * side);
                caller_blocks[slot] = result;
                return view;
            }
        }
        return new_zero_matrix(side, side);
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
        partial_ = zeroed<double>(side);
        no_new_ = zeroed<double>(side);
        cheapest_ = zeroed<double>(side);
        cheapest_at_ = zeroed<int>(side);
        return values_ && expected_ && rows_ && partial_ && no_new_ && cheapest_ &&
               cheapest_at_;
    }

    void prepare_rows()
    {
        for (int I = 1; I <= N_; I++) {
            const EpiStep state = make_step(0, 0, I, N_, params_);
            InfectedRow &row = rows_[I];
            row.p = inf_prob(state);
            row.up_ratio = row.p / (1.0 - row.p);
            row.down_ratio = (1.0 - row.p) / row.p;
            row.staying = remaining_inf(state);
            row.infection_cost = cost_inf(state);
            row.stay_row = static_cast<int>(std::trunc(row.staying));
            row.jump = first_rounded_up(row.staying, row.stay_row, N_);
        }
    }

    void prepare_column(int S)
    {
        for (int a = 0; a < n_actions; a++) {
            const EpiStep step = make_step(a, S, 0, N_, params_);
            column_.vac_cost[a] = cost_vac(step);
            column_.trials[a] = static_cast<int>(std::floor(postvac_suscept(step)));
        }
    }

    // The work of a column that reads only earlier columns: for each I the
    // expectation over x >= 1 new infections, the probability of none, and
    // (for S >= 1) the cheapest percentage above 0.
    void spread_column(int S, int threads)
    {
        const int last = N_ - S;
        (void)threads;
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(dynamic, 8)
#endif
        for (int I = 1; I <= last; I++) {
            const InfectedRow &row = rows_[I];
            partial_[I] = with_new_infections(row, S);
            no_new_[I] = Rf_dbinom(0.0, S, row.p, 0);
            if (S >= 1)
                cheapest_at_[I] = cheapest_vaccination(I, &cheapest_[I]);
        }
    }

    // The chain within the column: a state without new infections moves to
    // stay_row < I in the same column, so I ascending finds it final.
    template <typename Store> void chain_column(int S, Store store)
    {
        for (int I = 1; I <= N_ - S; I++) {
            const InfectedRow &row = rows_[I];
            const double none = no_new_[I];
            const double expected =
                none == 0.0 ? partial_[I] : partial_[I] + none * value(row.stay_row, S);
            expected_row(I)[S] = expected;
            if (S == 0)
                cheapest_at_[I] = cheapest_vaccination(I, &cheapest_[I]);
            // The first minimum of the 101 costs, as min() finds it: a later
            // cost wins only when below every earlier one, so a cost that is
            // not a number never wins and one at 0 % blocks the rest.
            double best = (row.infection_cost + column_.vac_cost[0]) + expected;
            int at = 0;
            if (cheapest_at_[I] > 0 && best > cheapest_[I]) {
                best = cheapest_[I];
                at = cheapest_at_[I];
            }
            value_slot(I, S) = best;
            largest_ = best == best ? (best > largest_ ? best : largest_)
                                    : std::numeric_limits<double>::infinity();
            store(I, S, best, at);
        }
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

    // sum over x >= 1 of Bin(x; n, p) V[trunc(staying + x)][n - x], from the
    // mode out on each side, each probability from its neighbour's.  A side
    // stops at a probability of exactly 0 or, when cutting tails, once every
    // further term (at most this probability times the largest value, since
    // the probabilities fall from here on) would leave the total unchanged.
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
        const double bound = cut_tails_ ? largest_ : std::numeric_limits<double>::infinity();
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

    // The cheapest percentage from 1 to 100 by the first minimum among the
    // costs that are numbers; 0 when none is.
    int cheapest_vaccination(int I, double *cost) const
    {
        const double *expected = expected_row(I);
        const double infection_cost = rows_[I].infection_cost;
        double best = 0.0;
        int at = 0;
        for (int a = 1; a < n_actions; a++) {
            const double c = (infection_cost + column_.vac_cost[a]) + expected[column_.trials[a]];
            if (c == c && (at == 0 || best > c)) {
                best = c;
                at = a;
            }
        }
        *cost = best;
        return at;
    }

    const int N_;
    const double *params_;
    const bool cut_tails_;
    double largest_ = 0.0;
    ColumnActions column_{};
    Owned<double> values_;
    Owned<double> expected_;
    Owned<InfectedRow> rows_;
    Owned<double> partial_;
    Owned<double> no_new_;
    Owned<double> cheapest_;
    Owned<int> cheapest_at_;
};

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
    if (Vstart) {
        work.Vold = new_matrix(side, side);
        dupv(work.Vold[0], Vstart, cells);
    } else {
        work.Vold = initial_values(make_step(0, 0, 0, n, params), work.Inext, work.Snext,
                                   work.draws, mcits[0], &poll);
    }
    // Laid over the result vectors after Vstart is read.  The result vectors
    // then hold meaningful values only after a run that was not interrupted.
    work.Vnew = work.zero_matrix(distinct(Vout, {fracout, numout}), side, 0);
    work.fraction = work.zero_matrix(distinct(fracout, {Vout, numout}), side, 1);
    work.number = work.zero_matrix(distinct(numout, {Vout, fracout}), side, 2);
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
        std::printf("iter=%d, diff = %g, thresh = %g, mcits = %d \n", iter, diff, *thresh, m);
        // Flushed so that progress shows while a long run is still going.
        std::fflush(stdout);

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
            std::printf(converged ? "premature convergance, incremented mcits, %d \n"
                                  : "oscillating, incremented mcits, %d \n",
                        mcits[0]);
            std::fflush(stdout);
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
        *status = -1;
        return;
    }
    const Outcome outcome =
        exact_policy(*N, params, 1, ExactGrids{Vout, fracout, numout, false}, true);
    *status = outcome == Outcome::done ? 0 : outcome == Outcome::no_memory ? -1 : -2;
}

} // extern "C"

bool exact_pass_defined(const double *params)
{
    for (int i = 0; i < 8; i++)
        if (!(params[i] >= 0.0) || !std::isfinite(params[i]))
            return false;
    return params[4] <= 1.0 && std::exp((-params[3]) - params[2]) < 1.0;
}

Outcome exact_policy(int N, const double *params, int threads, ExactGrids grids,
                     bool cut_tails)
{
    const size_t side = static_cast<size_t>(N) + 1;
    for (double *grid : {grids.value, grids.fraction, grids.number})
        if (grid)
            std::fill(grid, grid + side * side, 0.0);
    ExactPass pass(N, params, cut_tails);
    if (!pass.allocate())
        return Outcome::no_memory;
    pass.prepare_rows();
    auto store = [&](int I, int S, double value, int at) {
        const size_t cell = grids.by_column ? I + S * side : I * side + S;
        if (grids.value)
            grids.value[cell] = value;
        if (grids.fraction)
            grids.fraction[cell] = at / 100.0;
        if (grids.number)
            grids.number[cell] = (at / 100.0) * S;
    };
    InterruptPoll poll;
    for (int S = 0; S <= N - 1; S++) {
        pass.prepare_column(S);
        pass.spread_column(S, threads);
        pass.chain_column(S, store);
        if (poll.interrupted(static_cast<double>(N - S) * (S + n_actions)))
            return Outcome::interrupted;
    }
    return Outcome::done;
}
