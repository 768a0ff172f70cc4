#pragma once
// `enroll`: redeems the one-time code from standard input at the link server with this
// computer's host key (made when missing) and prints one result line.

#include "cli.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace link_client {

// The whole exchange with the link server, connect to welcome and close.
inline constexpr std::chrono::seconds ENROLL_TIMEOUT{30};

boost::asio::awaitable<std::uint8_t> enroll_body(enroll_t command);

} // namespace link_client
