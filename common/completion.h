// SPDX-License-Identifier: Apache-2.0
// Bash completion for boardctl and boardsim, generated from the CLI11 command
// tree that their help comes from, so that it offers what --help lists:
// commands and options at every level, and the arguments that take a known
// set of words: the members of an IsMember check, the numbers of a small
// number_arg range, and the words an offers() validator names.
#ifndef COMMON_COMPLETION_H
#define COMMON_COMPLETION_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace completion {

// A check that refuses nothing and names the words an argument takes where
// other words would do too (the board's buses on a bus number, a sensor's
// names beside its index): the completion offers them. A word of several
// words ("cpld read REG") is a form that the completion offers one word at a
// time, its later words only after the earlier ones; a word in capitals
// stands for any word, and for the words the arguments of that name take
// where they all take the same.
CLI::Validator offers(const std::vector<std::string> &words);

// The bash completion script of app's command tree, registered for the
// program name app carries; the command tree below (if any) takes the place
// of the command path under, which hands the rest of its line on (boardsim
// ctl and the board's control commands).
std::string bash(const CLI::App &app, const CLI::App *below = nullptr,
                 const std::string &under = {});

// The words the completion offers for an option or argument, as above;
// forms whole. Nothing when they are not a known set.
std::vector<std::string> known_words(const CLI::Option &option);

}  // namespace completion

#endif
