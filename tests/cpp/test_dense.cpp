/*
 * Exercises the matrix, vector and sequence routines on small inputs whose results can be checked
 * exactly. Matrices are filled with their own element numbers and read back, which exposes wrong
 * layout, missed elements and shared storage. AllocRecorder brackets individual calls to count and
 * identify allocations and releases, and it is stopped before the expectations so that the test
 * framework's own memory use stays out of the counts. AllocationCap makes large requests fail.
 * Results are released by the test that made them, with delete_matrix for matrices and std::free
 * for vectors.
 */
#include "../../src/matrix.h"
#include "support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Shape {
    uint32_t rows;
    uint32_t cols;
};

// Writes r * cols + k into element (r, k), through the row pointers.
void number_elements(Matrix M, Shape s, double offset = 0.0)
{
    for (uint32_t r = 0; r < s.rows; r++)
        for (uint32_t k = 0; k < s.cols; k++)
            M[r][k] = offset + r * s.cols + k;
}

// Reads the elements as one flat run from M[0], so it passes only if the rows are contiguous and
// in row-major order: in a 3 x 4 matrix, M[1][2] must turn up as element 6. The ASSERT leaves this
// helper at the first mismatch, but the calling test carries on.
void expect_numbered(Matrix M, Shape s, double offset = 0.0)
{
    for (uint32_t i = 0; i < s.rows * s.cols; i++)
        ASSERT_EQ(M[0][i], offset + i) << "element " << i;
}

// Compares bytes, not values, because -0.0 == 0.0 holds and an ordinary comparison would let a
// negative zero through.
bool all_bits_clear(const double *v, std::size_t n)
{
    const std::vector<double> zeros(n, 0.0);
    return std::memcmp(v, zeros.data(), n * sizeof(double)) == 0;
}

TEST(NewMatrix, ZeroDimensionGivesNullAndAllocatesNothing)
{
    struct Case {
        const char *call;
        Matrix (*make)();
    };
    // The lambdas capture nothing, so they convert to the plain function pointer in make; call
    // carries the text that names the failing case.
    const Case cases[] = {
        {"new_matrix(0, 5)", [] { return new_matrix(0, 5); }},
        {"new_matrix(5, 0)", [] { return new_matrix(5, 0); }},
        {"new_zero_matrix(0, 5)", [] { return new_zero_matrix(0, 5); }},
        {"new_zero_matrix(5, 0)", [] { return new_zero_matrix(5, 0); }},
        {"new_id_matrix(0)", [] { return new_id_matrix(0); }},
        {"new_dup_matrix(NULL, 0, 3)", [] { return new_dup_matrix(nullptr, 0, 3); }},
        {"new_dup_matrix(NULL, 3, 0)", [] { return new_dup_matrix(nullptr, 3, 0); }},
    };
    for (const Case &c : cases) {
        AllocRecorder rec;
        Matrix M = c.make();
        rec.stop();
        EXPECT_EQ(M, nullptr) << c.call;
        EXPECT_EQ(rec.allocations(), 0) << c.call;
    }
}

TEST(NewMatrix, RowPointersStrideOneRowMajorBlockOfTwoAllocations)
{
    // Besides ordinary shapes, the list has a single element, a single row and a single column,
    // and both 3 x 4 and 4 x 3, so that a mix-up of rows and columns shows.
    for (Shape s : {Shape{1, 1}, Shape{1, 7}, Shape{3, 4}, Shape{5, 1}, Shape{4, 3}}) {
        SCOPED_TRACE(testing::Message() << s.rows << " x " << s.cols);
        AllocRecorder rec;
        Matrix M = new_matrix(s.rows, s.cols);
        rec.stop();
        ASSERT_NE(M, nullptr);
        // One allocation is for the row pointers and the other for the elements.
        EXPECT_EQ(rec.allocations(), 2);
        EXPECT_TRUE(rec.allocated(M));
        EXPECT_TRUE(rec.allocated(M[0]));
        for (uint32_t r = 0; r < s.rows; r++)
            EXPECT_EQ(M[r] - M[0], static_cast<std::ptrdiff_t>(r * s.cols));
        number_elements(M, s);
        expect_numbered(M, s);

        // The block's address has to be saved now, since M[0] cannot be read once the matrix is
        // deleted.
        double *const block = M[0];
        AllocRecorder release;
        delete_matrix(M);
        release.stop();
        EXPECT_EQ(release.releases(), 2);
        EXPECT_TRUE(release.released(M));
        EXPECT_TRUE(release.released(block));
    }
}

