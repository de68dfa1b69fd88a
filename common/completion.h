// SPDX-License-Identifier: Apache-2.0
// Bash completion for boardctl and boardsim, generated from the CLI11 command
// tree that their help comes from, so that it offers what --help lists.
#ifndef COMMON_COMPLETION_H
#define COMMON_COMPLETION_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace completion {

// Words that follow a command which hands the rest of its line on (boardsim
// ctl): each entry is one command's leading words.
using Commands = std::vector<std::vector<std::string>>;

// The bash completion script of app's command tree, registered for the
// program name app carries: subcommands and options at every level, file
// names after an option that takes a value, and the extra commands below
// the command path under ("ctl").
std::string bash(const CLI::App &app, const Commands &extra = {}, const std::string &under = {});

// The leading lower-case words of each entry of a help text's list: "  set
// cpld REG VALUE   set a CPLD register" gives {set, cpld}.
Commands commands_in_help(const std::string &text);

}  // namespace completion

#endif
