// A player on the internet, as the host's upload budget sees it: in the test's own network
// namespace a veth pair gives the player a public-looking address, so its path is "internet". With the remote limit on and nothing
// known of the upload, the engine's budget message holds the stream to the upload, the player
// shows why, and clean seconds of streaming leave a lower bound in the memory file. With the
// player at the far end of the veth and the engine's upload capped below what the engine
// remembers of it, the streams congest at the budget: the engine lowers the capacity, the
// player follows the lowered plan, and once the cap is gone clean minutes climb back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine_host.h"
#include "player_process.h"
#include "stream_budget_rig.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::budget_engine_t;
using kp_test::budget_net_t;
using kp_test::PlayerProcess;
using kp_test::read_text;
using kp_test::wait_for_budget;
using kp_test::wait_for_memory;
using tf::testsupport::x_session_t;

TEST(StreamBudgetInternet, NothingKnownHoldsTheStreamToTheUploadAndLearnsALowerBound) {
  std::signal(SIGPIPE, SIG_IGN); // a player that ended early must fail the test, not end it
  budget_net_t net{false};
  ASSERT_EQ(net.error(), "");
  x_session_t x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(x.ok()) << x.error();

  test::temp_dir_t tmp;
  budget_engine_t engine{tmp.path()};
  auto& host = engine.host;
  ASSERT_TRUE(engine.started) << host->output();

  PlayerProcess::Setup setup{engine.stream_args("Far"), kp_test::user_env(x.display())};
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
                            std::string{kp_test::budget_host_address} + ")"),
            std::string::npos)
      << engine_log;
  const std::regex capped{"on a internet path asked for [0-9]+ kbps; streaming at most ([0-9]+) kbps \\(pc_upload\\)"};
  std::smatch m;
  ASSERT_TRUE(std::regex_search(engine_log, m, capped)) << engine_log;
  EXPECT_LT(std::stoi(m[1].str()), 3000) << m[0];

  // Clean seconds past a new stream's grace: what was carried is a lower bound.
  const fs::path memory = engine.memory_file();
  const auto file = wait_for_memory(
      memory, [](const nlohmann::json& j) { return j.value("lower_source", "") == "throughput"; }, 90s);
  ASSERT_TRUE(file) << read_text(memory) << host->output();
  EXPECT_GT(file->value("lower_kbps", 0), 0) << *file;
  EXPECT_TRUE(file->value("measured_kbps", nlohmann::json(0)).is_null()) << *file;

  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(20s), 0) << p.err() << p.out();
}

namespace {

// What the engine remembers of its upload before the stream: a recent measurement well above
// the rate cap the test puts on the link, whose budget (1200 kbps: the measurement less the
// 5000 kept free) the stream of the engine's synthetic picture reaches on any machine. Most of
// what the stream sends is its per-frame packets; what the encoder makes of the simple picture
// depends on its threads (one on two cores packs it tightest), so on a small machine a budget
// much above 1200 kbps is reached only now and then.
constexpr int remembered_kbps = 6200;
constexpr int link_cap_kbps = 800;

std::string remembered_memory() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return nlohmann::json{{"lower_at", 0},           {"lower_kbps", nullptr},
                        {"lower_source", ""},      {"measured_at", now},
                        {"measured_kbps", remembered_kbps}, {"measured_source", "probe"},
                        {"recover_kbps", nullptr}, {"version", 1}}
      .dump();
}

// The groups (0: the whole match) of a match, copied out of the text.
using groups_t = std::vector<std::string>;
groups_t groups(const std::smatch& m) {
  groups_t out;
  for (const auto& g : m) out.push_back(g.str());
  return out;
}

// Every match of the pattern in the text, in order.
std::vector<groups_t> matches(const std::string& text, const std::regex& pattern) {
  std::vector<groups_t> out;
  for (auto it = std::sregex_iterator{text.begin(), text.end(), pattern}; it != std::sregex_iterator{}; ++it)
    out.push_back(groups(*it));
  return out;
}

// Polls the engine's log until the pattern shows up, within the time-out: the first match and
// the log up to its end.
std::optional<groups_t> wait_for_log(const test::engine_host_t& host, const std::regex& pattern,
                                     std::chrono::seconds timeout, std::string& log) {
  for (auto end = std::chrono::steady_clock::now() + timeout;;) {
    log = host.output();
    std::smatch m;
    if (std::regex_search(log, m, pattern)) {
      auto found = groups(m);
      log.resize(static_cast<std::size_t>(m.position(0) + m.length(0)));
      return found;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(500ms);
  }
}

} // namespace

