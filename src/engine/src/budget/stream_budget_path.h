#pragma once
// Which network path a stream takes, from how it is carried and where its peer is.

#include <optional>
#include <string_view>

#include "budget/stream_budget_vocabulary.h"

namespace stream_budget {

// min_rtt_ms: the smallest round-trip time measured on the stream's connection. A mesh VPN
// peer counts as on the LAN only when it answers that fast; a relay wins over TCP.
path_e classify(bool relayed, bool tcp, std::string_view address, std::optional<int> min_rtt_ms);
// The same before any round-trip time is known.
path_e route(bool relayed, bool tcp, std::string_view address);

} // namespace stream_budget
