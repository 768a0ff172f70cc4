// Input from a real window under a private X server: keys typed into it, the pointer moved,
// clicked and wheeled over it (XTest), and the Ctrl+Alt+Shift combinations that act on the
// window (capture, mouse mode, region lock, show mouse, keyboard grab) reaching the window
// system. What the handler hands the window to send is checked.

#include "window_driver.h"

#include <AppKit/NSCursor.h>
#include <AppKit/NSWindow.h>
#include <CoreGraphics/CGRemoteOperation.h>
#include <Metal/macsim_gl_worker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "x_session.h"

namespace kp_input_tests {
namespace {

namespace kh = kp_input::handler;

struct Desktop {
  Desktop() : x{{.width = 1280, .height = 720}} {
    if (x.ok()) x.use_as_default();
  }
  tf::testsupport::x_session_t x;
  macsim::mtl::workers_ended_guard_t workers_ended;
};

kh::Config stream_config(bool absolute) {
  kh::Config c;
  c.stream_width = 1920;
  c.stream_height = 1080;
  c.absolute_mouse_mode = absolute;
  return c;
}

// Gives the window the keyboard and waits until the loop has seen it.
void focus(const tf::testsupport::x_session_t& x, WindowDriver& d) {
  const std::string id = std::to_string(d.x11_window());
  for (int i = 0; i < 100; ++i) {
    x.xdotool({"windowactivate", "--sync", id});
    bool focused = false;
    d.on_loop([&](kh::InputHandler&, kh::Platform& p) { focused = p.has_focus; });
    if (focused) return;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "the window never got the focus";
}

bool logged(const Recorded& r, const std::string& line) {
  return std::find(r.lines.begin(), r.lines.end(), line) != r.lines.end();
}

std::vector<std::pair<std::uint16_t, std::uint8_t>> key_codes(const Recorded& r) {
  std::vector<std::pair<std::uint16_t, std::uint8_t>> out;
  for (const auto& k : of_kind<ev::KeyEvent>(r.sent)) out.emplace_back(k.key_code, k.action);
  return out;
}

void run(WindowDriver::Options options, const std::function<void(WindowDriver&)>& script) {
  WindowDriver driver(std::move(options));
  std::string error;
  ASSERT_TRUE(driver.run(script, &error)) << error;
}

TEST(WindowInput, TypedKeysReachTheHandlerAsVirtualKeys) {
  Desktop desk;
  ASSERT_TRUE(desk.x.ok()) << desk.x.error();
  run({.config = stream_config(false)}, [&](WindowDriver& d) {
    focus(desk.x, d);
    d.clear();
    ASSERT_EQ(desk.x.xdotool({"key", "a", "shift+b", "Return", "KP_Enter", "Left"}).status, 0);
    ASSERT_TRUE(d.wait_for([](const Recorded& r) { return of_kind<ev::KeyEvent>(r.sent).size() >= 12; }));
    const auto keys = of_kind<ev::KeyEvent>(d.recorded().sent);
    struct Want {
      std::uint16_t code;
      std::uint8_t action, modifiers;
    };
    const Want want[] = {
        {0x8041, 0, 0},    {0x8041, 1, 0},                        // a
        {0x80A0, 0, 0x01}, {0x8042, 0, 0x01}, {0x80A0, 1, 0},    // shift+b
        {0x8042, 1, 0},    {0x800D, 0, 0},    {0x800D, 1, 0},    // Return
        {0x800D, 0, 0x10}, {0x800D, 1, 0x10},                    // keypad Enter: extended
        {0x8025, 0, 0x10}, {0x8025, 1, 0x10},                    // Left
    };
    ASSERT_EQ(keys.size(), std::size(want));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].key_code, want[i].code) << i;
      EXPECT_EQ(keys[i].action, want[i].action) << i;
      EXPECT_EQ(keys[i].modifiers, want[i].modifiers) << i;
    }
    // A shifted symbol is its key with Shift held.
    d.clear();
    ASSERT_EQ(desk.x.xdotool({"key", "exclam"}).status, 0);
    ASSERT_TRUE(d.wait_for([](const Recorded& r) {
      const auto k = of_kind<ev::KeyEvent>(r.sent);
      return std::any_of(k.begin(), k.end(), [](const ev::KeyEvent& e) {
        return e.key_code == 0x8031 && e.action == 0 && e.modifiers == 0x01;
      });
    }));
  });
}

