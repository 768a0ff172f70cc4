// The WebTransport sidecar's supervision against the suite's scripted tallowfen-wt: its
// command line and secret, its ready line, restarts with the back-off (waits seen on a test
// clock, not spent), giving up after a refusal, stopping one that ignores its input, and a
// program that is missing or cannot start.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>

#include "config/config.h"
#include "core/crypto.h"
#include "core/logging.h"
#include "eventually.h"
#include "guest_links/detail/webtransport_supervisor.h"
#include "guest_links/restart_jitter.h"
#include "guest_links/webtransport_sidecar.h"
#include "guest/player_link.h"
#include "guest/webtransport.h"
#include "testing/kept_creds.h"
#include "testing/log_capture.h"
#include "wt_sidecar.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tf::testsupport::eventually;

// Waits of the supervisor's polls (250 ms and less) pass in real time; longer ones are
// recorded and passed over at once, except those beyond an hour (the give-up), which last
// until the stop.
class test_clock_t final : public util::wait_clock_t {
public:
  time_point now() override { return std::chrono::steady_clock::now() + offset(); }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  time_point deadline, const std::function<bool()>& done) override {
    // To the millisecond the supervisor asked for, which was a moment before now.
    const auto wanted = std::chrono::round<std::chrono::milliseconds>(deadline - now());
    if (wanted <= 250ms) {
      return cv.wait_until(lock, deadline - offset(), done);
    }
    {
      std::lock_guard own{mutex_};
      waits_.push_back(wanted);
    }
    if (wanted > 1h) {
      cv.wait(lock, done);
      return true;
    }
    // A moment for a stop to be seen, then the clock jumps to the deadline.
    if (cv.wait_for(lock, 10ms, done)) {
      return true;
    }
    advance(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()));
    return done();
  }

  void advance(std::chrono::milliseconds by) {
    if (by > 0ms) {
      offset_ms_ += by.count();
    }
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard own{mutex_};
    return waits_;
  }
  std::size_t count(std::chrono::milliseconds wait) const {
    const auto all = waits();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), wait));
  }

private:
  std::chrono::milliseconds offset() const { return std::chrono::milliseconds{offset_ms_.load()}; }

  std::atomic<std::int64_t> offset_ms_{0};
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

const std::string& viewer_cert() {
  static const std::string pem = test::kept_creds("viewer").x509;
  return pem;
}

const std::string hash_upper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
const std::string hash_lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string ready(int port, const std::string& cert, long long not_after) {
  return json{{"type", "ready"}, {"port", port}, {"cert_sha256", cert}, {"not_after", not_after}}
      .dump();
}

bool is_secret_line(const std::string& line) {
  static const std::regex form{R"(\{"secret":"[0-9a-f]{64}"\})"};
  return std::regex_match(line, form);
}

// The restart delays the warnings named, in order.
std::vector<long long> logged_delays(const test::log_capture_t& log) {
  static const std::regex form{
      R"(WebTransport: tallowfen-wt exited \((?:code|signal) -?\d+\); restarting in (\d+) ms)"};
  std::vector<long long> out;
  for (const auto& line : log.messages(::warning.severity)) {
    std::smatch m;
    if (std::regex_match(line, m, form)) {
      out.push_back(std::stoll(m[1]));
    }
  }
  return out;
}

class WebTransportSidecar : public ::testing::Test {
protected:
  void SetUp() override {
    saved_webrtc_ = config::webrtc;
    saved_base_ = config::brindlow.port;
    saved_bind_ = config::brindlow.bind_address;
    config::webrtc.webtransport = true;
    config::webrtc.webtransport_port = 0;
    config::webrtc.webrtc_port = 0;
    config::brindlow.port = 47989;
    config::brindlow.bind_address.clear();
    ASSERT_FALSE(viewer_cert().empty());
  }
  void TearDown() override {
    supervisor_.reset();
    webtransport::clear_run();
    config::webrtc = saved_webrtc_;
    config::brindlow.port = saved_base_;
    config::brindlow.bind_address = saved_bind_;
  }

  webtransport::detail::supervisor_t& make(
      const std::filesystem::path& program,
      webtransport::detail::jitter_f jitter = [] { return 0.5; }) {
    supervisor_ = std::make_unique<webtransport::detail::supervisor_t>(program, clock_, jitter);
    return *supervisor_;
  }

