#pragma once
// A fresh TLS connection to the engine's viewer server for one tunnelled stream, pinned to the
// certificate the target's file holds right now.

#include "engine_connection.h"
#include "engine_target.h"
#include "link_proto/log.h"

#include <memory>

namespace link_client::engine {

// Null after logging "cannot reach the engine viewer at <ip>:<port>" with the error.
std::unique_ptr<engine_connection_t> connect_engine(engine_target_t& target, const link_proto::log_fn_t& log);

} // namespace link_client::engine
