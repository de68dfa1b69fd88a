// SPDX-License-Identifier: Apache-2.0
// The kernel's i2c-dev interface on the simulated board: a device node per
// bus, the per-open state (selected address, PEC switch), the I2C_SMBUS and
// I2C_RDWR transfers with the kernel's own checks and errno values, the
// addresses that kernel drivers hold, and the devices on each bus.
//
// Buses 0 (system EEPROM at 0x56), 3 and 11 (temperature monitors), 12
// (power supply 0 at 0x5a), 13 (power supply 1 at 0x5b) and 23 (fan
// controller) are the board's. Each has its controller (i2c_adapter.h): an
// I2C controller unless chosen otherwise, since the 16-bit-offset EEPROM
// runs on bus 0 need raw I2C messages; an address nobody acknowledges fails
// with ENXIO there. A stub chip placed on any other bus creates that bus as
// the kernel's i2c-stub adapter.
#ifndef SIM_I2C_DEV_EMUL_H
#define SIM_I2C_DEV_EMUL_H

#include <json-c/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answer.h"
#include "board_model.h"
#include "faults.h"
#include "i2c_adapter.h"
#include "i2c_device.h"
#include "model_clock.h"

namespace boardsim {

// The state i2c-dev keeps for one open descriptor.
struct I2cClient {
    int bus = -1;
    uint16_t addr = 0;
    bool pec = false;
    bool tenbit = false;
};

class I2cDevEmul {
  public:
    I2cDevEmul(Model model, const BoardRegisters &registers, const ModelClock &clock);
    I2cDevEmul(const I2cDevEmul &) = delete;  // devices hold on to write_cycle_
    I2cDevEmul &operator=(const I2cDevEmul &) = delete;

    // The bus number of an i2c-dev node path, when it names one.
    static std::optional<int> bus_of(std::string_view path);
    bool node_exists(int bus) const { return buses_.contains(bus); }
    // The buses the board itself has, whose controller may be chosen.
    static bool board_bus(int bus);
    static std::span<const int> board_buses();

    // One request on an open node; the log entry gets the decoded fields.
    Answer request(Faults &faults, I2cClient &client, unsigned long code, uint64_t value,
                   std::string_view record, json_object *entry);

    // Control side.
    // False when the address is taken; with cover, a board device there is
    // taken off the bus (kept, unchanged) until the stub chip is removed.
    bool add_stub(int bus, uint8_t addr, bool cover = false);
    bool remove_stub(int bus, uint8_t addr);  // false when no stub chip is there
    size_t stub_chips() const;                // on every bus, covering a board device or not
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
    // Gives one of the board's buses a controller of that kind; false (and
    // nothing changed) for any other bus.
    bool set_adapter(int bus, Adapter adapter);
    // Marks an address of an existing bus as held by a kernel driver (at24,
    // pmbus, an hwmon driver), or lets it go: I2C_SLAVE on a held address
    // fails with EBUSY, I2C_SLAVE_FORCE takes it all the same. False when
    // the address already is held, or is not.
    bool claim(int bus, uint8_t addr);
    bool unclaim(int bus, uint8_t addr);
    json_object *to_json() const;

  private:
    struct Bus {
        Adapter adapter = Adapter::I2c;
        std::map<uint8_t, std::unique_ptr<I2cDevice>> devices;
        std::set<uint8_t> claimed;  // addresses a kernel driver holds
    };
    // One message of an I2C_RDWR as i2c-dev took it in.
    struct Message {
        uint16_t addr, flags, len;
        std::string buf;
        json_object *log;
    };

    DeviceEnv env() const { return {clock_.now_us(), registers_}; }
    Answer select(I2cClient &client, unsigned long code, uint64_t value, json_object *entry);
    Answer smbus(Faults &faults, I2cClient &client, uint64_t value, std::string_view record,
                 json_object *entry);
    // Runs one SMBus transaction on the client's bus: 0 or a negative errno;
    // pec_sent tells whether a PEC byte went over the wire.
    int transfer(Faults &faults, const I2cClient &client, SmbusXfer &x, bool pec, bool has_command,
                 bool &pec_sent);
    Answer rdwr(Faults &faults, I2cClient &client, uint64_t value, std::string_view record,
                json_object *entry);
    static int take_message(std::string_view &rest, json_object *logged, Message &m);
    // Runs the messages on the client's bus: how many were done, or a
    // negative errno.
    int run_messages(Faults &faults, const I2cClient &client, std::vector<Message> &msgs);

    const BoardRegisters &registers_;
    const ModelClock &clock_;
    bool write_cycle_ = true;  // the EEPROM's
    std::map<int, Bus> buses_;
    // Board devices covered by stub chips, by bus and address. The other
    // parts of the board keep their pointers to them.
    std::map<std::pair<int, uint8_t>, std::unique_ptr<I2cDevice>> covered_;
};

}  // namespace boardsim

#endif
