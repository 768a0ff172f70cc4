#pragma once
// The tunnel's WebSocket: TCP, TLS when the URL says wss, the upgrade with the link
// subprotocol, and then messages. Every step blocks its caller until it is done, its deadline
// on the given clock has come, or the caller's stop is asked. Its own I/O thread runs the
// connection, so the multiplexer's reader and writer threads may receive and send at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "link_proto/mux.h"
#include "link_proto/transport.h"

namespace link_client::tunnel {

using tunnel_clock_t = link_proto::mux::mux_clock_t;
using time_point_t = tunnel_clock_t::time_point;

inline constexpr std::string_view LINK_SUBPROTOCOL = "tallowfen-link.v1";

struct step_result_t {
  enum class status_e { done, failed, timed_out, stopped } status = status_e::done;
  std::string error;          // for failed: the layer's own text
  bool socket_option = false; // failed after the connect, turning Nagle's algorithm off
  bool ok() const { return status == status_e::done; }
};

// One received handshake message, or why there is none.
struct handshake_read_t {
  enum class status_e { text, other_message, ended, failed, timed_out, stopped } status;
  std::string text;  // for text
  std::string error; // for failed
};

struct upgrade_answer_t {
  unsigned status = 0;
  std::string reason;                    // the status's standard phrase, when it has one
  std::vector<std::string> subprotocols; // every Sec-WebSocket-Protocol value, as received
};

class link_socket_t final : public link_proto::message_transport_t {
public:
  explicit link_socket_t(std::shared_ptr<tunnel_clock_t> clock);
  ~link_socket_t() override;
  link_socket_t(const link_socket_t&) = delete;
  link_socket_t& operator=(const link_socket_t&) = delete;

  // Resolves the host (without brackets) and tries its addresses in order until one accepts;
  // then turns Nagle's algorithm off. The error text is the last address's.
  step_result_t connect(const std::string& host, std::uint16_t port, time_point_t deadline,
                        std::stop_token stop);
  // Client TLS with the link settings, checking the certificate for this IP address or name.
  step_result_t start_tls(const std::string& server_name, bool is_ip, time_point_t deadline,
                          std::stop_token stop);
  // The upgrade request with the link subprotocol; `answer` gets the server's answer whether
  // it switched protocols or not (status 0 when none came).
  step_result_t upgrade(const std::string& host_header, const std::string& target,
                        const std::string& user_agent, upgrade_answer_t& answer,
                        time_point_t deadline, std::stop_token stop);

  step_result_t send_text(const std::string& text, time_point_t deadline, std::stop_token stop);
  // The next message for the handshake: each wait lasts `quiet_limit` and starts again with
  // every ping or pong, but never runs past `deadline`.
  handshake_read_t read_handshake_message(std::chrono::nanoseconds quiet_limit,
                                          time_point_t deadline, std::stop_token stop);

  // A normal Close frame, for a tunnel used only for its handshake (enrolment).
  step_result_t close_normally(time_point_t deadline, std::stop_token stop);

  // The multiplexer's side: no time limits here, the multiplexer keeps its own.
  std::string send_binary(std::vector<std::uint8_t> message) override;
  link_proto::receive_result_t receive() override;
  void shutdown() override;

private:
  struct impl_t;
  std::unique_ptr<impl_t> m_impl;
};

} // namespace link_client::tunnel
