// The CPLD behind /dev/cpld: a register file with the board's defaults and
// the driver's two requests on the 4-byte record.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/cpld_dev.h"
#include "board_state.h"
#include "wire.h"

namespace boardsim {

namespace {

// Registers the board defines; the state view lists these and every register
// written since start.
constexpr uint16_t NAMED_REGISTERS[] = {
    0x102,  // watchdog enable (bit 2)
    0x103,  // EEPROM enable, selector 0 (bit 0)
    0x123,  // BIOS flash enables (bits 2 and 3)
    0x125,  // power-supply status
    0x204,  // power-supply presence: bit 0 supply 0, bit 4 supply 1 (1 = absent)
    0x205,  // fan module 0 LED
    0x206,  // fan module 1 LED
    0x207,  // fan module 2 LED
    0x20A,  // power-supply LED
    0x20C,  // fan airflow: bits 0 to 2 for fan modules 0 to 2
    0x20E,  // EEPROM enable, other selectors (bit 0)
    0x222,  // PHY set-up
    0x234,  // fan module presence: bits 5 to 7 (1 = absent)
    0x303,  // system LED
};

constexpr uint16_t REG_AIRFLOW = 0x20C;

}  // namespace

CpldModel::CpldModel(Model model) {
    // Every fan module and power supply fitted (presence bits clear); the
    // airflow bits tell the two switch models apart.
    regs_[REG_AIRFLOW] = model == Model::BR ? 0x07 : 0x00;
    shown_.insert(std::begin(NAMED_REGISTERS), std::end(NAMED_REGISTERS));
}

Answer CpldModel::request(Faults &faults, unsigned long code, std::string_view record,
                          json_object *entry) {
    // Like the driver, take the record in for both requests.
    cpld_request req{};
    if (code != CPLD_IOC_READ_REG && code != CPLD_IOC_WRITE_REG) return Answer::fail(ENOTTY);
    if (record.size() < sizeof req) return Answer::fail(EFAULT);
    std::memcpy(&req, record.data(), sizeof req);

    bool read = code == CPLD_IOC_READ_REG;
    json_object_object_add(entry, "cmd", json_object_new_string(read ? "read" : "write"));
    json_object_object_add(entry, "reg", json_object_new_string(hex(req.reg, 3).c_str()));
    json_object_object_add(entry, "dir", json_object_new_int(req.dir));

    // A slow driver takes its time over every answer, failures included.
    uint32_t delay_ms = faults.delay(FaultKind::CpldSlow);
    Answer answer;
    if (faults.hit(read ? FaultKind::CpldRead : FaultKind::CpldWrite, req.reg)) {
        answer = Answer::fail(EIO);
    } else {
        if (read) {
            req.value = regs_[req.reg];
            answer.out.assign(reinterpret_cast<const char *>(&req), sizeof req);
        } else {
            set(req.reg, req.value);
        }
        json_object_object_add(entry, "value", json_object_new_string(hex(req.value, 2).c_str()));
    }
    answer.delay_ms = delay_ms;
    return answer;
}

json_object *CpldModel::to_json() const {
    json_object *regs = json_object_new_object();
    for (uint16_t reg : shown_)
        json_object_object_add(regs, hex(reg, 3).c_str(),
                               json_object_new_string(hex(regs_[reg], 2).c_str()));
    return regs;
}

}  // namespace boardsim
