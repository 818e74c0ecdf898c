// The chain solvers: the optimum on N = 2 solved by hand, the tail cut
// against the whole binomial sums, and the same bits on one thread and three.
#include "../../src/chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// trans_rate, dispersion, recov_rate, death_rate, vac_cost, death_cost,
// inf_cost.
std::vector<double> chain_model(double trans_rate, double dispersion, double recov_rate,
                                double death_rate, double vac_cost, double death_cost,
                                double inf_cost)
{
    return {trans_rate, dispersion, recov_rate, death_rate, vac_cost, death_cost, inf_cost};
}

// With recov_rate = death_rate = ln(2) / 2 an infected leaves with chance
// 1/2 and a leaver dies with chance 1/2, so with death_cost 50 and inf_cost
// 4 a step from I infecteds costs 4 (I - I/4) + 50 I/4 = 15.5 I.  With
// trans_rate 0.5 and dispersion 1 one infected infects a susceptible with
// chance 1 - 1 / 1.5 = 1/3.  State (I, S) sits at S 3 + I.
//   (I = 0, S): no one is infected: V = 0, nobody vaccinated.
//   (1, 0): V = 15.5 + V(1, 0) / 2 (the infected stays), so V = 31.
//   (2, 0): the exits are 0, 1, 2 with chances 1/4, 1/2, 1/4:
//           V = 31 + V(2, 0) / 4 + 31 / 2, so V = 62.
//   (1, 1), u = 0: no infection (2/3) leads to (1, 1) or (0, 1) by the
//           exit, an infection (1/3) to (2, 0) or (1, 0):
//           V = 15.5 + V(1, 1) / 3 + (62 + 31) / 6, so V = 46.5.
//   (1, 1), u = 1: 15.5 + vac_cost + V(1, 0) / 2 = 31 + vac_cost.
// Vaccinating wins below vac_cost 15.5: V(1, 1) = 34 at vac_cost 3; at 20,
// or with no vaccination allowed, V(1, 1) = 46.5.
struct HandCase {
    const char *what;
    double vac_cost;
    int max_vac;
    double V11;
    int number11;
};

TEST(ChainPolicy, SolvesTheGridOfTwoAsByHand)
{
    const HandCase cases[] = {
        {"cheap vaccine", 3.0, 2, 34.0, 1},
        {"dear vaccine", 20.0, 2, 46.5, 0},
        {"cheap vaccine, none allowed", 3.0, 0, 46.5, 0},
    };
    const double half_log2 = std::log(2.0) / 2;
    for (const HandCase &h : cases) {
        SCOPED_TRACE(h.what);
        const std::vector<double> model =
            chain_model(0.5, 1.0, half_log2, half_log2, h.vac_cost, 50.0, 4.0);
        std::vector<double> value(9, -1.0), fraction(9, -1.0);
        std::vector<int> number(9, -1);
        ASSERT_EQ(ChainPolicy(2, model.data(), h.max_vac, 1, 1, value.data(), number.data(),
                              fraction.data()),
                  0);
        // Cells (I, S) with I + S > 2, at 5, 7 and 8, are no states and are
        // left as they were.
        const std::vector<double> want_value = {0, 31, 62, 0, h.V11, -1, 0, -1, -1};
        const std::vector<int> want_number = {0, 0, 0, 0, h.number11, -1, 0, -1, -1};
        for (int cell = 0; cell < 9; cell++) {
            SCOPED_TRACE(cell);
            EXPECT_NEAR(value[cell], want_value[cell], 1e-12);
            EXPECT_EQ(number[cell], want_number[cell]);
            const int S = cell / 3;
            const double want_fraction =
                want_number[cell] < 0 ? -1.0 : S > 0 ? double(want_number[cell]) / S : 0.0;
            EXPECT_EQ(fraction[cell], want_fraction);
        }
    }
}

// A spread of epidemics: a slow one with costly deaths, a fast one.
const std::vector<double> slow = chain_model(0.02, 0.5, 0.3, 0.05, 1.0, 50.0, 2.0);
const std::vector<double> fast = chain_model(0.1, 2.0, 0.2, 0.1, 3.0, 20.0, 1.0);

double relative_gap(const std::vector<double> &a, const std::vector<double> &b, int N)
{
    double gap = 0.0;
    for (int S = 0; S <= N; S++)
        for (int I = 0; I <= N - S; I++) {
            const double x = a[S * (N + 1) + I], y = b[S * (N + 1) + I];
            if (y != 0.0)
                gap = std::max(gap, std::abs(x / y - 1.0));
            else
                EXPECT_EQ(x, 0.0);
        }
    return gap;
}

struct Policy {
    std::vector<double> value, fraction;
    std::vector<int> number;
    int status;
};

Policy solve(int N, const std::vector<double> &model, int threads, int truncate)
{
    const std::size_t cells = static_cast<std::size_t>(N + 1) * (N + 1);
    Policy p{std::vector<double>(cells), std::vector<double>(cells), std::vector<int>(cells), -1};
    p.status = ChainPolicy(N, model.data(), N, threads, truncate, p.value.data(),
                           p.number.data(), p.fraction.data());
    return p;
}

