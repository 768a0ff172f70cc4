#pragma once
// Playing a join link the person confirmed (as the owner when it leads to one of the account's
// own computers), and the way a joined host is named to them.

#include "cloud/computers.h"
#include "session/record.h"
#include "webshell/app.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session {

// The host as people read it: in brackets when it holds ":" (an IPv6 address), then ":" and
// the port unless it is 443.
std::string url_host(std::string_view host, std::uint16_t port);

// The invite code of a link: the value of the first "t" pair of its fragment; none without.
std::optional<std::string> link_code(std::string_view link);

// The id of the first of `computers` that `link` leads to: its cloud page address with "view"
// joined onto it has the link's origin and path (trailing slashes, query and fragment not
// counted), or one of its direct endpoints is the link's host (ASCII case ignored).
std::optional<std::string> own_computer_of_link(const std::vector<cloud::Computer>& computers,
                                                const LinkTarget& link);

// Starts the play session of a confirmed link. Blocks: call it from a task. None once the
// session has started, else the text to show.
std::optional<std::string> join(const webshell::App& app, const LinkTarget& link);

} // namespace session
