/*
 * The forward algorithm over the hidden number of infecteds of case
 * counts: the exact log-likelihood, the law of the infecteds after the
 * last step, and the one-step-ahead law of each step's counts given the
 * steps before, which the fit's diagnostics read.  Every sum runs over
 * the whole support, so the answers are exact up to rounding.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

#include "host.h"
#include "likelihood.h"
#include "model.h"
#include "outcome.h"

namespace {

using tivra::Model;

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

Outcome forward(int steps, const int *infections, const int *deaths, const int *vaccinations,
                int S0, int I0, const Model &model, int support, double *loglik,
                double *filtered, double *last, StepObserver *observer = nullptr)
{
    const std::size_t side = static_cast<std::size_t>(support) + 1;
    const int largest = S0 > support ? S0 : support;
    std::vector<double> log_factorial(static_cast<std::size_t>(largest) + 1);
    std::vector<double> current(side, 0.0), next(side, 0.0), exits(side), death_factor(side);
    for (int n = 1; n <= largest; n++)
        log_factorial[n] = log_factorial[n - 1] + std::log(static_cast<double>(n));

    const double p_exit = model.exit_prob_accurate();
    const double q_death = model.death_share();
    const double nan = std::numeric_limits<double>::quiet_NaN();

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
        for (int i = d; i <= top; i++) {
            if (current[i] == 0.0)
                continue;
            const double p_inf = model.infection_prob_accurate(i);
            const double weight =
                current[i] * std::exp(log_binomial(n, unvaccinated, p_inf, log_factorial));
            if (weight == 0.0)
                continue;
            binomial_row(i, p_exit, log_factorial, exits.data());
            double *to = next.data() + n + i;
            if (deaths) {
                for (int e = d; e <= i; e++)
                    to[-e] += weight * exits[e] * death_factor[e];
            } else {
                for (int e = 0; e <= i; e++)
                    to[-e] += weight * exits[e];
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
    OneStepAhead(int support, const int *infections, const int *deaths, const Model &model,
                 int steps, int n_probs, const double *probs, double *infection_law,
                 double *death_law)
        : infections_(infections), deaths_(deaths), steps_(steps), n_probs_(n_probs),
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
    const int *infections_, *deaths_;
    int steps_, n_probs_;
    const double *probs_;
    double *infection_law_, *death_law_;
    std::vector<double> p_inf_, p_death_;
    std::vector<int> trials_, infecteds_;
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

extern "C" int ForwardLoglik(int steps, const int *infections, const int *deaths,
                             const int *vaccinations, int S0, int I0, double trans_rate,
                             double dispersion, double recov_rate, double death_rate,
                             int support, double *loglik, double *filtered, double *last)
{
    return outcome_code(guarded([&]() {
        return forward(steps, infections, deaths, vaccinations, S0, I0,
                       rates(trans_rate, dispersion, recov_rate, death_rate), support, loglik,
                       filtered, last);
    }));
}

extern "C" int ForwardPredictive(int steps, const int *infections, const int *deaths,
                                 const int *vaccinations, int S0, int I0, double trans_rate,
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
                              infection_law, deaths ? death_law : nullptr);
        double loglik = 0.0;
        return forward(steps, infections, deaths, vaccinations, S0, I0, model, support, &loglik,
                       nullptr, nullptr, &observer);
    }));
}
