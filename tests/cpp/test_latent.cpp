// The chain with a latent class: a grid of one person solved by hand, the
// same bits on one thread and four, the sliding minimum against a scan over
// every count, and the cost of the cheapest action of a state equal to its
// value to the bit.
#include "../../src/latent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

std::size_t cell(int N, int I, int S, int E)
{
    const std::size_t side = static_cast<std::size_t>(N) + 1;
    return (static_cast<std::size_t>(E) * side + S) * side + I;
}

// With recov_rate = death_rate = ln(2) / 2 an infected leaves with chance
// 1/2 and dies with chance 1/4, so with inf_cost 4 and death_cost 50 a step
// from one infected costs 15.5 and V(0, 0, 1) = 15.5 + V(0, 0, 1) / 2 = 31.
// The exposed person turns infectious sooner or later and costs nothing
// before: V(0, 1, 0) = V(0, 0, 1) whatever the latent rate.
TEST(LatentChainPolicy, SolvesTheGridOfOneAsByHand)
{
    const double half = std::log(2.0) / 2;
    for (double latent_rate : {0.2, 1.0, HUGE_VAL}) {
        const std::vector<double> model{0.5, 1.0, half, half, 1.0, 50.0, 4.0, latent_rate};
        std::vector<double> value(8, -1.0);
        std::vector<int> number(8, -1);
        ASSERT_EQ(LatentChainPolicy(1, model.data(), 1, 1, 1, value.data(), number.data()), 0);
        EXPECT_DOUBLE_EQ(value[cell(1, 1, 0, 0)], 31.0);
        EXPECT_DOUBLE_EQ(value[cell(1, 0, 0, 1)], 31.0);
        EXPECT_EQ(value[cell(1, 0, 1, 0)], 0.0);
        EXPECT_EQ(number[cell(1, 0, 1, 0)], 0);
    }
}

struct Solved {
    std::vector<double> value;
    std::vector<int> number;
};

Solved solve(int N, const std::vector<double> &model, int threads)
{
    const std::size_t cells = cell(N, 0, 0, N + 1);
    Solved s{std::vector<double>(cells, -1.0), std::vector<int>(cells, -1)};
    EXPECT_EQ(LatentChainPolicy(N, model.data(), N, threads, 1, s.value.data(), s.number.data()),
              0);
    return s;
}

TEST(LatentChainPolicy, SameBitsOnOneThreadAndFour)
{
    const std::vector<double> model{0.08, 1.0, 0.3, 0.05, 1.0, 40.0, 2.0, 0.3};
    const Solved one = solve(25, model, 1), four = solve(25, model, 4);
    EXPECT_EQ(one.value, four.value);
    EXPECT_EQ(one.number, four.number);
}

// Models whose counts tie or differ in their last bits only (no vaccination
// cost; a reward for vaccinating, with or without anything else to pay; a
// latent period of one step), under capacities, on one thread and three.
// The rewards with small costs keep near ties that only the near list of
// the sliding minimum resolves.
struct ScanCase {
    int N;
    int max_vac;
    std::vector<double> model;
};

TEST(LatentChainPolicy, SlidingMinimumGivesTheBitsOfAScan)
{
    const std::vector<double> ties{0.02, 0.5, 0.3, 0.05, 0.0, 50.0, 2.0, 0.2};
    const std::vector<double> one_step{0.1, HUGE_VAL, 0.4, 0.1, 0.0, 30.0, 2.0, HUGE_VAL};
    const std::vector<double> reward{0.0, 0.20555882740021192, 0.0, 0.55364213465712964,
                                     -0.30545276333577931, 0.0, 0.0, 0.5};
    const ScanCase cases[] = {
        {24, 24, {0.08, 1.0, 0.3, 0.05, 1.0, 40.0, 2.0, 0.3}},
        {24, 24, ties},
        {24, 2, ties},
        {24, 7, one_step},
        {24, 24, reward},
        {24, 7, reward},
        {14, 14,
         {0.021696476114055424, 1.4387307415330215, 0.27968163857453693, 0.16124466657707862,
          -0.78481630133707003, 2.973887960008716, 0.0, 0.14164527027158547}},
        {14, 6,
         {0.0043151835371399681, HUGE_VAL, 0.072677269614459222, 0.096055290637155108,
          -7.8954138323282148, 0.0, 0.0, 0.27399722039944086}},
        {14, 5,
         {0.0, 0.89854630586364903, 0.32357093581505209, 0.044328917076222309,
          -0.18047707278672331, 4.5430297228813101, 0.0, 0.56386326171060397}},
    };
    for (const ScanCase &k : cases) {
        const std::size_t cells = cell(k.N, 0, 0, k.N + 1);
        for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "N " << k.N << ", max_vac " << k.max_vac
                                            << ", vac_cost " << k.model[4] << ", threads "
                                            << threads);
            Solved fast{std::vector<double>(cells, -1.0), std::vector<int>(cells, -1)};
            Solved scan = fast;
            ASSERT_EQ(LatentChainPolicy(k.N, k.model.data(), k.max_vac, threads, 1,
                                        fast.value.data(), fast.number.data()),
                      0);
            ASSERT_EQ(LatentChainPolicyScan(k.N, k.model.data(), k.max_vac, 1, 1,
                                            scan.value.data(), scan.number.data()),
                      0);
            EXPECT_EQ(fast.number, scan.number);
            // Bits, not values: 0.0 == -0.0, and a NaN equals nothing.
            EXPECT_EQ(0, std::memcmp(fast.value.data(), scan.value.data(),
                                     cells * sizeof(double)));
            EXPECT_GT(*std::max_element(fast.number.begin(), fast.number.end()), 0);
        }
    }
}

TEST(LatentActionCosts, CheapestActionCostsTheValueToTheBit)
{
    const int N = 20;
    const std::vector<double> model{0.1, 1.5, 0.25, 0.05, 1.0, 40.0, 2.0, 0.4};
    const Solved pol = solve(N, model, 2);
    const int states[][3] = {{12, 3, 2}, {5, 0, 4}, {8, 6, 0}, {15, 0, 0}, {0, 2, 3}};
    for (const auto &st : states) {
        const int S = st[0], E = st[1], I = st[2];
        std::vector<double> cost(S + 1);
        ASSERT_EQ(LatentActionCosts(N, model.data(), pol.value.data(), S, E, I, N, 1,
                                    cost.data()),
                  0);
        const auto best = std::min_element(cost.begin(), cost.end());
        EXPECT_EQ(*best, pol.value[cell(N, I, S, E)]) << S << " " << E << " " << I;
        EXPECT_EQ(best - cost.begin(), pol.number[cell(N, I, S, E)]) << S << " " << E << " " << I;
    }
}

} // namespace
