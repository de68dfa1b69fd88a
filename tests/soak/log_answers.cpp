// SPDX-License-Identifier: Apache-2.0
#include "log_answers.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstring>

#include "json_doc.h"
#include "schedule.h"

namespace soak {

namespace {

// Renders bytes as a bracketed, space-separated list through hex(), one entry per byte. An empty
// vector gives "[]", which is what describe and the mismatch texts show for a transfer that
// carried no data.
std::string bytes_text(const std::vector<uint8_t> &bytes) {
    std::string text = "[";
    for (size_t i = 0; i < bytes.size(); ++i)
        text += (i == 0 ? "" : " ") + hex(bytes[i]);
    return text + "]";
}

// Gives null when the key is absent, so callers can tell a missing member from an empty one. The
// returned text belongs to entry and lives only as long as entry does.
const char *string_of(json_object *entry, const char *key) {
    json_object *value = nullptr;
    if (!json_object_object_get_ex(entry, key, &value)) return nullptr;
    return json_object_get_string(value);
}

// An absent key gives nullopt. A present value is parsed as base-16 text, with or without a 0x
// prefix, and text that cannot be parsed yields 0 rather than nullopt.
std::optional<unsigned> hex_of(json_object *entry, const char *key) {
    const char *text = string_of(entry, key);
    if (text == nullptr) return std::nullopt;
    return static_cast<unsigned>(strtoul(text, nullptr, 16));
}

// Builds one Request from an ioctl log line. Members the line lacks keep their defaults (empty
// strings, result 0, nullopt), so a slave line leaves rw and size empty and a CPLD line leaves
// addr unset.
Request request_of(json_object *entry, uint64_t seq) {
    Request r;
    r.seq = seq;
    if (const char *cmd = string_of(entry, "cmd")) r.cmd = cmd;
    json_object *value = nullptr;
    if (json_object_object_get_ex(entry, "result", &value)) r.result = json_object_get_int(value);
    r.addr = hex_of(entry, "addr");
    if (const char *rw = string_of(entry, "rw")) r.rw = rw;
    if (const char *size = string_of(entry, "size")) r.size = size;
    r.command = hex_of(entry, "command");
    r.reg = hex_of(entry, "reg");
    r.value = hex_of(entry, "value");
    // Only an array becomes data, and each element is parsed as base-16 text, so "0x5a" and "5a"
    // both give 0x5a.
    if (json_object_object_get_ex(entry, "data", &value) &&
        json_object_is_type(value, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(value); ++i) {
            const char *b = json_object_get_string(json_object_array_get_idx(value, i));
            r.data.push_back(static_cast<uint8_t>(strtoul(b, nullptr, 16)));
        }
    }
    return r;
}

// The device node for an i2c bus number, e.g. 23 gives /dev/i2c-23; next compares it with the path
// the log recorded for the open.
std::string bus_path(int bus) {
    return "/dev/i2c-" + std::to_string(bus);
}

}  // namespace

// Builds one line for a mismatch message: the seq and path of the open, each request with its
// decoded fields, then whether a close followed.
std::string Access::describe() const {
    std::string text = "seq " + std::to_string(seq) + ": open " + path;
    if (!opened) return text + " (failed)";
    for (const Request &r : requests) {
        text += "; " + r.cmd;
        // A slave request without an address shows as hex(0) rather than being left out.
        if (r.cmd == "slave") text += " " + hex(r.addr.value_or(0));
        if (r.cmd == "smbus")
            text += " " + r.rw + " " + r.size + " " + hex(r.command.value_or(0)) + " " +
                    bytes_text(r.data);
        if (r.reg) text += " " + hex(*r.reg);
        if (r.value) text += " = " + hex(*r.value);
        if (r.result < 0) text += " (failed)";
    }
    return text + (closed ? "; close" : "; NOT CLOSED");
}

// Folds each JSON line into the last Access. An open starts a new access only when none is still
// open; an ioctl or close must name the open access's path; anything else stops parsing with
// false. A trailing newline adds no empty line, because start then equals the size.
bool parse_accesses(const std::string &lines, std::vector<Access> &out, std::string &why) {
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(start, end - start);
        start = end + 1;
        json_doc::Json entry(json_tokener_parse(line.c_str()));
        const char *op = entry ? string_of(entry.get(), "op") : nullptr;
        if (op == nullptr) {
            why = "an unreadable log line: " + line;
            return false;
        }
        json_object *value = nullptr;
        // A line without seq is given 0 rather than rejected.
        uint64_t seq = json_object_object_get_ex(entry.get(), "seq", &value)
                           ? json_object_get_uint64(value)
                           : 0;
        const char *path = string_of(entry.get(), "path");
        // Points at the last access only while it opened and is not yet closed. After a failed
        // open, only another open is accepted.
        Access *open =
            !out.empty() && out.back().opened && !out.back().closed ? &out.back() : nullptr;
        if (std::strcmp(op, "open") == 0 && open == nullptr && path != nullptr) {
            Access a;
            a.seq = seq;
            a.path = path;
            // The open's result decides opened: a negative result records a failed open, which
            // still takes its place in order.
            json_object_object_get_ex(entry.get(), "result", &value);
            a.opened = json_object_get_int(value) >= 0;
            out.push_back(std::move(a));
        } else if (std::strcmp(op, "ioctl") == 0 && open != nullptr && path == open->path) {
            open->requests.push_back(request_of(entry.get(), seq));
        } else if (std::strcmp(op, "close") == 0 && open != nullptr && path == open->path) {
            open->closed = true;
        } else {
            why = "a log line outside any device access: " + line;
            return false;
        }
    }
    return true;
}

