// SPDX-License-Identifier: Apache-2.0
// The board's two PMBus power supplies: where they sit, and what the control
// side does to them (readings in physical units, reads that fail, presence).
#ifndef SIM_PSU_MODEL_H
#define SIM_PSU_MODEL_H

#include <json-c/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "i2c_device.h"
#include "physics_link.h"

namespace boardsim {

// A supply's fan as its FAN_COMMAND_1 writes leave it.
struct SupplyFan {
    int command = 40;  // percent
    uint64_t writes = 0;
    std::optional<double> last_write;  // model seconds
};

struct PsuPlace {
    int bus;
    uint8_t addr;
};
// Supply 0 on bus 12 at 0x5a, supply 1 on bus 13 at 0x5b.
inline constexpr PsuPlace PSU_PLACES[] = {{12, 0x5a}, {13, 0x5b}};
inline constexpr int PSU_COUNT = 2;

// CPLD register 0x204 holds each supply's presence bit (1 = absent).
inline constexpr uint16_t REG_PSU_PRESENCE = 0x204;
inline constexpr uint8_t PSU_PRESENCE_BIT[PSU_COUNT] = {0x01, 0x10};

// Power supply `index` (0 or 1) at address addr; it answers only while its
// CPLD presence bit says fitted.
std::unique_ptr<I2cDevice> make_psu(int index, uint8_t addr);
// Lets the physics turn a supply's fan (fan_index 3 or 4): its
// FAN_COMMAND_1 writes drive it and are counted in fan, and READ_FAN_SPEED_1
// reports its speed.
void link_supply_fan(I2cDevice &psu, PhysicsLink &physics, SupplyFan &fan, int fan_index);

// Power-supply readings the control side sets in physical units (their
// names: vin, iin, vout, iout, pout, pin, temp).
enum class PsuReading { Vin, Iin, Vout, Iout, Pout, Pin, Temp };
std::optional<PsuReading> parse_psu_reading(const std::string &name);
// Their names in that order, then, when failable, the fan speed's ("fan"):
// the reads that 'psu N fail READING' takes.
std::vector<std::string> psu_reading_names(bool failable);
// The reading in milli-units (mV, mA, mW, m°C), encoded into its register.
void set_psu_reading(I2cDevice &psu, PsuReading reading, int64_t milli);

// A failing read: the supply does not acknowledge that reading's command, so
// the controller's transfer fails with ENXIO, while every other command is
// answered. Names: the seven readings' and "fan" (READ_FAN_SPEED_1).
inline constexpr const char *PSU_FAILABLE_NAMES = "vin, iin, vout, iout, pout, pin, temp, fan";
// Makes the named read fail, or answer again; false (nothing changed) for a
// name that is none of the above.
bool set_psu_failing(I2cDevice &psu, const std::string &name, bool failing);
// Every read of the supply answers again.
void clear_psu_failing(I2cDevice &psu);

// The supply as the board's state shows it: "index", "bus", "addr",
// "present", "readings" (each reading's register decoded into milli-units,
// by name) and "failing" (the names of the failing reads, in the order
// above).
json_object *psu_json(const I2cDevice &psu, const DeviceEnv &env);

}  // namespace boardsim

#endif
