/*
 * Checks the exact text that the vector and matrix printers write, in a plain form and in a form
 * that R can parse. Each call goes through `written`, which hands the printer a stream and returns
 * what arrived there as a string, so separators, line ends and digits all count. The cases cover
 * rounding, non-finite values, integer limits and shapes without elements.
 */
#include "../../src/matrix.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Printed {
    std::vector<double> values;
    std::string plain;
    std::string r_form;
};

TEST(PrintDoubleVector, PlainAndRForms)
{
    // Six decimals are fixed, whatever the size: 1e-7 comes out as 0.000000, while 1e20 is written
    // out with all its 21 digits before the point.
    const Printed cases[] = {
        {{1, 2.5}, "1.000000 2.500000\n", "c(1.000000, 2.500000)\n"},
        {{0.25}, "0.250000\n", "c(0.250000)\n"},
        {{-1.5, 0, 1e-7, 123456.7890125},
         "-1.500000 0.000000 0.000000 123456.789012\n",
         "c(-1.500000, 0.000000, 0.000000, 123456.789012)\n"},
        {{1e20}, "100000000000000000000.000000\n", "c(100000000000000000000.000000)\n"},
    };
    for (const Printed &c : cases) {
        std::vector<double> v = c.values;
        const auto n = v.size();
        // The plain printer takes an unsigned length and the R form a signed one, hence the two
        // casts.
        EXPECT_EQ(written([&](FILE *f) { printVector(v.data(), static_cast<uint32_t>(n), f); }),
                  c.plain);
        EXPECT_EQ(written([&](FILE *f) { printVectorR(v.data(), static_cast<int>(n), f); }),
                  c.r_form);
    }
}

TEST(PrintDoubleVector, NonFiniteValuesAsThePlatformWritesThem)
{
    double v[3] = {INFINITY, -INFINITY, NAN};
    char expected[64];
    // The spelling of infinity and NaN, including a sign on NaN, is left to the C library, so the
    // expected text comes from the same format instead of a literal.
    std::snprintf(expected, sizeof expected, "%.6f %.6f %.6f\n", v[0], v[1], v[2]);
    EXPECT_EQ(written([&](FILE *f) { printVector(v, 3, f); }), expected);
}

TEST(PrintIntVector, PlainAndRForms)
{
    struct Case {
        std::vector<int> values;
        std::string plain;
        std::string r_form;
    };
    // The smallest int is written as -2147483647 - 1 because 2147483648 doesn't fit an int, and
    // the minus sign is applied only afterwards.
    const Case cases[] = {
        {{3, -1, 0}, "3 -1 0\n", "c(3, -1, 0)\n"},
        {{1, 2}, "1 2\n", "c(1, 2)\n"},
        {{7}, "7\n", "c(7)\n"},
        {{-2147483647 - 1, 2147483647}, "-2147483648 2147483647\n",
         "c(-2147483648, 2147483647)\n"},
    };
    for (const Case &c : cases) {
        std::vector<int> v = c.values;
        const int n = static_cast<int>(v.size());
        EXPECT_EQ(written([&](FILE *f) { printiVector(v.data(), n, f); }), c.plain);
        EXPECT_EQ(written([&](FILE *f) { printiVectorR(v.data(), n, f); }), c.r_form);
    }
}

TEST(PrintVectors, LengthBelowOnePrintsNoElement)
{
    // The null pointer shows that no element is read. The plain form then writes nothing, not even
    // a line end, while the R form still writes a valid empty c().
    for (int n : {0, -1}) {
        EXPECT_EQ(written([&](FILE *f) { printiVector(nullptr, n, f); }), "") << n;
        EXPECT_EQ(written([&](FILE *f) { printVectorR(nullptr, n, f); }), "c()\n") << n;
        EXPECT_EQ(written([&](FILE *f) { printiVectorR(nullptr, n, f); }), "c()\n") << n;
    }
    // Only 0 is tried here: the length is unsigned, so -1 would turn into 4294967295 elements.
    EXPECT_EQ(written([](FILE *f) { printVector(nullptr, 0, f); }), "");
}

TEST(PrintMatrix, OneLinePerRow)
{
    Matrix M = matrix_of(2, 2, {1, 2, 3, 4});
    EXPECT_EQ(written([&](FILE *f) { printMatrix(M, 2, 2, f); }),
              "1.000000 2.000000\n3.000000 4.000000\n");
    Matrix column = matrix_of(3, 1, {0.5, -0.5, 2});
    EXPECT_EQ(written([&](FILE *f) { printMatrix(column, 3, 1, f); }),
              "0.500000\n-0.500000\n2.000000\n");
    Matrix wide = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(written([&](FILE *f) { printMatrix(wide, 2, 3, f); }),
              "1.000000 2.000000 3.000000\n4.000000 5.000000 6.000000\n");
    // Without rows or without columns nothing is written; two rows of no columns don't leave two
    // blank lines.
    EXPECT_EQ(written([&](FILE *f) { printMatrix(wide, 0, 3, f); }), "");
    EXPECT_EQ(written([&](FILE *f) { printMatrix(wide, 2, 0, f); }), "");
    for (Matrix X : {M, column, wide})
        delete_matrix(X);
}

TEST(PrintMatrix, RFormListsElementsByRow)
{
    Matrix M = matrix_of(2, 2, {1, 2, 3, 4});
    EXPECT_EQ(written([&](FILE *f) { printMatrixR(M, 2, 2, f); }),
              "matrix(c(1.000000, 2.000000, 3.000000, 4.000000),nrow=2,ncol=2,byrow=TRUE)\n");
    // A shape that isn't square tells row order from column order and would reveal swapped counts.
    Matrix wide = matrix_of(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(written([&](FILE *f) { printMatrixR(wide, 2, 3, f); }),
              "matrix(c(1.000000, 2.000000, 3.000000, 4.000000, 5.000000, 6.000000),"
              "nrow=2,ncol=3,byrow=TRUE)\n");
    Matrix single = matrix_of(1, 1, {-0.125});
    EXPECT_EQ(written([&](FILE *f) { printMatrixR(single, 1, 1, f); }),
              "matrix(c(-0.125000),nrow=1,ncol=1,byrow=TRUE)\n");
    for (Matrix X : {M, wide, single})
        delete_matrix(X);
}

// A null matrix is enough, since no element is read. The counts are printed as given, negative
// ones too, so the text still tells which shape was asked for.
TEST(PrintMatrix, RFormWithoutElementsKeepsTheCounts)
{
    struct Case {
        int rows, cols;
        const char *text;
    };
    const Case cases[] = {
        {0, 3, "matrix(c(),nrow=0,ncol=3,byrow=TRUE)\n"},
        {2, 0, "matrix(c(),nrow=2,ncol=0,byrow=TRUE)\n"},
        {-1, 2, "matrix(c(),nrow=-1,ncol=2,byrow=TRUE)\n"},
        {2, -5, "matrix(c(),nrow=2,ncol=-5,byrow=TRUE)\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(written([&](FILE *f) { printMatrixR(nullptr, c.rows, c.cols, f); }), c.text);
}

} // namespace
