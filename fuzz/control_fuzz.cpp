// SPDX-License-Identifier: Apache-2.0
// The simulated board's control commands as the server takes them: the
// input is the command's words, each ended by a NUL as they travel. A
// command is done (0) or refused (2), and a refused command leaves the board
// as it was, and one that was done leaves a state with finite numbers only.
//
// Every input meets a fresh board. A refused command is checked to leave the
// board's whole state as a fresh board's, so that board serves the next
// input as it is; after one that was done, the board is built again.
#include <json-c/json.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "board_state.h"
#include "control.h"
#include "fuzz_check.h"
#include "json_doc.h"
#include "scenario_runner.h"
#include "wire.h"

using namespace boardsim;

namespace {

// Every number in the document is finite, so that its text is JSON.
bool all_finite(json_object *doc) {
    switch (json_object_get_type(doc)) {
        case json_type_double:
            return std::isfinite(json_object_get_double(doc));
        case json_type_array:
            for (size_t i = 0; i < json_object_array_length(doc); ++i)
                if (!all_finite(json_object_array_get_idx(doc, i))) return false;
            return true;
        case json_type_object: {
            json_object_object_foreach(doc, key, value) {
                (void)key;
                if (!all_finite(value)) return false;
            }
            return true;
        }
        default:
            return true;
    }
}

Board &fresh_board(std::optional<Board> &board) {
    if (!board) {
        board.emplace(Model::B, "");
        board->clock.set_speed(0);  // model time moves only when a command moves it
    }
    return *board;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::optional<Board> kept;
    static const json_doc::Json fresh{fresh_board(kept).state()};

    std::vector<std::string> words = split_words({reinterpret_cast<const char *>(data), size});
    Board &board = fresh_board(kept);
    ControlResult result = run_control(board, words);
    FUZZ_CHECK(result.status == 0 || result.status == 2);
    if (result.status != 0) {
        FUZZ_CHECK(!result.text.empty());
        json_doc::Json after{board.state()};
        FUZZ_CHECK(json_object_equal(after.get(), fresh.get()));
        return 0;
    }
    // The board goes on answering after any command, its state a JSON
    // document whatever the command set.
    run_until_now(board);
    board.tick();
    FUZZ_CHECK(board.open_handles == 0);
    json_doc::Json state{board.state()};
    FUZZ_CHECK(all_finite(state.get()));
    // The next input's board is built here, so that the allocations of each
    // input balance its frees and libFuzzer sees no leak to look for.
    kept.reset();
    fresh_board(kept);
    return 0;
}
