// SPDX-License-Identifier: Apache-2.0
// Standard output as the tools' result: a write that fails (a full disk, a
// reader gone with SIGPIPE ignored, a file system that reports its error
// only when the file is closed) makes the program fail with the reason,
// never end with status 0 as though its output had been delivered. stdio
// keeps its first failure sticky, so one check at the end covers every
// write before it, as coreutils' close_stdout does.
#ifndef COMMON_CHECKED_OUTPUT_H
#define COMMON_CHECKED_OUTPUT_H

#include <string_view>

namespace checked_output {

inline constexpr int STATUS_FAILED = 1;

// At the start of main, before any output: standard output into a file or
// a pipe is kept in a buffer of 64 KiB, so that a result up to that size
// meets a failure at the flush that says why (stdio writes a larger one
// straight through and keeps only that it failed, not the reason).
void begin();

// Flushes standard output: false when this or any earlier write to it
// failed. The reason is kept for finish(). For programs that write again
// and again (a watch, a view) and stop at the first refresh that failed.
bool flush();

// Writes text to standard output: false when it failed, the reason kept
// for finish(). For results of any size (a board's whole log), whose
// failure stdio does not keep the reason of.
bool write(std::string_view text);

// Notes that a write to standard output made without stdio (the live view
// writes to its terminal directly) failed with errno error.
void failed(int error);

// The end of main: flushes and closes standard output, and flushes standard
// error. When a write, the flush or the close of standard output failed, says
// "Error: cannot write standard output: REASON" ("Error: cannot write
// standard output" when the reason is gone) on standard error and
// returns 1 (a failing status already given is kept); when standard error
// failed, there is no one to tell, and the status is 1 all the same.
// Otherwise returns status. Nothing may use stdio afterwards.
int finish(int status);

}  // namespace checked_output

#endif
