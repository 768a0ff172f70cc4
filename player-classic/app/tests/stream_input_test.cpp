// The user's keyboard and mouse through the built tallowfen-player to our engine, in the
// absolute and relative mouse modes and across a focus loss, the tools bar's chords that the
// player keeps, and the host's cursor as the player's own in the absolute mode (the rig:
// input_rig.h).

#include "input_rig.h"
#include "player_keys.h"
#include "x_picture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

using tp_test::InputRig;
using tp_test::pointerOf;

constexpr int k_Width = tp_test::k_HostWidth;
constexpr int k_Height = tp_test::k_HostHeight;

// The cursor an X display shows at its pointer now, as the server has it (ARGB pixels with
// premultiplied alpha).
struct XCursor {
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  std::vector<std::uint32_t> argb;

  bool operator==(const XCursor&) const = default;
};

// A flat desktop of the test's own over the whole host screen, for as long as this lives (it
// goes with the connection that made it), outside the window manager's hands, with a cursor
// like no theme's: a white frame around black, 20 × 12 pixels with its hot spot at (3, 2),
// opaque or clear.
class Backdrop {
public:
  static constexpr int k_CursorWidth = 20;
  static constexpr int k_CursorHeight = 12;
  static constexpr int k_HotX = 3;
  static constexpr int k_HotY = 2;

  Backdrop(const std::string& displayName, std::uint32_t rgb) : m_Display(XOpenDisplay(displayName.c_str()))
  {
    if (m_Display == nullptr) {
      return;
    }
    constexpr int k_Stride = (k_CursorWidth + 7) / 8;
    char frame[k_Stride * k_CursorHeight] = {};
    char all[k_Stride * k_CursorHeight] = {};
    for (int y = 0; y < k_CursorHeight; y++) {
      for (int x = 0; x < k_CursorWidth; x++) {
        const char bit = static_cast<char>(1 << (x % 8)); // bitmaps are least significant bit first
        all[y * k_Stride + x / 8] |= bit;
        if (x < 2 || y < 2 || x >= k_CursorWidth - 2 || y >= k_CursorHeight - 2) {
          frame[y * k_Stride + x / 8] |= bit;
        }
      }
    }
    const Window root = DefaultRootWindow(m_Display);
    const Pixmap source = XCreateBitmapFromData(m_Display, root, frame, k_CursorWidth, k_CursorHeight);
    const Pixmap mask = XCreateBitmapFromData(m_Display, root, all, k_CursorWidth, k_CursorHeight);
    XColor white{};
    white.red = white.green = white.blue = 0xFFFF;
    XColor black{};
    const Cursor cursor = XCreatePixmapCursor(m_Display, source, mask, &white, &black, k_HotX, k_HotY);
    XFreePixmap(m_Display, source);
    XFreePixmap(m_Display, mask);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    attributes.cursor = cursor;
    m_Window = XCreateWindow(m_Display, root, 0, 0, k_Width, k_Height, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWCursor, &attributes);
    XMapRaised(m_Display, m_Window);
    XSync(m_Display, False);
  }
  ~Backdrop()
  {
    if (m_Display != nullptr) {
      XCloseDisplay(m_Display);
    }
  }
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

  bool ok() const { return m_Display != nullptr && m_Window != 0; }

private:
  Display* m_Display;
  Window m_Window = 0;
};

std::optional<XCursor> cursorOf(const std::string& displayName)
{
  Display* display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) {
    return std::nullopt;
  }
  std::optional<XCursor> cursor;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
    cursor = XCursor{image->width, image->height, image->xhot, image->yhot, {}};
    for (int i = 0; i < image->width * image->height; i++) {
      cursor->argb.push_back(static_cast<std::uint32_t>(image->pixels[i]));
    }
    XFree(image);
  }
  XCloseDisplay(display);
  return cursor;
}

std::string describe(const std::optional<XCursor>& cursor)
{
  if (!cursor) {
    return "no cursor";
  }
  return std::to_string(cursor->width) + "x" + std::to_string(cursor->height) + " hot " +
         std::to_string(cursor->hotX) + "," + std::to_string(cursor->hotY);
}

} // namespace