TEST(WindowInput, CaptureComboDetachesTheCursorAndMotionIsSummed) {
  Desktop desk;
  ASSERT_TRUE(desk.x.ok()) << desk.x.error();
  run({.config = stream_config(false)}, [&](WindowDriver& d) {
    focus(desk.x, d);
    d.clear();
    ASSERT_EQ(desk.x.xdotool({"key", "ctrl+alt+shift+z"}).status, 0);
    ASSERT_TRUE(d.wait_for([](const Recorded& r) { return logged(r, "Raising 3 keys"); }));
    bool relative = false, shared = false;
    d.on_loop([&](kh::InputHandler&, kh::Platform& p) {
      relative = p.mac_pointer->relative();
      shared = p.relative_mode;
    });
    EXPECT_TRUE(relative);
    EXPECT_TRUE(shared);
    EXPECT_TRUE(macsim::cg::mouse_detached());
    EXPECT_TRUE(NSCursor::macsim_isHidden());
    // The combination's own key is never pressed on the host; the modifiers held before it
    // are let go there at once, in the order they went down.
    ASSERT_TRUE(d.wait_for([](const Recorded& r) { return key_codes(r).size() >= 6; }));
    const auto codes = key_codes(d.recorded());
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> first{
        {0x80A2, 0}, {0x80A4, 0}, {0x80A0, 0}, {0x80A2, 1}, {0x80A4, 1}, {0x80A0, 1}};
    EXPECT_EQ(std::vector(codes.begin(), codes.begin() + 6), first);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), std::pair<std::uint16_t, std::uint8_t>{0x805A, 0}), 0);

    d.clear();
    ASSERT_EQ(desk.x.xdotool({"mousemove_relative", "--", "10", "5"}).status, 0);
    ASSERT_EQ(desk.x.xdotool({"mousemove_relative", "--", "-4", "7"}).status, 0);
    auto summed = [](const Recorded& r) {
      int dx = 0, dy = 0;
      for (const auto& m : of_kind<ev::MouseMoveEvent>(r.sent)) {
        dx += m.dx;
        dy += m.dy;
      }
      return std::pair{dx, dy};
    };
    EXPECT_TRUE(d.wait_for([&](const Recorded& r) { return summed(r) == std::pair{6, 12}; }))
        << summed(d.recorded()).first << "," << summed(d.recorded()).second;

    ASSERT_EQ(desk.x.xdotool({"key", "ctrl+alt+shift+z"}).status, 0);
    ASSERT_TRUE(d.wait_for([](const Recorded& r) {
      return std::count(r.lines.begin(), r.lines.end(), "Detected mouse capture toggle combo") == 1 &&
             logged(r, "Raising 3 keys");
    }));
    d.on_loop([&](kh::InputHandler&, kh::Platform& p) { relative = p.mac_pointer->relative(); });
    EXPECT_FALSE(relative);
    EXPECT_FALSE(macsim::cg::mouse_detached());
    EXPECT_FALSE(NSCursor::macsim_isHidden());
    d.clear();
    ASSERT_EQ(desk.x.xdotool({"mousemove_relative", "--", "10", "5"}).status, 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(of_kind<ev::MouseMoveEvent>(d.recorded().sent).empty());
  });
}

