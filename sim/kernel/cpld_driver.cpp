// SPDX-License-Identifier: Apache-2.0
// The CPLD driver behind /dev/cpld: its two requests on the 4-byte record.

#include "cpld_driver.h"

#include <cerrno>
#include <cstring>

#include "board/cpld_dev.h"
#include "hex_text.h"

namespace boardsim {

Answer cpld_driver_request(CpldModel &cpld, Faults &faults, unsigned long code,
                           std::string_view record, json_object *entry) {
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
            req.value = cpld.get(req.reg);
            answer.out.assign(reinterpret_cast<const char *>(&req), sizeof req);
        } else {
            cpld.set(req.reg, req.value);
        }
        json_object_object_add(entry, "value", json_object_new_string(hex(req.value, 2).c_str()));
    }
    answer.delay_ms = delay_ms;
    return answer;
}

}  // namespace boardsim
