// A player on the internet, as the host's upload budget sees it: in the test's own network
// namespace a veth pair gives the player a public-looking address, so its path is "internet". With the remote limit on and nothing
// known of the upload, the engine's budget message holds the stream to the upload, the player
// shows why, and clean seconds of streaming leave a lower bound in the memory file.

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "engine_host.h"
#include "player_process.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::events;
using kp_test::PlayerProcess;
using kp_test::write_file;
using tf::testsupport::x_session_t;

namespace {

constexpr const char* host_address = "11.83.0.1";

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The test's own network namespace, where the engine and the player run, with a veth pair
// whose address looks public: the player reaches the engine there and the engine sees that
// address as the player's. Nothing here reaches the machine's own network.
class player_net_t {
public:
  player_net_t() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
      error_ = "needs root for a network namespace";
      return;
    }
    const bool ok = run("/usr/sbin/ip link set lo up") &&
                    run("/usr/sbin/ip link add kpbh type veth peer name kpbp") &&
                    run(std::string("/usr/sbin/ip addr add ") + host_address + "/24 dev kpbh") &&
                    run("/usr/sbin/ip link set kpbh up") && run("/usr/sbin/ip link set kpbp up");
    if (!ok) error_ = "could not set up the veth pair";
  }

  const std::string& error() const { return error_; }

private:
  std::string error_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

// The first "stats" line whose budget pred accepts, within the time-out.
template <typename Pred>
std::optional<nlohmann::json> wait_for_budget(const PlayerProcess& p, Pred pred, std::chrono::seconds timeout) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    for (const auto& s : events(p, "stats")) {
      if (s.contains("budget") && pred(s["budget"])) return s;
    }
    std::this_thread::sleep_for(250ms);
  }
  return std::nullopt;
}

} // namespace

TEST(StreamBudgetInternet, NothingKnownHoldsTheStreamToTheUploadAndLearnsALowerBound) {
  std::signal(SIGPIPE, SIG_IGN); // a player that ended early must fail the test, not end it
  player_net_t net;
  ASSERT_EQ(net.error(), "");
  x_session_t x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(x.ok()) << x.error();

  test::temp_dir_t tmp;
  std::optional<test::engine_host_t> host;
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    host.emplace(TF_ENGINE_PATH);
    host->pair_client("player");
    host->add_option("bind_address=0.0.0.0");
    host->add_option("stream_remote_limit=enabled");
    started = host->start() && host->hold_lease();
  }
  ASSERT_TRUE(started) << host->output();
  const fs::path id = tmp.path() / "id";
  fs::create_directories(id);
  fs::copy_file(host->client_cert(), id / "client.pem");
  fs::copy_file(host->client_key(), id / "client.key");
  write_file(id / "uniqueid.txt", "0123456789ABCDEF\n");
  write_file(tmp.path() / "host.pem", host->server_cert_pem());

  PlayerProcess::Setup setup{
      {"stream", "--host", host_address, "--https-port", std::to_string(host->https_port()), "--http-port",
       std::to_string(host->http_port()), "--identity-dir", id.string(), "--server-cert",
       (tmp.path() / "host.pem").string(), "--name", "Far", "--control-stdin", "--stats"},
      kp_test::user_env(x.display())};
  PlayerProcess p(setup);
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 90s)) << p.out() << p.err() << host->output();

  // The budget message: an internet path held to the unknown upload (3000 kbps for all on the
  // wire), with no capacity known; the player shows the path and the bitrate it was advised.
  const auto stats = wait_for_budget(
      p, [](const nlohmann::json& b) { return b.value("path", nlohmann::json()) == "internet"; }, 60s);
  ASSERT_TRUE(stats) << p.out() << p.err() << host->output();
  const auto& budget = (*stats)["budget"];
  ASSERT_TRUE(budget["host_max_kbps"].is_number_integer()) << budget;
  EXPECT_GT(budget["host_max_kbps"].get<int>(), 0) << budget;
  EXPECT_LT(budget["host_max_kbps"].get<int>(), 3000) << budget;
  EXPECT_TRUE(budget["upload_kbps"].is_null()) << budget;
  EXPECT_TRUE(budget["reserved_kbps"].is_null()) << budget;
  // The engine held the encoder below what the player asked for, for the host's upload.
  const std::string engine_log = host->output();
  EXPECT_NE(engine_log.find("Stream budget: player route internet (decided at session start from " +
                            std::string{host_address} + ")"),
            std::string::npos)
      << engine_log;
  const std::regex capped{"on a internet path asked for [0-9]+ kbps; streaming at most ([0-9]+) kbps \\(pc_upload\\)"};
  std::smatch m;
  ASSERT_TRUE(std::regex_search(engine_log, m, capped)) << engine_log;
  EXPECT_LT(std::stoi(m[1].str()), 3000) << m[0];

  // Clean seconds past a new stream's grace: what was carried is a lower bound.
  const fs::path memory = host->appdata() / "stream_budget.json";
  std::optional<nlohmann::json> file;
  for (auto end = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < end && !file;) {
    std::this_thread::sleep_for(1s);
    auto j = nlohmann::json::parse(read_text(memory), nullptr, false);
    if (j.is_object() && j.value("lower_source", "") == "throughput") file = j;
  }
  ASSERT_TRUE(file) << read_text(memory) << host->output();
  EXPECT_GT(file->value("lower_kbps", 0), 0) << *file;
  EXPECT_TRUE(file->value("measured_kbps", nlohmann::json(0)).is_null()) << *file;

  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(20s), 0) << p.err() << p.out();
}
