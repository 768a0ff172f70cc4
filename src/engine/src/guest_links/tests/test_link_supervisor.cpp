// The link client's supervision with scripted children at a path of the test's choosing and
// a clock that records every wait: restarts and their back-off, the exits that park it, the
// states before a child runs, presence lines on the child's input and stopping a child.

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <regex>

#include <child_process.h>
#include <eventually.h>

#include "guest_links/detail/link_supervisor.h"
#include "link_client_fixture.h"
#include "testing/log_capture.h"

namespace {

using namespace std::chrono_literals;
using link_client::state_e;
using link_client::detail::supervisor_t;
using tf::testsupport::eventually;

constexpr auto parked = std::chrono::milliseconds{86'400'000};

// A case's folder with a key file, the link options pointing at it, a recording clock and a
// supervisor of the script `program` (written by the case).
class supervision_t : public ::testing::Test {
protected:
  supervision_t()
      : options_{"https://link.example", (dir_.path() / "host.key").string()},
        clock_{std::make_shared<link_test::recording_clock_t>()} {
    link_test::write_file(dir_.path() / "host.key", "key\n");
  }

  std::filesystem::path folder() const { return dir_.path(); }
  std::filesystem::path program() const { return dir_.path() / "tallowfen-link-client"; }

  // The script counts its runs in the file "runs" before doing what the case asks.
  void script(const std::string& body) {
    link_test::write_script(program(), "cd '" + folder().string() +
                                           "'\nn=$(($(cat runs 2>/dev/null || echo 0) + 1))\n"
                                           "echo $n > runs\n" +
                                           body);
  }
  int runs() const {
    const auto text = link_test::read_file(dir_.path() / "runs");
    return text.empty() ? 0 : std::stoi(text);
  }

  supervisor_t& supervisor(std::filesystem::path path = {}) {
    if (!supervisor_) {
      supervisor_ = std::make_unique<supervisor_t>(link_client::detail::supervisor_setup_t{
          path.empty() ? program() : std::move(path), clock_, [this] {
            return std::uniform_real_distribution<double>{0.0, 1.0}(random_);
          }});
    }
    return *supervisor_;
  }

  test::log_capture_t log_;
  test::temp_dir_t dir_;
  link_test::link_options_t options_;
  std::shared_ptr<link_test::recording_clock_t> clock_;
  std::mt19937 random_{20261229};
  std::unique_ptr<supervisor_t> supervisor_;
};

TEST_F(supervision_t, QuickExitsWaitOneTwoFourEightSixteenSecondsWithinTwentyPercent) {
  script("exit 1");
  supervisor().start(47990, "/certs/viewer.pem");
  // The sixth wait (32 s) is long enough to be held, so the supervisor stands there.
  ASSERT_TRUE(clock_->wait_for_waits(6));
  const auto waits = clock_->waits();
  const std::int64_t nominal[] = {1000, 2000, 4000, 8000, 16000, 32000};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_GE(waits[i].count(), nominal[i] * 8 / 10) << i;
    EXPECT_LE(waits[i].count(), nominal[i] * 12 / 10) << i;
  }
  EXPECT_EQ(runs(), 6);
  const auto status = supervisor().status();
  EXPECT_EQ(status.state, state_e::offline);
  EXPECT_EQ(status.reason, "The link client exited (code 1); restarting in " +
                               std::to_string(waits[5].count()) + " ms");
  EXPECT_TRUE(log_.has(info.severity, "Kestrove link: offline (The link client exited (code 1); "
                                      "restarting in " +
                                          std::to_string(waits[0].count()) + " ms)"));
  supervisor().stop();
}

TEST_F(supervision_t, ARunOfOverAMinuteStartsTheBackOffAgain) {
  // The fourth run stays until the case lets it go, having moved the clock on past a minute.
  script("if [ $n -eq 4 ]; then touch running; while [ ! -e go ]; do sleep 0.02; done; fi\n"
         "exit 1");
  supervisor().start(47990, "cert.pem");
  ASSERT_TRUE(clock_->wait_for_waits(3));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder() / "running"); }));
  clock_->advance(61s);
  link_test::write_file(folder() / "go", "");
  ASSERT_TRUE(clock_->wait_for_waits(5));
  const auto waits = clock_->waits();
  const std::int64_t nominal[] = {1000, 2000, 4000, 1000, 2000};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_GE(waits[i].count(), nominal[i] * 8 / 10) << i;
    EXPECT_LE(waits[i].count(), nominal[i] * 12 / 10) << i;
  }
  supervisor().stop();
}

