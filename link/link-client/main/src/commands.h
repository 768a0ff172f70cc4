#pragma once
// The work behind each command, once the command line is read and the runtime runs.

#include "cli.h"
#include "runtime.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace link_client {

// Completes with the process's exit status.
boost::asio::awaitable<std::uint8_t> command_body(cli_t cli, runtime_t& runtime);

} // namespace link_client
