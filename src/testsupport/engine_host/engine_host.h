#pragma once
// Our engine as the peer of a test: the tallowfen-engine binary started on free loopback
// ports with a private home (no DISPLAY, so it captures its synthetic display), a paired
// client whose certificate is stored in the engine's state file as PIN pairing leaves it, an
// apps file, and the desktop app's lease held over its WebSocket so the engine streams. A test
// may give it an X display instead (set_display).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "kept_engine_home.h"

namespace test {

// The unprivileged account tests run programs as, made with useradd when it is missing (no
// home, no login shell). Its name, uid and gid; empty name when it cannot be made.
struct test_user_t {
  std::string name;
  unsigned uid = 0;
  unsigned gid = 0;
};
test_user_t test_user();

// The command line that starts program as the test user under this locked-memory limit, with
// no capability left (prlimit, then setpriv).
std::vector<std::string> as_test_user(const test_user_t& user, std::uint64_t memlock_bytes,
                                      const std::string& program);

class engine_host_t {
public:
  // engine: the binary's path (TF_ENGINE_PATH in a test that calls tf_test_uses_engine).
  explicit engine_host_t(std::string engine);
  ~engine_host_t();
  engine_host_t(const engine_host_t&) = delete;
  engine_host_t& operator=(const engine_host_t&) = delete;

  // What the engine's invites file keeps of an invite token: its SHA-256 in lower-case hex.
  static std::string token_sha256(const std::string& token);

  // A watch invite for browser guests, made a minute ago and good for an hour.
  struct invite_t {
    std::string id; // 16 hex digits
    std::string label;
    std::string token;
    int max_viewers = 4;
    bool require_approval = false;
  };
  // Writes the engine's invites file with these invites, each token kept as its hash. Call
  // before start.
  void write_invites(const std::vector<invite_t>& invites) const;

  // Makes a client certificate and key with openssl (PEM, RSA 2048, CN name) and stores the
  // certificate as a paired client with every permission. Call before start.
  void pair_client(const std::string& name = "player");
  // Stores a client's own certificate (PEM) as a paired client with every permission, as
  // pair_client does with the one it makes. Call before start.
  void pair_certificate(const std::string& name, const std::string& pem);
  // The same with the given permission bits (a guest's, say), kept as given: the state file
  // says every permission bit is known, so none is granted on top.
  void pair_certificate(const std::string& name, const std::string& pem,
                        std::uint32_t permissions);
  // Makes another client, as pair_client does, stored as <name>.pem and <name>.key in the
  // home folder and paired with the given permission bits. Call before start.
  void pair_other_client(const std::string& name, std::uint32_t permissions);
  std::filesystem::path other_client_cert(const std::string& name) const {
    return home() / (name + ".pem");
  }
  std::filesystem::path other_client_key(const std::string& name) const {
    return home() / (name + ".key");
  }
  // The apps file's JSON text (default: one app, "Desktop"). Call before start.
  void set_apps_json(std::string json) { apps_json_ = std::move(json); }
  // Extra "name=value" options for the engine's command line. Call before start.
  void add_option(std::string option) { options_.push_back(std::move(option)); }
  // Extra "NAME=value" entries for the engine's environment, which its children inherit.
  // Call before start.
  void add_environment(std::string entry) { environment_.push_back(std::move(entry)); }
  // An X display (":N") for the engine to capture and inject input into instead of its
  // synthetic display. Call before start.
  void set_display(std::string display) { display_ = std::move(display); }
  // Runs the engine as a stock Debian user sees it: an unprivileged account of its own (made
  // on first use; no CAP_IPC_LOCK, so mlock is bound by the limit) whose home is the engine's,
  // under this locked-memory limit, soft and hard. Tests run as root, which could lock past
  // any limit. Call before start.
  void run_as_user(std::uint64_t memlock_bytes) { memlock_bytes_ = memlock_bytes; }

  // Starts the engine and waits until its services answer; false (with the output kept) when
  // it did not come up in time.
  bool start(std::chrono::seconds timeout = std::chrono::seconds{120});
  // Holds the desktop app's lease and waits until the engine accepted it.
  bool hold_lease(std::chrono::seconds timeout = std::chrono::seconds{60});
  void release_lease();
  // SIGTERM, then the exit status (or nothing when it did not end within timeout).
  std::optional<int> stop(std::chrono::seconds timeout = std::chrono::seconds{20});

  int base_port() const { return base_; }
  int http_port() const { return base_; }
  int https_port() const { return base_ - 5; }
  int local_api_port() const { return base_ + 1; }
  int rtsp_port() const { return base_ + 21; }
  const std::filesystem::path& home() const { return home_.path(); }
  // The engine's per-user folder (its certificate, key, app token, log).
  std::filesystem::path appdata() const;
  std::filesystem::path client_cert() const { return home() / "client.pem"; }
  std::filesystem::path client_key() const { return home() / "client.key"; }
  // The engine's own certificate as PEM (the one a client pins); empty before start.
  std::string server_cert_pem() const;
  std::string output() const;
  // How many of the engine's lines in this stretch of its output are warnings or errors.
  static std::size_t warning_lines(std::string_view output);
  child_process_t* process() { return process_ ? &*process_ : nullptr; }
  // Each engine of this process that is still running: where each of its threads waits, the
  // sockets on its ports (its own and any other's) and the last lines it wrote. Empty when none
  // runs. A case that fails with an engine up prints it
  // (engine_failure_report.cpp): an engine gone quiet is otherwise known only by its silence.
  static std::string running_engines_report();

private:
  static void make_certificate(const std::string& name, const std::filesystem::path& key,
                               const std::filesystem::path& cert);

  std::string engine_;
  temp_dir_t home_;
  kept_engine_home_t kept_home_; // what earlier cases' engines made on their first start
  int base_;
  std::string apps_json_;
  std::vector<std::string> options_;
  std::vector<std::string> environment_;
  std::string display_;
  std::optional<std::uint64_t> memlock_bytes_;
  std::vector<std::string> paired_;
  std::optional<child_process_t> process_;
  std::optional<child_process_t> lease_;
};

} // namespace test
