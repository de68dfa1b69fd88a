// SPDX-License-Identifier: Apache-2.0
#include "health_reader.h"

#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

#include "bounded_file.h"
#include "health_names.h"
#include "json_doc.h"
#include "utf8.h"

namespace health_reader {

const char *const PATH = HEALTH_FILE;

const char *fan_name(int index) {
    return HEALTH_FAN_NAMES[index];
}
const char *psu_name(int index) {
    return HEALTH_PSU_NAMES[index];
}

namespace {

struct TokenerFree {
    void operator()(json_tokener *tok) const { json_tokener_free(tok); }
};

std::string quoted(const char *key) {
    return std::string("\"") + key + "\"";
}

// The string member key of entry, or nothing when it has none.
bool take_text(json_object *entry, const char *key, std::string &into) {
    json_object *member = nullptr;
    if (!json_object_object_get_ex(entry, key, &member) ||
        !json_object_is_type(member, json_type_string))
        return false;
    into.assign(json_object_get_string(member),
                static_cast<size_t>(json_object_get_string_len(member)));
    return true;
}

// The entries of one list into entries; what is wrong with it otherwise.
std::string take_list(json_object *doc, const List &list, std::vector<Entry> &entries) {
    json_object *array = nullptr;
    if (!json_object_object_get_ex(doc, list.key, &array))
        return "no " + quoted(list.key) + " list";
    if (!json_object_is_type(array, json_type_array)) return quoted(list.key) + " is not an array";
    for (size_t i = 0; i < json_object_array_length(array); ++i) {
        json_object *e = json_object_array_get_idx(array, i);
        std::string entry = quoted(list.key) + " entry " + std::to_string(i);
        if (!json_object_is_type(e, json_type_object)) return entry + " is not an object";
        Entry taken;
        for (auto [key, into] : {std::pair{"name", &taken.name}, std::pair{"status", &taken.status},
                                 std::pair{list.value_key, &taken.value}})
            if (!take_text(e, key, *into)) return entry + " has no string " + quoted(key);
        entries.push_back(std::move(taken));
    }
    return {};
}

constexpr const char *WHITE_SPACE = " \t\r\n";

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether json-c holds the integer as written: as an int64_t when negative,
// else as a uint64_t. Beyond that it stores the nearest it can hold, which
// boardctl health --json would write in place of the document's own.
bool held_whole(std::string_view integer) {
    const char *first = integer.data();
    const char *last = first + integer.size();
    std::from_chars_result r{};
    if (integer.starts_with('-')) {
        int64_t value = 0;
        r = std::from_chars(first, last, value);
    } else {
        uint64_t value = 0;
        r = std::from_chars(first, last, value);
    }
    return r.ec != std::errc::result_out_of_range;
}

// json-c takes NaN, Infinity and -Infinity for numbers, which JSON has not
// got (and strict parsers refuse), and integers beyond 64 bits, which it
// cannot hold: what of that the text json-c took holds, or "". Outside its
// strings, JSON text has no words but true, false and null.
std::string beyond_json(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        size_t end = at + 1;
        if (c == '"') {
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            at = end + 1;
            continue;
        }
        if (is_letter(c) || (c == '-' && end < text.size() && is_letter(text[end]))) {
            while (end < text.size() && is_letter(text[end]))
                ++end;
            const std::string_view word = text.substr(at, end - at);
            if (word != "true" && word != "false" && word != "null")
                return std::string(word.substr(0, 16)) + " at byte " + std::to_string(at) +
                       " is not JSON";
        } else if (c == '-' || is_digit(c)) {
            while (end < text.size() &&
                   (is_digit(text[end]) ||
                    std::string_view(".eE+-").find(text[end]) != std::string_view::npos))
                ++end;
            const std::string_view number = text.substr(at, end - at);
            if (number.find_first_of(".eE") == std::string_view::npos && !held_whole(number))
                return "the integer at byte " + std::to_string(at) + " does not fit in 64 bits";
        }
        at = end;
    }
    return {};
}

}  // namespace

