// SPDX-License-Identifier: Apache-2.0
// Pictures drawn by gnuplot, for boardctl and boardsim. gnuplot runs as a
// child process (no shell) with its whole script, data included, on its
// standard input; the picture comes back on its standard output and only then
// is written to the named file (whole, as atomic_file writes). The file's
// name therefore never enters the script.
#ifndef COMMON_GNUPLOT_H
#define COMMON_GNUPLOT_H

#include <optional>
#include <string>
#include <string_view>

namespace gnuplot {

// The terminal line for a picture named path: pngcairo for .png, svg for
// .svg (either case); nothing for any other name.
std::optional<std::string> terminal_for(std::string_view path, int width, int height);

// text as one gnuplot string literal, whatever it holds: double-quoted,
// with quotes, backslashes and backquotes escaped. Control characters (a
// newline would end the command) become spaces.
std::string quote(std::string_view text);

// Runs gnuplot on script and writes the picture it prints to path, a
// regular file or a new one (a symbolic link is followed as atomic_file
// does), replaced whole. 0; or 1 with "Error: ..." on standard error
// (gnuplot missing or failing, "Error: PATH: WHY" when the file cannot be
// written or is not a regular file), in which case path is left as it was.
int draw(const std::string &script, const std::string &path);

}  // namespace gnuplot

#endif
