// Input rights and the fixed guest rules: normalisation, releases on loss, the gamepad limit
// with the keyboard gamepad, the own-program block (also against real windows under Xvfb),
// blocked system keys, the reset of a leaving client, and the guests that outlive the last
// player session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "config/config.h"
#include "input/guest_input_policy.h"
#include "input/input_confinement.h"
#include "input/tests/input_test_support.h"
#include "testing/log_capture.h"
#include "ovk/macos/coregraphics_kbm.h"
#include "ovk/macos/gamepad_broker_client.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using strings_t = std::vector<std::string>;

std::vector<std::uint8_t> arrival(std::uint8_t n) {
  return test::packet_builder_t{0x55000004, 12}.u8(n).u8(0).le16(0).le32(0).build();
}
std::vector<std::uint8_t> text(const std::string& utf8) {
  auto builder = test::packet_builder_t{23, static_cast<std::uint32_t>(4 + utf8.size())};
  for (char c : utf8) {
    builder.u8(static_cast<std::uint8_t>(c));
  }
  return builder.build();
}

// Also keeps the gamepad touch records, whose event type the call text leaves out.
class touch_backend_t : public test::recording_backend_t {
public:
  std::vector<platf::gamepad_touch_t> pad_touches;
  void gamepad_touch(const platf::gamepad_touch_t& t) override {
    pad_touches.push_back(t);
    recording_backend_t::gamepad_touch(t);
  }
};

class input_permissions : public ::testing::Test {
protected:
  void SetUp() override {
    saved_config_ = config::input;
    saved_front_hook_ = input::confinement_platform().tallowfen_in_front;
    config::input.controller = true;
    config::input.gamepad_driver = "";
    config::input.keyboard = true;
    config::input.mouse = true;
    config::input.key_repeat_delay = 0ms;
    config::input.back_button_timeout = -1ms;
    config::input.high_resolution_scrolling = true;
    set_product_in_front(false);
    backend = std::make_shared<touch_backend_t>();
    previous_backend_ = platf::set_input_backend(backend);
    guard_ = input::init();
    mail = std::make_shared<safe::mail_raw_t>();
  }

  void TearDown() override {
    input::terminate_gamepads();
    drain();
    guard_.reset();
    platf::set_input_backend(previous_backend_);
    while (task_pool.next()) {
      std::this_thread::sleep_until(*task_pool.next());
      drain();
    }
    input::confinement_platform().tallowfen_in_front = saved_front_hook_;
    config::input = saved_config_;
  }

  void set_product_in_front(bool in_front) {
    input::confinement_platform().tallowfen_in_front = [in_front] { return in_front; };
  }

  int drain() {
    int ran = 0;
    while (auto task = task_pool.pop()) {
      (*task)->run();
      ++ran;
    }
    return ran;
  }

  // Runs the delayed tasks until the condition holds (or none is left).
  void run_delayed_until(const std::function<bool()>& done) {
    while (!done() && task_pool.next()) {
      std::this_thread::sleep_until(*task_pool.next());
      drain();
    }
  }

  std::shared_ptr<input::input_t> client(std::string key, std::uint32_t permissions) {
    return input::alloc(mail, std::move(key), permissions, "");
  }

  void send(std::shared_ptr<input::input_t>& in, std::vector<std::uint8_t> packet) {
    input::passthrough(in, std::move(packet));
    drain();
  }

  strings_t calls_starting(std::initializer_list<std::string_view> prefixes) {
    strings_t out;
    for (auto& call : backend->take()) {
      for (auto prefix : prefixes) {
        if (call.starts_with(prefix)) {
          out.push_back(call);
          break;
        }
      }
    }
    return out;
  }

  static std::string neutral(int slot) {
    return "pad " + std::to_string(slot) + " buttons 0 lt 0 lx 0";
  }
  static std::string freed(int slot) { return "free_gamepad " + std::to_string(slot); }

  bool registered(std::string_view key) {
    auto& state = input::retained_input_state();
    std::lock_guard lg{state.lock};
    return state.inputs.find(key) != state.inputs.end();
  }

  // The input side's end, as at shutdown: the platform handle goes.
  void stop_input() {
    guard_.reset();
    drain();
  }

  std::shared_ptr<touch_backend_t> backend;
  safe::mail_t mail;

private:
  config::input_t saved_config_;
  std::function<bool()> saved_front_hook_;
  std::shared_ptr<platf::input_backend_t> previous_backend_;
  std::unique_ptr<platf::deinit_t> guard_;
};