TEST(Filling, ZeroMatrixHoldsPositiveZeroEverywhere)
{
    Matrix fresh = new_zero_matrix(3, 4);
    EXPECT_TRUE(all_bits_clear(fresh[0], 12));
    delete_matrix(fresh);

    Matrix M = new_matrix(3, 4);
    // The numbers from -5 to 6 are there to be overwritten; fresh memory might happen to be zero
    // already and prove nothing.
    number_elements(M, {3, 4}, -5.0);
    zero(M, 3, 4);
    EXPECT_TRUE(all_bits_clear(M[0], 12));
    delete_matrix(M);
}

TEST(Filling, IdentityOverwritesEveryElementThenTheDiagonal)
{
    Matrix made = new_id_matrix(3);
    Matrix reset = new_matrix(3, 3);
    // Starts from 7 to 15, so an off-diagonal element that id() fails to clear is caught.
    number_elements(reset, {3, 3}, 7.0);
    id(reset, 3);
    for (Matrix M : {made, reset})
        for (uint32_t r = 0; r < 3; r++)
            for (uint32_t k = 0; k < 3; k++)
                EXPECT_EQ(M[r][k], r == k ? 1.0 : 0.0) << r << "," << k;
    delete_matrix(made);
    delete_matrix(reset);
}

// With either dimension zero there are no elements to fill, so even M[0][0] must keep its number.
TEST(Filling, ZeroColumnsOrRowsTouchNothing)
{
    Matrix M = new_matrix(2, 3);
    number_elements(M, {2, 3}, 1.0);
    zero(M, 2, 0);
    zero(M, 0, 3);
    id(M, 0);
    expect_numbered(M, {2, 3}, 1.0);
    delete_matrix(M);
}

TEST(Copying, DupMatrixCopiesEveryElement)
{
    Matrix src = new_matrix(3, 2);
    Matrix dst = new_zero_matrix(3, 2);
    // The half offset makes every source value differ from the zeros already in dst, the first
    // element included.
    number_elements(src, {3, 2}, 0.5);
    dup_matrix(dst, src, 3, 2);
    expect_numbered(dst, {3, 2}, 0.5);
    delete_matrix(src);
    delete_matrix(dst);
}

TEST(Copying, NewDupMatrixIsAnIndependentCopy)
{
    Matrix src = new_matrix(2, 3);
    number_elements(src, {2, 3});
    Matrix copy = new_dup_matrix(src, 2, 3);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy[0], src[0]);
    EXPECT_EQ(copy[1], copy[0] + 3);
    // Renumbering the source after the copy would show up as 100 to 105 in the copy if the two
    // shared storage.
    number_elements(src, {2, 3}, 100.0);
    expect_numbered(copy, {2, 3});
    delete_matrix(src);
    delete_matrix(copy);
}

