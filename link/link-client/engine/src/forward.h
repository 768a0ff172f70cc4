#pragma once
// One tunnelled request forwarded to the engine's viewer server: a fresh pinned connection, the
// request re-made there with the stream's data as its body, and the answer head and body sent
// back on the stream, or the upgraded connection spliced with it.

#include "engine_connection.h"
#include "engine_target.h"
#include "link_proto/log.h"
#include "link_proto/mux.h"

#include <memory>

namespace link_client::engine {

struct forward_context_t {
  engine_target_t& target;
  link_proto::log_fn_t log;
  // Times the grace of a spliced connection.
  std::shared_ptr<link_proto::mux::mux_clock_t> clock;
};

// Runs until the exchange is over; every failure ends in a log line and, where it says so, a
// stream reset.
void forward_stream(const forward_context_t& context, link_proto::mux::incoming_stream_t stream);

} // namespace link_client::engine
