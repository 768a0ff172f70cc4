#pragma once
// Deleting the signed-in account, once the user typed its ID again.

#include "account/devices.h"

namespace account {

inline constexpr const char* not_your_id_text = "That isn\u2019t your Kestrove ID.";

// POST /me/delete with {"confirm": <ID>} and a proof for "delete-account", when `confirm` is
// the account's own ID however it was spaced; then this device is signed out to first run.
// Null.
Answer account_delete(const webshell::App& app, std::string_view label, std::string_view confirm);

} // namespace account