// The element blocks change owner while the row pointer arrays stay with their handles, so every
// row pointer has to be rebuilt. With 4 columns, row 2 must point 2 * 4 = 8 elements into the
// block received.
TEST(SwapMatrix, ExchangesBlocksAndRelinksRows)
{
    Matrix A = new_matrix(3, 4);
    Matrix B = new_matrix(3, 4);
    number_elements(A, {3, 4}, 0.0);
    number_elements(B, {3, 4}, 100.0);
    double *const blockA = A[0];
    double *const blockB = B[0];
    Matrix const rowsA = A;

    swap_matrix(A, B, 3, 4);
    EXPECT_EQ(A, rowsA);
    EXPECT_EQ(A[0], blockB);
    EXPECT_EQ(A[2], blockB + 8);
    EXPECT_EQ(B[0], blockA);
    EXPECT_EQ(B[2], blockA + 8);
    for (uint32_t r = 0; r < 3; r++)
        for (uint32_t k = 0; k < 4; k++) {
            EXPECT_EQ(A[r][k], 100.0 + r * 4 + k);
            EXPECT_EQ(B[r][k], r * 4.0 + k);
        }

    // A second swap must undo the first, in the row pointers as well as in the values.
    swap_matrix(A, B, 3, 4);
    EXPECT_EQ(A[0], blockA);
    EXPECT_EQ(A[2], blockA + 8);
    EXPECT_EQ(B[0], blockB);
    EXPECT_EQ(B[2], blockB + 8);
    expect_numbered(A, {3, 4}, 0.0);
    expect_numbered(B, {3, 4}, 100.0);

    // Swapping a matrix with itself must leave its block, rows and values as they were.
    swap_matrix(A, A, 3, 4);
    EXPECT_EQ(A[0], blockA);
    EXPECT_EQ(A[2], blockA + 8);
    expect_numbered(A, {3, 4}, 0.0);

    AllocRecorder rec;
    delete_matrix(A);
    delete_matrix(B);
    rec.stop();
    EXPECT_TRUE(rec.released(blockA));
    EXPECT_TRUE(rec.released(blockB));
    // Two row pointer arrays and two blocks make four releases, so the swaps neither lost a block
    // nor left one owned twice.
    EXPECT_EQ(rec.releases(), 4);
}

TEST(NullHandles, ZeroIdSwapAndDeleteIgnoreThem)
{
    Matrix M = new_matrix(2, 2);
    number_elements(M, {2, 2}, 3.0);
    // Kept to show that a swap with one null side leaves the other matrix with its own block and
    // values.
    double *const block = M[0];
    zero(nullptr, 2, 2);
    id(nullptr, 2);
    swap_matrix(nullptr, M, 2, 2);
    swap_matrix(M, nullptr, 2, 2);
    delete_matrix(nullptr);
    EXPECT_EQ(M[0], block);
    expect_numbered(M, {2, 2}, 3.0);

    Vector v = new_vector(1);
    Vector const kept = v;
    swap_vector(nullptr, &v);
    swap_vector(&v, nullptr);
    EXPECT_EQ(v, kept);
    std::free(v);
    delete_matrix(M);
}

TEST(NewMatrix, ShapeBeyondThirtyTwoBitElementCountFailsTheBlockCheck)
{
    // 65536 x 65536 is 2^32 elements: the product wraps to 0 in 32 bits.
    EXPECT_DEATH(new_matrix(65536, 65536), check_failure("m[0]"));
}

// The zero-length rules differ by routine: the first three calls return null, while new_ivector,
// ones and new_zero_ivector return a non-null pointer. A caller therefore cannot take null as the
// sign of an empty vector throughout.
TEST(Vectors, EmptyLengthResults)
{
    EXPECT_EQ(new_vector(0), nullptr);
    EXPECT_EQ(new_zero_vector(0), nullptr);
    double one = 1.0;
    EXPECT_EQ(new_dup_vector(&one, 0), nullptr);

    // These hand back a real block, which the caller frees.
    IntVector iv = new_ivector(0);
    Vector o = ones(0, 4.0);
    IntVector ziv = new_zero_ivector(0);
    EXPECT_NE(iv, nullptr);
    EXPECT_NE(o, nullptr);
    EXPECT_NE(ziv, nullptr);
    std::free(iv);
    std::free(o);
    std::free(ziv);
}

// INT_MIN is included because it has no positive counterpart in int, so negating the length would
// overflow.
TEST(Vectors, NegativeIntLengthYieldsNullAndWritesNothing)
{
    for (int n : {-1, -3, INT_MIN}) {
        EXPECT_EQ(new_ivector(n), nullptr) << n;
        EXPECT_EQ(new_zero_ivector(n), nullptr) << n;
    }
}

