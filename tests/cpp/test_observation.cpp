// The forward filter over the hidden (I, S), given its counts as observation
// parts, against a sum over every path of new infections, deaths,
// recoveries and stays, written out as plainly as possible.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#define R_NO_REMAP
#include "../../src/forward_filter.h"
#include "../../src/likelihood.h"

namespace {

// Multiplies before it divides, so after step j the product is the whole number C(n - k + j, j)
// and small arguments lose nothing to rounding. C(5, 2) goes 1 * 4 / 1 = 4, then 4 * 5 / 2 = 10.
// With k = 0 the loop does not run and the answer is 1.
double choose(int n, int k)
{
    double c = 1.0;
    for (int j = 1; j <= k; j++)
        c = c * (n - k + j) / j;
    return c;
}

double binomial(int k, int n, double p)
{
    // A count outside 0..n has chance 0, so a path that cannot give the observed count drops out
    // by its weight. At p = 0 or p = 1 the formula still holds, since std::pow(0, 0) is 1.
    if (k < 0 || k > n)
        return 0.0;
    return choose(n, k) * std::pow(p, k) * std::pow(1.0 - p, n - k);
}

// An empty series is a kind not observed at all; -1 a day not observed.
struct Outbreak {
    const char *what;
    int S0, I0;
    double trans_rate, dispersion, recov_rate, death_rate, reporting;
    // The length of vaccinations sets the number of steps. Any other series that is not empty
    // needs an entry for each of them, since on() does not check the day.
    std::vector<int> vaccinations, reported, ill, deaths, recoveries;
};

// Folds both ways of not being observed into -1, so callers only test for >= 0. An observed count
// of 0 is data and does constrain the paths.
int on(const std::vector<int> &series, int day)
{
    return series.empty() ? -1 : series[day];
}

// Sums the chance of every path that agrees with the observations. It keeps a reference to the
// outbreak, which must outlive it, and o stands before joint because the size of joint is computed
// from it.
struct Brute {
    const Outbreak &o;
    std::vector<double> joint;  // by (I, S) after the last step

    // With i = 0 the base is 1 and the chance 0, so only paths without new infections keep weight.
    // For dispersion 1.5, trans_rate 0.3 and i = 2 it is 1 - (1.5 / 2.1)^1.5, about 0.396.
    double p_inf(int i) const
    {
        return 1.0 - std::pow(o.dispersion / (o.dispersion + o.trans_rate * i), o.dispersion);
    }

    // Depth-first over the steps: weight is the chance of the path so far together with its
    // observations. A path that gets through all steps adds its weight to the cell of its last
    // state, where paths ending alike pile up.
    void walk(int j, int I, int S, double weight)
    {
        const int side = o.S0 + o.I0 + 1;
        if (j == static_cast<int>(o.vaccinations.size())) {
            joint[static_cast<std::size_t>(S) * side + I] += weight;
            return;
        }
        const double rate = o.recov_rate + o.death_rate;
        const double p_exit = 1.0 - std::exp(-rate), stay = std::exp(-rate);
        // The chance of leaving is split in proportion to the two rates, so dies + recovers + stay
        // = 1.
        const double dies = p_exit * o.death_rate / rate, recovers = p_exit * o.recov_rate / rate;
        // Vaccination comes before infection: only the m left over can be infected. A path with
        // too few susceptibles for the day's vaccinations is dropped, which lowers the total.
        const int m = S - o.vaccinations[j];
        if (m < 0)
            return;
        for (int k = 0; k <= m; k++) {
            double w_k = weight * binomial(k, m, p_inf(I));
            if (on(o.reported, j) >= 0)
                w_k *= binomial(on(o.reported, j), k, o.reporting);
            for (int d = 0; d <= I; d++) {
                if (on(o.deaths, j) >= 0 && d != on(o.deaths, j))
                    continue;
                for (int c = 0; c + d <= I; c++) {
                    if (on(o.recoveries, j) >= 0 && c != on(o.recoveries, j))
                        continue;
                    const int r = I - d - c;
                    // The two binomial coefficients make up the trinomial one: for I = 3, d = 1
                    // and c = 1 there are 3 * 2 = 6 ways to choose who dies, who recovers and who
                    // stays.
                    double w = w_k * choose(I, d) * choose(I - d, c) * std::pow(dies, d) *
                               std::pow(recovers, c) * std::pow(stay, r);
                    // The ill are counted at the end of the step, stayers and newly infected
                    // together, while the reported cases above thin only the new infections k.
                    if (on(o.ill, j) >= 0)
                        w *= binomial(on(o.ill, j), r + k, o.reporting);
                    if (w > 0.0)
                        walk(j + 1, r + k, m - k, w);
                }
            }
        }
    }

