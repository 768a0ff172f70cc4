#pragma once
// Playing a join link the person confirmed, and the way a joined host is named to them.

#include "webshell/app.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace commands {
struct JoinPlan;
}

namespace session {

// The host as people read it: in brackets when it holds ":" (an IPv6 address), then ":" and
// the port unless it is 443.
std::string url_host(std::string_view host, std::uint16_t port);

// Starts the play session of a confirmed plan; `replace_identity`: the person accepted that
// the host's certificate changed. Blocks: call it from a task. None once the session has
// started, else the text to show.
std::optional<std::string> join(const webshell::App& app, const commands::JoinPlan& plan,
                                bool replace_identity);

} // namespace session
