// The simulator, the rule grid and the policy runs against the plain R
// transcriptions of tests/testthat, under one seed of R's generator: the
// same draws in the same order must give the same values to the bit and
// leave the generator in the same state.
#include "../../src/simulate.h"
#include "embedded_r.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The defaults shared by the tests, which change single fields. I0 and S0 add up to 63, which fits
// the policy grid up to 70.
struct Model {
    int S0 = 60;
    int I0 = 3;
    int T = 25;
    double trans_rate = 0.05;
    double dispersion = 1.5;
    double recov_rate = 0.3;
    double death_rate = 0.05;
    double vac_cost = 1;
    double death_cost = 40;
    double inf_cost = 2;
    int start_time = 4;
};

// Enough digits that R reads back the very double.
std::string exact(double x)
{
    // R spells infinity Inf, while printf writes inf, which R would take for the name of a
    // variable.
    if (std::isinf(x))
        return x > 0 ? "Inf" : "-Inf";
    char text[32];
    // Seventeen significant digits identify a double uniquely: 0.05 becomes 0.050000000000000003.
    // Fewer could hand R a neighbouring value and break the comparison to the bit.
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// The arguments every R transcription takes after the initial state.
std::string rates(const Model &m)
{
    return exact(m.trans_rate) + ", " + exact(m.dispersion) + ", " + exact(m.recov_rate) +
           ", " + exact(m.death_rate);
}

// The order is that of the transcriptions' parameters: vaccination, death, infection. The values
// are passed by position, so a swap would go unnoticed by R and show up only as differing costs.
std::string costs(const Model &m)
{
    return exact(m.vac_cost) + ", " + exact(m.death_cost) + ", " + exact(m.inf_cost);
}

struct Path {
    explicit Path(const Model &m)
        : S(m.T), I(m.T), recoveries(m.T), deaths(m.T), vaccinations(m.T), cost(m.T)
    {
        S[0] = m.S0;
        I[0] = m.I0;
    }
    std::vector<int> S, I, recoveries, deaths, vaccinations;
    std::vector<double> cost;
};

// `ref` is the name of a list in the R session, whose elements are read back one by one. The costs
// are compared with exact equality as well, without a tolerance.
void expect_path(const Path &p, const std::string &ref)
{
    EXPECT_EQ(p.S, r_integers(ref + "$S"));
    EXPECT_EQ(p.I, r_integers(ref + "$I"));
    EXPECT_EQ(p.recoveries, r_integers(ref + "$recoveries"));
    EXPECT_EQ(p.deaths, r_integers(ref + "$deaths"));
    EXPECT_EQ(p.vaccinations, r_integers(ref + "$vaccinations"));
    EXPECT_EQ(p.cost, r_doubles(ref + "$cost"));
}

// A policy whose fractions vary across the grid, so that the path meets
// several of them; the same cells in R as [I + 1, S + 1].
constexpr int policy_N = 70;

std::vector<double> policy_fractions()
{
    std::vector<double> fraction;
    for (int I = 0; I <= policy_N; I++)
        for (int S = 0; S <= policy_N; S++)
            fraction.push_back(((I * 7 + S * 3) % 11) / 10.0);
    return fraction;
}

// The formula and the bounds 0:70 repeat policy_fractions() and policy_N by hand, so all three
// must change together. R writes the remainder as %%.
const char *policy_fractions_r =
    "fraction <- outer(0:70, 0:70, function(I, S) ((I * 7 + S * 3) %% 11) / 10)";

class SeededPaths : public testing::Test {
protected:
    // Runs once before the first test of the suite and defines the transcriptions in the embedded
    // R session, where all the tests then find them.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(r_source_helper("helper-epidemic.R"));
        ASSERT_TRUE(r_source_helper("helper-exact.R"));
    }
};

