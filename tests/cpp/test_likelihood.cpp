// The forward log-likelihood of case counts against a sum over every
// sequence of hidden exits, written out as plainly as possible.
#include "../../src/likelihood.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Builds the coefficient as a running product that stays whole after each division: for k = 2, n =
// 4 it goes 1, 3, 6. With p = 0 and k = 0 the result is 1, since pow(0, 0) is 1, so a step without
// infecteds gives no new infection with certainty.
double binomial(int k, int n, double p)
{
    // This also covers a negative n, which arises when more are vaccinated than are susceptible:
    // any k >= 0 then exceeds n and the branch of the walk gets weight 0.
    if (k < 0 || k > n)
        return 0.0;
    double choose = 1.0;
    for (int j = 1; j <= k; j++)
        choose = choose * (n - k + j) / j;
    return choose * std::pow(p, k) * std::pow(1.0 - p, n - k);
}

// With `with_deaths` false the deaths vector stays empty and must not be indexed.
struct Outbreak {
    const char *what;
    std::vector<int> infections, deaths, vaccinations;
    bool with_deaths;
    int S0, I0;
    double trans_rate, dispersion, recov_rate, death_rate;
};

// The chance that one susceptible is infected in a step by i infecteds. With trans_rate 0.2,
// dispersion 1.5 and i = 2 it is 1 - (1.5 / 1.9)^1.5, about 0.30; with i = 0 it is 0 in both
// branches.
double p_inf(const Outbreak &o, int i)
{
    // The limit needs its own branch: the general formula would divide infinity by infinity and
    // give NaN.
    if (std::isinf(o.dispersion))
        return 1.0 - std::exp(-o.trans_rate * i);
    return 1.0 - std::pow(o.dispersion / (o.dispersion + o.trans_rate * i), o.dispersion);
}

// Adds to joint[i] the probability of the counts from step j on, with i
// infecteds and s susceptibles before it, times `weight`, by the infecteds
// at the end.
void walk(const Outbreak &o, int j, int i, int s, double weight, std::vector<double> &joint)
{
    // Different sequences of exits can end at the same number of infecteds, so the weights are
    // added, not assigned.
    if (j == static_cast<int>(o.infections.size())) {
        joint[i] += weight;
        return;
    }
    // Exits and deaths are split in two draws: rates 0.3 and 0.2 give an exit chance of 1 -
    // exp(-0.5), about 0.39, and each exit is a death with chance 0.4.
    const double p_exit = 1.0 - std::exp(-(o.recov_rate + o.death_rate));
    const double q_death = o.death_rate / (o.recov_rate + o.death_rate);
    const int n = o.infections[j], u = o.vaccinations[j];
    for (int e = 0; e <= i; e++) {
        // Vaccinations leave the susceptibles before infection acts, hence s - u trials. The
        // infection chance uses the i infecteds from before the exits.
        double w = weight * binomial(n, s - u, p_inf(o, i)) * binomial(e, i, p_exit);
        // Leaving the factor out when deaths are unseen equals summing it over all possible death
        // counts, which gives 1.
        if (o.with_deaths)
            w *= binomial(o.deaths[j], e, q_death);
        // Cutting branches of weight 0 also keeps s from going negative. The infecteds can't pass
        // I0 plus all infections, which is the last cell of joint.
        if (w > 0.0)
            walk(o, j + 1, i - e + n, s - u - n, w, joint);
    }
}

// The second case is the first with the deaths withheld, so the two differ only in the deaths
// factor.
const Outbreak small_outbreaks[] = {
    {"deaths seen", {1, 2, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 0}, true, 8, 2, 0.2, 1.5, 0.3, 0.2},
    {"deaths unseen", {1, 2, 0, 1}, {}, {0, 0, 0, 0}, false, 8, 2, 0.2, 1.5, 0.3, 0.2},
    {"Poisson contacts", {2, 1, 1}, {0, 0, 1}, {0, 0, 0}, true, 7, 1, 0.3, INFINITY, 0.4, 0.1},
    {"vaccinations", {1, 1, 0}, {0, 0, 1}, {1, 2, 0}, true, 9, 3, 0.1, 0.8, 0.2, 0.3},
};

TEST(ForwardLoglik, EqualsTheSumOverEveryPathOfExits)
{
    // The support is the count reached if nobody ever leaves: 2 + 1 + 2 + 0 + 1 = 6 in the first
    // case, hence seven cells for 0..6.
    for (const Outbreak &o : small_outbreaks) {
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
        // `filtered` has one row for the start and one after each step, each of support + 1 cells,
        // so its final row must repeat `last` exactly.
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
            // Dividing the joint weight by the total probability of the counts gives the law of
            // the infecteds given those counts.
            EXPECT_NEAR(last[i], joint[i] / total, 1e-12) << o.what << ", I = " << i;
            EXPECT_EQ(filtered[steps * (support + 1) + i], last[i]) << o.what << ", I = " << i;
        }
        // Row 0 is the law before any count is seen: all mass on I0.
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
    // Impossible counts are a valid outcome, not an error: the status is still done, and the law
    // given an event of probability 0 is NaN.
    ASSERT_EQ(status, TIVRA_FORWARD_DONE);
    EXPECT_EQ(loglik, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(last[0]));
}

