// SPDX-License-Identifier: Apache-2.0
// The CPLD driver's requests on /dev/cpld.
#ifndef SIM_CPLD_DRIVER_H
#define SIM_CPLD_DRIVER_H

#include <json-c/json.h>

#include <string_view>

#include "answer.h"
#include "cpld_registers.h"
#include "faults.h"

namespace boardsim {

// The driver's answer to one request on the register file; the log entry
// gets the decoded fields.
Answer cpld_driver_request(CpldModel &cpld, Faults &faults, unsigned long code,
                           std::string_view record, json_object *entry);

}  // namespace boardsim

#endif
