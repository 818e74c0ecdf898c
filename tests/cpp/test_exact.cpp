// The exact pass on the grid of N = 2, solved by hand.
#include "../../src/decision.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// With recov_rate = death_rate = ln(2) / 2 an infected stays with chance
// 1/2 and a leaver dies with chance 1/2, so with death_cost 50 and inf_cost
// 4 the step cost of I infecteds is I (1/2 50 1/2 + 4) = 16.5 I.  With
// trans_rate 0.5 and dispersion 1 one infected infects a susceptible with
// chance p = 1 - 1 / 1.5 = 1/3.
//
// The pass visits (I, S) = (1, 0), (2, 0), (1, 1):
//   (1, 0): no susceptible, so every action costs 16.5 plus V(trunc(1/2), 0)
//           = V(0, 0) = 0: V = 16.5, the first action (0%) wins.
//   (2, 0): 33 plus V(trunc(2/2), 0) = V(1, 0): V = 33 + 16.5 = 49.5.
//   (1, 1): 0% leaves 1 susceptible, infected with chance 1/3, so the next
//           state is (trunc(1/2 + 1), 0) = (1, 0) with chance 1/3 and (0, 1)
//           otherwise: 16.5 + 16.5 / 3 = 22.  Any a% >= 1% leaves
//           floor(1 - a/100) = 0 susceptibles and the next state (0, 0), at
//           cost_vac = (a/100) (vac_cost + death_cost vac_death_prob), least
//           at 1%: 16.5 + 0.01 (vac_cost + 0.5).
// A cheap vaccine (vac_cost 3): 1% costs 0.035 < 5.5, V(1, 1) = 16.535.
// A dear one (vac_cost 1000): 1% costs 10.005 > 5.5, V(1, 1) = 22.
struct Case {
    const char *what;
    double vac_cost;
    double V11, fraction11;
};

TEST(ExactPass, SolvesTheGridOfTwoAsByHand)
{
    const Case cases[] = {
        {"cheap vaccine", 3.0, 16.535, 0.01},
        {"dear vaccine", 1000.0, 22.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int N = 2;
        double trans_rate = 0.5, dispersion = 1.0;
        double death_rate = 0.34657359027997264, recov_rate = death_rate;
        double vac_death_prob = 0.01, inf_cost = 4.0, vac_cost = c.vac_cost, death_cost = 50.0;
        std::vector<double> V(9, -1.0), fraction(9, -1.0), number(9, -1.0);
        int status = -3;
        exactvacpolicy(&N, &trans_rate, &dispersion, &death_rate, &recov_rate,
                       &vac_death_prob, &inf_cost, &vac_cost, &death_cost, V.data(),
                       fraction.data(), number.data(), &status);
        ASSERT_EQ(status, 0);
        // Row-major by I: element I * 3 + S.  Cells with I = 0 or I + S > 2
        // are not states the pass visits and stay 0.
        const std::vector<double> want_V = {0, 0, 0, 16.5, c.V11, 0, 49.5, 0, 0};
        const std::vector<double> want_fraction = {0, 0, 0, 0, c.fraction11, 0, 0, 0, 0};
        for (int cell = 0; cell < 9; cell++) {
            SCOPED_TRACE(cell);
            EXPECT_NEAR(V[cell], want_V[cell], 1e-12);
            EXPECT_EQ(fraction[cell], want_fraction[cell]);
            // The number vaccinated is the fraction of S = cell % 3.
            EXPECT_EQ(number[cell], want_fraction[cell] * (cell % 3));
        }
    }
}

// The outputs are optional: a pass with none still reports success.
TEST(ExactPass, RunsWithoutOutputs)
{
    int N = 2;
    double trans_rate = 0.5, dispersion = 1.0, death_rate = 0.1, recov_rate = 0.4;
    double vac_death_prob = 0.0, inf_cost = 1.0, vac_cost = 1.0, death_cost = 10.0;
    int status = -3;
    exactvacpolicy(&N, &trans_rate, &dispersion, &death_rate, &recov_rate, &vac_death_prob,
                   &inf_cost, &vac_cost, &death_cost, nullptr, nullptr, nullptr, &status);
    EXPECT_EQ(status, 0);
}

} // namespace
