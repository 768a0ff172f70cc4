// The lease against a scripted engine: each refusal as its state (a refused token reloaded for
// the next attempt), a server that never answers, and the heartbeat while held.

#include "lease/lease.h"

#include "child_process.h"
#include "engine/engine.h"
#include "https_peer.h"
#include "tls/tls.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

} // namespace