    explicit Brute(const Outbreak &outbreak)
        : o(outbreak), joint(static_cast<std::size_t>(o.S0 + o.I0 + 1) * (o.S0 + 1), 0.0)
    {
        walk(0, o.I0, o.S0, 1.0);
    }

    // The chance of all the observations together, which is the likelihood the filter must
    // reproduce.
    double total() const
    {
        double t = 0.0;
        for (double x : joint)
            t += x;
        return t;
    }
};

// The filter's answers for an outbreak, every part given in the order
// cases, ill, deaths, recoveries (or the last two swapped).
struct Filtered {
    int outcome = -1, impossible = -1;
    double loglik = 0.0;
    std::vector<double> joint, predictive;

    // Runs the filter once. The observation objects are handed over by address, so they have to
    // live until hidden_forward returns.
    Filtered(const Outbreak &o, bool cut, int threads, bool recoveries_first = false)
    {
        const int steps = static_cast<int>(o.vaccinations.size());
        const std::size_t side = o.S0 + o.I0 + 1;
        tivra::Model model{o.trans_rate, o.dispersion, o.recov_rate, o.death_rate, 0, 0, 0};
        auto series = [](const std::vector<int> &x) {
            return tivra::Series{x.empty() ? nullptr : x.data()};
        };
        const tivra::ReportedCases cases(series(o.reported), o.reporting);
        const tivra::IllCounts ill(series(o.ill), o.reporting);
        const tivra::DeathCounts deaths(series(o.deaths), model);
        const tivra::RecoveryCounts recovered(series(o.recoveries), model);
        tivra::HiddenForwardInput in;
        in.steps = steps;
        in.vaccinations = o.vaccinations.data();
        in.S0 = o.S0;
        in.I0 = o.I0;
        in.model = model;
        in.cut = cut;
        in.threads = threads;
        in.observations = {&cases, &ill, &deaths, &recovered};
        if (recoveries_first)
            in.observations = {&cases, &ill, &recovered, &deaths};
        joint.assign(side * (o.S0 + 1), 0.0);
        // One law per step and kind, each over the counts 0 to S0 + I0. The chance of count x of a
        // kind at step j is at (4 * j + kind) * side + x, with kind numbered by its place in
        // in.observations.
        predictive.assign(4 * side * steps, 0.0);
        outcome = tivra::hidden_forward(
            in, {&loglik, joint.data(), nullptr, predictive.data(), &impossible});
        if (recoveries_first) {
            // Back into the order of the others.
            for (int j = 0; j < steps; j++)
                for (std::size_t x = 0; x < side; x++)
                    std::swap(predictive[(4 * j + 2) * side + x],
                              predictive[(4 * j + 3) * side + x]);
        }
    }
};

// Small populations and two or three steps keep the sum over paths short. In the last case staying
// has chance exp(-40), about 4e-18: one death and one recovery use up both first infecteds, so the
// recovery on the second day practically requires exactly one new infection on the first.
const Outbreak outbreaks[] = {
    {"reported cases", 6, 2, 0.3, 1.5, 0.4, 0.2, 0.6, {0, 0, 0}, {1, 2, 0}, {}, {}, {}},
    {"counts of the ill", 5, 2, 0.3, 1.5, 0.4, 0.2, 0.7, {0, 0, 0}, {}, {2, 3, 2}, {}, {}},
    {"deaths and a day not observed", 6, 2, 0.3, 1.5, 0.4, 0.3, 0.6, {0, 1, 0},
     {1, -1, 1}, {}, {0, 1, -1}, {}},
    {"recoveries alone", 5, 3, 0.2, 2.0, 0.5, 0.2, 1.0, {0, 0, 0}, {}, {}, {}, {1, 0, 2}},
    {"recoveries with deaths", 5, 3, 0.25, 2.0, 0.5, 0.3, 1.0, {0, 0, 1}, {}, {}, {0, 1, 0},
     {1, -1, 1}},
    {"every kind at once", 5, 2, 0.3, 1.2, 0.4, 0.3, 0.8, {0, 1, 0}, {1, 1, -1},
     {2, -1, 1}, {0, 0, 1}, {1, 0, -1}},
    {"nobody stays", 4, 2, 0.3, 1.5, 30.0, 10.0, 1.0, {0, 0}, {}, {}, {1, 0}, {1, 1}},
};

// The filter's joint law is conditional on the observations, so the brute-force weights are
// divided by their total before the two are compared.
TEST(HiddenObservations, LikelihoodAndLawEqualTheSumOverEveryPath)
{
    for (const Outbreak &o : outbreaks) {
        const Brute brute(o);
        const double total = brute.total();
        for (int cut = 0; cut <= 1; cut++) {
            for (int threads : {1, 3}) {
                const Filtered f(o, cut != 0, threads);
                const std::string what = std::string(o.what) + (cut ? ", cut" : ", whole") +
                                         ", " + std::to_string(threads) + " thread(s)";
                ASSERT_EQ(f.outcome, TIVRA_FORWARD_DONE) << what;
                EXPECT_EQ(f.impossible, 0) << what;
                EXPECT_NEAR(f.loglik, std::log(total), 1e-12) << what;
                for (std::size_t c = 0; c < f.joint.size(); c++)
                    EXPECT_NEAR(f.joint[c], brute.joint[c] / total, 1e-12) << what << ", cell " << c;
            }
        }
    }
}

TEST(HiddenObservations, EachOneStepLawIsTheChanceOfItsCountGivenTheDaysBefore)
{
    for (const Outbreak &o : outbreaks) {
        const Filtered f(o, true, 1);
        const int steps = static_cast<int>(o.vaccinations.size());
        const std::size_t side = o.S0 + o.I0 + 1;
        // In the order in which Filtered lists its observations, because the index into kinds is
        // also the index of the law in predictive.
        std::vector<int> Outbreak::*kinds[] = {&Outbreak::reported, &Outbreak::ill,
                                               &Outbreak::deaths, &Outbreak::recoveries};
        // The days before as they are, day j the kind `alone` only (-1: no
        // kind), the states the day's vaccinations cannot be given in out.
        auto upto = [&](int j, int alone) {
            Outbreak day = o;
            day.vaccinations.resize(j + 1);
            for (int kind = 0; kind < 4; kind++) {
                std::vector<int> &series = day.*kinds[kind];
                // An empty series must stay empty: resize would fill it with zeros, which count as
                // observed.
                if (series.empty())
                    continue;
                series.resize(j + 1);
                if (kind != alone)
                    series[j] = -1;
            }
            return Brute(day).total();
        };
        for (int j = 0; j < steps; j++) {
            // The chance of the days before, with day j's vaccinations possible. The same
            // condition is in the numerator, so the ratio is the chance of the one count given
            // both.
            const double base = upto(j, -1);
            for (int kind = 0; kind < 4; kind++) {
                const int x = on(o.*kinds[kind], j);
                if (x < 0)
                    continue;
                const double expected = upto(j, kind) / base;
                // For "recoveries with deaths" the side is 9, so the single recovery on the third
                // day (j = 2, kind 3) is read at (4 * 2 + 3) * 9 + 1 = 100.
                EXPECT_NEAR(f.predictive[(4 * j + kind) * side + x], expected, 1e-12)
                    << o.what << ", step " << j + 1 << ", kind " << kind;
            }
        }
    }
}

// Each law is conditional on the days before only, not on the other kinds of the same day, so
// swapping the last two parts may change rounding but not the answers.
TEST(HiddenObservations, DeathsAndRecoveriesThinInEitherOrder)
{
    for (const Outbreak &o : outbreaks) {
        const Filtered first(o, true, 1), swapped(o, true, 1, true);
        EXPECT_NEAR(first.loglik, swapped.loglik, 1e-12) << o.what;
        for (std::size_t c = 0; c < first.predictive.size(); c++)
            EXPECT_NEAR(first.predictive[c], swapped.predictive[c], 1e-12) << o.what;
    }
}

TEST(HiddenObservations, CountsThatCannotHappenEndThePass)
{
    // Seven deaths on the second day from at most six infecteds.
    Outbreak o{"too many deaths", 4, 2, 0.2, 1.5, 0.4, 0.3, 1.0, {0, 0, 0}, {}, {}, {0, 7, 0},
               {}};
    const Filtered f(o, true, 1);
    // Impossible data is an answer and not a failure: the outcome is still done, loglik is minus
    // infinity and impossible gives the day counted from 1, with 0 for none.
    ASSERT_EQ(f.outcome, TIVRA_FORWARD_DONE);
    EXPECT_EQ(f.loglik, -INFINITY);
    EXPECT_EQ(f.impossible, 2);
    const std::size_t side = o.S0 + o.I0 + 1;
    EXPECT_TRUE(std::isnan(f.joint[0]));
    // The laws of the impossible day are those of the days before it; the
    // days after it are never reached.
    for (std::size_t x = 0; x < 4 * side; x++) {
        EXPECT_FALSE(std::isnan(f.predictive[4 * side + x])) << x;
        EXPECT_TRUE(std::isnan(f.predictive[2 * 4 * side + x])) << x;
    }
}

} // namespace
