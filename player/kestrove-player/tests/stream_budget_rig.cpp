#include "stream_budget_rig.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kp_test {

bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_text(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

budget_net_t::budget_net_t(bool player_apart) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
    error_ = "needs root for a network namespace";
    return;
  }
  const std::string ip = "/usr/sbin/ip ";
  bool ok = run_quietly(ip + "link set lo up") && run_quietly(ip + "link add kpbh type veth peer name kpbp") &&
            run_quietly(ip + "addr add " + budget_host_address + "/24 dev kpbh") &&
            run_quietly(ip + "link set kpbh up");
  if (ok && player_apart) {
    // One name per test process: parallel cases each have their own.
    player_ns_ = "kpb" + std::to_string(::getpid());
    ok = run_quietly(ip + "netns add " + player_ns_);
    if (!ok) player_ns_.clear();
    const std::string in = ip + "-n " + player_ns_ + " ";
    ok = ok && run_quietly(ip + "link set kpbp netns " + player_ns_) && run_quietly(in + "link set lo up") &&
         run_quietly(in + "addr add " + budget_player_address + "/24 dev kpbp") &&
         run_quietly(in + "link set kpbp up");
  } else if (ok) {
    ok = run_quietly(ip + "link set kpbp up");
  }
  if (!ok) error_ = "could not set up the veth pair";
}

budget_net_t::~budget_net_t() {
  if (!player_ns_.empty()) run_quietly("/usr/sbin/ip netns del " + player_ns_);
}

bool budget_net_t::cap_upload(int kbps) {
  return run_quietly("/usr/sbin/tc qdisc replace dev kpbh root tbf rate " + std::to_string(kbps) +
                     "kbit burst 32kbit latency 400ms");
}

bool budget_net_t::lift_cap() { return run_quietly("/usr/sbin/tc qdisc del dev kpbh root"); }

budget_engine_t::budget_engine_t(const fs::path& dir, const std::optional<std::string>& memory) {
  // A first start can lose its ports to another test's engine; the second try picks anew.
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    host.emplace(TF_ENGINE_PATH);
    host->pair_client("player");
    host->add_option("bind_address=0.0.0.0");
    host->add_option("stream_remote_limit=enabled");
    if (memory) {
      fs::create_directories(memory_file().parent_path());
      write_file(memory_file(), *memory);
    }
    started = host->start() && host->hold_lease();
  }
  if (!started) return;
  identity = dir / "id";
  fs::create_directories(identity);
  fs::copy_file(host->client_cert(), identity / "client.pem", fs::copy_options::overwrite_existing);
  fs::copy_file(host->client_key(), identity / "client.key", fs::copy_options::overwrite_existing);
  write_file(identity / "uniqueid.txt", "0123456789ABCDEF\n");
  host_cert = dir / "host.pem";
  write_file(host_cert, host->server_cert_pem());
}

std::vector<std::string> budget_engine_t::stream_args(const std::string& name) const {
  return {"stream", "--host", budget_host_address, "--https-port", std::to_string(host->https_port()),
          "--http-port", std::to_string(host->http_port()), "--identity-dir", identity.string(),
          "--server-cert", host_cert.string(), "--name", name, "--control-stdin", "--stats"};
}

std::optional<nlohmann::json> wait_for_budget(const PlayerProcess& p,
                                              const std::function<bool(const nlohmann::json&)>& pred,
                                              std::chrono::seconds timeout) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    for (const auto& s : events(p, "stats")) {
      if (s.contains("budget") && pred(s["budget"])) return s;
    }
    std::this_thread::sleep_for(250ms);
  }
  return std::nullopt;
}

std::optional<nlohmann::json> wait_for_memory(const fs::path& file,
                                              const std::function<bool(const nlohmann::json&)>& pred,
                                              std::chrono::seconds timeout) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    auto j = nlohmann::json::parse(read_text(file), nullptr, false);
    if (j.is_object() && pred(j)) return j;
    std::this_thread::sleep_for(500ms);
  }
  return std::nullopt;
}

} // namespace kp_test
