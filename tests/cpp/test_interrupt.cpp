// A user's interrupt, pending when a long run starts, must end the run at
// its next poll with the interrupted outcome, free what the run holds (the
// sanitized build's leak check sees what it does not) and leave R sound.
#include "../../src/decision.h"
#include "../../src/simulate.h"
#include "embedded_r.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// R's flag for a pending interrupt, which R_CheckUserInterrupt() acts on;
// R's headers declare it only beside the graphics devices.
extern "C" int R_interrupts_pending;

namespace {

// Every run below does some 2^18 or more units of work, past the first poll.
class PendingInterrupt : public testing::Test {
protected:
    void SetUp() override { R_interrupts_pending = 1; }

    void TearDown() override
    {
        EXPECT_EQ(R_interrupts_pending, 0) << "the run never polled";
        R_interrupts_pending = 0;
        EXPECT_EQ(r_integers("1L + 1L"), std::vector<int>{2});
    }
};

TEST_F(PendingInterrupt, StopsTheRuleGridWithEveryCellNA)
{
    const double vac_fracs[] = {0.0, 0.5};
    const int stop_threshs[] = {0};
    std::vector<double> mean_cost(2, 0.0);
    // A finished path costs no more steps, so many paths make the work.
    const int outcome = EvaluateRuleGrid(5, 1, 2000, 0.01, 1, 0.3, 0.05, 1, 50, 2, 100000,
                                         vac_fracs, 2, stop_threshs, 1, mean_cost.data(),
                                         nullptr, 1, 1);
    EXPECT_EQ(outcome, 2);
    for (double cell : mean_cost)
        EXPECT_TRUE(std::isnan(cell));
}

TEST_F(PendingInterrupt, StopsThePolicyCosts)
{
    const int N = 6;
    const std::vector<double> fraction((N + 1) * (N + 1), 0.5);
    std::vector<double> final_cost(100000, 0.0);
    const int outcome = AdaptivePolicyCost(5, 1, 2000, 0.01, 1, 0.3, 0.05, 1, 50, 2, 100000,
                                           fraction.data(), N, final_cost.data(), 1, 1);
    EXPECT_EQ(outcome, 2);
}

// With gctorture every allocation collects, and R raises a pending
// interrupt when a collection ends: the one in storing the generator state
// after each path must stop the run, not jump past it.
TEST_F(PendingInterrupt, KeepsAnInterruptFromStoringTheGeneratorState)
{
    R_interrupts_pending = 0;
    ASSERT_TRUE(r_run("gctorture(TRUE)"));
    R_interrupts_pending = 1;
    const int N = 6;
    const std::vector<double> fraction((N + 1) * (N + 1), 0.5);
    std::vector<double> final_cost(3, 0.0);
    const int outcome = AdaptivePolicyCost(5, 1, 20, 0.01, 1, 0.3, 0.05, 1, 50, 2, 3,
                                           fraction.data(), N, final_cost.data(), 1, 1);
    const int pending = R_interrupts_pending;
    R_interrupts_pending = 0;
    ASSERT_TRUE(r_run("gctorture(FALSE)"));
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(outcome, 2);
}

TEST_F(PendingInterrupt, StopsTheValueIteration)
{
    int N = 40, mcits[] = {4, 4}, maxiter = 1000, iterations = 0;
    double trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1, recov_rate = 0.6;
    double vac_death_prob = 0, inf_cost = 1, vac_cost = 0.1, death_cost = 20, thresh = 0;
    std::vector<double> V(41 * 41), fraction(41 * 41), number(41 * 41);
    newvacpolicy(&N, &trans_rate, &dispersion, &death_rate, &recov_rate, &vac_death_prob,
                 &inf_cost, &vac_cost, &death_cost, &thresh, mcits, &maxiter, nullptr,
                 V.data(), fraction.data(), number.data(), &iterations);
    EXPECT_EQ(iterations, -2);
}

TEST_F(PendingInterrupt, StopsTheExactPass)
{
    int N = 600, status = 0;
    double trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1, recov_rate = 0.6;
    double vac_death_prob = 0, inf_cost = 1, vac_cost = 0.1, death_cost = 20;
    std::vector<double> V(601 * 601, -1.0);
    exactvacpolicy(&N, &trans_rate, &dispersion, &death_rate, &recov_rate, &vac_death_prob,
                   &inf_cost, &vac_cost, &death_cost, V.data(), nullptr, nullptr, &status);
    EXPECT_EQ(status, -2);
}

} // namespace
