/*
 * The chain's law of one step, as chain_kernel.h declares it.  Only the
 * mode of a binomial window costs a library call; the rest follow by the
 * ratio recurrence.  The expectations over a step's next states run in
 * vector lanes whose sums keep the bits of the plain four-sum dot().
 */
#define R_NO_REMAP
#include <R.h>
#include <Rmath.h>

#include <algorithm>
#include <cmath>

#include "chain.h"
#include "chain_kernel.h"

namespace tivra {

static_assert(Model::packed_size == chain_model_size, "the chain's C routines take the model packed");

// Writes Bin(k; n, p) into w[k] for k in the returned window.  Only the
// mode costs a library call; the rest follow by the ratio recurrence.
Window binomial_window(int n, double p, bool cut, double *w)
{
    if (!cut && n > 0 && p > 0.0 && p < 1.0) {
        for (int k = 0; k <= n; k++)
            w[k] = Rf_dbinom(k, n, p, 0);
        return {0, n};
    }
    return binomial_window_below(n, p, tail_mass, w);
}

double binomial_at_mode(int mode, int n, double p)
{
    return Rf_dbinom(mode, n, p, 0);
}

Window binomial_window_below(int n, double p, double tail, double *w)
{
    const double odds = p / (1.0 - p);
    return walk_binomial(
        n, p, tail, w, [&](int k) { return (n - k) / (k + 1.0) * odds; },
        [&](int k) { return k / ((n - k + 1.0) * odds); });
}

// Tabulates the laws of the infections of the states with I >= 1, column by
// column, while the table holds at most `budget` weights; an evaluation that
// meets a state many times then computes its law once.  The weights are
// those binomial_window() writes, so no result changes.
void tabulate_laws(Chain &c, Index budget)
{
    const Index cells = c.grid.cells();
    c.law_at.assign(cells, -1);
    c.law_window.assign(cells, Window{0, 0});
    Buffer w(c.grid.side);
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

Chain make_chain(int M, const Model &model, bool cut)
{
    Chain c;
    c.M = M;
    c.grid = StateGrid(M);
    c.cut = cut;
    c.vac_cost = model.vac_cost;
    c.death_cost = model.death_cost;
    c.inf_cost = model.inf_cost;
    const double p_exit = model.exit_prob();
    c.death_share = model.death_share();
    c.p_inf.resize(c.grid.side);
    c.base.resize(c.grid.side);
    c.r_lo.resize(c.grid.side);
    c.r_hi.resize(c.grid.side);
    c.kernel_at.resize(c.grid.side);
    Buffer w(c.grid.side);
    for (int I = 0; I <= M; I++) {
        // As the simulator computes it, so that both walk the same chain.
        c.p_inf[I] = model.infection_prob(I);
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

namespace {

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
// stay apart (no fused multiply-add), so both give the same bits.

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

} // namespace

const Dots wide_dots = pick_dots();

// The sum over the infections n in [from, law.hi] from state I with s
// unvaccinated susceptibles of Bin(n) E[V(I - e + n, s - n)] over the exits,
// n ascending.  The state of n + 1 sits one diagonal step after that of n.
double infection_sum(const Chain &c, const double *V, int I, int s, Law law, int from)
{
    const int B = wide_dots.width;
    const int lo = c.r_lo[I], len = c.r_hi[I] - c.r_lo[I] + 1;
    const double *K = c.K(I) + lo;
    const Index step = c.grid.diagonal_step();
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

} // namespace tivra
