// The forward log-likelihood of case counts against a sum over every
// sequence of hidden exits, written out as plainly as possible.
#include "../../src/likelihood.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

double binomial(int k, int n, double p)
{
    if (k < 0 || k > n)
        return 0.0;
    double choose = 1.0;
    for (int j = 1; j <= k; j++)
        choose = choose * (n - k + j) / j;
    return choose * std::pow(p, k) * std::pow(1.0 - p, n - k);
}

struct Outbreak {
    const char *what;
    std::vector<int> infections, deaths, vaccinations;
    bool with_deaths;
    int S0, I0;
    double trans_rate, dispersion, recov_rate, death_rate;
};

double p_inf(const Outbreak &o, int i)
{
    if (std::isinf(o.dispersion))
        return 1.0 - std::exp(-o.trans_rate * i);
    return 1.0 - std::pow(o.dispersion / (o.dispersion + o.trans_rate * i), o.dispersion);
}

// Adds to joint[i] the probability of the counts from step j on, with i
// infecteds and s susceptibles before it, times `weight`, by the infecteds
// at the end.
void walk(const Outbreak &o, int j, int i, int s, double weight, std::vector<double> &joint)
{
    if (j == static_cast<int>(o.infections.size())) {
        joint[i] += weight;
        return;
    }
    const double p_exit = 1.0 - std::exp(-(o.recov_rate + o.death_rate));
    const double q_death = o.death_rate / (o.recov_rate + o.death_rate);
    const int n = o.infections[j], u = o.vaccinations[j];
    for (int e = 0; e <= i; e++) {
        double w = weight * binomial(n, s - u, p_inf(o, i)) * binomial(e, i, p_exit);
        if (o.with_deaths)
            w *= binomial(o.deaths[j], e, q_death);
        if (w > 0.0)
            walk(o, j + 1, i - e + n, s - u - n, w, joint);
    }
}

TEST(ForwardLoglik, EqualsTheSumOverEveryPathOfExits)
{
    const Outbreak cases[] = {
        {"deaths seen", {1, 2, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}, true, 8, 2, 0.2, 1.5, 0.3, 0.2},
        {"deaths unseen", {1, 2, 0, 1}, {}, {0, 0, 0, 0}, false, 8, 2, 0.2, 1.5, 0.3, 0.2},
        {"Poisson contacts", {2, 1, 1}, {0, 0, 1}, {0, 0, 0}, true, 7, 1, 0.3, INFINITY, 0.4, 0.1},
        {"vaccinations", {1, 1, 0}, {0, 0, 1}, {1, 2, 0}, true, 9, 3, 0.1, 0.8, 0.2, 0.3},
    };
    for (const Outbreak &o : cases) {
        int support = o.I0;
        for (int n : o.infections)
            support += n;
        std::vector<double> joint(support + 1, 0.0);
        walk(o, 0, o.I0, o.S0, 1.0, joint);
        double total = 0.0;
        for (double x : joint)
            total += x;

        const int steps = static_cast<int>(o.infections.size());
        double loglik = 0.0;
        std::vector<double> last(support + 1),
            filtered((steps + 1) * static_cast<std::size_t>(support + 1));
        const int status = ForwardLoglik(steps, o.infections.data(),
                                         o.with_deaths ? o.deaths.data() : nullptr,
                                         o.vaccinations.data(), o.S0, o.I0, o.trans_rate,
                                         o.dispersion, o.recov_rate, o.death_rate, support,
                                         &loglik, filtered.data(), last.data());
        ASSERT_EQ(status, TIVRA_FORWARD_DONE) << o.what;
        EXPECT_NEAR(loglik, std::log(total), 1e-12) << o.what;
        for (int i = 0; i <= support; i++) {
            EXPECT_NEAR(last[i], joint[i] / total, 1e-12) << o.what << ", I = " << i;
            EXPECT_EQ(filtered[steps * (support + 1) + i], last[i]) << o.what << ", I = " << i;
        }
        EXPECT_EQ(filtered[o.I0], 1.0) << o.what;
    }
}

TEST(ForwardLoglik, ImpossibleCountsGiveMinusInfinity)
{
    // Three deaths from at most two infecteds.
    const int infections[] = {0, 0}, deaths[] = {1, 3}, vaccinations[] = {0, 0};
    double loglik = 0.0;
    double last[3];
    const int status = ForwardLoglik(2, infections, deaths, vaccinations, 5, 2, 0.2, 1.0, 0.3,
                                     0.2, 2, &loglik, nullptr, last);
    ASSERT_EQ(status, TIVRA_FORWARD_DONE);
    EXPECT_EQ(loglik, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(last[0]));
}

} // namespace