// --- The permission word ---------------------------------------------------------------------

TEST_F(input_permissions, every_stored_word_is_normalised) {
  struct row_t {
    std::uint32_t given;
    std::uint32_t stored;
  };
  EXPECT_EQ(client("cert-new", 0x1115)->permissions.load(), 0x15u);
  auto in = client("cert-n", 0x04);
  for (const auto row : {row_t{0x115, 0x15}, row_t{0x315, 0x315}, row_t{0x1000, 0},
                         row_t{0x2FF, 0xFF}, row_t{0x33F, 0x33F}}) {
    input::set_permissions(in, row.given);
    EXPECT_EQ(in->permissions.load(), row.stored) << std::hex << row.given;
  }
}

TEST_F(input_permissions, losing_gamepad_rights_frees_the_keyboard_gamepad_then_the_gamepads) {
  auto in = client("cert-r", 0x3D);
  send(in, arrival(0));
  send(in, test::key(true, 0x20)); // SPACE drives the keyboard gamepad's A
  const int pad = in->gamepads[0].id;
  const int kbm = in->keyboard_gamepad.id;
  ASSERT_GE(pad, 0);
  ASSERT_GE(kbm, 0);
  backend->take();

  test::log_capture_t log;
  input::set_permissions(in, 0x11);
  drain();
  EXPECT_TRUE(log.has(info.severity, "Input permissions changed from 0x0000003D to 0x00000011"));
  EXPECT_TRUE(log.has(info.severity, "Removing keyboard gamepad [" + std::to_string(kbm) + "]"));
  // No desktop keys: the keyboard was a controller under 0x3D.
  EXPECT_EQ(backend->take(), (strings_t{neutral(kbm), freed(kbm), neutral(pad), freed(pad)}));
  EXPECT_EQ(in->gamepads[0].id, -1);
  EXPECT_EQ(in->keyboard_gamepad.id, -1);

  input::set_permissions(in, 0x11); // unchanged: no line, no release
  input::set_permissions(in, 0x3D); // gained: nothing to release
  drain();
  EXPECT_EQ(log.count("Input permissions changed"), 2);
  EXPECT_TRUE(backend->take().empty());
}

TEST_F(input_permissions, losing_the_desktop_keyboard_releases_keys_under_their_bound_codes) {
  auto in = client("cert-k", 0x1D);
  send(in, test::key(true, 0x10)); // generic Shift, bound to the left Shift 0xA0
  send(in, test::key(true, 0x41));
  send(in, test::button(true, 1));
  backend->take();
  input::set_permissions(in, 0x15);
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"key 160 up flags 0", "key 65 up flags 0"}));
  EXPECT_TRUE(in->pressed_keys.empty());
  EXPECT_EQ(in->held_modifiers, 0u);
  EXPECT_EQ(in->held_modifier_keys, 0u);

  // Switching the keyboard to a controller takes the desktop keyboard away too.
  input::set_permissions(in, 0x1D);
  send(in, test::key(true, 0x42));
  backend->take();
  input::set_permissions(in, 0x3D);
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"key 66 up flags 0"}));
  // The pointer goes with its own right only.
  input::set_permissions(in, 0x2D);
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"button 1 up"}));
}

// --- Guests' gamepads and the keyboard gamepad -----------------------------------------------

TEST_F(input_permissions, a_guest_holds_at_most_two_gamepads_its_keyboard_gamepad_included) {
  struct row_t {
    std::uint32_t permissions;
    int gamepads;
    bool keyboard_gamepad;
    bool reached;
  };
  auto in = client("cert-limit", 0x04);
  for (const auto row :
       {row_t{0x04, 1, true, true}, row_t{0x04, 1, false, false}, row_t{0x04, 2, false, true},
        row_t{0x04, 0, false, false}, row_t{0x05, 5, true, false}}) {
    in->permissions = row.permissions;
    for (int i = 0; i < row.gamepads; ++i) {
      in->gamepads[static_cast<std::size_t>(i)].id = 10 + i;
    }
    in->keyboard_gamepad.id = row.keyboard_gamepad ? 9 : -1;
    EXPECT_EQ(input::guest_gamepad_limit_reached(*in), row.reached)
        << row.permissions << ' ' << row.gamepads << ' ' << row.keyboard_gamepad;
    for (auto& pad : in->gamepads) {
      pad.id = -1;
    }
    in->keyboard_gamepad.id = -1;
  }
}

