// SPDX-License-Identifier: Apache-2.0
#include "completion.h"

#include <cctype>
#include <map>
#include <set>
#include <sstream>

namespace completion {

namespace {

// What the completion offers after a path of commands: its words, and the
// options among them that take a value.
struct Level {
    std::set<std::string> words;
    std::set<std::string> valued;
};
using Tree = std::map<std::string, Level>;

std::string joined(const std::string &path, const std::string &word) {
    return path.empty() ? word : path + " " + word;
}

void add_options(const CLI::App &app, Level &level) {
    for (const CLI::Option *opt : app.get_options()) {
        if (opt->get_group().empty() || opt->get_positional()) continue;  // hidden, positional
        std::vector<std::string> names;
        for (const std::string &l : opt->get_lnames())
            names.push_back("--" + l);
        if (names.empty())
            for (const std::string &s : opt->get_snames())
                names.push_back("-" + s);
        for (const std::string &n : names) {
            level.words.insert(n);
            if (opt->get_expected_max() != 0) level.valued.insert(n);
        }
    }
}

void walk(const CLI::App &app, const std::string &path, Tree &tree) {
    Level &level = tree[path];
    add_options(app, level);
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
        if (sub->get_name().empty() || sub->get_group().empty()) continue;  // hidden
        level.words.insert(sub->get_name());
        walk(*sub, joined(path, sub->get_name()), tree);
    }
}

std::string words_of(const std::set<std::string> &words) {
    std::string text;
    for (const std::string &w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

// A shell function name from the program's: boardctl-sim gives _boardctl_sim.
std::string function_of(const std::string &program) {
    std::string name = "_";
    for (char c : program)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The case of the table function: each known path and what it offers.
std::string table(const Tree &tree) {
    std::ostringstream out;
    for (const auto &[path, level] : tree)
        out << "    \"" << path << "\") words=\"" << words_of(level.words) << "\" valued=\""
            << words_of(level.valued) << "\" ;;\n";
    return out.str();
}

}  // namespace

std::string bash(const CLI::App &app, const Commands &extra, const std::string &under) {
    Tree tree;
    walk(app, "", tree);
    for (const std::vector<std::string> &command : extra) {
        std::string path = under;
        for (const std::string &word : command) {
            tree[path].words.insert(word);
            path = joined(path, word);
            tree[path];
        }
    }
    const std::string program = app.get_name();
    const std::string f = function_of(program);
    std::ostringstream out;
    out << "# bash completion for " << program << ", generated from its command tree\n"
        << "# (" << program << " --completion bash); the same commands as its --help.\n\n"
        << "# Sets words and valued for a path of commands; fails for an unknown one.\n"
        << f << "_level() {\n"
        << "    case $1 in\n"
        << table(tree) << "    *) return 1 ;;\n"
        << "    esac\n"
        << "}\n\n"
        << f << "() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
        << "    local path= words= valued= i\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        if " << f << "_level \"${path:+$path }${COMP_WORDS[i]}\"; then\n"
        << "            path=\"${path:+$path }${COMP_WORDS[i]}\"\n"
        << "        fi\n"
        << "    done\n"
        << "    " << f << "_level \"$path\"\n"
        << "    if [[ \" $valued \" == *\" $prev \"* ]]; then\n"
        << "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
        << "    else\n"
        << "        mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n"
        << "    fi\n"
        << "}\n"
        << "complete -F " << f << " " << program << "\n";
    return out.str();
}

Commands commands_in_help(const std::string &text) {
    Commands commands;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || !std::islower(line[2])) continue;
        std::istringstream words(line.substr(2, line.find("  ", 2) - 2));
        std::vector<std::string> command;
        for (std::string w; words >> w;) {
            bool literal =
                std::islower(static_cast<unsigned char>(w[0])) &&
                w.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
            if (!literal) break;
            command.push_back(w);
        }
        if (!command.empty()) commands.push_back(command);
    }
    return commands;
}

}  // namespace completion
