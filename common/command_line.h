// SPDX-License-Identifier: Apache-2.0
// The one style of boardctl's and boardsim's command lines: every usage
// line begins with the program's name and the commands chosen, arguments are
// described in words (no CLI11 type notes), --version prints the project's
// version, every refusal begins with "Error:" and says which --help tells
// more, and --completion bash asks for the bash completion of the command
// tree the help comes from (completion.h).
//
// common/ holds what the programs share, below the daemon, boardctl and
// boardsim alike: the command-line style and the start of a program's
// command line, the number parsers, the error texts, the gnuplot runner,
// the health-report reader, whole reads of small files, whole writes to a
// descriptor, files replaced whole, terminal and JSON text, the owner of a
// json-c document, the standard descriptors and the one-daemon lock. It
// uses only profiles/ (the health report's names) and the platform
// boundary's declarations.
#ifndef COMMON_COMMAND_LINE_H
#define COMMON_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>

namespace command_line {

// The exit status of a command line that was refused.
inline constexpr int STATUS_USAGE = 2;

// The program's name as it was started, without its directory.
std::string program_name(const char *argv0);

// "boardctl cpld read": the names from the program down to app.
std::string command_path(const CLI::App *app);

// The deepest command the command line chose.
const CLI::App *chosen(const CLI::App &app);

// Puts app in the house style under name, with --version printing "name
// version" and --completion SHELL storing SHELL in completion_shell.
void set_up(CLI::App &app, const std::string &name, const std::string &version,
            std::string &completion_shell);

// Parses the command line into app, set up as above, and answers what the
// command line asks of the program itself: help, the version, a refusal
// ("Error: ...", report_parse_error) and, when completion_shell was given,
// the completion script, which completion makes (by default
// completion::bash(app)). Each answer goes to standard output whole, so that
// a failure to write it keeps its reason (checked_output.h). Returns the
// exit status then: 0, or STATUS_USAGE for a refusal. Nothing when a command
// of the program's own is to run.
std::optional<int> parse(CLI::App &app, int argc, char **argv, const std::string &completion_shell,
                         const std::function<std::string()> &completion = {});

}  // namespace command_line

#endif
