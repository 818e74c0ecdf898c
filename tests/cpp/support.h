// Helpers shared by the toolkit tests: an allocation recorder, a cap on the
// address space for provoking allocation failures, and stream capture.
#ifndef TIVRA_TEST_SUPPORT_H
#define TIVRA_TEST_SUPPORT_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "../../src/matrix.h"

#if defined(__SANITIZE_ADDRESS__)
#define TIVRA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TIVRA_ASAN 1
#endif
#endif

// Records every malloc, calloc, realloc and free made while it lives.  The
// test binary is linked with --wrap for those symbols, so only calls from
// objects of the test binary (the toolkit among them) are seen.
class AllocRecorder {
public:
    AllocRecorder();
    ~AllocRecorder();
    AllocRecorder(const AllocRecorder &) = delete;
    AllocRecorder &operator=(const AllocRecorder &) = delete;

    void stop();
    // Successful allocations, and releases of non-null pointers.
    int allocations() const;
    int releases() const;
    // Bytes asked for by the most recent allocation request, failed or not.
    std::size_t last_request() const;
    bool allocated(const void *p) const;
    bool released(const void *p) const;
    // Every pointer allocated was released exactly once and nothing else was.
    bool balanced() const;
};

// Makes allocations above a few GiB fail while it lives, so that the
// toolkit's reaction to a failed allocation can be seen on any machine.
// Plain builds lower the address-space limit; sanitized builds get the same
// effect from ASAN_OPTIONS (allocator_may_return_null, max_allocation_size_mb).
class AllocationCap {
public:
    AllocationCap();
    ~AllocationCap();
    AllocationCap(const AllocationCap &) = delete;
    AllocationCap &operator=(const AllocationCap &) = delete;

private:
    bool lowered_ = false;
    unsigned long long saved_ = 0;
};

// Runs write on an in-memory stream and returns every byte it wrote.
template <typename Write>
std::string written(Write &&write);

FILE *open_capture(char **buffer, std::size_t *size);
std::string close_capture(FILE *f, char **buffer, std::size_t *size);

template <typename Write>
std::string written(Write &&write)
{
    char *buffer = nullptr;
    std::size_t size = 0;
    FILE *f = open_capture(&buffer, &size);
    write(f);
    return close_capture(f, &buffer, &size);
}

// A new rows x cols matrix holding values in row-major order.
Matrix matrix_of(uint32_t rows, uint32_t cols, const std::vector<double> &values);

// The message of a failed toolkit check with the given condition text,
// as a death-test pattern.
std::string check_failure(const std::string &condition);

#endif
