/*
 * Tests the multi-dimensional array routines of matrix.h: allocating arrays, views over a caller's
 * block, diag and swap_3ddarray. The tests share a pattern: build an object under an
 * AllocRecorder, stop it, check the layout with an expect_row_major or expect_holds helper, then
 * release under a second recorder and compare counts and addresses. Tests on 2-D and 3-D arrays
 * run for float, int and double through Family, while the 4-D, diag and swap tests use double
 * alone. Recorders share one log, so the first one's counts are read before the second is
 * constructed.
 */
#include "../../src/matrix.h"
#include "support.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// Left undefined, so an element type without an ARRAY_FAMILY line below fails to compile.
template <typename T>
struct Family;

// The f, i and d members of one shape differ only in their letter.
#define ARRAY_FAMILY(T, L)                                    \
    template <>                                               \
    struct Family<T> {                                        \
        static constexpr auto new2 = new_2d##L##array;        \
        static constexpr auto rm2 = rm_2d##L##array;          \
        static constexpr auto new2ptrs = new_2d##L##ptrs;     \
        static constexpr auto rm2ptrs = rm_2d##L##ptrs;       \
        static constexpr auto new3 = new_3d##L##array;        \
        static constexpr auto rm3 = rm_3d##L##array;          \
        static constexpr auto new3ptrs = new_3d##L##ptrs;     \
        static constexpr auto rm3ptrs = rm_3d##L##ptrs;       \
    }

// Token pasting makes Family<float>::new2 stand for new_2dfarray, Family<float>::rm3ptrs for
// rm_3dfptrs, and so on.
ARRAY_FAMILY(float, f);
ARRAY_FAMILY(int, i);
ARRAY_FAMILY(double, d);

#undef ARRAY_FAMILY

// Extents from the outermost level to the innermost. Shapes of fewer dimensions set the trailing
// members to 0, and the reader must know how many count.
struct Extents {
    int E1, E2, E3, E4;
};

// Shapes with a unit extent at each level and an empty last extent.
const Extents shapes2[] = {{1, 1, 0, 0}, {1, 5, 0, 0}, {4, 1, 0, 0},
                           {3, 4, 0, 0}, {3, 0, 0, 0}, {1, 0, 0, 0}};
const Extents shapes3[] = {{1, 1, 1, 0}, {1, 3, 4, 0}, {3, 1, 4, 0}, {2, 3, 4, 0},
                           {4, 2, 1, 0}, {2, 3, 0, 0}, {1, 1, 0, 0}};
const Extents shapes4[] = {{1, 1, 1, 1}, {2, 3, 4, 5}, {1, 2, 1, 3}, {3, 1, 2, 2},
                           {2, 2, 3, 1}, {3, 1, 2, 0}, {2, 2, 2, 0}};

// Names a shape in failure messages; dims hides the unused extents, so {2, 3, 4, 0} with dims 3
// gives "2 x 3 x 4".
std::string describe(const Extents &e, int dims)
{
    std::string s = std::to_string(e.E1) + " x " + std::to_string(e.E2);
    if (dims > 2)
        s += " x " + std::to_string(e.E3);
    if (dims > 3)
        s += " x " + std::to_string(e.E4);
    return s;
}

// Writes a distinct value into every element through the subscripts, then
// reads the block linearly: every element lies where row-major order puts it.
template <typename T>
void expect_row_major_2d(T **a, const Extents &e, T *block)
{
    ASSERT_EQ(a[0], block);
    for (int r = 0; r < e.E1; r++) {
        // Checked before the row is written, since the assertion returns at once and so keeps a
        // wrong row pointer from being written through. With E2 = 0 every row must start at the
        // block itself.
        ASSERT_EQ(a[r] - block, static_cast<std::ptrdiff_t>(r) * e.E2) << "row " << r;
        for (int c = 0; c < e.E2; c++)
            a[r][c] = static_cast<T>(r * e.E2 + c + 1);
    }
    // In a 3 x 4 array a[2][1] was given 2 * 4 + 1 + 1 = 10, so block[9] must hold 10. Two
    // subscripts reaching the same element would leave a wrong value somewhere.
    for (int i = 0; i < e.E1 * e.E2; i++)
        ASSERT_EQ(block[i], static_cast<T>(i + 1)) << "element " << i;
}

