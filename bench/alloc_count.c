// SPDX-License-Identifier: Apache-2.0
/*
 * Heap allocation counter. It replaces malloc, calloc, realloc and the
 * aligned allocators with thin wrappers over glibc's own allocator, so that
 * every heap allocation of a process (operator new included: libstdc++ takes
 * it from malloc) is counted, not estimated.
 *
 * Two uses:
 *  - linked into a benchmark program: alloc_count_begin() starts counting,
 *    alloc_count_end() stops it. An optional predicate sorts each allocation
 *    into the caller's own or into the skipped ones (the in-process board's);
 *  - preloaded into another program (LD_PRELOAD) with
 *    alloc_count_preload.c, which counts from start to exit.
 */
#define _GNU_SOURCE
#include "alloc_count.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *p, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void *p);

static int counting;
static int (*skip_allocation)(void);
static uint64_t own_count;
static uint64_t skipped_count;

static void count_one(void) {
    if (!__atomic_load_n(&counting, __ATOMIC_RELAXED)) return;
    if (skip_allocation != NULL && skip_allocation())
        __atomic_fetch_add(&skipped_count, 1, __ATOMIC_RELAXED);
    else
        __atomic_fetch_add(&own_count, 1, __ATOMIC_RELAXED);
}

void alloc_count_begin(int (*skip)(void)) {
    skip_allocation = skip;
    own_count = 0;
    skipped_count = 0;
    __atomic_store_n(&counting, 1, __ATOMIC_RELAXED);
}

void alloc_count_end(void) {
    __atomic_store_n(&counting, 0, __ATOMIC_RELAXED);
}

uint64_t alloc_count_own(void) {
    return __atomic_load_n(&own_count, __ATOMIC_RELAXED);
}

uint64_t alloc_count_skipped(void) {
    return __atomic_load_n(&skipped_count, __ATOMIC_RELAXED);
}

void *malloc(size_t size) {
    count_one();
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    count_one();
    return __libc_calloc(count, size);
}

void *realloc(void *p, size_t size) {
    count_one();
    return __libc_realloc(p, size);
}

void *memalign(size_t alignment, size_t size) {
    count_one();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    count_one();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    count_one();
    void *p = __libc_memalign(alignment, size);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

void free(void *p) {
    __libc_free(p);
}
