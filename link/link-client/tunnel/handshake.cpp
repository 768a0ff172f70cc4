#include "tunnel/handshake.h"

#include "tunnel/program_identity.h"

namespace link_client::tunnel {
namespace {

using link_proto::reject_reason_e;
using handshake_result_t = std::variant<link_proto::welcome_t, tunnel_error_t>;

tunnel_error_t failure(std::string message) {
  return {std::move(message), std::nullopt};
}

// A handshake message's text, or the attempt's failure.
std::variant<std::string, tunnel_error_t> read_text(link_socket_t& socket, time_point_t deadline,
                                                    std::stop_token stop) {
  using status_e = handshake_read_t::status_e;
  handshake_read_t read =
      socket.read_handshake_message(HANDSHAKE_TIMEOUT, deadline, std::move(stop));
  switch (read.status) {
  case status_e::text:
    return std::move(read.text);
  case status_e::other_message:
    return failure("unexpected message during the handshake");
  case status_e::ended:
    return failure("server closed the connection during the handshake");
  case status_e::failed:
    return failure(std::move(read.error));
  case status_e::timed_out:
    return failure("server did not answer the handshake");
  case status_e::stopped:
    break;
  }
  return tunnel_error_t{"stopped", std::nullopt, true};
}

std::optional<tunnel_error_t> check_version(const link_proto::challenge_t& challenge) {
  const std::uint32_t newest = challenge.version;
  const std::uint32_t oldest = challenge.min_version.value_or(newest);
  const std::string range = std::to_string(oldest) + "-" + std::to_string(newest);
  if (oldest > PROTOCOL_VERSION) {
    return tunnel_error_t{"the server speaks Kestrove Link protocol " + range + "; update Kestrove",
                          reject_reason_e::unsupported_version};
  }
  if (newest == 0 || newest < oldest) {
    return tunnel_error_t{"the server speaks Kestrove Link protocol " + range +
                              ", too old for this Kestrove",
                          reject_reason_e::unsupported_version};
  }
  return std::nullopt;
}

} // namespace

const std::string& client_text() {
  static const std::string text{link_client::client_text};
  return text;
}

handshake_result_t run_handshake(link_socket_t& socket, std::string_view authority,
                                 const link_proto::auth::host_key_t& key,
                                 std::optional<std::string_view> code, tunnel_clock_t& clock,
                                 std::stop_token stop) {
  const time_point_t deadline = clock.now() + HANDSHAKE_LIMIT;

  auto challenge_text = read_text(socket, deadline, stop);
  if (challenge_text.index() == 1) {
    return std::get<1>(std::move(challenge_text));
  }
  const auto hello = link_proto::read_server_hello(std::get<0>(challenge_text));
  if (!hello.ok()) {
    return failure(hello.error().text);
  }
  const auto& challenge = std::get<link_proto::challenge_t>(hello.get());
  if (auto mismatch = check_version(challenge)) {
    return *mismatch;
  }
  const auto nonce = link_proto::auth::decode_challenge_nonce(challenge.nonce);
  if (!nonce) {
    return failure("malformed challenge");
  }

  const auto signed_hello =
      link_proto::auth::signed_hello(key, *nonce, authority, code, client_text(), PROTOCOL_VERSION);
  if (!signed_hello.ok()) {
    return failure(signed_hello.error());
  }
  const step_result_t sent =
      socket.send_text(link_proto::write_client_hello(signed_hello.hello()),
                       std::min(deadline, clock.now() + HANDSHAKE_TIMEOUT), stop);
  switch (sent.status) {
  case step_result_t::status_e::done:
    break;
  case step_result_t::status_e::failed:
    return failure(sent.error);
  case step_result_t::status_e::timed_out:
    return failure("server did not answer the handshake");
  case step_result_t::status_e::stopped:
    return tunnel_error_t{"stopped", std::nullopt, true};
  }

  auto verdict_text = read_text(socket, deadline, stop);
  if (verdict_text.index() == 1) {
    return std::get<1>(std::move(verdict_text));
  }
  auto verdict = link_proto::read_server_verdict(std::get<0>(verdict_text));
  if (!verdict.ok()) {
    return failure(verdict.error().text);
  }
  if (auto* welcome = std::get_if<link_proto::welcome_t>(&verdict.get())) {
    return std::move(*welcome);
  }
  auto& rejected = std::get<link_proto::rejected_t>(verdict.get());
  return tunnel_error_t{std::move(rejected.message), rejected.reason};
}

} // namespace link_client::tunnel
