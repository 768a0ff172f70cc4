#pragma once
// The fields of the "marks" status event: what the coach offers, the tool in effect and the
// people taking part.

#include <nlohmann/json.hpp>

#include "kp_coach/client.h"

namespace kestrove_player::coach {

nlohmann::json marks_json(const kp_coach::client::Status& status);

} // namespace kestrove_player::coach