TEST_F(input_permissions, a_guest_at_its_limit_gets_a_keyboard_gamepad_once_a_gamepad_goes) {
  auto guest = client("guest:limit", 0x24);
  send(guest, arrival(0));
  send(guest, arrival(1));
  ASSERT_GE(guest->gamepads[1].id, 0);
  test::log_capture_t log;
  send(guest, test::key(true, 0x20));
  send(guest, test::key(false, 0x20));
  EXPECT_EQ(guest->keyboard_gamepad.id, -1);
  EXPECT_FALSE(guest->keyboard_gamepad_unavailable);
  EXPECT_EQ(log.count("keyboard gamepad"), 0);

  send(guest, test::controller(1, 0b01, 0, 0, 0)); // controller 1 unplugged
  ASSERT_EQ(guest->gamepads[1].id, -1);
  send(guest, test::key(true, 0x20));
  const int kbm = guest->keyboard_gamepad.id;
  ASSERT_GE(kbm, 0);
  EXPECT_TRUE(log.has(info.severity, "Created keyboard gamepad [" + std::to_string(kbm) + "]"));
  // A third controller is refused now that the keyboard gamepad counts.
  send(guest, arrival(2));
  EXPECT_EQ(guest->gamepads[2].id, -1);
  EXPECT_TRUE(log.contains("Guest already has 2 virtual gamepads; ignoring controller [2]"));
}

TEST_F(input_permissions, the_keyboard_gamepad_sends_guide_and_misc_for_the_host_only) {
  config::input.kbm_gamepad[0x47] = kbm_gamepad::target_e::guide; // G
  auto guest = client("guest:guide", 0x24);
  auto host = client("cert-guide", 0x25);
  backend->take();
  send(guest, test::key(true, 0x47));
  send(host, test::key(true, 0x47));
  const auto g = std::to_string(guest->keyboard_gamepad.id);
  const auto h = std::to_string(host->keyboard_gamepad.id);
  EXPECT_EQ(calls_starting({"pad "}), (strings_t{"pad " + g + " buttons 0 lt 0 lx 0",
                                                 "pad " + h + " buttons 1024 lt 0 lx 0"}));
  EXPECT_EQ(guest->keyboard_gamepad.last_state.buttonFlags, 0u);
}

TEST_F(input_permissions, without_a_free_slot_the_keyboard_gamepad_warns_once_until_released) {
  std::vector<std::int32_t> taken;
  while (auto slot = input::claim_gamepad_slot()) {
    taken.push_back(*slot);
  }
  auto in = client("cert-full", 0x25);
  test::log_capture_t log;
  for (std::uint8_t vk : {0x20, 0x46, 0x52}) { // SPACE, F, R: all mapped
    send(in, test::key(true, vk));
  }
  EXPECT_EQ(log.count_exact(warning.severity, "No free gamepad slot for the keyboard gamepad"), 1);
  EXPECT_TRUE(in->keyboard_gamepad_unavailable);

  input::reset(in);
  drain();
  EXPECT_FALSE(in->keyboard_gamepad_unavailable);
  input::free_gamepad_slot(taken.back());
  send(in, test::key(true, 0x20));
  EXPECT_EQ(in->keyboard_gamepad.id, taken.back());
  taken.pop_back();
  for (auto slot : taken) {
    input::free_gamepad_slot(slot);
  }
}

// --- The product's own programs --------------------------------------------------------------

TEST(guest_input_policy_names, own_programs_match_whole_names_in_any_case) {
  struct row_t {
    const char* name;
    bool own;
  };
  for (const auto row : {
           row_t{"tallowfen-app.exe", true},
           row_t{"Tallowfen-App.EXE", true},
           row_t{"TALLOWFEN.exe", true},
           row_t{"Brindlow.exe", true},
           row_t{"tallowfen-player.exe", true},
           // This platform's executables.
           row_t{"tallowfen-app", true},
           row_t{"tallowfen-engine", true},
           row_t{"tallowfen-player", true},
           row_t{"kestrove-player", true},
           row_t{"tallowfen-link-client", true},
           row_t{"Tallowfen", true},
           row_t{"Tallowfen Player", true},
           // Whole names only.
           row_t{"brindlow", false},
           row_t{"C:\\Program Files\\Tallowfen\\tallowfen-app.exe", false},
           row_t{"/Applications/tallowfen-app", false},
           row_t{"tallowfen-app2", false},
           row_t{"tallowfen-wt", false},
           row_t{"Finder", false},
           row_t{"", false},
       }) {
    EXPECT_EQ(guest_input_policy::is_tallowfen_program(row.name), row.own) << row.name;
  }
}

