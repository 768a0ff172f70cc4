// Guest confinement: the geometry, the reason codes, the generation and the release passes
// against scripted platform answers, the handlers' checks through a recording back end, and
// live window bounds on a private X desktop with a real window moved and resized by xdotool.
#include <gtest/gtest.h>

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "config/config.h"
#include "input/input_confinement.h"
#include "input/tests/input_test_support.h"
#include "testing/log_capture.h"
#include "vhid/macos/morrowdeck_input.h"
#include "video/macos/window_confinement.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using guest_input_policy::point_t;
using platf::crop_rect_t;
using strings_t = std::vector<std::string>;

constexpr std::uint32_t guest_word = 0x1E; // view, gamepad, keyboard, mouse
constexpr std::uint32_t host_word = 0x1F;

void reset_store() {
  auto& store = input::confinement_store();
  std::lock_guard lg{store.lock};
  store.current = {};
}

TEST(guest_input_geometry, contains_rect_and_clamp_into) {
  using guest_input_policy::clamp_into;
  using guest_input_policy::contains_rect;
  const crop_rect_t outer{0, 0, 1920, 1080};
  struct rect_case_t {
    crop_rect_t inner;
    bool inside;
  };
  for (const auto& [inner, inside] : {
           rect_case_t{{0, 0, 1920, 1080}, true},
           rect_case_t{{10, 10, 1, 1}, true},
           rect_case_t{{10, 10, 0, 5}, false}, // no size
           rect_case_t{{-1, 0, 10, 10}, false},
           rect_case_t{{1911, 0, 10, 10}, false},
           rect_case_t{{0, 1071, 10, 10}, false},
       }) {
    EXPECT_EQ(contains_rect(outer, inner), inside) << inner.x << ',' << inner.y;
  }
  // Far corners do not overflow.
  constexpr auto big = std::numeric_limits<std::int32_t>::max();
  EXPECT_FALSE(contains_rect({0, 0, 100, 100}, {big - 1, big - 1, big, big}));

  struct clamp_case_t {
    crop_rect_t rect;
    point_t in;
    point_t out;
  };
  for (const auto& [rect, in, out] : {
           clamp_case_t{outer, {5000, -3}, {1919, 0}}, clamp_case_t{outer, {100, 200}, {100, 200}},
           clamp_case_t{{100, 50, 300, 200}, {99, 250}, {100, 249}},
           clamp_case_t{{100, 50, 0, -4}, {500, 500}, {100, 50}}, // sizeless: its corner
       }) {
    EXPECT_EQ(clamp_into(rect, in), out) << in.x << ',' << in.y;
  }
}

TEST(guest_input_reason, codes_follow_their_order) {
  struct case_t {
    bool rights, confined, known, in_front, priority, inside;
    std::uint8_t reason;
  };
  for (const auto& c : {
           case_t{true, true, true, false, false, true, 0},
           case_t{true, true, false, true, true, false, 1}, // unknown bounds come first
           case_t{false, true, false, false, false, false, 1},
           case_t{false, false, true, true, false, false, 2}, // no rights before the product
           case_t{true, false, true, true, true, false, 4},
           case_t{true, true, true, false, true, true, 5},
           case_t{true, true, true, false, false, false, 6},
           case_t{true, false, true, false, false, false, 7},
       }) {
    EXPECT_EQ(input::guest_control_reason(c.rights, c.confined, c.known, c.in_front, c.priority,
                                          c.inside),
              c.reason)
        << int{c.reason};
  }
}

// What the fake platform says; the hooks read it.
struct fake_platform_t {
  std::optional<point_t> cursor;
  std::uint64_t front = 0;
  std::map<std::uint64_t, crop_rect_t> windows;
  std::set<std::uint64_t> covered; // windows hidden under another one at every point
  std::optional<crop_rect_t> clip;
  std::optional<crop_rect_t> front_bounds;
  bool product_in_front = false;
  point_t origin{};
};

