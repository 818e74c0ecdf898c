// The Monte Carlo value iteration and its starting values against the
// plain R transcription of tests/testthat/helper-policy.R, under one seed.
#include "../../src/decision.h"
#include "embedded_r.h"

#define R_NO_REMAP
#include <R.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// policy_par()'s defaults: trans_rate, dispersion, death_rate, recov_rate,
// vac_death_prob, inf_cost, vac_cost, death_cost.
struct Params {
    double trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1, recov_rate = 0.6;
    double vac_death_prob = 0.001, inf_cost = 1, vac_cost = 0.1, death_cost = 20;
};

class ValueIteration : public testing::Test {
protected:
    // Runs once before the first test of the suite, so the ref_ functions of the helper are
    // already defined in the embedded R session.
    static void SetUpTestSuite() { ASSERT_TRUE(r_source_helper("helper-policy.R")); }
};

TEST_F(ValueIteration, MatchesTheTranscription)
{
    int N = 3;
    Params p;
    double thresh = 1e-3;
    int mcits[] = {4, 400};
    int maxiter = 6;
    const int cells = (N + 1) * (N + 1);
    std::vector<double> V(cells), fraction(cells), number(cells);
    // A negative start makes the last check fail if the call leaves the count unwritten.
    int iterations = -3;
    ASSERT_TRUE(r_run("set.seed(5)"));
    newvacpolicy(&N, &p.trans_rate, &p.dispersion, &p.death_rate, &p.recov_rate,
                 &p.vac_death_prob, &p.inf_cost, &p.vac_cost, &p.death_cost, &thresh, mcits,
                 &maxiter, nullptr, V.data(), fraction.data(), number.data(), &iterations);
    // Copied now because the reference run below reseeds the generator and overwrites
    // .Random.seed.
    const std::vector<int> seed = r_integers(".Random.seed");

    // The literals repeat N, thresh, mcits and maxiter from above, so change both places together.
    ASSERT_TRUE(r_run("set.seed(5); ref <- ref_newvacpolicy(3, policy_par(), 1e-3, "
                      "c(4L, 400L), 6)"));
    // Equality is exact, so both sides must take the same draws and do their arithmetic in the
    // same order.
    EXPECT_EQ(V, r_doubles("ref$Vout"));
    EXPECT_EQ(fraction, r_doubles("ref$fracout"));
    EXPECT_EQ(number, r_doubles("ref$numout"));
    EXPECT_EQ(std::vector<int>{iterations}, r_integers("ref$iterout"));
    // The samples per state the run ended with.
    EXPECT_EQ(std::vector<int>{mcits[0]}, r_integers("ref$mcits"));
    // Equal end states show that both runs consumed the same random numbers, not just that their
    // results agree.
    EXPECT_EQ(seed, r_integers(".Random.seed"));
    EXPECT_GT(iterations, 0);
}

TEST_F(ValueIteration, StartingValuesMatchTheTranscription)
{
    const Params p;
    const int N = 5, m = 20;
    const EpiStep step{0,          0,          0,           N,
                       p.trans_rate, p.dispersion, p.death_rate, p.recov_rate,
                       p.vac_death_prob, p.inf_cost, p.vac_cost, p.death_cost};
    std::vector<int> Inext(m), Snext(m);
    std::vector<double> draws(m);
    ASSERT_TRUE(r_run("set.seed(8)"));
    // Loads the seed set in R into the C generator; PutRNGstate writes the advanced state back, or
    // .Random.seed read below would be stale.
    GetRNGstate();
    Matrix V = initializeVold(step, Inext.data(), Snext.data(), draws.data(), m);
    PutRNGstate();
    ASSERT_NE(V, nullptr);
    // V[0] starts one block of 36 doubles, copied before delete_matrix releases it.
    const std::vector<double> values(V[0], V[0] + (N + 1) * (N + 1));
    delete_matrix(V);
    const std::vector<int> seed = r_integers(".Random.seed");

    ASSERT_TRUE(r_run("set.seed(8); ref <- ref_initialize_vold(5, policy_par(), 20)"));
    // The block is laid out row by row but R stores matrices by column, hence the transpose.
    EXPECT_EQ(values, r_doubles("t(ref)"));
    EXPECT_EQ(seed, r_integers(".Random.seed"));
}

} // namespace
