#pragma once
// An HTTPS and WebSocket echo server in the engine viewer server's place: it records each
// request it read whole, answers with its body (or with raw bytes a test gives), echoes
// WebSocket messages after an upgrade, and can switch its certificate between connections.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace link_client::engine::test {

struct certificate_t {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A fresh self-signed certificate made with the openssl program, in `dir`.
certificate_t make_certificate(const std::filesystem::path& dir, const std::string& name);
// The SHA-256 of the certificate's DER form as the openssl program prints it.
std::string openssl_fingerprint(const std::filesystem::path& cert);

struct received_t {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  bool chunked = false;
  std::optional<std::string> field(const std::string& name) const;
  std::size_t count(const std::string& name) const;
};

class engine_echo_server_t {
public:
  // What to write back for a request, raw; std::nullopt echoes.
  using answer_fn_t = std::function<std::optional<std::string>(const received_t&)>;
  // After a raw 101: echo bytes; at the client's end either close or keep the connection open.
  enum class after_upgrade_e { close_at_end, hold_at_end };

  explicit engine_echo_server_t(certificate_t certificate);
  ~engine_echo_server_t();
  std::uint16_t port() const { return m_port; }

  void use_certificate(certificate_t certificate);
  void set_answer(answer_fn_t answer);
  void set_after_upgrade(after_upgrade_e mode);
  // Raw answers are written in writes of these sizes in turn, each its own TLS records; empty
  // (the default) writes them at once.
  void set_answer_writes(std::vector<std::size_t> sizes);
  // Requests for "/download" get this many bytes, written from one buffer.
  void set_download(std::size_t bytes);

  std::vector<received_t> received() const;
  std::size_t connections() const { return m_connections.load(); }
  std::size_t open_connections() const;
  // Until every connection has ended; false if that takes minutes (a hung case).
  bool wait_no_open_connections();

private:
  struct shared_t;
  void accept_loop();
  void serve(int fd);
  std::shared_ptr<shared_t> m_shared;
  std::uint16_t m_port = 0;
  std::atomic<std::size_t> m_connections{0};
  std::thread m_acceptor;
};

} // namespace link_client::engine::test