TEST(Vectors, FillAndCopy)
{
    Vector o = ones(3, 2.5);
    EXPECT_EQ(o[0], 2.5);
    EXPECT_EQ(o[1], 2.5);
    EXPECT_EQ(o[2], 2.5);

    Vector z = new_zero_vector(4);
    EXPECT_TRUE(all_bits_clear(z, 4));

    // Copies two of the three elements: the length argument decides, not the size of the source.
    Vector d = new_dup_vector(o, 2);
    EXPECT_NE(d, o);
    EXPECT_EQ(d[0], 2.5);
    EXPECT_EQ(d[1], 2.5);

    double src[4] = {1.0, -2.0, 3.5, 4.0};
    // Only three of the four elements are copied, so z[3] must keep its earlier zero; zeroing two
    // afterwards must likewise spare z[2].
    dupv(z, src, 3);
    EXPECT_EQ(z[0], 1.0);
    EXPECT_EQ(z[1], -2.0);
    EXPECT_EQ(z[2], 3.5);
    EXPECT_EQ(z[3], 0.0);
    zerov(z, 2);
    EXPECT_TRUE(all_bits_clear(z, 2));
    EXPECT_EQ(z[2], 3.5);

    IntVector zi = new_zero_ivector(5);
    const int zeros[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(zi, zeros, sizeof zeros), 0);
    int isrc[3] = {7, -8, 9};
    dupiv(zi, isrc, 3);
    EXPECT_EQ(zi[0], 7);
    EXPECT_EQ(zi[1], -8);
    EXPECT_EQ(zi[2], 9);
    EXPECT_EQ(zi[3], 0);

    for (Vector v : {o, z, d})
        std::free(v);
    std::free(zi);
}

// A negative length must count as nothing to copy, not turn into a huge unsigned size.
TEST(Vectors, DupivWithLengthBelowOneCopiesNothing)
{
    int dest[2] = {11, 12};
    int src[2] = {-1, -2};
    for (int n : {0, -2}) {
        dupiv(dest, src, n);
        EXPECT_EQ(dest[0], 11) << n;
        EXPECT_EQ(dest[1], 12) << n;
    }
}

// The lengths differ on purpose, 2 and 3. Exchanging the pointers works regardless, and a[2] can
// be read only because a now points at the longer vector.
TEST(Vectors, SwapVectorExchangesPointersOnly)
{
    Vector a = ones(2, 1.0);
    Vector b = ones(3, 2.0);
    Vector const oldA = a;
    Vector const oldB = b;
    swap_vector(&a, &b);
    EXPECT_EQ(a, oldB);
    EXPECT_EQ(b, oldA);
    EXPECT_EQ(a[2], 2.0);
    EXPECT_EQ(b[1], 1.0);
    std::free(a);
    std::free(b);
}

TEST(Vectors, FailedAllocationGivesNull)
{
    AllocationCap cap;
    double one = 1.0;
    EXPECT_EQ(new_vector(UINT32_MAX), nullptr);
    EXPECT_EQ(new_zero_vector(UINT32_MAX), nullptr);
    // The source is never read when there is nowhere to copy it.
    EXPECT_EQ(new_dup_vector(&one, UINT32_MAX), nullptr);
    EXPECT_EQ(new_ivector(INT_MAX), nullptr);
    EXPECT_EQ(new_zero_ivector(INT_MAX), nullptr);
}

// Unlike a plain block of zeros, the result must also have its row pointers set: row r starts r *
// 4 elements after M[0].
TEST(TryNewZeroMatrix, ZeroFilledRowsOverOneBlock)
{
    const Shape s{3, 4};
    Matrix M = try_new_zero_matrix(s.rows, s.cols);
    ASSERT_NE(M, nullptr);
    EXPECT_TRUE(all_bits_clear(M[0], s.rows * s.cols));
    for (uint32_t r = 1; r < s.rows; r++)
        EXPECT_EQ(M[r], M[0] + r * s.cols);
    delete_matrix(M);
}

