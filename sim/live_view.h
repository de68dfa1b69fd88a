// The live view of 'boardsim view': what the board sees, rendered from its
// state document as a block of text.
#ifndef SIM_LIVE_VIEW_H
#define SIM_LIVE_VIEW_H

#include <json-c/json.h>

#include <string>

namespace boardsim {

// The block for one refresh; stamp is the wall-clock time to show.
std::string render_view(json_object *state, const std::string &stamp);

}  // namespace boardsim

#endif
