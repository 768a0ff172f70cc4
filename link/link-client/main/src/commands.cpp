#include "commands.h"

#include "failure.h"
#include "key_commands.h"
#include "log.h"

#include <iostream>
#include <string>

namespace link_client {
namespace {

struct command_name_t {
  const char* operator()(const run_t&) const { return "run"; }
  const char* operator()(const enroll_t&) const { return "enroll"; }
  const char* operator()(const pubkey_t&) const { return "pubkey"; }
  const char* operator()(const attest_device_t&) const { return "attest-device"; }
};

} // namespace

boost::asio::awaitable<std::uint8_t> command_body(cli_t cli, runtime_t&) {
  if (const auto* pubkey = std::get_if<pubkey_t>(&cli)) {
    co_return pubkey_body(*pubkey, std::cout, std::cerr);
  }
  if (const auto* attest = std::get_if<attest_device_t>(&cli)) {
    co_return attest_device_body(*attest, std::cout, std::cerr);
  }
  // `run` and `enroll` need the tunnel, which this build does not have yet: neither may
  // pretend to have done its work.
  const std::string name = std::visit(command_name_t{}, cli);
  log_event(target_main, log_level_e::error, "command not built yet", {{"command", name}});
  internal_failure("command_body", "the " + name + " command is not built yet");
  co_return 1;
}

} // namespace link_client
