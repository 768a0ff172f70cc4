#pragma once
// A scripted host for the protocol library's tests: an RTSP server (TCP, optionally inside the
// AES-GCM envelope, or over the reliable-UDP transport), a control host on the reliable-UDP
// transport or on TCP port 47995 for the oldest generations, and media ports that count pings.
// Everything binds one loopback address of the test's choosing; the crypto is OpenSSL's own,
// independent of the library under test.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace stub {

using bytes_t = std::vector<std::uint8_t>;

// AES-128-GCM with OpenSSL's EVP interface: ciphertext and tag, or nothing.
bool gcm_encrypt(const bytes_t& key, const bytes_t& iv, const bytes_t& plaintext,
                 bytes_t& ciphertext, bytes_t& tag);
bool gcm_decrypt(const bytes_t& key, const bytes_t& iv, const bytes_t& ciphertext,
                 const bytes_t& tag, bytes_t& plaintext);

// A 32-bit value as the four bytes of a little-endian field.
bytes_t le32(std::uint32_t v);

// The control envelope's IV: 12 bytes (sequence, zeros, sender, 'C') or the older 16.
bytes_t control_iv(bool twelve_byte, std::uint32_t sequence, char sender);

struct rtsp_request_t {
  std::string command;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers; // in order
  std::string body;
  std::string header(const std::string& name) const;
};

// The reply for one request: status, extra headers and a body.
struct rtsp_reply_t {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
using rtsp_handler_t = std::function<rtsp_reply_t(const rtsp_request_t&)>;

std::optional<rtsp_request_t> parse_rtsp_request(const std::string& text);
std::string format_rtsp_reply(const rtsp_request_t& request, const rtsp_reply_t& reply);

// One loopback UDP socket that counts the datagrams it receives and keeps the last.
class udp_sink_t {
public:
  explicit udp_sink_t(const std::string& address);
  ~udp_sink_t();
  std::uint16_t port() const { return port_; }
  int count() const { return count_; }
  std::string last() const;
  std::string first() const;
  // Sends a datagram back to where the last one came from (the player's media socket); false
  // before anything arrived.
  bool reply(const std::vector<std::uint8_t>& datagram) const;

private:
  int fd_ = -1;
  sockaddr_storage sender_{};
  socklen_t sender_length_ = 0;
  std::uint16_t port_ = 0;
  std::atomic<int> count_{0};
  mutable std::mutex mutex_;
  std::string first_;
  std::string last_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The RTSP server: TCP on a free port (or the reliable-UDP form), one request per connection.
class rtsp_server_t {
public:
  enum class transport_e { tcp, encrypted_tcp, enet };
  rtsp_server_t(const std::string& address, transport_e transport, bytes_t key,
                rtsp_handler_t handler);
  ~rtsp_server_t();
  std::uint16_t port() const { return port_; }
  std::vector<rtsp_request_t> requests() const;
  // Replies that carried an envelope the server could not open.
  int bad_envelopes() const { return bad_envelopes_; }
  // Refuses (closes at once) the next n TCP connections.
  void set_handler(rtsp_handler_t handler);

private:
  void serve_tcp();
  void serve_enet();
  std::string handle(const std::string& text);

  std::string address_;
  transport_e transport_;
  bytes_t key_;
  rtsp_handler_t handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> bad_envelopes_{0};
  mutable std::mutex mutex_;
  std::vector<rtsp_request_t> requests_;
  std::thread thread_;
};

// A message the control host received: the type and payload after any envelope.
struct control_message_t {
  std::uint16_t type;
  bytes_t payload;
  std::uint8_t channel;
  bool reliable;
};

// The control host on the reliable-UDP transport.
class control_host_t {
public:
  // encrypted: messages arrive in the envelope, opened with the given IV scheme.
  control_host_t(const std::string& address, std::uint32_t connect_data, bool encrypted,
                 bool twelve_byte_iv, bytes_t key);
  ~control_host_t();
  std::uint16_t port() const { return port_; }
  bool wait_connected(int timeout_ms);
  // Waits until a message of that type arrived (the n-th one), then returns it.
  std::optional<control_message_t> wait_for(std::uint16_t type, int timeout_ms, int nth = 1);
  std::vector<control_message_t> messages() const;
  int count(std::uint16_t type) const;
  // Sends one message to the player (in the envelope when encrypted).
  void send(std::uint16_t type, const bytes_t& payload);
  // A reliable disconnect from the host (a 12-byte datagram, repeated until acknowledged).
  void disconnect();
  // Ends the connection without telling the player.
  void vanish();
  // The peer's session and ids as the player's datagrams name them, and its address.
  struct peer_view_t {
    std::uint16_t player_incoming_peer_id;
    std::uint8_t player_incoming_session_id;
    std::string player_address;
    std::uint16_t player_port;
  };
  std::optional<peer_view_t> peer_view() const;
  int bad_envelopes() const { return bad_envelopes_; }
  bool disconnected() const { return disconnected_; }

private:
  void run();

  bool encrypted_;
  bool twelve_byte_iv_;
  bytes_t key_;
  std::uint32_t connect_data_;
  std::uint16_t port_ = 0;
  void* host_ = nullptr; // ENetHost
  void* peer_ = nullptr; // ENetPeer
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> disconnected_{false};
  std::atomic<int> bad_envelopes_{0};
  std::uint32_t send_sequence_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<control_message_t> received_;
  std::deque<std::function<void()>> actions_;
  std::thread thread_;
};

// The TCP control host of generations 3 and 4 on port 47995: answers each request (start A,
// start B, invalidation) with an empty reply of the same form.
class tcp_control_host_t {
public:
  tcp_control_host_t(const std::string& address, std::vector<std::uint16_t> request_types);
  ~tcp_control_host_t();
  bool listening() const { return listen_fd_ >= 0; }
  std::optional<control_message_t> wait_for(std::uint16_t type, int timeout_ms, int nth = 1);
  std::vector<control_message_t> messages() const;

private:
  void run();
  int listen_fd_ = -1;
  std::vector<std::uint16_t> request_types_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<control_message_t> received_;
  std::thread thread_;
};

// A TCP port of the oldest generations that only has to accept (the first-frame port 47996,
// the input port 35043): connections are taken and what arrives on them counted.
class tcp_listener_t {
public:
  tcp_listener_t(const std::string& address, std::uint16_t port);
  ~tcp_listener_t();
  bool listening() const { return listen_fd_ >= 0; }
  int connections() const { return connections_; }
  std::size_t received() const { return received_; }

private:
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::size_t> received_{0};
  std::thread thread_;
};

// The DESCRIBE body an engine-like host sends.
std::string engine_describe_body(int encryption_supported, int encryption_requested);

// A whole scripted host for one generation: RTSP replies with the control host's port, media
// sinks and a DESCRIBE body.
struct scripted_host_t {
  scripted_host_t(const std::string& address, rtsp_server_t::transport_e transport, bytes_t key,
                  bool encrypted_control, bool twelve_byte_iv, std::string describe_body);
  std::string session_url(bool encrypted) const;

  std::string address;
  std::string describe;
  std::uint32_t connect_data = 0x1234ABCD;
  std::string ping_payload = "0123456789ABCDEF";
  udp_sink_t audio;
  udp_sink_t video;
  control_host_t control;
  rtsp_server_t rtsp;
};

// Runs fn in a forked child with its own mount namespace in which /etc/hosts is replaced by
// hosts_text; the child's exit status, or nothing when the namespace cannot be made.
std::optional<int> run_with_hosts_file(const std::string& hosts_text,
                                       const std::function<int()>& fn);

} // namespace stub
