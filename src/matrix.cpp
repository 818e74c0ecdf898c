/*
 * Matrix and vector toolkit: dense row-pointer matrices, double and int
 * vectors, sequences, reductions, multi-dimensional arrays and printers.
 *
 * The preconditions are assertion checks that must fire in every build,
 * including R's, which compiles with -DNDEBUG.
 */
#undef NDEBUG
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "matrix.h"

namespace {

// Both limits serve as exclusive bounds on a double before it is cast, because converting a double
// outside the integer type's range is undefined behaviour.
constexpr double uint32_limit = 4294967296.0; // 2^32
constexpr double int32_limit = 2147483648.0;  // 2^31

// The memory comes back uninitialised, and null can mean either a wrapping size or a failed
// malloc. Each caller decides whether null aborts or is passed on.
template <typename T>
T *allocate(std::size_t count)
{
    // A byte count that wraps would give a block too small for its extents.
    if (count > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T *>(std::malloc(count * sizeof(T)));
}

// Row 0 must already point at the block, since each pointer is derived from the one before. With
// cols = 3, m[1] is m[0] + 3 and m[2] is m[0] + 6.
void link_rows(Matrix m, uint32_t rows, uint32_t cols)
{
    for (uint32_t r = 1; r < rows; r++)
        m[r] = m[r - 1] + cols;
}

void fill(Matrix m, uint32_t rows, uint32_t cols, double value)
{
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t k = 0; k < cols; k++)
            m[r][k] = value;
}

// Every extent but the last must be at least 1; the last may be 0.
bool extents_ok(std::initializer_list<int> leading, int last)
{
    for (int e : leading)
        if (e < 1)
            return false;
    return last >= 0;
}

// A block of zero elements still gets its own address, so that row
// pointers have a start and the release routines have something to free.
template <typename T>
T *allocate_block(std::size_t count)
{
    T *block = allocate<T>(count > 0 ? count : 1);
    // NDEBUG is undefined at the top of the file, so a failed allocation aborts here and callers
    // can use the result unchecked.
    assert(block);
    return block;
}

// The ptrs kind takes the caller's block as given, even a null one for an
// empty view; only the array kind allocates one.
template <typename T>
T **build_2d(int E1, int E2, T *block, bool owns_block)
{
    // The extents are checked before anything is allocated, so the null return leaves nothing to
    // free.
    if (!extents_ok({E1}, E2))
        return nullptr;
    T **a = allocate<T *>(static_cast<std::size_t>(E1));
    assert(a);
    // Casting E1 first makes the product a size_t; as an int product it could overflow for large
    // extents.
    a[0] = owns_block ? allocate_block<T>(static_cast<std::size_t>(E1) * E2) : block;
    for (int r = 1; r < E1; r++)
        a[r] = a[r - 1] + E2;
    return a;
}

// The owns_block flag must match the one used to build the array. The block is reached through
// a[0], so it has to be freed before the table of row pointers.
template <typename T>
void release_2d(T **a, bool owns_block)
{
    if (!a)
        return;
    if (owns_block)
        std::free(a[0]);
    std::free(a);
}

// Allocates one table of slabs and one row table per slab, then threads them all through a single
// block. For extents 2, 3, 4 a slab is 12 elements, so a[1][0] is block + 12 and a[1][2] is block
// + 20.
template <typename T>
T ***build_3d(int E1, int E2, int E3, T *block, bool owns_block)
{
    if (!extents_ok({E1, E2}, E3))
        return nullptr;
    T ***a = allocate<T **>(static_cast<std::size_t>(E1));
    assert(a);
    for (int i = 0; i < E1; i++) {
        a[i] = allocate<T *>(static_cast<std::size_t>(E2));
        assert(a[i]);
    }
    a[0][0] = owns_block ? allocate_block<T>(static_cast<std::size_t>(E1) * E2 * E3)
                         : block;
    const std::ptrdiff_t slab = static_cast<std::ptrdiff_t>(E2) * E3;
    // The first row of every slab is set before the rows inside, because the next loop steps on
    // from a[i][0].
    for (int i = 1; i < E1; i++)
        a[i][0] = a[i - 1][0] + slab;
    for (int i = 0; i < E1; i++)
        for (int j = 1; j < E2; j++)
            a[i][j] = a[i][j - 1] + E3;
    return a;
}

// E1 must be the extent the array was built with, as it counts the row tables to free. E2 is not
// needed because each row table is one allocation.
template <typename T>
void release_3d(T ***a, int E1, bool owns_block)
{
    if (!a)
        return;
    if (owns_block)
        std::free(a[0][0]);
    for (int i = 0; i < E1; i++)
        std::free(a[i]);
    std::free(a);
}

// Same scheme as build_3d with one more level. For extents 2, 3, 4, 5 a slab is 60 elements and a
// plane 20, so a[1][2][3] is block + 60 + 40 + 15 = block + 115.
double ****build_4d(int E1, int E2, int E3, int E4, double *block, bool owns_block)
{
    if (!extents_ok({E1, E2, E3}, E4))
        return nullptr;
    double ****a = allocate<double ***>(static_cast<std::size_t>(E1));
    assert(a);
    for (int i = 0; i < E1; i++) {
        a[i] = allocate<double **>(static_cast<std::size_t>(E2));
        assert(a[i]);
        // Each (i, j) pair gets its own table of E3 row pointers, which is why release_4d has to
        // be told E2 as well as E1.
        for (int j = 0; j < E2; j++) {
            a[i][j] = allocate<double *>(static_cast<std::size_t>(E3));
            assert(a[i][j]);
        }
    }
    a[0][0][0] = owns_block
                     ? allocate_block<double>(static_cast<std::size_t>(E1) * E2 * E3 * E4)
                     : block;
    const std::ptrdiff_t slab = static_cast<std::ptrdiff_t>(E2) * E3 * E4;
    const std::ptrdiff_t plane = static_cast<std::ptrdiff_t>(E3) * E4;
    // The three passes go from the outermost index inward; each starts from pointers that the pass
    // before has set.
    for (int i = 1; i < E1; i++)
        a[i][0][0] = a[i - 1][0][0] + slab;
    for (int i = 0; i < E1; i++)
        for (int j = 1; j < E2; j++)
            a[i][j][0] = a[i][j - 1][0] + plane;
    for (int i = 0; i < E1; i++)
        for (int j = 0; j < E2; j++)
            for (int k = 1; k < E3; k++)
                a[i][j][k] = a[i][j][k - 1] + E4;
    return a;
}

// Frees from the inside out: the block, then the row tables, then the tables that held them. Any
// other order would read a pointer from freed memory.
void release_4d(double ****a, int E1, int E2, bool owns_block)
{
    if (!a)
        return;
    if (owns_block)
        std::free(a[0][0][0]);
    for (int i = 0; i < E1; i++) {
        for (int j = 0; j < E2; j++)
            std::free(a[i][j]);
        std::free(a[i]);
    }
    std::free(a);
}

// A bound whose truncation does not fit the integer type of a sequence
// makes no sequence at all.
bool fits(double x, double limit)
{
    // The finite test turns away NaN and both infinities. The limit is strict, so a magnitude just
    // under 2^32 truncates to at most 2^32 - 1.
    return std::isfinite(x) && std::fabs(x) < limit;
}

// Truncation toward zero keeps every x in (-2^31 - 1, 2^31) within int.
bool truncates_to_int32(double x)
{
    // The lower bound is one below the smallest int because truncation moves up toward zero:
    // -2147483648.5 becomes -2147483648, which still fits. NaN fails both comparisons.
    return x > -int32_limit - 1.0 && x < int32_limit;
}

// Scans once, replacing the best whenever better(best, candidate) holds. The predicates passed by
// min and max are strict, so the first of equal values wins: the minimum of {3, 1, 1} is reported
// at index 1. Comparisons with NaN are false, so a NaN in v[0] stays the result and later ones are
// passed over. The index pointer is written in every case and must not be null.
template <typename Better>
double extreme(Vector v, uint32_t n, uint32_t *index, Better better)
{
    *index = 0;
    // No element to return: a not-a-number instead of reading past the end.
    if (n == 0)
        return std::numeric_limits<double>::quiet_NaN();
    double best = v[0];
    if (n <= 1)
        return best;
    uint32_t at = 0;
    for (uint32_t i = 1; i < n; i++) {
        if (better(best, v[i])) {
            best = v[i];
            at = i;
        }
    }
    *index = at;
    return best;
}

// Stops at the first mismatch. A length below 1 compares equal, a NaN differs even from itself,
// and 0.0 equals -0.0.
template <typename T>
int vequal(const T *a, const T *b, int n)
{
    for (int i = 0; i < n; i++)
        if (!(a[i] == b[i]))
            return 0;
    return 1;
}

// Writes every element but the last with sep_fmt and the last with end_fmt, so no separator
// trails. Both formats must hold exactly one conversion that suits T.
template <typename T>
void print_plain(const T *v, long n, const char *sep_fmt, const char *end_fmt, FILE *f)
{
    for (long i = 0; i + 1 < n; i++)
        std::fprintf(f, sep_fmt, v[i]);
    if (n >= 1)
        std::fprintf(f, end_fmt, v[n - 1]);
}

} // namespace

