// The display configuration service on a scripted display system: streams configure the
// display, reverts restore it (at once, after the delay, after a crash, at exit), and
// every operation degrades quietly without the service.
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/audio.h"
#include "config/config.h"
#include "display/display_device.h"
#include "display/display_device_service.h"
#include "display/tests/display_test_support.h"
#include "libdisplaydevice/mac_api_layer.h"
#include "libdisplaydevice/retry_scheduler.h"
#include "libdisplaydevice/tests/display_fixtures.h"
#include "display/virtual_display.h"

namespace {

using namespace std::chrono_literals;
using display_device::test::display;
using display_device::test::fake_displays_t;
using display_device::test::makeEdid;
using display_device::test::registry_entry_t;
using display_test::engine_log_t;
using display_test::temp_dir_t;
using macsim::display::assertion_kind_e;
using macsim::display::fake_backend_t;

// Polls a condition for up to `limit`; generous, since sanitizers and a busy machine slow
// the scheduler's thread.
template <class F> bool eventually(F condition, std::chrono::milliseconds limit = 20000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A scheduler clock that moves only when the test moves it.
class manual_scheduler_clock_t final : public display_device::SchedulerClock {
public:
  time_point now() override {
    std::lock_guard lock{m_mutex};
    return m_now;
  }

  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 time_point deadline, const std::function<bool()>& wake) override {
    {
      std::lock_guard own{m_mutex};
      m_deadlines.insert(deadline);
    }
    while (!wake() && now() < deadline) {
      cv.wait_for(lock, 1ms);
    }
    // Still under the scheduler's lock: what the wait ends in runs before anyone else
    // takes that lock.
    std::lock_guard own{m_mutex};
    m_deadlines.erase(m_deadlines.find(deadline));
  }

  // True once a wait on this clock is under way.
  bool wait_for_a_wait() {
    return eventually([&] {
      std::lock_guard lock{m_mutex};
      return !m_deadlines.empty();
    });
  }

  // Moves the clock on; returns once every wait that came due has ended.
  void advance(std::chrono::milliseconds by) {
    time_point reached;
    {
      std::lock_guard lock{m_mutex};
      reached = m_now += by;
    }
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock{m_mutex};
      return m_deadlines.empty() || *m_deadlines.begin() > reached;
    }));
  }

private:
  template <class F> static bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::mutex m_mutex;
  time_point m_now = std::chrono::steady_clock::now();
  std::multiset<time_point> m_deadlines;
};

std::string read_state_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

class display_service : public testing::Test {
protected:
  display_service() {
    add_monitor(display(1, true));
    video.dd.configuration_option = config::video_t::dd_t::config_option_e::verify_only;
    video.dd.config_revert_delay = 0ms;
    session.width = 1280;
    session.height = 720;
    session.fps = 60;
    session.sops = true;
    session.permissions = 1;
    session.client_name = "Deck";
    session.unique_id = "0123456789ABCDEF";
  }
  ~display_service() override { guard.reset(); }

  void add_monitor(fake_backend_t::display_t monitor) {
    registry_entry_t entry;
    entry.vendor_id = static_cast<std::int64_t>(monitor.vendor = 100 + monitor.id);
    entry.edid = makeEdid("KFN", static_cast<std::uint16_t>(monitor.id), monitor.id, "Monitor");
    displays->addDisplay(monitor);
    displays->addRegistryEntry(entry);
  }
  void start() { guard = display_device::init(state_path(), video); }
  void start_on_manual_clock() { guard = display_device::init(state_path(), video, clock); }
  // Returns once the service's scheduler is between attempts: what it ran is done.
  static void scheduler_settled() { display_device::enumerate_devices(); }
  std::filesystem::path state_path() const { return dir / "display_device.state"; }
  std::optional<std::uint32_t> mode_of(std::uint32_t number) const {
    return displays->display(number)->current_mode;
  }
  std::string id_of(std::uint32_t number) const {
    return display_device::MacApiLayer{}.getDeviceId(number);
  }
  void launch() { display_device::configure_display(video, session); }