Parsed parse(std::string_view text) {
    Parsed p;
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        p.why = "too large";
        return p;
    }
    std::unique_ptr<json_tokener, TokenerFree> tok(json_tokener_new());
    // Trailing text is looked at below, so that it can be named.
    json_tokener_set_flags(tok.get(), JSON_TOKENER_STRICT | JSON_TOKENER_ALLOW_TRAILING_CHARS |
                                          JSON_TOKENER_VALIDATE_UTF8);
    json_doc::Json doc(
        json_tokener_parse_ex(tok.get(), text.data(), static_cast<int>(text.size())));
    const json_tokener_error error = json_tokener_get_error(tok.get());
    const size_t end = json_tokener_get_parse_end(tok.get());
    if (error == json_tokener_continue) {
        p.verdict = Verdict::Incomplete;
        p.why = "the document ends early";
        return p;
    }
    if (error != json_tokener_success) {
        p.why = std::string(json_tokener_error_desc(error)) + " at byte " + std::to_string(end);
        return p;
    }
    // json-c's check lets overlong forms and surrogates through, which are
    // no more UTF-8 (and so no more JSON) than any other bad byte.
    if (size_t bad = utf8::invalid_at(text.substr(0, end)); bad != std::string_view::npos) {
        p.why = "invalid utf-8 string at byte " + std::to_string(bad);
        return p;
    }
    p.verdict = Verdict::NotReport;
    if (size_t more = text.find_first_not_of(WHITE_SPACE, end); more != std::string_view::npos) {
        p.why = "text after the document at byte " + std::to_string(more);
        return p;
    }
    if (p.why = beyond_json(text.substr(0, end)); !p.why.empty()) return p;
    if (!json_object_is_type(doc.get(), json_type_object)) {
        p.why = "the document is not an object";
        return p;
    }
    for (size_t l = 0; l < LISTS.size(); ++l) {
        p.why = take_list(doc.get(), LISTS[l], p.report.lists[l]);
        if (!p.why.empty()) {
            p.report = {};
            return p;
        }
    }
    p.verdict = Verdict::Report;
    return p;
}

namespace {

// The file's bytes as a reader takes them; true when they are empty or the
// beginning of a document only, i.e. the file was caught being rewritten.
bool take(std::string text, Read &r) {
    if (text.empty()) {
        r.outcome = Outcome::Empty;
        return true;
    }
    Parsed p = parse(text);
    r.text = std::move(text);
    r.why = std::move(p.why);
    r.report = std::move(p.report);
    r.outcome = p.verdict == Verdict::Report      ? Outcome::Document
                : p.verdict == Verdict::NotReport ? Outcome::NotReport
                                                  : Outcome::NotJson;
    return p.verdict == Verdict::Incomplete;
}

}  // namespace

int64_t age_seconds(const timespec &then, const timespec &now) {
    if (now.tv_sec < then.tv_sec || (now.tv_sec == then.tv_sec && now.tv_nsec < then.tv_nsec))
        return 0;
    int64_t whole = 0;
    // A modification time set to the far past makes an age that no number holds.
    if (__builtin_sub_overflow(static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(then.tv_sec),
                               &whole))
        return INT64_MAX;
    return now.tv_nsec < then.tv_nsec ? whole - 1 : whole;
}

Read read(const std::function<int()> &open, int attempts, std::chrono::milliseconds pause) {
    Read r;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(pause);
        int fd = open();
        if (fd < 0) return {Outcome::Unreadable, {}, std::strerror(errno), {}};
        bounded_file::Text file = bounded_file::read_fd(fd, LIMIT);
        struct stat st {};
        const bool has_mtime = file.ok && fstat(fd, &st) == 0;
        close(fd);
        if (!file.ok) return {Outcome::Unreadable, {}, std::move(file.error), {}};
        r = {};
        r.has_mtime = has_mtime;
        r.mtime = st.st_mtim;
        if (!take(std::move(file.text), r)) return r;
    }
    return r;
}

}  // namespace health_reader
