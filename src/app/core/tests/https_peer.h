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

namespace core {
class AppState;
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

// The stand-in engine (fake_engine.py) on a free loopback port with a fresh certificate and
// app token in `dir`, linked into `state`; none when it did not come up. Its clips-folder
// setting is the file "clips_dir" beside the token.
std::unique_ptr<test::child_process_t> start_fake_engine(const std::filesystem::path& dir,
                                                         core::AppState& state);

} // namespace apptest
