// SPDX-License-Identifier: Apache-2.0
/* Heap allocation counter for the benchmarks: see alloc_count.c. */
#ifndef BENCH_ALLOC_COUNT_H
#define BENCH_ALLOC_COUNT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts counting from zero. skip, when given, is asked at every allocation:
 * non-zero counts it as skipped, zero as the caller's own. */
void alloc_count_begin(int (*skip)(void));
void alloc_count_end(void);
uint64_t alloc_count_own(void);
uint64_t alloc_count_skipped(void);

#ifdef __cplusplus
}
#endif

#endif
