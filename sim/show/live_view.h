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
#include <vector>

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

// How much a line of the view matters when the terminal is too short for
// all of them: the lowest go first.
enum class Rank {
    HealthEntry,    // the health report's lists
    HealthHeading,  // the report's heading, its age and notes
    Controls,       // the LEDs and the watchdog
    Heading,        // the column headings of sensors, fans and supplies
    Reading,        // what the board reads: sensors, fans, supplies, injected faults
    Board,          // the model, load, ambient and airflow
    Reach,          // how to reach the board and end the view: never cut
};
struct ViewLine {
    std::string text;  // without its line end
    Rank rank;
};
using Lines = std::vector<ViewLine>;

// The lines of one refresh; stamp is the wall-clock time to show. A health
// report older than three health cycles is marked STALE.
Lines view_lines(json_object *state, const HealthShown &health, const std::string &stamp);
// The lines as one block of text, each line ended.
std::string text_of(const Lines &lines);
std::string render_view(json_object *state, const HealthShown &health, const std::string &stamp);

// The texts of the lines that fit in rows, in their order: while there are
// too many, the lowest-ranked line lowest on the screen goes.
std::vector<std::string> fit_lines(const Lines &lines, size_t rows);

// The last count lines of the file at path (the demo's log), each as the
// terminal may show it; one line saying why when it cannot be read. Only its
// last 16 KiB are read, however large it grows.
std::vector<std::string> log_tail(const std::string &path, size_t count);

// 'boardsim view' of the board on socket: one refresh every interval
// seconds, with on a terminal as many of the last lines of the file log
// (when named) as there is room for. Ends at a signal that ends the view
// (on a terminal: the terminal given back, the program ended as the signal
// would end it), or with 1 when the board cannot be reached ("Error: ...")
// or the view cannot be written.
int view_run(const std::string &socket, double interval, const std::string &log);

}  // namespace boardsim

#endif