TEST(WindowInput, RefusedRelativeModeFallsBackToCapture) {
  Desktop desk;
  ASSERT_TRUE(desk.x.ok()) << desk.x.error();
  run({.config = stream_config(false)}, [&](WindowDriver& d) {
    focus(desk.x, d);
    macsim::cg::set_association_fails(true);
    bool relative = true, captured = false;
    d.on_loop([&](kh::InputHandler& h, kh::Platform& p) {
      h.set_capture_active(p, true);
      relative = p.mac_pointer->relative();
      captured = h.capture_active();
    });
    macsim::cg::set_association_fails(false);
    EXPECT_FALSE(relative);
    EXPECT_TRUE(captured);
    EXPECT_TRUE(logged(d.recorded(), "CGAssociateMouseAndMouseCursorPosition() failed: 1004"));
    // The window system reports the warp to the middle as motion of its own; let it pass.
    std::this_thread::sleep_for(300ms);
    d.clear();
    ASSERT_EQ(desk.x.xdotool({"mousemove_relative", "--", "9", "0"}).status, 0);

    EXPECT_TRUE(d.wait_for([](const Recorded& r) {
      int dx = 0;
      for (const auto& m : of_kind<ev::MouseMoveEvent>(r.sent)) dx += m.dx;
      return dx == 9;
    }));
  });
}

TEST(WindowInput, AbsoluteModeClicksWheelAndDragsOverTheVideo) {
  Desktop desk;
  ASSERT_TRUE(desk.x.ok()) << desk.x.error();
  // 1920 x 1080 in 640 x 480: the video is 640 x 360 from y = 60.
  run({.config = stream_config(true)}, [&](WindowDriver& d) {
    const std::string id = std::to_string(d.x11_window());
    focus(desk.x, d);
    ASSERT_EQ(desk.x.xdotool({"mousemove", "--window", id, "320", "240"}).status, 0);
    d.clear();
    d.on_loop([](kh::InputHandler& h, kh::Platform& p) { h.set_capture_active(p, true); });
    // Capture tells the host where the pointer is at once.
    auto positions = [](const Recorded& r) { return of_kind<ev::MousePositionEvent>(r.sent); };
    ASSERT_TRUE(d.wait_for([&](const Recorded& r) { return !positions(r).empty(); }));
    auto p = positions(d.recorded()).back();
    EXPECT_EQ(std::tuple(p.x, p.y, p.reference_width, p.reference_height), std::tuple(320, 180, 640, 360));
    EXPECT_EQ(d.recorded().client_draws, std::vector<bool>{true});

    d.clear();
    ASSERT_EQ(desk.x.xdotool({"mousemove", "--window", id, "100", "70"}).status, 0);
    ASSERT_TRUE(d.wait_for([&](const Recorded& r) {
      return !positions(r).empty() && positions(r).back().y == 10;
    }));
    d.sync();
    EXPECT_EQ(positions(d.recorded()).back().x, 100);
    EXPECT_FLOAT_EQ(d.recorded().cursor_pointers.back().first, 100.0f / 640.0f);

    // A click and the four wheel directions over the video.
    d.clear();
    ASSERT_EQ(desk.x.xdotool({"click", "1", "click", "4", "click", "5", "click", "6", "click", "7"}).status, 0);
    ASSERT_TRUE(d.wait_for([](const Recorded& r) { return of_kind<ev::HScrollEvent>(r.sent).size() == 2; }));
    auto rec = d.recorded();
    const auto buttons = of_kind<ev::MouseButtonEvent>(rec.sent);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].button, 1);
    EXPECT_EQ(buttons[0].action, 0);
    EXPECT_EQ(buttons[1].button, 1);
    EXPECT_EQ(buttons[1].action, 1);
    const auto v = of_kind<ev::ScrollEvent>(rec.sent);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].amount, 120);  // up
    EXPECT_EQ(v[1].amount, -120); // down
    const auto h = of_kind<ev::HScrollEvent>(rec.sent);
    EXPECT_EQ(h[0].amount, -120); // left
    EXPECT_EQ(h[1].amount, 120);  // right: X button 7 on the host

    // Beside the video: the press stays in the window, its release goes out; no wheel.
    ASSERT_EQ(desk.x.xdotool({"mousemove", "--window", id, "320", "20"}).status, 0);
    std::this_thread::sleep_for(200ms);
    d.clear();
    ASSERT_EQ(desk.x.xdotool({"click", "3", "click", "4"}).status, 0);
    ASSERT_TRUE(d.wait_for([](const Recorded& r) { return !of_kind<ev::MouseButtonEvent>(r.sent).empty(); }));
    std::this_thread::sleep_for(200ms);
    rec = d.recorded();
    ASSERT_EQ(of_kind<ev::MouseButtonEvent>(rec.sent).size(), 1u);
    EXPECT_EQ(of_kind<ev::MouseButtonEvent>(rec.sent)[0].button, 3);
    EXPECT_EQ(of_kind<ev::MouseButtonEvent>(rec.sent)[0].action, 1);
    EXPECT_TRUE(of_kind<ev::ScrollEvent>(rec.sent).empty());

    // A drag that leaves the video keeps reporting, clamped to its edge, until the release.
    ASSERT_EQ(desk.x.xdotool({"mousemove", "--window", id, "320", "240"}).status, 0);
    ASSERT_EQ(desk.x.xdotool({"mousedown", "1"}).status, 0);
    ASSERT_EQ(desk.x.xdotool({"mousemove", "--window", id, "330", "10"}).status, 0);
    ASSERT_TRUE(d.wait_for([&](const Recorded& r) {
      return !positions(r).empty() && positions(r).back().x == 330 && positions(r).back().y == 0;
    }));
    ASSERT_EQ(desk.x.xdotool({"mousemove", "--window", id, "340", "5"}).status, 0);
    ASSERT_TRUE(d.wait_for([&](const Recorded& r) { return positions(r).back().x == 340; }));
    EXPECT_EQ(positions(d.recorded()).back().y, 0);
    ASSERT_EQ(desk.x.xdotool({"mouseup", "1"}).status, 0);
    ASSERT_TRUE(d.wait_for([](const Recorded& r) {
      const auto b = of_kind<ev::MouseButtonEvent>(r.sent);
      return !b.empty() && b.back().button == 1 && b.back().action == 1;
    }));
    // Released outside: the pointer no longer reports there.
    d.clear();
    ASSERT_EQ(desk.x.xdotool({"mousemove", "--window", id, "350", "8"}).status, 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(positions(d.recorded()).empty());
  });
}

