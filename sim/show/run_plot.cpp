// 'boardsim plot': a recorded run drawn by gnuplot. Three charts share the
// time axis: the sensors' temperatures (the two the fan curves use drawn
// heavy) with the ambient, the fan modules' duty with the load, and every
// fan's speed. Each trouble (a fan absent, stalled or flagged, an injected
// fault) is a shaded span over all three, labelled where it begins.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gnuplot.h"
#include "run_record.h"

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
// longer does (or the end of the record).
std::vector<Episode> episodes(const std::vector<RunSample> &samples) {
    std::vector<Episode> done;
    std::vector<Episode> open;
    for (const RunSample &s : samples) {
        std::vector<std::string> now = troubles(s);
        for (auto e = open.begin(); e != open.end();) {
            if (std::find(now.begin(), now.end(), e->what) != now.end()) {
                ++e;
                continue;
            }
            e->to = s.time;
            done.push_back(*e);
            e = open.erase(e);
        }
        for (const std::string &what : now) {
            bool known = std::any_of(open.begin(), open.end(),
                                     [&](const Episode &e) { return e.what == what; });
            if (!known) open.push_back({what, s.time, s.time});
        }
    }
    for (Episode &e : open) {
        e.to = samples.back().time;
        done.push_back(e);
    }
    std::sort(done.begin(), done.end(),
              [](const Episode &a, const Episode &b) { return a.from < b.from; });
    return done;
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

constexpr const char *COLORS[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728",
                                  "#9467bd", "#8c564b", "#e377c2"};

std::string line(int column, const std::string &title, const std::string &style) {
    return "$run using " + std::to_string(COL_TIME) + ":" + std::to_string(column) +
           " with lines " + style + " title " + gnuplot::quote(title) + " noenhanced";
}

std::string color(int i) {
    return std::string("lc rgb '") + COLORS[i % 7] + "'";
}

std::string trouble_marks(const std::vector<Episode> &list) {
    std::string marks;
    std::vector<double> level_free_at;  // where each label row is free again
    int id = 1;
    for (const Episode &e : list) {
        size_t level = 0;
        while (level < level_free_at.size() && level_free_at[level] > e.from)
            ++level;
        if (level == level_free_at.size()) level_free_at.push_back(0);
        level_free_at[level] = e.to;
        std::string n = std::to_string(id++);
        marks += "set object " + n + " rect from " + number(e.from) + ", graph 0 to " +
                 number(std::max(e.to, e.from + 0.5)) +
                 ", graph 1 behind fillcolor rgb '#f3c5c0' fillstyle solid 0.45 noborder\n";
        marks += "set arrow " + n + " from " + number(e.from) + ", graph 0 to " + number(e.from) +
                 ", graph 1 nohead lc rgb '#b02418' dt 2\n";
        marks += "set label " + n + " " + gnuplot::quote(e.what) + " at " + number(e.from) +
                 ", graph " + number(0.94 - 0.09 * static_cast<double>(level % 6)) +
                 " offset 0.4,0 left front noenhanced textcolor rgb '#8a1a10' font ',9'\n";
    }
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
    s += "set lmargin 10\nset rmargin 20\nset grid\nset key outside right top\n";
    s += "set xrange [" + number(record.samples.front().time) + ":" +
         number(std::max(record.samples.back().time, record.samples.front().time + 1)) + "]\n";
    s += trouble_marks(episodes(record.samples));

    // A little room above and below, so the ambient line is not drawn on the axis.
    s += "set ylabel 'temperature (°C)'\nset format x ''\nset offsets 0, 0, 1, 1\nplot ";
    for (int i = 0; i < SENSOR_COUNT; ++i) {
        const std::string &name = record.sensors[i];
        bool heavy = name == record.controlling[0] || name == record.controlling[1];
        s += line(COL_TEMP + i, heavy ? name + " (curve)" : name,
                  color(i) + (heavy ? " lw 3" : " lw 1")) +
             ", ";
    }
    s += line(COL_AMBIENT, "ambient", "lc rgb '#555555' dt 2") + "\n";
    s += "unset label\nset offsets 0, 0, 0, 0\n";

    s += "set ylabel 'duty, load (%)'\nset yrange [0:105]\nplot ";
    for (int fan = 0; fan < FAN_MODULES; ++fan)
        s += line(COL_DUTY + fan, fan_name(fan) + " duty",
                  color(fan) + " lw 2 dt " + std::to_string(fan + 1)) +
             ", ";
    s += line(COL_LOAD, "load", "lc rgb '#555555' dt 3 lw 2") + "\n";

    s += "set ylabel 'fan speed (rpm)'\nset autoscale y\nset format x '%g'\n";
    s += "set xlabel 'model time (s)'\nplot ";
    for (int fan = 0; fan < FAN_COUNT; ++fan)
        s += line(COL_RPM + fan, fan_name(fan), color(fan) + " lw 1.5") +
             (fan + 1 < FAN_COUNT ? ", " : "\n");
    return s + "unset multiplot\n";
}

}  // namespace

int plot_run(const std::string &file, const std::string &picture) {
    std::optional<std::string> terminal = gnuplot::terminal_for(picture, 1000, 900);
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
