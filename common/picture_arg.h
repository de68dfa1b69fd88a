// SPDX-License-Identifier: Apache-2.0
// The picture argument of boardctl and boardsim: a file whose name says the
// format gnuplot draws it in.
#ifndef COMMON_PICTURE_ARG_H
#define COMMON_PICTURE_ARG_H

#include <CLI/CLI.hpp>
#include <string>

#include "gnuplot.h"

inline CLI::Validator picture_arg() {
    return CLI::Validator(
        [](std::string &name) -> std::string {
            if (gnuplot::terminal_for(name, 1, 1)) return {};
            return "'" + name + "' does not end in .png or .svg";
        },
        "PICTURE");
}

#endif