TEST(StreamBudgetInternet, CongestionAtTheBudgetLowersTheCapacityAndCleanMinutesClimbBack) {
  std::signal(SIGPIPE, SIG_IGN);
  budget_net_t net{true};
  ASSERT_EQ(net.error(), "");
  // The player's screen no larger than the stream the budget plans (640x360 at the
  // remembered upload): the case is about rates, and a larger window only scales the picture up.
  x_session_t x{{.width = 640, .height = 360}};
  ASSERT_TRUE(x.ok()) << x.error();

  test::temp_dir_t tmp;
  budget_engine_t engine{tmp.path(), remembered_memory()};
  auto& host = engine.host;
  ASSERT_TRUE(engine.started) << host->output();

  // With auto-tuning the player follows the host's caps (its limit and the bitrate it advises).
  auto args = engine.stream_args("Far");
  args.push_back("--auto-tuning");
  PlayerProcess::Setup setup{args, kp_test::user_env(x.display())};
  setup.netns = net.player_namespace();
  PlayerProcess p(setup);
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 90s)) << p.out() << p.err() << host->output();
  // Its window is on the test's own display, reached from the player's namespace.
  EXPECT_NE(kp_test::find_window(x, "Far \xE2\x80\x94 Kestrove"), "") << p.err();

  // The engine first plans from what it remembers: the player is told that upload.
  const auto before = wait_for_budget(
      p, [](const nlohmann::json& b) { return b.value("upload_kbps", nlohmann::json()) == remembered_kbps; }, 60s);
  ASSERT_TRUE(before) << p.out() << p.err() << host->output();
  EXPECT_EQ((*before)["budget"]["limit"], "pc_upload") << *before;
  // A clean window of the stream at its plan, past a new stream's grace: what it carried is a
  // lower bound, below what is remembered.
  const auto clean = wait_for_memory(
      engine.memory_file(), [](const nlohmann::json& j) { return j.value("lower_source", "") == "throughput"; },
      90s);
  ASSERT_TRUE(clean) << read_text(engine.memory_file()) << host->output();

  // The capped link congests the stream at the budget: the capacity comes down.
  ASSERT_TRUE(net.cap_upload(link_cap_kbps));
  const std::regex lowered{"Stream budget: remote streams congested at the budget \\(([0-9]+) of ([0-9]+) kbps, "
                           "([0-9]+) sustained; reported by ([^)]*)\\); upload capacity is now ([0-9]+) kbps"};
  std::string log;
  const auto congested = wait_for_log(*host, lowered, 120s, log);
  ASSERT_TRUE(congested) << log << p.err();
  const int capacity = std::stoi((*congested)[5]);
  EXPECT_LT(capacity, remembered_kbps) << (*congested)[0];
  EXPECT_EQ((*congested)[4], "player") << (*congested)[0]; // as the engine paired it
  ASSERT_TRUE(net.lift_cap());

  // The memory file: a measurement by congestion, with the old capacity to climb back to.
  const auto file = wait_for_memory(
      engine.memory_file(),
      [](const nlohmann::json& j) { return j.value("measured_source", "") == "congestion"; }, 60s);
  ASSERT_TRUE(file) << read_text(engine.memory_file()) << host->output();
  EXPECT_EQ(file->value("recover_kbps", nlohmann::json()), remembered_kbps) << *file;
  ASSERT_TRUE((*file)["measured_kbps"].is_number_integer()) << *file;
  EXPECT_LE((*file)["measured_kbps"].get<int>(), capacity) << *file;

  // The player follows the lowered plan: the new upload, a lower advised bitrate, the host's
  // reason as the limit and a picture no larger than before that fits what it was advised.
  const auto after = wait_for_budget(
      p, [&](const nlohmann::json& b) { return b.value("upload_kbps", nlohmann::json()) == capacity; }, 30s);
  ASSERT_TRUE(after) << p.out() << host->output();
  const auto& was = (*before)["budget"];
  const auto& now = (*after)["budget"];
  ASSERT_TRUE(now["host_max_kbps"].is_number_integer()) << now;
  EXPECT_LT(now["host_max_kbps"].get<int>(), was["host_max_kbps"].get<int>()) << was << now;
  // The host's reason: its upload, or the path that congested (the only stream's own).
  EXPECT_TRUE(now["limit"] == "pc_upload" || now["limit"] == "network") << now;
  EXPECT_LE(now["plays"]["bitrate_kbps"].get<int>(), now["host_max_kbps"].get<int>()) << now;
  EXPECT_LT(now["plays"]["bitrate_kbps"].get<int>(), was["plays"]["bitrate_kbps"].get<int>()) << was << now;
  EXPECT_LE(now["plays"]["height"].get<int>(), was["plays"]["height"].get<int>()) << was << now;
  EXPECT_LE(now["plays"]["fps"].get<int>(), was["plays"]["fps"].get<int>()) << was << now;

  // A clean minute past the cap: the capacity climbs back a quarter at a time.
  const std::regex climbing{"Stream budget: clean for ([0-9]+) s; probing the upload back up to ([0-9]+) kbps"};
  const auto climbed = wait_for_log(*host, climbing, 180s, log);
  ASSERT_TRUE(climbed) << log;
  EXPECT_GE(std::stoi((*climbed)[1]), 60) << (*climbed)[0];
  // The first step from the capacity after the last congestion before it, towards the old one.
  const auto lowerings = matches(log, lowered);
  ASSERT_FALSE(lowerings.empty());
  const int base = std::stoi(lowerings.back()[5]);
  const auto step = [](int kbps) { return std::min(std::max(static_cast<int>(std::lround(kbps * 1.25)), kbps + 1), remembered_kbps); };
  const int first = std::stoi((*climbed)[2]);
  // A clean window since may have raised the capacity a little by what the stream carried, so
  // the step starts from that capacity or from a higher one.
  bool quarter_step = false;
  for (int from = base; from < first && !quarter_step; ++from) {
    quarter_step = step(from) == first;
  }
  EXPECT_TRUE(quarter_step) << (*climbed)[0] << " after " << lowerings.back()[0];
  // The next clean window takes the next step: a window is a minute, and on a busy machine a
  // late frame can spoil one without congesting the budget, so wait past a few. A spoiled
  // window starts the clean count again, so the second step may again say 60 s; what must
  // hold is that it climbs from where the first left the capacity.
  std::vector<groups_t> steps;
  for (auto end = std::chrono::steady_clock::now() + 240s; steps.size() < 2 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(500ms);
    steps = matches(host->output(), climbing);
  }
  ASSERT_GE(steps.size(), 2u) << host->output();
  EXPECT_GE(std::stoi(steps[1][1]), 60) << steps[1][0];
  EXPECT_EQ(std::stoi(steps[1][2]), step(first)) << steps[0][0] << " then " << steps[1][0];

  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(20s), 0) << p.err() << p.out();
}