TEST(TryNewZeroMatrix, FailureGivesNullInsteadOfAnAssertion)
{
    EXPECT_EQ(try_new_zero_matrix(0, 4), nullptr);
    EXPECT_EQ(try_new_zero_matrix(4, 0), nullptr);
    // Beyond 32-bit element counts, and beyond what the cap lets through.
    EXPECT_EQ(try_new_zero_matrix(UINT32_MAX, 2), nullptr);
    // The product 65536 * 65535 = 4294901760 still fits 32 bits, so the request gets past the
    // element count limit and needs the cap to fail. The calls above must return null without it.
    AllocationCap cap;
    EXPECT_EQ(try_new_zero_matrix(65536, 65535), nullptr);
}

TEST(TryMatrixView, RowPointersOverTheCallersBlock)
{
    double block[6] = {0, 1, 2, 3, 4, 5};
    Matrix view = try_matrix_view(3, 2, block);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], block);
    // Row 2 starts at block + 2 * 2, so its second element is block[5].
    EXPECT_EQ(view[2][1], 5.0);
    // Releases the row pointers alone; the elements sit on this test's stack and must not be
    // passed to free.
    rm_2ddptrs(view);
    EXPECT_EQ(try_matrix_view(0, 2, block), nullptr);
    EXPECT_EQ(try_matrix_view(3, 2, nullptr), nullptr);
}

