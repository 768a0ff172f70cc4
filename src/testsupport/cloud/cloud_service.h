#pragma once
// The suite's fake cloud service (src/app/web_tests/cloud/fake_cloud.mjs on Debian's node) as
// a process of the test: it listens on a free loopback port and checks every signature over
// bytes it builds itself. A test points the desktop app at url() (TALLOWFEN_CLOUD_URL, or the
// cloud client's base address) and reads or changes the fake through its /_fake/ routes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace test {

class fake_cloud_service_t {
public:
  // A key and certificate (PEM files) for serving HTTPS; the certificate must name 127.0.0.1.
  struct tls_files_t {
    std::filesystem::path key;
    std::filesystem::path cert;
  };

  // Starts the fake (over HTTPS with `tls`) and waits for its address; ok() tells whether it
  // came up.
  explicit fake_cloud_service_t(std::optional<tls_files_t> tls = std::nullopt);
  ~fake_cloud_service_t();
  fake_cloud_service_t(const fake_cloud_service_t&) = delete;
  fake_cloud_service_t& operator=(const fake_cloud_service_t&) = delete;

  bool ok() const { return !url_.empty(); }
  // "http://127.0.0.1:<port>", or https.
  const std::string& url() const { return url_; }
  // The process's output so far (its log and the verifier's).
  std::string output() const;

  // What the fake recorded: {"proofs": [{"action", "ok"}], "session_signatures": [{"ok",
  // "type"}], "calls": [{"method", "path", "body"}], "sessions": <count>, "accounts": [{"id",
  // "name", "devices": [<public key>]}]}; null when it cannot be read.
  nlohmann::json world() const;
  // Takes the device off its account; with a reason, later sign-ins of that key hear
  // "unknown_device" with {"removed": {"reason", "at"}}.
  void remove_device(const std::string& public_key, const std::optional<std::string>& reason,
                     std::int64_t at) const;
  // The feature list /info gives from now on.
  void set_features(const std::vector<std::string>& features) const;
  // The "expires_in" of sessions made from now on.
  void set_session_lifetime(std::int64_t seconds) const;
  // Forgets every session, as if all tokens had expired at the cloud.
  void end_sessions() const;
  // The next request to "METHOD /path" (under /api/v1) gets this status and JSON body.
  void fail_next(const std::string& key, int status, const nlohmann::json& body) const;
  // Adds an open invite for `account` (the fake fills in "from" and "expires_at" when the
  // invite has none).
  void add_invite(const std::string& account, const nlohmann::json& invite) const;

  // A computer `id` of the owner named `owner` (an account of that name, made when there is
  // none) that the cloud reaches for real at `engine_url` (the link server's front, say): its
  // URL (url() + "/c/" + id + "/") passes a browser's requests through to there, and its owner
  // path adds "Authorization: Bearer " and `owner_ticket`. The owner's account id, or empty.
  std::string add_computer(const std::string& owner, const std::string& id,
                           const std::string& engine_url, const std::string& owner_ticket) const;
  // The address that signs a browser in to the account (a session cookie of its own) and takes
  // it on to `then`, a path of the cloud.
  std::string sign_in_url(const std::string& account, const std::string& then) const;

  // The events socket. What the fake records is in world()["events"]: {"open": <sockets open
  // now>, "log": [{"path", "bearer", "cookie", "opened"}] for every upgrade asked for,
  // "messages": [{"socket", "text", "binary"}] for every message a client sent}. It answers
  // the text {"type":"ping"} with {"type":"pong"}.
  // Sends the event (or the text as it is) to every open socket of `account`, the page's and
  // the app's alike.
  void push_event(const std::string& account, const nlohmann::json& event) const;
  void push_text(const std::string& account, const std::string& text) const;
  // Ends every open socket with a close frame, or without one.
  void close_sockets() const;
  void drop_sockets() const;
  // From now on upgrades are refused (the connection is closed at once), or taken in and never
  // answered.
  void refuse_sockets(bool refuse) const;
  void stall_sockets(bool stall) const;
  // From now on open sockets are answered nothing, their pings included, as over a connection
  // that went half-open.
  void mute_sockets(bool mute) const;

private:
  nlohmann::json control(const std::string& path, const nlohmann::json& body) const;

  temp_dir_t folder_;
  std::optional<tls_files_t> tls_;
  std::unique_ptr<child_process_t> process_;
  std::string url_;
};

} // namespace test
