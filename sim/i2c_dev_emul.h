// The kernel's i2c-dev interface on the simulated board: a device node per
// bus, the per-open state (selected address, PEC switch), the I2C_SMBUS and
// I2C_RDWR transfers with the kernel's own checks and errno values, and the
// devices on each bus.
//
// Buses 0 (system EEPROM at 0x56), 3, 11, 12 (power supply 0 at 0x5a),
// 13 (power supply 1 at 0x5b) and 23 sit on the board's SMBus controller:
// an address nobody acknowledges fails with ENXIO. A stub chip placed on any
// other bus creates that bus as an SMBus-only adapter like the kernel's
// i2c-stub: an address without a chip fails with ENODEV there, and raw
// I2C_RDWR transfers are not supported.
#ifndef SIM_I2C_DEV_EMUL_H
#define SIM_I2C_DEV_EMUL_H

#include <json-c/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "i2c_device.h"
#include "model_clock.h"

namespace boardsim {

class Faults;
struct Answer;

// The state i2c-dev keeps for one open descriptor.
struct I2cClient {
    int bus = -1;
    uint16_t addr = 0;
    bool pec = false;
    bool tenbit = false;
};

class I2cDevEmul {
  public:
    I2cDevEmul(Model model, const CpldModel &cpld, const ModelClock &clock);
    I2cDevEmul(const I2cDevEmul &) = delete;  // devices hold on to write_cycle_
    I2cDevEmul &operator=(const I2cDevEmul &) = delete;

    // The bus number of an i2c-dev node path, when it names one.
    static std::optional<int> bus_of(std::string_view path);
    bool node_exists(int bus) const { return buses_.contains(bus); }

    // One request on an open node; the log entry gets the decoded fields.
    Answer request(Faults &faults, I2cClient &client, unsigned long code, uint64_t value,
                   std::string_view record, json_object *entry);

    // Control side.
    // False when the address is taken; with cover, a board device there is
    // taken off the bus (kept, unchanged) until the stub chip is removed.
    bool add_stub(int bus, uint8_t addr, bool cover = false);
    bool remove_stub(int bus, uint8_t addr);  // false when no stub chip is there
    // Puts a board device at its place on one of the board's buses.
    void place(int bus, uint8_t addr, std::unique_ptr<I2cDevice> device);
    // The device that answers at that place (a stub chip covering a board
    // device included); nullptr when there is none.
    const I2cDevice *device(int bus, uint8_t addr) const;
    // The board device a stub chip covers at that place; nullptr when none
    // is covered there.
    I2cDevice *covered(int bus, uint8_t addr) const;
    I2cDevice *device(int bus, uint8_t addr) {
        return const_cast<I2cDevice *>(std::as_const(*this).device(bus, addr));
    }
    void set_write_cycle(bool on) { write_cycle_ = on; }
    json_object *to_json() const;

  private:
    struct Bus {
        bool stub_only = false;  // exists only for the stub chips placed on it
        std::map<uint8_t, std::unique_ptr<I2cDevice>> devices;
    };

    DeviceEnv env() const { return {clock_.now_us(), cpld_}; }
    Answer smbus(Faults &faults, I2cClient &client, uint64_t value, std::string_view record,
                 json_object *entry);
    // Runs one SMBus transaction on the client's bus: 0 or a negative errno.
    int transfer(Faults &faults, const I2cClient &client, SmbusXfer &x, bool pec, bool has_command);
    Answer rdwr(Faults &faults, I2cClient &client, uint64_t value, std::string_view record,
                json_object *entry);

    const CpldModel &cpld_;
    const ModelClock &clock_;
    bool write_cycle_ = true;  // the EEPROM's
    std::map<int, Bus> buses_;
    // Board devices covered by stub chips, by bus and address. The other
    // parts of the board keep their pointers to them.
    std::map<std::pair<int, uint8_t>, std::unique_ptr<I2cDevice>> covered_;
};

}  // namespace boardsim

#endif