// Waits until the host pointer follows the stream window's pointer: the engine maps positions
// once it captures, and the player's event loop is free once its decoder runs. The stream
// fills the window, so a point lands on the same point of the host's screen (a fraction may
// round to a neighbour).
bool near(std::pair<int, int> a, std::pair<int, int> b)
{
  return std::abs(a.first - b.first) <= 1 && std::abs(a.second - b.second) <= 1;
}

std::vector<std::string> withoutLeftCtrl(std::vector<std::string> events)
{
  events.erase(std::remove_if(events.begin(), events.end(),
                              [](const std::string& e) { return e.find("Control_L") != std::string::npos; }),
               events.end());
  return events;
}

// The keys that events pressed at the host and did not let go again, in the order pressed;
// and none of them may name `chordKey`, a chord's own key, which never reaches the host.
std::vector<std::string> heldAfter(const std::vector<std::string>& events, char chordKey)
{
  std::vector<std::string> held;
  for (const std::string& event : events) {
    EXPECT_FALSE(event.ends_with(std::string(" ") + chordKey) ||
                 event.ends_with(std::string(" ") + static_cast<char>(chordKey - 'a' + 'A')))
        << event;
    if (event.rfind("press ", 0) == 0) {
      held.push_back(event.substr(6));
    } else if (event.rfind("release ", 0) == 0) {
      std::erase(held, event.substr(8));
    }
  }
  return held;
}

bool followsTo(InputRig& rig, std::pair<int, int> point, int tries)
{
  for (int i = 0; i < tries; i++) {
    rig.moveInWindow(point.first + i % 2, point.second);
    std::this_thread::sleep_for(250ms);
    if (near(pointerOf(rig.hostX), {point.first + i % 2, point.second})) {
      return true;
    }
  }
  return false;
}

