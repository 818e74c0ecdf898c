/*
 * The simulated chain's law of one step, which every chain engine reads:
 * the binomial windows with their tail bound, the per-I quantities and the
 * law of the infecteds who remain, the table of the infections' laws, the
 * expectation of a state matrix over a step's next states, and the rule
 * of a step (state_space.h moves a law forward by them).  Internal to the
 * package; nothing here checks its arguments.
 */
#ifndef TIVRA_CHAIN_KERNEL_H
#define TIVRA_CHAIN_KERNEL_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "grid.h"
#include "model.h"
#include "rule.h"

namespace tivra {

using Buffer = std::vector<double>;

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

// Writes Bin(k; n, p) into w[k] for k in the returned window, the tails
// cut by the bound above when `cut`, else the whole support.
Window binomial_window(int n, double p, bool cut, double *w);

// The same from the mode outwards, each tail cut once the bound on what it
// still holds falls below `tail`; with 0, where its terms underflow.
Window binomial_window_below(int n, double p, double tail, double *w);

// Bin(mode; n, p), by R.
double binomial_at_mode(int mode, int n, double p);

// The walk of binomial_window_below(), up(k) the ratio of term k + 1 to
// term k and down(k) that of term k - 1 to term k, the terms written to w
// unless it is null.  A ratio in [0, 1) divides the next term by at most
// 1, so the bound is below the cut only if the next term is: most terms
// skip the division.  With no cut a tail ends where its terms underflow,
// never to return.
template <typename Up, typename Down>
Window walk_binomial(int n, double p, double tail, double *w, Up up, Down down)
{
    if (n == 0 || p <= 0.0) {
        if (w)
            w[0] = 1.0;
        return {0, 0};
    }
    if (p >= 1.0) {
        if (w)
            w[n] = 1.0;
        return {n, n};
    }
    const int mode = std::min(n, static_cast<int>(std::floor((n + 1.0) * p)));
    const double at_mode = binomial_at_mode(mode, n, p);
    if (w)
        w[mode] = at_mode;
    auto ends = [tail](double next, double ratio) {
        return (ratio < 1.0 && next < tail && next / (1.0 - ratio) < tail) ||
               (tail == 0.0 && next == 0.0);
    };
    int hi = mode;
    for (double term = at_mode; hi < n; hi++) {
        const double ratio = up(hi);
        const double next = term * ratio;
        if (ends(next, ratio))
            break;
        if (w)
            w[hi + 1] = next;
        term = next;
    }
    int lo = mode;
    for (double term = at_mode; lo > 0; lo--) {
        const double ratio = down(lo);
        const double next = term * ratio;
        if (ends(next, ratio))
            break;
        if (w)
            w[lo - 1] = next;
        term = next;
    }
    return {lo, hi};
}

// The walk with each ratio by a table of 1 / k (reciprocal[k], k up to n
// + 1) instead of a division: the likelihoods' form, which their passes
// take term for term.
inline Window binomial_terms(int n, double p, double tail, const double *reciprocal, double *w)
{
    const double odds = p / (1.0 - p), evens = (1.0 - p) / p;
    return walk_binomial(
        n, p, tail, w, [&](int k) { return (n - k) * reciprocal[k + 1] * odds; },
        [&](int k) { return k * reciprocal[n - k + 1] * evens; });
}

// What a step from a state with I infecteds does, for I = 0..M: the
// infection probability, the expected cost of the step before vaccination,
// and the law of the infecteds who remain, r = I - exits, as the kernel
// K_I[r] for r in [r_lo, r_hi].
struct Chain {
    int M;
    StateGrid grid{0};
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
    Index at(int I, int S) const { return grid.at(I, S); }
};

// The chain on the states of M, its sums cut at the tail bound when `cut`.
Chain make_chain(int M, const Model &model, bool cut);

// Tabulates the laws of the infections of the states with I >= 1, column by
// column, while the table holds at most `budget` weights; an evaluation that
// meets a state many times then computes its law once.  The weights are
// those binomial_window() writes, so no result changes.
void tabulate_laws(Chain &c, Index budget);

// The law of the infections among s unvaccinated susceptibles in a step
// from I infecteds: weights[k - window.lo] for k in the window.
struct Law {
    Window window;
    const double *weights;