  fake_displays_t displays;
  std::shared_ptr<manual_scheduler_clock_t> clock = std::make_shared<manual_scheduler_clock_t>();
  temp_dir_t dir;
  config::video_t video = config::video;
  display_device::launch_request_t session;
  engine_log_t log;
  std::unique_ptr<platf::deinit_t> guard;
};

TEST_F(display_service, without_the_service_everything_degrades) {
  display_device::revert_configuration();
  EXPECT_TRUE(display_device::enumerate_devices().empty());
  EXPECT_TRUE(display_device::reset_persistence());
  EXPECT_EQ(display_device::map_output_name("2"), "2");
  EXPECT_EQ(display_device::map_output_name("DELL"), "DELL");
  launch();
  EXPECT_EQ(displays->setModeCalls(), 0u);
  EXPECT_EQ(log.count("Scheduling display device configuration"), 0u);
  EXPECT_EQ(log.count("Virtual display for"), 0u);
}

TEST_F(display_service, a_launch_applies_and_a_revert_restores) {
  start();
  EXPECT_TRUE(log.contains(info, "Currently available display devices:\n["));
  EXPECT_EQ(display_device::enumerate_devices().size(), 1u);

  launch();
  EXPECT_TRUE(log.contains(
      info,
      "Virtual display for owner Deck: not wanted (a display is active and the mode is headless)"));
  EXPECT_TRUE(log.contains(info, "Scheduling display device configuration:\n{"));
  EXPECT_TRUE(log.contains(info, "Display device configuration applied successfully."));
  EXPECT_EQ(mode_of(1), 3u);
  EXPECT_FALSE(read_state_file(state_path()).empty());

  display_device::revert_configuration(); // no delay: the first attempt runs in the call
  EXPECT_EQ(mode_of(1), 1u);
  EXPECT_FALSE(std::filesystem::exists(state_path()));
}

TEST_F(display_service, a_revert_waits_for_its_delay_and_a_launch_cancels_it) {
  video.dd.config_revert_delay = 3000ms;
  start_on_manual_clock();
  launch();
  ASSERT_EQ(mode_of(1), 3u);

  display_device::revert_configuration();
  EXPECT_EQ(mode_of(1), 3u);
  ASSERT_TRUE(clock->wait_for_a_wait());
  clock->advance(2900ms);
  scheduler_settled();
  EXPECT_EQ(mode_of(1), 3u);
  clock->advance(100ms);
  EXPECT_TRUE(eventually([&] { return mode_of(1) == 1u; }));

  launch();
  ASSERT_EQ(mode_of(1), 3u);
  display_device::revert_configuration();
  ASSERT_TRUE(clock->wait_for_a_wait());
  launch(); // the next stream replaces the pending revert
  clock->advance(4500ms);
  scheduler_settled();
  EXPECT_EQ(mode_of(1), 3u);

  guard.reset(); // the exit reverts once more
  EXPECT_EQ(mode_of(1), 1u);
}

TEST_F(display_service, the_next_start_reverts_what_a_crashed_run_left) {
  start();
  launch();
  ASSERT_EQ(mode_of(1), 3u);
  const auto left_behind = read_state_file(state_path());
  guard.reset();
  ASSERT_EQ(mode_of(1), 1u);

  // As if the run had ended without its exit sequence.
  displays->updateDisplay(1, [](fake_backend_t::display_t& d) { d.current_mode = 3; });
  std::ofstream{state_path(), std::ios::binary} << left_behind;
  start();
  EXPECT_EQ(mode_of(1), 1u);
  EXPECT_FALSE(std::filesystem::exists(state_path()));
}

TEST_F(display_service, output_names_map_to_capture_displays) {
  start();
  EXPECT_EQ(display_device::map_output_name(id_of(1)), "1");
  EXPECT_EQ(display_device::map_output_name("12"), "12");
  EXPECT_EQ(display_device::map_output_name("12a"), "");
  EXPECT_EQ(display_device::map_output_name(""), "");
}