class confinement : public test::input_fixture_t {
protected:
  void SetUp() override {
    saved_config_ = config::input;
    config::input.key_repeat_delay = 0ms;
    input_fixture_t::SetUp();
    saved_platform_ = input::confinement_platform();
    auto& p = input::confinement_platform();
    p.cursor_position = [this] { return fake.cursor; };
    p.is_foreground = [this](std::uint64_t w) { return w != 0 && w == fake.front; };
    p.is_window_at = [this](std::uint64_t w, point_t at) {
      const auto found = fake.windows.find(w);
      return found != fake.windows.end() && !fake.covered.contains(w) &&
             input::contains(found->second, at);
    };
    p.window_bounds = [this](std::uint64_t w) -> std::optional<crop_rect_t> {
      const auto found = fake.windows.find(w);
      return found == fake.windows.end() ? std::nullopt : std::optional{found->second};
    };
    p.cursor_clip = [this] { return fake.clip; };
    p.foreground_bounds = [this] { return fake.front_bounds; };
    p.tallowfen_in_front = [this] { return fake.product_in_front; };
    p.input_origin = [this] { return fake.origin; };
    reset_store();
  }
  void TearDown() override {
    reset_store();
    input::confinement_platform() = saved_platform_;
    input_fixture_t::TearDown();
    config::input = saved_config_;
  }

  // Window 42 shared, in front, with the cursor inside it.
  void share_window(crop_rect_t bounds = {100, 100, 300, 200}) {
    fake.windows[42] = bounds;
    fake.front = 42;
    fake.cursor = point_t{bounds.x + 10, bounds.y + 10};
    input::set_guest_confinement({true, 42, bounds});
    drain();
  }

  // The platform calls so far, without the nudge a host client's arrival may send.
  strings_t calls() {
    strings_t out;
    for (auto& call : backend->take()) {
      if (call != "move 1,1" && call != "move -1,-1") {
        out.push_back(std::move(call));
      }
    }
    return out;
  }

  void raise_port(const input::touch_port_t& port) {
    mail->event<input::touch_port_t>(mail::touch_port)->raise(port);
  }

  fake_platform_t fake;

private:
  input::confinement_platform_t saved_platform_;
  config::input_t saved_config_;
};

TEST_F(confinement, significant_changes_advance_the_generation_and_release_held_input) {
  test::log_capture_t log;
  auto& generation = input::confinement_store().generation;
  auto guest = make_input("guest:g1", guest_word);
  const auto g0 = input::guest_source_generation();

  share_window();
  EXPECT_EQ(input::guest_source_generation(), g0 + 1);
  EXPECT_EQ(log.count_exact(::info.severity, "Confining guest desktop input to the shared source"),
            1);
  input::passthrough(guest, test::key(true, 0x41));
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"key 65 down flags 0"}));

  // The same window somewhere else, same size: the same source, the key stays down.
  fake.windows[42] = {250, 300, 300, 200};
  fake.cursor = point_t{260, 310};
  input::set_guest_confinement({true, 42, crop_rect_t{250, 300, 300, 200}});
  EXPECT_EQ(input::guest_source_generation(), g0 + 1);
  EXPECT_TRUE(backend->take().empty());

  // Resized: a new source, and what the guests held is let go.
  fake.windows[42] = {250, 300, 301, 200};
  input::set_guest_confinement({true, 42, crop_rect_t{250, 300, 301, 200}});
  EXPECT_EQ(input::guest_source_generation(), g0 + 2);
  EXPECT_EQ(backend->take(), (strings_t{"key 65 up flags 0"}));

  // Regions are the same source only where they were.
  input::set_guest_confinement({true, 0, crop_rect_t{0, 0, 640, 480}});
  EXPECT_EQ(input::guest_source_generation(), g0 + 3);
  input::set_guest_confinement({true, 0, crop_rect_t{1, 0, 640, 480}});
  EXPECT_EQ(input::guest_source_generation(), g0 + 4);
  input::set_guest_confinement({true, 0, crop_rect_t{1, 0, 640, 480}});
  EXPECT_EQ(input::guest_source_generation(), g0 + 4);
  input::set_guest_confinement({true, 0, std::nullopt});
  EXPECT_EQ(input::guest_source_generation(), g0 + 5);

  input::set_guest_confinement({});
  EXPECT_EQ(input::guest_source_generation(), g0 + 6);
  EXPECT_EQ(log.count_exact(::info.severity, "Guest desktop input is no longer confined"), 1);

  // Never 0.
  generation.store(0xFFFFFFFFu);
  input::set_guest_confinement({true, 42, crop_rect_t{0, 0, 300, 200}});
  EXPECT_EQ(input::guest_source_generation(), 1u);
  EXPECT_EQ(input::advance_guest_source_generation(), 2u);
}

