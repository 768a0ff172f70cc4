#pragma once
// `run`: the long-running mode under the engine. Loads the host key, checks the engine
// certificate once, reads presence lines from standard input, and keeps the tunnel up,
// forwarding each guest stream to the engine, until the link server refuses this computer
// for good.

#include "cli.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace link_client {

boost::asio::awaitable<std::uint8_t> run_body(run_t command);

} // namespace link_client