TEST_F(display_service, a_failed_revert_waits_for_the_displays_to_change) {
  add_monitor(display(2));
  start_on_manual_clock();
  launch();
  ASSERT_EQ(mode_of(1), 3u);

  // Reverting needs the layout the stream was configured on; it is tried again after each
  // retry interval.
  displays->removeDisplay(2);
  display_device::revert_configuration();
  EXPECT_TRUE(log.contains(warning, "Failed to revert display device configuration (will retry "
                                    "once devices are added or removed). Enabling all of the "
                                    "available devices:\n["));
  ASSERT_TRUE(clock->wait_for_a_wait());
  clock->advance(display_device::detail::retry_interval);
  EXPECT_TRUE(eventually([&] {
    return log.count("Skipping reverting configuration, because no newly added/removed devices "
                     "were detected since last check.") > 0;
  }));
  EXPECT_EQ(mode_of(1), 3u);

  auto back = display(2);
  back.vendor = 102; // as add_monitor made it, so that its registry entry still matches
  displays->addDisplay(back);
  ASSERT_TRUE(clock->wait_for_a_wait());
  clock->advance(display_device::detail::retry_interval);
  EXPECT_TRUE(eventually([&] { return mode_of(1) == 1u; }));
}

TEST_F(display_service, an_unavailable_api_is_retried) {
  start_on_manual_clock();
  displays->failDisplayLists(macsim::display::cg_failure);
  launch();
  EXPECT_TRUE(log.contains(warning, "Display device configuration API is temporarily unavailable. "
                                    "Will retry."));
  displays->failDisplayLists(macsim::display::cg_success);
  ASSERT_TRUE(clock->wait_for_a_wait());
  clock->advance(display_device::detail::retry_interval);
  EXPECT_TRUE(eventually([&] { return mode_of(1) == 3u; }));
  EXPECT_TRUE(eventually(
      [&] { return log.count("Display device configuration applied successfully.") > 0; }));
}

TEST_F(display_service, a_headless_host_falls_back_to_the_physical_display) {
  displays->updateDisplay(1, [](fake_backend_t::display_t& d) { d.active = false; });
  start();
  launch();
  EXPECT_TRUE(log.contains(
      info, "Virtual display for owner Deck: wanted (no display is active (headless))"));
  EXPECT_TRUE(log.contains(warning, "Virtual display: no virtual display driver is installed; "
                                    "using the physical display"));
  EXPECT_TRUE(log.contains(info, "Scheduling display device configuration:\n"));
  EXPECT_TRUE(
      log.contains(error, "Display device configuration failed with result: DevicePrepFailed"));
  const auto status = virtual_display::status_to_json(virtual_display::manager().status(),
                                                      video.vdisplay.mode, video.vdisplay.driver);
  EXPECT_EQ(status["last_error"], "no virtual display driver is installed");
  EXPECT_TRUE(status["active"].is_null());
}

TEST_F(display_service, who_may_change_the_display) {
  start();
  session.permissions = 2; // may join, may not launch
  session.client_name = "Visitor";
  launch();
  EXPECT_TRUE(log.contains(
      info,
      "Virtual display for guest Visitor: not wanted (guests never change the host's displays)"));
  EXPECT_EQ(log.count("Scheduling display device configuration"), 0u);
  EXPECT_EQ(displays->setModeCalls(), 0u);

  video.vdisplay.mode = virtual_display::mode_e::off;
  session.permissions = 1;
  session.client_name = "Deck";
  launch();
  EXPECT_TRUE(
      log.contains(info, "Virtual display for owner Deck: not wanted (virtual displays are off)"));
  EXPECT_EQ(mode_of(1), 3u);
}

TEST_F(display_service, a_client_without_a_mode_changes_no_mode) {
  session.width = 0;
  session.height = 0;
  session.fps = 0;
  start();
  launch();
  EXPECT_TRUE(log.contains(info, "Display device configuration applied successfully."));
  EXPECT_EQ(displays->setModeCalls(), 0u);
  EXPECT_EQ(mode_of(1), 1u);
}

