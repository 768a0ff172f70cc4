#include "engine_host.h"

#include "kept_certificate.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <openssl/sha.h>

namespace test {
namespace {

namespace fs = std::filesystem;

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + '"';
}

// A uuid the state file accepts, different for each paired client.
std::string client_uuid(std::size_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "9A0B3C4D-1E2F-4A5B-8C7D-%012zX", n + 1);
  return text;
}

constexpr const char* test_user_name = "tfrewind";

// The engines of this process from their start to their stop, for running_engines_report.
struct started_engines_t {
  std::mutex mutex;
  std::set<const engine_host_t*> engines;
};
started_engines_t& started_engines() {
  static started_engines_t started;
  return started;
}

void forget_started(const engine_host_t* engine) {
  auto& started = started_engines();
  const std::lock_guard lock{started.mutex};
  started.engines.erase(engine);
}

// A process that has not ended: a zombie answers kill(0) too.
bool still_running(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) {
    return false;
  }
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::string last_lines(const std::string& text, std::size_t count) {
  std::size_t at = text.size();
  for (std::size_t n = 0; n <= count && at > 0; ++n) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) {
      return text;
    }
  }
  return text.substr(at + 1);
}

} // namespace

test_user_t test_user() {
  const auto lookup = [] {
    test_user_t user;
    const auto ids = shell_output(std::string{"id -u "} + test_user_name + " 2>/dev/null && id -g " +
                                  test_user_name + " 2>/dev/null");
    std::istringstream in{ids};
    if (in >> user.uid >> user.gid && user.uid != 0) {
      user.name = test_user_name;
    }
    return user;
  };
  auto user = lookup();
  if (user.name.empty()) {
    // Two tests may make it at once; the one that loses finds it made.
    shell_output(std::string{"useradd --system -M -d /nonexistent -s /usr/sbin/nologin "} +
                 test_user_name + " 2>&1");
    user = lookup();
  }
  return user;
}

std::vector<std::string> as_test_user(const test_user_t& user, std::uint64_t memlock_bytes,
                                      const std::string& program) {
  const auto limit = std::to_string(memlock_bytes);
  return {"/usr/bin/prlimit",
          "--memlock=" + limit + ":" + limit,
          "/usr/bin/setpriv",
          "--reuid=" + std::to_string(user.uid),
          "--regid=" + std::to_string(user.gid),
          "--clear-groups",
          "--inh-caps=-all",
          "--bounding-set=-all",
          "--",
          program};
}

engine_host_t::engine_host_t(std::string engine)
    : engine_{std::move(engine)}, kept_home_{home_.path()}, base_{free_base_port()},
      apps_json_{R"({"env":{},"apps":[{"name":"Desktop"}]})"} {}

engine_host_t::~engine_host_t() {
  forget_started(this);
  release_lease();
  if (process_) {
    stop();
  }
  release_base_port(base_);
}

void engine_host_t::pair_client(const std::string& name) {
  make_certificate(name, client_key(), client_cert());
  pair_certificate(name, read_text(client_cert()));
}

void engine_host_t::pair_other_client(const std::string& name, std::uint32_t permissions) {
  make_certificate(name, other_client_key(name), other_client_cert(name));
  pair_certificate(name, read_text(other_client_cert(name)), permissions);
}

void engine_host_t::make_certificate(const std::string& name, const fs::path& key,
                                     const fs::path& cert) {
  if (!kept_certificate(name, key, cert)) {
    throw std::runtime_error{"openssl could not make the client certificate"};
  }
}

void engine_host_t::pair_certificate(const std::string& name, const std::string& pem) {
  // Every permission, the owner's.
  pair_certificate(name, pem, 991);
}

void engine_host_t::pair_certificate(const std::string& name, const std::string& pem,
                                     std::uint32_t permissions) {
  paired_.push_back(R"({"name":)" + json_string(name) + R"(,"cert":)" + json_string(pem) +
                    R"(,"uuid":")" + client_uuid(paired_.size()) +
                    R"(","enabled":"true","permissions":")" + std::to_string(permissions) +
                    R"("})");
}

fs::path engine_host_t::appdata() const {
  return home() / ".config" / "brindlow";
}

std::string engine_host_t::server_cert_pem() const {
  return read_text(appdata() / "credentials" / "cacert.pem");
}

std::size_t engine_host_t::warning_lines(std::string_view output) {
  std::size_t count = 0;
  for (const std::string_view severity : {"]: Warning: ", "]: Error: ", "]: Fatal: "}) {
    for (auto at = output.find(severity); at != std::string_view::npos;
         at = output.find(severity, at + 1)) {
      ++count;
    }
  }
  return count;
}

std::string engine_host_t::output() const {
  return process_ ? process_->output() : std::string{};
}

