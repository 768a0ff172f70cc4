#pragma once
// The road from a cloud computer to a play session: the check of the address in the cloud's
// join answer, and the connection to one of the account's or a friend's computers.

#include "cloud/cloud.h"
#include "session/record.h"
#include "web_url/url.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace webshell {
class App;
}

namespace commands {

using cloud::path_segment;

// The text of a cloud error for a computer connection: the cloud's own codes in the user's
// words, anything else (the client's own offline error too) its message.
std::string connect_error_text(const cloud::CloudError& error);

} // namespace commands

namespace shell {

inline constexpr std::string_view other_site_text = "Kestrove Cloud sent an address on another site.";

// `text` read as an address of the cloud's own site: an absolute URL on the base address's
// host (any port), https, or the base's own scheme when the base is a loopback address;
// none for any other.
std::optional<web_url::url_t> cloud_site_address(const cloud::Cloud& cloud, std::string_view text);

// The start request for a cloud join answer: its "url" must be https on the cloud base
// address's host (any port); else "Kestrove Cloud sent an address on another site.". The
// host is reached at the "direct" endpoints and must show "server_cert_sha256".
std::variant<session::StartRequest, std::string>
cloud_join_target(const cloud::Cloud& cloud, std::string computer_id, std::string name,
                  session::EntryKind entry, const cloud::JoinResponse& answer);

// Connects to a cloud computer: refuses this computer and a second session, shows the card,
// asks the cloud and starts the play session. None once started, else the error text (which
// a failed card shows from the cloud request on). Blocks.
std::optional<std::string> connect_computer(const webshell::App& app, const std::string& computer_id,
                                            session::EntryKind entry);

} // namespace shell