TEST(WindowInput, RegionLockShowMouseAndKeyboardGrabCombos) {
  Desktop desk;
  ASSERT_TRUE(desk.x.ok()) << desk.x.error();
  kh::Config config = stream_config(true);
  config.capture_system_keys = 0;
  run({.config = config}, [&](WindowDriver& d) {
    focus(desk.x, d);
    d.on_loop([](kh::InputHandler& h, kh::Platform& p) { h.set_capture_active(p, true); });
    auto combo = [&](const char* keys, const std::string& line) {
      d.clear();
      ASSERT_EQ(desk.x.xdotool({"key", keys}).status, 0);
      ASSERT_TRUE(d.wait_for([&](const Recorded& r) { return logged(r, line); })) << line;
      d.sync(); // the line comes before the combination's effect
    };
    // Another client's grab may reach the server before ours is let go.
    auto becomes_free = [&] {
      for (int i = 0; i < 50; ++i) {
        if (keyboard_free(desk.x.display())) return true;
        std::this_thread::sleep_for(20ms);
      }
      return false;
    };
    // In a window the lock is off until the user asks for it; then the cursor is held to the
    // video, and let go again.
    EXPECT_FALSE(d.ns_window()->macsim_mouseRect());
    combo("ctrl+alt+shift+l", "Detected pointer region lock toggle combo");
    const auto held = d.ns_window()->macsim_mouseRect();
    ASSERT_TRUE(held);
    EXPECT_EQ(std::tuple(held->origin.x, held->origin.y, held->size.width, held->size.height),
              std::tuple(0.0, 60.0, 640.0, 360.0));
    combo("ctrl+alt+shift+l", "Detected pointer region lock toggle combo");
    EXPECT_FALSE(d.ns_window()->macsim_mouseRect());

    // Captured in absolute mode the local cursor hides (the host's is drawn) until show mouse.
    EXPECT_TRUE(NSCursor::macsim_isHidden());
    combo("ctrl+alt+shift+n", "Detected show mouse combo");
    EXPECT_FALSE(NSCursor::macsim_isHidden());
    combo("ctrl+alt+shift+n", "Detected show mouse combo");
    EXPECT_TRUE(NSCursor::macsim_isHidden());

    // Keyboard grab: no other client gets the keyboard while it is on.
    EXPECT_TRUE(becomes_free());
    combo("ctrl+alt+shift+k", "Detected keyboard grab toggle combo");
    bool captured = false;
    d.on_loop([&](kh::InputHandler& h, kh::Platform& p) {
      captured = p.system_keys_captured && h.keyboard_grab_active();
    });
    EXPECT_TRUE(captured);
    EXPECT_FALSE(keyboard_free(desk.x.display()));
    combo("ctrl+alt+shift+k", "Detected keyboard grab toggle combo");
    EXPECT_TRUE(becomes_free());

    // Mouse mode: relative now, so the cursor is detached.
    combo("ctrl+alt+shift+a", "Detected mouse mode toggle combo");
    EXPECT_TRUE(macsim::cg::mouse_detached());
    bool absolute = true;
    d.on_loop([&](kh::InputHandler& h, kh::Platform&) { absolute = h.config().absolute_mouse_mode; });
    EXPECT_FALSE(absolute);
    // Relative mode keeps the cursor hidden: show mouse refuses.
    combo("ctrl+alt+shift+n", "Cursor can only be shown in remote desktop mouse mode");
  });
  EXPECT_FALSE(macsim::cg::mouse_detached()); // the session's stop let it go
}