bool engine_host_t::start(std::chrono::seconds timeout) {
  std::string devices;
  for (const auto& entry : paired_) {
    devices += (devices.empty() ? "" : ",") + entry;
  }
  write_text(home() / "state.json",
             R"({"root":{"uniqueid":"0123456789ABCDEF","permission_bits":"1023","named_devices":[)" +
                 devices + "]}}");
  write_text(home() / "apps.json", apps_json_);
  kept_home_.give();

  std::vector<std::string> args{"port=" + std::to_string(base_), "bind_address=127.0.0.1",
                                "file_state=" + (home() / "state.json").string(),
                                "file_apps=" + (home() / "apps.json").string(),
                                "min_log_level=debug"};
  args.insert(args.end(), options_.begin(), options_.end());
  // An empty DISPLAY makes the engine capture its synthetic display.
  std::vector<std::string> environment{"HOME=" + home().string(), "DISPLAY=" + display_};
  environment.insert(environment.end(), environment_.begin(), environment_.end());
  std::string program = engine_;
  if (memlock_bytes_) {
    const auto user = test_user();
    if (user.name.empty()) {
      return false;
    }
    // The home and all the kept state in it become the user's.
    shell_output("chown -R " + std::to_string(user.uid) + ":" + std::to_string(user.gid) + " " +
                 home().string());
    auto wrapped = as_test_user(user, *memlock_bytes_, engine_);
    program = wrapped.front();
    wrapped.erase(wrapped.begin());
    args.insert(args.begin(), wrapped.begin(), wrapped.end());
    environment.push_back("USER=" + user.name);
    environment.push_back("LOGNAME=" + user.name);
  }
  process_.emplace(program, args, environment, home() / "engine.out");
  {
    auto& started = started_engines();
    const std::lock_guard lock{started.mutex};
    started.engines.insert(this);
  }
  // The host service binds its two ports on threads of its own, after the admin page may
  // already have said it is up: a client's first request must not meet a closed port.
  const bool up = process_->wait_for_output("Configuration UI available at", timeout) &&
                  wait_until_accepting(http_port(), timeout) &&
                  wait_until_accepting(https_port(), timeout);
  if (up) {
    kept_home_.keep_made();
  }
  return up;
}

bool engine_host_t::hold_lease(std::chrono::seconds timeout) {
  lease_.emplace("/usr/bin/python3",
                 std::vector<std::string>{TF_LEASE_HOLDER_SCRIPT, std::to_string(local_api_port()),
                                          (appdata() / "app_token").string()},
                 std::vector<std::string>{}, home() / "lease.out");
  return lease_->wait_for_output("lease HTTP/1.1 101", timeout);
}

void engine_host_t::release_lease() {
  if (lease_) {
    lease_->signal(SIGTERM);
    lease_->wait(std::chrono::seconds{10});
    lease_.reset();
  }
}

std::optional<int> engine_host_t::stop(std::chrono::seconds timeout) {
  if (!process_) {
    return std::nullopt;
  }
  forget_started(this);
  process_->signal(SIGTERM);
  auto status = process_->wait(timeout);
  if (!status) {
    process_->signal(SIGKILL);
    process_->wait(std::chrono::seconds{10});
  }
  return status;
}

std::string engine_host_t::running_engines_report() {
  auto& started = started_engines();
  const std::lock_guard lock{started.mutex};
  std::string report;
  for (const auto* engine : started.engines) {
    const pid_t pid = engine->process_ ? engine->process_->pid() : -1;
    if (!still_running(pid)) {
      continue;
    }
    // Every socket on the engine's ports, whoever holds it: a datagram meant for the engine
    // that never reached it may have gone to another.
    const std::string ports = ":" + std::to_string(engine->base_ - 5) + " and sport <= :" +
                              std::to_string(engine->base_ + 21);
    report += "The engine on port " + std::to_string(engine->base_) + " (pid " + std::to_string(pid) +
              ") is still running. Its last lines:\n" + last_lines(engine->output(), 30) +
              "\nThe sockets on its ports:\n" + shell_output("ss -tuanp 'sport >= " + ports + "' 2>&1") +
              "\nIts threads:\n" + thread_stacks(pid);
  }
  return report;
}

std::string engine_host_t::token_sha256(const std::string& token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return hex_of({reinterpret_cast<const char*>(digest), sizeof digest});
}

void engine_host_t::write_invites(const std::vector<invite_t>& invites) const {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string records;
  for (const auto& invite : invites) {
    records += (records.empty() ? "" : ",") + std::string{R"({"id":)"} + json_string(invite.id) +
               R"(,"label":)" + json_string(invite.label) + R"(,"token_sha256":")" +
               token_sha256(invite.token) + R"(","created":)" + std::to_string(now - 60) +
               R"(,"expires":)" + std::to_string(now + 3600) + R"(,"max_viewers":)" +
               std::to_string(invite.max_viewers) + R"(,"role":"watch","require_approval":)" +
               (invite.require_approval ? "true" : "false") + "}";
  }
  write_text(home() / "brindlow_webrtc_invites.json",
             R"({"version":1,"invites":[)" + records + "]}");
}

} // namespace test
