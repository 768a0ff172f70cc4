// Capture source selection: the guest source overrides, their keys and generations,
// display re-enumeration, reopening a display and cursor compositing.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "config/config.h"
#include "coach/cursor_channel.h"
#include "core/logging.h"
#include "testing/log_capture.h"
#include "video/video.h"
#include "video/video_capture_source.h"

// The platform's display factories, scripted by the tests below.
namespace {
std::mutex platform_mutex;
std::vector<std::string> listed_displays;
std::deque<bool> open_results; // one entry per platf::display call; empty: fail
int open_calls = 0;

class named_display_t : public platf::display_t {
public:
  platf::capture_e capture(const push_captured_image_cb_t&, const pull_free_image_cb_t&,
                           const std::atomic<bool>*) override {
    return platf::capture_e::error;
  }
  std::shared_ptr<platf::img_t> alloc_img() override { return nullptr; }
  int dummy_img(platf::img_t*) override { return -1; }
  int refresh_rate() const override { return 120; }
  bool is_hdr() override { return true; }
};
} // namespace

namespace platf {
std::vector<std::string> display_names(mem_type_e) {
  std::lock_guard lock{platform_mutex};
  return listed_displays;
}
std::shared_ptr<display_t> display(mem_type_e, const std::string&, const video::config_t&) {
  std::lock_guard lock{platform_mutex};
  ++open_calls;
  if (open_results.empty() || !open_results.front()) {
    if (!open_results.empty()) {
      open_results.pop_front();
    }
    return nullptr;
  }
  open_results.pop_front();
  return std::make_shared<named_display_t>();
}
} // namespace platf

