#include "tunnel/keeper.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tunnel/backoff.h"
#include "tunnel/connect.h"
#include "tunnel/presence_forwarder.h"

namespace link_client::tunnel {
namespace {

using link_proto::reject_reason_e;
namespace mux_ns = link_proto::mux;

mux_ns::mux_config_t tunnel_mux_config() {
  mux_ns::mux_config_t config;
  config.max_streams = 256;
  config.ping_interval = std::chrono::seconds(15);
  config.idle_timeout = std::chrono::seconds(45);
  config.accepts_streams = true;
  return config;
}

// The tunnel while it is up; returns when the multiplexer has lost it or `stop` is asked.
void run_tunnel(tunnel_connection_t connection, const presence_cell_t& presence,
                const stream_handler_fn& forward, const keeper_options_t& options) {
  mux_ns::mux_t mux(connection.socket, tunnel_mux_config(), options.log, options.mux_clock);
  std::stop_callback on_stop(options.stop, [&mux] { mux.close_all(); });
  std::jthread forwarder([&](std::stop_token stop) { forward_presence(presence, mux, stop); });
  while (auto stream = mux.accept()) {
    if (forward) {
      forward(std::move(*stream));
    }
  }
  forwarder.request_stop();
  mux.close_all();
}

// False when stopped first.
bool sleep_for(tunnel_clock_t& clock, nanoseconds delay, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable wake;
  std::stop_callback on_stop(stop, [&] {
    std::lock_guard lock(mutex);
    wake.notify_all();
  });
  std::unique_lock lock(mutex);
  const time_point_t until = clock.now() + delay;
  while (clock.now() < until) {
    if (stop.stop_requested()) {
      return false;
    }
    clock.wait_until(lock, wake, until);
  }
  return !stop.stop_requested();
}

bool is_final(reject_reason_e reason) {
  return reason == reject_reason_e::unknown_key || reason == reject_reason_e::invalid_code ||
         reason == reject_reason_e::bad_signature || reason == reject_reason_e::malformed;
}

} // namespace

int keep_tunnel(const tunnel_url_t& url, const link_proto::auth::host_key_t& key,
                std::shared_ptr<const presence_cell_t> presence, const stream_handler_fn& forward,
                const keeper_options_t& options) {
  tunnel_clock_t& clock = *options.clock;
  const connect_options_t connect_options{options.clock, options.log, options.stop};
  nanoseconds backoff = FIRST_BACKOFF;
  for (;;) {
    const time_point_t attempt_started = clock.now();
    bool update_required = false;
    std::string reason;

    auto attempt = connect_tunnel(url, key, std::nullopt, connect_options);
    if (auto* connection = std::get_if<tunnel_connection_t>(&attempt)) {
      const auto& welcome = connection->welcome;
      log(options.log, log_level_e::info, "tunnel up",
          {{"host", welcome.host}, {"url", welcome.public_url}});
      options.events(
          connected_event_t{welcome.host, welcome.label, welcome.public_url, welcome.cloud_key});
      run_tunnel(std::move(*connection), *presence, forward, options);
      reason = "connection lost";
    } else {
      auto& error = std::get<tunnel_error_t>(attempt);
      if (error.stopped) {
        return link_proto::exit_code(link_proto::exit_status_e::ok);
      }
      reason = std::move(error.message);
      if (error.reason == reject_reason_e::unsupported_version) {
        update_required = true;
      } else if (error.reason == reject_reason_e::rate_limited) {
        backoff = MAX_BACKOFF;
      } else if (error.reason && is_final(*error.reason)) {
        const std::string code(link_proto::reject_reason_code(*error.reason));
        options.events(rejected_event_t{code, reason});
        log(options.log, log_level_e::error, "server rejected this computer: " + reason,
            {{"reason", code}});
        return link_proto::exit_code(link_proto::exit_status_e::refused);
      }
    }
    if (options.stop.stop_requested()) {
      return link_proto::exit_code(link_proto::exit_status_e::ok);
    }

    if (clock.now() - attempt_started >= HEALTHY_LIFE) {
      backoff = FIRST_BACKOFF;
    }
    const nanoseconds delay =
        jittered(update_required ? nanoseconds(UPDATE_BACKOFF) : backoff, random_byte());
    log(options.log, log_level_e::warn, "tunnel down",
        {{"reason", reason}, {"retry_in", delay_text(delay)}});
    options.events(disconnected_event_t{reason, whole_ms(delay), update_required});
    if (!sleep_for(clock, delay, options.stop)) {
      return link_proto::exit_code(link_proto::exit_status_e::ok);
    }
    backoff = doubled(backoff);
  }
}

} // namespace link_client::tunnel