extern "C" {

// Null means an empty shape only; an allocation failure aborts instead. The elements are left
// uninitialised, and delete_matrix releases both allocations.
Matrix new_matrix(uint32_t rows, uint32_t cols)
{
    if (cols == 0 || rows == 0)
        return nullptr;
    Matrix m = allocate<double *>(rows);
    assert(m);
    // The product is taken in 64 bits: 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits and
    // pass for a small block.
    const uint64_t count = static_cast<uint64_t>(rows) * cols;
    // A shape of more than 2^32 - 1 elements cannot be laid out: it fails
    // like an element block that cannot be allocated.
    m[0] = count > UINT32_MAX ? nullptr : allocate<double>(count);
    assert(m[0]);
    link_rows(m, rows, cols);
    return m;
}

Matrix new_zero_matrix(uint32_t rows, uint32_t cols)
{
    Matrix m = new_matrix(rows, cols);
    // A null here stands for an empty shape, since new_matrix aborts when memory runs out.
    if (m)
        zero(m, rows, cols);
    return m;
}

Matrix new_id_matrix(uint32_t n)
{
    Matrix m = new_zero_matrix(n, n);
    if (m)
        id(m, n);
    return m;
}

// An empty shape goes with a null source and gives null; a non-null source with it aborts. For any
// other shape a null source aborts in dup_matrix.
Matrix new_dup_matrix(Matrix M, uint32_t rows, uint32_t cols)
{
    if (rows == 0 || cols == 0) {
        assert(M == NULL);
        return nullptr;
    }
    Matrix copy = new_matrix(rows, cols);
    dup_matrix(copy, M, rows, cols);
    return copy;
}

// Both handles must be non-null even when there is nothing to copy, unlike in zero and id. The
// copy goes through the row pointers, so each matrix must have at least rows x cols elements.
void dup_matrix(Matrix M1, Matrix M2, uint32_t rows, uint32_t cols)
{
    assert(M1 && M2);
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t k = 0; k < cols; k++)
            M1[r][k] = M2[r][k];
}

