/*
 * The chain solvers: the one backward pass that gives the simulated chain's
 * optimal count to vaccinate in every state (I, S), S ascending, with each
 * state's self-loop in closed form, and the forward passes that give the
 * exact expected final cost of fixed rules and count policies.  The pass
 * is the package's largest computation, so its sums run in vector lanes,
 * its cheapest count comes from a sliding minimum and its columns are
 * shared by a thread team as a wavefront; each of these keeps the bits of
 * the plain recursion, on any number of threads.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rmath.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "chain.h"
#include "host.h"
#include "rate_limits.h"

namespace {

using Index = std::ptrdiff_t;
using Buffer = std::vector<double>;

// Plain ints, as the C callers take them.
constexpr int done = 0, no_memory = 1, interrupted = 2, no_take_off = 3;

// A binomial tail is cut once a bound on its remaining mass falls below
// 2^-60.  Beyond the mode the ratio of successive terms only falls, so the
// terms after a term t with next ratio q < 1 sum to at most t q / (1 - q).
// Cutting both tails of the exits and of the infections drops at most 2^-58
// of the mass of a step, so an expectation moves by at most 2^-58 max|V|,
// below the rounding of any value within a factor 2^5 of the largest.
constexpr double tail_mass = 0x1p-60;

struct Window {
    int lo;
    int hi;
};

// Writes Bin(k; n, p) into w[k] for k in the returned window.  Only the
// mode costs a library call; the rest follow by the ratio recurrence.
Window binomial_window(int n, double p, bool cut, double *w)
{
    if (n == 0 || p <= 0.0) {
        w[0] = 1.0;
        return {0, 0};
    }
    if (p >= 1.0) {
        w[n] = 1.0;
        return {n, n};
    }
    if (!cut) {
        for (int k = 0; k <= n; k++)
            w[k] = Rf_dbinom(k, n, p, 0);
        return {0, n};
    }
    const double odds = p / (1.0 - p);
    const int mode = std::min(n, static_cast<int>(std::floor((n + 1.0) * p)));
    w[mode] = Rf_dbinom(mode, n, p, 0);
    // A ratio in [0, 1) divides the next term by at most 1, so the bound is
    // below the cut only if the next term is: most terms skip the division.
    int hi = mode;
    for (; hi < n; hi++) {
        const double ratio = (n - hi) / (hi + 1.0) * odds;
        const double next = w[hi] * ratio;
        if (ratio < 1.0 && next < tail_mass && next / (1.0 - ratio) < tail_mass)
            break;
        w[hi + 1] = next;
    }
    int lo = mode;
    for (; lo > 0; lo--) {
        const double ratio = lo / ((n - lo + 1.0) * odds);
        const double next = w[lo] * ratio;
        if (ratio < 1.0 && next < tail_mass && next / (1.0 - ratio) < tail_mass)
            break;
        w[lo - 1] = next;
    }
    return {lo, hi};
}

// What a step from a state with I infecteds does, for I = 0..M: the
// infection probability, the expected cost of the step before vaccination,
// and the law of the infecteds who remain, r = I - exits, as the kernel
// K_I[r] for r in [r_lo, r_hi].
struct Chain {
    int M;
    Index side;
    bool cut;
    double vac_cost;
    double inf_cost;
    double death_cost;
    double death_share;
    std::vector<double> p_inf;
    std::vector<double> base;
    std::vector<int> r_lo;
    std::vector<int> r_hi;
    std::vector<Index> kernel_at;
    std::vector<double> kernel;
    // The laws of the infections of the states tabulated by tabulate_laws(),
    // law_at < 0 for the others.
    std::vector<Index> law_at;
    std::vector<Window> law_window;
    std::vector<double> law;

    const double *K(int I) const { return kernel.data() + kernel_at[I] - r_lo[I]; }
    Index at(int I, int S) const { return static_cast<Index>(S) * side + I; }
};

// The law of the infections among s unvaccinated susceptibles in a step
// from I infecteds: weights[k - window.lo] for k in the window.
struct Law {
    Window window;
    const double *weights;

    double operator[](int k) const { return weights[k - window.lo]; }
};

// From the table when the state is in it, else computed into w.
Law infection_law(const Chain &c, int I, int s, double *w)
{
    if (!c.law_at.empty()) {
        const Index cell = c.at(I, s);
        if (c.law_at[cell] >= 0)
            return {c.law_window[cell], c.law.data() + c.law_at[cell]};
    }
    const Window n = binomial_window(s, c.p_inf[I], c.cut, w);
    return {n, w + n.lo};
}

// Tabulates the laws of the infections of the states with I >= 1, column by
// column, while the table holds at most `budget` weights; an evaluation that
// meets a state many times then computes its law once.  The weights are
// those binomial_window() writes, so no result changes.
void tabulate_laws(Chain &c, Index budget)
{
    const Index cells = c.side * c.side;
    c.law_at.assign(cells, -1);
    c.law_window.assign(cells, Window{0, 0});
    Buffer w(c.side);
    for (int s = 0; s <= c.M; s++) {
        for (int I = 1; I <= c.M - s; I++) {
            const Window n = binomial_window(s, c.p_inf[I], c.cut, w.data());
            const Index size = static_cast<Index>(c.law.size());
            if (size + (n.hi - n.lo + 1) > budget)
                return;
            c.law_at[c.at(I, s)] = size;
            c.law_window[c.at(I, s)] = n;
            c.law.insert(c.law.end(), w.begin() + n.lo, w.begin() + n.hi + 1);
        }
    }
}

Chain make_chain(int M, const double *model, bool cut)
{
    const double trans_rate = model[0], dispersion = model[1], recov_rate = model[2],
                 death_rate = model[3];
    Chain c;
    c.M = M;
    c.side = static_cast<Index>(M) + 1;
    c.cut = cut;
    c.vac_cost = model[4];
    c.death_cost = model[5];
    c.inf_cost = model[6];
    const double p_exit = 1.0 - std::exp(-(recov_rate + death_rate));
    c.death_share = death_rate / (recov_rate + death_rate);
    c.p_inf.resize(c.side);
    c.base.resize(c.side);
    c.r_lo.resize(c.side);
    c.r_hi.resize(c.side);
    c.kernel_at.resize(c.side);
    Buffer w(c.side);
    for (int I = 0; I <= M; I++) {
        // As the simulator computes it, so that both walk the same chain.
        c.p_inf[I] = std::isinf(dispersion)
                         ? poisson_infection_prob(trans_rate, I)
                         : 1.0 - std::exp(dispersion *
                                          std::log(dispersion / (trans_rate * I + dispersion)));
        const double deaths = I * p_exit * c.death_share;
        c.base[I] = c.inf_cost * (I - deaths) + c.death_cost * deaths;
        const Window e = binomial_window(I, p_exit, cut, w.data());
        c.r_lo[I] = I - e.hi;
        c.r_hi[I] = I - e.lo;
        c.kernel_at[I] = static_cast<Index>(c.kernel.size());
        for (int r = c.r_lo[I]; r <= c.r_hi[I]; r++)
            c.kernel.push_back(w[I - r]);
    }
    return c;
}

// Only the thread that runs R, the one that made the Stop, asks R about an
// interrupt; the others see the answer through the flag.  Thread numbers
// cannot tell it apart, since a nested team of one numbers every thread 0.
class Stop {
public:
    bool requested(double work)
    {
        if (std::this_thread::get_id() == r_thread_ && !seen_.load(std::memory_order_relaxed) &&
            poll_.interrupted(work))
            seen_.store(true, std::memory_order_relaxed);
        return seen_.load(std::memory_order_relaxed);
    }

private:
    InterruptPoll poll_;
    std::atomic<bool> seen_{false};
    std::thread::id r_thread_ = std::this_thread::get_id();
};

int thread_count(int threads)
{
#ifdef _OPENMP
    return std::max(1, threads);
#else
    (void)threads;
    return 1;
#endif
}

// Four running sums hide the latency of the additions; their order is
// fixed, so every thread count gets the same bits.
double dot(const double *a, const double *b, int len)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int k = 0;
    for (; k + 4 <= len; k += 4) {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
    }
    for (; k < len; k++)
        s0 += a[k] * b[k];
    return (s0 + s1) + (s2 + s3);
}

// The dots of a with the B rows b + j step, j = 0..B-1, each summed as dot()
// sums it, its four running sums the lanes of one vector, so each is dot()'s
// to the bit; their B chains of additions run side by side and share the
// loads of a.
#if defined(__GNUC__)
#define TIVRA_ALWAYS_INLINE __attribute__((always_inline)) inline
typedef double Lanes __attribute__((vector_size(32), aligned(8), may_alias));

template <int B>
TIVRA_ALWAYS_INLINE void dots_body(const double *a, const double *b, Index step, int len,
                                   double *out)
{
    Lanes s[B];
#pragma GCC unroll 8
    for (int j = 0; j < B; j++)
        s[j] = Lanes{0.0, 0.0, 0.0, 0.0};
    int k = 0;
    for (; k + 4 <= len; k += 4) {
        const Lanes x = *reinterpret_cast<const Lanes *>(a + k);
#pragma GCC unroll 8
        for (int j = 0; j < B; j++)
            s[j] += x * *reinterpret_cast<const Lanes *>(b + j * step + k);
    }
    for (int j = 0; j < B; j++) {
        const double *r = b + j * step;
        double s0 = s[j][0];
        for (int t = k; t < len; t++)
            s0 += a[t] * r[t];
        out[j] = (s0 + s[j][1]) + (s[j][2] + s[j][3]);
    }
}
#else
#define TIVRA_ALWAYS_INLINE inline
template <int B>
void dots_body(const double *a, const double *b, Index step, int len, double *out)
{
    for (int j = 0; j < B; j++)
        out[j] = dot(a, b + j * step, len);
}
#endif

// dots_body<count> for a count from 1 to B known only at run time.
template <int B>
TIVRA_ALWAYS_INLINE void dots_upto(int count, const double *a, const double *b, Index step,
                                   int len, double *out)
{
    if constexpr (B > 1) {
        if (count < B) {
            dots_upto<B - 1>(count, a, b, step, len, out);
            return;
        }
    }
    dots_body<B>(a, b, step, len, out);
}

// Eight at a time where the processor has 256-bit vectors, which hold the
// eight sums in registers; four otherwise.  Multiplications and additions
// stay apart (no fused multiply-add), so both give the same bits.  `some`
// takes fewer than that.
struct Dots {
    int width;
    void (*run)(const double *, const double *, Index, int, double *);
    void (*some)(int, const double *, const double *, Index, int, double *);
};

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__AVX2__) && !defined(__FMA__)
__attribute__((target("avx2"))) void dots_avx2(const double *a, const double *b, Index step,
                                               int len, double *out)
{
    dots_body<8>(a, b, step, len, out);
}

__attribute__((target("avx2"))) void some_dots_avx2(int count, const double *a,
                                                    const double *b, Index step, int len,
                                                    double *out)
{
    dots_upto<8>(count, a, b, step, len, out);
}

void dots_sse2(const double *a, const double *b, Index step, int len, double *out)
{
    dots_body<4>(a, b, step, len, out);
}

void some_dots_sse2(int count, const double *a, const double *b, Index step, int len,
                    double *out)
{
    dots_upto<4>(count, a, b, step, len, out);
}

Dots pick_dots()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return {8, dots_avx2, some_dots_avx2};
    return {4, dots_sse2, some_dots_sse2};
}
#else
void dots_any(const double *a, const double *b, Index step, int len, double *out)
{
    dots_body<8>(a, b, step, len, out);
}

void some_dots_any(int count, const double *a, const double *b, Index step, int len,
                   double *out)
{
    dots_upto<8>(count, a, b, step, len, out);
}

Dots pick_dots() { return {8, dots_any, some_dots_any}; }
#endif

const Dots wide_dots = pick_dots();

// The sum over the infections n in [from, law.hi] from state I with s
// unvaccinated susceptibles of Bin(n) E[V(I - e + n, s - n)] over the exits,
// n ascending.  The state of n + 1 sits 1 - side after that of n.
double infection_sum(const Chain &c, const double *V, int I, int s, Law law, int from)
{
    const int B = wide_dots.width;
    const int lo = c.r_lo[I], len = c.r_hi[I] - c.r_lo[I] + 1;
    const double *K = c.K(I) + lo;
    const Index step = 1 - c.side;
    double sum = 0.0;
    int k = std::max(from, law.window.lo);
    for (; k + B <= law.window.hi + 1; k += B) {
        double d[8];
        wide_dots.run(K, V + c.at(lo + k, s - k), step, len, d);
        for (int j = 0; j < B; j++)
            sum += law[k + j] * d[j];
    }
    if (k <= law.window.hi) {
        double d[8];
        const int count = law.window.hi - k + 1;
        wide_dots.some(count, K, V + c.at(lo + k, s - k), step, len, d);
        for (int j = 0; j < count; j++)
            sum += law[k + j] * d[j];
    }
    return sum;
}

// The expectation of V at the next state over the infections n >= 1 from
// state I with s unvaccinated susceptibles; these next states lie in the
// columns s - n < s.  Fills w with the law of n and returns the count of
// terms summed, for the interrupt check.
double later_columns(const Chain &c, const double *V, int I, int s, double *w,
                     double &rest, double &stay)
{
    const Law n = infection_law(c, I, s, w);
    rest = infection_sum(c, V, I, s, n, 1);
    stay = n.window.lo == 0 ? n[0] : 0.0;
    return static_cast<double>(n.window.hi - n.window.lo + 1) * (c.r_hi[I] - c.r_lo[I] + 1);
}

// later_columns() for the states I = from..to (at most block of them) of
// column s, into rest[I - from] and stay[I - from], the laws in w + j side.
// Each state's dots are those of infection_sum() in its batches and
// order, but the batches go round the states, so the rows of V that
// neighbouring states share are read into cache once for all of them.
constexpr int block = 8;

double block_sums(const Chain &c, const double *V, int from, int to, int s, double *w,
                  double *rest, double *stay)
{
    const int states = to - from + 1, B = wide_dots.width;
    const Index step = 1 - c.side;
    Law law[block];
    int first[block], batches[block];
    double work = 0.0;
    int most = 0;
    for (int j = 0; j < states; j++) {
        const int I = from + j;
        law[j] = infection_law(c, I, s, w + j * c.side);
        first[j] = std::max(1, law[j].window.lo);
        batches[j] = std::max(0, (law[j].window.hi + 1 - first[j]) / B);
        most = std::max(most, batches[j]);
        rest[j] = 0.0;
        stay[j] = law[j].window.lo == 0 ? law[j][0] : 0.0;
        work += static_cast<double>(law[j].window.hi - law[j].window.lo + 1) *
                (c.r_hi[I] - c.r_lo[I] + 1);
    }
    for (int m = 0; m < most; m++) {
        for (int j = 0; j < states; j++) {
            if (m >= batches[j])
                continue;
            const int I = from + j, lo = c.r_lo[I], len = c.r_hi[I] - lo + 1;
            const int k = first[j] + m * B;
            double d[8];
            wide_dots.run(c.K(I) + lo, V + c.at(lo + k, s - k), step, len, d);
            for (int t = 0; t < B; t++)
                rest[j] += law[j][k + t] * d[t];
        }
    }
    for (int j = 0; j < states; j++) {
        const int I = from + j, lo = c.r_lo[I], len = c.r_hi[I] - lo + 1;
        const int k = first[j] + batches[j] * B, count = law[j].window.hi - k + 1;
        if (count <= 0)
            continue;
        double d[8];
        wide_dots.some(count, c.K(I) + lo, V + c.at(lo + k, s - k), step, len, d);
        for (int t = 0; t < count; t++)
            rest[j] += law[j][k + t] * d[t];
    }
    return work;
}

// The optimum's best vaccinating choice in a state: its cost and count.
struct Choice {
    double cost;
    int count;
};

// The n = 0 terms of state (I, S) that lead to fewer infecteds, weighted
// by stay = P(no infection), and the probability of the self-loop.
struct SameColumn {
    double same;
    double self;
};

SameColumn same_column(const Chain &c, const double *V, int I, int S, double stay)
{
    const int lo = c.r_lo[I], hi = c.r_hi[I];
    const double *K = c.K(I);
    const double *column = V + c.at(0, S);
    double same = 0.0;
    for (int r = lo; r <= std::min(hi, I - 1); r++)
        same += K[r] * column[r];
    same *= stay;
    return {same, hi == I ? stay * K[I] : 0.0};
}

// State (I, S), with rest and stay from the earlier columns and the rows
// below I of column S final: the rule's choice, then the n = 0 terms,
// which read the states with fewer infecteds of the same column, and the
// self-loop (no exit, no infection) in the closed form x = (c + rest) /
// (1 - P(stay)).
template <typename Rule>
void solve_state(const Chain &c, double *V, double *Q, Rule &rule, int I, int S, double rest,
                 double stay)
{
    if (I == 0) {
        const int u = rule.count(c, 0, S, Choice{0.0, 0});
        V[c.at(0, S)] = u > 0 ? c.vac_cost * u + V[c.at(0, S - u)] : 0.0;
        Q[c.at(0, S)] = V[c.at(0, S)];
        rule.record(c, 0, S, u);
        return;
    }
    Choice best{0.0, 0};
    rule.prepare(c, Q, I, S, best);
    const SameColumn part = same_column(c, V, I, S, stay);
    const double same = part.same, self = part.self;
    const double stay_value = (c.base[I] + rest + same) / (1.0 - self);
    int u = rule.count(c, I, S, best);
    double value;
    if (u < 0) {
        // The optimum: not vaccinating wins ties.
        if (best.count > 0 && c.base[I] + best.cost < stay_value) {
            u = best.count;
            value = c.base[I] + best.cost;
        } else {
            u = 0;
            value = stay_value;
        }
    } else if (u > 0) {
        value = c.base[I] + c.vac_cost * u + Q[c.at(I, S - u)];
    } else {
        value = stay_value;
    }
    V[c.at(I, S)] = value;
    Q[c.at(I, S)] = rest + same + self * value;
    rule.record(c, I, S, u);
}

// Column S in blocks of states, I ascending: the sums over the earlier
// columns of a block, then its states one by one.  ready(to) waits until
// the block up to row `to` may start and returns false to stop;
// solved(I, work) is told of each state.
template <typename Rule, typename Ready, typename Solved>
bool solve_column(const Chain &c, double *V, double *Q, Rule &rule, int S, double *w,
                  Ready ready, Solved solved)
{
    if (!ready(0))
        return false;
    solve_state(c, V, Q, rule, 0, S, 0.0, 0.0);
    if (!solved(0, 1.0))
        return false;
    double rest[block], stay[block];
    for (int from = 1; from <= c.M - S; from += block) {
        const int to = std::min(from + block - 1, c.M - S);
        if (!ready(to))
            return false;
        const double work = block_sums(c, V, from, to, S, w, rest, stay);
        for (int I = from; I <= to; I++) {
            solve_state(c, V, Q, rule, I, S, rest[I - from], stay[I - from]);
            if (!solved(I, I == to ? work : 0.0))
                return false;
        }
    }
    return true;
}

#ifdef _OPENMP
// Waits without holding a core for long: on a shared machine a spinning
// waiter would take the core from the very thread it waits for.
template <typename Ready>
void wait_until(Ready ready)
{
    for (int spins = 0; !ready(); spins++) {
        if (spins < 256) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
            __builtin_ia32_pause();
#endif
        } else if (spins < 320)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}
#endif

// Runs rounds 0..rounds-1 of a computation whose round k shares out the
// items 1..items(k) through sums(k, from, to, thread), each summed by one
// thread, and then runs between(k, work) on the thread that runs R alone;
// between() returns false to stop, and so does team_rounds().  With
// several threads one team stays up for all the rounds: the R thread
// publishes a round and every thread claims chunks of its items.  No item
// depends on which thread sums it, so the bits do not depend on the count.
template <typename Items, typename Sums, typename Between>
bool team_rounds(int threads, int rounds, Items items, Sums sums, Between between)
{
    if (threads <= 1) {
        for (int k = 0; k < rounds; k++)
            if (!between(k, sums(k, 1, items(k), 0)))
                return false;
        return true;
    }
#ifdef _OPENMP
    // The published round in the high half, its next unclaimed item in the
    // low half.
    std::atomic<long long> ticket{-1};
    std::atomic<int> summed{0};
    std::atomic<bool> quit{false};
    std::vector<double> work(threads, 0.0);
#pragma omp parallel num_threads(threads)
    {
        const int me = omp_get_thread_num();
        for (int k = 0; k < rounds; k++) {
            const int count = items(k);
            const long long tag = static_cast<long long>(k) << 32;
            if (me == 0) {
                summed.store(0, std::memory_order_relaxed);
                ticket.store(tag | 1, std::memory_order_release);
            } else {
                wait_until([&]() {
                    return quit.load(std::memory_order_acquire) ||
                           (ticket.load(std::memory_order_acquire) >> 32) >= k;
                });
            }
            if (quit.load(std::memory_order_acquire))
                break;
            const int chunk = std::max(1, count / (8 * threads));
            for (;;) {
                long long t = ticket.load(std::memory_order_acquire);
                const int from = static_cast<int>(t & 0xffffffffLL);
                if ((t >> 32) != k || from > count)
                    break;
                const int to = std::min(count, from + chunk - 1);
                if (!ticket.compare_exchange_weak(t, tag | (to + 1), std::memory_order_acq_rel))
                    continue;
                work[me] += sums(k, from, to, me);
                summed.fetch_add(to - from + 1, std::memory_order_release);
            }
            if (me == 0) {
                wait_until([&]() { return summed.load(std::memory_order_acquire) == count; });
                double total = 0.0;
                for (double &x : work) {
                    total += x;
                    x = 0.0;
                }
                if (!between(k, total)) {
                    quit.store(true, std::memory_order_release);
                    break;
                }
            }
        }
    }
    return !quit.load();
#else
    return false;
#endif
}

// The backward pass over columns first..M, V and Q filled for the columns
// before.  Q(I, s) is the expected value of the next state from I
// infecteds and s unvaccinated susceptibles, so vaccinating u in (I, S)
// costs vac_cost u + Q(I, S - u), read from a finished column.  The rule's
// count(I, S, choice) returns the count to vaccinate; the optimum returns -1
// and has its best vaccinating choice in choice.
//
// State (I, S) reads column S - n at rows up to I + n only, so it can be
// solved once rows 0..I+1 of column S - 1 are (which in turn waited for
// rows 0..I+2 of column S - 2, and so on).  Each thread takes the next
// column and walks it in I order right behind the thread of the column
// before: a diagonal wavefront with no barrier, in which the sequential
// same-column terms of many columns run at once.  Every state is solved by
// one thread from final inputs, so the bits do not depend on the count.
template <typename Rule>
bool backward_pass(const Chain &c, int first, double *V, double *Q, Rule &rule,
                   int threads, Stop &stop, std::vector<Buffer> &laws)
{
    const int M = c.M;
    for (Buffer &w : laws)
        if (w.size() < static_cast<std::size_t>(block * c.side))
            w.resize(block * c.side);
    if (threads <= 1 || first >= M) {
        for (int S = first; S <= M; S++) {
            if (!solve_column(
                    c, V, Q, rule, S, laws[0].data(), [](int) { return true; },
                    [&](int, double work) { return !stop.requested(work); }))
                return false;
        }
        return true;
    }
#ifdef _OPENMP
    // Rows finished per column, each on its own cache line.
    struct alignas(64) Progress {
        std::atomic<int> rows{0};
    };
    std::unique_ptr<Progress[]> done(new Progress[M + 1]);
    std::atomic<int> next{first};
    std::atomic<bool> quit{false};
#pragma omp parallel num_threads(threads)
    {
        const int me = omp_get_thread_num();
        double *w = laws[me].data();
        for (int S = next.fetch_add(1); S <= M && !quit.load(std::memory_order_relaxed);
             S = next.fetch_add(1)) {
            solve_column(
                c, V, Q, rule, S, w,
                [&](int to) {
                    if (S > first)
                        wait_until([&]() {
                            return done[S - 1].rows.load(std::memory_order_acquire) >= to + 2 ||
                                   quit.load(std::memory_order_relaxed);
                        });
                    return !quit.load(std::memory_order_relaxed);
                },
                [&](int I, double work) {
                    done[S].rows.store(I + 1, std::memory_order_release);
                    if (me == 0 && stop.requested(work))
                        quit.store(true, std::memory_order_relaxed);
                    return !quit.load(std::memory_order_relaxed);
                });
        }
    }
    return !quit.load();
#else
    return false;
#endif
}

// The cheapest count u = 1..min(S, max_vac) to vaccinate in every row I as
// S grows, each row's candidates s = S - u a sliding window.  The cost
// vac_cost u + Q(I, s) of a candidate ranks by its key Q(I, s) - vac_cost s,
// which does not depend on S, so a deque of the candidates no later one
// beats holds the cheapest at its front, at O(1) amortised a state.  Rounding
// can swap two candidates whose keys lie within the error of the cost
// expression, so a candidate is only dropped when it costs more by more
// than that error in every column it takes part in; the near ones wait in a
// list of their own, and the few that might still win are priced by the very
// expression of a scan over every u, the smallest u winning ties.  So value
// and count are those of the scan to the bit.  A row whose values get too
// large for the error bound is scanned in full.
class RowMinima {
public:
    // With scan, every row is scanned in full: the reference of the tests.
    RowMinima(const Chain &c, int max_vac, bool scan)
        : M_(c.M), max_vac_(max_vac), a_(c.vac_cost)
    {
        rows_.resize(c.side);
        for (Row &row : rows_)
            row.scan = scan;
        Index total = 0;
        for (int I = 1; I <= M_; I++) {
            rows_[I].at = total;
            rows_[I].cap = std::min(max_vac_, M_ - I);
            total += rows_[I].cap;
        }
        if (!scan) {
            queue_.resize(total);
            near_.resize(total);
        }
    }

    // The cheapest vaccinating choice of state (I, S): its cost into best, its
    // count into best_u (0 and infinity when there is none).
    void find(const Chain &c, const double *Q, int I, int S, double &best, int &best_u)
    {
        best = std::numeric_limits<double>::infinity();
        best_u = 0;
        const int most = std::min(S, max_vac_);
        if (most == 0)
            return;
        Row &row = rows_[I];
        const int lowest = S - most;
        while (row.next < S && !row.scan)
            push(c, Q, I, row, row.next++);
        if (row.scan) {
            for (int u = 1; u <= most; u++)
                offer(c, Q, I, S, u, best, best_u);
            return;
        }
        int *queue = queue_.data() + row.at;
        while (queue[row.head % row.cap] < lowest) {
            row.head++;
            row.size--;
        }
        const int f = queue[row.head % row.cap];
        const Entry front = entry(c, Q, I, f);
        offer(c, Q, I, S, S - f, best, best_u);
        // The deque's keys rise, so past the first that is beaten by more
        // than the largest error bound of the row all are.
        for (int k = 1; k < row.size; k++) {
            const int x = queue[(row.head + k) % row.cap];
            const Entry e = entry(c, Q, I, x);
            if (e.key - front.key > row.largest + front.bound)
                break;
            if (!beaten(e, front))
                offer(c, Q, I, S, S - x, best, best_u);
        }
        int *near = near_.data() + row.at;
        int kept = 0;
        for (int k = 0; k < row.near; k++) {
            const int x = near[k];
            if (x < lowest)
                continue;
            near[kept++] = x;
            const Entry e = entry(c, Q, I, x);
            if (!beaten(e, front))
                offer(c, Q, I, S, S - x, best, best_u);
        }
        row.near = kept;
    }

private:
    struct Row {
        Index at = 0;
        int cap = 0;
        // The deque of candidates, s ascending and keys strictly rising, at
        // head.. in a ring of cap; the near list; the next s to enter.
        long long head = 0;
        int size = 0;
        int near = 0;
        int next = 0;
        double largest = 0.0;
        bool scan = false;
    };
    struct Entry {
        int s;
        double key;
        double bound;
    };

    // The key of candidate s and a bound on the rounding of its key and of
    // its cost at any u <= M, which keeps two keys further apart than their
    // bounds in the same order as the two costs.  Without a vaccination cost
    // both are Q(I, s) exactly.
    Entry entry(const Chain &c, const double *Q, int I, int s) const
    {
        const double q = Q[c.at(I, s)];
        if (a_ == 0.0)
            return {s, q, 0.0};
        return {s, q - a_ * s, 0x1p-49 * (std::fabs(q) + std::fabs(a_) * M_) + 0x1p-1060};
    }

    // Whether x costs more than y in every column where both are candidates,
    // y the later (larger s) or the deque's front.
    bool beaten(const Entry &x, const Entry &y) const
    {
        if (a_ == 0.0)
            return x.key > y.key || (x.key == y.key && y.s > x.s);
        return x.key - y.key > x.bound + y.bound;
    }

    void push(const Chain &c, const double *Q, int I, Row &row, int s)
    {
        const Entry y = entry(c, Q, I, s);
        if (!(std::fabs(Q[c.at(I, s)]) + std::fabs(a_) * M_ < 0x1p1000)) {
            row.scan = true;
            return;
        }
        row.largest = std::max(row.largest, y.bound);
        int *queue = queue_.data() + row.at;
        int *near = near_.data() + row.at;
        // Out of the window of column s + 1, so that deque and list fit in
        // cap with y.
        const int lowest = s + 1 - max_vac_;
        while (row.size > 0 && queue[row.head % row.cap] < lowest) {
            row.head++;
            row.size--;
        }
        // y outlives every earlier candidate, so what it beats is out for good.
        int kept = 0;
        for (int k = 0; k < row.near; k++)
            if (near[k] >= lowest && !beaten(entry(c, Q, I, near[k]), y))
                near[kept++] = near[k];
        row.near = kept;
        while (row.size > 0) {
            const long long back = row.head + row.size - 1;
            const Entry x = entry(c, Q, I, queue[back % row.cap]);
            if (x.key < y.key)
                break;
            row.size--;
            if (!beaten(x, y))
                near[row.near++] = x.s;
        }
        queue[(row.head + row.size) % row.cap] = s;
        row.size++;
    }

    // The scan's own step: cost expression, and the smallest u on ties.
    void offer(const Chain &c, const double *Q, int I, int S, int u, double &best,
               int &best_u) const
    {
        const double cost = c.vac_cost * u + Q[c.at(I, S - u)];
        if (cost < best || (cost == best && u < best_u)) {
            best = cost;
            best_u = u;
        }
    }

    int M_;
    int max_vac_;
    double a_;
    std::vector<Row> rows_;
    std::vector<int> queue_;
    std::vector<int> near_;
};

// The optimum over u = 1..min(S, max_vac), found while the column's other
// parts are summed; count() returns -1 to let the pass compare it with not
// vaccinating.
struct Optimum {
    int max_vac;
    int *number;
    double *fraction;
    RowMinima *minima;

    void prepare(const Chain &c, const double *Q, int I, int S, Choice &best) const
    {
        minima->find(c, Q, I, S, best.cost, best.count);
    }
    int count(const Chain &, int I, int, const Choice &) const { return I == 0 ? 0 : -1; }
    void record(const Chain &c, int I, int S, int u) const
    {
        number[c.at(I, S)] = u;
        fraction[c.at(I, S)] = S > 0 ? static_cast<double>(u) / S : 0.0;
    }
};

// A rule that fixes the count in every state.
template <typename Count>
struct Fixed {
    Count vaccinated;

    void prepare(const Chain &, const double *, int, int, Choice &) const {}
    int count(const Chain &, int I, int S, const Choice &) const { return vaccinated(I, S); }
    void record(const Chain &, int, int, int) const {}
};

template <typename Count>
Fixed<Count> fixed(Count vaccinated)
{
    return Fixed<Count>{vaccinated};
}

auto no_vaccination()
{
    return [](int, int) { return 0; };
}

// The simulator's fixed rule once it is active.
auto threshold_rule(double vac_frac, int stop_thresh)
{
    return [=](int, int S) {
        return S > stop_thresh ? static_cast<int>(std::ceil(S * vac_frac)) : 0;
    };
}

auto count_rule(const int *number, const Chain &c)
{
    return [number, &c](int I, int S) { return number[c.at(I, S)]; };
}

// One step of the chain from the mass P (and the cost mass C, the
// expected cost so far times the probability, when given) under the count
// vaccinated(I, S).  Returns the expected cost of the step.  With move
// false only that cost is computed.
template <typename Count>
double forward_step(const Chain &c, const double *P, const double *C, double *P_next,
                    double *C_next, Count vaccinated, bool move, double *w, int first = 0)
{
    const int M = c.M;
    const Index cells = c.side * c.side;
    if (move) {
        std::fill(P_next, P_next + cells, 0.0);
        if (C_next)
            std::fill(C_next, C_next + cells, 0.0);
    }
    double step_cost = 0.0;
    for (int S = first; S <= M; S++) {
        for (int I = 0; I <= M - S; I++) {
            const double mass = P[c.at(I, S)];
            const double cost_mass = C ? C[c.at(I, S)] : 0.0;
            if (mass == 0.0 && cost_mass == 0.0)
                continue;
            const int u = vaccinated(I, S);
            const int s = S - u;
            step_cost += mass * (c.base[I] + c.vac_cost * u);
            if (!move)
                continue;
            if (I == 0) {
                P_next[c.at(0, s)] += mass;
                if (C)
                    C_next[c.at(0, s)] += cost_mass + mass * c.vac_cost * u;
                continue;
            }
            const Law n = infection_law(c, I, s, w);
            const int lo = c.r_lo[I], hi = c.r_hi[I];
            const double *K = c.K(I);
            // Given the exits e the step costs, in expectation over the
            // deaths among them, inf_cost I + (death - inf) share e + vac u.
            const double fixed_cost = cost_mass + mass * (c.inf_cost * I + c.vac_cost * u);
            const double per_exit = mass * (c.death_cost - c.inf_cost) * c.death_share;
            for (int k = n.window.lo; k <= n.window.hi; k++) {
                double *__restrict to = P_next + c.at(k, s - k);
                const double moved = mass * n[k];
                for (int r = lo; r <= hi; r++)
                    to[r] += moved * K[r];
                if (C) {
                    double *__restrict cost_to = C_next + c.at(k, s - k);
                    for (int r = lo; r <= hi; r++)
                        cost_to[r] += n[k] * K[r] * (fixed_cost + per_exit * (I - r));
                }
            }
        }
    }
    return step_cost;
}

// Whether at most 2^-60 of the mass can still move or cost anything, the
// rest sitting at I = 0 in states that vaccinate nobody.  The cost still to
// come from a state is bounded (each person is infected at most once), so
// stopping there moves a mean by at most 2^-60 of that bound, as the tail
// cuts do; the moving mass shrinks by the exits every step.
template <typename Count>
bool settled(const Chain &c, const double *P, Count vaccinated)
{
    double moving = 0.0;
    for (int S = 0; S <= c.M; S++) {
        if (vaccinated(0, S) != 0)
            moving += P[c.at(0, S)];
        for (int I = 1; I <= c.M - S; I++)
            moving += P[c.at(I, S)];
    }
    return moving <= tail_mass;
}

// The mass and cost mass at time point start_time - 1, before any rule
// acts, conditioned on take-off when asked, which every rule shares.
struct Start {
    Buffer P;
    Buffer C;
    int point;
    double mass;
    double cost;
};

int start_state(const Chain &c, int S0, int I0, int T, int start_time, bool conditional,
                Start &st, Stop &stop)
{
    const Index cells = c.side * c.side;
    st.P.assign(cells, 0.0);
    st.C.assign(cells, 0.0);
    Buffer P_next(cells), C_next(cells), w(c.side);
    st.P[c.at(I0, S0)] = 1.0;
    // Steps before start_time vaccinate nobody under any rule.
    st.point = std::max(start_time - 1, 0);
    if (T >= 0)
        st.point = std::min(st.point, T - 1);
    bool early = false;
    for (int t = 0; t < st.point; t++) {
        if (settled(c, st.P.data(), no_vaccination())) {
            early = true;
            break;
        }
        forward_step(c, st.P.data(), st.C.data(), P_next.data(), C_next.data(),
                     no_vaccination(), true, w.data());
        st.P.swap(P_next);
        st.C.swap(C_next);
        if (stop.requested(static_cast<double>(cells)))
            return interrupted;
    }
    if (conditional) {
        for (int S = 0; S <= c.M; S++)
            for (int I = 0; I <= std::min(I0, c.M - S); I++)
                st.P[c.at(I, S)] = st.C[c.at(I, S)] = 0.0;
    }
    st.mass = 0.0;
    st.cost = 0.0;
    for (int S = 0; S <= c.M; S++) {
        for (int I = 0; I <= c.M - S; I++) {
            st.mass += st.P[c.at(I, S)];
            st.cost += st.C[c.at(I, S)];
        }
    }
    // Take-off after the epidemic has as good as ended is no event to
    // condition on.
    if (conditional && (st.mass <= 0.0 || early))
        return no_take_off;
    if (!conditional)
        st.mass = 1.0;
    return done;
}

// Per-thread storage of an evaluation: two state matrices and the law of
// the infections.
struct Work {
    Buffer A;
    Buffer B;
    std::vector<Buffer> laws;

    explicit Work(Index side) : A(side * side), B(side * side), laws(1, Buffer(side))
    {
    }
};

double weighted_sum(const Chain &c, const double *P, const double *V)
{
    double sum = 0.0;
    for (int S = 0; S <= c.M; S++)
        for (int I = 0; I <= c.M - S; I++)
            if (P[c.at(I, S)] != 0.0)
                sum += P[c.at(I, S)] * V[c.at(I, S)];
    return sum;
}

// The exact mean final cost of the count rule from the start state.  For
// an endless epidemic the rule's own values, one backward pass from column
// first on (earlier columns taken from V0, Q0), weigh the start's mass;
// otherwise the mass moves forward step by step to time point T - 1.
template <typename Count>
bool evaluate_rule(const Chain &c, const Start &st, int T, Count vaccinated, int first,
                   const Buffer *V0, const Buffer *Q0, int threads, Work &wk, Stop &stop,
                   double &mean)
{
    if (T < 0) {
        const Index before = c.at(0, first);
        std::copy(V0->begin(), V0->begin() + before, wk.A.begin());
        std::copy(Q0->begin(), Q0->begin() + before, wk.B.begin());
        auto rule = fixed(vaccinated);
        if (!backward_pass(c, first, wk.A.data(), wk.B.data(), rule, threads, stop, wk.laws))
            return false;
        mean = (st.cost + weighted_sum(c, st.P.data(), wk.A.data())) / st.mass;
        return true;
    }
    double total = st.cost;
    const double *P = st.P.data();
    double *next = wk.A.data(), *spare = wk.B.data();
    for (int t = st.point; t < T - 1 && !settled(c, P, vaccinated); t++) {
        const bool last = t == T - 2;
        total += forward_step(c, P, nullptr, next, nullptr, vaccinated, !last,
                              wk.laws[0].data());
        if (stop.requested(static_cast<double>(c.side * c.side)))
            return false;
        P = next;
        std::swap(next, spare);
    }
    mean = total / st.mass;
    return true;
}

// H_k, the expected cost of k more steps without vaccination, for k =
// 0..K, each a state matrix, at H + k (M+1)^2.  Each state is summed by
// one thread, so the values do not depend on the thread count.
bool horizon_values(const Chain &c, int K, int threads, Stop &stop, double *H)
{
    const Index cells = c.side * c.side;
    std::fill(H, H + cells, 0.0);
    std::vector<Buffer> laws(threads, Buffer(c.side));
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
            return static_cast<double>(to - from + 1) * c.side;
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
    const Index cells = c.side * c.side;
    const int M = c.M, rules = static_cast<int>(thresholds.size()), lowest = thresholds[0];
    // Per rule the cost of the mass that crosses its threshold; per column
    // the step costs of its states over the run.
    std::vector<double> crossing(rules, 0.0);
    Buffer column_cost(c.side, 0.0), start_cost(c.side, 0.0), above(c.side);
    double *P = wk.A.data(), *next = wk.B.data();
    std::copy(st.P.begin(), st.P.end(), P);
    for (int S = 0; S <= M; S++) {
        for (int I = 0; I <= M - S; I++) {
            start_cost[S] += P[c.at(I, S)] * H[K * cells + c.at(I, S)];
            if (S <= lowest)
                P[c.at(I, S)] = 0.0;
        }
    }
    const auto vaccinated = threshold_rule(vac_frac, lowest);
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
    return std::min<Index>(32 * c.side * c.side, Index{1} << 23);
}

// The cost of vaccinating u in state (I, S) with the policy solved into V
// acting from then on, by the pass's own arithmetic in its own order, so
// that the cheapest action costs V(I, S) to the bit.  Not vaccinating is
// the self-loop's closed form, as the pass has it.
double action_cost(const Chain &c, const double *V, int I, int S, int u, double *w)
{
    if (I == 0)
        return u > 0 ? c.vac_cost * u + V[c.at(0, S - u)] : 0.0;
    const int s = S - u;
    double rest = 0.0, stay = 0.0;
    later_columns(c, V, I, s, w, rest, stay);
    const SameColumn part = same_column(c, V, I, s, stay);
    if (u == 0)
        return (c.base[I] + rest + part.same) / (1.0 - part.self);
    const double next = rest + part.same + part.self * V[c.at(I, s)];
    return c.base[I] + (c.vac_cost * u + next);
}

template <typename Body>
int guarded(Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return no_memory;
    }
}

// ChainPolicy(), the cheapest counts by the sliding minimum or, with scan,
// by a scan over every count.
int chain_policy(int N, const double *model, int max_vac, int threads, int truncate, bool scan,
                 double *value, int *number, double *fraction)
{
    return guarded([&]() {
        const Chain c = make_chain(N, model, truncate != 0);
        const int workers = thread_count(threads);
        std::vector<Buffer> laws(workers, Buffer(c.side));
        Buffer Q(c.side * c.side);
        Stop stop;
        RowMinima minima(c, max_vac, scan);
        Optimum rule{max_vac, number, fraction, &minima};
        return backward_pass(c, 0, value, Q.data(), rule, workers, stop, laws)
                   ? done
                   : interrupted;
    });
}

} // namespace

extern "C" {

int ChainPolicy(int N, const double *model, int max_vac, int threads, int truncate,
                double *value, int *number, double *fraction)
{
    return chain_policy(N, model, max_vac, threads, truncate, false, value, number, fraction);
}

int ChainPolicyScan(int N, const double *model, int max_vac, int threads, int truncate,
                    double *value, int *number, double *fraction)
{
    return chain_policy(N, model, max_vac, threads, truncate, true, value, number, fraction);
}

int ChainActionCosts(int N, const double *model, const double *value, int S,
                     const int *infected, int n_infected, int max_vac, int threads,
                     int truncate, double *cost)
{
    return guarded([&]() {
        const Chain c = make_chain(N, model, truncate != 0);
        const int workers = std::max(1, std::min(thread_count(threads), n_infected));
        const int actions = std::min(S, max_vac) + 1;
        std::vector<Buffer> laws(workers, Buffer(c.side));
        Stop stop;
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(workers) if (workers > 1)
#endif
        for (int k = 0; k < n_infected; k++) {
#ifdef _OPENMP
            double *w = laws[omp_get_thread_num()].data();
#else
            double *w = laws[0].data();
#endif
            const int I = infected[k];
            for (int u = 0; u < actions; u++) {
                if (stop.requested(static_cast<double>(S - u + 1) * (I + 1)))
                    break;
                cost[k + static_cast<Index>(u) * n_infected] = action_cost(c, value, I, S, u, w);
            }
        }
        return stop.requested(0.0) ? interrupted : done;
    });
}

int ExactCountPolicy(int S0, int I0, int T, const double *model, int start_time,
                     int conditional, const int *number, int threads, int truncate,
                     double *mean_cost)
{
    return guarded([&]() {
        Chain c = make_chain(S0 + I0, model, truncate != 0);
        tabulate_laws(c, law_budget(c));
        Stop stop;
        Start st;
        const int status = start_state(c, S0, I0, T, start_time, conditional != 0, st, stop);
        if (status != done)
            return status;
        const int workers = thread_count(threads);
        Work wk(c.side);
        wk.laws.assign(workers, Buffer(c.side));
        return evaluate_rule(c, st, T, count_rule(number, c), 0, &wk.A, &wk.B, workers, wk,
                             stop, *mean_cost)
                   ? done
                   : interrupted;
    });
}

int ExactRuleGrid(int S0, int I0, int T, const double *model, int start_time,
                  int conditional, const double *vac_fracs, int n_fracs,
                  const int *stop_threshs, int n_threshs, int threads, int truncate,
                  double *mean_cost)
{
    return guarded([&]() {
        Chain c = make_chain(S0 + I0, model, truncate != 0);
        tabulate_laws(c, law_budget(c));
        Stop stop;
        Start st;
        int status = start_state(c, S0, I0, T, start_time, conditional != 0, st, stop);
        if (status != done)
            return status;
        const int workers = thread_count(threads);

        // Without vaccination, and under every rule for its states with S at
        // or below the threshold, which it never leaves again.
        Buffer V0, Q0;
        if (T < 0) {
            V0.resize(c.side * c.side);
            Q0.resize(c.side * c.side);
            std::vector<Buffer> laws(workers, Buffer(c.side));
            auto rule = fixed(no_vaccination());
            if (!backward_pass(c, 0, V0.data(), Q0.data(), rule, workers, stop, laws))
                return interrupted;
        }
        // For a finite horizon the costs without vaccination of every
        // number of steps left, which every rule meets once S is at or
        // below its threshold.
        const int K = T < 0 ? 0 : T - 1 - st.point;
        Buffer H;
        if (T >= 0) {
            H.resize((static_cast<Index>(K) + 1) * c.side * c.side);
            if (!horizon_values(c, K, workers, stop, H.data()))
                return interrupted;
        }
        const double *V_start = T < 0 ? V0.data() : H.data() + K * c.side * c.side;
        const double baseline = (st.cost + weighted_sum(c, st.P.data(), V_start)) / st.mass;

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
                if (vac_fracs[i] == 0.0 || stop_threshs[j] >= S0 || (T >= 0 && start_time >= T)) {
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
            works.push_back(std::make_unique<Work>(c.side));
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(used) if (used > 1)
#endif
        for (int k = 0; k < count; k++) {
#ifdef _OPENMP
            Work &wk = *works[omp_get_thread_num()];
#else
            Work &wk = *works[0];
#endif
            if (stop.requested(0.0))
                continue;
            const Item &item = items[k];
            const int i = item.frac;
            const int rules = static_cast<int>(item.threshs.size());
            std::vector<int> threshs(rules);
            std::vector<double> means(rules);
            for (int r = 0; r < rules; r++)
                threshs[r] = stop_threshs[item.threshs[r]];
            const bool finished =
                T < 0 ? evaluate_rule(c, st, T, threshold_rule(vac_fracs[i], threshs[0]),
                                      threshs[0] + 1, &V0, &Q0, 1, wk, stop, means[0])
                      : evaluate_fraction(c, st, K, H.data(), vac_fracs[i], threshs, wk, stop,
                                          means.data());
            if (finished)
                for (int r = 0; r < rules; r++)
                    mean_cost[i + static_cast<Index>(item.threshs[r]) * n_fracs] = means[r];
        }
        status = stop.requested(0.0) ? interrupted : done;
        return status;
    });
}

} // extern "C"
