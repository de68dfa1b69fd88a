// SPDX-License-Identifier: Apache-2.0
#include "register_grid.h"

#include <algorithm>
#include <cstdio>

namespace register_grid {

namespace {

// Sixteen cells per printed row; DIGITS heads the columns.
constexpr unsigned ROW = 16;
constexpr char DIGITS[] = "0123456789abcdef";

std::string hex(unsigned value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// Trailing spaces are dropped, so blank cells at a row's end leave no trailing whitespace; the
// line feed is added here.
std::string trimmed(std::string line) {
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + "\n";
}

// "     0  1  2 ... f": each digit over the second digit of its column.
std::string header(int label_digits) {
    // label_digits + 3 spaces covers the label, ": " and a cell's first digit. With label_digits
    // 2: five spaces, then "0".
    std::string line(static_cast<size_t>(label_digits) + 3, ' ');
    for (unsigned j = 0; j < ROW; ++j)
        line += std::string(j == 0 ? "" : "  ") + DIGITS[j];
    return line;
}

// 'X' marks an unread byte, '.' marks 0x00 or 0xFF, and '?' marks any other byte outside printable
// ASCII.
char printed(const Cell &cell) {
    if (!cell) return 'X';
    if (*cell == 0x00 || *cell == 0xFF) return '.';
    if (*cell < 0x20 || *cell >= 0x7F) return '?';
    return static_cast<char>(*cell);
}

}  // namespace

bool any_read(const std::vector<Cell> &cells) {
    return std::ranges::any_of(cells, [](const Cell &cell) { return cell.has_value(); });
}

std::string addresses(const std::vector<Probe> &probes) {
    std::string grid = trimmed(header(2));
    // Eight rows cover addresses 0x00 to 0x7f; an address past the end of probes counts as Skipped
    // and is left blank.
    for (unsigned row = 0; row < 0x80; row += ROW) {
        std::string line = hex(row, 2) + ": ";
        for (unsigned addr = row; addr < row + ROW; ++addr) {
            Probe p = addr < probes.size() ? probes[addr] : Probe::Skipped;
            line += p == Probe::Answered  ? hex(addr, 2) + " "
                    : p == Probe::Held    ? "UU "
                    : p == Probe::Nothing ? "-- "
                                          : "   ";
        }
        grid += trimmed(line);
    }
    return grid;
}

std::string bytes(unsigned first, const std::vector<Cell> &cells, int label_digits) {
    // The header ends four columns before the text column, which starts after the cells and three
    // spaces, so "0123456789abcdef" sits right over it.
    std::string grid = trimmed(header(label_digits) + "    0123456789abcdef");
    unsigned end = first + static_cast<unsigned>(cells.size());
    // Rows start at first rounded down to 16. With first 0x13 and five cells, end is 0x18: one
    // row, 0x10, whose 0x10 to 0x12 and 0x18 to 0x1f are blank.
    for (unsigned row = first / ROW * ROW; row < end; row += ROW) {
        std::string line = hex(row, label_digits) + ": ";
        std::string text;
        for (unsigned reg = row; reg < row + ROW; ++reg) {
            if (reg < first || reg >= end) {
                line += "   ";
                text += ' ';
                continue;
            }
            // cells starts at first, not at the row.
            const Cell &cell = cells[reg - first];
            line += (cell ? hex(*cell, 2) : "XX") + " ";
            text += printed(cell);
        }
        grid += trimmed(line + "   " + text);
    }
    return grid;
}

// Eight words per row; column j holds word row+j, so it reads 0 to 7 in a row starting at a
// multiple of 16 and 8 to f in one starting 8 past it. The last row may be short.
std::string words(const std::vector<Cell> &cells) {
    constexpr unsigned WORD_ROW = 8;
    std::string grid = "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n";
    for (unsigned row = 0; row < cells.size(); row += WORD_ROW) {
        std::string line = hex(row, 2) + ": ";
        for (unsigned reg = row; reg < row + WORD_ROW && reg < cells.size(); ++reg)
            line += (cells[reg] ? hex(*cells[reg], 4) : "XXXX") + " ";
        grid += trimmed(line);
    }
    return grid;
}

}  // namespace register_grid
