// The one-step quantities of the decision model against values worked by
// hand.  recov_rate = death_rate = ln(2) / 2 makes the chance of staying
// infected exp(-ln 2) = 1/2 and a leaver's chance of dying 1/2.
#include "../../src/decision.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double half_ln2 = 0.34657359027997264;

EpiStep step(int vac, int S, int I, double trans_rate, double dispersion)
{
    // N, vac_death_prob, inf_cost, vac_cost, death_cost
    return EpiStep{vac,      S,   I,        12,   trans_rate, dispersion,
                   half_ln2, half_ln2, 0.01, 4.0,  3.0,        50.0};
}

struct Case {
    const char *what;
    EpiStep step;
    double inf_prob, postvac_suscept, remaining_inf, cost_vac, cost_inf;
};

TEST(StepQuantities, MatchHandWorkedValues)
{
    const Case cases[] = {
        // inf_prob = 1 - (1 / (2 * 0.5 + 1))^1 = 1/2; postvac = 10 * 0.8 = 8;
        // remaining = 2 / 2 = 1; cost_vac = 3 * 10 * 0.2 + 0.2 * 50 * 0.01 * 10
        // = 6 + 1 = 7; cost_inf = (1/2) * 2 * 50 * (1/2) + 4 * 2 = 25 + 8 = 33.
        {"20% of 10 with 2 infected", step(20, 10, 2, 0.5, 1.0), 0.5, 8.0, 1.0, 7.0, 33.0},
        // inf_prob = 1 - (2 / (4 * 1.5 + 2))^2 = 1 - 1/16 = 15/16; nobody
        // vaccinated; remaining = 2; cost_inf = (1/2) * 4 * 50 * (1/2) + 16 = 66.
        {"none of 7 with 4 infected", step(0, 7, 4, 1.5, 2.0), 15.0 / 16, 7.0, 2.0, 0.0, 66.0},
        // Everybody vaccinated: postvac = 0; cost_vac = 3 * 5 + 50 * 0.01 * 5
        // = 17.5; inf_prob = 1 - 1 / (1 + 0.5) = 1/3; cost_inf = 12.5 + 4.
        {"all of 5 with 1 infected", step(100, 5, 1, 0.5, 1.0), 1.0 / 3, 0.0, 0.5, 17.5, 16.5},
        // No infecteds: no infection, nobody stays, nothing to pay for them.
        {"none infected", step(50, 8, 0, 0.5, 1.0), 0.0, 4.0, 0.0, 14.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(inf_prob(c.step), c.inf_prob);
        EXPECT_DOUBLE_EQ(postvac_suscept(c.step), c.postvac_suscept);
        EXPECT_DOUBLE_EQ(remaining_inf(c.step), c.remaining_inf);
        EXPECT_DOUBLE_EQ(cost_vac(c.step), c.cost_vac);
        EXPECT_DOUBLE_EQ(cost_inf(c.step), c.cost_inf);
    }
}

// Only the action moves postvac_suscept and cost_vac; the other three
// depend on the state alone, which the solvers rely on to compute them once
// per state.
TEST(StepQuantities, ActionMovesOnlyVaccination)
{
    const EpiStep none = step(0, 9, 3, 0.7, 1.3);
    for (int vac : {1, 37, 100}) {
        SCOPED_TRACE(vac);
        EpiStep some = none;
        some.vac = vac;
        EXPECT_EQ(inf_prob(some), inf_prob(none));
        EXPECT_EQ(remaining_inf(some), remaining_inf(none));
        EXPECT_EQ(cost_inf(some), cost_inf(none));
        EXPECT_LT(postvac_suscept(some), postvac_suscept(none));
        EXPECT_GT(cost_vac(some), cost_vac(none));
    }
}

} // namespace
