#include "enroll_command.h"

#include "enrollment_code.h"
#include "log.h"
#include "off_runtime.h"
#include "result_line.h"

#include "link_proto/auth.h"
#include "tunnel/connect.h"
#include "tunnel/tunnel_url.h"

#include <optional>
#include <string>
#include <unistd.h>
#include <variant>

namespace link_client {
namespace {

namespace auth = link_proto::auth;

std::uint8_t fail(std::string code, std::string message, std::uint8_t status) {
  print_result(result_line_t{}
                   .text("error", std::move(code))
                   .text("message", std::move(message))
                   .flag("ok", false));
  return status;
}

} // namespace

boost::asio::awaitable<std::uint8_t> enroll_body(enroll_t command) {
  std::string code;
  co_await on_own_thread([&code] { code = read_enrollment_code(STDIN_FILENO); });

  // The URL before the code and both before the key, so neither mistake leaves a key file.
  auto url = tunnel::tunnel_url(command.server);
  if (const auto* message = std::get_if<std::string>(&url)) {
    co_return fail("bad_server_url", *message, 2);
  }
  if (!auth::normalize_enrollment_code(code)) {
    co_return fail("invalid_code",
                   "That doesn't look like an enrollment code (10 letters and digits).", 3);
  }
  const auth::key_result_t key = auth::load_or_create_host_key(command.key_file);
  if (!key.ok()) {
    co_return fail("key_file",
                   "Cannot use " + command.key_file.string() + ": " + key.error().message, 2);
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
    co_return fail("unreachable", "The link server did not answer in time.", 1);
  }
  if (const auto* connection = std::get_if<tunnel::tunnel_connection_t>(&*outcome)) {
    // The cloud key is for the engine's own use once the tunnel runs; enrolment shows only
    // what a person needs.
    print_result(result_line_t{}
                     .text("host", connection->welcome.host)
                     .text("label", connection->welcome.label)
                     .flag("ok", true)
                     .text("public_url", connection->welcome.public_url));
    co_return 0;
  }
  const auto& error = std::get<tunnel::tunnel_error_t>(*outcome);
  if (error.stopped) {
    co_return fail("unreachable", "The link server did not answer in time.", 1);
  }
  if (error.reason) {
    co_return fail(std::string{link_proto::reject_reason_code(*error.reason)}, error.message, 3);
  }
  co_return fail("unreachable", error.message, 1);
}

} // namespace link_client
