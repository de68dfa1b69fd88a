// SPDX-License-Identifier: Apache-2.0
// The ground floor of the simulated board: what every layer above may use.
// The switch model the board is, the model clock, register values as text
// and numbers as its JSON documents write them. Nothing here includes
// anything of the board.
#ifndef SIM_BOARD_MODEL_H
#define SIM_BOARD_MODEL_H

#include <optional>
#include <string>

namespace boardsim {

// The two switch models: front-to-back airflow (B) and reversed (BR).
enum class Model { B, BR };

// "b" or "br"; nothing for any other name.
inline std::optional<Model> parse_model(const std::string &name) {
    if (name == "b") return Model::B;
    if (name == "br") return Model::BR;
    return std::nullopt;
}

inline const char *model_name(Model model) {
    return model == Model::BR ? "br" : "b";
}

}  // namespace boardsim

#endif
