#pragma once
// The identities of remote hosts as the user last confirmed them, kept in "known_hosts.json"
// of the app's data folder, so a later join tells a known identity from a new or changed one.

#include "core/app_state.h"
#include "tls/fingerprint.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// "[<host>]:<port>" for an IPv6 literal (the host unchanged), else the host with A-Z lowered,
// ":" and the port.
std::string host_port(std::string_view host, std::uint16_t port);

// The file's map; none when it cannot be read or is not exactly the stored format (a member
// missing or of the wrong type, a member of an entry named twice, trailing text). A key named
// twice keeps its last entry.
std::optional<std::map<std::string, KnownHost>> parse_known_hosts(std::string_view text);
KnownHosts load_known_hosts(const std::filesystem::path& path);
// The file's text: two-space indentation, entries in key order, no line end at the end.
std::string known_hosts_text(const std::map<std::string, KnownHost>& hosts);

// Records the host's identity and writes the file whole. A host already known under another
// identity is replaced only when the person accepted the change (`replace_identity`); else
// nothing changes and the error says so. None on success, else the error text.
std::optional<std::string> remember_known_host(AppState& state, std::string_view host,
                                               std::uint16_t port, const tls::Fingerprint& digest,
                                               bool replace_identity);

// The error of a changed identity that was not accepted.
inline constexpr const char* identity_changed_error =
    "This computer's identity changed since you last joined it. Open the link again and accept "
    "the new identity to connect.";

} // namespace core
