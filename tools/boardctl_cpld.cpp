// boardctl cpld read|write: CPLD registers, one or a run.

#include <cstdint>
#include <memory>
#include <vector>

#include "board/board.h"
#include "boardctl.h"
#include "number_arg.h"

namespace boardctl {

namespace {

constexpr size_t MAX_RUN = 0x10000;  // every register once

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

void add_cpld_commands(CLI::App &app, Action &action) {
    CLI::App *cpld = app.add_subcommand("cpld", "Read or write CPLD registers");

    struct Args {
        int reg = 0;
        int count = 1;
        std::vector<int> values;
    };
    auto args = std::make_shared<Args>();

    CLI::App *read = cpld->add_subcommand("read", "Read REG, or COUNT registers from REG on");
    read->add_option("REG", args->reg, "Register number, 0 to 0xffff")
        ->required()
        ->transform(number_arg(0, 0xFFFF));
    CLI::Option *count_opt =
        read->add_option("COUNT", args->count, "Number of registers, 1 to 65536")
            ->transform(number_arg(1, 0x10000));
    read->footer("Example: boardctl cpld read 0x20c\n         boardctl cpld read 0x204 4");
    read->callback([&action, args, count_opt] {
        action = [args, run = count_opt->count() > 0] {
            return cpld_read(args->reg, args->count, run);
        };
    });

    CLI::App *write =
        cpld->add_subcommand("write", "Write VALUE to REG, or several VALUEs from REG on");
    write->add_option("REG", args->reg, "Register number, 0 to 0xffff")
        ->required()
        ->transform(number_arg(0, 0xFFFF));
    write->add_option("VALUE", args->values, "Register values, 0 to 0xff; at most 65536")
        ->required()
        ->transform(number_arg(0, 0xFF));
    write->footer("Example: boardctl cpld write 0x20a 0xc0");
    write->callback([&action, args] {
        // One value per register: more would wrap round over registers
        // this very run has written.
        if (args->values.size() > MAX_RUN)
            throw CLI::ValidationError(
                "VALUE", "at most " + std::to_string(MAX_RUN) + " values, one per register");
        action = [args] { return cpld_write(args->reg, args->values); };
    });
}

}  // namespace boardctl