TEST_F(confinement, live_bounds_follow_a_window_that_keeps_its_size) {
  const input::guest_confinement_t window{true, 42, crop_rect_t{100, 100, 300, 200}};
  EXPECT_FALSE(input::live_bounds({true, 42, std::nullopt}));

  fake.windows[42] = {400, 50, 300, 200};
  EXPECT_EQ(input::live_bounds(window), (crop_rect_t{400, 50, 300, 200}));
  fake.windows[42] = {400, 50, 301, 200};
  EXPECT_FALSE(input::live_bounds(window));
  fake.windows.erase(42); // gone, hidden or minimised
  EXPECT_FALSE(input::live_bounds(window));

  // A region is where it was set; so is a window while no hook can say where it is.
  const input::guest_confinement_t region{true, 0, crop_rect_t{0, 0, 640, 480}};
  EXPECT_EQ(input::live_bounds(region), region.bounds);
  input::confinement_platform().window_bounds = nullptr;
  EXPECT_EQ(input::live_bounds(window), window.bounds);
}

TEST_F(confinement, keys_need_the_source_in_front_and_buttons_the_cursor_on_it) {
  const input::guest_confinement_t window{true, 42, crop_rect_t{100, 100, 300, 200}};
  fake.windows[42] = *window.bounds;
  const crop_rect_t bounds = *window.bounds;

  fake.front = 42;
  EXPECT_EQ(input::confined_foreground(window, bounds), bounds);
  EXPECT_TRUE(input::confined_keyboard_allowed(window));
  fake.front = 7;
  EXPECT_FALSE(input::confined_foreground(window, bounds));
  EXPECT_FALSE(input::confined_keyboard_allowed(window));

  // A region: the front window's centre must lie in it (its own centre, not its corner).
  const input::guest_confinement_t region{true, 0, crop_rect_t{0, 0, 640, 480}};
  fake.front_bounds = crop_rect_t{500, 300, 281, 100}; // centre (640, 350): just outside
  EXPECT_FALSE(input::confined_keyboard_allowed(region));
  fake.front_bounds = crop_rect_t{500, 300, 279, 100}; // centre (639, 350)
  EXPECT_EQ(input::confined_foreground(region, *region.bounds), fake.front_bounds);
  fake.front_bounds.reset(); // nothing in front
  EXPECT_FALSE(input::confined_keyboard_allowed(region));
  input::confinement_platform().foreground_bounds = nullptr;
  EXPECT_EQ(input::confined_foreground(region, *region.bounds), region.bounds);

  struct cursor_case_t {
    std::optional<point_t> cursor;
    bool covered;
    bool inside;
  };
  for (const auto& [cursor, covered, inside] : {
           cursor_case_t{std::nullopt, false, false}, cursor_case_t{point_t{99, 150}, false, false},
           cursor_case_t{point_t{100, 100}, false, true},
           cursor_case_t{point_t{399, 299}, false, true},
           cursor_case_t{point_t{400, 299}, false, false},
           cursor_case_t{point_t{150, 150}, true, false}, // another window on top there
       }) {
    fake.cursor = cursor;
    fake.covered = covered ? std::set<std::uint64_t>{42} : std::set<std::uint64_t>{};
    EXPECT_EQ(input::confined_pointer_inside(window), inside)
        << (cursor ? cursor->x : -1) << (covered ? " covered" : "");
  }
  // Regions ask no window.
  fake.covered = {42};
  fake.cursor = point_t{10, 10};
  EXPECT_TRUE(input::confined_pointer_inside(region));
}