TEST(PlayerInput, AbsoluteClicksKeysAndWheelReachTheEngineDisplayFocusLossReleasesKeysAndToolsChordsStayHere)
{
  InputRig rig;
  ASSERT_TRUE(rig.start()) << rig.hostX.error() << rig.playerX.error() << rig.engine.output();
  tf::testsupport::x_event_recorder_t recorder(rig.hostX.display(), k_Width, k_Height);
  ASSERT_TRUE(recorder.ok());
  ASSERT_NO_FATAL_FAILURE(rig.streamTo(recorder, {"--absolute-mouse"}));
  ASSERT_TRUE(followsTo(rig, {400, 300}, 120)) << pointerOf(rig.hostX).first << "," << pointerOf(rig.hostX).second
                                               << "\n" << rig.diagnostics();

  // The click at the mapped point.
  EXPECT_TRUE(followsTo(rig, {900, 500}, 8)) << pointerOf(rig.hostX).first << "," << pointerOf(rig.hostX).second;
  recorder.take(0);
  rig.playerX.xdotool({"click", "1"});
  EXPECT_EQ(recorder.take(2), (std::vector<std::string>{"button 1 down", "button 1 up"}));
  EXPECT_TRUE(near(pointerOf(rig.hostX), {900, 500}));

  // Keys of the scan-code table, Shift held around a capital (in the order the test
  // extension typed them).
  rig.playerX.xdotool({"type", "--delay", "50", "Hi1"});
  EXPECT_EQ(recorder.take(8), (std::vector<std::string>{"press Shift_L", "press H", "release Shift_L", "release h",
                                                        "press i", "release i", "press 1", "release 1"}))
      << rig.diagnostics();
  // Right Ctrl arrives as itself. (The player sends its own Ctrl modifier with it, and the
  // engine as built adds a left Ctrl for that modifier, released with it.)
  rig.playerX.xdotool({"key", "--delay", "50", "Control_R", "Return", "F5", "Up"});
  EXPECT_EQ(withoutLeftCtrl(recorder.take(10)),
            (std::vector<std::string>{"press Control_R", "release Control_R", "press Return", "release Return",
                                      "press F5", "release F5", "press Up", "release Up"}));

  // Other buttons and whole wheel steps.
  rig.playerX.xdotool({"click", "3"});
  EXPECT_EQ(recorder.take(2), (std::vector<std::string>{"button 3 down", "button 3 up"}));
  for (const auto& [button, want] : std::vector<std::pair<std::string, std::string>>{
           {"4", "button 4"}, {"5", "button 5"}, {"6", "button 6"}, {"7", "button 7"}}) {
    rig.playerX.xdotool({"click", button});
    EXPECT_EQ(recorder.take(2), (std::vector<std::string>{want + " down", want + " up"})) << "X button " << button;
  }

  // Keys held when the stream window loses the focus are let go at the host.
  rig.playerX.xdotool({"keydown", "Control_R"});
  rig.playerX.xdotool({"keydown", "b"});
  EXPECT_EQ(withoutLeftCtrl(recorder.take(3)), (std::vector<std::string>{"press Control_R", "press b"}));
  const unsigned long other =
      rig.playerX.create_window({.x = 1500, .y = 800, .width = 200, .height = 200, .title = "elsewhere"});
  rig.playerX.xdotool({"windowactivate", "--sync", std::to_string(other)});
  std::vector<std::string> released = withoutLeftCtrl(recorder.take(3));
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{"release Control_R", "release b"})) << rig.diagnostics();
  rig.playerX.xdotool({"keyup", "b"});
  rig.playerX.xdotool({"keyup", "Control_R"});
  EXPECT_TRUE(recorder.take(0).empty());

  // The tools bar's chords stay with the player. Ctrl+Alt+Shift+T opens the bar, which lets go
  // at the host of every key held there (the chord's own modifiers among them) and keeps T;
  // the app's "tools close" closes it; Q twice within four seconds leaves the stream.
  rig.playerX.xdotool({"windowactivate", "--sync", rig.playerWindow});
  rig.playerX.xdotool({"keydown", "b"});
  EXPECT_EQ(recorder.take(1), (std::vector<std::string>{"press b"})) << rig.diagnostics();
  rig.playerX.xdotool({"key", "ctrl+alt+shift+t"});
  rig.playerX.xdotool({"keyup", "b"});
  ASSERT_TRUE(tp_test::waitForEvents(rig.out, "tools", 1, 60000)) << rig.diagnostics();
  const auto toolsState = [&rig](size_t n) {
    EXPECT_TRUE(tp_test::waitForEvents(rig.out, "tools", n, 60000)) << rig.diagnostics();
    const std::vector<std::string> lines = tp_test::eventLines(rig.out, "tools");
    return lines.size() < n ? std::string() : tp_test::jq(lines[n - 1], "[.open,.keys] | map(tostring) | join(\" \")");
  };
  EXPECT_EQ(toolsState(1), "true false");
  // Everything pressed at the host came up again, and T never reached it.
  EXPECT_EQ(heldAfter(recorder.take(100, 2s), 't'), std::vector<std::string>{});

  ASSERT_TRUE(rig.input.write("tools close\n"));
  EXPECT_EQ(toolsState(2), "false false");

  // With nothing held at the host, a chord's modifiers reach it as pressed and go up there
  // when the bar opens; the chord's key never does. The key typed next arrives alone.
  rig.playerX.xdotool({"key", "ctrl+alt+shift+t"});
  EXPECT_EQ(toolsState(3), "true false");
  rig.playerX.xdotool({"key", "ctrl+alt+shift+t"});
  EXPECT_EQ(toolsState(4), "false false");
  const std::vector<std::string> chord = recorder.take(100, 2s);
  EXPECT_EQ(heldAfter(chord, 't'), std::vector<std::string>{});
  for (const char* modifier : {"Control_L", "Alt_L", "Shift_L"}) {
    EXPECT_NE(std::find(chord.begin(), chord.end(), std::string("press ") + modifier), chord.end())
        << modifier << ": " << testing::PrintToString(chord);
  }
  rig.playerX.xdotool({"key", "x"});
  EXPECT_EQ(recorder.take(2), (std::vector<std::string>{"press x", "release x"})) << rig.diagnostics();

  rig.playerX.xdotool({"key", "--delay", "200", "ctrl+alt+shift+q", "ctrl+alt+shift+q"});
  EXPECT_EQ(tp_test::waitForPlayer(rig.pid, 60000, rig.out, rig.err), 0) << rig.diagnostics();
  rig.pid = -1;
  EXPECT_EQ(toolsState(5), "true false") << "the first Q opens the bar and waits for the second";
  EXPECT_NE(rig.log().find("Tools: leave"), std::string::npos) << rig.log();
  EXPECT_EQ(heldAfter(recorder.take(100, 1s), 'q'), std::vector<std::string>{});
  EXPECT_TRUE(tf::testsupport::keys_down(rig.hostX.display()).empty())
      << testing::PrintToString(tf::testsupport::keys_down(rig.hostX.display()));
}