TEST_F(supervision_t, AConfigurationErrorParksUntilAWakeUp) {
  script("exit 2");
  supervisor().start(47990, "cert.pem");
  ASSERT_TRUE(clock_->wait_for_waits(1));
  EXPECT_EQ(clock_->waits()[0], parked);
  EXPECT_EQ(runs(), 1);
  const auto status = supervisor().status();
  EXPECT_EQ(status.state, state_e::stopped);
  EXPECT_EQ(status.reason, "The link client reported a configuration error; check link_server_url");
  EXPECT_TRUE(log_.has(info.severity,
                       "Kestrove link: stopped (The link client reported a configuration error; "
                       "check link_server_url)"));
  // An enrolment's wake-up runs the child again at once, and it parks again.
  supervisor().wake();
  ASSERT_TRUE(clock_->wait_for_waits(2));
  EXPECT_EQ(clock_->waits()[1], parked);
  EXPECT_EQ(runs(), 2);
  supervisor().stop();
}

TEST_F(supervision_t, ARejectionKeepsTheReasonTheChildGave) {
  script("echo '{\"event\":\"rejected\",\"reason\":\"bad_signature\"}'\nexit 3");
  supervisor().start(47990, "cert.pem");
  ASSERT_TRUE(clock_->wait_for_waits(1));
  EXPECT_EQ(clock_->waits()[0], parked);
  EXPECT_EQ(runs(), 1);
  const auto status = supervisor().status();
  EXPECT_EQ(status.state, state_e::rejected);
  EXPECT_EQ(status.reason, "bad_signature");
  EXPECT_TRUE(log_.has(info.severity, "Kestrove link: rejected (bad_signature)"));
  supervisor().stop();
  EXPECT_EQ(supervisor().status().state, state_e::rejected);
}

// A signal's number is no exit code: SIGINT (2) and SIGQUIT (3) would otherwise read as a
// configuration error and a rejection and park the link.
TEST_F(supervision_t, AChildEndedByASignalIsRestartedWithTheBackOff) {
  const struct {
    const char* signal;
    int number;
  } rows[] = {{"INT", SIGINT}, {"QUIT", SIGQUIT}, {"KILL", SIGKILL}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signal);
    supervisor_.reset();
    clock_ = std::make_shared<link_test::recording_clock_t>();
    std::filesystem::remove(folder() / "runs");
    script(std::string{"kill -"} + row.signal + " $$\nsleep 5");
    supervisor().start(47990, "cert.pem");
    ASSERT_TRUE(clock_->wait_for_waits(2));
    const auto waits = clock_->waits();
    EXPECT_GE(waits[0].count(), 800);
    EXPECT_LE(waits[0].count(), 1200);
    EXPECT_GE(waits[1].count(), 1600);
    EXPECT_LE(waits[1].count(), 2400);
    EXPECT_GE(runs(), 2);
    const std::string text = "The link client exited (signal " + std::to_string(row.number) +
                             "); restarting in " + std::to_string(waits[0].count()) + " ms";
    EXPECT_TRUE(log_.has(info.severity, "Kestrove link: offline (" + text + ")"));
    supervisor().stop();
  }
}

TEST_F(supervision_t, AMissingProgramIsReportedAndLookedForAgainLater) {
  supervisor(folder() / "nowhere" / "tallowfen-link-client").start(47990, "cert.pem");
  ASSERT_TRUE(clock_->wait_for_waits(1));
  EXPECT_EQ(clock_->waits()[0], 30s);
  const auto status = supervisor().status();
  EXPECT_EQ(status.state, state_e::missing_client);
  EXPECT_EQ(status.reason, "tallowfen-link-client is not installed next to the engine");
  EXPECT_TRUE(log_.has(info.severity, "Kestrove link: missing_client (tallowfen-link-client is "
                                      "not installed next to the engine)"));
  supervisor().stop();
}

