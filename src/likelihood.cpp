#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

#include "host.h"
#include "likelihood.h"
#include "rate_limits.h"

namespace {

// Probability that one susceptible is infected in a step with i infecteds;
// log1p and expm1 keep it accurate for large dispersions and small rates.
double infection_prob(int i, double trans_rate, double dispersion)
{
    const double pressure = trans_rate * i;
    if (std::isinf(dispersion))
        return poisson_infection_prob(trans_rate, i);
    return -std::expm1(-dispersion * std::log1p(pressure / dispersion));
}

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

int forward(int steps, const int *infections, const int *deaths, const int *vaccinations,
            int S0, int I0, double trans_rate, double dispersion, double recov_rate,
            double death_rate, int support, double *loglik, double *filtered, double *last)
{
    const std::size_t side = static_cast<std::size_t>(support) + 1;
    const int largest = S0 > support ? S0 : support;
    std::vector<double> log_factorial(static_cast<std::size_t>(largest) + 1);
    std::vector<double> current(side, 0.0), next(side, 0.0), exits(side), death_factor(side);
    for (int n = 1; n <= largest; n++)
        log_factorial[n] = log_factorial[n - 1] + std::log(static_cast<double>(n));

    const double exit_rate = recov_rate + death_rate;
    const double p_exit = -std::expm1(-exit_rate);
    const double q_death = death_rate / exit_rate;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    InterruptPoll poll;
    double total = 0.0;
    current[I0] = 1.0;
    int top = I0;
    int s = S0;
    if (filtered)
        std::copy(current.begin(), current.end(), filtered);
    for (int j = 0; j < steps && std::isfinite(total); j++) {
        if (poll.interrupted(0.5 * (top + 1.0) * (top + 2.0)))
            return TIVRA_FORWARD_INTERRUPTED;
        const int n = infections[j];
        const int unvaccinated = s - vaccinations[j];
        const int d = deaths ? deaths[j] : 0;
        if (deaths) {
            for (int e = d; e <= top; e++)
                death_factor[e] = std::exp(log_binomial(d, e, q_death, log_factorial));
        }
        std::fill(next.begin(), next.begin() + (top + n + 1), 0.0);
        for (int i = d; i <= top; i++) {
            if (current[i] == 0.0)
                continue;
            const double p_inf = infection_prob(i, trans_rate, dispersion);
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
    return TIVRA_FORWARD_DONE;
}

} // namespace

extern "C" int ForwardLoglik(int steps, const int *infections, const int *deaths,
                             const int *vaccinations, int S0, int I0, double trans_rate,
                             double dispersion, double recov_rate, double death_rate,
                             int support, double *loglik, double *filtered, double *last)
{
    try {
        return forward(steps, infections, deaths, vaccinations, S0, I0, trans_rate,
                       dispersion, recov_rate, death_rate, support, loglik, filtered, last);
    } catch (const std::bad_alloc &) {
        return TIVRA_FORWARD_NO_MEMORY;
    }
}
