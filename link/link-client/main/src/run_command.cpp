#include "run_command.h"

#include "log.h"
#include "off_runtime.h"

#include "engine_target.h"
#include "forwarder.h"
#include "link_proto/auth.h"
#include "link_proto/exit_status.h"
#include "tunnel/keeper.h"
#include "tunnel/presence_cell.h"
#include "tunnel/status_event.h"
#include "tunnel/stdin_reader.h"
#include "tunnel/tunnel_url.h"

#include <boost/asio/ip/address.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <variant>

namespace link_client {
namespace {

namespace auth = link_proto::auth;

// The presence reader's thread: when the engine closes the input it watches, the program
// ends at once with status 0, whatever the tunnel is doing.
void start_presence_reader(std::shared_ptr<tunnel::presence_cell_t> cell, bool watch_stdin) {
  std::thread{[writer = tunnel::presence_writer_t{std::move(cell)}, watch_stdin]() mutable {
    const auto end = tunnel::read_presence_lines(std::move(writer), watch_stdin, library_log());
    if (end == tunnel::stdin_end_e::exit_process) {
      std::fflush(nullptr);
      std::_Exit(link_proto::exit_code(link_proto::exit_status_e::ok));
    }
  }}.detach();
}

// The variable's value, then gone from the process: unsetenv only drops the pointer, and the
// bytes stay in the environment block that /proc/<pid>/environ shows to every process of the
// user. They are overwritten in place first.
std::string take_secret_from_environment(const char* name) {
  char* value = std::getenv(name);
  if (value == nullptr) {
    return {};
  }
  std::string secret{value};
  ::explicit_bzero(value, secret.size());
  ::unsetenv(name);
  return secret;
}

} // namespace

boost::asio::awaitable<std::uint8_t> run_body(run_t command) {
  auto url = tunnel::tunnel_url(command.server);
  if (const auto* message = std::get_if<std::string>(&url)) {
    log_event(target_main, log_level_e::error, *message);
    co_return link_proto::exit_code(link_proto::exit_status_e::configuration);
  }
  const tunnel::tunnel_url_t tunnel_url = std::get<tunnel::tunnel_url_t>(std::move(url));

  // `run` never makes a key: a computer without one has not been enrolled.
  const auth::key_result_t key = auth::read_host_key(command.key_file);
  if (!key.ok()) {
    if (key.error().not_found()) {
      log_event(target_main, log_level_e::error,
                "no host key at " + command.key_file.string() + ": enroll first");
      tunnel::write_event(tunnel::rejected_event_t{"unknown_key", "not enrolled"});
      co_return link_proto::exit_code(link_proto::exit_status_e::refused);
    }
    log_event(target_main, log_level_e::error, "cannot read the host key: " + key.error().message);
    co_return link_proto::exit_code(link_proto::exit_status_e::configuration);
  }

  boost::system::error_code bad_address;
  const auto address = boost::asio::ip::make_address(command.engine_host, bad_address);
  if (bad_address) {
    // The command line lets only IP addresses through.
    log_event(target_main, log_level_e::error, "--engine-host is not an IP address",
              {{"engine_host", command.engine_host}});
    co_return link_proto::exit_code(link_proto::exit_status_e::configuration);
  }
  // The engine hands its secret over in the environment; nothing this program starts needs it.
  std::string link_secret = take_secret_from_environment("TALLOWFEN_LINK_SECRET");
  engine::engine_target_t target{address, command.engine_port, command.engine_cert, std::move(link_secret)};
  engine::announce_engine_pin(target, library_log());

  auto presence = std::make_shared<tunnel::presence_cell_t>();
  start_presence_reader(presence, command.watch_stdin);

  log_event(
      target_main, log_level_e::info, "starting",
      {{"server", tunnel_url.href()}, {"key", auth::key_fingerprint(key.key().public_key())}});

  int status = 0;
  co_await on_own_thread([&] {
    engine::forwarder_t forwarder{target, library_log()};
    tunnel::keeper_options_t options;
    options.log = library_log();
    status = tunnel::keep_tunnel(
        tunnel_url, key.key(), presence,
        [&forwarder](link_proto::mux::incoming_stream_t stream) {
          forwarder.start(std::move(stream));
        },
        options);
  });
  co_return static_cast<std::uint8_t>(status);
}

} // namespace link_client
