// The simulated board's control commands as the server takes them: the
// input is the command's words, each ended by a NUL as they travel. A
// command is done (0) or refused (2), and a refused command leaves the board
// as it was.
#include <json-c/json.h>

#include <cstdint>
#include <string>

#include "board_state.h"
#include "control.h"
#include "fuzz_check.h"
#include "wire.h"

using namespace boardsim;

namespace {

std::string state_text(const Board &board) {
    json_object *doc = board.state();
    std::string text = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN);
    json_object_put(doc);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> words = split_words({reinterpret_cast<const char *>(data), size});
    Board board(Model::B, "");
    board.clock.set_speed(0);  // model time moves only when a command moves it
    const std::string before = state_text(board);
    ControlResult result = run_control(board, words);
    FUZZ_CHECK(result.status == 0 || result.status == 2);
    if (result.status != 0) {
        FUZZ_CHECK(!result.text.empty());
        FUZZ_CHECK(state_text(board) == before);
    }
    // The board goes on answering after any command.
    run_until_now(board);
    board.tick();
    FUZZ_CHECK(board.open_handles == 0);
    return 0;
}
