// The window's input rules without a window system: the way out to the host (inputs kept
// local, numbering, counting), the coach's rectangles, key codes and the ISO swap, and window
// events turned into input (locks, modifier sides, the click that captures, wheel units,
// touch as touch or as a mouse).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "fake_window.h"
#include "input_events.h"
#include "kp_window/window_events.h"
#include "kp_window/window_platform.h"

using namespace kestrove_player;
using namespace std::chrono_literals;
namespace shell = macsim::shell;
namespace we = shell::window_event;
namespace ev = gs_input::stream;
using kp_window_tests::FakeWindow;

namespace {

class SentRecorder final : public input::InputTarget {
public:
  void send(ev::InputEvent event) override { sent.push_back(std::move(event)); }
  void mark(std::uint32_t number) override { marks.push_back(number); }
  std::vector<ev::InputEvent> sent;
  std::vector<std::uint32_t> marks;
};

using kp_window_tests::of_kind;

// The window, handler, platform and event state of one stream, as the input session holds them.
struct Rig {
  explicit Rig(std::uint32_t host_features = 0, bool absolute = false, double scale = 1.0) {
    window.scale = scale;
    kp_input::handler::Config config;
    config.stream_width = 1000;
    config.stream_height = 600;
    config.absolute_mouse_mode = absolute;
    handler = std::make_unique<kp_input::handler::InputHandler>(config, 0);
    handler->set_clock([this] { return clock; });
    input::WindowPlatform::Parts parts;
    parts.window = &window;
    parts.target = target;
    platform = std::make_unique<input::WindowPlatform>(parts);
    platform->scale_factor = scale;
    events = std::make_unique<input::WindowEvents>(scale);
    features = host_features;
    event(we::Resized{window.width, window.height});
  }
  input::WindowEvents::Context context() {
    return {window, *handler, *platform, &pointer, features, false, [this] { ++cursor_updates; }, {}};
  }
  void event(const shell::WindowEvent& e) {
    auto c = context();
    events->event(c, e);
  }
  void key(std::uint32_t usage, bool pressed, std::uint32_t code = 0) {
    event(we::KeyboardInput{usage, pressed, false, code ? code : (0x40000000u | usage)});
  }
  void capture() {
    handler->set_capture_active(*platform, true);
  }
  void run_timers() {
    auto c = context();
    while (auto t = handler->take_due_timer(clock)) {
      if (t->kind == input::long_press_timer) events->long_press(c);
    }
  }

  FakeWindow window;
  std::shared_ptr<SentRecorder> target = std::make_shared<SentRecorder>();
  std::unique_ptr<kp_input::handler::InputHandler> handler;
  std::unique_ptr<input::WindowPlatform> platform;
  std::unique_ptr<input::WindowEvents> events;
  input::PointerShare pointer;
  std::uint32_t features = 0;
  std::uint32_t clock = 1000;
  int cursor_updates = 0;
};

} // namespace

TEST(WindowPlatform, SwitchedOffInputsStayLocalUncountedAndUnnumbered) {
  FakeWindow window;
  auto target = std::make_shared<SentRecorder>();
  input::WindowPlatform p({&window, target, nullptr, {}, {}});
  p.numbering = true;
  p.inputs_off = input::inputs_off::mouse_and_keys;
  p.send(ev::TextEvent{"pasted text"});
  p.send(ev::KeyEvent{0x41, 0, 0, 0});
  p.send(ev::GamepadStateEvent{});
  EXPECT_EQ(target->sent.size(), 1u);
  EXPECT_EQ(p.last_input_number, 1u);
  EXPECT_EQ(p.counts_text(), "{\"gamepad\": 1}");
  p.inputs_off = input::inputs_off::controller;
  p.send(ev::GamepadArrivalEvent{});
  p.send(ev::GamepadBatteryEvent{});
  p.send(ev::MouseButtonEvent{1, 0});
  p.send(ev::HScrollEvent{120});
  p.send(ev::MouseButtonEvent{1, 1});
  EXPECT_EQ(p.counts_text(), "{\"gamepad\": 1, \"hscroll\": 1, \"mouse_button\": 2}");
  EXPECT_EQ(p.last_input_number, 4u);
  EXPECT_EQ(target->sent.size(), 4u);
}

