#include "faults.h"

#include "number_arg.h"
#include "wire.h"

namespace boardsim {

namespace {

constexpr uint64_t MAX_DELAY_MS = 600000;  // ten minutes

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
        case FaultKind::CpldSlow:
            return "cpld slow " + std::to_string(delay_ms);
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
    if (words.size() == 3 && words[0] == "cpld" && words[1] == "slow") {
        std::optional<uint64_t> ms = parse_number(words[2]);
        if (!ms || *ms == 0 || *ms > MAX_DELAY_MS) {
            why = "MS: '" + words[2] + "' is not a delay from 1 to " +
                  std::to_string(MAX_DELAY_MS) + " milliseconds";
            return std::nullopt;
        }
        FaultRule rule{FaultKind::CpldSlow};
        rule.delay_ms = static_cast<uint32_t>(*ms);
        return rule;
    }
    std::string joined;
    for (const std::string &w : words)
        joined += (joined.empty() ? "" : " ") + w;
    why = "unknown fault '" + joined +
          "'; known: 'cpld missing', 'cpld read REG', 'cpld write REG', 'cpld slow MS', "
          "'iopl'";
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

uint32_t Faults::delay(FaultKind kind) {
    for (const FaultRule &rule : rules_) {
        if (rule.kind != kind) continue;
        uint32_t ms = rule.delay_ms;
        hit(kind);
        return ms;
    }
    return 0;
}

}  // namespace boardsim
