// The faces that take the model and the start as records give the bits of
// the faces of loose numbers they stand beside, for the chain's solvers and
// for the simulator under one seed of R's generator.
#include "../../src/chain.h"
#include "../../src/records.h"
#include "../../src/simulate.h"
#include "embedded_r.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct RecordCase {
    const char *what;
    tivra_model_record model;
};

// A finite dispersion, and the Poisson and one-step limits.
const RecordCase record_cases[] = {
    {"negative binomial contacts", {0.05, 1.5, 0.3, 0.05, 1.0, 40.0, 2.0}},
    {"Poisson contacts, one-step infections", {0.03, HUGE_VAL, HUGE_VAL, 0.1, 0.5, 60.0, 1.0}},
};

// The order in which the loose faces read their packed model. The fields are taken by name, so
// this order does not lean on the layout of the record.
std::vector<double> loose(const tivra_model_record &m)
{
    return {m.trans_rate, m.dispersion, m.recov_rate, m.death_rate,
            m.vac_cost,   m.death_cost, m.inf_cost};
}

// Compares bytes, so 0.0 and -0.0 differ and a NaN equals a NaN of the same bits, where == would
// say the opposite. The sizes are compared first, which keeps memcmp inside both vectors.
template <typename T>
bool same_bits(const std::vector<T> &a, const std::vector<T> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

constexpr int N = 40;
// The whole square of 41 * 41 = 1681 cells, with state (I, S) at S * (N + 1) + I. Cells with I + S
// > N have room too, though they are no states.
constexpr int cells = (N + 1) * (N + 1);

// Sized for the square grid, with a filler of -1 that is the same for both faces, so a cell that
// neither face writes compares equal.
struct Policy {
    std::vector<double> value = std::vector<double>(cells, -1.0);
    std::vector<int> number = std::vector<int>(cells, -1);
    std::vector<double> fraction = std::vector<double>(cells, -1.0);
};

// Each solver runs through both faces with equal arguments, and the policy solved first feeds the
// later calls. The ASSERTs stop the test when a solve fails, before its output is used as input.
TEST(RecordFaces, ChainSolversGiveTheBitsOfTheLooseFaces)
{
    const double vac_fracs[] = {0.0, 0.2, 0.5};
    const int stop_threshs[] = {0, 10};
    const int infected[] = {1, 2, 5};
    for (const RecordCase &k : record_cases) {
        SCOPED_TRACE(k.what);
        const std::vector<double> packed = loose(k.model);
        Policy by_numbers, by_record;
        ASSERT_EQ(ChainPolicy(N, packed.data(), N, 2, 1, by_numbers.value.data(),
                              by_numbers.number.data(), by_numbers.fraction.data()),
                  0);
        ASSERT_EQ(ChainPolicyRecord(N, &k.model, N, 2, 1, by_record.value.data(),
                                    by_record.number.data(), by_record.fraction.data()),
                  0);
        EXPECT_TRUE(same_bits(by_numbers.value, by_record.value));
        EXPECT_EQ(by_numbers.number, by_record.number);
        EXPECT_TRUE(same_bits(by_numbers.fraction, by_record.fraction));

        // The second start fills the grid of N = 40 exactly, the first leaves part of it unused.
        for (const tivra_start_record start : {tivra_start_record{35, 3, 20, 2, 1},
                                               tivra_start_record{36, 4, -1, 1, 0}}) {
            SCOPED_TRACE(start.T);
            // One cell for each pair of 3 fractions and 2 thresholds. The fillers differ, so a
            // face that returns 0 without writing its output is caught by the comparison.
            std::vector<double> grid(6, -1.0), grid_record(6, -2.0);
            ASSERT_EQ(ExactRuleGrid(start.S0, start.I0, start.T, packed.data(),
                                    start.start_time, start.conditional, vac_fracs, 3,
                                    stop_threshs, 2, 1, 1, grid.data()),
                      0);
            ASSERT_EQ(ExactRuleGridRecord(&start, &k.model, vac_fracs, 3, stop_threshs, 2, 1, 1,
                                          grid_record.data()),
                      0);
            EXPECT_TRUE(same_bits(grid, grid_record));

            // The policy's counts on the grid of S0 + I0 = 38 or 40, which
            // the solved grid of N = 40 holds in its first rows and columns.
            const int M = start.S0 + start.I0;
            // Repacks the counts from rows of N + 1 to rows of M + 1, since the index depends on
            // the side. With M = 38, the count of S = 2, I = 3 moves from 2 * 41 + 3 = 85 to 2 *
            // 39 + 3 = 81. Cells beyond I + S = M get 0.
            std::vector<int> number;
            for (int S = 0; S <= M; S++)
                for (int I = 0; I <= M; I++)
                    number.push_back(I + S <= M ? by_numbers.number[S * (N + 1) + I] : 0);
            std::vector<double> mean(1, -1.0), mean_record(1, -2.0);
            ASSERT_EQ(ExactCountPolicy(start.S0, start.I0, start.T, packed.data(),
                                       start.start_time, start.conditional, number.data(), 1,
                                       1, mean.data()),
                      0);
            ASSERT_EQ(ExactCountPolicyRecord(&start, &k.model, number.data(), 1, 1,
                                             mean_record.data()),
                      0);
            EXPECT_TRUE(same_bits(mean, mean_record));
        }

        // From S = 20 one can vaccinate 0 to 20, hence 21 actions for each of the 3 infected
        // counts. The largest state, 20 + 5, lies within N = 40.
        const int S = 20, actions = 21;
        std::vector<double> cost(3 * actions, -1.0), cost_record(3 * actions, -2.0);
        ASSERT_EQ(ChainActionCosts(N, packed.data(), by_numbers.value.data(), S, infected, 3, N,
                                   1, 1, cost.data()),
                  0);
        // Takes the value from the loose solve as well, so that a difference can only come from
        // this face.
        ASSERT_EQ(ChainActionCostsRecord(N, &k.model, by_numbers.value.data(), S, infected, 3, N,
                                         1, 1, cost_record.data()),
                  0);
        EXPECT_TRUE(same_bits(cost, cost_record));
    }
}

// The simulator's output arrays, zero except for the first entries of S and I, which hold the
// start of 60 susceptibles and 3 infecteds. T must be at least 1 for those entries to exist.
struct Path {
    explicit Path(int T)
        : S(T), I(T), recoveries(T), deaths(T), vaccinations(T), cost(T)
    {
        S[0] = 60;
        I[0] = 3;
    }
    std::vector<int> S, I, recoveries, deaths, vaccinations;
    std::vector<double> cost;
};

TEST(RecordFaces, SimulatorGivesTheBitsOfTheLooseFace)
{
    constexpr int T = 30;
    for (const RecordCase &k : record_cases) {
        SCOPED_TRACE(k.what);
        const tivra_model_record &m = k.model;
        Path by_numbers(T), by_record(T);
        // Both runs begin from the same generator state. Without the second set.seed below, the
        // record face would go on where the first run stopped and draw another path.
        ASSERT_TRUE(r_run("set.seed(5)"));
        SimulateEpidemic(by_numbers.S.data(), by_numbers.I.data(), by_numbers.recoveries.data(),
                         by_numbers.deaths.data(), by_numbers.vaccinations.data(),
                         by_numbers.cost.data(), T, m.trans_rate, m.dispersion, m.recov_rate,
                         m.death_rate, 0.2, 10, m.vac_cost, m.death_cost, m.inf_cost, 3);
        // The state the first run leaves behind. Finding it again after the second run shows that
        // both faces drew equally from the generator, which equal paths alone would not prove.
        const std::vector<int> seed = r_integers(".Random.seed");
        ASSERT_TRUE(r_run("set.seed(5)"));
        SimulateEpidemicRecord(by_record.S.data(), by_record.I.data(),
                               by_record.recoveries.data(), by_record.deaths.data(),
                               by_record.vaccinations.data(), by_record.cost.data(), T, &m, 0.2,
                               10, 3);
        EXPECT_EQ(seed, r_integers(".Random.seed"));
        EXPECT_EQ(by_numbers.S, by_record.S);
        EXPECT_EQ(by_numbers.I, by_record.I);
        EXPECT_EQ(by_numbers.deaths, by_record.deaths);
        EXPECT_EQ(by_numbers.vaccinations, by_record.vaccinations);
        EXPECT_TRUE(same_bits(by_numbers.cost, by_record.cost));
        // A path that never moves would match trivially.
        EXPECT_GT(by_numbers.vaccinations.back(), 0);
    }
}

} // namespace
