// SPDX-License-Identifier: Apache-2.0
// The live view of 'boardsim view': what the board sees, rendered from its
// state document and the daemon's last health report as a block of text.
#ifndef SIM_LIVE_VIEW_H
#define SIM_LIVE_VIEW_H

#include <json-c/json.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

#include "health_reader.h"

namespace boardsim {

// The daemon's health report as the view shows it: the last whole document
// read, and a note when the file gave no new one.
struct HealthShown {
    std::string document;  // empty: none to show
    std::string note;      // why the document is not the file's current one, or none
    // When the document was written (the file's modification time), and
    // its age in whole seconds at the last reading, when known.
    std::optional<timespec> written;
    std::optional<int64_t> age;
};

// Takes one reading of the health file at path, at wall-clock time now,
// into what is shown: a whole report replaces the last one; a file that
// stayed empty or garbled through the rereads, or holds JSON that is not a
// health report, keeps the last one, with a note; a file that cannot be read
// (no file, no directory, no regular file, too large) leaves none, with a
// note. The age of the report shown is taken anew each time.
void take_health(HealthShown &shown, const health_reader::Read &read, const std::string &path,
                 const timespec &now);
// The same at the present time.
void take_health(HealthShown &shown, const health_reader::Read &read, const std::string &path);
// A board served without a platform file tree has no health file.
HealthShown no_platform_tree();

// The block for one refresh; stamp is the wall-clock time to show. A health
// report older than three health cycles is marked STALE.
std::string render_view(json_object *state, const HealthShown &health, const std::string &stamp);

}  // namespace boardsim

#endif
