// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <sstream>

#include "checked_output.h"
#include "cli_errors.h"
#include "completion.h"

namespace command_line {

namespace {

// The word that stands for an option's value: its own text where it has
// one, else its long name in capitals ("--model" takes MODEL).
std::string value_word(const CLI::Option *opt) {
    std::string text = opt->get_option_text();
    if (!text.empty()) return text;
    const std::vector<std::string> &names = opt->get_lnames();
    std::string word = names.empty() ? "VALUE" : names.front();
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) {
        return c == '-' ? '_' : static_cast<char>(std::toupper(c));
    });
    return word;
}

std::string names_of(const std::set<CLI::Option *> &options) {
    std::string names;
    for (const CLI::Option *o : options)
        names += (names.empty() ? "" : ", ") + o->get_name();
    return names;
}

// CLI11's help with words where it shows its own type notes
// ("INT:NUMBER:INT in [0 - 65535] REQUIRED"): the description already says
// what an argument takes, and the usage line which ones are required.
class Words : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App *app, std::string) const override {
        return CLI::Formatter::make_usage(app, command_path(app));
    }

    std::string make_option_opts(const CLI::Option *opt) const override {
        std::string opts;
        bool positional = opt->get_positional();
        if (!positional && opt->get_expected_max() != 0) opts += " " + value_word(opt);
        if (opt->get_expected_max() >= CLI::detail::expected_max_vector_size) opts += " ...";
        if (!positional && opt->get_required()) opts += " (required)";
        if (!opt->get_needs().empty()) opts += " (with " + names_of(opt->get_needs()) + ")";
        if (!opt->get_excludes().empty())
            opts += " (not with " + names_of(opt->get_excludes()) + ")";
        return opts;
    }
};

}  // namespace

std::string program_name(const char *argv0) {
    std::string name = argv0 != nullptr ? argv0 : "";
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string command_path(const CLI::App *app) {
    std::string path;
    for (; app != nullptr; app = app->get_parent())
        path = app->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

const CLI::App *chosen(const CLI::App &app) {
    const CLI::App *at = &app;
    while (!at->get_subcommands().empty())
        at = at->get_subcommands().front();
    return at;
}

void set_up(CLI::App &app, const std::string &name, const std::string &version,
            std::string &completion_shell) {
    app.name(name);
    app.formatter(std::make_shared<Words>());
    app.failure_message([](const CLI::App *root, const CLI::Error &e) {
        return "Error: " + std::string(e.what()) + "\nRun '" + command_path(chosen(*root)) +
               " --help' for more information.\n";
    });
    app.set_version_flag("--version", name + " " + version, "Print the version and exit");
    app.add_option("--completion", completion_shell,
                   "Print the bash completion script of the commands and their arguments and "
                   "exit (SHELL: bash); 'source <(" +
                       name + " --completion bash)' takes it into the shell")
        ->option_text("SHELL")
        ->check(CLI::IsMember({"bash"}));
}

std::optional<int> parse(CLI::App &app, int argc, char **argv, const std::string &completion_shell,
                         const std::function<std::string()> &completion) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and the version go out whole, so that a failure to write them
        // keeps its reason (CLI11 ends them with a flush of its own).
        std::ostringstream out;
        int status = report_parse_error(app, e, out);
        checked_output::write(out.str());
        return status == 0 ? 0 : STATUS_USAGE;
    }
    if (!completion_shell.empty()) {
        checked_output::write(completion ? completion() : completion::bash(app));
        return 0;
    }
    return std::nullopt;
}

}  // namespace command_line
