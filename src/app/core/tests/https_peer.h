#pragma once
// An HTTPS peer for the scheme tests: a self-signed certificate made with openssl and a small
// Python server (https_echo.py) on a free loopback port.

#include "child_process.h"
#include "tls/fingerprint.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace core {
class AppState;
}
namespace engine {
class Engine;
}

namespace apptest {

// A self-signed certificate and its key in `dir`; its fingerprint.
tls::Fingerprint make_certificate(const std::filesystem::path& dir, const std::string& name);

class https_peer_t {
public:
  // Serves with the certificate "<name>.pem" of `dir`; ok() tells whether it came up.
  https_peer_t(const std::filesystem::path& dir, const std::string& name);
  bool ok() const { return m_port != 0; }
  std::uint16_t port() const { return m_port; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(m_port); }

private:
  std::unique_ptr<test::child_process_t> m_process;
  std::uint16_t m_port = 0;
};

// A stand-in engine: `script` run by python3 with a fresh certificate "engine.pem" and its key
// in `dir`, then `args`; it serves the engine's local API on the free loopback port it prints
// ("port N"). None when it did not come up.
struct stand_in_engine_t {
  std::unique_ptr<test::child_process_t> process;
  std::uint16_t port = 0;
  tls::Fingerprint pin{};
};
std::optional<stand_in_engine_t> start_stand_in_engine(const std::filesystem::path& dir,
                                                        const std::string& script,
                                                        const std::vector<std::string>& args);
// The app's link to it: an app token written into `dir`, the client pinned to its certificate.
std::shared_ptr<engine::Engine> link_to(const stand_in_engine_t& engine,
                                        const std::filesystem::path& dir);

// The answers file of a stand-in engine that reads them ({"<METHOD> <path>": [status,
// "<body>"]}), replaced whole so the engine never reads half of it.
void write_answers(const std::filesystem::path& file, const std::string& answers_json);

// The lines a stand-in engine appends to its request log, each read once.
class request_log_t {
public:
  explicit request_log_t(std::filesystem::path file) : m_file(std::move(file)) {}
  // The lines written since the last call.
  std::vector<std::string> take();

private:
  std::filesystem::path m_file;
  std::size_t m_taken = 0;
};

// The stand-in engine (fake_engine.py) on a free loopback port with a fresh certificate and
// app token in `dir`, linked into `state`; none when it did not come up. Its clips-folder
// setting is the file "clips_dir" beside the token.
std::unique_ptr<test::child_process_t> start_fake_engine(const std::filesystem::path& dir,
                                                         core::AppState& state);

} // namespace apptest
