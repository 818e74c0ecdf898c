/*
 * The binomial law as the forward filters read it: one table of log n! and
 * 1 / n for a support, the law's terms in each of the forms the filters
 * have always computed them in (their bits are part of the likelihoods, so
 * each form keeps its name and its reason), and the cut policy of a pass
 * as one record, the one account of what its cuts lose.  Internal to the
 * package.
 */
#ifndef TIVRA_BINOMIAL_H
#define TIVRA_BINOMIAL_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "chain_kernel.h"
#include "host.h"

namespace tivra {

// Where a law or a column holds mass: lo..hi, empty when lo > hi.
inline Window no_rows() { return {1, 0}; }
inline bool empty(Window w) { return w.lo > w.hi; }

// How far a pass cuts its sums.  `tail`: each binomial law of a step ends
// where a bound on what each tail still holds falls below it (of the law's
// mass); `factor_tail`: the infecteds a count of the ill leaves possible end
// where its factor falls below this share of its largest; `dropped`: after a
// step the states left below this share of the law are dropped; `rerun`: a
// step whose probability falls below this share of what it is compared with
// is summed again without cuts.  A policy of zeros sums every term.
struct CutPolicy {
    double tail, factor_tail, dropped, rerun;

    bool cuts() const { return tail > 0.0; }
    // The same pass summing every term.
    CutPolicy whole() const { return {0.0, 0.0, dropped, rerun}; }
};

// The pass over (I, S) of reported cases, counts of the ill and deaths.
// Its two binomial laws of a state's step (the new infections, as the
// reported count weighs them, and the infecteds who remain) lose at most
// 2^-101 a tail, and the ill's factor at most 2^-100 of the law, so a step
// loses at most 3 2^-100 of the law it starts from, and the states dropped
// after it (each below 2^-200, fewer than 2^62 of them) less than 2^-138
// more.  A step whose counts have probability below 2^-49 given the law
// before it is summed again without cuts.  So the likelihood is never above
// the exact one, and each step's probability is exact to a relative 2^-49
// (3 2^-100 / 2^-49 = 3 2^-51, and 2^-138 / 2^-49 far less) given the law
// before it.
constexpr CutPolicy hidden_cuts{0x1p-101, 0x1p-100, 0x1p-200, 0x1p-49};

// The pass over (I, S) of onsets, whose E follows from S.  Its laws of the
// infections and of the exits are the chain kernel's, cut at its tail_mass
// 2^-60 a tail, so a step loses at most 2^-58 of the mass its onsets leave,
// which the onsets' own factor (never cut) gives exactly; the states dropped
// after it are each below 2^-200.  A step whose deaths have probability
// below 2^-20 given its onsets is summed again without cuts, so every
// step's probability is exact to a relative 2^-38 (2^-58 / 2^-20).
constexpr CutPolicy onset_cuts{tail_mass, 0.0, 0x1p-200, 0x1p-20};

// The terms of Bin(n, p), for every n up to a support.
class Binomial {
public:
    explicit Binomial(int support)
        : log_factorial_(static_cast<std::size_t>(support) + 2),
          reciprocal_(static_cast<std::size_t>(support) + 2)
    {
        for (std::size_t n = 1; n < log_factorial_.size(); n++) {
            log_factorial_[n] = log_factorial_[n - 1] + std::log(static_cast<double>(n));
            reciprocal_[n] = 1.0 / static_cast<double>(n);
        }
    }

    double log_choose(int n, int k) const
    {
        return log_factorial_[n] - log_factorial_[k] - log_factorial_[n - k];
    }

    // Bin(k; n, p) on the log scale by the table, with p = 0 and p = 1
    // exact: the form of the factors of the complete counts and of the ill.
    double log_at(int k, int n, double p) const
    {
        constexpr double impossible = -std::numeric_limits<double>::infinity();
        if (k < 0 || k > n)
            return impossible;
        if (p <= 0.0)
            return k == 0 ? 0.0 : impossible;
        if (p >= 1.0)
            return k == n ? 0.0 : impossible;
        return log_choose(n, k) + k * std::log(p) + (n - k) * std::log1p(-p);
    }

    double by_table(int k, int n, double p) const { return std::exp(log_at(k, n, p)); }

    // Bin(k; n, p) by R, the form of the single factors of the passes over
    // (I, S).
    static double by_r(int k, int n, double p) { return Rf_dbinom(k, n, p, 0); }

    // Fills w[0..n] with the whole law, from the mode outwards by ratios,
    // one multiplication a term; terms too small for a double underflow to
    // 0 harmlessly.  The form of the pass over I and of the one-step-ahead
    // laws over (I, S).
    void whole_law(int n, double p, double *w) const
    {
        if (p <= 0.0 || p >= 1.0) {
            for (int e = 0; e <= n; e++)
                w[e] = 0.0;
            w[p <= 0.0 ? 0 : n] = 1.0;
            return;
        }
        const int mode = static_cast<int>(std::floor((n + 1) * p)) > n
                             ? n
                             : static_cast<int>(std::floor((n + 1) * p));
        w[mode] = std::exp(log_choose(n, mode) + mode * std::log(p) + (n - mode) * std::log1p(-p));
        const double odds = p / (1.0 - p);
        for (int e = mode; e < n; e++)
            w[e + 1] = w[e] * (static_cast<double>(n - e) / (e + 1)) * odds;
        for (int e = mode; e > 0; e--)
            w[e - 1] = w[e] * (static_cast<double>(e) / (n - e + 1)) / odds;
    }

    // The law from its mode by R, each ratio by the table of 1 / k, each
    // tail cut once the bound on what it still holds falls below `tail` (0:
    // where its terms underflow); w null writes nothing.  The form of the
    // steps over (I, S).
    Window terms(int n, double p, double tail, double *w) const
    {
        return binomial_terms(n, p, tail, reciprocal_.data(), w);
    }

    // 1 / n, n up to the support + 1.
    double reciprocal(int n) const { return reciprocal_[n]; }

private:
    std::vector<double> log_factorial_, reciprocal_;
};

// The whole law with each term by R: the chain kernel's window with no cut,
// the form of the one-step-ahead laws of onsets.
inline Window whole_law_by_r(int n, double p, double *w)
{
    return binomial_window(n, p, false, w);
}

} // namespace tivra

#endif
