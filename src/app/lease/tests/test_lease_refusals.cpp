// The lease against a scripted engine: each refusal as its state (a refused token reloaded for
// the next attempt), a server that never answers, the heartbeat while held, and the lease
// task of an app ended as the app's exit ends it.

#include "lease/lease.h"

#include "child_process.h"
#include "core/app_state.h"
#include "engine/engine.h"
#include "https_peer.h"
#include "shell_fixture.h"
#include "tls/tls.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <future>
#include <mutex>
#include <sstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A connection deadline whose time the test moves: each move is made on the attempt's loop,
// and returns once it has been.
class MovedDeadline final : public lease::ConnectDeadline {
public:
  void start(boost::asio::io_context& loop, std::chrono::steady_clock::duration limit,
             std::function<void()> expired) override {
    std::lock_guard lock(m_mutex);
    m_loop = &loop;
    m_limit = limit;
    m_expired = std::move(expired);
    m_armed = true;
    m_changed.notify_all();
  }
  void cancel() override {
    std::lock_guard lock(m_mutex);
    m_armed = false;
    m_loop = nullptr; // the attempt may end, and its loop with it
    m_changed.notify_all();
  }

  bool wait_started(std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_loop != nullptr; });
  }
  std::chrono::steady_clock::duration limit() const {
    std::lock_guard lock(m_mutex);
    return m_limit;
  }
  std::chrono::steady_clock::duration now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
  }
  // Moves the time on by `step`; false once the attempt has no deadline left to move.
  bool advance(std::chrono::steady_clock::duration step) {
    std::unique_lock lock(m_mutex);
    if (m_loop == nullptr) {
      return false;
    }
    // Shared: a move the loop has not run when the attempt ends may still run on it later.
    const auto moved = std::make_shared<bool>(false);
    boost::asio::post(*m_loop, [this, step, moved] {
      std::function<void()> expired;
      {
        std::lock_guard lock(m_mutex);
        m_now += step;
        if (m_armed && m_now >= m_limit) {
          m_armed = false;
          expired = std::move(m_expired);
        }
      }
      if (expired) {
        expired();
      }
      std::lock_guard lock(m_mutex);
      *moved = true;
      m_changed.notify_all();
    });
    // The loop runs the move unless the attempt ends first, which cancels the deadline.
    m_changed.wait(lock, [&] { return *moved || m_loop == nullptr; });
    return true;
  }

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  boost::asio::io_context* m_loop = nullptr;
  std::chrono::steady_clock::duration m_limit{};
  std::chrono::steady_clock::duration m_now{};
  std::function<void()> m_expired;
  bool m_armed = false;
};

class LeaseRefusalTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_pin = apptest::make_certificate(m_dir.path(), "engine");
    answer(0, "");
    m_process = std::make_unique<test::child_process_t>(
        "/usr/bin/python3",
        std::vector<std::string>{TF_SCRIPTED_ENGINE, (m_dir.path() / "engine.pem").string(),
                                 (m_dir.path() / "engine.key").string(),
                                 (m_dir.path() / "answers.json").string()},
        std::vector<std::string>{}, m_dir.path() / "engine.log");
    ASSERT_TRUE(m_process->wait_for_output("\n", 20s));
    const auto text = m_process->output();
    m_port = static_cast<std::uint16_t>(std::atoi(text.c_str() + text.find("port ") + 5));
    write_token(std::string(64, 'a'));
  }
  void answer(int status, const std::string& body) const {
    const nlohmann::json answers = {{"/api/app/lease", {status, body}}};
    std::ofstream(m_dir.path() / "answers.json.tmp") << answers.dump();
    fs::rename(m_dir.path() / "answers.json.tmp", m_dir.path() / "answers.json");
  }
  void write_token(const std::string& token) const {
    std::ofstream(m_dir.path() / "app_token") << token << "\n";
  }
  std::unique_ptr<engine::Engine> link(std::vector<std::string> features) const {
    engine::AppInfo info;
    info.cert_sha256 = tls::to_hex(m_pin);
    info.features = std::move(features);
    return std::make_unique<engine::Engine>(m_port, m_dir.path() / "app_token", nullptr,
                                            std::string(64, 'a'), info);
  }
  std::vector<std::string> lease_log() const {
    std::ifstream in(m_dir.path() / "lease.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  test::temp_dir_t m_dir;
  tls::Fingerprint m_pin{};
  std::unique_ptr<test::child_process_t> m_process;
  std::uint16_t m_port = 0;
};

TEST_F(LeaseRefusalTest, EachRefusalIsItsState) {
  const std::vector<std::string> listed = {"app_lease"};
  const std::vector<std::string> unlisted;
  const struct {
    int status;
    std::vector<std::string> features;
    lease::LeaseState expected;
  } cases[] = {
      {401, listed, lease::Failed{"the engine did not accept this app's token"}},
      {403, listed, lease::Failed{"the engine only accepts the lease from this computer"}},
      {409, listed, lease::Taken{}},
      {404, unlisted, lease::Unsupported{}},
      {426, unlisted, lease::Unsupported{}},
      {404, listed, lease::Failed{"the engine answered HTTP 404"}},
      {426, listed, lease::Failed{"the engine answered HTTP 426"}},
      {500, unlisted, lease::Failed{"the engine answered HTTP 500"}},
  };
  for (const auto& c : cases) {
    answer(c.status, c.status == 409 ? "Another Kestrove app is already open on this PC." : "");
    bool held = false;
    const auto outcome = lease::attempt(*link(c.features), [&] { held = true; });
    ASSERT_TRUE(outcome) << c.status;
    EXPECT_EQ(*outcome, c.expected) << c.status << " " << lease::describe(*outcome);
    EXPECT_FALSE(held);
  }
}

TEST_F(LeaseRefusalTest, ARefusedTokenIsReloadedForTheNextAttempt) {
  const auto engine = link({"app_lease"});
  answer(401, "");
  write_token(std::string(64, 'b'));
  EXPECT_EQ(lease::attempt(*engine, [] {}),
            std::optional<lease::LeaseState>{lease::Failed{"the engine did not accept this app's token"}});
  EXPECT_EQ(engine->token(), std::string(64, 'b'));
  answer(101, "1");
  bool held = false;
  EXPECT_EQ(lease::attempt(*engine, [&] { held = true; }), std::nullopt);
  EXPECT_TRUE(held);
  ASSERT_FALSE(lease_log().empty());
  EXPECT_EQ(lease_log().front(), "token " + std::string(64, 'b'));
}

// The attempt's deadline goes by a clock the test moves in tenths of a second.
TEST_F(LeaseRefusalTest, ASilentServerIsGivenUpAfterFiveSeconds) {
  answer(0, "");
  const auto engine = link({"app_lease"});
  MovedDeadline deadline;
  auto outcome = std::async(std::launch::async,
                            [&] { return lease::attempt(*engine, [] {}, nullptr, &deadline); });
  ASSERT_TRUE(deadline.wait_started(20s));
  while (outcome.wait_for(10ms) != std::future_status::ready && deadline.now() < 15s) {
    deadline.advance(100ms);
  }
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get(),
            std::optional<lease::LeaseState>{lease::Failed{"the engine did not answer"}});
  const auto waited = deadline.now();
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 15s);
}