// A null handle is taken as an empty matrix here and in id, swap_matrix,
// swap_vector and delete_matrix: nothing is done.
void zero(Matrix M, uint32_t rows, uint32_t cols)
{
    if (M)
        fill(M, rows, cols, 0.0);
}

void id(Matrix M, uint32_t n)
{
    if (!M)
        return;
    fill(M, n, n, 0.0);
    for (uint32_t i = 0; i < n; i++)
        M[i][i] = 1.0;
}

// Exchanges the element blocks and keeps the row tables, so each caller's handle stays valid but
// shows the other's contents. No element is copied. Both matrices must have the shape given.
void swap_matrix(Matrix A, Matrix B, uint32_t rows, uint32_t cols)
{
    if (!A || !B)
        return;
    double *block = A[0];
    A[0] = B[0];
    B[0] = block;
    // Only row 0 has changed so far; the other row pointers still lead into the old block until
    // they are relinked.
    link_rows(A, rows, cols);
    link_rows(B, rows, cols);
}

// A shape of more than 2^32 - 1 elements gives null here, where new_matrix would abort.
Matrix try_new_zero_matrix(uint32_t rows, uint32_t cols)
{
    const uint64_t count = static_cast<uint64_t>(rows) * cols;
    if (count == 0 || count > UINT32_MAX)
        return nullptr;
    Matrix m = allocate<double *>(rows);
    double *block = allocate<double>(count);
    // Both allocations are tried before either is checked. free ignores null, so this one branch
    // gives back whichever succeeded.
    if (!m || !block) {
        std::free(m);
        std::free(block);
        return nullptr;
    }
    m[0] = block;
    link_rows(m, rows, cols);
    zero(m, rows, cols);
    return m;
}