TEST(ChainPolicy, TailCutAgreesWithTheWholeSums)
{
    for (const auto *model : {&slow, &fast}) {
        const int N = 150;
        const Policy cut = solve(N, *model, 1, 1), whole = solve(N, *model, 1, 0);
        ASSERT_EQ(cut.status, 0);
        ASSERT_EQ(whole.status, 0);
        EXPECT_LT(relative_gap(cut.value, whole.value, N), 1e-12);
        EXPECT_EQ(cut.number, whole.number);
        EXPECT_GT(*std::max_element(cut.number.begin(), cut.number.end()), 0);
    }
}

// The sliding minimum against a scan over every count, on models whose
// counts tie or differ in their last bits only (no vaccination cost; a
// reward for vaccinating and nothing else to pay), under capacities.
TEST(ChainPolicy, SlidingMinimumGivesTheBitsOfAScan)
{
    const std::vector<double> models[] = {
        slow, chain_model(0.02, 0.5, 0.3, 0.05, 0.0, 50.0, 2.0),
        chain_model(0.0, 0.20555882740021192, 0.0, 0.55364213465712964, -0.30545276333577931,
                    0.0, 0.0)};
    const int N = 50;
    const std::size_t cells = static_cast<std::size_t>(N + 1) * (N + 1);
    for (const auto &model : models) {
        for (int max_vac : {N, 2, 7}) {
            SCOPED_TRACE(max_vac);
            Policy fast_min{std::vector<double>(cells), std::vector<double>(cells),
                            std::vector<int>(cells), -1};
            Policy scan = fast_min;
            fast_min.status = ChainPolicy(N, model.data(), max_vac, 3, 1, fast_min.value.data(),
                                          fast_min.number.data(), fast_min.fraction.data());
            scan.status = ChainPolicyScan(N, model.data(), max_vac, 1, 1, scan.value.data(),
                                          scan.number.data(), scan.fraction.data());
            ASSERT_EQ(fast_min.status, 0);
            ASSERT_EQ(scan.status, 0);
            EXPECT_EQ(fast_min.number, scan.number);
            // Bits, not values: 0.0 == -0.0, and a NaN equals nothing.
            EXPECT_EQ(0, std::memcmp(fast_min.value.data(), scan.value.data(),
                                     cells * sizeof(double)));
        }
    }
}

const double vac_fracs[] = {0.0, 0.1, 0.35, 1.0};
const int stop_threshs[] = {0, 15, 30, 50};

// The grid from S0 = 60, I0 = 3, over 30 steps from step 2 and to the end,
// conditioned on take-off or not.
std::vector<double> grid(const std::vector<double> &model, int T, int conditional,
                         int threads, int truncate)
{
    std::vector<double> mean_cost(16, -1.0);
    EXPECT_EQ(ExactRuleGrid(60, 3, T, model.data(), 2, conditional, vac_fracs, 4,
                            stop_threshs, 4, threads, truncate, mean_cost.data()),
              0);
    return mean_cost;
}

double follow(const std::vector<double> &model, const std::vector<int> &number, int T,
              int threads, int truncate)
{
    double mean = -1.0;
    EXPECT_EQ(ExactCountPolicy(60, 3, T, model.data(), 2, 1, number.data(), threads,
                               truncate, &mean),
              0);
    return mean;
}

TEST(ExactEvaluation, TailCutAgreesWithTheWholeSums)
{
    for (const auto *model : {&slow, &fast}) {
        const Policy pol = solve(63, *model, 1, 1);
        for (int T : {30, -1}) {
            SCOPED_TRACE(T);
            for (int conditional : {0, 1}) {
                const std::vector<double> cut = grid(*model, T, conditional, 1, 1),
                                          whole = grid(*model, T, conditional, 1, 0);
                for (int cell = 0; cell < 16; cell++)
                    EXPECT_LT(std::abs(cut[cell] / whole[cell] - 1.0), 1e-12) << cell;
            }
            const double cut = follow(*model, pol.number, T, 1, 1),
                         whole = follow(*model, pol.number, T, 1, 0);
            EXPECT_LT(std::abs(cut / whole - 1.0), 1e-12);
        }
    }
}

TEST(ChainSolvers, GiveTheSameBitsOnOneThreadAndThree)
{
    for (const auto *model : {&slow, &fast}) {
        const Policy one = solve(200, *model, 1, 1), three = solve(200, *model, 3, 1);
        ASSERT_EQ(three.status, 0);
        EXPECT_EQ(one.value, three.value);
        EXPECT_EQ(one.number, three.number);
        EXPECT_EQ(one.fraction, three.fraction);
        const Policy pol = solve(63, *model, 1, 1);
        for (int T : {30, -1}) {
            SCOPED_TRACE(T);
            EXPECT_EQ(grid(*model, T, 1, 1, 1), grid(*model, T, 1, 3, 1));
            EXPECT_EQ(follow(*model, pol.number, T, 1, 1), follow(*model, pol.number, T, 3, 1));
        }
    }
}

} // namespace