TEST(WindowPlatform, InputNumbersSkipZeroWhenTheyWrap) {
  input::WindowPlatform p({nullptr, std::make_shared<SentRecorder>(), nullptr, {}, {}});
  p.numbering = true;
  p.last_input_number = 0xFFFFFFFEu;
  p.send(ev::KeyEvent{});
  EXPECT_EQ(p.last_input_number, 0xFFFFFFFFu);
  p.send(ev::KeyEvent{});
  EXPECT_EQ(p.last_input_number, 1u);
  input::WindowPlatform off({nullptr, std::make_shared<SentRecorder>(), nullptr, {}, {}});
  off.send(ev::KeyEvent{});
  EXPECT_EQ(off.last_input_number, 0u) << "numbering off";
  EXPECT_EQ(off.counts_text(), "{\"key\": 1}");
}

TEST(WindowPlatform, MinimisingAMinimisedWindowDoesNothingAndPostsAreTheShells) {
  FakeWindow window;
  input::WindowPlatform p({&window, nullptr, nullptr, {}, {}});
  p.minimize_window();
  p.minimize_window();
  EXPECT_EQ(window.minimize_calls, 1);
  EXPECT_TRUE(input::post_mouse(window, 5, 200, 450));
  EXPECT_TRUE(input::post_mouse(window, 1, 300, 400));
  EXPECT_FALSE(input::post_mouse(window, 3, 0, 0)) << "a right button is no test event";
  EXPECT_TRUE(input::post_test_event(window, 10));
  EXPECT_TRUE(input::post_test_event(window, 11));
  EXPECT_FALSE(input::post_test_event(window, 12));
  ASSERT_EQ(window.posted.size(), 4u);
  const auto& down = std::get<shell::SyntheticMouse>(window.posted[1]);
  EXPECT_EQ(down.kind, shell::SyntheticMouse::left_down);
  EXPECT_EQ(down.x, 300);
  const auto& key = std::get<shell::SyntheticKey>(window.posted[2]);
  EXPECT_EQ(key.scancode, 4u);
  EXPECT_EQ(key.key_code, std::uint32_t('a'));
  EXPECT_TRUE(key.pressed);
  EXPECT_FALSE(std::get<shell::SyntheticKey>(window.posted[3]).pressed);
  input::NullPad pad;
  EXPECT_TRUE(pad.rumble(1, 2, 3));
  EXPECT_FALSE(pad.set_sensor_enabled(true, true));
  EXPECT_FALSE(pad.send_dualsense_effect({}));
}

