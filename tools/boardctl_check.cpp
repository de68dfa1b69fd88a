// SPDX-License-Identifier: Apache-2.0
// boardctl check: is this board whole? Every part against its limits, one
// line each, and with --fans each fan module driven to show that its speed
// follows its duty (board_check.h).

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "board_check.h"
#include "boardctl.h"
#include "confirm.h"
#include "duty_curves.h"
#include "instance_lock.h"
#include "library_lines.h"
#include "number_arg.h"

namespace boardctl {

namespace {

struct CheckOptions {
    bool fans = false;
    bool json = false;
    bool yes = false;
    int supplies = 1;
};

std::string daemon_named(pid_t pid) {
    return pid > 0 ? "smartfan (PID " + std::to_string(pid) + ")" : "smartfan";
}

int daemon_runs(pid_t pid) {
    return fail(daemon_named(pid) +
                " is running: the fan test would fight its fan control; stop it first "
                "(systemctl stop smartfan)");
}

// Two controllers must never drive the fans at once: the fan test is
// refused while the daemon runs, and holds the daemon's lock itself while
// it runs, so that a smartfan started meanwhile ends at once. Where no lock
// can be made at all (no writable /run), it goes on as the daemon would;
// where the lock is there but out of reach, it cannot tell and refuses.
int take_fans() {
    const instance_lock::Taken lock = instance_lock::take(getpid());
    switch (lock.outcome) {
        case instance_lock::Outcome::Held:
            return 0;
        case instance_lock::Outcome::Busy:
            return daemon_runs(lock.holder);
        case instance_lock::Outcome::Unavailable:
            if (lock.error == EACCES || lock.error == EPERM)
                return fail(std::string("cannot tell whether smartfan runs: ") +
                            instance_lock::PATH + ": " + lock.why);
            fprintf(stderr,
                    "Warning: cannot lock %s (%s): a smartfan started during the fan test would "
                    "not be kept out\n",
                    instance_lock::PATH, lock.why.c_str());
            return 0;
    }
    return 0;
}

int run_check(const CheckOptions &o) {
    if (o.fans) {
        if (std::optional<pid_t> holder = instance_lock::holder()) return daemon_runs(*holder);
        if (!confirm_write("drive each fan module at " + std::to_string(FLOOR_DUTY) +
                               " % and then at " + std::to_string(FULL_DUTY) +
                               " % (up to 10 s each) and then put its duty back",
                           o.yes))
            return STATUS_NOT_CONFIRMED;
        if (int refused = take_fans(); refused != 0) return refused;
    }
    board_check::Report report(o.json);
    LibraryLinesToStderr library_lines;
    const int profile = board_check::read_only_checks(report, o.supplies);
    if (o.fans) board_check::fan_test(report, profile);
    return report.finish();
}

}  // namespace

void add_check_command(CLI::App &app, Action &action) {
    auto o = std::make_shared<CheckOptions>();
    CLI::App *check = app.add_subcommand(
        "check",
        "Test the board for bring-up, manufacturing and returns: the CPLD, buses, devices, "
        "sensors, fans, supplies and system EEPROM against their limits, one PASS, WARN or "
        "FAIL line each; with --fans, each fan module's speed against its duty");
    check->add_flag("--fans", o->fans,
                    "Also drive each fan module at 40 % and then 100 % and check that its speed "
                    "follows; writes, so it asks unless -y, and is refused while smartfan runs");
    check->add_flag("--json", o->json, "Print the checks as one line of JSON");
    check->add_flag("-y,--yes", o->yes, "Run the fan test without asking for confirmation");
    check
        ->add_option("--supplies", o->supplies,
                     "How many power supplies the board must have fitted, 1 (default) or 2: an "
                     "empty bay is a WARN, a FAIL when fewer than N are fitted")
        ->option_text("N")
        ->transform(number_arg(1, 2));
    check->footer(
        "Exit status 0 when no check failed (WARNs allowed), 1 when one did, 2 for a usage "
        "error.\n"
        "Example: boardctl check\n"
        "         boardctl check --supplies 2 --json\n"
        "         boardctl check --fans -y");
    check->callback([&action, o] { action = [o] { return run_check(*o); }; });
}

}  // namespace boardctl
