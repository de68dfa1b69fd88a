// SPDX-License-Identifier: Apache-2.0
// 'boardsim plot': a recorded run drawn by gnuplot. Three charts share the
// time axis: the sensors' temperatures (the two the fan curves use drawn
// heavy, with their warning limits) with the ambient, the duty written to
// the fan modules with the load, and every fan's speed. Each trouble (a fan absent, stalled or
// flagged, an injected fault) is a shaded span over all three, labelled where it begins.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "board_model.h"
#include "gnuplot.h"
#include "health_reader.h"
#include "run_record.h"
#include "temp_monitor_model.h"

namespace boardsim {

namespace {

struct Episode {
    std::string what;
    double from;
    double to;
};

std::string fan_name(int fan) {
    return fan < FAN_MODULES ? "fan " + std::to_string(fan)
                             : "psu " + std::to_string(fan - FAN_MODULES) + " fan";
}

// The troubles of one sample, each as the words that label it.
std::vector<std::string> troubles(const RunSample &s) {
    std::vector<std::string> list;
    for (int fan = 0; fan < FAN_COUNT; ++fan)
        if (s.state[fan] != "ok") list.push_back(fan_name(fan) + " " + s.state[fan]);
    if (s.faults != "-") {
        size_t start = 0;
        for (;;) {
            size_t sep = s.faults.find("; ", start);
            list.push_back("fault " + s.faults.substr(start, sep - start));
            if (sep == std::string::npos) break;
            start = sep + 2;
        }
    }
    return list;
}

// Each trouble from the first sample that shows it to the first that no
// longer does (or the end of the record), in the order they begin (troubles
// that begin together in the order the record lists them). Linear in the
// record: a sample's troubles are looked up by name, and the troubles still
// open are at most those of the sample before.
std::vector<Episode> episodes(const std::vector<RunSample> &samples) {
    struct Open {
        double from;
        size_t order;  // when it was first seen among those open
        size_t seen;   // the last sample that shows it
    };
    std::vector<std::pair<size_t, Episode>> done;
    std::unordered_map<std::string, Open> open;
    size_t order = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const RunSample &s = samples[i];
        for (std::string &what : troubles(s)) {
            auto [at, added] = open.try_emplace(std::move(what), Open{s.time, order, i});
            if (added) ++order;
            at->second.seen = i;
        }
        for (auto e = open.begin(); e != open.end();) {
            if (e->second.seen == i) {
                ++e;
                continue;
            }
            done.push_back({e->second.order, {e->first, e->second.from, s.time}});
            e = open.erase(e);
        }
    }
    for (const auto &[what, o] : open)
        done.push_back({o.order, {what, o.from, samples.back().time}});
    std::sort(done.begin(), done.end(), [](const auto &a, const auto &b) {
        return a.second.from != b.second.from ? a.second.from < b.second.from : a.first < b.first;
    });
    std::vector<Episode> list;
    list.reserve(done.size());
    for (auto &[o, e] : done)
        list.push_back(std::move(e));
    return list;
}

// Short whatever the value: a record may hold any finite number, and 1e300
// in fixed notation is 301 digits.
std::string number(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string data_block(const RunRecord &record) {
    std::string block = "$run << EOD\n";
    for (const RunSample &s : record.samples) {
        block += number(s.time) + " " + number(s.load * 100) + " " + number(s.ambient);
        for (double t : s.temp)
            block.append(" ").append(number(t));
        for (int d : s.duty)
            block.append(" ").append(std::to_string(d));
        for (int r : s.rpm)
            block.append(" ").append(std::to_string(r));
        block += "\n";
    }
    return block + "EOD\n";
}

// Columns of the data block.
constexpr int COL_TIME = 1;
constexpr int COL_LOAD = 2;
constexpr int COL_AMBIENT = 3;
constexpr int COL_TEMP = 4;
constexpr int COL_DUTY = COL_TEMP + SENSOR_COUNT;
constexpr int COL_RPM = COL_DUTY + FAN_COUNT;

// How one series is drawn. Every series of the picture has a style of its
// own, so that lines with equal values (three fans at one duty) still show
// each: a dash pattern and a point type besides the colour.
struct Style {
    const char *color;
    int dash;   // gnuplot's dash type: 1 solid, 2 dashed, 3 dotted, 4 dash-dot, 5 dash-dot-dot
    int point;  // gnuplot's point type; 0: no points
    double width = 1;  // line width
};

std::string style_text(const Style &st) {
    return std::string("lc rgb '") + st.color + "' dt " + std::to_string(st.dash) + " lw " +
           number(st.width) + (st.point != 0 ? " pt " + std::to_string(st.point) : "");
}

// The sensors' colours, and the fans' (fan modules, then the supplies' fans).
constexpr const char *SENSOR_COLORS[SENSOR_COUNT] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728",
                                                     "#9467bd", "#8c564b", "#e377c2"};
constexpr const char *FAN_COLORS[FAN_COUNT] = {"#1b3a8c", "#b8860b", "#2e8b57", "#8b008b",
                                               "#cd5c5c"};
// Filled points for the sensors and the fan modules' duty, open ones for the
// fans' speeds: a square, circle, triangle, diamond or pentagon each.
constexpr int SENSOR_POINTS[SENSOR_COUNT] = {5, 7, 9, 11, 13, 15, 5};
constexpr int SENSOR_DASHES[SENSOR_COUNT] = {1, 2, 4, 5, 2, 4, 5};
constexpr int DUTY_POINTS[FAN_MODULES] = {5, 7, 9};
constexpr int DUTY_DASHES[FAN_MODULES] = {1, 2, 4};
constexpr int SPEED_POINTS[FAN_COUNT] = {4, 6, 8, 12, 14};
constexpr const char *GREY = "#555555";
constexpr const char *LIMIT_COLOR = "#b02418";

// One series of a chart: its line, its points spread along it (each series
// of a chart starting them at another place, so that lines drawn over each
// other still show every series' points) and its legend entry.
struct Series {
    std::string using_columns;  // gnuplot's using, e.g. "1:4"
    std::string title;
    Style style;
};

std::string chart(const std::vector<Series> &series, size_t samples) {
    const size_t every = std::max<size_t>(1, samples / 12);
    std::string plot = "plot ";
    for (size_t i = 0; i < series.size(); ++i) {
        const Series &s = series[i];
        const std::string st = style_text(s.style);
        plot += "$run using " + s.using_columns + " with lines " + st + " notitle, ";
        if (s.style.point != 0)
            plot += "$run using " + s.using_columns + " every " + std::to_string(every) +
                    "::" + std::to_string(i * every / series.size()) + " with points " + st +
                    " ps 1.1 notitle, ";
        plot += std::string("keyentry with ") + (s.style.point != 0 ? "linespoints " : "lines ") +
                st + " title " + gnuplot::quote(s.title) + " noenhanced";
        plot += i + 1 < series.size() ? ", " : "\n";
    }
    return plot;
}

std::string column(int col) {
    return std::to_string(COL_TIME) + ":" + std::to_string(col);
}

// The fan's name in the legend, with the health report's name for it.
std::string fan_title(int fan) {
    std::string report_name = health_reader::fan_name(fan);
    return fan < FAN_MODULES
               ? "fan module " + std::to_string(fan) + " (" + report_name + ")"
               : "psu " + std::to_string(fan - FAN_MODULES) + " fan (" + report_name + ")";
}

// The temperatures, the ambient, and the warning limits of the two sensors
// the fan curves use. A record names the model, whose monitors start at
// these limits; a record of an unknown model has none drawn.
std::vector<Series> temperature_series(const RunRecord &record) {
    std::vector<Series> series;
    std::optional<Model> model = parse_model(record.model);
    for (int i = 0; i < SENSOR_COUNT; ++i) {
        const std::string &name = record.sensors[i];
        bool drives = name == record.controlling[0] || name == record.controlling[1];
        series.push_back({column(COL_TEMP + i),
                          drives ? name + ", drives the fans" : name,
                          {SENSOR_COLORS[i], drives ? 1 : SENSOR_DASHES[i], SENSOR_POINTS[i],
                           drives ? 3.0 : 1.2}});
    }
    series.push_back({column(COL_AMBIENT), "ambient", {GREY, 2, 0, 1.5}});
    // One line per limit: two sensors with the same limit share it, named both.
    std::vector<std::pair<int, std::string>> limits;
    for (int i = 0; i < SENSOR_COUNT && model; ++i) {
        const std::string &name = record.sensors[i];
        if (name != record.controlling[0] && name != record.controlling[1]) continue;
        int limit = warn_limit(*model, i);
        auto same = std::find_if(limits.begin(), limits.end(),
                                 [&](const auto &l) { return l.first == limit; });
        if (same == limits.end())
            limits.emplace_back(limit, name);
        else
            same->second += " and " + name;
    }
    for (size_t l = 0; l < limits.size(); ++l)
        series.push_back(
            {std::to_string(COL_TIME) + ":(" + std::to_string(limits[l].first) + ")",
             limits[l].second + " warning limit " + std::to_string(limits[l].first) + " °C",
             {LIMIT_COLOR, l == 0 ? 3 : 5, 0, 2}});
    return series;
}

std::vector<Series> duty_series() {
    std::vector<Series> series;
    for (int fan = 0; fan < FAN_MODULES; ++fan)
        series.push_back({column(COL_DUTY + fan),
                          fan_title(fan) + " duty written",
                          {FAN_COLORS[fan], DUTY_DASHES[fan], DUTY_POINTS[fan], 2}});
    series.push_back({column(COL_LOAD), "switch load", {GREY, 3, 0, 2}});
    return series;
}

// The fan modules' speeds drawn solid, the supplies' fans dotted.
std::vector<Series> speed_series() {
    std::vector<Series> series;
    for (int fan = 0; fan < FAN_COUNT; ++fan)
        series.push_back({column(COL_RPM + fan),
                          fan_title(fan) + " speed",
                          {FAN_COLORS[fan], fan < FAN_MODULES ? 1 : 3, SPEED_POINTS[fan], 1.5}});
    return series;
}

// The troubles marked on a picture, at most: more labels than this cannot
// be read, and gnuplot's work grows faster than the number of its objects.
constexpr size_t MAX_MARKED = 100;
// Rows of labels, so that troubles that begin close together do not write
// over each other.
constexpr size_t LABEL_ROWS = 6;

std::string trouble_marks(const std::vector<Episode> &list) {
    std::string marks;
    // Where each label row is free again; a trouble's label takes the first
    // free row, or the one that frees first when none is.
    std::array<double, LABEL_ROWS> row_free_at;
    row_free_at.fill(-HUGE_VAL);
    const size_t marked = std::min(list.size(), MAX_MARKED);
    for (size_t i = 0; i < marked; ++i) {
        const Episode &e = list[i];
        size_t row = 0;
        while (row < LABEL_ROWS && row_free_at[row] > e.from)
            ++row;
        if (row == LABEL_ROWS)
            row = static_cast<size_t>(std::min_element(row_free_at.begin(), row_free_at.end()) -
                                      row_free_at.begin());
        row_free_at[row] = e.to;
        std::string n = std::to_string(i + 1);
        marks += "set object " + n + " rect from " + number(e.from) + ", graph 0 to " +
                 number(std::max(e.to, e.from + 0.5)) +
                 ", graph 1 behind fillcolor rgb '#f3c5c0' fillstyle solid 0.45 noborder\n";
        marks += "set arrow " + n + " from " + number(e.from) + ", graph 0 to " + number(e.from) +
                 ", graph 1 nohead lc rgb '#b02418' dt 2\n";
        marks += "set label " + n + " " + gnuplot::quote(e.what) + " at " + number(e.from) +
                 ", graph " + number(0.94 - 0.09 * static_cast<double>(row)) +
                 " offset 0.4,0 left front noenhanced textcolor rgb '#8a1a10' font ',9'\n";
    }
    if (list.size() > marked)
        marks += "set label " + std::to_string(marked + 1) + " " +
                 gnuplot::quote(std::to_string(list.size() - marked) + " more troubles from " +
                                number(list[marked].from) + " s on, not marked") +
                 " at graph 0.99, graph 0.06 right front noenhanced textcolor rgb '#8a1a10'\n";
    return marks;
}

std::string model_title(const std::string &model) {
    if (model == "b") return "KVR-T5210B";
    if (model == "br") return "KVR-T5210BR";
    return model.empty() ? "board" : model;
}

std::string script_for(const RunRecord &record, const std::string &terminal) {
    std::string s = terminal + "\n" + data_block(record);
    s += "set multiplot layout 3,1 title " +
         gnuplot::quote(model_title(record.model) + " on the simulated board") + " noenhanced\n";
    s += "set lmargin 10\nset rmargin 40\nset grid\nset key outside right top\n";
    s += "set xrange [" + number(record.samples.front().time) + ":" +
         number(std::max(record.samples.back().time, record.samples.front().time + 1)) + "]\n";
    s += trouble_marks(episodes(record.samples));

    const size_t samples = record.samples.size();
    // A little room above and below, so the ambient line is not drawn on the axis.
    s += "set ylabel 'temperature (°C)'\nset format x ''\nset offsets 0, 0, 1, 1\n";
    s += chart(temperature_series(record), samples);
    s += "unset label\nset offsets 0, 0, 0, 0\n";

    s += "set ylabel 'duty, load (%)'\nset yrange [0:105]\n";
    s += chart(duty_series(), samples);

    s += "set ylabel 'fan speed (rpm)'\nset autoscale y\nset format x '%g'\n";
    s += "set xlabel 'model time (s)'\n";
    s += chart(speed_series(), samples);
    return s + "unset multiplot\n";
}

}  // namespace

int plot_run(const std::string &file, const std::string &picture) {
    std::optional<std::string> terminal = gnuplot::terminal_for(picture, 1200, 900);
    if (!terminal) {
        fprintf(stderr, "Error: %s does not end in .png or .svg\n", picture.c_str());
        return 1;
    }
    std::string why;
    std::optional<RunRecord> record = read_run_record(file, why);
    if (!record) {
        fprintf(stderr, "Error: %s\n", why.c_str());
        return 1;
    }
    return gnuplot::draw(script_for(*record, *terminal), picture);
}

}  // namespace boardsim
