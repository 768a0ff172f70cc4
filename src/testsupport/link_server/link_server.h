#pragma once
// The suite's link server as the peer of a test: fake_link_server.py beside this file, on
// free loopback ports, with a test CA of its own (trusted by a client through SSL_CERT_FILE),
// run after the test's script (link_script.py describes it), and what it recorded: the
// upgrade requests, the hellos and its verdicts, the host's Meta payloads, the host's resets.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace test {

struct link_upgrade_t {
  int attempt = 0; // from 0, one per tunnel request
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers; // as received, in order
};

struct link_hello_t {
  int attempt = 0;
  std::string text;    // the hello exactly as received (empty for a binary message)
  std::string verdict; // "welcome", "rejected", "text" (a scripted raw verdict) or "" (none)
  std::string reason;  // the rejection's reason
};

struct link_reset_t {
  int attempt = 0;
  std::uint32_t stream = 0;
  int code = 0; // the reset code byte
};

class link_server_t {
public:
  link_server_t();
  ~link_server_t();
  link_server_t(const link_server_t&) = delete;
  link_server_t& operator=(const link_server_t&) = delete;

  // The script (an object as link_script.py describes). Call before start.
  void set_script(nlohmann::json script) { script_ = std::move(script); }
  // The file the transcript labels are read from (default: the web app's key file). Call
  // before start.
  void set_keys_file(std::filesystem::path file) { keys_file_ = std::move(file); }

  // Starts the fake and waits until both ports listen; false (with its output kept) when it
  // did not come up in time or refused its script.
  bool start(std::chrono::seconds timeout = std::chrono::seconds{30});
  void stop();

  int tunnel_port() const { return tunnel_port_; }
  int front_port() const { return front_port_; }
  // The server URL a host is given ("https://127.0.0.1:<tunnel port>").
  std::string server_url() const;
  // Where guests send their requests ("http://127.0.0.1:<front port>").
  std::string front_url() const;
  // The test CA's root certificate (PEM), for SSL_CERT_FILE.
  std::filesystem::path ca_file() const { return folder_.path() / "ca.pem"; }
  // The authority the hellos' signatures are checked against.
  const std::string& authority() const { return authority_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::string output() const;

  std::vector<link_upgrade_t> upgrades() const;
  std::vector<link_hello_t> hellos() const;
  // The host's Meta payloads (presence documents), byte for byte, in order.
  std::vector<std::string> metas() const;
  std::vector<link_reset_t> resets() const;
  // Every record of one kind ("upgrade", "hello", "meta", "reset", "tunnel_fault",
  // "tunnel_closed") as the fake wrote it.
  std::vector<nlohmann::json> records(const std::string& event) const;
  // Waits until at least `count` records of the kind are there.
  bool wait_for_records(const std::string& event, std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds{20}) const;

private:
  temp_dir_t folder_;
  nlohmann::json script_ = nlohmann::json::object();
  std::filesystem::path keys_file_;
  std::unique_ptr<child_process_t> process_;
  int tunnel_port_ = 0;
  int front_port_ = 0;
  std::string authority_;
};

} // namespace test