TEST_F(confinement, control_state_scales_the_cursor_and_gives_the_reason) {
  auto guest = make_input("guest:g1", guest_word);
  auto viewer = make_input("guest:viewer", 0x06); // view and gamepad only
  auto host = make_input("player", host_word);
  auto host_without_desktop = make_input("player:pads", 0x07);

  // Not confined.
  auto state = input::guest_control_state(*guest);
  EXPECT_EQ(state.reason, 7);
  EXPECT_TRUE(state.bounds_known);
  EXPECT_EQ(state.generation, input::guest_source_generation());

  share_window({100, 100, 1920, 1080});
  struct pointer_case_t {
    std::optional<point_t> cursor;
    bool inside;
    std::uint16_t x, y;
  };
  for (const auto& [cursor, inside, x, y] : {
           pointer_case_t{point_t{100, 100}, true, 0, 0},
           pointer_case_t{point_t{2019, 1179}, true, 65535, 65535},
           pointer_case_t{point_t{1059, 639}, true, 32750, 32737}, // rounded toward zero
           pointer_case_t{point_t{2020, 100}, false, 0, 0},
           pointer_case_t{std::nullopt, false, 0, 0},
       }) {
    fake.cursor = cursor;
    state = input::guest_control_state(*guest);
    EXPECT_EQ(state.pointer_inside, inside);
    EXPECT_EQ(state.pointer_x, x);
    EXPECT_EQ(state.pointer_y, y);
    EXPECT_EQ(state.reason, inside ? 0 : 6);
    EXPECT_EQ(state.bounds_width, 1920);
    EXPECT_EQ(state.bounds_height, 1080);
    EXPECT_FALSE(state.blocked);
  }
  EXPECT_EQ(input::guest_control_state(*viewer).reason, 2);

  // The host's own clients are never confined nor blocked.
  fake.product_in_front = true;
  EXPECT_EQ(input::guest_control_state(*host).reason, 7);
  EXPECT_FALSE(input::guest_control_state(*host).blocked);
  EXPECT_EQ(input::guest_control_state(*host_without_desktop).reason, 2);
  fake.product_in_front = false;

  // The window is minimised: its live bounds are unknown.
  fake.windows.erase(42);
  state = input::guest_control_state(*guest);
  EXPECT_EQ(state.reason, 1);
  EXPECT_FALSE(state.bounds_known);
  EXPECT_EQ(state.bounds_width, 0);
  EXPECT_FALSE(state.pointer_inside);

  // A region one point wide.
  input::set_guest_confinement({true, 0, crop_rect_t{100, 100, 1, 1}});
  fake.cursor = point_t{100, 100};
  state = input::guest_control_state(*guest);
  EXPECT_TRUE(state.pointer_inside);
  EXPECT_EQ(state.pointer_x, 0);
  EXPECT_EQ(state.pointer_y, 0);
}

TEST_F(confinement, handlers_refuse_what_the_confinement_forbids) {
  auto guest = make_input("guest:g1", guest_word);
  auto host = make_input("player", host_word);
  input::touch_port_t port;
  port.client_width = port.desktop_width = port.logical_width = 1920;
  port.client_height = port.desktop_height = port.logical_height = 1080;
  raise_port(port);
  share_window();

  // Keys only while the window is in front; the host's client is not confined.
  input::passthrough(guest, test::key(true, 0x41));
  drain();
  fake.front = 7;
  input::passthrough(host, test::key(true, 0x43));
  drain();
  input::passthrough(guest, test::key(true, 0x42));
  input::passthrough(guest, test::key(false, 0x41)); // a held key can always be let go
  drain();
  EXPECT_EQ(calls(),
            (strings_t{"key 65 down flags 0", "key 67 down flags 0", "key 65 up flags 0"}));

  // Buttons and wheels only while the cursor is on the window.
  fake.cursor = point_t{50, 50};
  input::passthrough(guest, test::button(true, 1));
  input::passthrough(guest, test::scroll(120));
  drain();
  input::passthrough(host, test::button(true, 3));
  drain();
  fake.cursor = point_t{150, 150};
  input::passthrough(guest, test::button(true, 1));
  drain();
  input::passthrough(guest, test::scroll(120));
  drain();
  EXPECT_EQ(calls(), (strings_t{"button 3 down", "button 1 down", "scroll 120"}));

  // Relative motion moves the cursor itself, kept on the window.
  input::passthrough(guest, test::rel_move(1000, -20));
  drain();
  const auto moved = calls();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(moved[0].starts_with("abs 399.3")) << moved[0]; // x 399, y 130 on the desktop
  EXPECT_NE(moved[0].find(",130.3"), std::string::npos) << moved[0];
  // A move that the edge swallows sends nothing; one from outside is dropped.
  fake.cursor = point_t{399, 130};
  input::passthrough(guest, test::rel_move(5, 0));
  drain();
  fake.cursor = point_t{50, 50};
  input::passthrough(guest, test::rel_move(-5, 0));
  drain();
  EXPECT_TRUE(calls().empty());
  // With the cursor clipped to the shared window in front, motion goes to the platform as
  // it is; while another window is in front the clip does not count.
  fake.cursor = point_t{150, 150};
  fake.clip = crop_rect_t{100, 100, 300, 200};
  input::passthrough(guest, test::rel_move(5, 0));
  drain();
  const auto clamped = calls();
  ASSERT_EQ(clamped.size(), 1u);
  EXPECT_TRUE(clamped[0].starts_with("abs 155.3")) << clamped[0];
  fake.front = 42;
  input::passthrough(guest, test::rel_move(5, 0));
  drain();
  EXPECT_EQ(calls(), (strings_t{"move_port 5,0"}));
}

