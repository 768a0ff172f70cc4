// The lease against our engine: held with heartbeats, refused as taken while another app holds
// it, held again once that app let go; and the back-off between failed attempts.

#include "lease/lease.h"

#include "core/app_state.h"
#include "engine/engine.h"
#include "engine_host.h"
#include "host/engine_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(LeaseBackOff, DoublesToFiveSecondsAndWaitsLongAfterUnsupported) {
  auto backoff = std::chrono::milliseconds{500};
  for (auto expected : {1000ms, 2000ms, 4000ms, 5000ms, 5000ms}) {
    EXPECT_EQ(lease::next_wait(lease::Taken{}, backoff), expected);
  }
  EXPECT_EQ(lease::next_wait(lease::Unsupported{}, backoff), 30000ms);
  EXPECT_EQ(lease::next_wait(lease::Failed{"x"}, backoff), 5000ms);
  EXPECT_EQ(lease::describe(lease::Failed{"no engine certificate"}),
            "Failed(\"no engine certificate\")");
  EXPECT_EQ(lease::to_json_text(lease::Held{}), R"({"state":"held"})");
}

TEST(LeaseOnOurEngine, HeldTakenAndHeldAgainAfterTheFirstLetsGo) {
  test::engine_host_t engine(TF_ENGINE_PATH);
  ASSERT_TRUE(engine.start()) << engine.output();
  setenv("HOME", engine.home().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  setenv("TALLOWFEN_ADMIN_PORT", std::to_string(engine.local_api_port()).c_str(), 1);
  core::AppState app;
  const auto state = host::check_engine(app);
  ASSERT_TRUE(std::holds_alternative<host::Ready>(state)) << host::describe(state);
  const auto link = app.engine();

  std::atomic<bool> stop_first{false};
  std::promise<void> held;
  auto first = std::async(std::launch::async, [&] {
    return lease::attempt(*link, [&] { held.set_value(); }, &stop_first);
  });
  ASSERT_EQ(held.get_future().wait_for(1s), std::future_status::ready);
  // Past the engine's 3-second expiry: the heartbeats keep it.
  EXPECT_EQ(first.wait_for(4s), std::future_status::timeout);

  bool second_held = false;
  const auto refused = lease::attempt(*link, [&] { second_held = true; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, lease::LeaseState{lease::Taken{}});
  EXPECT_FALSE(second_held);

  stop_first = true;
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  std::atomic<bool> stop_second{true};
  const auto start = std::chrono::steady_clock::now();
  std::optional<lease::LeaseState> again;
  while (!second_held && std::chrono::steady_clock::now() - start < 5s) {
    again = lease::attempt(*link, [&] { second_held = true; }, &stop_second);
    if (!second_held) {
      std::this_thread::sleep_for(200ms);
    }
  }
  EXPECT_TRUE(second_held) << (again ? lease::describe(*again) : "");
}

TEST(LeaseOnOurEngine, AnEngineWithoutTheFeatureIsNeverAsked) {
  engine::AppInfo info;
  info.features = {"own_recording"};
  engine::Engine link(1, "/nonexistent", nullptr, std::string(64, 'a'), info);
  EXPECT_EQ(lease::attempt(link, [] {}), std::optional<lease::LeaseState>{lease::Unsupported{}});
  info.features = {"app_lease"};
  info.cert_sha256 = "zz";
  engine::Engine unpinned(1, "/nonexistent", nullptr, std::string(64, 'a'), info);
  EXPECT_EQ(lease::attempt(unpinned, [] {}),
            std::optional<lease::LeaseState>{lease::Failed{"no engine certificate"}});
}

} // namespace
