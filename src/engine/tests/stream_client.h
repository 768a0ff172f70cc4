#pragma once
// A raw player's side of a stream against a real engine process, for the end-to-end tests: the
// HTTPS requests with the paired client's certificate, one RTSP request per connection, the
// ANNOUNCE body and the media sockets that ping and take in what the engine sends.

#include <netinet/in.h>

#include <chrono>
#include <string>

#include "engine_host.h"

namespace e2e_stream {

// The first group of pattern in text, or "".
std::string first_match(const std::string& text, const std::string& pattern);

// GET target on the engine's HTTPS port at address, with the paired client's certificate.
std::string https_get(const test::engine_host_t& host, const std::string& address,
                      const std::string& target);

// One RTSP request on a connection of its own to the engine's RTSP port at address; everything
// until the engine closes it.
std::string rtsp_request(const std::string& address, int port, const std::string& command,
                         const std::string& target, int cseq, const std::string& body = {});

// The ANNOUNCE body of a 1280×720 stereo stream with session ids.
std::string announce_body(int max_fps, int max_kbps);

// A UDP socket that pings one of the engine's media ports from loopback and takes in what the
// engine sends back to it.
class media_socket_t {
public:
  explicit media_socket_t(int port);
  ~media_socket_t();
  media_socket_t(const media_socket_t&) = delete;
  media_socket_t& operator=(const media_socket_t&) = delete;

  // The payload followed by the big-endian sequence number.
  void ping(const std::string& payload, std::uint32_t sequence);
  // The next datagram, or "" when none came within the time.
  std::string receive(std::chrono::milliseconds timeout);
  // Everything waiting, without blocking.
  void drain();

private:
  int fd_ = -1;
  sockaddr_in target_{};
};

} // namespace e2e_stream