    double operator[](int k) const { return weights[k - window.lo]; }
};

// From the table when the state is in it, else computed into w.
inline Law infection_law(const Chain &c, int I, int s, double *w)
{
    if (!c.law_at.empty()) {
        const Index cell = c.at(I, s);
        if (c.law_at[cell] >= 0)
            return {c.law_window[cell], c.law.data() + c.law_at[cell]};
    }
    const Window n = binomial_window(s, c.p_inf[I], c.cut, w);
    return {n, w + n.lo};
}

// Four running sums hide the latency of the additions; their order is
// fixed, so every thread count gets the same bits.
inline double dot(const double *a, const double *b, int len)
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

// The dots of a with the `width` rows b + j step, each summed as dot() sums
// it, side by side in vector lanes: `run` takes `width` of them, `some`
// fewer.  The width is eight where the processor has 256-bit vectors,
// four otherwise.
struct Dots {
    int width;
    void (*run)(const double *, const double *, Index, int, double *);
    void (*some)(int, const double *, const double *, Index, int, double *);
};

extern const Dots wide_dots;

// The sum over the infections n in [from, law.hi] from state I with s
// unvaccinated susceptibles of Bin(n) E[V(I - e + n, s - n)] over the exits,
// n ascending.
double infection_sum(const Chain &c, const double *V, int I, int s, Law law, int from);

// The count a rule vaccinates in state (I, S): from a count policy on the
// grid when there is one, else the fixed rule.
struct CountRule {
    FixedRule fixed;
    CountPolicy<StateGrid> policy;

    int operator()(int I, int S) const
    {
        return policy.number ? policy(I, S) : fixed.count(S);
    }
    // A state as a pass over either space names it: the counts ignore E.
    int operator()(int I, int S, int) const { return (*this)(I, S); }
};

inline CountRule no_vaccination(const Chain &c)
{
    return {vaccinate_nobody(c.M), {nullptr, c.grid}};
}

inline CountRule threshold_rule(const Chain &c, double vac_frac, int stop_thresh)
{
    return {{vac_frac, stop_thresh}, {nullptr, c.grid}};
}

inline CountRule count_rule(const Chain &c, const int *number)
{
    return {{0.0, 0}, {number, c.grid}};
}

// The cheapest vaccinating choice of a state of a backward pass: its cost
// vac_cost u + Q(after u) and its count u, 0 when there is none.
struct Choice {
    double cost;
    int count;
};

// The count u and value of a state of a backward pass, given the rule's
// count u (u < 0 for the optimum, whose cheapest vaccinating choice is
// best), the value stay_value of not vaccinating and vaccinated(u), the
// value of a rule's count u > 0.  Not vaccinating wins the optimum's ties.
template <typename Vaccinated>
void decide(int &u, double &value, double base, Choice best, double stay_value,
            Vaccinated vaccinated)
{
    if (u < 0) {
        if (best.count > 0 && base + best.cost < stay_value) {
            u = best.count;
            value = base + best.cost;
        } else {
            u = 0;
            value = stay_value;
        }
    } else {
        value = u > 0 ? vaccinated(u) : stay_value;
    }
}

// Hands back the law a forward pass over a grid ends with: into `joint`
// when the counts could happen; after a step that could not (`total` not
// finite), NaN for the joint law and for the one-step laws (3 side doubles
// a step) of the steps after `last`, which condition on it and were never
// reached.
inline void hand_back_law(double total, const std::vector<double> &law, double *joint,
                          double *predictive, int last, int steps, std::size_t side)
{
    if (std::isfinite(total)) {
        if (joint)
            std::copy(law.begin(), law.end(), joint);
        return;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (joint)
        std::fill(joint, joint + law.size(), nan);
    if (predictive)
        std::fill(predictive + static_cast<std::size_t>(last + 1) * 3 * side,
                  predictive + static_cast<std::size_t>(steps) * 3 * side, nan);
}

} // namespace tivra

#endif
