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

std::optional<stand_in_engine_t> start_stand_in_engine(const std::filesystem::path& dir,
                                                        const std::string& script,
                                                        const std::vector<std::string>& args) {
  using namespace std::chrono_literals;
  stand_in_engine_t engine;
  engine.pin = make_certificate(dir, "engine");
  std::vector<std::string> argv{script, (dir / "engine.pem").string(), (dir / "engine.key").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  engine.process = std::make_unique<test::child_process_t>("/usr/bin/python3", argv,
                                                           std::vector<std::string>{},
                                                           dir / "engine.log");
  if (!engine.process->wait_for_output("\n", 20s)) {
    return std::nullopt;
  }
  const auto text = engine.process->output();
  const auto at = text.find("port ");
  if (at == std::string::npos) {
    return std::nullopt;
  }
  engine.port = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + 5));
  return engine;
}

std::shared_ptr<engine::Engine> link_to(const stand_in_engine_t& engine,
                                        const std::filesystem::path& dir) {
  const std::string token(64, 'a');
  std::ofstream(dir / "app_token") << token << "\n";
  return std::make_shared<engine::Engine>(engine.port, dir / "app_token",
                                          tls::pinned_client(engine.pin), token);
}

void write_answers(const std::filesystem::path& file, const std::string& answers_json) {
  auto part = file;
  part += ".tmp";
  std::ofstream(part) << answers_json;
  std::filesystem::rename(part, file);
}

std::vector<std::string> request_log_t::take() {
  std::ifstream in(m_file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::vector<std::string> fresh(
      lines.begin() + static_cast<std::ptrdiff_t>(std::min(m_taken, lines.size())), lines.end());
  m_taken = lines.size();
  return fresh;
}

std::unique_ptr<test::child_process_t> start_fake_engine(const std::filesystem::path& dir,
                                                         core::AppState& state) {
  // It reads the token at its start.
  std::ofstream(dir / "app_token") << std::string(64, 'a') << "\n";
  auto engine = start_stand_in_engine(dir, TF_FAKE_ENGINE, {(dir / "app_token").string()});
  if (!engine) {
    return nullptr;
  }
  state.set_engine(link_to(*engine, dir));
  return std::move(engine->process);
}

} // namespace apptest