// Xors each byte into hash, then multiplies by the prime, so byte order matters. Passing one
// call's result as the next call's hash continues the same digest, starting from DIGEST_START.
uint64_t digest_text(uint64_t hash, const std::string &text) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Each piece keeps its trailing newline (end - start + 1), so line boundaries count in the digest.
// A last line without a newline is hashed as it stands.
uint64_t digest_lines(uint64_t hash, const std::string &lines) {
    constexpr std::string_view PID = "\"pid\":";
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        std::string line = lines.substr(start, end - start + 1);
        start = end + 1;
        // Erases from "pid": up to the next comma or closing brace. For example,
        // {"seq":3,"pid":812,"op":"open"} is hashed as {"seq":3,,"op":"open"}, so lines that
        // differ only in pid digest alike.
        if (size_t at = line.find(PID); at != std::string::npos) {
            size_t stop = line.find_first_of(",}", at);
            line.erase(at, stop - at);
        }
        hash = digest_text(hash, line);
    }
    return hash;
}

// Keeps only the first mismatch; later calls leave it unchanged. The text names what the model
// expected, why the log disagrees and, when given, the daemon's access.
void LogAnswers::mismatch(const std::string &expected, const std::string &why, const Access *seen) {
    if (!mismatch_.empty()) return;
    mismatch_ = "the model " + expected + "; " + why;
    if (seen != nullptr) mismatch_ += "\n    the daemon's access: " + seen->describe();
}

// Hands out accesses strictly in order and advances at_ even when the access then fails a check,
// so the failing access is the one reported. Only accesses that pass these checks count in
// matched; a failed open with nothing after it passes.
const Access *LogAnswers::next(const std::string &path, const std::string &expected) {
    if (!mismatch_.empty()) return nullptr;
    if (at_ >= accesses_.size()) {
        mismatch(expected, "the daemon made no further device access", nullptr);
        return nullptr;
    }
    const Access &a = accesses_[at_++];
    if (a.path != path) {
        mismatch(expected, "the daemon opened another device", &a);
        return nullptr;
    }
    if (a.opened && !a.closed) {
        mismatch(expected, "the daemon left the device open", &a);
        return nullptr;
    }
    // A failed open must be the whole access: any request or close logged after it is a mismatch.
    if (!a.opened && (a.closed || !a.requests.empty())) {
        mismatch(expected, "the daemon went on after a failed open", &a);
        return nullptr;
    }
    ++matched;
    return &a;
}

