// Command-line errors of boardctl and boardsim, reported as CLI11 does but
// with unexpected words listed in the order they were given (CLI11 2.1 lists
// them reversed).
#ifndef TOOLS_CLI_ERRORS_H
#define TOOLS_CLI_ERRORS_H

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

// The words left over by the first command that takes no extra words, as
// given.
inline std::vector<std::string> unexpected_words(const CLI::App &app) {
    if (!app.get_allow_extras() && !app.get_prefix_command() && app.remaining_size() > 0)
        return app.remaining();
    for (const CLI::App *sub : app.get_subcommands()) {
        std::vector<std::string> words = unexpected_words(*sub);
        if (!words.empty()) return words;
    }
    return {};
}

// What app.exit(e, out, err) prints and returns.
inline int report_parse_error(const CLI::App &app, const CLI::ParseError &e,
                              std::ostream &out = std::cout, std::ostream &err = std::cerr) {
    if (dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr) {
        std::vector<std::string> words = unexpected_words(app);
        if (!words.empty()) {
            std::string text = words.size() > 1 ? "The following arguments were not expected:"
                                                : "The following argument was not expected:";
            for (const std::string &w : words)
                text += " " + w;
            return app.exit(CLI::ExtrasError(text, CLI::ExitCodes::ExtrasError), out, err);
        }
    }
    return app.exit(e, out, err);
}

#endif
