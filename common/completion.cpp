// SPDX-License-Identifier: Apache-2.0
#include "completion.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "number_arg.h"

namespace completion {

namespace {

using Words = std::set<std::string>;

// A number range is offered as its numbers up to this many of them (a GPIO
// block's 32 lines), not beyond (a duty's 101 percentages, a register's
// 65536 numbers).
constexpr uint64_t MOST_NUMBERS = 32;

// What the completion offers after a path of commands: its commands and
// options, which options take a value and the words of those values, and
// the words of its arguments by the arguments before them ("*" for any word;
// "" for the first argument).
struct Level {
    Words words;
    Words commands;
    Words valued;
    std::map<std::string, Words> values;
    std::map<std::string, Words> args;
};
using Tree = std::map<std::string, Level>;

// An argument whose words are known, at its place among the arguments.
struct Argument {
    std::string path;
    size_t position;
    std::vector<std::string> words;
};

// The words that the arguments of each name take; nothing for a name whose
// arguments take different ones.
using Names = std::map<std::string, std::optional<Words>>;

std::string joined(const std::string &path, const std::string &word) {
    return path.empty() ? word : path + " " + word;
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// A word that stands for any (REG, BUS): capitals only, where a name has a
// digit too (Q5, U7273).
bool placeholder(const std::string &word) {
    return !word.empty() &&
           word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos;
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
        std::vector<std::string> values = known_words(*opt);
        for (const std::string &n : names) {
            level.words.insert(n);
            if (opt->get_expected_max() == 0) continue;
            level.valued.insert(n);
            if (!values.empty()) level.values[n].insert(values.begin(), values.end());
        }
    }
}

// The arguments of app whose words are known, each at its place: after an
// argument that takes any number of words, places are no longer known.
void add_arguments(const CLI::App &app, const std::string &path, std::vector<Argument> &found,
                   Names &names) {
    size_t position = 0;
    for (const CLI::Option *opt : app.get_options()) {
        if (!opt->get_positional()) continue;
        std::vector<std::string> words = known_words(*opt);
        if (!words.empty()) {
            found.push_back({path, position, words});
            bool forms = false;
            for (const std::string &w : words)
                forms = forms || w.find(' ') != std::string::npos;
            if (!forms) {
                std::optional<Words> &taken =
                    names.try_emplace(opt->get_name(), Words{}).first->second;
                Words these(words.begin(), words.end());
                if (taken && taken->empty()) taken = these;
                if (taken && *taken != these) taken.reset();
            }
        }
        const int most = opt->get_items_expected_max();
        if (most >= CLI::detail::expected_max_vector_size) return;
        position += static_cast<size_t>(most);
    }
}

void walk(const CLI::App &app, const std::string &path, Tree &tree, std::vector<Argument> &found,
          Names &names) {
    Level &level = tree[path];
    add_options(app, level);
    add_arguments(app, path, found, names);
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
        if (sub->get_name().empty() || sub->get_group().empty()) continue;  // hidden
        level.words.insert(sub->get_name());
        level.commands.insert(sub->get_name());
        walk(*sub, joined(path, sub->get_name()), tree, found, names);
    }
}

// Each form's words at their places, each offered once the words before it
// are there; a placeholder offers its name's words and takes any word.
void add_forms(Level &level, const Argument &argument, const Names &names) {
    for (const std::string &form : argument.words) {
        std::vector<std::string> before(argument.position, "*");
        for (const std::string &word : split(form, ' ')) {
            std::string key;
            for (const std::string &b : before)
                key += (key.empty() ? "" : " ") + b;
            Words &offered = level.args[key];
            if (!placeholder(word)) {
                offered.insert(word);
                before.push_back(word);
                continue;
            }
            auto named = names.find(word);
            if (named != names.end() && named->second)
                offered.insert(named->second->begin(), named->second->end());
            before.push_back("*");
        }
    }
}

std::string words_of(const Words &words) {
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

// The cases of the table functions: each known path and what it offers.
std::string levels(const Tree &tree) {
    std::ostringstream out;
    for (const auto &[path, level] : tree)
        out << "    \"" << path << "\") words=\"" << words_of(level.words) << "\" valued=\""
            << words_of(level.valued) << "\" ;;\n";
    return out.str();
}

std::string values(const Tree &tree) {
    std::ostringstream out;
    for (const auto &[path, level] : tree)
        for (const auto &[option, words] : level.values)
            out << "    \"" << joined(path, option) << "\") offered=\"" << words_of(words)
                << "\" ;;\n";
    return out.str();
}

std::string arguments(const Tree &tree) {
    std::ostringstream out;
    for (const auto &[path, level] : tree) {
        if (level.args.empty()) continue;
        out << "    \"" << path << "\") entries=(";
        const char *space = "";
        for (const auto &[before, words] : level.args) {
            out << space << "\"" << before << "|" << words_of(words) << "\"";
            space = " ";
        }
        out << ") ;;\n";
    }
    return out.str();
}

}  // namespace

CLI::Validator offers(const std::vector<std::string> &words) {
    std::string set;
    for (const std::string &w : words)
        set += (set.empty() ? "" : ",") + w;
    return CLI::Validator([](std::string &) { return std::string(); }, "{" + set + "}");
}

std::vector<std::string> known_words(const CLI::Option &option) {
    // CLI11 2.1 hands out an option's checks only to a caller that may
    // change them; these are only read.
    auto &readable = const_cast<CLI::Option &>(option);
    std::vector<std::string> words;
    for (int i = 0;; ++i) {
        const CLI::Validator *v = nullptr;
        try {
            v = readable.get_validator(i);
        } catch (const CLI::OptionNotFound &) {
            break;  // past the last: CLI11 2.1 knows no other way to say so
        }
        const std::string set = v->get_description();
        if (set.size() >= 2 && set.front() == '{' && set.back() == '}')
            for (const std::string &w : split(set.substr(1, set.size() - 2), ','))
                words.push_back(w);
        const std::string name = v->get_name();
        uint64_t low = 0;
        uint64_t high = 0;
        if (name.starts_with(NUMBER_RANGE) &&
            sscanf(name.c_str() + std::string_view(NUMBER_RANGE).size(), "%" SCNu64 " %" SCNu64,
                   &low, &high) == 2 &&
            high >= low && high - low < MOST_NUMBERS)
            for (uint64_t n = low; n <= high; ++n)
                words.push_back(std::to_string(n));
    }
    return words;
}

std::string bash(const CLI::App &app, const CLI::App *below, const std::string &under) {
    Tree tree;
    std::vector<Argument> found;
    Names names;
    walk(app, "", tree, found, names);
    if (below != nullptr) walk(*below, under, tree, found, names);
    for (const Argument &argument : found)
        add_forms(tree[argument.path], argument, names);
    // The first argument's words come with the commands that may stand in
    // its place.
    for (auto &[path, level] : tree)
        if (auto first = level.args.find(""); first != level.args.end())
            first->second.insert(level.commands.begin(), level.commands.end());

    const std::string program = app.get_name();
    const std::string f = function_of(program);
    std::ostringstream out;
    out << "# bash completion for " << program << ", generated from its command tree\n"
        << "# (" << program << " --completion bash); the same commands as its --help, and the\n"
        << "# words of the arguments and options that take a known set.\n\n"
        << "# Sets words and valued for a path of commands; fails for an unknown one.\n"
        << f << "_level() {\n"
        << "    case $1 in\n"
        << levels(tree) << "    *) return 1 ;;\n"
        << "    esac\n"
        << "}\n\n"
        << "# Sets offered to the words of an option's value (path and option).\n"
        << f << "_values() {\n"
        << "    case $1 in\n"
        << values(tree) << "    *) return 1 ;;\n"
        << "    esac\n"
        << "}\n\n"
        << "# Sets offered to the words of the next argument after a path of commands\n"
        << "# and the arguments typed after it (one word each); fails when none are known.\n"
        << f << "_arguments() {\n"
        << "    local -a entries=() typed=() before=()\n"
        << "    case $1 in\n"
        << arguments(tree) << "    *) return 1 ;;\n"
        << "    esac\n"
        << "    read -ra typed <<<\"$2\"\n"
        << "    offered=\n"
        << "    local entry j matches\n"
        << "    for entry in \"${entries[@]}\"; do\n"
        << "        read -ra before <<<\"${entry%%|*}\"\n"
        << "        ((${#before[@]} == ${#typed[@]})) || continue\n"
        << "        matches=1\n"
        << "        for ((j = 0; j < ${#before[@]}; j++)); do\n"
        << "            [[ ${before[j]} == '*' || ${before[j]} == \"${typed[j]}\" ]] || matches=\n"
        << "        done\n"
        << "        [[ -n $matches ]] && offered+=\" ${entry#*|}\"\n"
        << "    done\n"
        << "    [[ -n $offered ]]\n"
        << "}\n\n"
        << f << "() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
        << "    local path= words= valued= offered= value= word i\n"
        << "    local -a typed=()\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        word=${COMP_WORDS[i]}\n"
        << "        if [[ -n $value ]]; then value=; continue; fi\n"
        << "        if " << f << "_level \"${path:+$path }$word\"; then\n"
        << "            path=\"${path:+$path }$word\" typed=()\n"
        << "            continue\n"
        << "        fi\n"
        << "        " << f << "_level \"$path\"\n"
        << "        if [[ $word == -* ]]; then\n"
        << "            [[ $word != *=* && \" $valued \" == *\" $word \"* ]] && value=1\n"
        << "        else\n"
        << "            typed+=(\"$word\")\n"
        << "        fi\n"
        << "    done\n"
        << "    " << f << "_level \"$path\"\n"
        << "    if [[ -n $value ]]; then\n"
        << "        if " << f << "_values \"${path:+$path }$prev\"; then\n"
        << "            mapfile -t COMPREPLY < <(compgen -W \"$offered\" -- \"$cur\")\n"
        << "        else\n"
        << "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
        << "        fi\n"
        << "    elif [[ $cur != -* ]] && " << f << "_arguments \"$path\" \"${typed[*]}\"; then\n"
        << "        mapfile -t COMPREPLY < <(compgen -W \"$offered\" -- \"$cur\")\n"
        << "    else\n"
        << "        mapfile -t COMPREPLY < <(compgen -W \"$words\" -- \"$cur\")\n"
        << "    fi\n"
        << "}\n"
        << "complete -F " << f << " " << program << "\n";
    return out.str();
}

}  // namespace completion
