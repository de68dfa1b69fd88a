// SPDX-License-Identifier: Apache-2.0
/*
 * The heap allocation counter preloaded into another program (LD_PRELOAD):
 * it counts from start to exit and, when ALLOC_COUNT_DIR names a directory,
 * writes the count of each process into a file of that directory named after
 * the process ID. A child made by fork() starts again from zero; what a child
 * allocates between fork() and exec() is not seen, since exec() leaves no
 * chance to write it.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "alloc_count.h"

static void restart_in_child(void) {
    alloc_count_begin(NULL);
}

__attribute__((constructor)) static void start_counting(void) {
    pthread_atfork(NULL, NULL, restart_in_child);
    alloc_count_begin(NULL);
}

/* Written with plain system calls and a stack buffer: nothing here may
 * allocate, and stdio may already be gone. */
__attribute__((destructor)) static void write_count(void) {
    alloc_count_end();
    const char *dir = getenv("ALLOC_COUNT_DIR");
    if (dir == NULL) return;
    char path[4096];
    int n = snprintf(path, sizeof path, "%s/%ld", dir, (long)getpid());
    if (n < 0 || (size_t)n >= sizeof path) return;
    char text[32];
    int len = snprintf(text, sizeof text, "%llu\n", (unsigned long long)alloc_count_own());
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (len > 0) {
        ssize_t written = write(fd, text, (size_t)len);
        (void)written;
    }
    close(fd);
}