TEST_F(display_service, disabling_the_option_reverts) {
  start();
  launch();
  ASSERT_EQ(mode_of(1), 3u);
  video.dd.configuration_option = config::video_t::dd_t::config_option_e::disabled;
  launch();
  EXPECT_TRUE(log.contains(info, "Display device configuration is disabled. Reverting any active "
                                 "display device configuration."));
  EXPECT_EQ(mode_of(1), 1u);

  video.dd.configuration_option = config::video_t::dd_t::config_option_e::verify_only;
  video.dd.manual_resolution = "wide";
  video.dd.resolution_option = config::video_t::dd_t::resolution_option_e::manual;
  launch();
  EXPECT_TRUE(log.contains(error, "Failed to parse display device configuration. Display settings "
                                  "will not be changed."));
  EXPECT_EQ(mode_of(1), 1u);
}

TEST_F(display_service, reset_forgets_what_to_restore) {
  start();
  launch();
  ASSERT_EQ(mode_of(1), 3u);
  EXPECT_TRUE(display_device::reset_persistence());
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  display_device::revert_configuration();
  guard.reset();
  EXPECT_EQ(mode_of(1), 3u);
}

TEST_F(display_service, power_helpers) {
  EXPECT_TRUE(display_device::wake_display("1", 1000ms));
  auto hold = display_device::keep_display_awake("Brindlow display capture");
  ASSERT_TRUE(hold);
  EXPECT_EQ(displays->liveAssertions().size(), 1u);
  hold.reset();
  EXPECT_TRUE(displays->liveAssertions().empty());
}

TEST(display_persistence_watch, follows_the_inner_store) {
  struct memory_t : display_device::SettingsPersistenceInterface {
    bool store(const display_device::PersistenceBytes& data) override {
      if (fail) {
        return false;
      }
      bytes = data;
      return true;
    }
    std::optional<display_device::PersistenceBytes> load() const override { return bytes; }
    bool clear() override {
      if (fail) {
        return false;
      }
      bytes.clear();
      return true;
    }
    display_device::PersistenceBytes bytes;
    bool fail = false;
  };
  auto inner = std::make_shared<memory_t>();
  display_device::watched_settings_persistence_t watched{inner, false};
  EXPECT_TRUE(watched.store({1, 2}));
  EXPECT_TRUE(watched.has_state());
  EXPECT_EQ(watched.load(), (display_device::PersistenceBytes{1, 2}));
  inner->fail = true;
  EXPECT_FALSE(watched.clear());
  EXPECT_TRUE(watched.has_state());
  inner->fail = false;
  EXPECT_TRUE(watched.clear());
  EXPECT_FALSE(watched.has_state());
  EXPECT_TRUE(inner->bytes.empty());
  EXPECT_TRUE(watched.store({}));
  EXPECT_FALSE(watched.has_state());
}

TEST(display_audio_context, release_waits_for_the_sink) {
  std::atomic<int> stopped{0};
  std::atomic<bool> sink_present{false};
  auto contexts = safe::make_shared<audio::audio_ctx_t>(
      [](audio::audio_ctx_t& ctx) {
        ctx.sink.default_sink = "speakers";
        return 0;
      },
      [&](audio::audio_ctx_t&) { ++stopped; });
  display_device::brindlow_audio_context_t adapter{
      [&] { return contexts.ref(); },
      [&](const audio::audio_ctx_t&) { return sink_present.load(); }};

  EXPECT_FALSE(adapter.isCaptured());
  EXPECT_TRUE(adapter.capture());
  EXPECT_TRUE(adapter.isCaptured());
  adapter.release();
  EXPECT_FALSE(adapter.isCaptured());
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(stopped, 0); // still held while the sink is missing
  sink_present = true;
  EXPECT_TRUE(eventually([&] { return stopped == 1; }));
}

TEST(display_audio_context, nothing_to_hold_without_an_audio_context) {
  // The engine's own audio context: no audio capture here, so the reference is empty.
  display_device::brindlow_audio_context_t adapter;
  EXPECT_TRUE(adapter.capture());
  EXPECT_TRUE(adapter.isCaptured());
  adapter.release();
  EXPECT_FALSE(adapter.isCaptured());
}

} // namespace
