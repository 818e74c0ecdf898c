/*
 * Preloaded into a benchmark's Rscript: counts the bytes held through the C
 * heap (malloc, calloc, realloc, free and the aligned allocators) and keeps
 * their peak, which R reads through heap_reset() and heap_peak().
 */
#define _GNU_SOURCE
#include <malloc.h>
#include <stddef.h>

#include <R.h>
#include <Rinternals.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static size_t current, peak;

static void *held(void *p)
{
    if (p) {
        current += malloc_usable_size(p);
        if (current > peak)
            peak = current;
    }
    return p;
}

static void released(void *p)
{
    if (p)
        current -= malloc_usable_size(p);
}

void *malloc(size_t n) { return held(__libc_malloc(n)); }
void *calloc(size_t n, size_t size) { return held(__libc_calloc(n, size)); }
void *memalign(size_t align, size_t n) { return held(__libc_memalign(align, n)); }
void *aligned_alloc(size_t align, size_t n) { return held(__libc_memalign(align, n)); }

void free(void *p)
{
    released(p);
    __libc_free(p);
}

void *realloc(void *p, size_t n)
{
    released(p);
    void *q = __libc_realloc(p, n);
    /* A failed realloc keeps the old block. */
    return held(q ? q : (n ? p : NULL));
}

int posix_memalign(void **out, size_t align, size_t n)
{
    void *p = held(__libc_memalign(align, n));
    if (!p)
        return 12;
    *out = p;
    return 0;
}

SEXP heap_reset(void)
{
    peak = current;
    return ScalarReal((double) current);
}

SEXP heap_peak(void)
{
    return ScalarReal((double) peak);
}