TEST_F(SeededPaths, FixedRuleMatchesTheTranscription)
{
    const Model m;
    const double vac_frac = 0.2;
    const int stop_thresh = 10;
    Path p(m);
    // Both runs must start from the same seed, so it is set right before each of them; a draw from
    // R's generator in between would shift one sequence.
    ASSERT_TRUE(r_run("set.seed(1)"));
    SimulateEpidemic(p.S.data(), p.I.data(), p.recoveries.data(), p.deaths.data(),
                     p.vaccinations.data(), p.cost.data(), m.T, m.trans_rate, m.dispersion,
                     m.recov_rate, m.death_rate, vac_frac, stop_thresh, m.vac_cost,
                     m.death_cost, m.inf_cost, m.start_time);
    // The generator's state must be read here, since the next set.seed overwrites it.
    const std::vector<int> seed = r_integers(".Random.seed");

    const std::string T = std::to_string(m.T);
    // Builds the call as R source. With T = 25 the first argument reads c(60L, integer(25 - 1));
    // the L keeps the counts integers in R.
    ASSERT_TRUE(r_run("set.seed(1); ref <- ref_simulate(c(" + std::to_string(m.S0) +
                      "L, integer(" + T + " - 1)), c(" + std::to_string(m.I0) + "L, integer(" +
                      T + " - 1)), integer(" + T + "), integer(" + T + "), integer(" + T +
                      "), double(" + T + "), " + T + ", " + rates(m) + ", " + exact(vac_frac) +
                      ", " + std::to_string(stop_thresh) + ", " + costs(m) + ", " +
                      std::to_string(m.start_time) + ")"));
    expect_path(p, "ref");
    // Equal states show that both sides drew equally often. A surplus draw after the last value
    // would leave the path itself unchanged and be caught only here.
    EXPECT_EQ(seed, r_integers(".Random.seed"));
    // A path that never moves would match trivially.
    EXPECT_GT(p.vaccinations.back(), 0);
    // Guards the comparison against being empty of content: by the last entry, somebody must have
    // died or recovered.
    EXPECT_GT(p.deaths.back() + p.recoveries.back(), 0);
}

// Poisson contacts and the exit of every infected after one step take their
// limits without a draw more or less than the transcription's.
TEST_F(SeededPaths, LimitsMatchTheTranscription)
{
    // Each model moves just one parameter to its limit, so a mismatch points to that limit alone;
    // the trace below names which one failed.
    Model poisson;
    poisson.dispersion = INFINITY;
    Model reed_frost;
    reed_frost.recov_rate = INFINITY;
    for (const Model &m : {poisson, reed_frost}) {
        SCOPED_TRACE(std::isinf(m.dispersion) ? "dispersion Inf" : "recov_rate Inf");
        Path p(m);
        ASSERT_TRUE(r_run("set.seed(2)"));
        // The fraction 0.1 and the threshold 5 are written again as literals in the R call below
        // and must agree with it.
        SimulateEpidemic(p.S.data(), p.I.data(), p.recoveries.data(), p.deaths.data(),
                         p.vaccinations.data(), p.cost.data(), m.T, m.trans_rate, m.dispersion,
                         m.recov_rate, m.death_rate, 0.1, 5, m.vac_cost, m.death_cost,
                         m.inf_cost, m.start_time);
        const std::vector<int> seed = r_integers(".Random.seed");
        const std::string T = std::to_string(m.T);
        ASSERT_TRUE(r_run("set.seed(2); ref <- ref_simulate(c(" + std::to_string(m.S0) +
                          "L, integer(" + T + " - 1)), c(" + std::to_string(m.I0) +
                          "L, integer(" + T + " - 1)), integer(" + T + "), integer(" + T +
                          "), integer(" + T + "), double(" + T + "), " + T + ", " + rates(m) +
                          ", 0.1, 5, " + costs(m) + ", " + std::to_string(m.start_time) + ")"));
        expect_path(p, "ref");
        EXPECT_EQ(seed, r_integers(".Random.seed"));
        EXPECT_GT(p.recoveries.back(), 0);
    }
}

TEST_F(SeededPaths, AdaptivePolicyMatchesTheTranscription)
{
    const Model m;
    const std::vector<double> fraction = policy_fractions();
    Path p(m);
    ASSERT_TRUE(r_run("set.seed(7)"));
    // The simulator gets the flat array together with policy_N, the largest index and not the side
    // length, which is 71.
    SimulatePolicyEpidemic(p.S.data(), p.I.data(), p.recoveries.data(), p.deaths.data(),
                           p.vaccinations.data(), p.cost.data(), m.T, m.trans_rate,
                           m.dispersion, m.recov_rate, m.death_rate, fraction.data(), policy_N,
                           m.vac_cost, m.death_cost, m.inf_cost, m.start_time);
    const std::vector<int> seed = r_integers(".Random.seed");

    // Creating the fractions draws no random number, and it comes before set.seed anyway, so it
    // can't disturb the sequence.
    ASSERT_TRUE(r_run(policy_fractions_r));
    ASSERT_TRUE(r_run("set.seed(7); ref <- ref_simulate_policy(" + std::to_string(m.S0) +
                      ", " + std::to_string(m.I0) + ", " + std::to_string(m.T) + ", " +
                      rates(m) + ", fraction, " + costs(m) + ", " +
                      std::to_string(m.start_time) + ")"));
    expect_path(p, "ref");
    EXPECT_EQ(seed, r_integers(".Random.seed"));
    EXPECT_GT(p.vaccinations.back(), 0);
}