TEST(guest_input_policy_front, the_front_program_is_asked_at_most_every_100_ms) {
  int asked = 0;
  std::optional<std::string> front = "tallowfen-app";
  guest_input_policy::front_program_cache_t cache{[&] {
    ++asked;
    return front;
  }};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(cache.in_front(t0));
  front = "Finder";
  EXPECT_TRUE(cache.in_front(t0 + 50ms)); // the cached answer
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(cache.in_front(t0 + 100ms));
  EXPECT_EQ(asked, 2);
  front = std::string{}; // a front application without a name
  EXPECT_FALSE(cache.in_front(t0 + 250ms));
  front = std::nullopt;
  EXPECT_FALSE(cache.in_front(t0 + 400ms));
  EXPECT_EQ(asked, 4);
}

TEST_F(input_permissions, the_own_program_in_front_holds_back_guest_desktop_input_only) {
  auto guest = client("guest:front", 0x1C);
  auto host = client("cert-front", 0x1D);
  send(guest, arrival(0));
  backend->take();
  set_product_in_front(true);
  EXPECT_TRUE(input::tallowfen_blocks(*guest));
  EXPECT_FALSE(input::tallowfen_blocks(*host));
  for (auto packet : {test::key(true, 0x41), test::rel_move(5, 5), test::button(true, 1),
                      test::scroll(120), text("hi")}) {
    send(guest, packet);
  }
  send(guest, test::controller(0, 1, 0x1000, 0, 0)); // gamepads are not held back
  send(host, test::key(true, 0x42));
  EXPECT_EQ(backend->take(),
            (strings_t{"pad " + std::to_string(guest->gamepads[0].id) + " buttons 4096 lt 0 lx 0",
                       "key 66 down flags 0"}));

  set_product_in_front(false);
  send(guest, test::key(true, 0x41));
  EXPECT_EQ(backend->take(), (strings_t{"key 65 down flags 0"}));
}

// --- System keys -----------------------------------------------------------------------------

TEST(guest_input_policy_keys, system_combinations_are_blocked) {
  struct row_t {
    std::uint8_t vk;
    bool ctrl;
    bool alt;
    bool blocked;
  };
  using guest_input_policy::key_blocked;
  for (const auto row : {
           row_t{0x09, false, false, false}, row_t{0x09, false, true, true},
           row_t{0x09, true, false, false},  row_t{0x73, false, true, true},
           row_t{0x73, true, false, false},  row_t{0x1B, false, false, false},
           row_t{0x1B, true, false, true},   row_t{0x1B, false, true, true},
           row_t{0x23, true, false, false},  row_t{0x23, true, true, true},
           row_t{0x2E, true, false, false},  row_t{0x2E, true, true, true},
           row_t{0x6E, false, true, false},  row_t{0x6E, true, true, true},
           row_t{0x5B, false, false, true},  row_t{0x5C, false, false, true},
           row_t{0x5D, false, false, true}, // ContextMenu: a Command key here
           row_t{0x41, true, true, false},   row_t{0x2E, false, false, false},
       }) {
    EXPECT_EQ(key_blocked(row.vk, row.ctrl, row.alt), row.blocked)
        << std::hex << int{row.vk} << ' ' << row.ctrl << row.alt;
  }
}

TEST(guest_input_policy_keys, every_code_that_reaches_a_command_key_is_blocked) {
  constexpr std::int32_t right_command = 54;
  constexpr std::int32_t left_command = 55;
  int command_codes = 0;
  for (int vk = 0; vk < 256; ++vk) {
    const auto mac = ovk::detail::macos::mac_key_code(static_cast<std::uint16_t>(vk));
    if (mac && (*mac == left_command || *mac == right_command)) {
      ++command_codes;
      EXPECT_TRUE(guest_input_policy::key_blocked(static_cast<std::uint8_t>(vk), false, false))
          << std::hex << vk;
    }
  }
  EXPECT_EQ(command_codes, 3);
}