// Every key the user presses on the stream window is let go at the host, the chords' own keys
// never reach it (player_keys.h).
TEST(PlayerInput, EveryKeyPressedIsLetGoAtTheHost)
{
  InputRig rig;
  ASSERT_TRUE(rig.start()) << rig.hostX.error() << rig.playerX.error() << rig.engine.output();
  tf::testsupport::x_event_recorder_t recorder(rig.hostX.display(), k_Width, k_Height);
  ASSERT_TRUE(recorder.ok());
  ASSERT_NO_FATAL_FAILURE(rig.streamTo(recorder, {}));
  ASSERT_TRUE(rig.waitUntilKeysGoThrough(recorder)) << rig.diagnostics();
  tf::testsupport::press_keys_as_a_user({rig.playerX, rig.playerWindow, recorder, rig.hostX.display(),
                                         [&rig] {
                                           ASSERT_TRUE(rig.input.write("quit\n"));
                                           EXPECT_EQ(tp_test::waitForPlayer(rig.pid, 60000, rig.out, rig.err), 0)
                                               << rig.diagnostics();
                                           rig.pid = -1;
                                         },
                                         [&rig] { return rig.diagnostics(); }});
}

TEST(PlayerInput, InTheRelativeModeMotionMovesTheHostPointerByAsMuch)
{
  InputRig rig;
  ASSERT_TRUE(rig.start()) << rig.hostX.error() << rig.playerX.error() << rig.engine.output();
  tf::testsupport::x_event_recorder_t recorder(rig.hostX.display(), k_Width, k_Height);
  ASSERT_TRUE(recorder.ok());
  ASSERT_NO_FATAL_FAILURE(rig.streamTo(recorder, {}));

  ASSERT_TRUE(rig.waitUntilKeysGoThrough(recorder)) << rig.diagnostics();
  recorder.take(0);

  // A windowed stream in the relative mode captures on the first click, which is not sent.
  rig.playerX.xdotool({"click", "1"});
  std::this_thread::sleep_for(500ms);
  rig.hostX.xdotool({"mousemove", "--sync", "600", "300"});
  const std::pair<int, int> before = pointerOf(rig.hostX);
  rig.playerX.xdotool({"mousemove_relative", "--", "40", "25"});
  std::pair<int, int> after = before;
  for (int i = 0; i < 200 && after != std::pair<int, int>{before.first + 40, before.second + 25}; i++) {
    std::this_thread::sleep_for(50ms);
    after = pointerOf(rig.hostX);
  }
  EXPECT_EQ(after, (std::pair<int, int>{before.first + 40, before.second + 25})) << rig.diagnostics();
  EXPECT_TRUE(recorder.take(0).empty());
}