TEST_F(SeededPaths, RuleGridMatchesTheTranscription)
{
    Model m;
    m.T = 15;
    // These values are repeated as literals in the R call, c(0, 0.3) and c(5L, 80L), and must be
    // changed in both places.
    const double vac_fracs[] = {0.0, 0.3};
    const int stop_threshs[] = {5, 80};
    const int mc_reps = 4;
    // One mean per pair of rules, the fraction choosing the row: cells 0 and 1 belong to fraction
    // 0, cells 2 and 3 to fraction 0.3, each with thresholds 5 and 80.
    std::vector<double> mean_cost(4);
    ASSERT_TRUE(r_run("set.seed(3)"));
    const int outcome = EvaluateRuleGrid(
        m.S0, m.I0, m.T, m.trans_rate, m.dispersion, m.recov_rate, m.death_rate, m.vac_cost,
        m.death_cost, m.inf_cost, mc_reps, vac_fracs, 2, stop_threshs, 2, mean_cost.data(),
        nullptr, 0, m.start_time);
    const std::vector<int> seed = r_integers(".Random.seed");
    ASSERT_EQ(outcome, 0);

    ASSERT_TRUE(r_run("set.seed(3); ref <- ref_evaluate(" + std::to_string(m.S0) + ", " +
                      std::to_string(m.I0) + ", " + std::to_string(m.T) + ", " + rates(m) +
                      ", " + costs(m) + ", " + std::to_string(mc_reps) +
                      ", c(0, 0.3), c(5L, 80L), 0L, " + std::to_string(m.start_time) + ")"));
    // The core's grid is row-major, the transcription's a matrix by column.
    EXPECT_EQ(mean_cost, r_doubles("t(ref$grid)"));
    // All repetitions of all rules share one stream of draws, so rules or repetitions run in
    // another order would give other means.
    EXPECT_EQ(seed, r_integers(".Random.seed"));
    // The rule that vaccinates must cost other than the baseline.
    EXPECT_NE(mean_cost[2], mean_cost[0]);
}

TEST_F(SeededPaths, PolicyCostsMatchTheTranscription)
{
    Model m;
    m.T = 15;
    const std::vector<double> fraction = policy_fractions();
    const int mc_reps = 5;
    // One cost per repetition, compared entry by entry, so the order of the repetitions counts and
    // not just their mean.
    std::vector<double> final_cost(mc_reps);
    ASSERT_TRUE(r_run("set.seed(11)"));
    const int outcome = AdaptivePolicyCost(
        m.S0, m.I0, m.T, m.trans_rate, m.dispersion, m.recov_rate, m.death_rate, m.vac_cost,
        m.death_cost, m.inf_cost, mc_reps, fraction.data(), policy_N, final_cost.data(), 0,
        m.start_time);
    // Read before the R side seeds again, as in the tests above.
    const std::vector<int> seed = r_integers(".Random.seed");
    ASSERT_EQ(outcome, 0);

    ASSERT_TRUE(r_run(policy_fractions_r));
    ASSERT_TRUE(r_run("set.seed(11); ref <- ref_adaptive_costs(" + std::to_string(m.S0) +
                      ", " + std::to_string(m.I0) + ", " + std::to_string(m.T) + ", " +
                      rates(m) + ", fraction, " + costs(m) + ", " +
                      std::to_string(m.start_time) + ", " + std::to_string(mc_reps) +
                      ", TRUE)"));
    EXPECT_EQ(final_cost, r_doubles("ref$costs"));
    EXPECT_EQ(seed, r_integers(".Random.seed"));
}

} // namespace