TEST_F(input_permissions, guests_cannot_send_system_keys_under_any_code) {
  auto guest = client("guest:keys", 0x08);
  test::log_capture_t log;
  send(guest, test::key(true, 0x5D)); // a browser's ContextMenu
  send(guest, test::key(true, 0x12)); // Alt, then Tab
  send(guest, test::key(true, 0x09));
  send(guest, test::key(false, 0x12));
  send(guest, test::key(true, 0x09)); // Tab alone passes
  EXPECT_EQ(backend->take(),
            (strings_t{"key 164 down flags 0", "key 164 up flags 0", "key 9 down flags 0"}));
  EXPECT_TRUE(log.contains("Blocked guest system key 0x5D"));
  EXPECT_TRUE(log.contains("Blocked guest system key 0x09"));

  // With the right Alt bound to the Windows key, a guest's right Alt is a system key too;
  // the host's own client keeps it.
  config::input.key_rightalt_to_key_win = true;
  config::input.keybindings[0xA5] = 0x5B;
  send(guest, test::key(true, 0xA5));
  auto host = client("cert-keys", 0x09);
  send(host, test::key(true, 0x5D));
  EXPECT_EQ(backend->take(), (strings_t{"key 93 down flags 0"}));
}

// --- Releases and reset ----------------------------------------------------------------------

TEST_F(input_permissions, a_reset_neutralises_gamepads_and_frees_only_the_keyboard_gamepad) {
  auto in = client("cert-reset", 0x35);
  send(in, arrival(0));
  send(in, arrival(1));
  send(in, test::controller(0, 0b11, 0x1000, 200, 3000));
  send(in, test::key(true, 0x20));
  const int a = in->gamepads[0].id;
  const int b = in->gamepads[1].id;
  const int kbm = in->keyboard_gamepad.id;
  ASSERT_GE(kbm, 0);
  backend->take();
  backend->pad_touches.clear();

  input::reset(in);
  drain();
  EXPECT_EQ(calls_starting({"pad ", "pad_touch ", "free_gamepad"}),
            (strings_t{neutral(a), "pad_touch " + std::to_string(a) + " 0", neutral(b),
                       "pad_touch " + std::to_string(b) + " 0", neutral(kbm), freed(kbm)}));
  ASSERT_EQ(backend->pad_touches.size(), 2u);
  for (const auto& lift : backend->pad_touches) {
    EXPECT_EQ(lift.eventType, 7);
  }
  EXPECT_EQ(backend->pad_touches[1].id.controllerNumber, 1);
  EXPECT_EQ(in->gamepads[0].id, a); // the gamepads stay
  EXPECT_EQ(in->gamepads[1].id, b);
  EXPECT_EQ(in->gamepads[0].last_state, platf::gamepad_state_t{});
  EXPECT_EQ(in->keyboard_gamepad.id, -1);
}

TEST_F(input_permissions, a_reset_lets_go_of_a_waiting_left_release_and_stops_the_key_repeat) {
  config::input.key_repeat_delay = 60s;
  auto in = client("guest:leaving", 0x18);
  input::passthrough(in, test::key(true, 0x41)); // its repeat waits a minute
  input::passthrough(in, test::button(true, 1));
  input::passthrough(in, test::button(false, 1)); // an absolute pointer's left release waits
  (*task_pool.pop())->run();                      // the packets only, not the waiting release
  EXPECT_EQ(backend->take(), (strings_t{"key 65 down flags 0", "button 1 down"}));
  input::reset(in);
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"button 1 up", "key 65 up flags 0"}));
  EXPECT_FALSE(task_pool.next()); // neither the repeat nor the release is left waiting
}

TEST_F(input_permissions, releasing_the_pointer_without_a_contact_keeps_the_contact_anchors) {
  auto in = client("cert-pointer", 0x10);
  send(in, test::button(true, 2));
  in->vscroll_remainder = 60;
  in->hscroll_remainder = -60;
  in->touch_target = input::input_t::pointer_target_t{{}, 0.5f, 0.5f};
  backend->take();
  input::release_pointer_input(*in);
  EXPECT_EQ(backend->take(), (strings_t{"button 2 up"}));
  EXPECT_EQ(in->vscroll_remainder, 0);
  EXPECT_EQ(in->hscroll_remainder, 0);
  EXPECT_TRUE(in->touch_target.has_value());
  input::release_pointer_input(*in); // nothing held: nothing sent
  EXPECT_TRUE(backend->take().empty());
}