template <typename T>
void expect_row_major_3d(T ***a, const Extents &e, T *block)
{
    ASSERT_EQ(a[0][0], block);
    for (int i = 0; i < e.E1; i++)
        for (int j = 0; j < e.E2; j++) {
            // Rows are numbered across the slabs. In a 2 x 3 x 4 array, i = 1 and j = 2 give row
            // 5, which starts at offset 20, and k = 3 writes 24 into the last element.
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(i) * e.E2 + j;
            ASSERT_EQ(a[i][j] - block, row * e.E3) << "row " << i << "," << j;
            for (int k = 0; k < e.E3; k++)
                a[i][j][k] = static_cast<T>(row * e.E3 + k + 1);
        }
    for (int i = 0; i < e.E1 * e.E2 * e.E3; i++)
        ASSERT_EQ(block[i], static_cast<T>(i + 1)) << "element " << i;
}

void expect_row_major_4d(double ****a, const Extents &e, double *block)
{
    ASSERT_EQ(a[0][0][0], block);
    for (int i = 0; i < e.E1; i++)
        for (int j = 0; j < e.E2; j++)
            for (int k = 0; k < e.E3; k++) {
                // The same numbering one level deeper: in 2 x 3 x 4 x 5 the last row is (1 * 3 +
                // 2) * 4 + 3 = 23, starting at offset 115 and ending with the value 120.
                const std::ptrdiff_t row = (static_cast<std::ptrdiff_t>(i) * e.E2 + j) * e.E3 + k;
                ASSERT_EQ(a[i][j][k] - block, row * e.E4) << "row " << i << "," << j << "," << k;
                for (int l = 0; l < e.E4; l++)
                    a[i][j][k][l] = static_cast<double>(row * e.E4 + l + 1);
            }
    for (int i = 0; i < e.E1 * e.E2 * e.E3 * e.E4; i++)
        ASSERT_EQ(block[i], i + 1.0) << "element " << i;
}

// A caller's block, one element larger than the view needs so that an
// empty view still has a real address, filled with a recognisable pattern.
template <typename T>
std::vector<T> caller_block(int elements)
{
    // For 12 elements the vector holds 13, with the values 1000 to 1012.
    std::vector<T> v(static_cast<std::size_t>(elements) + 1);
    for (std::size_t i = 0; i < v.size(); i++)
        v[i] = static_cast<T>(1000 + i);
    return v;
}

// An empty fixture whose purpose is to carry the element type; TypeParam picks the Family
// specialisation in each test.
template <typename T>
class ArrayFamily : public testing::Test {};

using ElementTypes = testing::Types<float, int, double>;
TYPED_TEST_SUITE(ArrayFamily, ElementTypes);

// Expects one allocation for the row pointers and one for the elements whatever the shape, even
// when the last extent is 0 and the block holds no element.
TYPED_TEST(ArrayFamily, TwoDimensionalArrayIsRowMajorInTwoAllocations)
{
    using T = TypeParam;
    for (const Extents &e : shapes2) {
        SCOPED_TRACE(describe(e, 2));
        AllocRecorder rec;
        T **a = Family<T>::new2(e.E1, e.E2);
        // Recording ends before the assertions and the layout check, so that nothing they do can
        // enter the count.
        rec.stop();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(rec.allocations(), 2);
        // Kept aside because a[0] can't be read once the array is released.
        T *const block = a[0];
        expect_row_major_2d(a, e, block);
        AllocRecorder release;
        Family<T>::rm2(a);
        release.stop();
        EXPECT_EQ(release.releases(), 2);
        EXPECT_TRUE(release.released(block));
        EXPECT_TRUE(release.released(a));
    }
}

