#pragma once
// The fake viewer server (fake_viewer.py) for the session tests: a self-signed certificate
// made by openssl, the server on a free loopback port, and a client pinned to it.

#include "child_process.h"
#include "https_peer.h"
#include "core/files.h"
#include "session/record.h"
#include "tls/tls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace sessiontest {

class viewer_peer_t {
public:
  viewer_peer_t() {
    m_pin = apptest::make_certificate(m_dir.path(), "viewer");
    start();
  }
  // Serves with a certificate and key of its own choosing (a host whose viewer and streams
  // share one identity, as a real host's do).
  viewer_peer_t(const std::filesystem::path& cert, const std::filesystem::path& key) {
    std::filesystem::copy_file(cert, cert_file());
    std::filesystem::copy_file(key, m_dir.path() / "viewer.key");
    if (auto pin = tls::pem_fingerprint(core::read_file(cert).value_or(""))) {
      m_pin = *pin;
      start();
    }
  }

  bool ok() const { return m_port != 0; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }
  const std::shared_ptr<tls::HttpClient>& client() const { return m_client; }
  const tls::Fingerprint& pin() const { return m_pin; }
  std::filesystem::path cert_file() const { return m_dir.path() / "viewer.pem"; }
  const std::filesystem::path& dir() const { return m_dir.path(); }

  // How often "METHOD path" was asked for.
  int hits(const std::string& what) const { return get("hits").value(what, 0); }
  // The last request's Authorization header and body.
  nlohmann::json last() const { return get("last"); }

  // From now on the server answers `status` to reads of guest `guest`'s status.
  void script_status(const std::string& guest, const nlohmann::json& status) const {
    tls::HttpRequest request;
    request.method = "PUT";
    request.url = base() + "status/" + guest;
    request.body = status.dump();
    m_client->send(request);
  }

  // From now on the server answers `answer` to pairings with session token `token`.
  void script_pair(const std::string& token, const nlohmann::json& answer) const {
    tls::HttpRequest request;
    request.method = "PUT";
    request.url = base() + "pair/" + token;
    request.body = answer.dump();
    m_client->send(request);
  }

  // A request joining this server with `credential`.
  session::StartRequest request(const std::string& credential,
                                session::EntryKind entry = session::EntryKind::invite) const {
    session::StartRequest request;
    request.computer_id = entry == session::EntryKind::link ? "link" : "pc-1";
    request.name = "127.0.0.1";
    request.entry = entry;
    request.viewer_base = base();
    request.credential = credential;
    request.client = m_client;
    request.pin = m_pin;
    return request;
  }

  // A session of that request, outside any registry.
  std::shared_ptr<session::Session> session(const std::string& credential,
                                            session::EntryKind entry = session::EntryKind::invite) const {
    auto made = std::make_shared<session::Session>(1, request(credential, entry));
    made->status.set(session::ConnectStatus::make(made->request.computer_id, made->request.name,
                                                  entry, "connecting", "Joining…"));
    return made;
  }

private:
  void start() {
    m_process = std::make_unique<test::child_process_t>(
        "/usr/bin/python3",
        std::vector<std::string>{TF_FAKE_VIEWER, cert_file().string(),
                                 (m_dir.path() / "viewer.key").string()},
        std::vector<std::string>{}, m_dir.path() / "viewer.log");
    if (!m_process->wait_for_output("\n", std::chrono::seconds{20})) {
      return;
    }
    const auto text = m_process->output();
    const auto at = text.find("port ");
    if (at != std::string::npos) {
      m_port = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + 5));
    }
    m_client = tls::pinned_client(m_pin);
  }

  nlohmann::json get(const std::string& what) const {
    tls::HttpRequest request;
    request.url = base() + what;
    auto result = m_client->send(request);
    return result ? nlohmann::json::parse(result.response->body) : nlohmann::json::object();
  }

  test::temp_dir_t m_dir;
  tls::Fingerprint m_pin{};
  std::unique_ptr<test::child_process_t> m_process;
  std::uint16_t m_port = 0;
  std::shared_ptr<tls::HttpClient> m_client;
};

} // namespace sessiontest
