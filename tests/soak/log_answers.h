// SPDX-License-Identifier: Apache-2.0
// The board's transaction log read back as device accesses (an open, its
// requests, the close), and the reference model's readings answered from
// them: each access the model makes is matched, in order, against the next
// access the daemon made, and answered with what the board gave it.
#ifndef TESTS_SOAK_LOG_ANSWERS_H
#define TESTS_SOAK_LOG_ANSWERS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reference_model.h"

namespace soak {

// One request on an open device node, with the fields the log decoded.
struct Request {
    uint64_t seq = 0;
    std::string cmd;  // i2c-dev: slave, pec, smbus ...; CPLD: read, write
    int result = 0;
    std::optional<unsigned> addr;  // slave, smbus
    std::string rw;                // smbus: read, write
    std::string size;              // smbus: byte_data, word_data ...
    std::optional<unsigned> command;
    std::vector<uint8_t> data;      // smbus: written, or read back
    std::optional<unsigned> reg;    // CPLD
    std::optional<unsigned> value;  // CPLD, when the request succeeded
};

// One use of a device node: opened (or not), its requests, closed.
struct Access {
    uint64_t seq = 0;  // of the open
    std::string path;
    bool opened = false;
    bool closed = false;
    std::vector<Request> requests;

    std::string describe() const;
};

// The log's JSON lines as accesses. False, with why, on a line that belongs
// to none (a request without an open, a port access, a reset).
bool parse_accesses(const std::string &lines, std::vector<Access> &out, std::string &why);

// FNV-1a over the lines, each without its "pid" member (the process's id
// differs from run to run; nothing else may).
uint64_t digest_lines(uint64_t hash, const std::string &lines);
uint64_t digest_text(uint64_t hash, const std::string &text);
inline constexpr uint64_t DIGEST_START = 0xcbf29ce484222325ull;

class LogAnswers : public DeviceAnswers {
  public:
    explicit LogAnswers(std::vector<Access> accesses) : accesses_(std::move(accesses)) {}

    std::optional<uint8_t> cpld_read(uint16_t reg) override;
    std::optional<uint8_t> read_byte(int bus, uint8_t addr, uint8_t reg) override;
    std::optional<uint16_t> read_word(int bus, uint8_t addr, uint8_t reg) override;
    void write_byte(int bus, uint8_t addr, uint8_t reg, uint8_t value) override;

    // After the model's cycle: any access left is one the model does not make.
    void finish();

    bool ok() const { return mismatch_.empty(); }
    const std::string &mismatch() const { return mismatch_; }

    // What was compared: accesses matched, of them failed, fan writes whose
    // byte reached the bus (compared) and those a fault stopped before it.
    uint64_t matched = 0;
    uint64_t failed = 0;
    uint64_t writes_compared = 0;
    uint64_t writes_lost = 0;

  private:
    // The next access, checked against what the model does; nothing after
    // a mismatch.
    const Access *next(const std::string &path, const std::string &expected);
    std::optional<std::vector<uint8_t>> smbus(const std::string &expected, int bus, uint8_t addr,
                                              const char *rw, const char *size, uint8_t reg,
                                              const std::vector<uint8_t> *written);
    std::optional<std::vector<uint8_t>> read(const char *what, int bus, uint8_t addr, uint8_t reg,
                                             const char *size, size_t length);
    void mismatch(const std::string &expected, const std::string &why, const Access *seen);

    std::vector<Access> accesses_;
    size_t at_ = 0;
    std::string mismatch_;
};

}  // namespace soak

#endif
