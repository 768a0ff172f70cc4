#pragma once
// The tests' stand-in for the engine's browser viewer server: viewer_echo.cjs beside this file
// (node's https with Debian's ws) on a free loopback port with its own self-signed
// certificate. Every request is answered with its method, path, headers and body; every
// WebSocket message is echoed.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"

namespace test {

class viewer_echo_t {
public:
  viewer_echo_t();
  ~viewer_echo_t();
  viewer_echo_t(const viewer_echo_t&) = delete;
  viewer_echo_t& operator=(const viewer_echo_t&) = delete;

  // Starts the server and waits until it listens; false (with its output kept) when it did not
  // come up in time.
  bool start(std::chrono::seconds timeout = std::chrono::seconds{30});
  void stop();

  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string url() const;
  // The server's certificate (PEM), the file a client pins.
  std::filesystem::path cert_file() const { return folder_.path() / "cert.pem"; }
  // SHA-256 of the certificate's DER bytes, 64 lower-case hex digits.
  const std::string& cert_sha256() const { return cert_sha256_; }
  std::string output() const;

  // An echoed body: the server sends request bodies base64-encoded.
  static std::string decode_body(const std::string& base64);

private:
  temp_dir_t folder_;
  std::unique_ptr<child_process_t> process_;
  int port_ = 0;
  std::string cert_sha256_;
};

} // namespace test
