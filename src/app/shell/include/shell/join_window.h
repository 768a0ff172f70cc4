#pragma once
// A join window: a joined host's viewer pages in a window of their own. With the host
// certificate's fingerprint the pages come through `tfjoin`, over a connection that trusts
// only that certificate; without one the window loads the viewer directly.

#include "tls/fingerprint.h"
#include "webshell/app.h"

#include <cstdint>
#include <optional>
#include <string>

namespace shell {

struct JoinTarget {
  std::string viewer_url; // the host's viewer URL, with its path, query and fragment
  std::string host;
  std::uint16_t port = 443;
  std::optional<tls::Fingerprint> digest;
  // The person accepted that the host's identity changed since the last visit.
  bool replace_identity = false;
};

// "Kestrove · <host>", the host in brackets when it holds ":", then ":<port>" unless 443.
std::string join_window_title(const std::string& host, std::uint16_t port);

// Opens the window and answers its label ("join-<n>", numbers never reused), or the error:
// a pinned identity that cannot be recorded, or a window that cannot be built.
webshell::Result<std::string> open_join_window(const webshell::App& app, const JoinTarget& target);

} // namespace shell