  test::log_capture_t log_;
  std::shared_ptr<test_clock_t> clock_ = std::make_shared<test_clock_t>();
  std::unique_ptr<webtransport::detail::supervisor_t> supervisor_;

private:
  config::webrtc_t saved_webrtc_;
  std::uint16_t saved_base_ = 0;
  std::string saved_bind_;
};

TEST_F(WebTransportSidecar, OffOrWithoutCertificateNothingStarts) {
  test::wt_sidecar_t sidecar;
  auto& supervisor = make(sidecar.program());

  config::webrtc.webtransport = false;
  supervisor.start(47990, viewer_cert());
  supervisor.stop();
  EXPECT_EQ(log_.count_exact(::info.severity,
                             "WebTransport browser play is off (webtransport = disabled)"),
            1);

  config::webrtc.webtransport = true;
  supervisor.start(47990, "not a certificate");
  supervisor.stop();
  EXPECT_EQ(log_.count_exact(
                ::error.severity,
                "WebTransport: the viewer certificate could not be read; browsers use WebRTC"),
            1);

  EXPECT_TRUE(sidecar.runs().empty());
  EXPECT_TRUE(clock_->waits().empty());
  EXPECT_FALSE(webtransport::status());
  EXPECT_EQ(webtransport::secret(), "");
}