TEST_F(input_permissions, a_refresh_lets_go_of_everything_held_then_makes_the_devices_anew) {
  config::input.key_repeat_delay = 60s;
  // Guests: a host client's pointer nudge would wait among the delayed tasks.
  auto a = client("guest:refresh-a", 0x1C);
  auto b = client("guest:refresh-b", 0x1C);
  send(a, test::key(true, 0x10)); // bound to the left Shift 0xA0
  send(a, test::key(true, 0x41, 0x01)); // its repeat waits a minute
  send(a, test::button(true, 3));
  send(b, test::button(true, 1));
  send(b, test::key(true, 0x42));
  backend->take();

  input::refresh_virtual_input();
  drain();
  auto calls = backend->take();
  ASSERT_EQ(calls.size(), 7u);
  // The buttons by number, the keys in the table's own order, then the devices.
  EXPECT_EQ(strings_t(calls.begin(), calls.begin() + 2), (strings_t{"button 1 up", "button 3 up"}));
  strings_t keys(calls.begin() + 2, calls.begin() + 5);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (strings_t{"key 160 up flags 0", "key 65 up flags 1", "key 66 up flags 0"}));
  EXPECT_EQ(strings_t(calls.begin() + 5, calls.end()),
            (strings_t{"refresh_keyboard", "refresh_mouse"}));
  EXPECT_FALSE(task_pool.next()); // no repeat left waiting

  // The clients still list what they pressed; letting go of it sends nothing more.
  EXPECT_EQ(a->pressed_keys.size(), 2u);
  send(a, test::key(false, 0x41, 0x01));
  send(b, test::button(false, 1));
  input::reset(a);
  input::reset(b);
  drain();
  EXPECT_TRUE(calls_starting({"key ", "button "}).empty());

  // Pressed again, a key goes down as a fresh press.
  config::input.key_repeat_delay = 0ms;
  send(b, test::key(true, 0x42));
  EXPECT_EQ(calls_starting({"key "}), (strings_t{"key 66 down flags 0"}));
}

TEST_F(input_permissions, a_refresh_without_an_input_side_does_nothing) {
  auto in = client("cert-refresh-gone", 0x1D);
  send(in, test::button(true, 1));
  backend->take();
  stop_input(); // the button stays down in the table, with no platform handle to release it
  input::refresh_virtual_input();
  drain();
  EXPECT_TRUE(backend->take().empty());
}

TEST_F(input_permissions, the_last_player_session_leaves_connected_guests_registered) {
  auto player = client("cert-player", 0x1D);
  send(player, arrival(0));
  auto guest = client("guest:stays", 0x1C);
  send(guest, arrival(0));
  send(guest, test::key(true, 0x41));
  {
    auto left = client("guest:left", 0x04); // gone; only the registry keeps it
    send(left, arrival(0));
  }
  const int guest_pad = guest->gamepads[0].id;
  const int player_pad = player->gamepads[0].id;
  backend->take();

  input::terminate_gamepads();
  drain();
  EXPECT_FALSE(registered("cert-player"));
  EXPECT_FALSE(registered("guest:left"));
  EXPECT_TRUE(registered("guest:stays"));
  EXPECT_EQ(player->gamepads[0].id, -1);
  EXPECT_EQ(guest->gamepads[0].id, guest_pad);
  const auto calls = backend->take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), freed(guest_pad)), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), freed(player_pad)), 1);

  // Passes over all guests still reach it, so its held key is not left down.
  {
    const auto guests = input::guest_inputs();
    ASSERT_EQ(guests.size(), 1u);
    EXPECT_EQ(guests[0], guest);
    input::release_desktop_keys(*guests[0]);
    EXPECT_EQ(backend->take(), (strings_t{"key 65 up flags 0"}));
  }

  // When the guest has gone as well, it is released with the rest.
  input::reset(guest);
  guest.reset();
  input::terminate_gamepads();
  drain();
  EXPECT_FALSE(registered("guest:stays"));
}

// --- The input worker never waits long -------------------------------------------------------

