#pragma once
// Whether the engine can hand out a share link, from what it answered about itself.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace host::detail {

// The three answers a share link depends on; a failed request is null.
struct ShareLinkAnswers {
  nlohmann::json config;  // GET /api/config
  nlohmann::json invites; // GET /api/webrtc/invites
  nlohmann::json link;    // GET /api/tallowfen/link
};

// Why no link can be copied (without the closing full stop); none when the engine may be
// asked for it.
std::optional<std::string> share_link_refusal(bool lease_held, bool hosting,
                                              const ShareLinkAnswers& answers);

} // namespace host::detail
