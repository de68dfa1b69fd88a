// SPDX-License-Identifier: Apache-2.0
// The one style of boardctl's and boardsim's command lines: every usage
// line begins with the program's name and the commands chosen, arguments are
// described in words (no CLI11 type notes), --version prints the project's
// version, every refusal begins with "Error:" and says which --help tells
// more, and --completion bash asks for the bash completion of the command
// tree the help comes from (completion.h).
//
// common/ holds what the programs share, below the daemon, boardctl and
// boardsim alike: the command-line style, the number parsers, the error
// texts, the gnuplot runner, the health-report reader, whole reads of small
// files, terminal text, the standard descriptors and the one-daemon lock.
// It uses only profiles/ (the health report's names) and the platform
// boundary's declarations.
#ifndef COMMON_COMMAND_LINE_H
#define COMMON_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <string>

namespace command_line {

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

}  // namespace command_line

#endif
