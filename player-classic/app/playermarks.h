#pragma once
// The "marks" status event: the coach marks' state as the desktop app shows it.

#include "coachclient.h"

#include <QJsonObject>

namespace PlayerStatus {

// "available", "tool", "can_point", "can_draw", "session_draws", "asks_draw",
// "needs_absolute_pointer" and "people" (id, name, colour, kind, you) in the status's order.
QJsonObject marksJson(const Coach::Status& status);

} // namespace PlayerStatus
