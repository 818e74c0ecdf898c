/*
 * Checks the functions that compare vectors, find extremes, subtract matrices and copy
 * submatrices, mostly at their edges: empty input, NaN, signed zeros, repeated indices. Matrices
 * come from the helpers and are deleted by the test that made them, including those returned by
 * matrixdiff. Expected values are small enough to work out by hand and are compared exactly, save
 * where a square root is rounded.
 */
#include "../../src/matrix.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST(Equality, LengthBelowOneMeansEqual)
{
    int ia = 1, ib = 2;
    double da = 1.0, db = 2.0;
    // The values differ on purpose: with no element to compare, the answer must be 1 without a
    // look at them.
    for (int n : {0, -1, -100}) {
        EXPECT_EQ(ivequal(&ia, &ib, n), 1) << n;
        EXPECT_EQ(dvequal(&da, &db, n), 1) << n;
    }
}

TEST(Equality, ComparesExactlyTheFirstNElements)
{
    int a[4] = {1, 2, 3, 4};
    int b[4] = {1, 2, 3, 5};
    EXPECT_EQ(ivequal(a, b, 3), 1);
    EXPECT_EQ(ivequal(a, b, 4), 0);
    b[0] = -1;
    EXPECT_EQ(ivequal(a, b, 1), 0);

    double x[3] = {0.5, 1.0, 2.0};
    // The next double after 2.0 differs in the last bit only, so any tolerance in the comparison
    // would fail here.
    double y[3] = {0.5, 1.0, std::nextafter(2.0, 3.0)};
    EXPECT_EQ(dvequal(x, y, 2), 1);
    EXPECT_EQ(dvequal(x, y, 3), 0);
}

TEST(Equality, NotANumberNeverEqualsAndSignedZerosDo)
{
    double a[2] = {1.0, NAN};
    double b[2] = {1.0, NAN};
    EXPECT_EQ(dvequal(a, b, 2), 0);
    // Even an array compared with itself is unequal if it holds a NaN, which rules out a shortcut
    // for equal pointers or a comparison of bytes.
    EXPECT_EQ(dvequal(a, a, 2), 0);
    double pz = 0.0, nz = -0.0;
    EXPECT_EQ(dvequal(&pz, &nz, 1), 1);
}

// An input with the expected extreme and the position of its first occurrence.
struct Extreme {
    std::vector<double> v;
    double value;
    uint32_t index;
};

void expect_extreme(double (*reduce)(Vector, uint32_t, uint32_t *), const char *name,
                    const Extreme &c)
{
    std::vector<double> v = c.v;
    // The start value 99 is no valid position in these inputs, so an index that was never written
    // is noticed.
    uint32_t index = 99;
    const double got = reduce(v.data(), static_cast<uint32_t>(v.size()), &index);
    // NaN is unequal to itself, so an expected NaN needs its own check.
    if (std::isnan(c.value))
        EXPECT_TRUE(std::isnan(got)) << name << " gave " << got;
    else
        EXPECT_EQ(got, c.value) << name;
    EXPECT_EQ(index, c.index) << name;
}

TEST(MinMax, SmallestAndLargestAtTheirFirstPosition)
{
    // A NaN after the first place is passed over, as in {2, NAN, 1}, but one in first place stays
    // the result, because no later value compares smaller than it. For {0.0, -0.0} the index 0
    // shows that the two zeros count as a tie.
    const Extreme mins[] = {
        {{3, 1, 1, 2}, 1, 1},
        {{2, NAN, 1}, 1, 2},
        {{NAN, 1}, NAN, 0},
        {{4}, 4, 0},
        {{5, 5, 5}, 5, 0},
        {{0.0, -0.0}, 0.0, 0},
        {{1, -INFINITY, -INFINITY}, -INFINITY, 1},
        {{2, 3, 4, -1}, -1, 3},
    };
    for (const Extreme &c : mins)
        expect_extreme(min, "min", c);

    const Extreme maxes[] = {
        {{2, 5, 5}, 5, 1},
        {{2, NAN, 3}, 3, 2},
        {{NAN, 7}, NAN, 0},
        {{4}, 4, 0},
        {{1, 2, 3, 9}, 9, 3},
        {{-1, INFINITY, INFINITY}, INFINITY, 1},
    };
    for (const Extreme &c : maxes)
        expect_extreme(max, "max", c);
}

TEST(MinMax, EmptyVectorGivesNotANumberAtPositionZero)
{
    uint32_t index = 99;
    EXPECT_TRUE(std::isnan(min(nullptr, 0, &index)));
    EXPECT_EQ(index, 0u);
    index = 99;
    EXPECT_TRUE(std::isnan(max(nullptr, 0, &index)));
    EXPECT_EQ(index, 0u);
}

TEST(MatrixDiff, ElementwiseDifferenceInANewMatrix)
{
    Matrix A = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix B = matrix_of(2, 3, {0.5, 2, -3, 0, 10, 6});
    Matrix D = matrixdiff(A, B, 2, 3);
    ASSERT_NE(D, nullptr);
    EXPECT_NE(D[0], A[0]);
    // The rows lie one after another in a single block, which lets the loop below read all six
    // elements through D[0].
    EXPECT_EQ(D[1], D[0] + 3);
    const double expected[6] = {0.5, 0, 6, 4, -5, 0};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(D[0][i], expected[i]) << i;
    EXPECT_EQ(A[1][2], 6.0);
    EXPECT_EQ(B[1][1], 10.0);
    for (Matrix M : {A, B, D})
        delete_matrix(M);
}

