#pragma once
// The account page's own commands: the overview of devices, sessions and recovery codes, the
// account's export saved in Downloads, a new set of recovery codes, ending every other session
// and the pending requests of devices that want to join. Each takes the calling window's label
// and answers JSON or the text the page shows.

#include "account/devices.h"

namespace account {

// GET /devices, /sessions and /me/recovery-codes at once: {"devices", "sessions", "recovery"};
// the first of them to fail ends it with its message.
Answer account_overview(const webshell::App& app, std::string_view label);
// GET /me/export saved as "kestrove-account-<id>.json" (two-space indents, keys sorted, a final
// line feed): {"file", "path"}. Signed out: "You’re not signed in.", nothing asked.
Answer account_export(const webshell::App& app, std::string_view label);
// POST /me/recovery-codes with a proof for "recovery-codes": {"codes": its texts,
// "generated_at"}.
Answer recovery_codes_new(const webshell::App& app, std::string_view label);
// POST /sessions/revoke-others with a proof for "revoke-sessions": {"revoked": n}.
Answer sessions_revoke_others(const webshell::App& app, std::string_view label);
// GET /devices/link-requests only when the cloud is known to confirm device links:
// {"requests": [...], "refused": [...]}, both empty otherwise.
Answer device_link_requests(const webshell::App& app, std::string_view label);

} // namespace account