// The block stays the caller's: delete_matrix would free it along with the row pointers, whereas
// rm_2ddptrs frees the row pointers alone.
Matrix try_matrix_view(uint32_t rows, uint32_t cols, double *block)
{
    if (rows == 0 || !block)
        return nullptr;
    Matrix m = allocate<double *>(rows);
    if (!m)
        return nullptr;
    m[0] = block;
    link_rows(m, rows, cols);
    return m;
}

void delete_matrix(Matrix m)
{
    if (!m)
        return;
    // A live handle must have a block behind it. That block is reached through m[0], so it goes
    // before the row table.
    assert(*m);
    std::free(m[0]);
    std::free(m);
}

// Null covers both a zero length and a failed allocation, and nothing aborts. A caller that needs
// to tell the two apart must look at n.
Vector new_vector(uint32_t n)
{
    if (n == 0)
        return nullptr;
    return allocate<double>(n);
}

// The fill-after-create routines hand back the allocator's null when the
// allocation fails, as new_vector and new_ivector do.
Vector new_zero_vector(uint32_t n)
{
    Vector v = new_vector(n);
    if (v)
        zerov(v, n);
    return v;
}

Vector new_dup_vector(Vector v, uint32_t n)
{
    Vector copy = new_vector(n);
    if (copy)
        dupv(copy, v, n);
    return copy;
}

void dupv(Vector dest, Vector src, uint32_t n)
{
    // The length test keeps null pointers of empty vectors away from memcpy. The two ranges must
    // not overlap.
    if (n > 0)
        std::memcpy(dest, src, static_cast<std::size_t>(n) * sizeof(double));
}

void zerov(Vector v, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        v[i] = 0.0;
}

// Exchanges the two handles themselves, so other copies of a handle keep pointing where they did.
// swap_matrix, by contrast, moves the contents behind the handles.
void swap_vector(Vector *a, Vector *b)
{
    if (!a || !b)
        return;
    Vector t = *a;
    *a = *b;
    *b = t;
}

Vector ones(uint32_t n, double value)
{
    // One element's worth is requested for n = 0 so that the empty result
    // is a real block on every allocator.
    Vector o = allocate<double>(n > 0 ? n : 1);
    assert(o);
    for (uint32_t i = 0; i < n; i++)
        o[i] = value;
    return o;
}

// A negative n becomes an enormous byte count once cast to a 64-bit size_t, which malloc answers
// with null.
IntVector new_ivector(int n)
{
    return static_cast<IntVector>(
        std::malloc(static_cast<std::size_t>(static_cast<int64_t>(n) * 4)));
}

