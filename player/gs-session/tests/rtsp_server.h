#pragma once
// The scripted RTSP hosts of the handshake tests: a python3 server over TCP (one request per
// connection, optionally in the AES-GCM envelope) and an RTSP-over-reliable-UDP server on
// Debian's libenet, for hosts of versions 5 to 7.1.403.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace test {

// What the engine's DESCRIBE offers: flags, encryption words, reference-frame invalidation,
// HEVC, and the Opus layouts (the normal and high-quality line for 6 and 8 channels).
std::string describe_sdp(int encryption_supported, int encryption_requested, bool hevc, bool av1);

class rtsp_server_t {
public:
  struct options_t {
    std::optional<std::string> key_hex; // the envelope's key
    double listen_after_seconds = 0;
    std::string describe = describe_sdp(7, 0, false, false);
    std::vector<std::string> rules; // METHOD[@TARGET]=ACTION, see rtsp_server.py
    std::string session = "DEADBEEFCAFE;timeout = 90";
    std::uint16_t control_port = 48010; // named in the control SETUP reply
  };
  explicit rtsp_server_t(const options_t& options);
  ~rtsp_server_t();

  std::uint16_t port() const { return port_; }
  // The requests read so far, decrypted, in arrival order.
  std::vector<std::string> requests() const;
  // The envelope sequence number of request i.
  std::uint32_t sequence(int i) const;
  std::string output() const { return process_ ? process_->output() : std::string{}; }

private:
  temp_dir_t dir_;
  std::optional<child_process_t> process_;
  std::uint16_t port_ = 0;
};

// RTSP over one reliable-UDP peer: a request is a packet of text, plus a second packet with
// its payload when it has one; a DESCRIBE is answered with the SDP as a second packet.
class enet_rtsp_server_t {
public:
  explicit enet_rtsp_server_t(std::string describe = describe_sdp(0, 0, false, false));
  ~enet_rtsp_server_t();

  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() const;
  // Channel counts and connect data of the peers that connected.
  std::vector<std::pair<std::size_t, std::uint32_t>> connects() const;
  bool saw_disconnect() const { return disconnected_.load(); }

private:
  void run();

  std::string describe_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> disconnected_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::pair<std::size_t, std::uint32_t>> connects_;
  struct impl_t;
  std::unique_ptr<impl_t> impl_;
  std::thread thread_;
};

// The value of a header in a request's text, or empty.
std::string header_of(const std::string& request, const std::string& name);
// The request line's first and second token.
std::string method_of(const std::string& request);
std::string target_of(const std::string& request);
std::string body_of(const std::string& request);

} // namespace test