TYPED_TEST(ArrayFamily, TwoDimensionalViewAddressesTheCallersBlock)
{
    using T = TypeParam;
    for (const Extents &e : shapes2) {
        SCOPED_TRACE(describe(e, 2));
        // Built before the recorder starts, so the vector's own storage stays out of the count.
        std::vector<T> v = caller_block<T>(e.E1 * e.E2);
        AllocRecorder rec;
        T **a = Family<T>::new2ptrs(e.E1, e.E2, v.data());
        rec.stop();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(rec.allocations(), 1);
        expect_row_major_2d(a, e, v.data());
        // The layout check wrote through the view; this writes through the block and reads through
        // the view. In a 3 x 4 shape element 11 is a[2][3]. Empty shapes have no last element to
        // try.
        if (e.E1 * e.E2 > 0) {
            v[e.E1 * e.E2 - 1] = static_cast<T>(-7);
            EXPECT_EQ(a[e.E1 - 1][e.E2 - 1], static_cast<T>(-7));
        }
        // Copied after the writes above, so the comparison at the end shows whether releasing the
        // view altered the caller's data.
        const std::vector<T> before = v;
        AllocRecorder release;
        Family<T>::rm2ptrs(a);
        release.stop();
        EXPECT_EQ(release.releases(), 1);
        EXPECT_FALSE(release.released(v.data()));
        EXPECT_EQ(v, before);
    }
}

TYPED_TEST(ArrayFamily, ThreeDimensionalArrayIsRowMajorInSlabPlusTwoAllocations)
{
    using T = TypeParam;
    for (const Extents &e : shapes3) {
        SCOPED_TRACE(describe(e, 3));
        AllocRecorder rec;
        T ***a = Family<T>::new3(e.E1, e.E2, e.E3);
        rec.stop();
        ASSERT_NE(a, nullptr);
        // One array of slab pointers, one array of row pointers for each of the E1 slabs, and the
        // element block: 2 x 3 x 4 gives 2 + 2 = 4.
        EXPECT_EQ(rec.allocations(), e.E1 + 2);
        T *const block = a[0][0];
        expect_row_major_3d(a, e, block);
        AllocRecorder release;
        // The release takes E1 because the pointer alone doesn't tell how many slabs hang from it.
        Family<T>::rm3(a, e.E1);
        release.stop();
        EXPECT_EQ(release.releases(), e.E1 + 2);
        EXPECT_TRUE(release.released(block));
        EXPECT_TRUE(release.released(a));
    }
}

TYPED_TEST(ArrayFamily, ThreeDimensionalViewAddressesTheCallersBlock)
{
    using T = TypeParam;
    for (const Extents &e : shapes3) {
        SCOPED_TRACE(describe(e, 3));
        std::vector<T> v = caller_block<T>(e.E1 * e.E2 * e.E3);
        AllocRecorder rec;
        T ***a = Family<T>::new3ptrs(e.E1, e.E2, e.E3, v.data());
        rec.stop();
        ASSERT_NE(a, nullptr);
        // One fewer than for an owning array, since the elements belong to the caller: 2 x 3 x 4
        // gives 3.
        EXPECT_EQ(rec.allocations(), e.E1 + 1);
        expect_row_major_3d(a, e, v.data());
        const std::vector<T> before = v;
        AllocRecorder release;
        Family<T>::rm3ptrs(a, e.E1);
        release.stop();
        EXPECT_EQ(release.releases(), e.E1 + 1);
        EXPECT_FALSE(release.released(v.data()));
        EXPECT_EQ(v, before);
    }
}

