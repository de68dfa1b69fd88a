// SPDX-License-Identifier: Apache-2.0
// Command-line errors of boardctl and boardsim, reported as CLI11 does but
// with unexpected words listed in the order they were given (CLI11 2.1 lists
// them reversed), and an unknown command or option answered with the nearest
// one there is.
#ifndef COMMON_CLI_ERRORS_H
#define COMMON_CLI_ERRORS_H

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

// The first command that takes no extra words but was left some.
inline const CLI::App *app_with_extras(const CLI::App &app) {
    if (!app.get_allow_extras() && !app.get_prefix_command() && app.remaining_size() > 0)
        return &app;
    for (const CLI::App *sub : app.get_subcommands())
        if (const CLI::App *found = app_with_extras(*sub)) return found;
    return nullptr;
}

// The words left over by the first command that takes no extra words, as
// given.
inline std::vector<std::string> unexpected_words(const CLI::App &app) {
    const CLI::App *where = app_with_extras(app);
    return where != nullptr ? where->remaining() : std::vector<std::string>{};
}

// Edits (insert, delete, replace, swap two neighbours) from a to b.
inline size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The commands, or the long options, that app offers for word.
inline std::vector<std::string> choices_for(const CLI::App &app, const std::string &word) {
    std::vector<std::string> names;
    if (word.starts_with("-")) {
        for (const CLI::Option *opt : app.get_options())
            if (!opt->get_group().empty())  // hidden options are not offered
                for (const std::string &name : opt->get_lnames())
                    names.push_back("--" + name);
        return names;
    }
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        if (!sub->get_name().empty() && !sub->get_group().empty()) names.push_back(sub->get_name());
    return names;
}

// The choice a mistyped word most likely meant: one it begins, or one a
// couple of edits away; nothing when no choice is that close.
inline std::string nearest(const std::vector<std::string> &choices, const std::string &word) {
    std::string best;
    size_t best_distance = 3;
    for (const std::string &c : choices) {
        size_t distance = c.starts_with(word) && word.size() >= 2 ? 1 : edit_distance(word, c);
        if (distance < best_distance && distance < c.size()) {
            best = c;
            best_distance = distance;
        }
    }
    return best;
}

// "unknown command 'tmep'; did you mean 'temp'?", or the list of what there
// is; empty when the first leftover word is no command or option at all.
inline std::string unknown_word_text(const CLI::App &where, const std::string &word) {
    bool option = word.starts_with("-");
    std::vector<std::string> choices = choices_for(where, word);
    if (choices.empty()) return {};
    if (!option && !where.get_subcommands().empty()) return {};  // a command was given
    std::string text =
        std::string("unknown ") + (option ? "option" : "command") + " '" + word + "'";
    std::string near = nearest(choices, word);
    if (!near.empty()) return text + "; did you mean '" + near + "'?";
    if (option) return text;
    std::string list;
    for (const std::string &c : choices)
        list += (list.empty() ? "" : ", ") + c;
    return text + " (commands: " + list + ")";
}

// What app.exit(e, out, err) prints and returns.
inline int report_parse_error(const CLI::App &app, const CLI::ParseError &e,
                              std::ostream &out = std::cout, std::ostream &err = std::cerr) {
    if (dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr) {
        if (const CLI::App *where = app_with_extras(app)) {
            std::vector<std::string> words = where->remaining();
            std::string text = unknown_word_text(*where, words.front());
            if (text.empty()) {
                text = words.size() > 1 ? "The following arguments were not expected:"
                                        : "The following argument was not expected:";
                for (const std::string &w : words)
                    text += " " + w;
            }
            return app.exit(CLI::ExtrasError(text, CLI::ExitCodes::ExtrasError), out, err);
        }
    }
    return app.exit(e, out, err);
}

#endif