TEST(PlayerInput, InTheAbsoluteModeTheHostCursorIsThePlayersOwnAndThePointerFollowsTheHost)
{
  InputRig rig;
  ASSERT_TRUE(rig.start()) << rig.hostX.error() << rig.playerX.error() << rig.engine.output();
  // A flat host desktop under a cursor like no other, which the video would show as black and
  // white strokes if the engine drew it in.
  constexpr std::uint32_t k_Desktop = 0x406080;
  Backdrop backdrop(rig.hostX.display(), k_Desktop);
  ASSERT_TRUE(backdrop.ok());
  rig.spawn({"--absolute-mouse"});
  ASSERT_TRUE(rig.waitForEvent("connected")) << rig.diagnostics();
  ASSERT_TRUE(rig.findWindow()) << rig.diagnostics();
  ASSERT_TRUE(followsTo(rig, {640, 360}, 120)) << pointerOf(rig.hostX).first << "," << pointerOf(rig.hostX).second
                                               << "\n" << rig.diagnostics();
  const std::optional<XCursor> hand = cursorOf(rig.hostX.display());
  ASSERT_TRUE(hand && hand->width == Backdrop::k_CursorWidth && hand->hotX == Backdrop::k_HotX) << describe(hand);

  // The stream fills a window of its own size: the host cursor at one video pixel per image
  // pixel, that is the host's image itself (the player's own cursor is another). The player shows it only while the engine says
  // that it leaves the cursor out of the video (the player asked for that when it connected,
  // its capture being on in the absolute mode).
  const tf::testsupport::rgb_image_t window = tf::testsupport::grab_window(rig.playerX.display(), std::stoul(rig.playerWindow));
  ASSERT_EQ(window.width, k_Width);
  ASSERT_EQ(window.height, k_Height);
  std::optional<XCursor> shown;
  for (int i = 0; i < 100 && shown != hand; i++) {
    std::this_thread::sleep_for(100ms);
    shown = cursorOf(rig.playerX.display());
  }
  EXPECT_EQ(describe(shown), describe(hand)) << rig.diagnostics();
  EXPECT_TRUE(shown == hand) << "the pixels differ";

  // From now on the video leaves the cursor out. The frames from before the player's mode
  // reached the engine have it; on the unchanged desktop a frame follows in which the video
  // around the host pointer is the bare desktop.
  const auto [hostX, hostY] = pointerOf(rig.hostX);
  const auto bare = [](std::uint32_t p) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((k_Desktop >> shift) & 0xFF)) > 40) {
        return false;
      }
    }
    return true;
  };
  const auto strokesIn = [&](const tf::testsupport::rgb_image_t& picture) {
    int strokes = 0;
    for (int y = std::max(0, hostY - hand->hotY - 4); y < std::min(picture.height, hostY - hand->hotY + hand->height + 4);
         y++) {
      for (int x = std::max(0, hostX - hand->hotX - 4);
           x < std::min(picture.width, hostX - hand->hotX + hand->width + 4); x++) {
        strokes += bare(picture.at(x, y)) ? 0 : 1;
      }
    }
    return strokes;
  };
  tf::testsupport::rgb_image_t picture;
  int strokes = -1;
  for (int i = 0; i < 120 && strokes != 0; i++) {
    picture = tf::testsupport::grab_window(rig.playerX.display(), std::stoul(rig.playerWindow));
    strokes = picture.empty() ? -1 : strokesIn(picture);
    if (strokes != 0) {
      std::this_thread::sleep_for(250ms);
    }
  }
  ASSERT_FALSE(picture.empty());
  EXPECT_TRUE(bare(picture.at(10, 10))) << std::hex << picture.at(10, 10);
  EXPECT_EQ(strokes, 0) << "cursor pixels in the video around " << hostX << "," << hostY;

  // The host moves its pointer: the player's pointer, at rest, goes where the host cursor is.
  rig.hostX.xdotool({"mousemove", "--sync", "320", "540"});
  rig.clientOrigin();
  std::pair<int, int> local = pointerOf(rig.playerX);
  for (int i = 0; i < 100 && !near(local, {rig.windowX + 320, rig.windowY + 540}); i++) {
    std::this_thread::sleep_for(100ms);
    local = pointerOf(rig.playerX);
  }
  EXPECT_TRUE(near(local, {rig.windowX + 320, rig.windowY + 540}))
      << local.first << "," << local.second << " in a window at " << rig.windowX << "," << rig.windowY << "\n"
      << rig.diagnostics();
  // And the host pointer stays there: the player's pointer moved by the warp sends the same
  // place back.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(near(pointerOf(rig.hostX), {320, 540}));
}