IntVector new_zero_ivector(int n)
{
    IntVector v = new_ivector(n);
    // The length is tested as well as the pointer, because malloc may return a non-null block for
    // zero bytes.
    if (v && n > 0)
        std::memset(v, 0, static_cast<std::size_t>(n) * sizeof(int));
    return v;
}

void dupiv(IntVector dest, IntVector src, int n)
{
    if (n > 0)
        std::memcpy(dest, src, static_cast<std::size_t>(n) * sizeof(int));
}

// The direction comes from comparing the bounds; the sign of by is ignored and its fraction
// dropped. So dseq(5, 0, 2.9) steps by 2 over a distance of 5, giving 5 / 2 + 1 = 3 elements: 5,
// 3, 1.
Vector dseq(double from, double to, double by)
{
    // A step below 1 truncates to 0 and counts nothing; bounds whose
    // distance does not fit 32 bits have no count either: no sequence.
    if (!fits(by, int32_limit) || !fits(to - from, uint32_limit))
        return nullptr;
    const int step = static_cast<int>(std::fabs(by));
    if (step == 0)
        return nullptr;
    const uint32_t distance = static_cast<uint32_t>(std::fabs(to - from));
    const uint32_t count = distance / static_cast<uint32_t>(step) + 1u;
    // A distance of 2^32 - 1 with step 1 makes the count wrap to 0, which would otherwise allocate
    // nothing and then write s[0].
    if (count == 0)
        return nullptr;
    Vector s = allocate<double>(count);
    assert(s);
    // The start is kept untruncated, so its fraction carries through: dseq(0.5, 3, 1) gives 0.5,
    // 1.5, 2.5.
    s[0] = from;
    for (uint32_t i = 1; i < count; i++)
        s[i] = from <= to ? s[i - 1] + step : s[i - 1] - step;
    return s;
}

// Counts by ones from the truncated start, up or down. The length comes from the untruncated
// distance, so iseq(1.7, 4.2) has distance 2.5, count 3 and elements 1, 2, 3, stopping short of 4.
IntVector iseq(double from, double to)
{
    double distance;
    int step;
    if (from <= to) {
        distance = to - from;
        step = 1;
    } else {
        // Fails only when a bound is NaN, the one case where neither comparison holds.
        assert(from > to);
        distance = from - to;
        step = -1;
    }
    // Sequences whose count or elements leave 32 bits are not made.
    if (!fits(distance, uint32_limit) || !truncates_to_int32(from))
        return nullptr;
    const uint32_t count = static_cast<uint32_t>(distance) + 1u;
    if (count == 0)
        return nullptr;
    const int64_t start = static_cast<int64_t>(from);
    // The last element is worked out in 64 bits so that the range check comes before any int
    // addition could overflow. From 2147483646 to 2147483649 the last would be 2147483649, so no
    // sequence is made.
    const int64_t last = start + static_cast<int64_t>(step) * (count - 1);
    if (last > INT32_MAX || last < INT32_MIN)
        return nullptr;
    IntVector s = allocate<int>(count);
    assert(s);
    s[0] = static_cast<int>(start);
    for (uint32_t i = 1; i < count; i++)
        s[i] = s[i - 1] + step;
    return s;
}

int ivequal(IntVector a, IntVector b, int n)
{
    return vequal(a, b, n);
}

int dvequal(Vector a, Vector b, int n)
{
    return vequal(a, b, n);
}

double min(Vector v, uint32_t n, uint32_t *index)
{
    return extreme(v, n, index, [](double best, double x) { return best > x; });
}

double max(Vector v, uint32_t n, uint32_t *index)
{
    return extreme(v, n, index, [](double best, double x) { return best < x; });
}

// The caller owns the result and frees it with delete_matrix; null means an empty shape.
Matrix matrixdiff(Matrix A, Matrix B, uint32_t rows, uint32_t cols)
{
    Matrix D = new_zero_matrix(rows, cols);
    if (!D)
        return nullptr;
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t k = 0; k < cols; k++)
            D[r][k] = A[r][k] - B[r][k];
    return D;
}

