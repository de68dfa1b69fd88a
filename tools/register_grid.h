// SPDX-License-Identifier: Apache-2.0
// The grids of i2cdetect and i2cdump, as boardctl prints them: a header of
// column digits, rows of 16 cells labelled by their first address or
// register, trailing blanks trimmed.
#ifndef TOOLS_REGISTER_GRID_H
#define TOOLS_REGISTER_GRID_H

#include <optional>
#include <string>
#include <vector>

namespace register_grid {

// What a bus scan found at one address.
enum class Probe { Skipped, Nothing, Answered, Held };

// The i2cdetect grid of addresses 0x00 to 0x7f: "--" where nothing
// answered, the address where something did, "UU" where a kernel driver
// holds it, blank where the address was not probed. probes[i] is address i.
std::string addresses(const std::vector<Probe> &probes);

// A value read, or nothing where the read failed.
using Cell = std::optional<unsigned>;

// Whether any cell holds a value: a grid with none shows nothing.
bool any_read(const std::vector<Cell> &cells);

// The i2cdump byte grid of registers first to first + size - 1, with the
// ASCII column ("XX" and "X" where a read failed; "." for 0x00 and 0xff,
// "?" for other bytes that do not print). Row labels have label_digits hex
// digits; the cells of a row outside the range stay blank.
std::string bytes(unsigned first, const std::vector<Cell> &cells, int label_digits);

// The i2cdump word grid of registers 0x00 to 0xff, 8 words a row (columns
// 0,8 to 7,f), "XXXX" where a read failed.
std::string words(const std::vector<Cell> &cells);

}  // namespace register_grid

#endif
