/*
 * The forward algorithm of counts: over the hidden number of infecteds
 * when the counts are every new infection (the exact log-likelihood, the
 * law of the infecteds after the last step, and the one-step-ahead law of
 * each step's counts given the steps before, which the fit's diagnostics
 * read; every sum runs over the whole support, so the answers are exact up
 * to rounding), and over the hidden grid of (I, S) when the counts leave
 * the susceptibles unknown too: reported cases, counts of the ill, steps
 * not observed.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "chain_kernel.h"
#include "grid.h"
#include "host.h"
#include "likelihood.h"
#include "model.h"
#include "outcome.h"
#include "team.h"

namespace {

using tivra::Model;
using tivra::Window;

double log_choose(const std::vector<double> &log_factorial, int n, int k)
{
    return log_factorial[n] - log_factorial[k] - log_factorial[n - k];
}

// Fills row[0..i] with Bin(e; i, p).  Starting at the mode and stepping
// outwards by ratios keeps every term accurate and costs one multiplication
// a term; terms too small for a double underflow to 0 harmlessly.
void binomial_row(int i, double p, const std::vector<double> &log_factorial, double *row)
{
    if (p <= 0.0 || p >= 1.0) {
        for (int e = 0; e <= i; e++)
            row[e] = 0.0;
        row[p <= 0.0 ? 0 : i] = 1.0;
        return;
    }
    const int mode = static_cast<int>(std::floor((i + 1) * p)) > i
                         ? i
                         : static_cast<int>(std::floor((i + 1) * p));
    row[mode] = std::exp(log_choose(log_factorial, i, mode) + mode * std::log(p) +
                         (i - mode) * std::log1p(-p));
    const double odds = p / (1.0 - p);
    for (int e = mode; e < i; e++)
        row[e + 1] = row[e] * (static_cast<double>(i - e) / (e + 1)) * odds;
    for (int e = mode; e > 0; e--)
        row[e - 1] = row[e] * (static_cast<double>(e) / (i - e + 1)) / odds;
}

// Bin(k; n, p) on the log scale, with the limits p = 0 and p = 1 exact.
double log_binomial(int k, int n, double p, const std::vector<double> &log_factorial)
{
    constexpr double impossible = -std::numeric_limits<double>::infinity();
    if (k < 0 || k > n)
        return impossible;
    if (p <= 0.0)
        return k == 0 ? 0.0 : impossible;
    if (p >= 1.0)
        return k == n ? 0.0 : impossible;
    return log_choose(log_factorial, n, k) + k * std::log(p) + (n - k) * std::log1p(-p);
}

// Sees the filtered distribution of the infecteds before each step, while
// the forward pass runs; returns the work it did, for the interrupt poll.
class StepObserver {
public:
    virtual ~StepObserver() = default;
    virtual double before_step(int step, const double *filtered, int top, int unvaccinated) = 0;
};

// One step's spread of the infecteds over their exits, into next,
// on a team of threads: the sources a chunk at a time, first each one's
// weight and law of exits, then each block of targets summed over the
// chunk's sources in ascending order, by the very expression of the loop
// in forward(), so that every target gets the bits that loop gives it.
class SharedSpread {
public:
    SharedSpread(int support, int team)
        : side_(static_cast<std::size_t>(support) + 1), team_(team),
          chunk_(static_cast<int>(std::max<std::size_t>(
              1, std::min<std::size_t>(max_chunk, chunk_doubles / side_)))),
          rows_(static_cast<std::size_t>(chunk_) * side_), weights_(chunk_)
    {
    }

    // The sources lo..hi, d <= lo, each at least d infecteds.
    template <typename Weight>
    void run(int d, int lo, int hi, int n, double p_exit, bool seen_dead,
             const std::vector<double> &death_factor, const std::vector<double> &log_factorial,
             Weight weight, std::vector<double> &next)
    {
        const int chunks = (hi - lo + chunk_) / chunk_;
        auto first = [&](int c) { return lo + c * chunk_; };
        auto count = [&](int c) { return std::min(chunk_, hi + 1 - first(c)); };
        // Targets n..n + i - d take from source i.
        auto blocks = [&](int c) { return (first(c) + count(c) - 1 - d) / target_block + 1; };
        tivra::team_rounds(
            team_, 2 * chunks,
            [&](int k) { return k % 2 == 0 ? count(k / 2) : blocks(k / 2); },
            [&](int k, int from, int to, int) {
                const int c = k / 2, i0 = first(c);
                double work = 0.0;
                if (k % 2 == 0) {
                    for (int ci = from - 1; ci < to; ci++) {
                        const int i = i0 + ci;
                        weights_[ci] = weight(i);
                        if (weights_[ci] != 0.0)
                            binomial_row(i, p_exit, log_factorial, row(ci));
                        work += i + 1.0;
                    }
                    return work;
                }
                for (int b = from - 1; b < to; b++) {
                    const int t_lo = n + b * target_block;
                    for (int ci = 0; ci < count(c); ci++) {
                        const double w = weights_[ci];
                        if (w == 0.0)
                            continue;
                        const int i = i0 + ci;
                        const int t_hi = std::min(t_lo + target_block - 1, n + i - d);
                        const double *exits = row(ci);
                        if (seen_dead) {
                            for (int t = t_lo; t <= t_hi; t++)
                                next[t] += w * exits[n + i - t] * death_factor[n + i - t];
                        } else {
                            for (int t = t_lo; t <= t_hi; t++)
                                next[t] += w * exits[n + i - t];
                        }
                        work += t_hi - t_lo + 1.0;
                    }
                }
                return work;
            },
            [](int, double) { return true; });
    }

    // Doubles it holds beside the pass's vectors, for the R layer's
    // estimate: a chunk of laws of exits of at most 2^19 doubles, or one.
    static constexpr std::size_t chunk_doubles = std::size_t(1) << 19;

private:
    static constexpr int max_chunk = 64, target_block = 256;

    double *row(int ci) { return rows_.data() + static_cast<std::size_t>(ci) * side_; }

    std::size_t side_;
    int team_, chunk_;
    std::vector<double> rows_, weights_;
};

// With trans_rates, step j infects at trans_rates[j] in place of the
// model's.
Outcome forward(int steps, const int *infections, const int *deaths, const int *vaccinations,
                int S0, int I0, const Model &model, int support, double *loglik,
                double *filtered, double *last, StepObserver *observer = nullptr,
                int *impossible = nullptr, int threads = 1,
                const double *trans_rates = nullptr)
{
    if (impossible)
        *impossible = 0;
    const std::size_t side = static_cast<std::size_t>(support) + 1;
    const int largest = S0 > support ? S0 : support;
    std::vector<double> log_factorial(static_cast<std::size_t>(largest) + 1);
    std::vector<double> current(side, 0.0), next(side, 0.0), exits(side), death_factor(side);
    for (int n = 1; n <= largest; n++)
        log_factorial[n] = log_factorial[n - 1] + std::log(static_cast<double>(n));

    const double p_exit = model.exit_prob_accurate();
    const double q_death = model.death_share();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    const int team_most = tivra::thread_count(threads);
    std::unique_ptr<SharedSpread> shared;
    int shared_team = 0;

    InterruptPoll poll;
    double total = 0.0;
    current[I0] = 1.0;
    int top = I0;
    int s = S0;
    if (filtered)
        std::copy(current.begin(), current.end(), filtered);
    for (int j = 0; j < steps && std::isfinite(total); j++) {
        const int n = infections[j];
        const int unvaccinated = s - vaccinations[j];
        double work = 0.5 * (top + 1.0) * (top + 2.0);
        if (observer)
            work += observer->before_step(j, current.data(), top, unvaccinated);
        if (poll.interrupted(work))
            return Outcome::interrupted;
        const int d = deaths ? deaths[j] : 0;
        if (deaths) {
            for (int e = d; e <= top; e++)
                death_factor[e] = std::exp(log_binomial(d, e, q_death, log_factorial));
        }
        std::fill(next.begin(), next.begin() + (top + n + 1), 0.0);
        Model at_step = model;
        if (trans_rates)
            at_step.trans_rate = trans_rates[j];
        auto weight = [&](int i) {
            if (current[i] == 0.0)
                return 0.0;
            const double p_inf = at_step.infection_prob_accurate(i);
            return current[i] * std::exp(log_binomial(n, unvaccinated, p_inf, log_factorial));
        };
        // The sources that hold mass, and a team once they spread over a
        // few hundred thousand terms.
        int lo = std::max(d, 0), hi = top;
        while (lo <= hi && current[lo] == 0.0)
            lo++;
        while (hi >= lo && current[hi] == 0.0)
            hi--;
        const double terms = (hi - lo + 1.0) * (0.5 * (lo + hi) - d + 1.0);
        const int team = hi < lo ? 1 : std::min(team_most, 1 + static_cast<int>(terms / 262144.0));
        if (team > 1) {
            if (!shared || shared_team != team) {
                shared = std::make_unique<SharedSpread>(support, team);
                shared_team = team;
            }
            shared->run(d, lo, hi, n, p_exit, deaths != nullptr, death_factor, log_factorial,
                        weight, next);
        } else {
            for (int i = d; i <= top; i++) {
                const double w = weight(i);
                if (w == 0.0)
                    continue;
                binomial_row(i, p_exit, log_factorial, exits.data());
                double *to = next.data() + n + i;
                if (deaths) {
                    for (int e = d; e <= i; e++)
                        to[-e] += w * exits[e] * death_factor[e];
                } else {
                    for (int e = 0; e <= i; e++)
                        to[-e] += w * exits[e];
                }
            }
        }
        top += n;
        s = unvaccinated - n;
        double mass = 0.0;
        for (int i = 0; i <= top; i++)
            mass += next[i];
        if (mass > 0.0) {
            total += std::log(mass);
            for (int i = 0; i <= top; i++)
                current[i] = next[i] / mass;
        } else {
            total = -std::numeric_limits<double>::infinity();
            std::fill(current.begin(), current.end(), nan);
            if (impossible)
                *impossible = j + 1;
        }
        if (filtered)
            std::copy(current.begin(), current.end(), filtered + (j + 1) * side);
    }
    if (!std::isfinite(total)) {
        std::fill(current.begin(), current.end(), nan);
        if (filtered)
            std::fill(filtered, filtered + (static_cast<std::size_t>(steps) + 1) * side, nan);
    }
    if (last)
        std::copy(current.begin(), current.end(), last);
    *loglik = total;
    return Outcome::done;
}

// Columns of a one-step-ahead law: the mean, the three parts of the
// distribution at the observed count, then the quantiles.
enum { LAW_MEAN = 0, LAW_BELOW = 1, LAW_AT = 2, LAW_ABOVE = 3, LAW_QUANTILES = 4 };

// Fills row `step` of `law` (`steps` rows) with the summary of
// X ~ sum_i weight[i] Bin(trials[i], prob[i]) over i = 0..top at the observed
// count x.  Each tail is a sum of R's binomial tails, so that a count far
// out keeps its small probability rather than 1 minus almost 1.  Returns
// the work done.
double summarise_mixture(const double *weight, int top, const int *trials, const double *prob,
                         int x, int n_probs, const double *probs, int steps, int step,
                         double *law)
{
    // A binomial tail costs about as much as ten steps of the recursion.
    constexpr double tail_work = 10.0;
    double mean = 0.0, below = 0.0, at = 0.0, above = 0.0;
    int largest = 0;
    int components = 0;
    for (int i = 0; i <= top; i++) {
        const double w = weight[i];
        if (w == 0.0)
            continue;
        components++;
        const int n = trials[i];
        const double p = prob[i];
        mean += w * n * p;
        if (x > 0)
            below += w * Rf_pbinom(x - 1, n, p, 1, 0);
        at += w * Rf_dbinom(x, n, p, 0);
        above += w * Rf_pbinom(x, n, p, 0, 0);
        if (p > 0.0 && n > largest)
            largest = n;
    }
    double work = tail_work * 3.0 * components;
    law[LAW_MEAN * steps + step] = mean;
    law[LAW_BELOW * steps + step] = below;
    law[LAW_AT * steps + step] = at;
    law[LAW_ABOVE * steps + step] = above;
    for (int k = 0; k < n_probs; k++) {
        // The least count whose distribution function reaches the
        // probability, with qbinom()'s allowance for rounding.
        const double target = probs[k] * (1.0 - 64.0 * std::numeric_limits<double>::epsilon());
        int lo = -1, hi = largest;
        while (hi - lo > 1) {
            const int mid = lo + (hi - lo) / 2;
            double cdf = 0.0;
            for (int i = 0; i <= top; i++) {
                if (weight[i] != 0.0)
                    cdf += weight[i] * Rf_pbinom(mid, trials[i], prob[i], 1, 0);
            }
            work += tail_work * components;
            if (cdf >= target)
                hi = mid;
            else
                lo = mid;
        }
        law[(LAW_QUANTILES + k) * steps + step] = hi;
    }
    return work;
}

// The law of each step's new infections, and of its new deaths, given the
// counts before it: the binomials of the step mixed over the filtered
// infecteds.  A step's deaths are thinned exits, Bin(I, p_exit q_death).
class OneStepAhead : public StepObserver {
public:
    // With trans_rates, step j infects at trans_rates[j].
    OneStepAhead(int support, const int *infections, const int *deaths, const Model &model,
                 int steps, int n_probs, const double *probs, double *infection_law,
                 double *death_law, const double *trans_rates = nullptr)
        : model_(model), trans_rates_(trans_rates), infections_(infections), deaths_(deaths),
          steps_(steps), n_probs_(n_probs),
          probs_(probs), infection_law_(infection_law), death_law_(death_law),
          p_inf_(static_cast<std::size_t>(support) + 1),
          trials_(static_cast<std::size_t>(support) + 1)
    {
        for (int i = 0; i <= support; i++)
            p_inf_[i] = model.infection_prob_accurate(i);
        if (deaths_) {
            // With no exits there are no deaths, rather than 0 / 0.
            p_death_.assign(p_inf_.size(), model.exit_rate() > 0.0
                                               ? model.exit_prob_accurate() * model.death_share()
                                               : 0.0);
            infecteds_.resize(p_inf_.size());
            for (int i = 0; i <= support; i++)
                infecteds_[i] = i;
        }
    }

    double before_step(int step, const double *filtered, int top, int unvaccinated) override
    {
        if (trans_rates_) {
            Model at_step = model_;
            at_step.trans_rate = trans_rates_[step];
            for (int i = 0; i <= top; i++)
                p_inf_[i] = at_step.infection_prob_accurate(i);
        }
        std::fill(trials_.begin(), trials_.begin() + top + 1, unvaccinated);
        double work = summarise_mixture(filtered, top, trials_.data(), p_inf_.data(),
                                        infections_[step], n_probs_, probs_, steps_, step,
                                        infection_law_);
        if (deaths_)
            work += summarise_mixture(filtered, top, infecteds_.data(), p_death_.data(),
                                      deaths_[step], n_probs_, probs_, steps_, step,
                                      death_law_);
        return work;
    }

private:
    Model model_;
    const double *trans_rates_;
    const int *infections_, *deaths_;
    int steps_, n_probs_;
    const double *probs_;
    double *infection_law_, *death_law_;
    std::vector<double> p_inf_, p_death_;
    std::vector<int> trials_, infecteds_;
};

// The forward algorithm over the hidden grid of (I, S).  A step takes
// (I, S) to (k + r, S - u - k): k new infections, Bin(S - u, p_inf(I)),
// and r infecteds who remain, Bin(I, stay), drawn independently given I.
// Each column S' of the next grid is summed by one thread, its sources in
// a fixed order, so the bits do not depend on the number of threads.
//
// The cuts, the one account of what they lose: the two binomial laws a
// state's step sums (its new infections, as its reported count weighs
// them, and its infecteds who remain) are each cut where a bound on each
// tail falls below 2^-101 of the law's mass, and the infecteds a count of
// the ill leaves possible end where its factor falls below 2^-100 of its
// largest, so a step loses at most 3 2^-100 of the law it starts from;
// after the step the states left below 2^-200 of the law are dropped; a
// step whose counts have probability below 2^-49 given the law before it
// is summed again without cuts.  The likelihood is therefore never above
// the exact one, and each step's probability is exact to a relative 2^-49
// given the law before it.
constexpr double dropped_state_mass = 0x1p-200;
constexpr double law_tail = 0x1p-101;
constexpr double rerun_below = 0x1p-49;

// What a step's counts make of the infecteds who remain.  Seen deaths d
// thin the exits: a state's I infecteds give d deaths with probability
// Bin(d; I, exit_prob q_death), and the other I - d then remain each with
// probability `stay` or recover, so the remaining r follow Bin(I - d, stay)
// times a weight of I alone, `weight`.
struct Remaining {
    int dead;
    double stay;
    std::vector<double> weight;
};

class HiddenForward {
public:
    // With trans_rates, step j infects at trans_rates[j].
    HiddenForward(int steps, const int *infections, const int *infected, const int *deaths,
                  const int *vaccinations, int S0, int I0, const Model &model, double reporting,
                  bool cut, int threads, std::size_t budget,
                  const double *trans_rates = nullptr)
        : budget_(budget), steps_(steps), infections_(infections), infected_(infected),
          deaths_(deaths),
          vaccinations_(vaccinations), S0_(S0), top_(S0 + I0),
          grid_(S0 + I0), side_(static_cast<std::size_t>(S0 + I0) + 1), reporting_(reporting),
          cut_(cut), threads_(tivra::thread_count(threads)), log_factorial_(side_ + 1),
          reciprocal_(side_ + 1), p_inf_(side_),
          current_(side_ * (S0 + 1), 0.0), next_(side_ * (S0 + 1), 0.0),
          rows_(S0 + 1), next_rows_(S0 + 1), laws_(S0 + 1, ColumnLaws(&budget_)),
          k_span_(S0 + 1), unreported_(side_), weighted_(new double[side_ * (S0 + 1)]),
          column_mass_(S0 + 1), model_(model), trans_rates_(trans_rates)
    {
        for (std::size_t n = 1; n <= side_; n++) {
            log_factorial_[n] = log_factorial_[n - 1] + std::log(static_cast<double>(n));
            reciprocal_[n] = 1.0 / static_cast<double>(n);
        }
        for (int i = 0; i <= top_; i++)
            p_inf_[i] = model.infection_prob_accurate(i);
        p_exit_ = model.exit_prob_accurate();
        // exp(-rate) rather than 1 - p_exit, which loses the digits of a
        // fast exit.
        stay_ = std::exp(-model.exit_rate());
        q_death_ = model.exit_rate() > 0.0 ? model.death_share() : 0.0;
        for (auto &r : rows_)
            r = {1, 0};
        rows_[S0] = {I0, I0};
        current_[at_cell(I0, S0)] = 1.0;
    }

    // Runs every step; false when interrupted.  `impossible` receives the
    // step (from 1) whose counts have probability 0, 0 when none has.
    bool run(double *loglik, double *joint, double *margins, double *predictive,
             int *impossible)
    {
        tivra::Stop stop;
        double total = 0.0;
        int last = steps_;
        if (margins)
            write_margin(margins);
        for (int j = 0; j < steps_; j++) {
            if (trans_rates_ && (j == 0 || trans_rates_[j] != trans_rates_[j - 1])) {
                Model at_step = model_;
                at_step.trans_rate = trans_rates_[j];
                for (int i = 0; i <= top_; i++)
                    p_inf_[i] = at_step.infection_prob_accurate(i);
            }
            if (predictive) {
                if (!predict(j, predictive + static_cast<std::size_t>(j) * 3 * side_, stop))
                    return false;
            }
            double mass = 0.0;
            if (!move(j, true, stop, mass))
                return false;
            if (!(mass > 0.0)) {
                total = -std::numeric_limits<double>::infinity();
                last = j;
                *impossible = j + 1;
                break;
            }
            total += std::log(mass);
            normalise(mass);
            if (margins)
                write_margin(margins + static_cast<std::size_t>(j + 1) * side_);
        }
        *loglik = total;
        if (!std::isfinite(total) && margins)
            std::fill(margins, margins + (static_cast<std::size_t>(steps_) + 1) * side_,
                      std::numeric_limits<double>::quiet_NaN());
        tivra::hand_back_law(total, current_, joint, predictive, last, steps_, side_);
        return true;
    }

private:
    struct Rows {
        int lo, hi;
    };
    // Where the laws of the new infections of one column's states hold
    // mass: each row's window of k, and for each k the rows whose window
    // holds it.  The laws' terms are not kept: a target column finds them
    // again (see gather_column()), so a step holds a grid, not a law per
    // state.
    // Their size follows the data and the rates, so the budget charges it.
    template <typename T>
    using Charged = std::vector<T, tivra::Budgeted<T>>;
    struct ColumnLaws {
        explicit ColumnLaws(tivra::Budget *budget)
            : window(tivra::Budgeted<Rows>(budget)), reach(tivra::Budgeted<Rows>(budget))
        {
        }
        int k_min = 1, k_max = 0;
        Rows rows{1, 0};
        Charged<Rows> window, reach;
    };

    std::size_t at_cell(int I, int S) const { return static_cast<std::size_t>(grid_.at(I, S)); }

    double log_binomial_at(int k, int n, double p) const
    {
        return log_binomial(k, n, p, log_factorial_);
    }

    // A count of column `column` at step j, or -1 when not observed.
    static int count_of(const int *column, int j) { return column ? column[j] : -1; }

    // Finds the windows of the new infections of column s's states, and
    // their masses times the factors of the reported count.  Given the
    // reported count x, Bin(k; m, p) Bin(x; k, reporting) is Bin(x; m, p
    // reporting) Bin(k - x; m - x, p (1 - reporting) / (1 - p reporting)):
    // the unreported are a binomial of their own, whose window comes
    // straight from its mode.
    double column_laws(int s, int u)
    {
        ColumnLaws &c = laws_[s];
        const Rows rows = rows_[s];
        c.k_min = 1;
        c.k_max = 0;
        const int m = s - u;
        if (rows.lo > rows.hi || m < 0)
            return 0.0;
        c.rows = rows;
        c.window.assign(static_cast<std::size_t>(rows.hi - rows.lo + 1), Rows{1, 0});
        double work = 0.0;
        const int seen = seen_;
        for (int i = rows.lo; i <= rows.hi; i++) {
            double mass = current_[at_cell(i, s)];
            if (mass > 0.0 && seen <= m && reported_ >= 0)
                mass *= Rf_dbinom(reported_, m, p_inf_[i] * reporting_, 0);
            weighted_[at_cell(i, s)] = mass;
            if (!(mass > 0.0) || seen > m)
                continue;
            const Window k = tivra::binomial_terms(
                m - seen, unreported_[i], cut_now_ ? law_tail : 0.0, reciprocal_.data(), nullptr);
            c.window[i - rows.lo] = {seen + k.lo, seen + k.hi};
            work += k.hi - k.lo + 1.0;
            c.k_min = c.k_min > c.k_max ? seen + k.lo : std::min(c.k_min, seen + k.lo);
            c.k_max = std::max(c.k_max, seen + k.hi);
        }
        if (c.k_min > c.k_max)
            return work;
        c.reach.assign(static_cast<std::size_t>(c.k_max - c.k_min + 1), Rows{rows.hi + 1, -1});
        for (int i = rows.lo; i <= rows.hi; i++) {
            const Rows w = c.window[i - rows.lo];
            for (int k = w.lo; k <= w.hi; k++) {
                Rows &r = c.reach[k - c.k_min];
                r.lo = std::min(r.lo, i);
                r.hi = std::max(r.hi, i);
            }
        }
        return work + (rows.hi - rows.lo + 1);
    }

    // What one thread sums a column with.
    struct Scratch {
        std::vector<int> sources;
        // A block's rows times its sources' width: it follows the data and
        // the rates, so the budget charges it.
        Charged<double> block;
        std::vector<double> sums, spread, remain, term;
        std::vector<int> term_at;
        // The sums of a block reach its sources' widest reach in k plus its
        // rows, at most twice the side.
        Scratch(std::size_t side, tivra::Budget *budget)
            : block(tivra::Budgeted<double>(budget)), sums(2 * side + 1), spread(2 * side + 1),
              remain(side + 1), term(side + 1), term_at(side + 1)
        {
        }
    };

    // Sums column S' of the next grid.  With c_i(k) the mass that row i of
    // the sources sends to k new infections, the column is the sum over i
    // of c_i convolved with Bin(i, stay), and Bin(i, stay) is Bin(1, stay)
    // convolved i times.  Horner's rule over a block of rows b..b + h, each
    // row one two-term convolution, turns the sum into one convolution
    // with Bin(b, stay), whose tails alone are cut: a few operations per
    // term instead of a window of exits each.  Returns the work done.
    double gather_column(int target, int u, const Remaining &left,
                         const std::vector<double> &ill_factor, bool seen_ill, Scratch &sc)
    {
        // The column holds mass only in its rows, from the law it held last.
        double *to = next_.data() + at_cell(0, target);
        const Rows held = next_rows_[target];
        if (held.lo <= held.hi)
            std::fill(to + held.lo, to + held.hi + 1, 0.0);
        const bool seen_dead = left.dead >= 0;
        const int dead = seen_dead ? left.dead : 0;
        sc.sources.clear();
        int i_lo = top_ + 1, i_hi = -1;
        // Only the columns within the step's widest reach in k feed this one.
        const int last = std::min(S0_, target + u + k_reach_.hi);
        for (int s = target + u + std::max(k_reach_.lo, 0); s <= last; s++) {
            const int k = s - u - target;
            if (k < k_span_[s].lo || k > k_span_[s].hi)
                continue;
            const ColumnLaws &c = laws_[s];
            const Rows reach = c.reach[k - c.k_min];
            if (reach.lo > reach.hi)
                continue;
            sc.sources.push_back(s);
            i_lo = std::min(i_lo, reach.lo);
            i_hi = std::max(i_hi, reach.hi);
        }
        i_lo = std::max(i_lo, dead);
        int lo_row = top_ + 1, hi_row = -1;
        double work = static_cast<double>(sc.sources.size());
        if (!sc.sources.empty() && i_lo <= i_hi) {
            const int k_lo = sc.sources.front() - u - target;
            const int width = sc.sources.back() - u - target - k_lo + 1;
            const double stay = left.stay, leave = 1.0 - left.stay;
            // Rows per block: each row adds a two-term convolution over the
            // block's sums, each block one convolution over the window of
            // its remaining, so blocks near the square root of twice their
            // product cost least.
            const double n = i_hi - dead;
            const double window =
                cut_now_ ? std::min(n + 1.0, 1.0 + 25.0 * std::sqrt(n * stay * leave)) : n + 1.0;
            const int block = std::min(
                i_hi - i_lo + 1, std::max(8, static_cast<int>(std::sqrt(2.0 * width * window))));
            sc.block.resize(static_cast<std::size_t>(block) * width);
            for (int b_hi = i_hi; b_hi >= i_lo; b_hi -= block) {
                const int b_lo = std::max(i_lo, b_hi - block + 1);
                // c_i(k) for the block's rows, source by source.  Along the
                // column the unreported of row i are Bin(k'; S' + k', p'_i),
                // k' = k - x, so each term is the one before it times
                // (S' + k') / k' p'_i; a row whose run breaks, or whose term
                // comes near the end of the doubles, starts again from R's.
                double *c_rows = sc.block.data();
                std::fill(c_rows, c_rows + static_cast<std::size_t>(b_hi - b_lo + 1) * width, 0.0);
                std::fill(sc.term_at.begin(), sc.term_at.begin() + (b_hi - b_lo + 1), -2);
                int top_row = b_lo - 1;
                for (const int s : sc.sources) {
                    const ColumnLaws &c = laws_[s];
                    const int k = s - u - target;
                    const Rows reach = c.reach[k - c.k_min];
                    const int from = std::max(b_lo, reach.lo), until = std::min(b_hi, reach.hi);
                    if (from > until)
                        continue;
                    const int unseen = k - seen_;
                    const double longer =
                        unseen > 0 ? (target + unseen) * reciprocal_[unseen] : 0.0;
                    const double *mass = weighted_.get() + at_cell(0, s);
                    double *into = c_rows + (k - k_lo);
                    for (int i = from; i <= until; i++) {
                        const Rows w = c.window[i - c.rows.lo];
                        if (k < w.lo || k > w.hi)
                            continue;
                        const int at = i - b_lo;
                        double &term = sc.term[at];
                        if (sc.term_at[at] == k - 1 && term > 0x1p-960)
                            term *= longer * unreported_[i];
                        else
                            term = Rf_dbinom(unseen, target + unseen, unreported_[i], 0);
                        sc.term_at[at] = k;
                        into[static_cast<std::size_t>(at) * width] = mass[i] * term;
                    }
                    top_row = std::max(top_row, until);
                    work += until - from + 1.0;
                }
                if (top_row < b_lo)
                    continue;
                double *sums = sc.sums.data(), *spread = sc.spread.data();
                int len = width;
                std::fill(sums, sums + len, 0.0);
                for (int i = top_row; i >= b_lo; i--) {
                    if (i < top_row) {
                        // One more infected who stays or leaves.
                        spread[len] = stay * sums[len - 1];
                        for (int p = len - 1; p > 0; p--)
                            spread[p] = leave * sums[p] + stay * sums[p - 1];
                        spread[0] = leave * sums[0];
                        len++;
                        std::swap(sums, spread);
                    }
                    const double weight = seen_dead ? left.weight[i] : 1.0;
                    const double *c_i = c_rows + static_cast<std::size_t>(i - b_lo) * width;
                    for (int p = 0; p < width; p++)
                        sums[p] += c_i[p] * weight;
                    work += len + width;
                }
                const Window w = tivra::binomial_terms(b_lo - dead, stay,
                                                       cut_now_ ? law_tail : 0.0,
                                                       reciprocal_.data(), sc.remain.data());
                // The infecteds the count of the ill leaves possible.
                const int first = k_lo + w.lo, last = k_lo + w.hi + len - 1;
                const int from = std::max(first, ill_lo_), until = std::min(last, ill_hi_);
                for (int r = w.lo; r <= w.hi; r++) {
                    const double b = sc.remain[r];
                    const int p_lo = std::max(0, from - k_lo - r);
                    const int p_hi = std::min(len - 1, until - k_lo - r);
                    double *__restrict into = to + k_lo + r;
                    for (int p = p_lo; p <= p_hi; p++)
                        into[p] += b * sums[p];
                    work += p_hi - p_lo + 1.0;
                }
                if (from <= until) {
                    lo_row = std::min(lo_row, from);
                    hi_row = std::max(hi_row, until);
                }
            }
        }
        double mass = 0.0;
        for (int I = lo_row; I <= hi_row; I++) {
            if (seen_ill)
                to[I] *= ill_factor[I];
            mass += to[I];
        }
        // Trim the rows that hold no mass.
        while (lo_row <= hi_row && to[lo_row] == 0.0)
            lo_row++;
        while (hi_row >= lo_row && to[hi_row] == 0.0)
            hi_row--;
        next_rows_[target] = lo_row <= hi_row ? Rows{lo_row, hi_row} : Rows{1, 0};
        column_mass_[target] = mass;
        return work;
    }

    // Runs body(column, thread) for every column 0..S0, the columns shared
    // out in rounds between which R is asked about an interrupt.
    // A column that cannot have its memory ends the pass as out of memory
    // on the thread that runs R: no exception leaves a thread of the team.
    template <typename Body>
    bool each_column(Body body, tivra::Stop &stop)
    {
        std::atomic<bool> short_of_memory{false};
        const bool done = tivra::share_in_rounds(
            team_, S0_ + 1,
            [&](int column, int thread) {
                try {
                    return body(column, thread);
                } catch (const std::bad_alloc &) {
                    short_of_memory.store(true, std::memory_order_relaxed);
                    return 0.0;
                }
            },
            stop);
        if (short_of_memory.load())
            throw std::bad_alloc();
        return done;
    }

    // A step whose counts are unlikely given the law before it is summed
    // again without cuts (see the account of the cuts above).
    bool move(int j, bool observe, tivra::Stop &stop, double &mass)
    {
        // A team costs more than it saves on a few hundred states.
        std::size_t states = 0;
        for (const Rows &r : rows_)
            states += r.hi >= r.lo ? static_cast<std::size_t>(r.hi - r.lo + 1) : 0;
        team_ = static_cast<int>(std::min<std::size_t>(threads_, 1 + states / 256));
        cut_now_ = cut_;
        if (!move_once(j, observe, stop, mass))
            return false;
        if (cut_ && mass < rerun_below) {
            cut_now_ = false;
            return move_once(j, observe, stop, mass);
        }
        return true;
    }

    bool move_once(int j, bool observe, tivra::Stop &stop, double &mass)
    {
        const int u = vaccinations_[j];
        const int reported = observe ? count_of(infections_, j) : -1;
        const int ill = observe ? count_of(infected_, j) : -1;
        const int dead = observe ? count_of(deaths_, j) : -1;
        std::vector<double> ill_factor(side_, 0.0);
        Remaining left{dead, stay_, {}};
        if (dead >= 0) {
            // With no exits nobody dies, rather than 0 / 0.
            const double dies = p_exit_ * q_death_, recovers = p_exit_ * (1.0 - q_death_);
            left.stay = stay_ + recovers > 0.0 ? stay_ / (stay_ + recovers) : 0.0;
            left.weight.assign(side_, 0.0);
            for (int i = dead; i <= top_; i++)
                left.weight[i] = Rf_dbinom(dead, i, dies, 0);
        }
        if (ill >= 0)
            for (int I = ill; I <= top_; I++)
                ill_factor[I] = std::exp(log_binomial_at(ill, I, reporting_));
        // The infecteds after the step that the count of the ill leaves
        // possible: from the count up, cut where the factor falls below
        // 2^-100 of its largest, as the laws' tails are.
        ill_lo_ = 0;
        ill_hi_ = top_;
        if (ill >= 0) {
            ill_lo_ = ill;
            const double largest = *std::max_element(ill_factor.begin(), ill_factor.end());
            while (ill_hi_ > ill_lo_ &&
                   (ill_factor[ill_hi_] == 0.0 ||
                    (cut_now_ && ill_factor[ill_hi_] < 0x1p-100 * largest)))
                ill_hi_--;
        }
        reported_ = reported;
        seen_ = std::max(reported, 0);
        for (int i = 0; i <= top_; i++) {
            const double p = p_inf_[i], missed = p * (1.0 - reporting_);
            unreported_[i] = reported < 0 ? p : p >= 1.0 ? 1.0 : missed / ((1.0 - p) + missed);
        }
        auto laws = [&](int s, int) { return column_laws(s, u); };
        if (!each_column(laws, stop))
            return false;
        k_reach_ = {top_ + 1, -1};
        for (int S = 0; S <= S0_; S++) {
            const ColumnLaws &c = laws_[S];
            k_span_[S] = {c.k_min, c.k_max};
            if (c.k_min > c.k_max)
                continue;
            k_reach_.lo = std::min(k_reach_.lo, c.k_min);
            k_reach_.hi = std::max(k_reach_.hi, c.k_max);
        }
        std::vector<Scratch> &scratch = scratch_;
        scratch.resize(team_, Scratch(side_, &budget_));
        if (!each_column(
                [&](int S, int thread) {
                    return gather_column(S, u, left, ill_factor, ill >= 0, scratch[thread]);
                },
                stop))
            return false;
        mass = 0.0;
        for (int S = 0; S <= S0_; S++)
            mass += column_mass_[S];
        return true;
    }
    // Scales the next law to mass 1; with cuts, drops the states left with
    // less than 2^-200 of it.
    void normalise(double mass)
    {
        tivra::scale_columns(next_.data(), grid_, S0_ + 1, next_rows_.data(), mass,
                             cut_ ? dropped_state_mass : 0.0);
        current_.swap(next_);
        rows_.swap(next_rows_);
    }

    void write_margin(double *margin) const
    {
        std::fill(margin, margin + side_, 0.0);
        for (int S = 0; S <= S0_; S++) {
            const Rows r = rows_[S];
            for (int I = r.lo; I <= r.hi; I++)
                margin[I] += current_[at_cell(I, S)];
        }
    }

    // The one-step-ahead laws of step j's observed counts, each given the
    // counts of the steps before: a reported count is Bin(S - u, p_inf(I)
    // reporting) given the state, a count of deaths Bin(I, p_exit q_death),
    // and a count of the ill Bin(I', reporting) given the infecteds I' after
    // the step, whose law is the plain prediction of the step.
    bool predict(int j, double *law, tivra::Stop &stop)
    {
        std::fill(law, law + 3 * side_, 0.0);
        double *reported = law, *ill = law + side_, *dead = law + 2 * side_;
        const int u = vaccinations_[j];
        std::vector<double> row(side_), margin(side_, 0.0);
        if (count_of(infections_, j) >= 0 || count_of(deaths_, j) >= 0) {
            // The step's vaccinations are known, so the states with fewer
            // susceptibles than they take are not.
            double feasible = 0.0;
            for (int S = u; S <= S0_; S++) {
                const Rows r = rows_[S];
                for (int I = r.lo; I <= r.hi; I++) {
                    const double mass = current_[at_cell(I, S)];
                    if (mass == 0.0)
                        continue;
                    margin[I] += mass;
                    feasible += mass;
                    if (count_of(infections_, j) >= 0) {
                        binomial_row(S - u, p_inf_[I] * reporting_, log_factorial_, row.data());
                        for (int k = 0; k <= S - u; k++)
                            reported[k] += mass * row[k];
                    }
                }
                if (stop.requested(static_cast<double>(side_) * (r.hi - r.lo + 1)))
                    return false;
            }
            if (count_of(deaths_, j) >= 0) {
                for (int I = 0; I <= top_; I++) {
                    if (margin[I] == 0.0)
                        continue;
                    binomial_row(I, p_exit_ * q_death_, log_factorial_, row.data());
                    for (int k = 0; k <= I; k++)
                        dead[k] += margin[I] * row[k];
                }
            }
            for (std::size_t k = 0; k < side_; k++) {
                reported[k] /= feasible;
                dead[k] /= feasible;
            }
        }
        if (count_of(infected_, j) >= 0) {
            double mass = 0.0;
            if (!move(j, false, stop, mass))
                return false;
            std::fill(margin.begin(), margin.end(), 0.0);
            for (int S = 0; S <= S0_; S++) {
                const Rows r = next_rows_[S];
                for (int I = r.lo; I <= r.hi; I++)
                    margin[I] += next_[at_cell(I, S)];
            }
            for (int I = 0; I <= top_; I++) {
                if (margin[I] == 0.0)
                    continue;
                binomial_row(I, reporting_, log_factorial_, row.data());
                for (int k = 0; k <= I; k++)
                    ill[k] += margin[I] / mass * row[k];
            }
        }
        return true;
    }

    tivra::Budget budget_;
    int steps_;
    const int *infections_, *infected_, *deaths_, *vaccinations_;
    int S0_, top_;
    tivra::StateGrid grid_;
    std::size_t side_;
    double reporting_;
    bool cut_, cut_now_ = false;
    int team_ = 1;
    int threads_;
    double p_exit_ = 0.0, q_death_ = 0.0;
    double stay_ = 1.0;
    int ill_lo_ = 0, ill_hi_ = 0;
    // 1 / n, so that the terms along a column cost no division.
    std::vector<double> log_factorial_, reciprocal_, p_inf_, current_, next_;
    std::vector<Rows> rows_, next_rows_;
    std::vector<ColumnLaws> laws_;
    // The least and most new infections any state's law of the step holds.
    Rows k_reach_{1, 0};
    // Each column's k_min and k_max side by side, for the sweep of sources.
    std::vector<Rows> k_span_;
    // The step's reported count (-1 when not observed) and the least new
    // infections it allows; each row's chance that a susceptible is
    // infected and not reported, given that count; each state's mass times
    // the chance of the count.
    int reported_ = -1, seen_ = 0;
    std::vector<double> unreported_;
    // Written where a step reads it, so never cleared: its pages stay
    // untouched beyond the law's reach.
    std::unique_ptr<double[]> weighted_;
    std::vector<Scratch> scratch_;
    std::vector<double> column_mass_;
    Model model_;
    const double *trans_rates_;
};

// The rates as the model record; the costs play no part in a likelihood.
Model rates(double trans_rate, double dispersion, double recov_rate, double death_rate)
{
    return {trans_rate, dispersion, recov_rate, death_rate, 0.0, 0.0, 0.0};
}

static_assert(TIVRA_FORWARD_DONE == static_cast<int>(Outcome::done) &&
                  TIVRA_FORWARD_NO_MEMORY == static_cast<int>(Outcome::no_memory) &&
                  TIVRA_FORWARD_INTERRUPTED == static_cast<int>(Outcome::interrupted),
              "the forward pass's public codes are the core's outcomes");

} // namespace

extern "C" int ForwardLoglikSteps(int steps, const int *infections, const int *deaths,
                                  const int *vaccinations, int S0, int I0, double trans_rate,
                                  double dispersion, double recov_rate, double death_rate,
                                  int support, double *loglik, double *filtered, double *last,
                                  int *impossible, int threads)
{
    return outcome_code(guarded([&]() {
        return forward(steps, infections, deaths, vaccinations, S0, I0,
                       rates(trans_rate, dispersion, recov_rate, death_rate), support, loglik,
                       filtered, last, nullptr, impossible, threads);
    }));
}

extern "C" int ForwardLoglikByStep(int steps, const int *infections, const int *deaths,
                                  const int *vaccinations, int S0, int I0,
                                  const double *trans_rates, double dispersion,
                                  double recov_rate, double death_rate, int support,
                                  double *loglik, double *filtered, double *last,
                                  int *impossible, int threads)
{
    return outcome_code(guarded([&]() {
        return forward(steps, infections, deaths, vaccinations, S0, I0,
                       rates(steps > 0 ? trans_rates[0] : 0.0, dispersion, recov_rate,
                             death_rate),
                       support, loglik, filtered, last, nullptr, impossible, threads,
                       trans_rates);
    }));
}

extern "C" int ForwardLoglik(int steps, const int *infections, const int *deaths,
                             const int *vaccinations, int S0, int I0, double trans_rate,
                             double dispersion, double recov_rate, double death_rate,
                             int support, double *loglik, double *filtered, double *last)
{
    return ForwardLoglikSteps(steps, infections, deaths, vaccinations, S0, I0, trans_rate,
                              dispersion, recov_rate, death_rate, support, loglik, filtered,
                              last, nullptr, 1);
}

extern "C" int ForwardPredictive(int steps, const int *infections, const int *deaths,
                                 const int *vaccinations, int S0, int I0, double trans_rate,
                                 double dispersion, double recov_rate, double death_rate,
                                 int support, int n_probs, const double *probs,
                                 double *infection_law, double *death_law)
{
    return ForwardPredictiveByStep(steps, infections, deaths, vaccinations, S0, I0, trans_rate,
                                   nullptr, dispersion, recov_rate, death_rate, support,
                                   n_probs, probs, infection_law, death_law);
}

extern "C" int ForwardPredictiveByStep(int steps, const int *infections, const int *deaths,
                                       const int *vaccinations, int S0, int I0,
                                       double trans_rate, const double *trans_rates,
                                       double dispersion, double recov_rate, double death_rate,
                                       int support, int n_probs, const double *probs,
                                       double *infection_law, double *death_law)
{
    const std::size_t cells = static_cast<std::size_t>(steps) * (LAW_QUANTILES + n_probs);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::fill(infection_law, infection_law + cells, nan);
    if (deaths)
        std::fill(death_law, death_law + cells, nan);
    return outcome_code(guarded([&]() {
        const Model model = rates(trans_rate, dispersion, recov_rate, death_rate);
        OneStepAhead observer(support, infections, deaths, model, steps, n_probs, probs,
                              infection_law, deaths ? death_law : nullptr, trans_rates);
        double loglik = 0.0;
        return forward(steps, infections, deaths, vaccinations, S0, I0, model, support, &loglik,
                       nullptr, nullptr, &observer, nullptr, 1, trans_rates);
    }));
}

extern "C" int HiddenForwardLoglik(int steps, const int *infections, const int *infected,
                                   const int *deaths, const int *vaccinations, int S0, int I0,
                                   double trans_rate, double dispersion, double recov_rate,
                                   double death_rate, double reporting, int cut, int threads,
                                   double *loglik, double *joint, double *margins,
                                   double *predictive, int *impossible, double budget)
{
    return HiddenForwardLoglikByStep(steps, infections, infected, deaths, vaccinations, S0, I0,
                                     trans_rate, nullptr, dispersion, recov_rate, death_rate,
                                     reporting, cut, threads, loglik, joint, margins,
                                     predictive, impossible, budget);
}

extern "C" int HiddenForwardLoglikByStep(int steps, const int *infections, const int *infected,
                                         const int *deaths, const int *vaccinations, int S0,
                                         int I0, double trans_rate, const double *trans_rates,
                                         double dispersion, double recov_rate,
                                         double death_rate, double reporting, int cut,
                                         int threads, double *loglik, double *joint,
                                         double *margins, double *predictive, int *impossible,
                                         double budget)
{
    *impossible = 0;
    const std::size_t most = static_cast<std::size_t>(-1);
    const std::size_t bytes =
        budget >= static_cast<double>(most) ? most : static_cast<std::size_t>(budget);
    return outcome_code(guarded([&]() {
        HiddenForward forward(steps, infections, infected, deaths, vaccinations, S0, I0,
                              rates(trans_rate, dispersion, recov_rate, death_rate), reporting,
                              cut != 0, threads, bytes, trans_rates);
        return forward.run(loglik, joint, margins, predictive, impossible)
                   ? Outcome::done
                   : Outcome::interrupted;
    }));
}
