#pragma once
// A small stand-in for the host's HTTPS clip endpoints, for the player's clip tests: TLS on
// loopback with a self-signed certificate of its own, and only the one client certificate the
// test names is let in. Each request is answered by the test's handler and kept in a log.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gs_http/client.h"

namespace clip_host {

// A key and a self-signed certificate made with the openssl command line.
struct Identity {
  std::string cert_pem, key_pem;
};
Identity make_identity(const std::filesystem::path& dir, const std::string& name);

struct Request {
  std::string method, path, body; // the path without its query
  bool client_verified = false;   // the connection presented the expected client certificate
  std::set<std::string> threads;  // the names of this process's threads while it was answered
};

struct Answer {
  unsigned status = 200;
  std::string body;
};

class Host {
public:
  using Handler = std::function<Answer(const Request&)>;
  // Listens on 127.0.0.1 at a port the system picks.
  Host(const Identity& host, const Identity& client, Handler handler);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<Request> requests() const;
  // Connections that were refused during the handshake.
  int refused() const { return refused_.load(); }

private:
  struct Impl;
  void serve();

  std::unique_ptr<Impl> impl_;
  Handler handler_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// The names of this process's threads now.
std::set<std::string> thread_names();

// A client of the host with that identity, pinning the host's certificate.
std::shared_ptr<gs_http::HttpClient> client(const Host& host, const Identity& identity, const Identity& pinned);

} // namespace clip_host