TEST(WindowPlatform, CoachRectangles) {
  struct Case {
    const char* what;
    std::uint32_t pw, ph;
    double scale;
    std::int32_t fw, fh;
    bool fill;
    kp_coach::client::RectF visible, frame;
  };
  const std::vector<Case> cases = {
      {"fit, the window has the frame's shape", 1600, 900, 1, 1920, 1080, false, {0, 0, 1600, 900}, {0, 0, 1600, 900}},
      {"fit, a wide window letterboxes at the sides", 2000, 900, 1, 1920, 1080, false, {200, 0, 1600, 900},
       {200, 0, 1600, 900}},
      {"fit, a tall window letterboxes above and below", 1600, 1000, 2, 1920, 1080, false, {0, 25, 800, 450},
       {0, 25, 800, 450}},
      {"fill, twice as wide crops to the middle half", 2000, 500, 1, 1000, 500, true, {0, 0, 2000, 500},
       {0, -250, 2000, 1000}},
      {"fill, the same shape shows it all", 1000, 500, 1, 1000, 500, true, {0, 0, 1000, 500}, {0, 0, 1000, 500}},
      {"minimised: the whole empty window", 0, 0, 1, 1920, 1080, false, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"no frame size yet", 800, 600, 1, 0, 0, true, {0, 0, 800, 600}, {0, 0, 800, 600}},
      {"a scale of 0 counts as 1", 800, 600, 0, 0, 0, false, {0, 0, 800, 600}, {0, 0, 800, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = input::coach_rects(c.pw, c.ph, c.scale, c.fw, c.fh, c.fill);
    EXPECT_DOUBLE_EQ(r.visible.x, c.visible.x);
    EXPECT_DOUBLE_EQ(r.visible.y, c.visible.y);
    EXPECT_DOUBLE_EQ(r.visible.w, c.visible.w);
    EXPECT_DOUBLE_EQ(r.visible.h, c.visible.h);
    EXPECT_DOUBLE_EQ(r.frame.x, c.frame.x);
    EXPECT_DOUBLE_EQ(r.frame.y, c.frame.y);
    EXPECT_DOUBLE_EQ(r.frame.w, c.frame.w);
    EXPECT_DOUBLE_EQ(r.frame.h, c.frame.h);
  }
}

TEST(WindowEvents, KeyCodesTheIsoSwapAndTheTouchIdChecksum) {
  // The key left of 1 and the key right of left Shift: codes 0x32 and 0x0A.
  EXPECT_EQ(input::scan_code_of_virtual_key(0x32, false), 53);
  EXPECT_EQ(input::scan_code_of_virtual_key(0x0A, false), 100);
  EXPECT_EQ(input::scan_code_of_virtual_key(0x32, true), 100);
  EXPECT_EQ(input::scan_code_of_virtual_key(0x0A, true), 53);
  EXPECT_EQ(input::scan_code_of_virtual_key(0, true), 4);
  EXPECT_EQ(input::scan_code_of_virtual_key(66, false), 0) << "no key";
  EXPECT_EQ(input::scan_code_of_virtual_key(200, false), 0);
  // What the system reports for each physical key comes back to the same key either way.
  for (std::uint16_t usage : {4, 53, 100, 57, 224, 231, 41}) {
    for (bool iso : {false, true}) {
      const auto vk = input::virtual_key_of_scan_code(usage, iso);
      ASSERT_TRUE(vk) << usage;
      EXPECT_EQ(input::scan_code_of_virtual_key(*vk, iso), usage) << usage << " iso " << iso;
    }
  }
  EXPECT_EQ(*input::virtual_key_of_scan_code(53, true), 0x0Au);
  EXPECT_FALSE(input::virtual_key_of_scan_code(0, false));
  EXPECT_FALSE(input::virtual_key_of_scan_code(250, false));
  EXPECT_EQ(input::crc16_x25(0x100000000ull), 0x9FC8);
  EXPECT_EQ(input::crc16_x25(0x123456789ABCDEF0ull), 0x3BD6);
}

TEST(WindowEvents, LocksFlipOncePerPressAndModifiersWithoutASideAreBothSides) {
  Rig rig;
  rig.key(57, true);
  rig.event(we::KeyboardInput{57, true, true, 0x40000039}); // the system's repeat
  rig.key(57, false);
  EXPECT_EQ(rig.events->modifiers() & 0x2000, 0x2000);
  rig.key(57, true);
  rig.key(57, false);
  EXPECT_EQ(rig.events->modifiers() & 0x2000, 0);
  const auto keys = of_kind<ev::KeyEvent>(rig.target->sent);
  ASSERT_EQ(keys.size(), 4u) << "the repeat is not sent";

  rig.target->sent.clear();
  rig.event(we::ModifiersChanged{0x4, 0, 0});
  EXPECT_TRUE(rig.events->key_held(225));
  EXPECT_TRUE(rig.events->key_held(229));
  EXPECT_EQ(rig.events->modifiers() & 0x3, 0x3);
  rig.event(we::ModifiersChanged{0, 0, 0});
  EXPECT_FALSE(rig.events->key_held(225));
  EXPECT_FALSE(rig.events->key_held(229));
  const auto shifts = of_kind<ev::KeyEvent>(rig.target->sent);
  ASSERT_EQ(shifts.size(), 4u);
  EXPECT_EQ(shifts[0].action, 0);
  EXPECT_EQ(shifts[1].action, 0);
  EXPECT_NE(shifts[0].key_code, shifts[1].key_code) << "left and right Shift";
  EXPECT_EQ(shifts[2].action, 1);
  EXPECT_EQ(shifts[3].action, 1);

  // A known side presses only that side.
  rig.target->sent.clear();
  rig.event(we::ModifiersChanged{0x20, 0, 0x20});
  EXPECT_FALSE(rig.events->key_held(224));
  EXPECT_TRUE(rig.events->key_held(228));
  EXPECT_EQ(of_kind<ev::KeyEvent>(rig.target->sent).size(), 1u);
}

// Control, Option and Shift reach the host as they go down and up, a chord's among them (a
// combination that acts on the window lets go of them there itself); the chord's own key
// never does, nor its release, and the same key alone afterwards is the host's again.
TEST(WindowEvents, ModifiersReachTheHostAsPressedAndAChordsKeyNever) {
  Rig rig;
  rig.capture();
  rig.event(we::CursorMoved{500, 300});
  using Keys = std::vector<std::pair<std::uint16_t, std::uint8_t>>;
  const auto keys = [&] {
    Keys out;
    for (const auto& k : of_kind<ev::KeyEvent>(rig.target->sent)) out.emplace_back(k.key_code, k.action);
    rig.target->sent.clear();
    return out;
  };
  const auto mods = [&](std::uint32_t bits) { rig.event(we::ModifiersChanged{bits, bits, 0}); };
  constexpr std::uint16_t ctrl = 0x80A2, alt = 0x80A4, shift = 0x80A0, t = 0x8054, b = 0x8042;
  using kp_input::handler::Action;

  // The tools chord.
  mods(0x20), mods(0x120), mods(0x124);
  EXPECT_EQ(keys(), (Keys{{ctrl, 0}, {alt, 0}, {shift, 0}}));
  rig.key(0x17, true, 't');
  rig.key(0x17, false, 't');
  EXPECT_EQ(keys(), Keys{});
  EXPECT_EQ(rig.platform->actions, (std::vector<Action>{{Action::Tag::Tool, 0}}));
  mods(0x120), mods(0x20), mods(0);
  EXPECT_EQ(keys(), (Keys{{shift, 1}, {alt, 1}, {ctrl, 1}}));
  rig.key(0x17, true, 't');
  rig.key(0x17, false, 't');
  EXPECT_EQ(keys(), (Keys{{t, 0}, {t, 1}}));

  // Taps, Shift around a key, Control around a click: each as it comes.
  mods(0x20);
  EXPECT_EQ(keys(), (Keys{{ctrl, 0}}));
  mods(0);
  EXPECT_EQ(keys(), (Keys{{ctrl, 1}}));
  mods(0x4);
  rig.key(0x05, true, 'b');
  rig.key(0x05, false, 'b');
  mods(0);
  EXPECT_EQ(keys(), (Keys{{shift, 0}, {b, 0}, {b, 1}, {shift, 1}}));
  mods(0x20);
  rig.event(we::MouseButton{1, true});
  rig.event(we::MouseButton{1, false});
  mods(0);
  ASSERT_EQ(rig.target->sent.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<ev::MouseButtonEvent>(rig.target->sent[1]));
  EXPECT_EQ(keys(), (Keys{{ctrl, 0}, {ctrl, 1}}));

  // A chord key whose release went elsewhere (the open bar took it): its next press is the
  // host's. The window forgets its held keys when the bar opens.
  mods(0x20), mods(0x120), mods(0x124);
  rig.key(0x17, true, 't');
  rig.events->clear_held();
  rig.handler->release_held_keys(*rig.platform);
  keys();
  rig.key(0x17, true, 't');
  rig.key(0x17, false, 't');
  EXPECT_EQ(keys(), (Keys{{t, 0}, {t, 1}}));

  // A modifier held when the focus goes is let go at the host then, and only then.
  mods(0x4);
  rig.event(we::Focused{false});
  mods(0);
  EXPECT_EQ(keys(), (Keys{{shift, 0}, {shift, 1}}));
  EXPECT_TRUE(rig.handler->pressed_keys().empty());
}

TEST(WindowEvents, KeyUpsUseTheCodeOfThePressAndFocusLossReleasesHeldKeys) {
  Rig rig;
  rig.key(4, true, 'a');
  rig.key(22, true, 's');
  rig.key(9, false, 'f'); // never pressed: nothing
  rig.event(we::Focused{false});
  const auto keys = of_kind<ev::KeyEvent>(rig.target->sent);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[2].action, 1);
  EXPECT_EQ(keys[3].action, 1);
  EXPECT_EQ(keys[2].key_code, keys[0].key_code);
  EXPECT_EQ(keys[3].key_code, keys[1].key_code);
  EXPECT_FALSE(rig.events->key_held(4));
  EXPECT_TRUE(rig.handler->pressed_keys().empty());
  // Keys of no known position are dropped.
  rig.target->sent.clear();
  rig.key(0, true);
  rig.key(300, true);
  EXPECT_TRUE(rig.target->sent.empty());
}

TEST(WindowEvents, TheFirstClickIntoTheVideoOnlyCaptures) {
  Rig rig;
  rig.event(we::CursorMoved{500, 300});
  rig.event(we::MouseButton{1, true});
  rig.event(we::MouseButton{1, false});
  EXPECT_TRUE(of_kind<ev::MouseButtonEvent>(rig.target->sent).empty());
  EXPECT_TRUE(rig.handler->capture_active());
  rig.event(we::MouseButton{1, true});
  rig.event(we::MouseButton{1, true}); // held already: ignored
  rig.event(we::MouseButton{3, true});
  rig.event(we::MouseButton{3, false});
  rig.event(we::MouseButton{1, false});
  const auto buttons = of_kind<ev::MouseButtonEvent>(rig.target->sent);
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[0].button, 1);
  EXPECT_EQ(buttons[0].action, 0);
  EXPECT_EQ(buttons[1].button, 3);
  EXPECT_EQ(buttons[3].button, 1);
  EXPECT_EQ(buttons[3].action, 1);
  // Focus loss in a window gives the capture back; in full screen it stays.
  rig.event(we::Focused{false});
  EXPECT_FALSE(rig.handler->capture_active());
  rig.window.fullscreen = true;
  rig.capture();
  rig.event(we::Focused{false});
  EXPECT_TRUE(rig.handler->capture_active());
}