// The last extent may be 0 but not negative, while those before it must be at least 1. A single
// recorder spans all the calls, so a count of zero also shows that a refused shape leaves no
// partly built object behind.
TYPED_TEST(ArrayFamily, LeadingExtentBelowOneOrNegativeLastGivesNull)
{
    using T = TypeParam;
    // A real address, so that a null result can only come from the extents.
    static T block[4];
    const Extents bad2[] = {{0, 3, 0, 0}, {-1, 3, 0, 0}, {2, -1, 0, 0}, {INT_MIN, 1, 0, 0}};
    const Extents bad3[] = {{0, 2, 2, 0}, {2, 0, 2, 0}, {-3, 1, 1, 0}, {1, -2, 1, 0}, {1, 1, -1, 0}};
    AllocRecorder rec;
    for (const Extents &e : bad2) {
        EXPECT_EQ(Family<T>::new2(e.E1, e.E2), nullptr) << describe(e, 2);
        EXPECT_EQ(Family<T>::new2ptrs(e.E1, e.E2, block), nullptr) << describe(e, 2);
    }
    for (const Extents &e : bad3) {
        EXPECT_EQ(Family<T>::new3(e.E1, e.E2, e.E3), nullptr) << describe(e, 3);
        EXPECT_EQ(Family<T>::new3ptrs(e.E1, e.E2, e.E3, block), nullptr) << describe(e, 3);
    }
    // The null object goes back through the matching release routine.
    Family<T>::rm2(nullptr);
    Family<T>::rm2ptrs(nullptr);
    Family<T>::rm3(nullptr, 0);
    // A null object with a slab count of 2 must be recognised before any slab is visited.
    Family<T>::rm3ptrs(nullptr, 2);
    rec.stop();
    EXPECT_EQ(rec.allocations(), 0);
    EXPECT_EQ(rec.releases(), 0);
}

TYPED_TEST(ArrayFamily, ViewOverANullBlockAllocatesOnlyPointers)
{
    using T = TypeParam;
    AllocRecorder rec;
    T **a2 = Family<T>::new2ptrs(3, 0, nullptr);
    T ***a3 = Family<T>::new3ptrs(2, 2, 0, nullptr);
    rec.stop();
    ASSERT_NE(a2, nullptr);
    ASSERT_NE(a3, nullptr);
    // One allocation for the 2-D view, and for the 3-D view two slabs plus the array that points
    // to them.
    EXPECT_EQ(rec.allocations(), 1 + 3);
    EXPECT_EQ(a2[0], nullptr);
    EXPECT_EQ(a3[0][0], nullptr);
    Family<T>::rm2ptrs(a2);
    Family<T>::rm3ptrs(a3, 2);
}

TEST(FourDimensional, ArrayIsRowMajorAndReleasesEveryAllocation)
{
    for (const Extents &e : shapes4) {
        SCOPED_TRACE(describe(e, 4));
        AllocRecorder rec;
        double ****a = new_4ddarray(e.E1, e.E2, e.E3, e.E4);
        rec.stop();
        ASSERT_NE(a, nullptr);
        // E1 * E2 arrays of row pointers, E1 arrays above them, the top array and the block: 2 x 3
        // x 4 x 5 gives 6 + 2 + 2 = 10.
        EXPECT_EQ(rec.allocations(), e.E1 * e.E2 + e.E1 + 2);
        double *const block = a[0][0][0];
        expect_row_major_4d(a, e, block);
        AllocRecorder release;
        rm_4ddarray(a, e.E1, e.E2);
        release.stop();
        EXPECT_EQ(release.releases(), e.E1 * e.E2 + e.E1 + 2);
        EXPECT_TRUE(release.released(block));
        EXPECT_TRUE(release.released(a));
    }
}

TEST(FourDimensional, ViewAddressesTheCallersBlock)
{
    for (const Extents &e : shapes4) {
        SCOPED_TRACE(describe(e, 4));
        // The shapes with E4 = 0 need no elements, yet the spare one still gives v.data()
        // something to point to.
        std::vector<double> v = caller_block<double>(e.E1 * e.E2 * e.E3 * e.E4);
        AllocRecorder rec;
        double ****a = new_4ddptrs(e.E1, e.E2, e.E3, e.E4, v.data());
        rec.stop();
        ASSERT_NE(a, nullptr);
        // The block isn't counted, so 2 x 3 x 4 x 5 gives 6 + 2 + 1 = 9.
        EXPECT_EQ(rec.allocations(), e.E1 * e.E2 + e.E1 + 1);
        expect_row_major_4d(a, e, v.data());
        const std::vector<double> before = v;
        AllocRecorder release;
        rm_4ddptrs(a, e.E1, e.E2);
        release.stop();
        EXPECT_EQ(release.releases(), e.E1 * e.E2 + e.E1 + 1);
        EXPECT_FALSE(release.released(v.data()));
        EXPECT_EQ(v, before);
    }
}

