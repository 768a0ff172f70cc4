#pragma once
// The event lines the engine reads from standard output: one compact JSON object per line,
// "event" first, for each change of the tunnel's state.

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>

#include "link_proto/messages.h"

namespace link_client::tunnel {

struct connected_event_t {
  std::string host;
  std::string label;
  std::string public_url;
  std::string cloud_key; // left out of the line when empty
};

struct disconnected_event_t {
  std::string reason;
  std::uint64_t retry_in_ms = 0;
  bool update_required = false; // written only when set
};

struct rejected_event_t {
  std::string reason; // one of the six refusal codes
  std::string message;
};

using link_status_event_t = std::variant<connected_event_t, disconnected_event_t, rejected_event_t>;

// The line with its line feed.
std::string event_line(const link_status_event_t& event);

// Writes the line to `out` in one piece under the stream's lock and flushes it. A stream that
// cannot be written is a broken invariant of the program: it reports and aborts.
void write_event(const link_status_event_t& event, std::FILE* out = stdout);

} // namespace link_client::tunnel
