// SPDX-License-Identifier: Apache-2.0
#include "checked_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace checked_output {

namespace {

// Whether standard output failed, and the errno of its first failure (0:
// stdio saw an error whose reason is gone).
bool stdout_failed = false;
int first_error = 0;

void note(int error) {
    if (!stdout_failed) first_error = error;
    stdout_failed = true;
}

}  // namespace

void begin() {
    // glibc takes the size only with a buffer given.
    static char buffer[64 * 1024];
    if (!isatty(STDOUT_FILENO)) setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

bool write(std::string_view text) {
    errno = 0;
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size()) note(errno);
    return !stdout_failed;
}

void failed(int error) {
    note(error);
}

bool flush() {
    // A write that failed inside fwrite left its bytes in the buffer, so the
    // flush tries them again and errno says why.
    errno = 0;
    if (fflush(stdout) != 0) note(errno);
    if (ferror(stdout)) note(0);
    return !stdout_failed;
}

int finish(int status) {
    flush();
    errno = 0;
    if (fclose(stdout) != 0) note(errno);
    if (stdout_failed) {
        if (first_error != 0)
            fprintf(stderr, "Error: cannot write standard output: %s\n", strerror(first_error));
        else
            fputs("Error: cannot write standard output\n", stderr);
        if (status == 0) status = STATUS_FAILED;
    }
    // Standard error stays open: a sanitizer's report at exit still needs it.
    if ((fflush(stderr) != 0 || ferror(stderr)) && status == 0) status = STATUS_FAILED;
    return status;
}

}  // namespace checked_output