TEST(FourDimensional, LeadingExtentBelowOneOrNegativeLastGivesNull)
{
    static double block[4];
    // Puts a 0 in each of the three leading positions in turn, then a negative last extent, then a
    // negative first one.
    const Extents bad[] = {{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, -1}, {-2, 2, 2, 2}};
    AllocRecorder rec;
    for (const Extents &e : bad) {
        EXPECT_EQ(new_4ddarray(e.E1, e.E2, e.E3, e.E4), nullptr) << describe(e, 4);
        EXPECT_EQ(new_4ddptrs(e.E1, e.E2, e.E3, e.E4, block), nullptr) << describe(e, 4);
    }
    rm_4ddarray(nullptr, 0, 0);
    rm_4ddptrs(nullptr, 1, 1);
    rec.stop();
    EXPECT_EQ(rec.allocations(), 0);
    EXPECT_EQ(rec.releases(), 0);
}

TEST(FourDimensional, ViewOverANullBlockAllocatesOnlyPointers)
{
    AllocRecorder rec;
    double ****a = new_4ddptrs(2, 3, 2, 0, nullptr);
    rec.stop();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rec.allocations(), 2 * 3 + 2 + 1);
    // The very last row pointer, reached through the last entry at each level, is null like the
    // block it was derived from.
    EXPECT_EQ(a[1][2][1], nullptr);
    rm_4ddptrs(a, 2, 3);
}

TEST(Diag, ValueOnTheDiagonalZeroElsewhere)
{
    for (int n : {1, 3, 5}) {
        SCOPED_TRACE(n);
        Matrix M = diag(2.5, n);
        ASSERT_NE(M, nullptr);
        for (int r = 0; r < n; r++) {
            // Rows must lie back to back in one block, n elements apart.
            EXPECT_EQ(M[r], M[0] + r * n);
            for (int k = 0; k < n; k++)
                EXPECT_EQ(M[r][k], r == k ? 2.5 : 0.0) << r << "," << k;
        }
        AllocRecorder release;
        // A Matrix has to be releasable by both routines, so n = 3 goes through rm_2ddarray and
        // the sizes 1 and 5 through delete_matrix. Either way two allocations must go back.
        if (n == 3)
            rm_2ddarray(M);
        else
            delete_matrix(M);
        release.stop();
        EXPECT_EQ(release.releases(), 2);
    }
}

TEST(Diag, SizeBelowOneGivesNull)
{
    EXPECT_EQ(diag(1.0, 0), nullptr);
    EXPECT_EQ(diag(1.0, -4), nullptr);
}

// Two 3-D arrays of one shape holding distinct values.
struct SwapPair {
    Extents e;
    double ***A;
    double ***B;
    double *blockA;
    double *blockB;

    // Members are initialised in the order of their declaration, so A and B must stay declared
    // before blockA and blockB, which read them. The block pointers keep the addresses from before
    // a swap, which lets the tests tell which block moved where.
    explicit SwapPair(Extents shape)
        : e(shape), A(new_3ddarray(shape.E1, shape.E2, shape.E3)),
          B(new_3ddarray(shape.E1, shape.E2, shape.E3)), blockA(A[0][0]), blockB(B[0][0])
    {
        for (int i = 0; i < count(); i++) {
            blockA[i] = i;
            // The largest swap shape has 24 elements, so the ranges 0 to 23 and 1000 to 1023 can't
            // be confused.
            blockB[i] = 1000.0 + i;
        }
    }
    // Releases through A and B as they stand after the test. A swap leaves both blocks reachable,
    // one from each array, so both still go back once.
    ~SwapPair()
    {
        rm_3ddarray(A, e.E1);
        rm_3ddarray(B, e.E1);
    }
    int count() const { return e.E1 * e.E2 * e.E3; }
};

// Covers a single slab, a single row per slab, a single element and an empty last extent, where
// just the row addresses are left to compare.
const Extents swap_shapes[] = {{2, 3, 4, 0}, {1, 3, 2, 0}, {3, 1, 2, 0}, {1, 1, 1, 0}, {2, 2, 0, 0}};

