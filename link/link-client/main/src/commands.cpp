#include "commands.h"

#include "enroll_command.h"
#include "key_commands.h"
#include "run_command.h"

#include <iostream>

namespace link_client {

boost::asio::awaitable<std::uint8_t> command_body(cli_t cli, runtime_t&) {
  if (auto* run = std::get_if<run_t>(&cli)) {
    co_return co_await run_body(std::move(*run));
  }
  if (auto* enroll = std::get_if<enroll_t>(&cli)) {
    co_return co_await enroll_body(std::move(*enroll));
  }
  if (const auto* pubkey = std::get_if<pubkey_t>(&cli)) {
    co_return pubkey_body(*pubkey, std::cout, std::cerr);
  }
  co_return attest_device_body(std::get<attest_device_t>(cli), std::cout, std::cerr);
}

} // namespace link_client
