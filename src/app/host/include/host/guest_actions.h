#pragma once
// Host decisions about one guest, sent to the engine from places where no page answers: a
// join request that waited too long, and the Accept and Reject of a request notification.
// Each blocks on the engine request: run them as tasks.

#include "webshell/app.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace host {

// POSTs `action` for the guest (its id in lower case) to the engine, counts the decision in
// the shell's `guests_rev` (whatever the answer) and wakes the supervisor: empty on success,
// else the error ("Unknown guest." for an id that is not 32 hexadecimal digits, "Kestrove
// isn't running." without an engine link; neither sends nor counts anything).
std::string guest_action(const webshell::App& app, const std::string& guest_id,
                         const nlohmann::json& action);

// Denies a join request that waited too long; the outcome is dropped, and only a denial the
// engine accepted wakes the supervisor.
void deny_timed_out_request(const webshell::App& app, const std::string& guest_id);

// The host's answer from a notification: to a control request (`is_request`) or to a join
// request. A failure is logged.
void answer_from_notification(const webshell::App& app, const std::string& guest_id,
                              bool is_request, bool allow);

} // namespace host