// An i2c access must be exactly a slave select of addr followed by one smbus transfer with the
// same address, direction, size and command. A failed open, select or transfer counts in failed
// and answers nullopt without a mismatch, so the model meets the same error the daemon met.
std::optional<std::vector<uint8_t>> LogAnswers::smbus(const std::string &expected, int bus,
                                                      uint8_t addr, const char *rw,
                                                      const char *size, uint8_t reg,
                                                      const std::vector<uint8_t> *written) {
    const Access *a = next(bus_path(bus), expected);
    if (a == nullptr) return std::nullopt;
    if (!a->opened) {
        ++failed;
        return std::nullopt;
    }
    const std::vector<Request> &r = a->requests;
    if (r.empty() || r[0].cmd != "slave" || r[0].addr != addr) {
        mismatch(expected, "the device was not selected first", a);
        return std::nullopt;
    }
    // A failed select ends the access. Anything logged after it is a mismatch, but failed is
    // counted either way.
    if (r[0].result < 0) {
        if (r.size() != 1) mismatch(expected, "the daemon went on after a failed select", a);
        ++failed;
        return std::nullopt;
    }
    if (r.size() != 2 || r[1].cmd != "smbus" || r[1].addr != addr || r[1].rw != rw ||
        r[1].size != size || r[1].command != reg) {
        mismatch(expected, "the daemon's transfer differs", a);
        return std::nullopt;
    }
    // The written bytes are compared before the transfer's result is checked, so a write that
    // failed on the bus still counts as compared.
    if (written != nullptr) {
        ++writes_compared;
        if (r[1].data != *written) {
            mismatch(expected, "the daemon wrote " + bytes_text(r[1].data), a);
            return std::nullopt;
        }
    }
    if (r[1].result < 0) {
        ++failed;
        return std::nullopt;
    }
    return r[1].data;
}

// A CPLD access must hold exactly one read of reg. A failed read, or one without a value, counts
// in failed and answers nullopt, which health_document treats as not absent.
std::optional<uint8_t> LogAnswers::cpld_read(uint16_t reg) {
    const std::string expected = "reads CPLD register " + hex(reg);
    const Access *a = next("/dev/cpld", expected);
    if (a == nullptr) return std::nullopt;
    if (!a->opened) {
        ++failed;
        return std::nullopt;
    }
    if (a->requests.size() != 1 || a->requests[0].cmd != "read" || a->requests[0].reg != reg) {
        mismatch(expected, "the daemon's requests differ", a);
        return std::nullopt;
    }
    const Request &r = a->requests[0];
    if (r.result < 0 || !r.value) {
        ++failed;
        return std::nullopt;
    }
    return static_cast<uint8_t>(*r.value);
}

// Adds a length check to smbus for reads: a byte read must log one byte and a word read two.
std::optional<std::vector<uint8_t>> LogAnswers::read(const char *what, int bus, uint8_t addr,
                                                     uint8_t reg, const char *size, size_t length) {
    const std::string expected = std::string("reads ") + what + " " + hex(reg) + " of " +
                                 hex(addr) + " on bus " + std::to_string(bus);
    std::optional<std::vector<uint8_t>> data =
        smbus(expected, bus, addr, "read", size, reg, nullptr);
    if (!data) return std::nullopt;
    if (data->size() != length) {
        // Reached only after smbus returned data, so next has consumed at least one access and at_
        // - 1 is that access.
        mismatch(expected, "the log holds " + bytes_text(*data), &accesses_[at_ - 1]);
        return std::nullopt;
    }
    return data;
}

std::optional<uint8_t> LogAnswers::read_byte(int bus, uint8_t addr, uint8_t reg) {
    std::optional<std::vector<uint8_t>> data = read("byte", bus, addr, reg, "byte_data", 1);
    if (!data) return std::nullopt;
    return (*data)[0];
}

std::optional<uint16_t> LogAnswers::read_word(int bus, uint8_t addr, uint8_t reg) {
    std::optional<std::vector<uint8_t>> data = read("word", bus, addr, reg, "word_data", 2);
    if (!data) return std::nullopt;
    return static_cast<uint16_t>((*data)[0] | (*data)[1] << 8);  // low byte first
}

// A write has nothing to answer, so only the counters change. If smbus returned before comparing
// bytes and recorded no mismatch, the board failed the open or the select, and the write counts as
// lost.
void LogAnswers::write_byte(int bus, uint8_t addr, uint8_t reg, uint8_t value) {
    const std::string expected = "writes " + hex(value) + " to register " + hex(reg) + " of " +
                                 hex(addr) + " on bus " + std::to_string(bus);
    const std::vector<uint8_t> bytes{value};
    const uint64_t compared = writes_compared;
    smbus(expected, bus, addr, "write", "byte_data", reg, &bytes);
    if (writes_compared == compared && mismatch_.empty()) ++writes_lost;
}

// Reports only the first leftover access, and the count in the text leaves that one out: three
// leftovers read "one more (and 2 after it)". Nothing is added after an earlier mismatch.
void LogAnswers::finish() {
    if (mismatch_.empty() && at_ < accesses_.size())
        mismatch("makes no further device access in this cycle",
                 "the daemon made one more (and " + std::to_string(accesses_.size() - at_ - 1) +
                     " after it)",
                 &accesses_[at_]);
}

}  // namespace soak