TEST_F(supervision_t, WithoutAKeyFileItWaitsForAnEnrolment) {
  script("touch started; exec sleep 30");
  std::filesystem::remove(folder() / "host.key");
  supervisor().start(47990, "cert.pem");
  ASSERT_TRUE(clock_->wait_for_waits(1));
  EXPECT_EQ(clock_->waits()[0], 1h);
  EXPECT_EQ(supervisor().status().state, state_e::not_enrolled);
  EXPECT_EQ(supervisor().status().reason, "");
  EXPECT_EQ(runs(), 0);
  // The enrolment writes the key and wakes the supervisor, which starts the child at once.
  link_test::write_file(folder() / "host.key", "key\n");
  supervisor().wake();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder() / "started"); }));
  EXPECT_TRUE(eventually([&] { return supervisor().status().state == state_e::connecting; }));
  supervisor().stop();
}

TEST_F(supervision_t, AProgramThatCannotStartParksWithTheSystemsReason) {
  link_test::write_file(program(), "not a program\n");
  supervisor().start(47990, "cert.pem");
  ASSERT_TRUE(clock_->wait_for_waits(1));
  EXPECT_EQ(clock_->waits()[0], parked);
  const auto status = supervisor().status();
  EXPECT_EQ(status.state, state_e::stopped);
  EXPECT_EQ(status.reason, "Could not start the link client: Permission denied");
  supervisor().stop();
}

TEST_F(supervision_t, NoLinkServerIsDisabledAndStartsNothing) {
  link_test::link_options_t none{"", (folder() / "host.key").string()};
  script("exec sleep 30");
  supervisor().start(47990, "cert.pem");
  const auto status = supervisor().status();
  EXPECT_EQ(status.state, state_e::disabled);
  EXPECT_EQ(link_client::to_json(status)["configured"], false);
  EXPECT_EQ(link_client::to_json(status)["state"], "disabled");
  supervisor().stop();
  EXPECT_EQ(runs(), 0);
  EXPECT_TRUE(clock_->waits().empty());
}

TEST_F(supervision_t, TheStatusIsEmptyWhileNoLinkServerIsConfigured) {
  script("echo "
         "'{\"event\":\"connected\",\"host\":\"desk-two\",\"public_url\":\"https://d.example\"}'\n"
         "exec cat >/dev/null");
  supervisor().start(47990, "cert.pem");
  ASSERT_TRUE(eventually([&] { return supervisor().status().state == state_e::online; }));
  {
    link_test::link_options_t none{"", (folder() / "host.key").string()};
    const auto status = supervisor().status();
    EXPECT_EQ(status.state, state_e::disabled);
    EXPECT_EQ(status.host, "");
    EXPECT_EQ(status.public_url, "");
  }
  EXPECT_EQ(supervisor().status().host, "desk-two");
  supervisor().stop();
}

