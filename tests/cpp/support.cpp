/*
 * Logs the test binary's heap traffic, lowers its address-space limit, and builds small inputs and
 * patterns for the tests. The __wrap_ functions call the real allocator and then report to the
 * single global log_, which an AllocRecorder clears and switches on when constructed and later
 * queries. Since recorders share that log, a new one wipes the results of the one before, so read
 * the counts of the first before constructing the second.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

extern "C" {
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *p, std::size_t size);
void __real_free(void *p);
}

namespace {

// Fixed storage: the recorder must not allocate while it records.
constexpr int max_events = 8192;

struct Event {
    const void *p;
    bool release;
};

struct Log {
    bool on = false;
    int count = 0;
    bool overflowed = false;
    std::size_t last_request = 0;
    Event events[max_events];
};

Log log_;

// Null pointers are dropped here, so a failed allocation and free(nullptr) leave no event.
void note(const void *p, bool release)
{
    if (!log_.on || !p)
        return;
    // Later events are lost once the storage is full, so the counts stop growing and balanced()
    // answers false.
    if (log_.count == max_events) {
        log_.overflowed = true;
        return;
    }
    log_.events[log_.count++] = Event{p, release};
}

// Kept apart from note so that the size of a request that returned null is still seen.
void note_request(std::size_t bytes)
{
    if (log_.on)
        log_.last_request = bytes;
}

int tally(bool release)
{
    int n = 0;
    for (int i = 0; i < log_.count; i++)
        n += log_.events[i].release == release;
    return n;
}

int occurrences(const void *p, bool release)
{
    int n = 0;
    for (int i = 0; i < log_.count; i++)
        n += log_.events[i].p == p && log_.events[i].release == release;
    return n;
}

// 4 shifted left by 30 bits is 4294967296 bytes, or 4 GiB.
constexpr unsigned long long cap_bytes = 4ull << 30;

} // namespace

extern "C" {

void *__wrap_malloc(std::size_t size)
{
    void *p = __real_malloc(size);
    note_request(size);
    note(p, false);
    return p;
}

void *__wrap_calloc(std::size_t count, std::size_t size)
{
    void *p = __real_calloc(count, size);
    note_request(count * size);
    note(p, false);
    return p;
}

void *__wrap_realloc(void *old, std::size_t size)
{
    void *p = __real_realloc(old, size);
    note_request(size);
    // A failed realloc leaves the old block allocated, so a release is logged only on success.
    // With old null only the allocation is logged.
    if (p) {
        note(old, true);
        note(p, false);
    }
    return p;
}

void __wrap_free(void *p)
{
    note(p, true);
    __real_free(p);
}

} // extern "C"

AllocRecorder::AllocRecorder()
{
    log_.count = 0;
    log_.overflowed = false;
    log_.last_request = 0;
    log_.on = true;
}

AllocRecorder::~AllocRecorder() { stop(); }

void AllocRecorder::stop() { log_.on = false; }

int AllocRecorder::allocations() const { return tally(false); }

int AllocRecorder::releases() const { return tally(true); }

std::size_t AllocRecorder::last_request() const { return log_.last_request; }

bool AllocRecorder::allocated(const void *p) const { return occurrences(p, false) > 0; }

bool AllocRecorder::released(const void *p) const { return occurrences(p, true) > 0; }

bool AllocRecorder::balanced() const
{
    if (log_.overflowed)
        return false;
    // Looks at both kinds of event for each logged address, so a release with no recorded
    // allocation fails as surely as a leak. The scan is quadratic in the number of events.
    for (int i = 0; i < log_.count; i++) {
        const void *p = log_.events[i].p;
        if (occurrences(p, false) != 1 || occurrences(p, true) != 1)
            return false;
    }
    return true;
}

AllocationCap::AllocationCap()
{
#ifndef TIVRA_ASAN
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    saved_ = limit.rlim_cur;
    // A limit already this low is kept; lowered_ stays false and the destructor then changes
    // nothing.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= cap_bytes)
        return;
    // Only the soft limit moves. The hard limit stays as it was, so the destructor may raise the
    // soft one again.
    limit.rlim_cur = cap_bytes;
    lowered_ = setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

AllocationCap::~AllocationCap()
{
    if (!lowered_)
        return;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = saved_;
    setrlimit(RLIMIT_AS, &limit);
}

FILE *open_capture(char **buffer, std::size_t *size)
{
    FILE *f = open_memstream(buffer, size);
    if (!f)
        std::abort();
    return f;
}

std::string close_capture(FILE *f, char **buffer, std::size_t *size)
{
    // Closing flushes the stream and brings *buffer and *size up to date, so it must come before
    // they are read. The buffer comes from open_memstream and is the caller's to free.
    std::fclose(f);
    std::string text(*buffer, *size);
    std::free(*buffer);
    return text;
}

Matrix matrix_of(uint32_t rows, uint32_t cols, const std::vector<double> &values)
{
    Matrix M = new_matrix(rows, cols);
    for (uint32_t i = 0; i < rows * cols; i++)
        M[0][i] = values[i];
    return M;
}

// Escapes the regex metacharacters so that the condition matches literally: a[0] > 1 becomes
// a\[0\] > 1.
std::string check_failure(const std::string &condition)
{
    std::string escaped;
    for (char c : condition) {
        if (std::strchr("[]*.()+?{}|^$\\", c))
            escaped += '\\';
        escaped += c;
    }
    return "matrix\\.cpp:[0-9]+: .*Assertion `" + escaped + "' failed";
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Each death test re-runs the binary rather than forking a copy of a
    // process whose allocator state the test may have disturbed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