TEST(WindowInput, ClipboardComboAndFocusLoss) {
  Desktop desk;
  ASSERT_TRUE(desk.x.ok()) << desk.x.error();
  // Another program owns the desktop's clipboard, with Windows line ends and a lone CR.
  const std::string file = ::testing::TempDir() + "kp_input_clipboard.txt";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("first line\r\nsecond\rthird \xC3\xA9", f);
    std::fclose(f);
  }
  ASSERT_GT(desk.x.spawn({"xclip", "-quiet", "-selection", "clipboard", "-i", file}), 0);
  run({.config = stream_config(false)}, [&](WindowDriver& d) {
    focus(desk.x, d);
    d.clear();
    for (int i = 0; i < 50; ++i) {
      if (desk.x.run({"xclip", "-o", "-selection", "clipboard"}).status == 0) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(desk.x.xdotool({"key", "ctrl+alt+shift+i"}).status, 0);
    ASSERT_TRUE(d.wait_for([](const Recorded& r) { return !of_kind<ev::TextEvent>(r.sent).empty(); }));
    const auto rec = d.recorded();
    EXPECT_EQ(of_kind<ev::TextEvent>(rec.sent)[0].utf8, "first line\nsecond\rthird \xC3\xA9");
    EXPECT_TRUE(logged(rec, "Raising 3 keys"));

    // A key held when the window loses the focus is let go on the host.
    using Code = std::pair<std::uint16_t, std::uint8_t>;
    auto has = [](const Recorded& r, Code c) {
      const auto k = key_codes(r);
      return std::find(k.begin(), k.end(), c) != k.end();
    };
    std::this_thread::sleep_for(200ms); // the combination's own key-ups
    d.clear();
    ASSERT_EQ(desk.x.xdotool({"keydown", "a"}).status, 0);
    ASSERT_TRUE(d.wait_for([&](const Recorded& r) { return has(r, {0x8041, 0}); }));
    EXPECT_FALSE(has(d.recorded(), {0x8041, 1}));
    const auto other = desk.x.create_window({.x = 900, .y = 400, .width = 100, .height = 100, .title = "other"});
    ASSERT_NE(other, 0u);
    desk.x.xdotool({"windowactivate", "--sync", std::to_string(other)});
    EXPECT_TRUE(d.wait_for([&](const Recorded& r) { return has(r, {0x8041, 1}); }));
    desk.x.xdotool({"keyup", "a"});
  });
}

} // namespace
} // namespace kp_input_tests