// X addresses block row by row and element n of it holds base + n.
void expect_holds(double ***X, const Extents &e, const double *block, double base)
{
    for (int i = 0; i < e.E1; i++)
        for (int j = 0; j < e.E2; j++) {
            // In a 2 x 3 x 4 shape X[1][2] is row 5, so it must point to block + 20 and hold base
            // + 20 to base + 23.
            const int row = i * e.E2 + j;
            ASSERT_EQ(X[i][j], block + row * e.E3) << "row " << i << "," << j;
            for (int k = 0; k < e.E3; k++)
                ASSERT_EQ(X[i][j][k], base + row * e.E3 + k) << i << "," << j << "," << k;
        }
}

TEST(Swap3d, ExchangesBlocksAndRelinksEveryRow)
{
    for (const Extents &e : swap_shapes) {
        SCOPED_TRACE(describe(e, 3));
        SwapPair p(e);
        double **const slabA = p.A[0];
        double **const slabB = p.B[0];
        swap_3ddarray(p.A, p.B, e.E1, e.E2, e.E3);
        // The slab pointers stay with their own array; what changes is the row pointers inside the
        // slabs, which must now address the other block.
        EXPECT_EQ(p.A[0], slabA);
        EXPECT_EQ(p.B[0], slabB);
        expect_holds(p.A, e, p.blockB, 1000.0);
        expect_holds(p.B, e, p.blockA, 0.0);
    }
}

TEST(Swap3d, SecondSwapRestoresBoth)
{
    for (const Extents &e : swap_shapes) {
        SCOPED_TRACE(describe(e, 3));
        SwapPair p(e);
        swap_3ddarray(p.A, p.B, e.E1, e.E2, e.E3);
        swap_3ddarray(p.A, p.B, e.E1, e.E2, e.E3);
        expect_holds(p.A, e, p.blockA, 0.0);
        expect_holds(p.B, e, p.blockB, 1000.0);
    }
}

// With both arguments the same array, the exchange must read and write the same pointers without
// losing the block or altering its values.
TEST(Swap3d, SwapWithItselfChangesNothing)
{
    for (const Extents &e : swap_shapes) {
        SCOPED_TRACE(describe(e, 3));
        SwapPair p(e);
        swap_3ddarray(p.A, p.A, e.E1, e.E2, e.E3);
        expect_holds(p.A, e, p.blockA, 0.0);
    }
}

TEST(Swap3d, SwappedArraysReleaseEachBlockOnce)
{
    double ***A = new_3ddarray(2, 3, 4);
    double ***B = new_3ddarray(2, 3, 4);
    double *const blockA = A[0][0];
    double *const blockB = B[0][0];
    swap_3ddarray(A, B, 2, 3, 4);
    AllocRecorder release;
    rm_3ddarray(A, 2);
    rm_3ddarray(B, 2);
    release.stop();
    // Each array gives back two slabs, the top array and a block, so four releases twice over. A
    // block freed twice or left behind would break the count or one of the address checks.
    EXPECT_EQ(release.releases(), 2 * (2 + 2));
    EXPECT_TRUE(release.released(blockA));
    EXPECT_TRUE(release.released(blockB));
}

TEST(Swap3d, ViewsExchangeTheCallerBlocksTheyAddress)
{
    std::vector<double> u = caller_block<double>(2 * 2 * 3);
    std::vector<double> w = caller_block<double>(2 * 2 * 3);
    double ***A = new_3ddptrs(2, 2, 3, u.data());
    double ***B = new_3ddptrs(2, 2, 3, w.data());
    swap_3ddarray(A, B, 2, 2, 3);
    EXPECT_EQ(A[0][0], w.data());
    // Row 1 * 2 + 1 = 3 of three elements each starts at offset 9; B[1][0] below is row 2, at
    // offset 6.
    EXPECT_EQ(A[1][1], w.data() + 9);
    EXPECT_EQ(B[0][0], u.data());
    EXPECT_EQ(B[1][0], u.data() + 6);
    // Frees the pointer arrays alone; u and w still own their blocks and release them when the
    // test ends.
    rm_3ddptrs(A, 2);
    rm_3ddptrs(B, 2);
}

} // namespace