namespace {

constexpr int info_level = 2;
constexpr int warning_level = 3;
constexpr int error_level = 4;

platf::window_capture_target_t window(std::uint64_t id, std::int32_t pid, std::int64_t start) {
  platf::window_capture_target_t target;
  target.window_id = id;
  target.pid = pid;
  target.process_start = start;
  return target;
}

class capture_source : public ::testing::Test {
protected:
  void SetUp() override {
    video::set_window_override(std::nullopt);
    video::set_display_override("");
    config::video.output_name.clear();
    std::lock_guard lock{platform_mutex};
    listed_displays.clear();
    open_results.clear();
    open_calls = 0;
  }
};

TEST_F(capture_source, keys_name_the_source) {
  const auto w = window(12, 345, 678);
  struct key_case_t {
    bool guest;
    std::string display;
    std::optional<platf::window_capture_target_t> window;
    std::string key;
  } cases[] = {
      {false, "HDMI-1", w, "owner:display"},
      {false, "", std::nullopt, "owner:display"},
      {true, "HDMI-1", w, "guest:window:12:345:678"},
      {true, "", std::nullopt, "guest:display:default"},
      {true, "HDMI-1", std::nullopt, "guest:display:HDMI-1"},
      {true, "", window(4294967295u, 2147483647, 1734390000123456),
       "guest:window:4294967295:2147483647:1734390000123456"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video::capture_source_key(c.guest, c.display, c.window), c.key);
  }

  video::set_window_override(w);
  EXPECT_EQ(video::current_guest_source_key(), "guest:window:12:345:678");
  video::set_display_override("DP-2");
  EXPECT_EQ(video::current_guest_source_key(), "guest:display:DP-2");
}

TEST_F(capture_source, overrides_step_the_generation_only_on_change) {
  test::log_capture_t logs;
  const auto start = video::guest_source_generation();

  video::set_display_override("DP-2");
  video::set_display_override("DP-2");
  EXPECT_EQ(video::guest_source_generation(), start + 1);
  EXPECT_EQ(logs.count_exact(info_level, "Guest capture source switched to display [DP-2]"), 1);

  // Isolating a window clears the display; the same window again changes nothing.
  video::set_window_override(window(12, 345, 678));
  video::set_window_override(window(12, 345, 678));
  EXPECT_EQ(video::guest_source_generation(), start + 2);
  EXPECT_EQ(video::display_override(), "");
  EXPECT_EQ(logs.count_exact(info_level,
                             "Guest capture source switched to isolated window [hwnd=12, pid=345]"),
            1);

  // The same (empty) display name still counts while a window is isolated.
  video::set_display_override("");
  EXPECT_EQ(video::guest_source_generation(), start + 3);
  EXPECT_FALSE(video::window_override());
  EXPECT_EQ(logs.count_exact(info_level, "Guest capture source follows the configured display"), 1);

  // A reused window number with another owner is another window.
  video::set_window_override(window(12, 345, 678));
  video::set_window_override(window(12, 345, 999));
  EXPECT_EQ(video::guest_source_generation(), start + 5);
  EXPECT_EQ(video::window_override()->process_start, 999);

  video::set_window_override(std::nullopt);
  video::set_window_override(std::nullopt);
  EXPECT_EQ(video::guest_source_generation(), start + 6);
  EXPECT_EQ(logs.count_exact(info_level, "Guest capture source cleared window override"), 1);
}

TEST_F(capture_source, same_window_again_clears_a_display_override_set_meanwhile) {
  video::set_window_override(window(5, 6, 7));
  // The display override can only be set while a window is isolated through the
  // window setter's own rule: set a display, isolate, and check the display is gone.
  video::set_display_override("DP-1");
  video::set_window_override(window(5, 6, 7));
  const auto before = video::guest_source_generation();
  EXPECT_EQ(video::display_override(), "");
  video::set_window_override(window(5, 6, 7));
  EXPECT_EQ(video::guest_source_generation(), before);
}

TEST_F(capture_source, guest_rect_belongs_to_one_generation) {
  named_display_t display;
  display.offset_x = 1920;
  display.offset_y = 10;
  display.width = 2560;
  display.height = 1440;

  video::set_display_override("DP-3");
  EXPECT_FALSE(video::guest_display_rect());
  const auto generation = video::guest_source_generation();
  video::record_guest_display(display, generation);
  EXPECT_EQ(video::guest_display_rect(), (video::guest_rect_t{1920, 10, 2560, 1440}));

  // A switch hides the old rectangle until the thread reopens for the new generation.
  video::set_display_override("DP-4");
  EXPECT_FALSE(video::guest_display_rect());
  video::record_guest_display(display, generation); // a late record of the old source
  EXPECT_FALSE(video::guest_display_rect());

  // While a window is isolated there is no display rectangle at all.
  video::set_window_override(window(1, 2, 3));
  video::record_guest_display(display, video::guest_source_generation());
  EXPECT_FALSE(video::guest_display_rect());
}

TEST_F(capture_source, refresh_displays_keeps_the_previous_display) {
  test::log_capture_t logs;
  config::video.output_name = "B";
  {
    std::lock_guard lock{platform_mutex};
    listed_displays = {"A", "B", "C"};
  }

  // First enumeration: the configured display.
  std::vector<std::string> names;
  int index = -1;
  video::refresh_displays(platf::mem_type_e::system, names, index, false);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(index, 1);

  // Guests with an override look for it; the previous display wins over it, though.
  video::set_display_override("C");
  index = -1;
  video::refresh_displays(platf::mem_type_e::system, names, index, true);
  EXPECT_EQ(index, 2);
  index = 0;
  video::refresh_displays(platf::mem_type_e::system, names, index, true);
  EXPECT_EQ(index, 0);

  // The previous display moved in the list.
  {
    std::lock_guard lock{platform_mutex};
    listed_displays = {"C", "A"};
  }
  video::refresh_displays(platf::mem_type_e::system, names, index, false);
  EXPECT_EQ(index, 1);

  // It vanished: index 0 and a warning.
  {
    std::lock_guard lock{platform_mutex};
    listed_displays = {"C", "D"};
  }
  video::refresh_displays(platf::mem_type_e::system, names, index, false);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(logs.count_exact(warning_level, "Previous active display [A] is no longer present"), 1);

  // Every display vanished: the old list and index stay.
  {
    std::lock_guard lock{platform_mutex};
    listed_displays.clear();
  }
  index = 1;
  video::refresh_displays(platf::mem_type_e::system, names, index, false);
  EXPECT_EQ(names, (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(logs.count_exact(error_level, "No displays were found after reenumeration!"), 1);

  // Nothing before and nothing now: the wanted name stands in (the platform's default).
  names.clear();
  index = -1;
  video::refresh_displays(platf::mem_type_e::system, names, index, false);
  EXPECT_EQ(names, (std::vector<std::string>{"B"}));
  EXPECT_EQ(index, 0);
}

TEST_F(capture_source, reset_display_retries_once) {
  const auto config = video::config_t{};
  struct reset_case_t {
    std::deque<bool> results;
    int calls;
    bool opened;
  } cases[] = {
      {{true}, 1, true},
      {{false, true}, 2, true},
      {{false, false, true}, 2, false},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock{platform_mutex};
      open_results = c.results;
      open_calls = 0;
    }
    auto display = std::shared_ptr<platf::display_t>{std::make_shared<named_display_t>()};
    std::weak_ptr<platf::display_t> old = display;
    video::reset_display(display, platf::mem_type_e::system, "A", config);
    EXPECT_TRUE(old.expired()); // released before reopening
    EXPECT_EQ(static_cast<bool>(display), c.opened);
    std::lock_guard lock{platform_mutex};
    EXPECT_EQ(open_calls, c.calls);
  }
}

TEST_F(capture_source, records_the_captured_display) {
  named_display_t display;
  display.width = 3840;
  display.height = 2160;
  video::record_captured_display(display);
  const auto last = video::last_captured_display();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->width, 3840);
  EXPECT_EQ(last->height, 2160);
  EXPECT_EQ(last->refresh_rate, 120);
  EXPECT_TRUE(last->is_hdr);
}

TEST(cursor_compositing, follows_the_switch_recordings_and_clients_that_draw) {
  int player_a = 0;
  int player_b = 0;
  cursor_channel::link_t drawing;
  drawing.set_member(&player_a, true);
  cursor_channel::link_t mixed;
  mixed.set_member(&player_a, true);
  mixed.set_member(&player_b, false);
  cursor_channel::link_t empty;

  struct case_t {
    const char* name;
    bool display_cursor;
    std::vector<video::cursor_consumer_t> consumers;
    bool composited;
  } cases[] = {
      {"no consumers follow the switch", true, {}, true},
      {"no consumers, switch off", false, {}, false},
      {"a recording follows the switch", true, {{true, &drawing}}, true},
      {"switch off", false, {{false, nullptr}}, false},
      {"every client draws", true, {{false, &drawing}, {false, &drawing}}, false},
      {"one consumer without a link", true, {{false, &drawing}, {false, nullptr}}, true},
      {"a link with a player that does not draw", true, {{false, &mixed}}, true},
      {"a link without players", true, {{false, &empty}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    video::display_cursor = c.display_cursor;
    drawing.set_composited(!c.composited);
    EXPECT_EQ(video::update_cursor_compositing(c.consumers), c.composited);
    for (const auto& consumer : c.consumers) {
      if (consumer.link != nullptr) {
        EXPECT_EQ(consumer.link->composited(), c.composited);
      }
    }
  }
  video::display_cursor = true;
}

} // namespace