TEST(WindowEvents, RemoteDesktopClicksBesideTheVideoAreTheWindows) {
  Rig rig(0, true);
  rig.window.width = 1400; // the 1000 x 600 video sits 200 points in from each side
  rig.event(we::Resized{1400, 600});
  rig.capture();
  rig.target->sent.clear();
  rig.event(we::CursorMoved{500, 300});
  rig.event(we::MouseButton{1, true});
  rig.event(we::CursorMoved{100, 300});
  rig.event(we::MouseButton{1, false});
  rig.event(we::MouseButton{1, true}); // beside the video: ignored
  rig.event(we::MouseButton{1, false});
  const auto buttons = of_kind<ev::MouseButtonEvent>(rig.target->sent);
  ASSERT_EQ(buttons.size(), 3u) << "press inside, its release, and the release of the outside click";
  EXPECT_EQ(buttons[0].action, 0);
  EXPECT_EQ(buttons[1].action, 1);
}

TEST(WindowEvents, WheelNotchesRoundAwayFromZeroAndGoOutAsHostUnits) {
  struct Case {
    double dx, dy;
    std::optional<std::int16_t> vertical, horizontal;
  };
  // The shell's signs: up is positive, and so is a turn to the left.
  const std::vector<Case> cases = {
      {0, 1, 120, std::nullopt},   {0, -1, -120, std::nullopt}, {-1, 0, std::nullopt, 120},
      {1, 0, std::nullopt, -120},  {0, 0.4, 120, std::nullopt}, {0, -0.4, -120, std::nullopt},
      {0, 3, 120, std::nullopt},   {1, 1, 120, -120},           {0, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
    Rig rig;
    rig.event(we::MouseWheel{c.dx, c.dy});
    EXPECT_TRUE(rig.target->sent.empty()) << "not captured";
    rig.capture();
    rig.event(we::MouseWheel{c.dx, c.dy});
    const auto v = of_kind<ev::ScrollEvent>(rig.target->sent);
    const auto h = of_kind<ev::HScrollEvent>(rig.target->sent);
    ASSERT_EQ(v.size(), c.vertical ? 1u : 0u);
    ASSERT_EQ(h.size(), c.horizontal ? 1u : 0u);
    if (c.vertical) {
      EXPECT_EQ(v[0].amount, *c.vertical);
    }
    if (c.horizontal) {
      EXPECT_EQ(h[0].amount, *c.horizontal);
    }
    if (c.vertical && c.horizontal) {
      EXPECT_EQ(rig.target->sent.front().index(), 5u) << "vertical first";
    }
  }
}

TEST(WindowEvents, PointerMovesGoInBatchesAndThePointerShareFollows) {
  Rig rig(0, false, 2.0);
  rig.capture();
  rig.target->sent.clear();
  rig.event(we::CursorEntered{});
  EXPECT_TRUE(rig.pointer.inside);
  rig.event(we::CursorMoved{400, 300});
  rig.event(we::CursorMoved{401, 303});
  EXPECT_EQ(rig.events->queued_motions(), 2u);
  EXPECT_EQ(rig.pointer.x, 201);
  EXPECT_EQ(rig.pointer.y, 152);
  EXPECT_EQ(rig.pointer.width, 500);
  EXPECT_EQ(rig.pointer.height, 300);
  rig.event(we::MouseWheel{0, 1}); // flushes
  EXPECT_EQ(rig.events->queued_motions(), 0u);
  rig.event(we::CursorLeft{});
  EXPECT_FALSE(rig.pointer.inside);
}

TEST(WindowEvents, TouchOnAHostThatTakesTouch) {
  Rig rig(input::host_takes_touch);
  rig.window.width = 1400;
  rig.event(we::Resized{1400, 600});
  rig.event(we::Touch{we::Touch::started, 700, 300, 0.5, 7});
  rig.event(we::Touch{we::Touch::moved, 1400, 0, std::nullopt, 7});
  rig.event(we::Touch{we::Touch::ended, 1400, 0, std::nullopt, 7});
  rig.event(we::Touch{we::Touch::started, 10, 10, std::nullopt, 0x1FFFFFFFFull});
  const auto touches = of_kind<ev::TouchEvent>(rig.target->sent);
  ASSERT_EQ(touches.size(), 4u);
  EXPECT_EQ(touches[0].touch.event_type, 1);
  EXPECT_EQ(touches[0].touch.pointer_id, 8u);
  EXPECT_EQ(touches[0].touch.rotation, 0xFFFF);
  EXPECT_FLOAT_EQ(touches[0].touch.x, 0.5f);
  EXPECT_FLOAT_EQ(touches[0].touch.y, 0.5f);
  EXPECT_FLOAT_EQ(touches[0].touch.pressure_or_distance, 0.5f);
  EXPECT_EQ(touches[1].touch.event_type, 3);
  EXPECT_FLOAT_EQ(touches[1].touch.x, 1.0f) << "clamped to the video's right edge";
  EXPECT_FLOAT_EQ(touches[1].touch.y, 0.0f);
  EXPECT_FLOAT_EQ(touches[1].touch.pressure_or_distance, 1.0f);
  EXPECT_EQ(touches[2].touch.event_type, 2);
  EXPECT_FLOAT_EQ(touches[3].touch.x, 0.0f) << "left of the video";
  EXPECT_EQ(touches[3].touch.pointer_id, input::crc16_x25(0x200000000ull)) << "an id past 32 bits";
}

TEST(WindowEvents, TouchDrivesTheMouseWhenTheHostTakesNoTouch) {
  struct Step {
    enum Kind { down, move, up, wait } kind;
    double x = 0, y = 0;
    std::uint32_t ms = 0;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> buttons; // button, action
    std::size_t positions;
  };
  const std::vector<Case> cases = {
      {"a quick tap", {{Step::down, 500, 300}, {Step::wait, 0, 0, 100}, {Step::up, 500, 300}},
       {{1, 0}, {1, 1}, {3, 1}}, 2},
      {"held still: a right press", {{Step::down, 500, 300}, {Step::wait, 0, 0, 650}},
       {{1, 0}, {1, 1}, {3, 0}}, 1},
      {"moved past 1 %: a left drag", {{Step::down, 500, 300}, {Step::move, 520, 300}, {Step::wait, 0, 0, 700}, {Step::up, 520, 300}},
       {{1, 0}, {1, 1}, {3, 1}}, 3},
      {"a second tap soon and near does not move the pointer",
       {{Step::down, 500, 300}, {Step::up, 500, 300}, {Step::wait, 0, 0, 200}, {Step::down, 505, 302}},
       {{1, 0}, {1, 1}, {3, 1}, {1, 0}}, 2},
      {"a second tap later moves it",
       {{Step::down, 500, 300}, {Step::up, 500, 300}, {Step::wait, 0, 0, 300}, {Step::down, 505, 302}},
       {{1, 0}, {1, 1}, {3, 1}, {1, 0}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    for (const auto& s : c.steps) {
      switch (s.kind) {
      case Step::down: rig.event(we::Touch{we::Touch::started, s.x, s.y, std::nullopt, 1}); break;
      case Step::move: rig.event(we::Touch{we::Touch::moved, s.x, s.y, std::nullopt, 1}); break;
      case Step::up: rig.event(we::Touch{we::Touch::ended, s.x, s.y, std::nullopt, 1}); break;
      case Step::wait:
        rig.clock += s.ms;
        rig.run_timers();
        break;
      }
    }
    std::vector<std::pair<std::uint8_t, std::uint8_t>> buttons;
    for (const auto& b : of_kind<ev::MouseButtonEvent>(rig.target->sent)) buttons.emplace_back(b.button, b.action);
    EXPECT_EQ(buttons, c.buttons);
    const auto positions = of_kind<ev::MousePositionEvent>(rig.target->sent);
    EXPECT_EQ(positions.size(), c.positions);
    if (!positions.empty()) {
      EXPECT_EQ(positions[0].x, 500);
      EXPECT_EQ(positions[0].y, 300);
      EXPECT_EQ(positions[0].reference_width, 1000) << "the video's size is the reference";
      EXPECT_EQ(positions[0].reference_height, 600);
    }
  }
  // A second finger down while one is down is ignored; its moves and lifts too.
  Rig rig;
  rig.event(we::Touch{we::Touch::started, 500, 300, std::nullopt, 1});
  rig.event(we::Touch{we::Touch::started, 100, 100, std::nullopt, 2});
  rig.event(we::Touch{we::Touch::moved, 120, 100, std::nullopt, 2});
  rig.event(we::Touch{we::Touch::ended, 120, 100, std::nullopt, 2});
  EXPECT_EQ(of_kind<ev::MouseButtonEvent>(rig.target->sent).size(), 1u);
  EXPECT_EQ(of_kind<ev::MousePositionEvent>(rig.target->sent).size(), 1u);
}

namespace {

// What the coach sends, with the frame stamp of each pointer and ink message.
struct StampRecorder final : kp_coach::client::Sender {
  std::vector<std::pair<char, std::uint64_t>> sent;
  std::int32_t pointer(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint64_t stamp) override {
    sent.emplace_back('p', stamp);
    return 0;
  }
  std::int32_t ink(const gs_session::tallowfen::CoachInk& m) override {
    std::uint64_t stamp = 0;
    for (std::size_t i = 0; i < 8; ++i) stamp |= std::uint64_t{m.bytes12[i]} << (8 * i);
    sent.emplace_back('i', stamp);
    return 0;
  }
  std::int32_t mode(std::uint8_t) override { return 0; }
  std::int32_t request(std::uint8_t) override { return 0; }
};

} // namespace

TEST(WindowPlatform, TheCoachsMarksCarryTheStampOfTheFrameOnScreen) {
  FakeWindow window;
  auto coach = std::make_shared<coach::CoachStream>();
  coach->client = kp_coach::client::Client::create();
  coach->frame_width = 1920;
  coach->frame_height = 1080;
  auto sender = std::make_shared<StampRecorder>();
  std::uint64_t now = 5000;
  coach->client->start(true, sender, now);
  kp_coach::client::Roster roster;
  roster.flags = 0x13; // pointing and drawing, idle pointers flagged
  roster.you = 5;
  roster.entries.push_back({"Me", 5, 1, 3, 1});
  coach->client->receive_roster(roster, now);
  coach->client->set_tool(kp_coach::client::tool::draw, now);
  sender->sent.clear();

  input::WindowPlatform::Parts parts;
  parts.window = &window;
  parts.coach = coach;
  parts.now_ms = [&now] { return now; };
  input::WindowPlatform platform(parts);

  coach->shown_frame->stamp = 70001;
  EXPECT_TRUE(platform.coach_mouse_button(true, 100, 100));
  now += 20;
  coach->shown_frame->stamp = 70002; // a newer picture is on screen while the pen moves
  platform.coach_mouse_motion(140, 120);
  now += 20;
  coach->shown_frame->stamp = 70003; // a release moves nothing
  EXPECT_TRUE(platform.coach_mouse_button(false, 180, 140));

  // Each pointer message has the picture shown when it moved; the stroke keeps the picture
  // it was started on.
  std::vector<std::uint64_t> pointers, inks;
  for (const auto& [what, stamp] : sender->sent) (what == 'p' ? pointers : inks).push_back(stamp);
  EXPECT_EQ(pointers, (std::vector<std::uint64_t>{70001, 70002}));
  ASSERT_FALSE(inks.empty());
  for (std::uint64_t s : inks) EXPECT_EQ(s, 70001u);
}
