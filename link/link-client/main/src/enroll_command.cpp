#include "enroll_command.h"

#include "enrollment_code.h"
#include "log.h"
#include "off_runtime.h"
#include "result_line.h"

#include "link_proto/auth.h"
#include "link_proto/exit_status.h"
#include "tunnel/connect.h"
#include "tunnel/tunnel_url.h"

#include <optional>
#include <string>
#include <unistd.h>
#include <variant>

namespace link_client {
namespace {

namespace auth = link_proto::auth;
using link_proto::exit_code;
using link_proto::exit_status_e;

std::uint8_t fail(std::string code, std::string message, exit_status_e status) {
  print_result(result_line_t{}
                   .text("error", std::move(code))
                   .text("message", std::move(message))
                   .flag("ok", false));
  return exit_code(status);
}

} // namespace

boost::asio::awaitable<std::uint8_t> enroll_body(enroll_t command) {
  std::string code;
  co_await on_own_thread([&code] { code = read_enrollment_code(STDIN_FILENO); });

  // The URL before the code and both before the key, so neither mistake leaves a key file.
  auto url = tunnel::tunnel_url(command.server);
  if (const auto* message = std::get_if<std::string>(&url)) {
    co_return fail("bad_server_url", *message, exit_status_e::configuration);
  }
  if (!auth::normalize_enrollment_code(code)) {
    co_return fail("invalid_code",
                   "That doesn't look like an enrollment code (10 letters and digits).", exit_status_e::refused);
  }
  const auth::key_result_t key = auth::load_or_create_host_key(command.key_file);
  if (!key.ok()) {
    co_return fail("key_file",
                   "Cannot use " + command.key_file.string() + ": " + key.error().message, exit_status_e::configuration);
  }

  const tunnel::tunnel_url_t& tunnel_url = std::get<tunnel::tunnel_url_t>(url);
  std::optional<std::variant<tunnel::tunnel_connection_t, tunnel::tunnel_error_t>> outcome;
  const bool in_time = co_await on_own_thread_within(ENROLL_TIMEOUT, [&](std::stop_token stop) {
    tunnel::connect_options_t options;
    options.log = library_log();
    options.stop = stop;
    const auto deadline = options.clock->now() + ENROLL_TIMEOUT;
    outcome = tunnel::connect_tunnel(tunnel_url, key.key(), std::string_view{code}, options);
    if (auto* connection = std::get_if<tunnel::tunnel_connection_t>(&*outcome)) {
      // The server learns the enrolment is complete; how the close went changes nothing.
      (void)connection->socket->close_normally(deadline, stop);
    }
  });
  if (!in_time || !outcome) {
    co_return fail("unreachable", "The link server did not answer in time.", exit_status_e::unreachable);
  }
  if (const auto* connection = std::get_if<tunnel::tunnel_connection_t>(&*outcome)) {
    // The cloud key is for the engine's own use once the tunnel runs; enrolment shows only
    // what a person needs.
    print_result(result_line_t{}
                     .text("host", connection->welcome.host)
                     .text("label", connection->welcome.label)
                     .flag("ok", true)
                     .text("public_url", connection->welcome.public_url));
    co_return exit_code(exit_status_e::ok);
  }
  const auto& error = std::get<tunnel::tunnel_error_t>(*outcome);
  if (error.stopped) {
    co_return fail("unreachable", "The link server did not answer in time.", exit_status_e::unreachable);
  }
  if (error.reason) {
    co_return fail(std::string{link_proto::reject_reason_code(*error.reason)}, error.message, exit_status_e::refused);
  }
  co_return fail("unreachable", error.message, exit_status_e::unreachable);
}

} // namespace link_client