TEST_F(LeaseRefusalTest, HeldWithAHeartbeatAtOnceThenEverySecond) {
  answer(101, "3");
  double held_at = 0;
  const auto outcome = lease::attempt(*link({}), [&] {
    held_at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
  });
  // Closed by the engine after three heartbeats: no failure.
  EXPECT_EQ(outcome, std::nullopt);
  const auto lines = lease_log();
  ASSERT_EQ(lines.size(), 4u);
  std::vector<double> beats;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].rfind("hb ", 0), 0u) << lines[i];
    beats.push_back(std::stod(lines[i].substr(3)));
  }
  EXPECT_LT(beats[0] - held_at, 0.5);
  for (std::size_t i = 1; i < beats.size(); ++i) {
    EXPECT_GT(beats[i] - beats[i - 1], 0.8);
    EXPECT_LT(beats[i] - beats[i - 1], 2.0);
  }
}

// The lease task as the app runs it, on an app of its own for each case.
class LeaseTaskTest : public LeaseRefusalTest {
protected:
  struct running_t {
    webshell::App app;
    std::shared_ptr<lease::Lease> record;
  };
  // Starts the task on `link` and returns once its record has shown `busy`.
  running_t start_until(std::unique_ptr<engine::Engine> link, const lease::LeaseState& busy) {
    webshell::Builder builder;
    running_t running{m_shell.build(builder), std::make_shared<lease::Lease>()};
    auto state = std::make_shared<core::AppState>();
    state->set_engine(std::move(link));
    running.app.manage(state);
    running.app.manage(running.record);
    auto seen = std::make_shared<std::promise<void>>();
    auto seen_once = std::make_shared<std::once_flag>();
    running.record->on_change([busy, seen, seen_once](const webshell::App& app) {
      if (const auto record = app.state<lease::Lease>(); record && record->state() == busy) {
        std::call_once(*seen_once, [&] { seen->set_value(); });
      }
    });
    running.record->start(running.app);
    EXPECT_EQ(seen->get_future().wait_for(20s), std::future_status::ready)
        << lease::describe(running.record->state());
    return running;
  }
  std::size_t upgrades_logged() const {
    const auto lines = lease_log();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
      return line.rfind("token ", 0) == 0;
    }));
  }

  shelltest::ShellFixture m_shell;
};

// Asked to end while it holds the lease or while it waits after a refusal, the task returns
// and tries the engine no more: the app's exit waits for that before the process frees what
// an attempt reads.
TEST_F(LeaseTaskTest, EndsWhenAskedWhileHeldOrWaiting) {
  ASSERT_TRUE(m_shell.ok());
  const struct {
    const char* what;
    int status;
    std::vector<std::string> features;
    lease::LeaseState busy;
    std::size_t upgrades; // lease connections the engine saw
  } cases[] = {
      // Heartbeats the engine would take for longer than any test runs.
      {"held", 101, {"app_lease"}, lease::Held{}, 1},
      // Waiting the longest back-off there is.
      {"waiting", 404, {}, lease::Unsupported{}, 0},
  };
  for (const auto& c : cases) {
    answer(c.status, c.status == 101 ? "100000" : "");
    std::filesystem::remove(m_dir.path() / "lease.log");
    auto running = start_until(link(c.features), c.busy);
    running.record->request_end();
    auto ended = std::async(std::launch::async, [record = running.record] { record->wait_ended(); });
    ASSERT_EQ(ended.wait_for(60s), std::future_status::ready) << c.what;
    EXPECT_EQ(upgrades_logged(), c.upgrades) << c.what;
  }
}

} // namespace
