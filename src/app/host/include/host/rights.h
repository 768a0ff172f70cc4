#pragma once
// A guest's input rights as the engine grants them: from its `permissions` object when it has
// one, else from its `role`.

#include <nlohmann/json_fwd.hpp>

namespace host {

// {"gamepad", "keyboard", "mouse", "keyboard_as_controller"} always; "rewind" and "clip"
// only when the engine sent them as booleans.
nlohmann::json parse_rights(const nlohmann::json& guest);

} // namespace host
