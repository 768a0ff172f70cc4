#include "tunnel/connect.h"

#include "tunnel/welcome_check.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/status.hpp>

namespace link_client::tunnel {
namespace {

using attempt_result_t = std::variant<tunnel_connection_t, tunnel_error_t>;

tunnel_error_t attempt_failure(std::string message) {
  return {std::move(message), std::nullopt};
}

tunnel_error_t attempt_stopped() {
  return {"stopped", std::nullopt, true};
}

std::string without_brackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// Letters, digits, '-' and '_' in labels of 1 to 63 bytes, at most 253 in all; one final
// full stop allowed.
bool is_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
  }
  if (name.empty() || name.size() > 253) {
    return false;
  }
  std::size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) {
        return false;
      }
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label > 63) {
      return false;
    }
  }
  return label > 0;
}

std::string status_text(const upgrade_answer_t& answer) {
  return std::to_string(answer.status) + " " +
         (answer.reason.empty() ? std::string("<unknown status code>") : answer.reason);
}

bool visible_ascii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x21 || c > 0x7E) {
      return false;
    }
  }
  return true;
}

} // namespace

attempt_result_t connect_tunnel(const tunnel_url_t& url, const link_proto::auth::host_key_t& key,
                                std::optional<std::string_view> code,
                                const connect_options_t& options) {
  tunnel_clock_t& clock = *options.clock;
  if (url.host.empty()) {
    return attempt_failure("server URL has no host");
  }
  const std::uint16_t port = url.port_or_default();
  const std::string where = url.host + ":" + std::to_string(port);
  const std::string bare_host = without_brackets(url.host);
  auto socket = std::make_shared<link_socket_t>(options.clock);

  const step_result_t connected =
      socket->connect(bare_host, port, clock.now() + CONNECT_TIMEOUT, options.stop);
  switch (connected.status) {
  case step_result_t::status_e::done:
    break;
  case step_result_t::status_e::timed_out:
    return attempt_failure("timed out connecting to " + where);
  case step_result_t::status_e::stopped:
    return attempt_stopped();
  case step_result_t::status_e::failed:
    if (connected.socket_option) {
      return attempt_failure(connected.error);
    }
    return attempt_failure("cannot connect to " + where + ": " + connected.error);
  }

  log(options.log, log_level_e::debug, "connected to the link server", {{"server", where}});

  if (url.tls) {
    boost::system::error_code not_ip;
    boost::asio::ip::make_address(bare_host, not_ip);
    const bool is_ip = !not_ip;
    if (!is_ip && !is_dns_name(bare_host)) {
      return attempt_failure("invalid dns name");
    }
    const step_result_t secured =
        socket->start_tls(bare_host, is_ip, clock.now() + TLS_TIMEOUT, options.stop);
    switch (secured.status) {
    case step_result_t::status_e::done:
      break;
    case step_result_t::status_e::timed_out:
      return attempt_failure("TLS with " + url.host + ": timed out");
    case step_result_t::status_e::stopped:
      return attempt_stopped();
    case step_result_t::status_e::failed:
      return attempt_failure("TLS with " + url.host + ": " + secured.error);
    }
  }

  upgrade_answer_t answer;
  const step_result_t upgraded =
      socket->upgrade(url.authority(), url.target(), client_text(), answer,
                      clock.now() + UPGRADE_TIMEOUT, options.stop);
  switch (upgraded.status) {
  case step_result_t::status_e::done:
    break;
  case step_result_t::status_e::timed_out:
    return attempt_failure("server did not answer the tunnel request");
  case step_result_t::status_e::stopped:
    return attempt_stopped();
  case step_result_t::status_e::failed:
    if (answer.status != 0 && answer.status != 101) {
      return attempt_failure("server answered " + status_text(answer) + " to the tunnel request");
    }
    return attempt_failure(upgraded.error);
  }
  if (answer.subprotocols.size() != 1 || !visible_ascii(answer.subprotocols.front()) ||
      answer.subprotocols.front() != LINK_SUBPROTOCOL) {
    return attempt_failure("server did not accept the Kestrove Link protocol");
  }
  log(options.log, log_level_e::debug, "tunnel upgrade accepted", {{"server", where}});

  auto handshake = run_handshake(*socket, url.authority(), key, code, clock, options.stop);
  if (handshake.index() == 1) {
    return std::get<1>(std::move(handshake));
  }
  auto welcome = std::get<0>(std::move(handshake));
  if (const auto refused = clean_welcome(welcome); !refused.empty()) {
    log(options.log, log_level_e::warn, "refused parts of the link server's welcome",
        {{"refused", refused}});
  }
  return tunnel_connection_t{std::move(socket), std::move(welcome)};
}

} // namespace link_client::tunnel
