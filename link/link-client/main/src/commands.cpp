#include "commands.h"

#include "failure.h"
#include "log.h"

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
  // The commands need the link protocol's host key, tunnel and multiplexer, which this build
  // does not have yet: none may pretend to have done its work.
  const std::string name = std::visit(command_name_t{}, cli);
  log_event(target_main, log_level_e::error, "command not built yet", {{"command", name}});
  internal_failure("command_body", "the " + name + " command is not built yet");
  co_return 1;
}

} // namespace link_client
