#include "https_peer.h"

#include "core/app_state.h"
#include "core/files.h"
#include "engine/engine.h"
#include "tls/tls.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace apptest {

tls::Fingerprint make_certificate(const std::filesystem::path& dir, const std::string& name) {
  const auto cert = dir / (name + ".pem");
  const auto key = dir / (name + ".key");
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                              "-nodes -days 2 -subj /CN=" + name + " -keyout '" + key.string() +
                              "' -out '" + cert.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("openssl could not make a certificate");
  }
  const auto fingerprint = tls::pem_fingerprint(core::read_file(cert).value_or(""));
  if (!fingerprint) {
    throw std::runtime_error("the certificate has no fingerprint");
  }
  return *fingerprint;
}

https_peer_t::https_peer_t(const std::filesystem::path& dir, const std::string& name) {
  const auto output = dir / (name + ".log");
  m_process = std::make_unique<test::child_process_t>(
      "/usr/bin/python3",
      std::vector<std::string>{TF_HTTPS_ECHO, (dir / (name + ".pem")).string(),
                               (dir / (name + ".key")).string()},
      std::vector<std::string>{}, output);
  // The whole line, so the port is never read half written.
  if (!m_process->wait_for_output("\n", std::chrono::seconds{20})) {
    return;
  }
  const auto text = m_process->output();
  if (const auto at = text.find("port "); at != std::string::npos) {
    m_port = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + 5));
  }
}

std::unique_ptr<test::child_process_t> start_fake_engine(const std::filesystem::path& dir,
                                                         core::AppState& state) {
  using namespace std::chrono_literals;
  const auto pin = make_certificate(dir, "engine");
  std::ofstream(dir / "app_token") << std::string(64, 'a') << "\n";
  auto process = std::make_unique<test::child_process_t>(
      "/usr/bin/python3",
      std::vector<std::string>{TF_FAKE_ENGINE, (dir / "engine.pem").string(),
                               (dir / "engine.key").string(), (dir / "app_token").string()},
      std::vector<std::string>{}, dir / "engine.log");
  if (!process->wait_for_output("\n", 20s)) {
    return nullptr;
  }
  const auto text = process->output();
  const auto port = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find("port ") + 5));
  state.set_engine(std::make_shared<engine::Engine>(port, dir / "app_token",
                                                    tls::pinned_client(pin),
                                                    std::string(64, 'a')));
  return process;
}

} // namespace apptest
