// SPDX-License-Identifier: Apache-2.0
// The simulated board's wire protocol from the bytes up. The input is a byte
// stream as a client may send it: it is split into frames as the server
// splits it, and each frame is answered on one board as the server answers
// it. The same bytes are also read as a reply, as a client reads one.
#include <cstdint>
#include <optional>
#include <string>

#include "board_state.h"
#include "fuzz_check.h"
#include "scenario_runner.h"
#include "server.h"
#include "wire.h"

using namespace boardsim;

namespace {

constexpr pid_t CLIENT_PID = 4242;

void check_reply_reading(std::string_view bytes) {
    std::optional<Reply> reply = parse_reply(bytes);
    FUZZ_CHECK(reply.has_value() == (bytes.size() >= 2 * sizeof(int32_t)));
    if (!reply) return;
    // What is read is what a reply of those fields is made of.
    FUZZ_CHECK(reply_payload(reply->result, reply->error, reply->data) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string stream(reinterpret_cast<const char *>(data), size);
    check_reply_reading(stream);

    Board board(Model::B, "");
    board.clock.set_speed(0);  // model time moves only when a command moves it
    Handle handle;
    // The stream arrives in two pieces, as a socket may split it.
    RequestStream requests;
    requests.feed(std::string_view(stream).substr(0, stream.size() / 2));
    bool second_half = false;
    for (;;) {
        std::optional<RequestStream::Frame> frame = requests.next();
        // Nothing held is more than one request and one piece of the next.
        FUZZ_CHECK(requests.held() <= sizeof(uint32_t) + MAX_REQUEST + stream.size());
        if (!frame && !second_half && !requests.broken()) {
            requests.feed(std::string_view(stream).substr(stream.size() / 2));
            second_half = true;
            continue;
        }
        if (!frame) {
            FUZZ_CHECK(!requests.broken() || requests.held() == 0);
            break;
        }
        Answer answer;
        if (frame->refused) {
            // Only a frame too long for its operation is refused, and only
            // its header and operation byte were needed for that.
            FUZZ_CHECK(frame->length > MAX_CONTROL_LINE + 1);
            FUZZ_CHECK(frame->op == Op::Control || frame->length > MAX_REQUEST);
            FUZZ_CHECK(frame->payload.empty());
            answer = refuse_too_long(frame->op, frame->length);
        } else {
            FUZZ_CHECK(frame->payload.size() == frame->length);
            FUZZ_CHECK(frame->length <= MAX_REQUEST);
            run_until_now(board);
            board.tick();
            answer = answer_request(board, "/srv/board", CLIENT_PID, handle, frame->payload);
        }
        const bool control =
            frame->refused
                ? frame->op == Op::Control
                : !frame->payload.empty() && frame->payload[0] == static_cast<char>(Op::Control);
        if (control) {
            FUZZ_CHECK(answer.result >= 0 && answer.result <= 2);
        } else if (answer.result < 0) {
            // A failed call is -1 with an errno and carries nothing back.
            FUZZ_CHECK(answer.result == -1 && answer.error > 0 && answer.out.empty());
        } else {
            FUZZ_CHECK(answer.error == 0);
        }
        FUZZ_CHECK(answer.out.size() <= MAX_REPLY_DATA);
        FUZZ_CHECK(board.open_handles == (handle.device == Handle::Device::None ? 0 : 1));
        check_reply_reading(reply_payload(answer.result, answer.error, answer.out));
    }
    // The client goes away: whatever it had open is closed.
    board.close(CLIENT_PID, handle, true);
    FUZZ_CHECK(board.open_handles == 0);
    return 0;
}