// The sequence holds exactly the expected elements: its allocation was
// sized for them and no more.
template <typename T>
void expect_sequence(const T *s, const std::vector<T> &expected, const AllocRecorder &rec)
{
    ASSERT_NE(s, nullptr);
    // Relies on the recorder having covered just the call that built the sequence, so that the
    // last request is the sequence itself.
    EXPECT_EQ(rec.last_request(), expected.size() * sizeof(T));
    for (std::size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(s[i], expected[i]) << "element " << i;
}

struct DoubleSequence {
    double from, to, by;
    std::vector<double> expected;
};

TEST(Dseq, WorkedExamples)
{
    // The step loses its fraction and its sign: 2.9 steps by 2, and the bounds alone set the
    // direction. The bounds keep their fractions: from -1 to -7.5 by 2 the distance 6.5 holds
    // three whole steps, which gives four elements ending at -7.
    const DoubleSequence cases[] = {
        {0, 10, 3, {0, 3, 6, 9}},
        {0, 10, 2.9, {0, 2, 4, 6, 8, 10}},
        {1.5, 4.2, 1, {1.5, 2.5, 3.5}},
        {0, 10, -3, {0, 3, 6, 9}},
        {10, 0, 3, {10, 7, 4, 1}},
        {10, 0, -3, {10, 7, 4, 1}},
        {2, 2, 1, {2}},
        {-1, -7.5, 2, {-1, -3, -5, -7}},
    };
    for (const DoubleSequence &c : cases) {
        SCOPED_TRACE(testing::Message() << "dseq(" << c.from << ", " << c.to << ", " << c.by << ")");
        AllocRecorder rec;
        Vector s = dseq(c.from, c.to, c.by);
        rec.stop();
        expect_sequence(s, c.expected, rec);
        std::free(s);
    }
}

TEST(Dseq, ElementsAccumulateFromTheirPredecessor)
{
    // 0.001 + 1 + 1 + 1 + 1 rounds differently from 0.001 + 4.
    for (double to : {5.0, -5.0}) {
        SCOPED_TRACE(to);
        const double step = to > 0 ? 1.0 : -1.0;
        // Going up, the distance 4.999 holds four whole steps and gives 5 elements; going down,
        // 5.001 holds five and gives 6.
        const uint32_t count = to > 0 ? 5 : 6;
        Vector s = dseq(0.001, to, 1);
        ASSERT_NE(s, nullptr);
        double expected = 0.001;
        for (uint32_t i = 0; i < count; i++) {
            EXPECT_EQ(s[i], expected) << "element " << i;
            expected += step;
        }
        // Proves that the example can tell the two methods apart: if start plus multiple gave the
        // same last value, the loop above would show nothing about accumulation.
        EXPECT_NE(s[count - 1], 0.001 + (count - 1) * step);
        std::free(s);
    }
}

TEST(Dseq, NoSequenceWithoutAStepOrACount)
{
    struct Case {
        double from, to, by;
    };
    // Steps of 0.5 and -0.99 truncate to 0 and so count as no step at all. The other rows have a
    // step, bound or count that is not finite or does not fit its integer type.
    const Case cases[] = {
        {0, 10, 0},
        {0, 10, 0.5},
        {0, 10, -0.99},
        {0, 10, NAN},
        {0, 10, INFINITY},
        {0, 10, 2147483648.0},
        {NAN, 10, 1},
        {0, NAN, 1},
        {0, INFINITY, 1},
        {-INFINITY, 0, 1},
        // A distance of 2^32 - 1 with step 1 makes the count wrap to 0.
        {0, 4294967295.0, 1},
        {4294967295.5, 0, 1},
        {0, 4294967296.0, 1},
    };
    for (const Case &c : cases) {
        AllocRecorder rec;
        Vector s = dseq(c.from, c.to, c.by);
        rec.stop();
        EXPECT_EQ(s, nullptr) << "dseq(" << c.from << ", " << c.to << ", " << c.by << ")";
        // The refusal has to come before any memory is requested, which separates these cases from
        // a failed allocation.
        EXPECT_EQ(rec.allocations(), 0);
        std::free(s);
    }
}

struct IntSequence {
    double from, to;
    std::vector<int> expected;
};

TEST(Iseq, WorkedExamples)
{
    // The start is truncated toward zero, but the count comes from the untruncated distance. From
    // 0.5 to 2.4 the distance 1.9 gives 1 + 1 = 2 elements starting at 0, so the result is 0, 1
    // and not 0, 1, 2. The last three rows reach the limits of int, which are still allowed.
    const IntSequence cases[] = {
        {1, 5, {1, 2, 3, 4, 5}},
        {5, 1, {5, 4, 3, 2, 1}},
        {0.5, 2.4, {0, 1}},
        {-0.5, 1, {0, 1}},
        {1.9, 1.0, {1}},
        {-2.7, -0.1, {-2, -1, 0}},
        {3, 3, {3}},
        {2147483646.0, 2147483647.0, {2147483646, 2147483647}},
        {-2147483647.0, -2147483648.0, {-2147483647, -2147483648}},
        {-2147483648.0, -2147483646.0, {-2147483648, -2147483647, -2147483646}},
    };
    for (const IntSequence &c : cases) {
        SCOPED_TRACE(testing::Message() << "iseq(" << c.from << ", " << c.to << ")");
        AllocRecorder rec;
        IntVector s = iseq(c.from, c.to);
        rec.stop();
        expect_sequence(s, c.expected, rec);
        std::free(s);
    }
}

TEST(Iseq, NoSequenceWhoseCountOrElementsLeaveThirtyTwoBits)
{
    struct Case {
        double from, to;
    };
    // The count and the elements are limited separately: 0 to 2147483648 has a count that fits 32
    // bits but a last element that does not fit int. The rows with equal bounds need one element,
    // and that one is already out of range.
    const Case cases[] = {
        {0, 4294967295.0},   // the count wraps to 0
        {0, -4294967295.0},  // the same, descending
        {0, 2147483648.0},   // the last element would pass INT_MAX
        {-1, -2147483649.0}, // the last element would pass INT_MIN
        {2147483648.0, 2147483648.0},
        {-2147483649.0, -2147483649.0},
        {0, INFINITY},
        {-INFINITY, 0},
    };
    for (const Case &c : cases) {
        AllocRecorder rec;
        IntVector s = iseq(c.from, c.to);
        rec.stop();
        EXPECT_EQ(s, nullptr) << "iseq(" << c.from << ", " << c.to << ")";
        EXPECT_EQ(rec.allocations(), 0);
        // Does nothing for the expected null, and releases the sequence if one was returned after
        // all.
        std::free(s);
    }
}

} // namespace
