// SPDX-License-Identifier: Apache-2.0
/* A program on libboard, built through its CMake package and through
 * pkg-config (see CMakeLists.txt, and docs/operating.md in the sources).
 *
 *   board_info                 every sensor's temperature and every fan's speed
 *   board_info linear WORD...  PMBus LINEAR11 words as values, e.g. 0xf398 230.00
 */
#include <board/board.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *const SENSORS[] = {"Q5", "Q6", "U7273", "Q7000", "Q7001", "Q7751", "Q7752"};

static int show_board(void) {
    int failed = 0;
    for (int i = 0; i < 7; i++) {
        int16_t temp;
        if (tsTempGet(i, &temp) == 0) {
            printf("%-6s %4d C\n", SENSORS[i], temp);
        } else {
            printf("%-6s unreadable\n", SENSORS[i]);
            failed = 1;
        }
    }
    for (int i = 0; i < 5; i++) {
        int speed;
        if (getFanPresent(i) != 0)
            printf("fan %d  absent\n", i);
        else if (fanSpeedGet(i, &speed) == 0)
            printf("fan %d  %5d rpm\n", i, speed);
    }
    return failed;
}

static int show_linear(int count, char **words) {
    for (int i = 0; i < count; i++) {
        char *end;
        unsigned long word = strtoul(words[i], &end, 0);
        if (*end != '\0' || word > 0xffff) {
            fprintf(stderr, "Error: %s is not a 16-bit word\n", words[i]);
            return 2;
        }
        uint16_t w = (uint16_t)word;
        int hundredths = convert_linear(&w);
        printf("%s %s%d.%02d\n", words[i], hundredths < 0 ? "-" : "", abs(hundredths / 100),
               abs(hundredths % 100));
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "linear") == 0) return show_linear(argc - 2, argv + 2);
    if (argc > 1) {
        fprintf(stderr, "usage: board_info [linear WORD...]\n");
        return 2;
    }
    return show_board();
}