TEST_F(confinement, a_confined_touch_lands_on_the_window_and_ends_at_its_last_target) {
  auto guest = make_input("guest:g1", guest_word);
  // The stream is the window itself.
  input::touch_port_t port;
  port.client_width = port.logical_width = port.display_width = 300;
  port.client_height = port.logical_height = port.display_height = 200;
  port.desktop_width = 1920;
  port.desktop_height = 1080;
  raise_port(port);
  share_window();

  input::passthrough(guest, test::touch(1, 5, 0.5f, 0.5f)); // down on (250, 200)
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"touch 1 5"}));
  ASSERT_TRUE(guest->touch_target);
  EXPECT_EQ(guest->touch_target->port.origin_x, 100);
  EXPECT_EQ(guest->touch_target->port.width, 300);
  EXPECT_NEAR(guest->touch_target->x, 150.5f / 300.0f, 1e-6);

  // Another window covers the shared one: moves are dropped, the lift still ends the
  // contact where it was.
  fake.covered = {42};
  input::passthrough(guest, test::touch(3, 5, 0.6f, 0.5f));
  drain();
  EXPECT_TRUE(backend->take().empty());
  input::passthrough(guest, test::touch(2, 5, 0.6f, 0.5f));
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"touch 1 5"}));
  EXPECT_NEAR(guest->touch_target->x, 150.5f / 300.0f, 1e-6);
}

TEST_F(confinement, release_passes_let_go_of_what_guests_may_no_longer_hold) {
  auto guest = make_input("guest:g1", guest_word);
  auto host = make_input("player", host_word);
  share_window();
  input::passthrough(guest, test::key(true, 0x41));
  input::passthrough(guest, test::button(true, 1));
  input::passthrough(host, test::key(true, 0x43));
  drain();
  backend->take();

  // Everything allowed: nothing to let go.
  input::release_disallowed_guest_input();
  EXPECT_TRUE(calls().empty());
  // The window went behind another: the guest's keys go, its button stays.
  fake.front = 7;
  input::release_disallowed_guest_input();
  EXPECT_EQ(calls(), (strings_t{"key 65 up flags 0"}));
  // The cursor left it too: the button goes.
  fake.cursor = point_t{10, 10};
  input::release_disallowed_guest_input();
  EXPECT_EQ(calls(), (strings_t{"button 1 up"}));

  // Back in place; then one of the product's programs comes to the front.
  fake.front = 42;
  fake.cursor = point_t{150, 150};
  input::passthrough(guest, test::key(true, 0x42));
  drain();
  backend->take();
  fake.product_in_front = true;
  input::release_disallowed_guest_input();
  EXPECT_EQ(calls(), (strings_t{"key 66 up flags 0"}));
  EXPECT_EQ(host->pressed_keys.size(), 1u); // the host's own client keeps its key
}

