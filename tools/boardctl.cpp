// boardctl: the board library's operations from the command line.
//
// Every argument is checked before any device is touched: a bad argument
// gives a message naming it and exit status 2; a failed operation gives
// "Error: ..." on standard error and exit status 1. Results go to standard
// output.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "board/board.h"
#include "number_arg.h"
#include "profiles.h"

namespace {

constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;

int fail(const char *what) {
    fprintf(stderr, "Error: %s\n", what);
    return STATUS_FAILED;
}

int show_model() {
    int model = GetSwitchModelFromFanAirflow();
    if (model < 0) return fail("cannot read the fan airflow register 0x20c");
    printf("profile %d: %s\n", model, switch_thermal_threshold[model].model_name);
    return 0;
}

int cpld_read(int reg, int count, bool run) {
    if (!run) {
        uint8_t value = 0;
        if (read_cpld(reg, &value) < 0) return fail("CPLD read failed");
        printf("0x%02x\n", value);
        return 0;
    }
    std::vector<uint8_t> values(static_cast<size_t>(count));
    int done = cpldRegRead(reg, values.data(), count);
    if (done < 0) return fail("cannot open the CPLD device");
    for (int i = 0; i < done; ++i)
        printf("0x%04x: 0x%02x\n", (reg + i) & 0xFFFF, values[i]);
    if (done < count) {
        fprintf(stderr, "Error: CPLD read stopped at register 0x%04x\n", (reg + done) & 0xFFFF);
        return STATUS_FAILED;
    }
    return 0;
}

int cpld_write(int reg, const std::vector<int> &values) {
    if (values.size() == 1) return write_cpld(reg, values[0]) < 0 ? fail("CPLD write failed") : 0;
    std::vector<uint8_t> bytes(values.begin(), values.end());
    int count = static_cast<int>(bytes.size());
    int done = cpldRegWrite(reg, bytes.data(), count);
    if (done < 0) return fail("cannot open the CPLD device");
    if (done < count) {
        fprintf(stderr, "Error: CPLD write stopped at register 0x%04x (%d of %d written)\n",
                (reg + done) & 0xFFFF, done, count);
        return STATUS_FAILED;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Board access from the command line. Numbers are decimal or 0x-prefixed hex."};
    // Subcommands are checked after parsing, so that an unknown word is
    // reported as such rather than as a missing subcommand.
    CLI::App *model = app.add_subcommand(
        "model", "Show the profile the daemon would select from the airflow bits");

    CLI::App *cpld = app.add_subcommand("cpld", "Read or write CPLD registers");

    int reg = 0;
    int count = 1;
    CLI::App *read = cpld->add_subcommand("read", "Read REG, or COUNT registers from REG on");
    read->add_option("REG", reg, "Register number, 0 to 0xffff")
        ->required()
        ->transform(number_arg())
        ->check(CLI::Range(0, 0xFFFF));
    CLI::Option *count_opt = read->add_option("COUNT", count, "Number of registers, 1 to 65536")
                                 ->transform(number_arg())
                                 ->check(CLI::Range(1, 0x10000));
    read->footer("Example: boardctl cpld read 0x20c\n         boardctl cpld read 0x204 4");

    std::vector<int> values;
    CLI::App *write =
        cpld->add_subcommand("write", "Write VALUE to REG, or several VALUEs from REG on");
    write->add_option("REG", reg, "Register number, 0 to 0xffff")
        ->required()
        ->transform(number_arg())
        ->check(CLI::Range(0, 0xFFFF));
    write->add_option("VALUE", values, "Register values, 0 to 0xff")
        ->required()
        ->transform(number_arg())
        ->check(CLI::Range(0, 0xFF));
    write->footer("Example: boardctl cpld write 0x20a 0xc0");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int status = app.exit(e);
        return status == 0 ? 0 : STATUS_USAGE;
    }

    if (read->parsed()) return cpld_read(reg, count, count_opt->count() > 0);
    if (write->parsed()) return cpld_write(reg, values);
    if (model->parsed()) return show_model();
    fprintf(stderr, "Error: a subcommand is required\n%s",
            (cpld->parsed() ? cpld : &app)->help().c_str());
    return STATUS_USAGE;
}