TEST(MatrixDiff, ZeroDimensionGivesNull)
{
    EXPECT_EQ(matrixdiff(nullptr, nullptr, 0, 3), nullptr);
    EXPECT_EQ(matrixdiff(nullptr, nullptr, 3, 0), nullptr);
}

TEST(Ssdiff, NormOfTheDifferenceOverTheElementCount)
{
    Matrix zeros = new_zero_matrix(2, 2);
    Matrix unit = matrix_of(2, 2, {1, 1, 1, 1});
    // Four differences of 1 give sqrt(4) / 4 = 0.5; dividing by the square root of the count would
    // give 1.
    EXPECT_EQ(ssdiff(zeros, unit, 2, 2), 0.5);
    EXPECT_EQ(ssdiff(unit, unit, 2, 2), 0.0);

    // The divisor is rows * cols itself, not its square root.
    Matrix A = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix B = new_zero_matrix(2, 3);
    // The squares of 1 to 6 add up to 91.
    EXPECT_DOUBLE_EQ(ssdiff(A, B, 2, 3), std::sqrt(91.0) / 6.0);
    EXPECT_DOUBLE_EQ(ssdiff(B, A, 2, 3), std::sqrt(91.0) / 6.0);
    EXPECT_EQ(A[1][2], 6.0);
    for (Matrix M : {zeros, unit, A, B})
        delete_matrix(M);
}

TEST(Ssdiff, ReleasesItsTemporary)
{
    Matrix A = new_zero_matrix(3, 3);
    Matrix B = new_id_matrix(3);
    // Recording starts after the inputs exist and stops before the checks, so just the allocations
    // of ssdiff are counted.
    AllocRecorder rec;
    const double d = ssdiff(A, B, 3, 3);
    rec.stop();
    EXPECT_DOUBLE_EQ(d, std::sqrt(3.0) / 9.0);
    // Two allocations for one temporary matrix; both must be released again for the record to
    // balance.
    EXPECT_EQ(rec.allocations(), 2);
    EXPECT_TRUE(rec.balanced());
    delete_matrix(A);
    delete_matrix(B);
}

TEST(Ssdiff, ZeroDimensionGivesNotANumberAndAllocatesNothing)
{
    for (auto shape : {std::pair<uint32_t, uint32_t>{0, 3}, {3, 0}, {0, 0}}) {
        AllocRecorder rec;
        const double d = ssdiff(nullptr, nullptr, shape.first, shape.second);
        rec.stop();
        // An empty shape must be caught before the inputs are read, as they are null here.
        EXPECT_TRUE(std::isnan(d)) << shape.first << " x " << shape.second;
        EXPECT_EQ(rec.allocations(), 0);
    }
}

TEST(SubMatrix, ExtractGathersRowsAndColumnsByTheIndexList)
{
    Matrix M = matrix_of(3, 3, {0, 1, 2, 10, 11, 12, 20, 21, 22});
    Matrix S = new_zero_matrix(2, 2);
    int index[2] = {2, 0};
    // Cell (i, j) of S comes from M[index[i]][index[j]]: with the list {2, 0}, S[0][1] is M[2][0]
    // = 20.
    extractSubMatrix(M, 2, index, S);
    EXPECT_EQ(S[0][0], 22.0);
    EXPECT_EQ(S[0][1], 20.0);
    EXPECT_EQ(S[1][0], 2.0);
    EXPECT_EQ(S[1][1], 0.0);

    // Bit for bit, signed zeros and not-a-number payloads included.
    M[1][1] = -0.0;
    M[1][2] = std::nan("7");
    int middle[2] = {1, 2};
    extractSubMatrix(M, 2, middle, S);
    EXPECT_TRUE(std::signbit(S[0][0]));
    // Comparing bytes is needed because == is false for NaN and would not see the payload.
    EXPECT_EQ(std::memcmp(&S[0][1], &M[1][2], sizeof(double)), 0);
    delete_matrix(M);
    delete_matrix(S);
}

TEST(SubMatrix, InsertScattersAndTheLastWriteWins)
{
    Matrix M = new_zero_matrix(3, 3);
    Matrix S = matrix_of(2, 2, {1, 2, 3, 4});
    int index[2] = {2, 0};
    insertSubMatrix(S, 2, index, M);
    // The reverse of the extraction: S[0][0] = 1 goes to M[2][2] and S[0][1] = 2 to M[2][0]. Row
    // and column 1 aren't in the list and stay 0.
    const double expected[9] = {4, 0, 3, 0, 0, 0, 2, 0, 1};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(M[0][i], expected[i]) << i;

    // All four elements now land on M[1][1], and the last one in row order, 4, remains.
    int repeated[2] = {1, 1};
    insertSubMatrix(S, 2, repeated, M);
    EXPECT_EQ(M[1][1], 4.0);
    EXPECT_EQ(M[0][1], 0.0);
    EXPECT_EQ(M[1][0], 0.0);
    delete_matrix(M);
    delete_matrix(S);
}

TEST(SubMatrix, LengthBelowOneTouchesNothing)
{
    Matrix M = matrix_of(2, 2, {1, 2, 3, 4});
    Matrix S = matrix_of(2, 2, {5, 6, 7, 8});
    int index[1] = {0};
    // The index list holds one entry and both matrices hold different values, so a copy made for n
    // = 0 or -1 would show in the first cells.
    for (int n : {0, -1}) {
        extractSubMatrix(M, n, index, S);
        insertSubMatrix(S, n, index, M);
    }
    EXPECT_EQ(M[0][0], 1.0);
    EXPECT_EQ(S[0][0], 5.0);
    delete_matrix(M);
    delete_matrix(S);
}

} // namespace
