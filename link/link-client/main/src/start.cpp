#include "start.h"

#include "cli.h"
#include "commands.h"
#include "failure.h"
#include "log.h"
#include "runtime.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

namespace link_client {

int start(int argc, const char* const* argv) {
  // The environment is read here, once, for every option that can come from it.
  auto parsed = parse_command_line(
      argc, argv, [](const char* name) { return std::getenv(name); }, std::cout, std::cerr);
  if (const auto* status = std::get_if<int>(&parsed)) {
    return *status;
  }
  cli_t cli = std::move(std::get<cli_t>(parsed));

  if (!install_log(log_filter_t::from_variable(std::getenv("TALLOWFEN_LINK_LOG")))) {
    internal_failure("start", "a log sink was installed already");
  }

  std::unique_ptr<runtime_t> runtime;
  try {
    runtime = std::make_unique<runtime_t>(online_processors());
  } catch (const std::exception& e) {
    internal_failure("start: creating the runtime", e.what());
  }
  std::uint8_t status = 1;
  try {
    status = runtime->drive([&cli, &runtime] { return command_body(std::move(cli), *runtime); });
  } catch (const std::exception& e) {
    internal_failure("command_body", e.what());
  } catch (...) {
    internal_failure("command_body", "an exception of no known type");
  }
  runtime.reset();
  return status;
}

} // namespace link_client