// The law of step j's new infections (or new deaths) given the counts
// before it, from the joint law of those counts and the infecteds by the
// plain walk: P(X = k) for k = 0..top.
std::vector<double> one_step_law(const Outbreak &o, int j, bool deaths_law, int top)
{
    // Cutting the copy to j steps makes the walk condition only on earlier counts. For j = 0 it
    // returns at once with all mass on I0.
    Outbreak before = o;
    before.infections.resize(j);
    before.vaccinations.resize(j);
    if (o.with_deaths)
        before.deaths.resize(j);
    int support = o.I0, s = o.S0;
    for (int k = 0; k < static_cast<int>(o.infections.size()); k++)
        support += o.infections[k];
    for (int k = 0; k < j; k++)
        s -= o.vaccinations[k] + o.infections[k];
    std::vector<double> joint(support + 1, 0.0), law(top + 1, 0.0);
    walk(before, 0, o.I0, o.S0, 1.0, joint);
    double total = 0.0;
    for (double x : joint)
        total += x;
    const double exit_rate = o.recov_rate + o.death_rate;
    // Each infected dies within the step independently with this chance, exit times share of
    // deaths, so deaths given i infecteds are binomial without a sum over exits.
    const double p_death = (1.0 - std::exp(-exit_rate)) * o.death_rate / exit_rate;
    for (int i = 0; i <= support; i++) {
        for (int k = 0; k <= top; k++) {
            // Mixes the binomial law over the infecteds, each weighted by its probability given
            // the earlier counts.
            law[k] += joint[i] / total *
                      (deaths_law ? binomial(k, i, p_death)
                                  : binomial(k, s - o.vaccinations[j], p_inf(o, i)));
        }
    }
    return law;
}

TEST(ForwardPredictive, GivesTheLawOfEachCountGivenTheCountsBefore)
{
    const double probs[] = {0.025, 0.5, 0.975};
    for (const Outbreak &o : small_outbreaks) {
        const int steps = static_cast<int>(o.infections.size());
        int support = o.I0;
        for (int n : o.infections)
            support += n;
        // Results lie by column, `steps` entries each: mean, mass below the observed count, mass
        // at it, mass above it, then one column per quantile.
        const std::size_t columns = 4 + 3;
        std::vector<double> infection_law(steps * columns), death_law(steps * columns);
        const int status = ForwardPredictive(
            steps, o.infections.data(), o.with_deaths ? o.deaths.data() : nullptr,
            o.vaccinations.data(), o.S0, o.I0, o.trans_rate, o.dispersion, o.recov_rate,
            o.death_rate, support, 3, probs, infection_law.data(), death_law.data());
        ASSERT_EQ(status, TIVRA_FORWARD_DONE) << o.what;
        for (int deaths_law = 0; deaths_law <= (o.with_deaths ? 1 : 0); deaths_law++) {
            const std::vector<double> &got = deaths_law ? death_law : infection_law;
            for (int j = 0; j < steps; j++) {
                const int x = deaths_law ? o.deaths[j] : o.infections[j];
                // S0 is a high enough top for both laws: infections can't exceed it, and in each
                // outbreak of the table the support is below it too.
                const std::vector<double> law = one_step_law(o, j, deaths_law, o.S0);
                double mean = 0.0, below = 0.0, above = 0.0, cdf = 0.0;
                std::vector<int> quantiles(3, -1);
                for (int k = 0; k <= o.S0; k++) {
                    mean += k * law[k];
                    if (k < x)
                        below += law[k];
                    else if (k > x)
                        above += law[k];
                    cdf += law[k];
                    for (int q = 0; q < 3; q++) {
                        // The quantile is the first k whose cumulative mass reaches the
                        // probability. The small slack stops rounding in the sum from pushing it
                        // to k + 1.
                        if (quantiles[q] < 0 && cdf >= probs[q] * (1 - 1e-12))
                            quantiles[q] = k;
                    }
                }
                EXPECT_NEAR(got[j], mean, 1e-12) << o.what << ", step " << j;
                EXPECT_NEAR(got[steps + j], below, 1e-12) << o.what << ", step " << j;
                EXPECT_NEAR(got[2 * steps + j], law[x], 1e-12) << o.what << ", step " << j;
                EXPECT_NEAR(got[3 * steps + j], above, 1e-12) << o.what << ", step " << j;
                for (int q = 0; q < 3; q++)
                    EXPECT_EQ(got[(4 + q) * steps + j], quantiles[q]) << o.what << ", step " << j;
            }
        }
    }
}

TEST(ForwardPredictive, MassesOfTheCountsMultiplyToTheLikelihood)
{
    // Without deaths the likelihood is the product of the one-step-ahead
    // masses of the observed counts.
    const int infections[] = {1, 3, 2, 0, 2, 1}, vaccinations[] = {0, 1, 0, 2, 0, 0};
    double loglik = 0.0;
    // The support of 11 is the 2 first infecteds plus the 9 infections.
    ASSERT_EQ(ForwardLoglik(6, infections, nullptr, vaccinations, 25, 2, 0.08, 2.0, 0.4, 0.1,
                            11, &loglik, nullptr, nullptr),
              TIVRA_FORWARD_DONE);
    std::vector<double> law(6 * 4);
    ASSERT_EQ(ForwardPredictive(6, infections, nullptr, vaccinations, 25, 2, 0.08, 2.0, 0.4, 0.1,
                                11, 0, nullptr, law.data(), nullptr),
              TIVRA_FORWARD_DONE);
    double total = 0.0;
    for (int j = 0; j < 6; j++) {
        // Column 2 holds the mass at the observed count; by the chain rule the logs of these
        // masses add up to the log-likelihood.
        total += std::log(law[2 * 6 + j]);
        EXPECT_NEAR(law[6 + j] + law[2 * 6 + j] + law[3 * 6 + j], 1.0, 1e-12) << "step " << j;
    }
    EXPECT_NEAR(total, loglik, 1e-10);
}

} // namespace