TEST_F(input_permissions, the_guide_press_for_a_long_back_press_ends_in_a_task_of_its_own) {
  config::input.back_button_timeout = 0ms;
  auto in = client("cert-back", 0x15);
  send(in, arrival(0));
  const auto pad = "pad " + std::to_string(in->gamepads[0].id);
  backend->take();
  send(in, test::controller(0, 1, 0x0020, 0, 0)); // the packet, then the due timeout
  EXPECT_EQ(calls_starting({"pad "}),
            (strings_t{pad + " buttons 32 lt 0 lx 0", pad + " buttons 0 lt 0 lx 0",
                       pad + " buttons 1024 lt 0 lx 0"}));
  ASSERT_TRUE(in->gamepads[0].guide_release_task.has_value());
  // Packets meanwhile keep the guide pressed for its whole time, and back released.
  send(in, test::controller(0, 1, 0x0020 | 0x1000, 0, 0));
  EXPECT_EQ(calls_starting({"pad "}), (strings_t{pad + " buttons 5120 lt 0 lx 0"}));
  run_delayed_until([&] { return !in->gamepads[0].guide_release_task; });
  EXPECT_EQ(calls_starting({"pad "}), (strings_t{pad + " buttons 4096 lt 0 lx 0"}));

  // A gamepad freed during the press takes its pending release with it.
  send(in, test::controller(0, 1, 0, 0, 0));
  send(in, test::controller(0, 1, 0x0020, 0, 0));
  ASSERT_TRUE(in->gamepads[0].guide_release_task.has_value());
  input::set_permissions(in, 0x11);
  drain();
  EXPECT_FALSE(in->gamepads[0].guide_release_task.has_value());
}

TEST(gamepad_broker_limits, no_broker_request_can_hold_the_input_worker_for_seconds) {
  const ovk::detail::macos_broker::Settings defaults;
  EXPECT_LE(defaults.send_timeout, 1s);
  EXPECT_LE(defaults.create_timeout, 1s);
  EXPECT_LE(defaults.report_timeout, 1s);
}

// --- The own-program block against real windows ----------------------------------------------

class own_program_in_front : public input_permissions {
protected:
  void SetUp() override {
    input_permissions::SetUp();
    session_ = std::make_unique<tf::testsupport::x_session_t>();
    ASSERT_TRUE(session_->ok()) << session_->error();
    session_->use_as_default();
    // The real question: which program owns the active window.
    input::confinement_platform().tallowfen_in_front = guest_input_policy::tallowfen_in_front;
    folder_ = std::filesystem::path{::testing::TempDir()} /
              ("own_programs_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    session_.reset();
    std::filesystem::remove_all(folder_);
    input_permissions::TearDown();
  }

  // A window of a program with that file name; its id, or empty.
  std::string open_window(const std::string& program, const std::string& title) {
    auto path = std::filesystem::path{TF_WINDOW_HELPER};
    if (!program.empty()) {
      path = folder_ / program;
      std::filesystem::copy_file(TF_WINDOW_HELPER, path,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    if (session_->spawn({path.string(), "--title", title, "--geometry", "300x200+50+50"}) <= 0) {
      return {};
    }
    auto found = session_->xdotool({"search", "--sync", "--name", "^" + title + "$"}).output;
    return found.substr(0, found.find('\n'));
  }

  bool activate_until(const std::string& window, bool in_front) {
    session_->xdotool({"windowactivate", "--sync", window});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (guest_input_policy::tallowfen_in_front() == in_front) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

private:
  std::unique_ptr<tf::testsupport::x_session_t> session_;
  std::filesystem::path folder_;
};

TEST_F(own_program_in_front, the_desktop_app_or_a_player_in_front_stops_guest_keys) {
  const auto app = open_window("tallowfen-app", "app");
  const auto player = open_window("tallowfen-player", "player"); // longer than a comm name
  const auto other = open_window("", "game");
  ASSERT_FALSE(app.empty());
  ASSERT_FALSE(player.empty());
  ASSERT_FALSE(other.empty());
  auto guest = client("guest:x", 0x08);
  auto host = client("cert-x", 0x09);

  ASSERT_TRUE(activate_until(app, true));
  send(guest, test::key(true, 0x41));
  send(host, test::key(true, 0x42));
  EXPECT_EQ(calls_starting({"key "}), (strings_t{"key 66 down flags 0"}));

  ASSERT_TRUE(activate_until(other, false));
  send(guest, test::key(true, 0x43));
  EXPECT_EQ(calls_starting({"key "}), (strings_t{"key 67 down flags 0"}));

  ASSERT_TRUE(activate_until(player, true));
  send(guest, test::key(true, 0x44));
  EXPECT_TRUE(calls_starting({"key "}).empty());
}

} // namespace
