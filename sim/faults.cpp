/*
 * Turns the words of a fault spec into a FaultRule, writes a rule back in the same words, and
 * matches requests against the rules held in Faults. parse_fault tries each fixed shape in turn
 * and hands 'i2c' specs to parse_i2c_fault. A number out of range sets why to a specific reason,
 * while words of no known shape end in one message listing every form. hit and hit_i2c build a
 * probe rule from the request's fields, and hit_rule finds the first stored rule equal to it,
 * spending one of its count; delay reads the first rule of a kind and spends it the same way.
 */
#include "faults.h"

#include "number_text.h"
#include "wire.h"

namespace boardsim {

namespace {

// Upper bound for 'cpld slow MS'. With the zero check, a delay lies from 1 to 600000 ms, so it
// always fits the uint32_t it is cast to.
constexpr uint64_t MAX_DELAY_MS = 600000;  // ten minutes

// Only values up to 0xFFFF pass, so the narrowing cast cannot wrap; on failure reg is left
// untouched.
bool parse_reg(const std::string &word, uint16_t &reg) {
    std::optional<uint64_t> value = parse_number(word);
    if (!value || *value > 0xFFFF) return false;
    reg = static_cast<uint16_t>(*value);
    return true;
}

// The i2c fault words: 'i2c BUS missing', 'i2c BUS ADDR nack',
// 'i2c BUS ADDR REG nack', 'i2c BUS ADDR short'.
std::optional<FaultRule> parse_i2c_fault(const std::vector<std::string> &words, std::string &why) {
    std::optional<uint64_t> bus = parse_number(words[1]);
    if (!bus || *bus > 0xFFFFF) {
        why = "BUS: '" + words[1] + "' is not a bus number";
        return std::nullopt;
    }
    FaultRule rule{FaultKind::I2cMissing};
    rule.bus = static_cast<int>(*bus);
    // 'i2c 3 missing' has three words, so no address is parsed and addr stays 0.
    if (words.size() == 3 && words[2] == "missing") return rule;
    // A spec such as 'i2c 3 nack' returns here with why still empty, which parse_fault takes as no
    // i2c shape and answers with the unknown-fault message.
    if (words.size() < 4) return std::nullopt;
    std::optional<uint64_t> addr = parse_number(words[2]);
    if (!addr || *addr > 0x7F) {
        why = "ADDR: '" + words[2] + "' is not a 7-bit address";
        return std::nullopt;
    }
    rule.addr = static_cast<uint8_t>(*addr);
    // 'i2c 3 0x5a nack' gives I2cNack with bus 3 and addr 0x5a; reg stays 0.
    if (words.size() == 4 && (words[3] == "nack" || words[3] == "short")) {
        rule.kind = words[3] == "nack" ? FaultKind::I2cNack : FaultKind::I2cShort;
        return rule;
    }
    // 'i2c 3 0x5a 0x10 nack' gives I2cRegNack on register 0x10. The register is held to one byte
    // although the field has 16 bits.
    if (words.size() == 5 && words[4] == "nack") {
        std::optional<uint64_t> reg = parse_number(words[3]);
        if (!reg || *reg > 0xFF) {
            why = "REG: '" + words[3] + "' is not a register from 0 to 0xff";
            return std::nullopt;
        }
        rule.kind = FaultKind::I2cRegNack;
        rule.reg = static_cast<uint16_t>(*reg);
        return rule;
    }
    return std::nullopt;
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
        case FaultKind::I2cMissing:
            return "i2c " + std::to_string(bus) + " missing";
        case FaultKind::I2cNack:
            return "i2c " + std::to_string(bus) + " " + hex(addr, 2) + " nack";
        case FaultKind::I2cRegNack:
            return "i2c " + std::to_string(bus) + " " + hex(addr, 2) + " " + hex(reg, 2) + " nack";
        case FaultKind::I2cShort:
            return "i2c " + std::to_string(bus) + " " + hex(addr, 2) + " short";
    }
    // Reached only for a kind with no case above, which gives an empty spec.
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
    if (words.size() >= 3 && words[0] == "i2c") {
        if (std::optional<FaultRule> rule = parse_i2c_fault(words, why)) return rule;
        // A non-empty why means the words had an i2c shape but a number in them was bad, so that
        // reason is kept instead of the generic one.
        if (!why.empty()) return std::nullopt;
    }
    // Rebuilds the spec with single spaces so the message quotes it as one phrase.
    std::string joined;
    for (const std::string &w : words)
        joined += (joined.empty() ? "" : " ") + w;
    why = "unknown fault '" + joined +
          "'; known: 'cpld missing', 'cpld read REG', 'cpld write REG', 'cpld slow MS', "
          "'iopl', 'i2c BUS missing', 'i2c BUS ADDR nack', 'i2c BUS ADDR REG nack', "
          "'i2c BUS ADDR short'";
    return std::nullopt;
}

bool Faults::hit(FaultKind kind, uint16_t reg) {
    FaultRule probe{kind};
    probe.reg = reg;
    return hit_rule(probe);
}

bool Faults::hit_i2c(FaultKind kind, int bus, uint8_t addr, uint8_t reg) {
    FaultRule probe{kind};
    probe.bus = bus;
    probe.addr = addr;
    probe.reg = reg;
    return hit_rule(probe);
}

// Scans in insertion order; the first rule whose kind, reg, bus and addr all equal the probe's
// wins, so of two identical rules the earlier one is spent first.
bool Faults::hit_rule(const FaultRule &probe) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->kind != probe.kind || it->reg != probe.reg || it->bus != probe.bus ||
            it->addr != probe.addr)
            continue;
        // A count of 0 or below, such as the -1 default, is never used up. A positive count is
        // decremented and the rule is erased at 0, so remaining 2 matches twice and then is gone.
        // The erase is harmless because the loop returns at once.
        if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
        return true;
    }
    return false;
}

// Only the first rule of the kind supplies the delay; 0 when there is none. hit probes with reg,
// bus and addr at 0, which a slow rule built by parse_fault also has, so the same first rule has
// one of its count spent.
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