TEST_F(supervision_t, TheChildGetsTheRunCommandAndThePresenceLineFirst) {
  // Every argument on a line of its own, then every input line as it comes.
  script("printf '%s\\n' \"$@\" > args\n"
         "echo '{\"event\":\"connected\",\"host\":\"desk-two\",\"label\":\"Desk two\","
         "\"public_url\":\"https://desk-two.link.example\",\"cloud_key\":\"ck\"}'\n"
         "echo 'a log line' >&2\n"
         "while read -r line; do echo \"$line\" >> presence; done");
  supervisor().set_presence(R"({"endpoints":[],"server_cert_sha256":"aa","type":"presence"})");
  supervisor().start(47990, "/certs/viewer.pem");
  ASSERT_TRUE(eventually(
      [&] { return link_test::read_file(folder() / "presence").find('\n') != std::string::npos; }));
  EXPECT_EQ(link_test::read_file(folder() / "presence"),
            "{\"endpoints\":[],\"server_cert_sha256\":\"aa\",\"type\":\"presence\"}\n");
  EXPECT_EQ(link_test::read_file(folder() / "args"),
            "run\n--server\nhttps://link.example\n--key-file\n" + (folder() / "host.key").string() +
                "\n--engine-port\n47990\n--engine-cert\n/certs/viewer.pem\n--watch-stdin\n");

  // The same line again writes nothing: the next line the child reads is the new one.
  supervisor().set_presence(R"({"endpoints":[],"server_cert_sha256":"aa","type":"presence"})");
  supervisor().set_presence(R"({"endpoints":[],"server_cert_sha256":"bb","type":"presence"})");
  ASSERT_TRUE(eventually([&] { return link_test::read_file(folder() / "presence").size() > 62; }));
  EXPECT_EQ(link_test::read_file(folder() / "presence"),
            "{\"endpoints\":[],\"server_cert_sha256\":\"aa\",\"type\":\"presence\"}\n"
            "{\"endpoints\":[],\"server_cert_sha256\":\"bb\",\"type\":\"presence\"}\n");

  ASSERT_TRUE(eventually([&] { return supervisor().status().state == state_e::online; }));
  const auto status = supervisor().status();
  EXPECT_EQ(status.host, "desk-two");
  EXPECT_EQ(status.public_url, "https://desk-two.link.example/");
  EXPECT_EQ(status.cloud_key, "ck");
  EXPECT_TRUE(log_.has(info.severity, "Kestrove link: online at https://desk-two.link.example/"));
  ASSERT_TRUE(eventually([&] { return log_.contains("link client: a log line"); }));
  EXPECT_TRUE(log_.has(debug.severity, "link client: a log line"));

  // Closing its input ends this child; that is no exit to restart after.
  supervisor().stop();
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(clock_->waits().empty());
  EXPECT_EQ(supervisor().status().state, state_e::online);
}

TEST_F(supervision_t, StopKillsAChildThatIgnoresTheEndOfItsInput) {
  script("echo $$ > pid\ntrap '' TERM INT HUP\n"
         "echo '{\"event\":\"connected\",\"host\":\"h\",\"public_url\":\"https://h.example/\"}'\n"
         "exec sleep 60");
  supervisor().start(47990, "cert.pem");
  ASSERT_TRUE(eventually([&] { return supervisor().status().state == state_e::online; }));
  const int pid = std::stoi(link_test::read_file(folder() / "pid"));
  supervisor().stop();
  // Reaped by the supervisor: the process is gone, not a zombie.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(supervisor().status().state, state_e::online);
}

TEST_F(supervision_t, AWakeUpWhileTheChildRunsStartsANewOneFromTheFirstStep) {
  script(
      "echo '{\"event\":\"connected\",\"host\":\"h'$n'\",\"public_url\":\"https://h.example/\"}'\n"
      "exec cat >/dev/null");
  supervisor().start(47990, "cert.pem");
  ASSERT_TRUE(eventually([&] { return supervisor().status().host == "h1"; }));
  supervisor().wake();
  ASSERT_TRUE(eventually([&] { return supervisor().status().host == "h2"; }));
  EXPECT_EQ(runs(), 2);
  EXPECT_TRUE(clock_->waits().empty());
  supervisor().stop();
}

TEST_F(supervision_t, EventLinesTheChildPrintsAreTheStatus) {
  // The child reports, then waits for the case to let it exit with code 1.
  script("echo 'not json'\necho '{}'\n"
         "echo '{\"event\":\"connected\",\"host\":\"desk\",\"public_url\":\"https://d.example\"}'\n"
         "echo '{\"event\":\"disconnected\",\"reason\":\"network\",\"retry_in_ms\":2250000,"
         "\"update_required\":true}'\n"
         "while [ ! -e go ]; do sleep 0.02; done\nexit 1");
  supervisor().start(47990, "cert.pem");
  ASSERT_TRUE(eventually([&] { return supervisor().status().state == state_e::offline; }));
  auto status = supervisor().status();
  EXPECT_EQ(status.reason, "network");
  EXPECT_EQ(status.retry_in_ms, 2250000);
  EXPECT_TRUE(status.update_required);
  EXPECT_EQ(status.host, "desk");
  EXPECT_TRUE(log_.has(info.severity, "Kestrove link: offline (network)"));
  link_test::write_file(folder() / "go", "");
  ASSERT_TRUE(clock_->wait_for_waits(1));
  supervisor().stop();
}

} // namespace
