// Fault injection: rules that make a device node vanish or a request fail,
// once, N times, or until cleared. A rule is checked before the device model
// acts and falls through when it does not match.
#ifndef SIM_FAULTS_H
#define SIM_FAULTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

enum class FaultKind {
    CpldMissing,  // /dev/cpld does not exist
    CpldRead,     // the read request for a register fails
    CpldWrite,    // the write request for a register fails
    I2cMissing,   // the node of a bus does not exist
    I2cNack,      // a device does not acknowledge its address
    I2cRegNack,   // a device does not acknowledge one register (command byte)
    I2cShort,     // an I2C_RDWR to a device completes fewer messages than given
};

struct FaultRule {
    FaultKind kind;
    uint16_t reg = 0;
    int bus = 0;         // i2c rules
    uint8_t addr = 0;    // i2c rules but 'missing'
    int remaining = -1;  // -1: until cleared

    std::string spec() const;  // in the words that added it
};

// Parses the words of a fault spec ("cpld read 0x20c"). On failure returns
// nothing and sets why.
std::optional<FaultRule> parse_fault(const std::vector<std::string> &words, std::string &why);

class Faults {
  public:
    void add(const FaultRule &rule) { rules_.push_back(rule); }
    void clear() { rules_.clear(); }
    const std::vector<FaultRule> &rules() const { return rules_; }

    // True when a rule matches; the rule's count is used up by one.
    bool hit(FaultKind kind, uint16_t reg = 0);
    bool hit_i2c(FaultKind kind, int bus, uint8_t addr = 0, uint8_t reg = 0);

  private:
    bool hit_rule(const FaultRule &probe);
    std::vector<FaultRule> rules_;
};

}  // namespace boardsim

#endif
