/*
 * Provokes the toolkit's aborting checks inside death tests and matches the child's output against
 * the condition expected to fail. Allocation checks are reached by requesting a huge size while an
 * AllocationCap is held; the cap is built inside the death statement, so it exists in the child
 * alone. Handle checks need only null or altered pointers.
 */
#include "../../src/matrix.h"
#include "support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

// Each statement runs in a child process that the failed check aborts.
TEST(ToolkitCheckDeathTest, MatrixCreationFailures)
{
    EXPECT_DEATH(
        {
            AllocationCap cap;
            new_matrix(UINT32_MAX, 1);
        },
        check_failure("m"));
    // A single row needs just one row pointer, so that allocation succeeds and the failure moves
    // on to the element block, m[0].
    EXPECT_DEATH(
        {
            AllocationCap cap;
            new_matrix(1, UINT32_MAX);
        },
        check_failure("m[0]"));
}

TEST(ToolkitCheckDeathTest, DupMatrixHandles)
{
    // A zero dimension is accepted with a null source, but a real source must be refused.
    EXPECT_DEATH(
        {
            Matrix source = new_matrix(1, 3);
            new_dup_matrix(source, 0, 3);
        },
        check_failure("M == NULL"));
    EXPECT_DEATH(new_dup_matrix(nullptr, 2, 3), check_failure("M1 && M2"));
    EXPECT_DEATH(dup_matrix(nullptr, nullptr, 0, 0), check_failure("M1 && M2"));
    EXPECT_DEATH(
        {
            Matrix M = new_matrix(2, 2);
            dup_matrix(M, nullptr, 2, 2);
        },
        check_failure("M1 && M2"));
    // Zero rows leave nothing to copy, yet the null handle must still abort.
    EXPECT_DEATH(
        {
            Matrix M = new_matrix(2, 2);
            dup_matrix(nullptr, M, 0, 2);
        },
        check_failure("M1 && M2"));
}

TEST(ToolkitCheckDeathTest, DeleteMatrixWithoutABlock)
{
    EXPECT_DEATH(
        {
            Matrix M = new_matrix(2, 2);
            M[0] = nullptr;
            delete_matrix(M);
        },
        check_failure("*m"));
}

TEST(ToolkitCheckDeathTest, VectorAllocationFailures)
{
    EXPECT_DEATH(
        {
            AllocationCap cap;
            ones(UINT32_MAX, 1.0);
        },
        check_failure("o"));
    EXPECT_DEATH(
        {
            AllocationCap cap;
            dseq(0, 4e9, 1);
        },
        check_failure("s"));
    // The count is 2147483647 + 2147483647 + 1 = 2^32 - 1, which still fits 32 bits, so the
    // allocation is what fails.
    EXPECT_DEATH(
        {
            AllocationCap cap;
            iseq(-2147483647.0, 2147483647.0);
        },
        check_failure("s"));
}

TEST(ToolkitCheckDeathTest, IseqWithUnorderedBounds)
{
    // NAN compares false both ways, so neither an ascending nor a descending branch applies.
    EXPECT_DEATH(iseq(NAN, 1), check_failure("from > to"));
    EXPECT_DEATH(iseq(1, NAN), check_failure("from > to"));
    EXPECT_DEATH(iseq(NAN, NAN), check_failure("from > to"));
}

TEST(ToolkitCheckDeathTest, ArrayAllocationFailures)
{
    static double block[1];
    EXPECT_DEATH(
        {
            AllocationCap cap;
            new_2ddptrs(INT_MAX, 1, block);
        },
        check_failure("a"));
    EXPECT_DEATH(
        {
            AllocationCap cap;
            new_2ddarray(1, INT_MAX);
        },
        check_failure("block"));
    // One outer entry lets the first level succeed, so the second level is what fails.
    EXPECT_DEATH(
        {
            AllocationCap cap;
            new_3diarray(1, INT_MAX, 1);
        },
        check_failure("a[i]"));
    EXPECT_DEATH(
        {
            AllocationCap cap;
            new_4ddptrs(1, 1, INT_MAX, 1, block);
        },
        check_failure("a[i][j]"));
}

} // namespace
