// SPDX-License-Identifier: Apache-2.0
// boardctl curves: the duty curves of the selected profile's two controlling
// sensors, as a table or as a picture drawn by gnuplot.

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "board/board.h"
#include "boardctl.h"
#include "duty_curves.h"
#include "gnuplot.h"
#include "json_out.h"
#include "picture_arg.h"
#include "profiles.h"

namespace boardctl {

namespace {

// The sensor nodes and tables that a curve set drives the fans from.
struct ControlledCurve {
    // Index into the profile's nodes, used only for the sensor's name.
    int node;
    // Duty in percent per whole degree, DUTY_TABLE_SIZE entries, used while the sensor rises; drop
    // is the falling counterpart.
    const uint8_t *rise;
    const uint8_t *drop;
};

std::array<ControlledCurve, 2> controlled_curves(int32_t curve_set) {
    // Only CURVE_SET_ROA selects nodes 2 and 3; any other curve set falls to the FOA tables on
    // nodes 4 and 5.
    if (curve_set == CURVE_SET_ROA)
        return {{{2, roa_rise_q7273, roa_drop_q7273}, {3, roa_rise_q7000, roa_drop_q7000}}};
    return {{{4, foa_rise_q7001, foa_drop_q7001}, {5, foa_rise_q7751, foa_drop_q7751}}};
}

const char *node_name(const thermal_profile &profile, int node) {
    return profile.nodes[node].name;
}

// One line per degree: the temperature, then rise and drop duty of each
// sensor.
std::string table_rows(const std::array<ControlledCurve, 2> &curves, const char *format) {
    std::string rows;
    for (int t = 0; t < DUTY_TABLE_SIZE; ++t) {
        char line[64];
        // format receives the degree and then four duties in the order rise and drop of sensor 0,
        // then rise and drop of sensor 1. The table output and the gnuplot data share this column
        // order.
        snprintf(line, sizeof line, format, t, curves[0].rise[t], curves[0].drop[t],
                 curves[1].rise[t], curves[1].drop[t]);
        rows += line;
    }
    return rows;
}

int print_table(int index) {
    const thermal_profile &profile = switch_thermal_threshold[index];
    std::array<ControlledCurve, 2> curves = controlled_curves(profile.curve_set);
    std::string a = node_name(profile, curves[0].node);
    std::string b = node_name(profile, curves[1].node);
    printf("profile %d: %s\n", index, profile.model_name);
    printf("%4s %11s %11s %11s %11s\n", "TEMP", (a + " RISE").c_str(), (a + " DROP").c_str(),
           (b + " RISE").c_str(), (b + " DROP").c_str());
    // %% prints a literal percent sign after each duty.
    fputs(table_rows(curves, "%4d %10u%% %10u%% %10u%% %10u%%\n").c_str(), stdout);
    return 0;
}

// The degrees where any of the curves moves, with a margin of floor and
// ceiling on either side.
std::pair<int, int> ramp_span(const std::array<ControlledCurve, 2> &curves) {
    // first starts at the top and last at 0, so each loop can only pull first down and push last
    // up.
    int first = DUTY_TABLE_SIZE - 1;
    int last = 0;
    for (const ControlledCurve &c : curves)
        for (const uint8_t *table : {c.rise, c.drop})
            for (int t = 0; t < DUTY_TABLE_SIZE; ++t) {
                // first is the lowest degree where any table has climbed above its degree-0 value,
                // and last is the highest degree still below its final value.
                if (table[t] > table[0] && t < first) first = t;
                if (table[t] < table[DUTY_TABLE_SIZE - 1] && t > last) last = t;
            }
    // Six degrees of flat curve are kept on each side, clamped to the table. For example, first 41
    // and last 54 give 35 to 60.
    return {std::max(0, first - 6), std::min(DUTY_TABLE_SIZE - 1, last + 6)};
}

// One line: the profile, then each controlling sensor's two curves as
// duties in percent indexed by degree (a duty's key ends in _pct, as in fan
// and status).
int print_json(int index) {
    const thermal_profile &profile = switch_thermal_threshold[index];
    json_out::Json doc = json_out::object();
    json_object_object_add(doc.get(), "profile", json_object_new_int(index));
    json_object_object_add(doc.get(), "model", json_out::text(profile.model_name));
    json_object *sensors = json_object_new_array();
    for (const ControlledCurve &c : controlled_curves(profile.curve_set)) {
        json_object *sensor = json_object_new_object();
        json_object_object_add(sensor, "name", json_out::text(node_name(profile, c.node)));
        // Each sensor gets both keys in turn, each an array indexed by degree.
        for (auto [key, table] :
             {std::pair{"rise_duty_pct", c.rise}, std::pair{"drop_duty_pct", c.drop}}) {
            json_object *duties = json_object_new_array();
            for (int t = 0; t < DUTY_TABLE_SIZE; ++t)
                json_object_array_add(duties, json_object_new_int(table[t]));
            json_object_object_add(sensor, key, duties);
        }
        json_object_array_add(sensors, sensor);
    }
    json_object_object_add(doc.get(), "sensors", sensors);
    json_out::print(doc);
    return 0;
}

int plot(int index, const std::string &path) {
    std::optional<std::string> terminal = gnuplot::terminal_for(path, 900, 540);
    const thermal_profile &profile = switch_thermal_threshold[index];
    std::array<ControlledCurve, 2> curves = controlled_curves(profile.curve_set);
    // Used only as the x range, so the picture shows where the curves move rather than the whole
    // table.
    auto [from, to] = ramp_span(curves);

    std::string script = *terminal + "\n";
    // An inline data block: column 1 is the degree, and columns 2 to 5 are the duties in
    // table_rows order.
    script += "$curves << EOD\n" + table_rows(curves, "%d %u %u %u %u\n") + "EOD\n";
    script += "set title " +
              gnuplot::quote(std::string(profile.model_name) +
                             ": fan duty by temperature (solid: rising, dashed: falling)") +
              " noenhanced\n";
    script += "set xlabel 'temperature (°C)'\nset ylabel 'fan duty (%)'\n";
    script += "set xrange [" + std::to_string(from) + ":" + std::to_string(to) + "]\n";
    script += "set yrange [30:105]\nset grid\nset key right bottom\n";
    const char *colors[] = {"#1f63b4", "#d9480f"};
    script += "plot ";
    for (int i = 0; i < 2; ++i) {
        std::string name = node_name(profile, curves[i].node);
        std::string color = std::string(" lw 2 lc rgb '") + colors[i] + "'";
        // Sensor i's rise is column 2 + 2i and its drop is 3 + 2i, so sensor 0 uses 2 and 3 and
        // sensor 1 uses 4 and 5. Both share a colour, and the drop curve is dashed (dt 2).
        script += std::string(i == 0 ? "" : ", ") + "$curves using 1:" + std::to_string(2 + 2 * i) +
                  " with steps" + color + " title " + gnuplot::quote(name + " rise") +
                  " noenhanced, $curves using 1:" + std::to_string(3 + 2 * i) + " with steps" +
                  color + " dt 2 title " + gnuplot::quote(name + " drop") + " noenhanced";
    }
    script += "\n";
    return gnuplot::draw(script, path);
}

}  // namespace

void add_curves_command(CLI::App &app, Action &action) {
    struct Args {
        std::string model;
        std::string picture;
        bool json = false;
    };
    auto args = std::make_shared<Args>();
    CLI::App *curves = app.add_subcommand(
        "curves",
        "Show the fan duty curves of the profile's two controlling sensors: for each whole "
        "degree the duty while the sensor rises and while it falls (two degrees lower); the "
        "profile is the one the daemon selects from the airflow bits, unless --model names it");
    curves
        ->add_option("--model", args->model,
                     "Profile of this model: b (KVR-T5210B) or br (KVR-T5210BR)")
        ->check(CLI::IsMember({"b", "br"}));
    curves
        ->add_option("--plot", args->picture,
                     "Draw the curves with gnuplot into this picture instead (.png or .svg)")
        ->option_text("PICTURE")
        ->check(picture_arg())
        ->excludes(add_json(curves, args->json));
    curves->footer(
        "Example: boardctl curves --model br\n         boardctl curves --json\n"
        "         boardctl curves --plot curves.png");
    curves->callback([&action, args] {
        action = [args] {
            // Without --model the airflow bits pick the profile. Otherwise the IsMember check
            // allows only "b" and "br", mapped to indexes 0 and 1.
            int index = args->model.empty()   ? GetSwitchModelFromFanAirflow()
                        : args->model == "br" ? 1
                                              : 0;
            // Only the airflow path can return a negative index.
            if (index < 0) return model_unreadable(errno);
            // Runs before any of the duty tables is read by the output functions below.
            fsc_build_duty_tables();
            // --json is tested first; with no --plot the table is printed.
            if (args->json) return print_json(index);
            return args->picture.empty() ? print_table(index) : plot(index, args->picture);
        };
    });
}

}  // namespace boardctl