TEST_F(WebTransportSidecar, CommandLineAndSecretLine) {
  const auto cert_sha256 = player_link::cert_sha256(viewer_cert());
  struct case_t {
    int webtransport_port;
    int webrtc_port;
    std::string bind;
    std::vector<std::string> tail; // after --watch-stdin
    std::string port;
  };
  const case_t cases[] = {
      {0, 0, "", {}, "47991"},
      {4433, 0, "", {}, "4433"},
      {0, 8443, "192.168.1.20", {"--bind", "192.168.1.20"}, "8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    config::webrtc.webtransport_port = c.webtransport_port;
    config::webrtc.webrtc_port = c.webrtc_port;
    config::brindlow.bind_address = c.bind;
    test::wt_sidecar_t sidecar;
    auto& supervisor = make(sidecar.program());
    supervisor.start(47990, viewer_cert());
    ASSERT_TRUE(sidecar.wait_for_runs(1));
    const auto run = sidecar.runs().at(0);

    std::vector<std::string> argv{"run",           "--port",       c.port,
                                  "--engine-port", "47990",        "--engine-cert-sha256",
                                  cert_sha256,     "--watch-stdin"};
    argv.insert(argv.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(run.argv, argv);
    EXPECT_EQ(run.refused, "");
    EXPECT_TRUE(is_secret_line(run.stdin_line)) << run.stdin_line;
    EXPECT_TRUE(run.line_feed);
    // Published from the start until the end.
    EXPECT_EQ(webtransport::config_line(webtransport::secret()), run.stdin_line);

    supervisor.stop();
    EXPECT_TRUE(sidecar.wait_for_eof(0));
    EXPECT_EQ(webtransport::secret(), "");
    EXPECT_EQ(sidecar.runs().size(), 1u);
  }
}

TEST_F(WebTransportSidecar, ReadyLineIsPublishedUntilTheEnd) {
  test::wt_sidecar_t sidecar;
  sidecar.set_runs(json::array(
      {{{"stderr", {"listening soon"}},
        {"stdout",
         {"starting", ready(0, hash_lower, 5), ready(70000, hash_lower, 5),
          ready(4433, hash_lower.substr(1), 5), ready(4433, hash_lower.substr(1) + "x", 5),
          ready(4433, hash_lower, 0),
          json{{"type", "status"}, {"port", 4433}, {"cert_sha256", hash_lower}, {"not_after", 5}}
              .dump(),
          ready(4433, hash_upper, 1900000000), ready(70000, hash_lower, 5),
          ready(4434, hash_lower, 1900000001)}}}}));
  webtransport::set_endpoints({{"lan", "192.168.1.4", 47984, 47989}});
  auto& supervisor = make(sidecar.program());
  supervisor.start(47990, viewer_cert());

  const webtransport::ready_t last{4434, hash_lower, 1900000001};
  ASSERT_TRUE(eventually([&] { return webtransport::status() == last; }));
  EXPECT_EQ(log_.count_exact(::info.severity, "WebTransport: browser play on UDP 4433 (certificate "
                                              "0011223344556677…)"),
            1);
  EXPECT_EQ(log_.count_exact(::info.severity, "WebTransport: browser play on UDP 4434 (certificate "
                                              "0011223344556677…)"),
            1);
  EXPECT_EQ(log_.count("WebTransport: browser play on UDP"), 2);
  EXPECT_TRUE(eventually(
      [&] { return log_.count_exact(::debug.severity, "tallowfen-wt: listening soon") == 1; }));
  EXPECT_EQ(webtransport::current_presence_json(), webtransport::presence_json(last));
  EXPECT_EQ(webtransport::current_guest_json("192.168.1.50")["urls"],
            json::array({"https://192.168.1.4:4434/tallowfen"}));

  supervisor.stop();
  EXPECT_FALSE(webtransport::status());
  EXPECT_EQ(webtransport::secret(), "");
  EXPECT_TRUE(webtransport::current_presence_json().is_null());
  EXPECT_TRUE(webtransport::current_guest_json("192.168.1.50").is_null());
  EXPECT_TRUE(logged_delays(log_).empty());
  webtransport::set_endpoints({});
}

TEST_F(WebTransportSidecar, ExitsRestartAfterOneTwoFourSecondsWithNewSecrets) {
  test::wt_sidecar_t sidecar;
  sidecar.set_runs(json::array({{{"exit", 1}}, {{"exit", 1}}, {{"exit", 1}}, json::object()}));
  auto& supervisor = make(sidecar.program(), links::restart_jitter());
  supervisor.start(47990, viewer_cert());
  ASSERT_TRUE(sidecar.wait_for_runs(4));

  const auto delays = logged_delays(log_);
  ASSERT_EQ(delays.size(), 3u);
  const std::pair<long long, long long> bounds[] = {{800, 1200}, {1600, 2400}, {3200, 4800}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(delays[i], bounds[i].first) << i;
    EXPECT_LE(delays[i], bounds[i].second) << i;
    // The supervisor waited what it logged.
    EXPECT_EQ(clock_->count(std::chrono::milliseconds{delays[i]}), 1u) << i;
  }
  EXPECT_TRUE(log_.contains("WebTransport: tallowfen-wt exited (code 1); restarting in "));

  std::set<std::string> secrets;
  for (const auto& run : sidecar.runs()) {
    EXPECT_TRUE(is_secret_line(run.stdin_line));
    secrets.insert(run.stdin_line);
  }
  EXPECT_EQ(secrets.size(), 4u);
  supervisor.stop();
}

TEST_F(WebTransportSidecar, RunOverAMinuteStartsTheBackoffAgain) {
  test::wt_sidecar_t sidecar;
  const auto release = sidecar.folder() / "release";
  sidecar.set_runs(json::array({{{"exit", 1}},
                                {{"exit", 1}},
                                {{"exit_when", release.string()}, {"exit", 1}},
                                {{"exit", 1}},
                                json::object()}));
  auto& supervisor = make(sidecar.program());
  supervisor.start(47990, viewer_cert());
  ASSERT_TRUE(sidecar.wait_for_runs(3));
  clock_->advance(61s);
  std::ofstream{release}.put('\n');
  ASSERT_TRUE(sidecar.wait_for_runs(5));
  EXPECT_EQ(logged_delays(log_), (std::vector<long long>{1000, 2000, 1000, 2000}));
  supervisor.stop();
}

TEST_F(WebTransportSidecar, SignalledEndRestartsWithTheBackoff) {
  // SIGINT's and SIGQUIT's numbers are 2 and 3: a refusal's status, were a signal taken for one.
  test::wt_sidecar_t sidecar;
  sidecar.set_runs(json::array(
      {{{"signal", SIGINT}}, {{"signal", SIGQUIT}}, {{"signal", SIGKILL}}, json::object()}));
  auto& supervisor = make(sidecar.program());
  supervisor.start(47990, viewer_cert());
  ASSERT_TRUE(sidecar.wait_for_runs(4));
  EXPECT_EQ(log_.messages(::warning.severity),
            (std::vector<std::string>{
                "WebTransport: tallowfen-wt exited (signal 2); restarting in 1000 ms",
                "WebTransport: tallowfen-wt exited (signal 3); restarting in 2000 ms",
                "WebTransport: tallowfen-wt exited (signal 9); restarting in 4000 ms"}));
  EXPECT_FALSE(log_.contains("refused its configuration"));
  supervisor.stop();
}

TEST_F(WebTransportSidecar, RefusedConfigurationGivesUpUntilStopped) {
  test::wt_sidecar_t sidecar;
  sidecar.set_runs(json::array({{{"stderr", {"unusable --bind"}}, {"exit", 2}}, json::object()}));
  auto& supervisor = make(sidecar.program());
  supervisor.start(47990, viewer_cert());
  ASSERT_TRUE(eventually([&] { return clock_->count(86'400'000ms) == 1; }));
  EXPECT_EQ(log_.count_exact(::error.severity,
                             "WebTransport: tallowfen-wt refused its configuration; browsers use "
                             "WebRTC until the engine restarts"),
            1);
  EXPECT_TRUE(logged_delays(log_).empty());
  EXPECT_EQ(webtransport::secret(), "");
  // Given up: the stop ends the day-long wait at once.
  supervisor.stop();
  EXPECT_EQ(sidecar.runs().size(), 1u);
}

TEST_F(WebTransportSidecar, StopKillsOneThatIgnoresEndOfInput) {
  test::wt_sidecar_t sidecar;
  sidecar.set_runs(json::array(
      {{{"ignore_eof", true}, {"stdout", {ready(4433, hash_lower, 1900000000)}}}, json::object()}));
  auto& supervisor = make(sidecar.program());
  supervisor.start(47990, viewer_cert());
  ASSERT_TRUE(eventually([&] { return webtransport::status().has_value(); }));
  const auto first = sidecar.runs().at(0);

  supervisor.stop();
  EXPECT_TRUE(sidecar.wait_for_eof(0));
  // Killed and reaped: the process is gone.
  EXPECT_NE(::kill(first.pid, 0), 0);
  EXPECT_FALSE(webtransport::status());
  EXPECT_EQ(webtransport::secret(), "");
  EXPECT_TRUE(logged_delays(log_).empty());

  // A start after the stop begins anew, with a new secret.
  supervisor.start(47990, viewer_cert());
  ASSERT_TRUE(sidecar.wait_for_runs(2));
  const auto second = sidecar.runs().at(1);
  EXPECT_TRUE(is_secret_line(second.stdin_line));
  EXPECT_NE(second.stdin_line, first.stdin_line);
  supervisor.stop();
  EXPECT_TRUE(sidecar.wait_for_eof(1));
}

TEST_F(WebTransportSidecar, MissingProgramIsLoggedOnceAndLookedForAgain) {
  test::wt_sidecar_t sidecar{false};
  auto& supervisor = make(sidecar.program());
  supervisor.start(47990, viewer_cert());
  ASSERT_TRUE(eventually([&] { return clock_->count(60'000ms) >= 3; }));
  EXPECT_EQ(log_.count_exact(::info.severity,
                             "WebTransport: tallowfen-wt is not installed next to the engine; "
                             "browsers use WebRTC"),
            1);
  sidecar.install();
  ASSERT_TRUE(sidecar.wait_for_runs(1));
  supervisor.stop();
  EXPECT_EQ(log_.count("is not installed next to the engine"), 1);
}

TEST_F(WebTransportSidecar, ProgramThatCannotStartGivesUp) {
  test::wt_sidecar_t sidecar;
  std::filesystem::permissions(sidecar.program(), std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write);
  auto& supervisor = make(sidecar.program());
  supervisor.start(47990, viewer_cert());
  ASSERT_TRUE(eventually([&] { return clock_->count(86'400'000ms) == 1; }));
  EXPECT_TRUE(log_.has_prefix(::error.severity, "WebTransport: could not start tallowfen-wt: "));
  EXPECT_FALSE(log_.contains("refused its configuration"));
  EXPECT_EQ(webtransport::secret(), "");
  supervisor.stop();
  EXPECT_TRUE(sidecar.runs().empty());
}

TEST_F(WebTransportSidecar, EngineLooksBesideItself) {
  // No tallowfen-wt is installed beside this test program.
  ASSERT_FALSE(std::filesystem::exists(webtransport::sidecar_path()));
  config::webrtc.webtransport = false;
  webtransport::start(47990, viewer_cert());
  webtransport::stop();
  EXPECT_EQ(log_.count_exact(::info.severity,
                             "WebTransport browser play is off (webtransport = disabled)"),
            1);

  config::webrtc.webtransport = true;
  webtransport::start(47990, viewer_cert());
  EXPECT_TRUE(eventually([&] {
    return log_.count_exact(::info.severity, "WebTransport: tallowfen-wt is not installed next "
                                             "to the engine; browsers use WebRTC") == 1;
  }));
  // The minute's wait ends with the stop.
  webtransport::stop();
  EXPECT_FALSE(webtransport::status());
  EXPECT_EQ(webtransport::secret(), "");
}

} // namespace
