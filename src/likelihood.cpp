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

#include "binomial.h"
#include "chain_kernel.h"
#include "forward_filter.h"
#include "grid.h"
#include "host.h"
#include "likelihood.h"
#include "model.h"
#include "observation.h"
#include "outcome.h"
#include "team.h"

namespace {

using tivra::Binomial;
using tivra::Model;
using tivra::Observation;
using tivra::StepWeights;
using tivra::Window;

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
             const std::vector<double> &death_factor, const Binomial &binomial, Weight weight,
             std::vector<double> &next)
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
                            binomial.whole_law(i, p_exit, row(ci));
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
    const Binomial binomial(largest);
    std::vector<double> current(side, 0.0), next(side, 0.0), exits(side), death_factor(side);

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
                death_factor[e] = binomial.by_table(d, e, q_death);
        }
        std::fill(next.begin(), next.begin() + (top + n + 1), 0.0);
        Model at_step = model;
        if (trans_rates)
            at_step.trans_rate = trans_rates[j];
        auto weight = [&](int i) {
            if (current[i] == 0.0)
                return 0.0;
            const double p_inf = at_step.infection_prob_accurate(i);
            return current[i] * binomial.by_table(n, unvaccinated, p_inf);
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
            shared->run(d, lo, hi, n, p_exit, deaths != nullptr, death_factor, binomial, weight,
                        next);
        } else {
            for (int i = d; i <= top; i++) {
                const double w = weight(i);
                if (w == 0.0)
                    continue;
                binomial.whole_law(i, p_exit, exits.data());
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
// What is observed comes as parts (observation.h), each filling its slot
// of a step's weights; the step reads the slots, not the kinds of count.
//
// Its cuts are hidden_cuts (binomial.h), where their account is.

class HiddenForward {
public:
    HiddenForward(const tivra::HiddenForwardInput &in, std::size_t budget)
        : budget_(budget), steps_(in.steps), observations_(in.observations),
          vaccinations_(in.vaccinations), S0_(in.S0), top_(in.S0 + in.I0),
          grid_(in.S0 + in.I0), side_(static_cast<std::size_t>(in.S0 + in.I0) + 1),
          cuts_(in.cut ? tivra::hidden_cuts : tivra::CutPolicy{0.0, 0.0, 0.0, 0.0}),
          threads_(tivra::thread_count(in.threads)), binomial_(in.S0 + in.I0), p_inf_(side_),
          current_(side_ * (in.S0 + 1), 0.0), next_(side_ * (in.S0 + 1), 0.0),
          rows_(in.S0 + 1), next_rows_(in.S0 + 1), laws_(in.S0 + 1, ColumnLaws(&budget_)),
          k_span_(in.S0 + 1), unreported_(side_), weighted_(new double[side_ * (in.S0 + 1)]),
          column_mass_(in.S0 + 1), model_(in.model), trans_rates_(in.trans_rates)
    {
        const int S0 = in.S0, I0 = in.I0;
        const Model &model = in.model;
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
        const bool done = tivra::forward_steps(
            steps_,
            [&](int j, double &mass) {
                tivra::infection_probs_at(j, model_, trans_rates_, top_, p_inf_);
                if (predictive &&
                    !predict(j, predictive + static_cast<std::size_t>(j) * slots() * side_, stop))
                    return false;
                return move(j, true, stop, mass);
            },
            [&](int j, double mass) {
                normalise(mass);
                if (margins)
                    write_margin(margins + static_cast<std::size_t>(j + 1) * side_);
            },
            total, last, impossible);
        if (!done)
            return false;
        *loglik = total;
        if (!std::isfinite(total) && margins)
            std::fill(margins, margins + (static_cast<std::size_t>(steps_) + 1) * side_,
                      std::numeric_limits<double>::quiet_NaN());
        tivra::hand_back_law(total, current_, joint, nullptr, last, steps_, side_);
        // The laws after the impossible step condition on it and were never
        // reached.
        if (!std::isfinite(total) && predictive)
            std::fill(predictive + static_cast<std::size_t>(last + 1) * slots() * side_,
                      predictive + static_cast<std::size_t>(steps_) * slots() * side_,
                      std::numeric_limits<double>::quiet_NaN());
        return true;
    }

private:
    // The one-step-ahead laws of a step, one vector over 0..top a part.
    std::size_t slots() const { return observations_.size(); }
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
            : window(tivra::Budgeted<Window>(budget)), reach(tivra::Budgeted<Window>(budget))
        {
        }
        int k_min = 1, k_max = 0;
        Window rows = tivra::no_rows();
        Charged<Window> window, reach;
    };

    std::size_t at_cell(int I, int S) const { return static_cast<std::size_t>(grid_.at(I, S)); }

    // Finds the windows of the new infections of column s's states, and
    // their masses times the factors of the reported count, whose
    // unreported are a binomial of their own (see StepWeights), so that
    // their window comes straight from its mode.
    double column_laws(int s, int u)
    {
        ColumnLaws &c = laws_[s];
        const Window rows = rows_[s];
        c.k_min = 1;
        c.k_max = 0;
        const int m = s - u;
        if (rows.lo > rows.hi || m < 0)
            return 0.0;
        c.rows = rows;
        c.window.assign(static_cast<std::size_t>(rows.hi - rows.lo + 1), tivra::no_rows());
        double work = 0.0;
        const StepWeights::Infections &seen_cases = weights_.infections;
        const int seen = seen_;
        for (int i = rows.lo; i <= rows.hi; i++) {
            double mass = current_[at_cell(i, s)];
            if (mass > 0.0 && seen <= m && seen_cases.reported >= 0)
                mass *= seen_cases.weight(m, p_inf_[i]);
            weighted_[at_cell(i, s)] = mass;
            if (!(mass > 0.0) || seen > m)
                continue;
            const Window k = binomial_.terms(m - seen, unreported_[i], now_.tail, nullptr);
            c.window[i - rows.lo] = {seen + k.lo, seen + k.hi};
            work += k.hi - k.lo + 1.0;
            c.k_min = c.k_min > c.k_max ? seen + k.lo : std::min(c.k_min, seen + k.lo);
            c.k_max = std::max(c.k_max, seen + k.hi);
        }
        if (c.k_min > c.k_max)
            return work;
        c.reach.assign(static_cast<std::size_t>(c.k_max - c.k_min + 1), Window{rows.hi + 1, -1});
        for (int i = rows.lo; i <= rows.hi; i++) {
            const Window w = c.window[i - rows.lo];
            for (int k = w.lo; k <= w.hi; k++) {
                Window &r = c.reach[k - c.k_min];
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
    double gather_column(int target, int u, Scratch &sc)
    {
        const StepWeights::Fate &left = weights_.fate;
        const StepWeights::After &after = weights_.after;
        // The column holds mass only in its rows, from the law it held last.
        double *to = next_.data() + at_cell(0, target);
        const Window held = next_rows_[target];
        if (held.lo <= held.hi)
            std::fill(to + held.lo, to + held.hi + 1, 0.0);
        // The infecteds a count of leavers took out first.
        const bool seen_fate = left.seen();
        const int known = seen_fate ? left.known : 0;
        sc.sources.clear();
        int i_lo = top_ + 1, i_hi = -1;
        // Only the columns within the step's widest reach in k feed this one.
        const int last = std::min(S0_, target + u + k_reach_.hi);
        for (int s = target + u + std::max(k_reach_.lo, 0); s <= last; s++) {
            const int k = s - u - target;
            if (k < k_span_[s].lo || k > k_span_[s].hi)
                continue;
            const ColumnLaws &c = laws_[s];
            const Window reach = c.reach[k - c.k_min];
            if (reach.lo > reach.hi)
                continue;
            sc.sources.push_back(s);
            i_lo = std::min(i_lo, reach.lo);
            i_hi = std::max(i_hi, reach.hi);
        }
        i_lo = std::max(i_lo, known);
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
            const double n = i_hi - known;
            const double window =
                now_.cuts() ? std::min(n + 1.0, 1.0 + 25.0 * std::sqrt(n * stay * leave)) : n + 1.0;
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
                    const Window reach = c.reach[k - c.k_min];
                    const int from = std::max(b_lo, reach.lo), until = std::min(b_hi, reach.hi);
                    if (from > until)
                        continue;
                    const int unseen = k - seen_;
                    const double longer =
                        unseen > 0 ? (target + unseen) * binomial_.reciprocal(unseen) : 0.0;
                    const double *mass = weighted_.get() + at_cell(0, s);
                    double *into = c_rows + (k - k_lo);
                    for (int i = from; i <= until; i++) {
                        const Window w = c.window[i - c.rows.lo];
                        if (k < w.lo || k > w.hi)
                            continue;
                        const int at = i - b_lo;
                        double &term = sc.term[at];
                        if (sc.term_at[at] == k - 1 && term > 0x1p-960)
                            term *= longer * unreported_[i];
                        else
                            term = Binomial::by_r(unseen, target + unseen, unreported_[i]);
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
                    const double weight = seen_fate ? left.weight[i] : 1.0;
                    const double *c_i = c_rows + static_cast<std::size_t>(i - b_lo) * width;
                    for (int p = 0; p < width; p++)
                        sums[p] += c_i[p] * weight;
                    work += len + width;
                }
                const Window w = binomial_.terms(b_lo - known, stay, now_.tail, sc.remain.data());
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
            if (after.seen)
                to[I] *= after.factor[I];
            mass += to[I];
        }
        // Trim the rows that hold no mass.
        while (lo_row <= hi_row && to[lo_row] == 0.0)
            lo_row++;
        while (hi_row >= lo_row && to[hi_row] == 0.0)
            hi_row--;
        next_rows_[target] = lo_row <= hi_row ? Window{lo_row, hi_row} : tivra::no_rows();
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
    // again without cuts.
    bool move(int j, bool observe, tivra::Stop &stop, double &mass)
    {
        team_ = tivra::team_for_states(threads_, rows_);
        now_ = cuts_;
        if (!move_once(j, observe, stop, mass))
            return false;
        if (cuts_.cuts() && mass < cuts_.rerun) {
            now_ = cuts_.whole();
            return move_once(j, observe, stop, mass);
        }
        return true;
    }

    // What step j's observed counts (none unless `observe`) make of it.
    void weigh(int j, bool observe)
    {
        weights_ = StepWeights();
        weights_.fate.stay = stay_;
        const tivra::StepContext step{top_, binomial_, now_, stay_,
                                      {p_exit_ * q_death_, p_exit_ * (1.0 - q_death_)}};
        if (observe) {
            for (const Observation *part : observations_) {
                const int x = part->count(j);
                if (x >= 0)
                    part->weigh(x, step, weights_);
            }
        }
        const StepWeights::After &after = weights_.after;
        ill_lo_ = after.seen ? after.lo : 0;
        ill_hi_ = after.seen ? after.hi : top_;
        const StepWeights::Infections &cases = weights_.infections;
        seen_ = cases.least();
        for (int i = 0; i <= top_; i++)
            unreported_[i] = cases.unreported(p_inf_[i]);
    }

    bool move_once(int j, bool observe, tivra::Stop &stop, double &mass)
    {
        const int u = vaccinations_[j];
        weigh(j, observe);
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
                    return gather_column(S, u, scratch[thread]);
                },
                stop))
            return false;
        mass = 0.0;
        for (int S = 0; S <= S0_; S++)
            mass += column_mass_[S];
        return true;
    }
    // Scales the next law to mass 1; with cuts, drops the states left below
    // the policy's share of it.
    void normalise(double mass)
    {
        tivra::scale_columns(next_.data(), grid_, S0_ + 1, next_rows_.data(), mass,
                             cuts_.dropped);
        current_.swap(next_);
        rows_.swap(next_rows_);
    }

    void write_margin(double *margin) const
    {
        std::fill(margin, margin + side_, 0.0);
        for (int S = 0; S <= S0_; S++) {
            const Window r = rows_[S];
            for (int I = r.lo; I <= r.hi; I++)
                margin[I] += current_[at_cell(I, S)];
        }
    }

    // The one-step-ahead laws of step j's observed counts, each given the
    // counts of the steps before, each part's from the prediction it asks
    // for: the states before the step, among those its known vaccinations
    // leave possible, or the infecteds after it, whose law is the plain
    // prediction of the step.
    bool predict(int j, double *law, tivra::Stop &stop)
    {
        using Needs = Observation::Needs;
        std::fill(law, law + slots() * side_, 0.0);
        const int u = vaccinations_[j];
        std::vector<double> row(side_), margin(side_, 0.0);
        tivra::Prediction prediction{top_, binomial_, p_inf_};
        auto slot = [&](std::size_t k) { return law + k * side_; };
        auto seen = [&](std::size_t k) { return observations_[k]->count(j) >= 0; };
        bool before = false, after = false;
        for (std::size_t k = 0; k < slots(); k++) {
            if (seen(k))
                (observations_[k]->needs() == Needs::infecteds_after ? after : before) = true;
        }
        if (before) {
            double feasible = 0.0;
            for (int S = u; S <= S0_; S++) {
                const Window r = rows_[S];
                for (int I = r.lo; I <= r.hi; I++) {
                    const double mass = current_[at_cell(I, S)];
                    if (mass == 0.0)
                        continue;
                    margin[I] += mass;
                    feasible += mass;
                    for (std::size_t k = 0; k < slots(); k++) {
                        if (seen(k) && observations_[k]->needs() == Needs::states_before)
                            observations_[k]->add_state(prediction, I, S - u, mass, row.data(),
                                                        slot(k));
                    }
                }
                if (stop.requested(static_cast<double>(side_) * (r.hi - r.lo + 1)))
                    return false;
            }
            prediction.margin_before = &margin;
            for (std::size_t k = 0; k < slots(); k++) {
                if (seen(k) && observations_[k]->needs() == Needs::infecteds_before)
                    observations_[k]->add_margin(prediction, row.data(), slot(k));
            }
            for (std::size_t k = 0; k < slots(); k++) {
                if (observations_[k]->needs() == Needs::infecteds_after)
                    continue;
                for (std::size_t x = 0; x < side_; x++)
                    slot(k)[x] /= feasible;
            }
        }
        if (after) {
            double mass = 0.0;
            if (!move(j, false, stop, mass))
                return false;
            std::vector<double> next_margin(side_, 0.0);
            for (int S = 0; S <= S0_; S++) {
                const Window r = next_rows_[S];
                for (int I = r.lo; I <= r.hi; I++)
                    next_margin[I] += next_[at_cell(I, S)];
            }
            prediction.margin_after = &next_margin;
            prediction.mass_after = mass;
            for (std::size_t k = 0; k < slots(); k++) {
                if (seen(k) && observations_[k]->needs() == Needs::infecteds_after)
                    observations_[k]->add_margin(prediction, row.data(), slot(k));
            }
        }
        return true;
    }

    tivra::Budget budget_;
    int steps_;
    tivra::Parts observations_;
    const int *vaccinations_;
    int S0_, top_;
    tivra::StateGrid grid_;
    std::size_t side_;
    // The pass's cuts, and those of the step being summed.
    tivra::CutPolicy cuts_, now_;
    int team_ = 1;
    int threads_;
    double p_exit_ = 0.0, q_death_ = 0.0;
    double stay_ = 1.0;
    int ill_lo_ = 0, ill_hi_ = 0;
    // Its 1 / n table spares the terms along a column a division.
    Binomial binomial_;
    StepWeights weights_;
    std::vector<double> p_inf_, current_, next_;
    std::vector<Window> rows_, next_rows_;
    std::vector<ColumnLaws> laws_;
    // The least and most new infections any state's law of the step holds.
    Window k_reach_ = tivra::no_rows();
    // Each column's k_min and k_max side by side, for the sweep of sources.
    std::vector<Window> k_span_;
    // The least new infections the step's reported count allows; each
    // row's chance that a susceptible is infected and not reported, given
    // that count; each state's mass times the chance of the count.
    int seen_ = 0;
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

int tivra::hidden_forward(const HiddenForwardInput &in, const HiddenForwardOutput &out)
{
    *out.impossible = 0;
    const std::size_t most = static_cast<std::size_t>(-1);
    const std::size_t bytes =
        in.budget >= static_cast<double>(most) ? most : static_cast<std::size_t>(in.budget);
    return outcome_code(guarded([&]() {
        HiddenForward forward(in, bytes);
        return forward.run(out.loglik, out.joint, out.margins, out.predictive, out.impossible)
                   ? Outcome::done
                   : Outcome::interrupted;
    }));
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
    tivra::HiddenForwardInput in;
    in.steps = steps;
    in.vaccinations = vaccinations;
    in.S0 = S0;
    in.I0 = I0;
    in.model = rates(trans_rate, dispersion, recov_rate, death_rate);
    in.trans_rates = trans_rates;
    in.cut = cut != 0;
    in.threads = threads;
    in.budget = budget;
    const tivra::ReportedCases cases({infections}, reporting);
    const tivra::IllCounts ill({infected}, reporting);
    const tivra::DeathCounts dead({deaths}, in.model);
    in.observations = {&cases, &ill, &dead};
    return tivra::hidden_forward(in, {loglik, joint, margins, predictive, impossible});
}
