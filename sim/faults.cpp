#include "faults.h"

#include "number_arg.h"
#include "wire.h"

namespace boardsim {

namespace {

bool parse_reg(const std::string &word, uint16_t &reg) {
    std::optional<uint64_t> value = parse_number(word);
    if (!value || *value > 0xFFFF) return false;
    reg = static_cast<uint16_t>(*value);
    return true;
}

}  // namespace

std::string FaultRule::spec() const {
    switch (kind) {
        case FaultKind::CpldMissing:
            return "cpld missing";
        case FaultKind::CpldRead:
            return "cpld read " + hex(reg);
        case FaultKind::CpldWrite:
            return "cpld write " + hex(reg);
        case FaultKind::Iopl:
            return "iopl";
    }
    return {};
}

std::optional<FaultRule> parse_fault(const std::vector<std::string> &words, std::string &why) {
    if (words.size() == 2 && words[0] == "cpld" && words[1] == "missing")
        return FaultRule{FaultKind::CpldMissing};
    if (words.size() == 1 && words[0] == "iopl") return FaultRule{FaultKind::Iopl};
    if (words.size() == 3 && words[0] == "cpld" && (words[1] == "read" || words[1] == "write")) {
        FaultRule rule{words[1] == "read" ? FaultKind::CpldRead : FaultKind::CpldWrite};
        if (!parse_reg(words[2], rule.reg)) {
            why = "REG: '" + words[2] + "' is not a register number from 0 to 0xffff";
            return std::nullopt;
        }
        return rule;
    }
    std::string joined;
    for (const std::string &w : words)
        joined += (joined.empty() ? "" : " ") + w;
    why = "unknown fault '" + joined +
          "'; known: 'cpld missing', 'cpld read REG', 'cpld write REG', 'iopl'";
    return std::nullopt;
}

bool Faults::hit(FaultKind kind, uint16_t reg) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->kind != kind || it->reg != reg) continue;
        if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
        return true;
    }
    return false;
}

}  // namespace boardsim