TEST_F(confinement, shared_window_is_given_in_global_coordinates) {
  EXPECT_EQ(input::shared_window().window, 0u);
  share_window({100, 100, 300, 200});
  fake.origin = point_t{-1280, 0};
  auto shared = input::shared_window();
  EXPECT_EQ(shared.window, 42u);
  EXPECT_EQ(shared.bounds, (crop_rect_t{-1180, 100, 300, 200}));
  fake.windows.erase(42);
  shared = input::shared_window();
  EXPECT_EQ(shared.window, 42u);
  EXPECT_FALSE(shared.bounds);
  input::set_guest_confinement({true, 0, crop_rect_t{0, 0, 640, 480}});
  EXPECT_EQ(input::shared_window().window, 0u);
}

// --- A real window on a private X desktop -----------------------------------------------

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(60ms); // longer than the window list's cache lives
  }
  return condition();
}

class confinement_x : public ::testing::Test {
protected:
  void SetUp() override {
    session_ = std::make_unique<tf::testsupport::x_session_t>(
        tf::testsupport::x_session_t::options_t{.width = 1280, .height = 720});
    ASSERT_TRUE(session_->ok()) << session_->error();
    session_->use_as_default();
    // The main display as the X server has it, from a scripted display list: the automatic
    // one would outlive this X server.
    auto displays = std::make_shared<macsim::display::fake_backend_t>();
    macsim::display::fake_backend_t::display_t main_display;
    main_display.id = 1;
    main_display.main = true;
    main_display.modes = {{1, 1280, 720, 1280, 720, 60.0, true}};
    main_display.current_mode = 1;
    displays->addDisplay(std::move(main_display));
    macsim::display::setBackend(displays);
    saved_ = config::input;
    config::input.key_repeat_delay = 0ms;
    previous_ = platf::set_input_backend(
        std::make_shared<platf::morrowdeck::desktop_input_backend_t>(ovk::BackendKind::platform));
    guard_ = input::init();
    mail_ = std::make_shared<safe::mail_raw_t>();
    reset_store();
  }

  void TearDown() override {
    reset_store();
    guest_.reset();
    input::terminate_gamepads();
    drain();
    guard_.reset();
    platf::set_input_backend(previous_);
    config::input = saved_;
    macsim::display::setBackend(nullptr);
  }

  std::shared_ptr<input::input_t>& guest() {
    guest_ = input::alloc(mail_, "guest:x", guest_word, "");
    input::touch_port_t port;
    port.client_width = port.logical_width = port.desktop_width = port.screen_width = 1280;
    port.client_height = port.logical_height = port.desktop_height = port.screen_height = 720;
    port.display_width = 1280;
    port.display_height = 720;
    mail_->event<input::touch_port_t>(mail::touch_port)->raise(port);
    return guest_;
  }

  void drain() {
    while (auto task = task_pool.pop()) {
      (*task)->run();
    }
  }

  std::string mouse_location() { return session_->xdotool({"getmouselocation", "--shell"}).output; }

  std::optional<crop_rect_t> wait_for_bounds(unsigned long window, crop_rect_t expected) {
    std::optional<crop_rect_t> seen;
    eventually([&] {
      seen = guest_input_policy::window_bounds(window);
      return seen && seen->width == expected.width && seen->height == expected.height &&
             (expected.x < 0 || (seen->x == expected.x && seen->y == expected.y));
    });
    return seen;
  }

  std::unique_ptr<tf::testsupport::x_session_t> session_;
  std::shared_ptr<input::input_t> guest_;
  safe::mail_t mail_;

private:
  config::input_t saved_;
  std::shared_ptr<platf::input_backend_t> previous_;
  std::unique_ptr<platf::deinit_t> guard_;
};