// Divides the root of the summed squares by the element count, which is not the root mean square.
// Four differences of 2 sum to 16, and 4 / 4 gives 1 rather than 2.
double ssdiff(Matrix A, Matrix B, uint32_t rows, uint32_t cols)
{
    Matrix D = matrixdiff(A, B, rows, cols);
    // An empty shape has no difference to measure: not a number.
    if (!D)
        return std::numeric_limits<double>::quiet_NaN();
    double sum = 0.0;
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t k = 0; k < cols; k++)
            sum += D[r][k] * D[r][k];
    delete_matrix(D);
    // The 32-bit product cannot wrap here, because new_matrix has already aborted on any larger
    // shape.
    return std::sqrt(sum) / static_cast<double>(rows * cols);
}

// The same 0-based indices pick rows and columns, in the order given: with index {2, 0}, S[0][1]
// is M[2][0]. Each index must lie within M, and S needs room for n x n.
void extractSubMatrix(Matrix M, int n, IntVector index, Matrix S)
{
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            S[i][j] = M[index[i]][index[j]];
}

// The reverse of extractSubMatrix; elements of M outside the chosen rows and columns stay as they
// are. With a repeated index the last write wins, so index {1, 1} leaves S[1][1] in M[1][1].
void insertSubMatrix(Matrix S, int n, IntVector index, Matrix M)
{
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            M[index[i]][index[j]] = S[i][j];
}

// Extents below 1 (and a negative last extent) give a null object, which
// every release routine accepts and ignores.
float **new_2dfarray(int E1, int E2) { return build_2d<float>(E1, E2, nullptr, true); }
int **new_2diarray(int E1, int E2) { return build_2d<int>(E1, E2, nullptr, true); }
double **new_2ddarray(int E1, int E2) { return build_2d<double>(E1, E2, nullptr, true); }
void rm_2dfarray(float **a) { release_2d(a, true); }
void rm_2diarray(int **a) { release_2d(a, true); }
void rm_2ddarray(double **a) { release_2d(a, true); }
// The element type is deduced from the block here; the array forms must name it, since nullptr
// carries none.
float **new_2dfptrs(int E1, int E2, float *block) { return build_2d(E1, E2, block, false); }
int **new_2diptrs(int E1, int E2, int *block) { return build_2d(E1, E2, block, false); }
double **new_2ddptrs(int E1, int E2, double *block) { return build_2d(E1, E2, block, false); }
// Frees the row pointers and leaves the caller's block alone.
void rm_2dfptrs(float **a) { release_2d(a, false); }
void rm_2diptrs(int **a) { release_2d(a, false); }
void rm_2ddptrs(double **a) { release_2d(a, false); }

float ***new_3dfarray(int E1, int E2, int E3) { return build_3d<float>(E1, E2, E3, nullptr, true); }
int ***new_3diarray(int E1, int E2, int E3) { return build_3d<int>(E1, E2, E3, nullptr, true); }
double ***new_3ddarray(int E1, int E2, int E3) { return build_3d<double>(E1, E2, E3, nullptr, true); }
void rm_3dfarray(float ***a, int E1) { release_3d(a, E1, true); }
void rm_3diarray(int ***a, int E1) { release_3d(a, E1, true); }
void rm_3ddarray(double ***a, int E1) { release_3d(a, E1, true); }
float ***new_3dfptrs(int E1, int E2, int E3, float *block) { return build_3d(E1, E2, E3, block, false); }
int ***new_3diptrs(int E1, int E2, int E3, int *block) { return build_3d(E1, E2, E3, block, false); }
double ***new_3ddptrs(int E1, int E2, int E3, double *block) { return build_3d(E1, E2, E3, block, false); }
void rm_3dfptrs(float ***a, int E1) { release_3d(a, E1, false); }
void rm_3diptrs(int ***a, int E1) { release_3d(a, E1, false); }
void rm_3ddptrs(double ***a, int E1) { release_3d(a, E1, false); }