TEST_F(confinement_x, confinement_follows_a_real_window_moved_resized_and_minimised) {
  const auto shared = session_->create_window(
      {.x = 100, .y = 100, .width = 300, .height = 200, .rgb = 0x3366cc, .title = "shared"});
  const auto other = session_->create_window(
      {.x = 800, .y = 300, .width = 200, .height = 150, .rgb = 0x00ff00, .title = "other"});
  ASSERT_NE(shared, 0u);
  ASSERT_NE(other, 0u);
  session_->xdotool({"windowactivate", "--sync", std::to_string(shared)});
  ASSERT_TRUE(eventually([&] { return guest_input_policy::is_foreground(shared); }));
  const auto set = guest_input_policy::window_bounds(shared);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->width, 300);

  auto& in = guest();
  input::set_guest_confinement({true, shared, set});
  const auto generation = input::guest_source_generation();
  const input::guest_confinement_t c{true, shared, set};

  // In control while the cursor is on the window.
  session_->xdotool(
      {"mousemove", "--sync", std::to_string(set->x + 150), std::to_string(set->y + 100)});
  auto state = input::guest_control_state(*in);
  EXPECT_EQ(state.reason, 0);
  EXPECT_TRUE(state.pointer_inside);
  EXPECT_TRUE(input::confined_keyboard_allowed(c));

  // Moved: the bounds follow it, the source (and its generation) stay.
  session_->xdotool({"windowmove", "--sync", std::to_string(shared), "500", "300"});
  const auto moved = wait_for_bounds(shared, {-1, -1, 300, 200});
  ASSERT_TRUE(moved);
  ASSERT_NE(moved->x, set->x);
  EXPECT_EQ(input::live_bounds(c), moved);
  input::set_guest_confinement({true, shared, moved});
  EXPECT_EQ(input::guest_source_generation(), generation);
  EXPECT_EQ(input::guest_control_state(*in).reason, 6); // the cursor stayed where it was

  // A guest's relative motion carries the real cursor only as far as the window's edge.
  session_->xdotool(
      {"mousemove", "--sync", std::to_string(moved->x + 10), std::to_string(moved->y + 10)});
  input::passthrough(in, test::rel_move(2000, 0));
  drain();
  const auto edge =
      "X=" + std::to_string(moved->x + moved->width - 1) + "\nY=" + std::to_string(moved->y + 10);
  EXPECT_NE(mouse_location().find(edge), std::string::npos) << mouse_location() << edge;
  EXPECT_EQ(input::guest_control_state(*in).reason, 0);

  // Another window in front: keys are refused; the cursor on it: the pointer too.
  session_->xdotool({"windowactivate", "--sync", std::to_string(other)});
  ASSERT_TRUE(eventually([&] { return guest_input_policy::is_foreground(other); }));
  EXPECT_FALSE(input::confined_keyboard_allowed(c));
  session_->xdotool({"windowmove", "--sync", std::to_string(other), std::to_string(moved->x),
                     std::to_string(moved->y)});
  session_->xdotool(
      {"mousemove", "--sync", std::to_string(moved->x + 20), std::to_string(moved->y + 20)});
  EXPECT_TRUE(eventually([&] { return !input::confined_pointer_inside(c); }));
  session_->xdotool({"windowactivate", "--sync", std::to_string(shared)});
  EXPECT_TRUE(eventually([&] { return input::confined_pointer_inside(c); }));

  // Resized: the source's bounds are unknown until the viewer describes it again.
  session_->xdotool({"windowsize", "--sync", std::to_string(shared), "320", "200"});
  ASSERT_TRUE(wait_for_bounds(shared, {-1, -1, 320, 200}));
  state = input::guest_control_state(*in);
  EXPECT_EQ(state.reason, 1);
  EXPECT_FALSE(state.bounds_known);
  EXPECT_FALSE(input::confined_keyboard_allowed(c));
  EXPECT_FALSE(input::confined_pointer_inside(c));

  const auto resized = guest_input_policy::window_bounds(shared);
  input::set_guest_confinement({true, shared, resized});
  EXPECT_NE(input::guest_source_generation(), generation);
  EXPECT_TRUE(input::guest_control_state(*in).bounds_known);

  // Minimised: unknown again.
  session_->xdotool({"windowminimize", "--sync", std::to_string(shared)});
  ASSERT_TRUE(eventually([&] { return !guest_input_policy::window_bounds(shared); }));
  EXPECT_EQ(input::guest_control_state(*in).reason, 1);
}

} // namespace