double ****new_4ddarray(int E1, int E2, int E3, int E4) { return build_4d(E1, E2, E3, E4, nullptr, true); }
void rm_4ddarray(double ****a, int E1, int E2) { release_4d(a, E1, E2, true); }
double ****new_4ddptrs(int E1, int E2, int E3, int E4, double *block)
{
    return build_4d(E1, E2, E3, E4, block, false);
}
void rm_4ddptrs(double ****a, int E1, int E2) { release_4d(a, E1, E2, false); }

// Has the same layout as new_matrix, a row table over one block, so delete_matrix can free it too.
// An n below 1 gives null.
Matrix diag(double value, int n)
{
    Matrix m = new_2ddarray(n, n);
    if (!m)
        return nullptr;
    // One memset clears the whole matrix because its rows are contiguous, and all-zero bytes read
    // as 0.0.
    std::memset(m[0], 0, static_cast<std::size_t>(n) * n * sizeof(double));
    for (int i = 0; i < n; i++)
        m[i][i] = value;
    return m;
}

// Swaps the blocks under two arrays of the same extents, as swap_matrix does, and rebuilds every
// inner pointer. Neither handle may be null.
void swap_3ddarray(double ***A, double ***B, int E1, int E2, int E3)
{
    double *block = A[0][0];
    A[0][0] = B[0][0];
    B[0][0] = block;
    const std::ptrdiff_t slab = static_cast<std::ptrdiff_t>(E2) * E3;
    for (int i = 1; i < E1; i++) {
        A[i][0] = A[i - 1][0] + slab;
        B[i][0] = B[i - 1][0] + slab;
    }
    for (int i = 0; i < E1; i++) {
        for (int j = 1; j < E2; j++) {
            A[i][j] = A[i][j - 1] + E3;
            B[i][j] = B[i][j - 1] + E3;
        }
    }
}

// Vectors of length below 1: the plain forms write nothing, the R forms
// write "c()", the R expression of an empty vector.
void printVector(Vector v, uint32_t n, FILE *f)
{
    print_plain(v, static_cast<long>(n), "%.6f ", "%.6f\n", f);
}

void printiVector(IntVector v, int n, FILE *f)
{
    print_plain(v, n, "%d ", "%d\n", f);
}

// Values are written to six decimals, so reading them back gives rounded numbers: {1, 2.5} prints
// as c(1.000000, 2.500000).
void printVectorR(Vector v, int n, FILE *f)
{
    std::fwrite("c(", 1, 2, f);
    print_plain(v, n, "%.6f, ", "%.6f", f);
    std::fwrite(")\n", 1, 2, f);
}

void printiVectorR(IntVector v, int n, FILE *f)
{
    std::fwrite("c(", 1, 2, f);
    print_plain(v, n, "%d, ", "%d", f);
    std::fwrite(")\n", 1, 2, f);
}

void printMatrix(Matrix M, uint32_t rows, uint32_t cols, FILE *f)
{
    for (uint32_t r = 0; r < rows; r++)
        print_plain(M[r], static_cast<long>(cols), "%.6f ", "%.6f\n", f);
}

// Elements go out row by row, which is why the R call says byrow=TRUE; R fills matrices by column
// by default.
void printMatrixR(Matrix M, int rows, int cols, FILE *f)
{
    std::fwrite("matrix(c(", 1, 9, f);
    // An empty shape writes no elements but still states its extents, as in
    // matrix(c(),nrow=0,ncol=3,byrow=TRUE).
    if (rows >= 1 && cols >= 1) {
        for (int r = 0; r < rows; r++)
            for (int k = 0; k < cols; k++)
                std::fprintf(f, r == rows - 1 && k == cols - 1 ? "%.6f" : "%.6f, ", M[r][k]);
    }
    std::fprintf(f, "),nrow=%d,ncol=%d,byrow=TRUE)\n", rows, cols);
}

} // extern "C"
