// The input handler in a real SDL window on a private X server, its packets read where the
// protocol library's input stream hands them to the control stream: key codes and held keys,
// relative and absolute motion, buttons, wheel, capture and the keyboard grab. SDL events are
// pushed into SDL's queue and dispatched as the session's loop does; where the handler asks
// SDL about real devices (held buttons, focus), the X server's test extension drives them.

#include <gtest/gtest.h>

#include "cursorclient.h"
#include "streaming/input/input.h"
#include "streamingpreferences.h"
#include "support.h"
#include "tlsexit.h"
#include "x_session.h"

#include "connection_fixture.h"
#include "connection_state.h"
#include "control_stream.h"
#include "input_stream.h"

#include <protocol/qb_protocol.h>

#include <QCoreApplication>

#include <gtest/gtest.h>
// After the test framework: X11 defines None.
#include <SDL_syswm.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

tf::testsupport::x_session_t* g_X = nullptr;

// ---------------------------------------------------------------------------------------------
// The packets, as text.

std::mutex s_Mutex;
std::condition_variable s_Changed;
std::vector<std::string> s_Sent;

uint32_t le32(const unsigned char* p)
{
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int be16s(const unsigned char* p)
{
  return static_cast<int16_t>((p[0] << 8) | p[1]);
}
int le16(const unsigned char* p)
{
  return p[0] | (p[1] << 8);
}

std::string hex(int value, int digits)
{
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string describe(const unsigned char* data, int length)
{
  if (length < 8) {
    return "short";
  }
  const uint32_t type = le32(data + 4);
  const unsigned char* body = data + 8;
  const int size = length - 8;
  switch (type) {
  case 3:
  case 4:
    return std::string(type == 3 ? "key down " : "key up ") + hex(le16(body + 1), 4) + " mod " + hex(body[3], 2) +
           " flags " + hex(body[0], 2);
  case 8:
  case 9:
    return std::string(type == 8 ? "button down " : "button up ") + std::to_string(body[0]);
  case 7:
    return "move " + std::to_string(be16s(body)) + " " + std::to_string(be16s(body + 2));
  case 5:
    return "pos " + std::to_string(be16s(body)) + " " + std::to_string(be16s(body + 2)) + " of " +
           std::to_string(be16s(body + 6)) + "x" + std::to_string(be16s(body + 8));
  case 10:
    return "scroll " + std::to_string(be16s(body));
  case 0x55000001u:
    return "hscroll " + std::to_string(be16s(body));
  case 23:
    return "text " + std::string(reinterpret_cast<const char*>(body), size);
  default:
    return "type " + std::to_string(type);
  }
}

int capture(unsigned char* data, int length, uint8_t, uint32_t, bool)
{
  const std::string text = describe(data, length);
  if (text == "type 13") {
    return 0; // the stream's start-up packet
  }
  std::lock_guard<std::mutex> lock(s_Mutex);
  s_Sent.push_back(text);
  s_Changed.notify_all();
  return 0;
}

// An input stream as the session has it against our engine, its packets captured.
// The engine's cursor state message: shown and inside, not in the video, shape 77, with a
// cursor scale that with the picture's 1000 / 1920 makes the image half as large again.
std::vector<uint8_t> cursorState(uint16_t seq, float x, float y)
{
  std::vector<uint8_t> b(32, 0);
  const float scale = 1.5f * 1920.0f / 1000.0f;
  b[0] = 1;
  b[1] = 5;
  b[2] = static_cast<uint8_t>(seq);
  b[4] = 77;
  std::memcpy(&b[8], &x, 4);
  std::memcpy(&b[12], &y, 4);
  std::memcpy(&b[16], &scale, 4);
  return b;
}

class InputStream {
public:
  InputStream()
  {
    {
      std::lock_guard<std::mutex> lock(s_Mutex);
      s_Sent.clear();
    }
    ListenerCallbacks = conn_test::callbacks();
    const int engine[4] = {7, 1, 431, -1};
    std::memcpy(AppVersionQuad, engine, sizeof AppVersionQuad);
    std::memset(&StreamConfig, 0, sizeof StreamConfig);
    HostFeatureFlags = 0;
    initializeControlStream();
    initializeInputStream();
    setInputPacketSender(capture);
    m_Started = startInputStream() == 0;
  }
  ~InputStream()
  {
    if (m_Started) {
      stopInputStream();
    }
    destroyInputStream();
    destroyControlStream();
    setInputPacketSender(nullptr);
  }
  bool started() const { return m_Started; }

private:
  bool m_Started = false;
};

// ---------------------------------------------------------------------------------------------

class InputHandler : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(g_X != nullptr && g_X->ok());
    m_Stream = std::make_unique<InputStream>();
    ASSERT_TRUE(m_Stream->started());
    m_Window = SDL_CreateWindow("input test", 20, 20, 1000, 1000, SDL_WINDOW_SHOWN);
    ASSERT_NE(m_Window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(m_Window, &info));
    m_XWindow = std::to_string(info.info.x11.window);
    g_X->xdotool({"windowactivate", "--sync", m_XWindow});
    // Focus and size arrive as events.
    ASSERT_TRUE(pumpUntil([&] { return (SDL_GetWindowFlags(m_Window) & SDL_WINDOW_INPUT_FOCUS) != 0; }));
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(m_Window, &w, &h);
    ASSERT_EQ(w, 1000);
    ASSERT_EQ(h, 1000);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }

  void TearDown() override
  {
    m_Handler.reset();
    if (m_Window != nullptr) {
      SDL_DestroyWindow(m_Window);
    }
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    m_Stream.reset();
  }

  // A handler for a 1920x1080 stream in the window, reading SDL's clock through `ticks`.
  void makeHandler(SdlInputHandler::Ticks ticks = SDL_GetTicks)
  {
    m_Handler = std::make_unique<SdlInputHandler>(m_Prefs, 1920, 1080, std::move(ticks));
    m_Handler->setWindow(m_Window);
  }

  // The session loop's part for input: what SDL has queued goes to the handler.
  void dispatch()
  {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        m_Handler->handleKeyEvent(&event.key);
        break;
      case SDL_MOUSEMOTION:
        m_Handler->handleMouseMotionEvent(&event.motion);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        m_Handler->handleMouseButtonEvent(&event.button);
        break;
      case SDL_MOUSEWHEEL:
        m_Handler->handleMouseWheelEvent(&event.wheel);
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          m_Handler->notifyFocusLost();
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
          m_Handler->notifyFocusGained();
        } else if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
          m_Handler->notifyMouseLeave();
        }
        break;
      default:
        break;
      }
    }
  }

  template <class Pred> bool pumpUntil(Pred pred, std::chrono::milliseconds limit = 10s)
  {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      SDL_PumpEvents();
      if (m_Handler) {
        dispatch();
      } else {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  static void push(SDL_Event event)
  {
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  }

  // Queued with this time stamp of SDL's, as SDL stamps what it reads (a push stamps it anew).
  static void queueAt(SDL_Event event, Uint32 timestamp)
  {
    event.common.timestamp = timestamp;
    ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_ADDEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 1) << SDL_GetError();
  }

  SDL_Event key(bool down, SDL_Scancode scancode, Uint16 mod = KMOD_NONE, Uint8 repeat = 0)
  {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = SDL_GetWindowID(m_Window);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    event.key.keysym.mod = mod;
    return event;
  }

  SDL_Event motion(int x, int y, int dx, int dy, Uint32 which = 0)
  {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = SDL_GetWindowID(m_Window);
    event.motion.which = which;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    return event;
  }

  SDL_Event button(bool down, Uint8 which, int x = 500, int y = 500)
  {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = SDL_GetWindowID(m_Window);
    event.button.button = which;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    return event;
  }

  SDL_Event wheel(float x, float y)
  {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = SDL_GetWindowID(m_Window);
    event.wheel.preciseX = x;
    event.wheel.preciseY = y;
    event.wheel.x = static_cast<Sint32>(x);
    event.wheel.y = static_cast<Sint32>(y);
    return event;
  }

  // Dispatches what is queued, then the packets once `count` arrived and nothing more came
  // for a while.
  std::vector<std::string> sent(size_t count, std::chrono::milliseconds quiet = 150ms)
  {
    pumpUntil([&] {
      std::lock_guard<std::mutex> lock(s_Mutex);
      return s_Sent.size() >= count;
    }, 5s);
    size_t seen = 0;
    for (int i = 0; i < 100; i++) {
      pumpUntil([] { return false; }, quiet);
      std::lock_guard<std::mutex> lock(s_Mutex);
      if (s_Sent.size() == seen) {
        break;
      }
      seen = s_Sent.size();
    }
    std::lock_guard<std::mutex> lock(s_Mutex);
    return std::exchange(s_Sent, {});
  }

  // Where the X pointer is in the window, and moves of it there.
  void pointerTo(int x, int y)
  {
    int wx = 0;
    int wy = 0;
    SDL_GetWindowPosition(m_Window, &wx, &wy);
    g_X->xdotool({"mousemove", "--sync", std::to_string(wx + x), std::to_string(wy + y)});
    // Until SDL has the motion, so that it is handled now rather than in a later step (a
    // point outside the window is never reported as such).
    pumpUntil([&] {
      int sx = -1;
      int sy = -1;
      SDL_GetMouseState(&sx, &sy);
      return SDL_GetRelativeMouseMode() || (sx == x && sy == y);
    }, x < 1000 && y < 1000 ? 2s : 300ms);
  }

  // The session loop's part for host cursor refreshes (user event 106), and the local motion
  // when asked, until SDL's pointer is at x, y or 10 s have passed.
  bool pointerFollows(int x, int y, bool handleMotion)
  {
    for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      SDL_PumpEvents();
      SDL_Event event;
      while (SDL_PollEvent(&event)) {
        if (event.type == SDL_USEREVENT && event.user.code == 106) {
          m_Refreshes++;
          m_Handler->updateHostCursor(event.user.data1 != nullptr);
        } else if (event.type == SDL_MOUSEMOTION && handleMotion) {
          m_Handler->handleMouseMotionEvent(&event.motion);
        }
      }
      int sx = 0;
      int sy = 0;
      SDL_GetMouseState(&sx, &sy);
      if (sx == x && sy == y) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  StreamingPreferences m_Prefs;
  int m_Refreshes = 0;
  std::unique_ptr<InputStream> m_Stream;
  SDL_Window* m_Window = nullptr;
  std::string m_XWindow;
  std::unique_ptr<SdlInputHandler> m_Handler;
};

TEST_F(InputHandler, KeysBecomeHostKeyCodesWithModifiersAndFlags)
{
  makeHandler();
  struct Row {
    const char* what;
    std::vector<SDL_Event> events;
    std::vector<std::string> packets;
  };
  const Row rows[] = {
      {"Shift+A, its repeat ignored",
       {key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), key(true, SDL_SCANCODE_A, KMOD_LSHIFT),
        key(true, SDL_SCANCODE_A, KMOD_LSHIFT, 1), key(false, SDL_SCANCODE_A, KMOD_LSHIFT),
        key(false, SDL_SCANCODE_LSHIFT)},
       {"key down 80A0 mod 01 flags 00", "key down 8041 mod 01 flags 00", "key up 8041 mod 01 flags 00",
        "key up 80A0 mod 00 flags 00"}},
      {"digits, function keys and the keypad",
       {key(true, SDL_SCANCODE_0), key(true, SDL_SCANCODE_9), key(true, SDL_SCANCODE_F12), key(true, SDL_SCANCODE_F13),
        key(true, SDL_SCANCODE_KP_1), key(true, SDL_SCANCODE_KP_0)},
       {"key down 8030 mod 00 flags 00", "key down 8039 mod 00 flags 00", "key down 807B mod 00 flags 00",
        "key down 807C mod 00 flags 00", "key down 8061 mod 00 flags 00", "key down 8060 mod 00 flags 00"}},
      {"extended keys carry 0x10",
       {key(true, SDL_SCANCODE_RCTRL, KMOD_RCTRL), key(true, SDL_SCANCODE_KP_ENTER), key(true, SDL_SCANCODE_UP),
        key(true, SDL_SCANCODE_PRINTSCREEN), key(true, SDL_SCANCODE_RALT, KMOD_RALT)},
       {"key down 80A3 mod 12 flags 00", "key down 800D mod 10 flags 00", "key down 8026 mod 10 flags 00",
        "key down 802C mod 10 flags 00", "key down 80A5 mod 14 flags 00"}},
      {"keys of their own flag",
       {key(true, SDL_SCANCODE_INTERNATIONAL1), key(true, SDL_SCANCODE_INTERNATIONAL3), key(true, SDL_SCANCODE_LANG1)},
       {"key down 80E2 mod 00 flags 01", "key down 80DC mod 00 flags 01", "key down 801C mod 00 flags 00"}},
      {"unhandled keys and Command without system key capture send nothing",
       {key(true, SDL_SCANCODE_NONUSHASH), key(true, SDL_SCANCODE_VOLUMEUP), key(true, SDL_SCANCODE_LGUI, KMOD_LGUI),
        key(true, SDL_SCANCODE_Q, KMOD_LGUI)},
       {"key down 8051 mod 00 flags 00"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const SDL_Event& event : row.events) {
      push(event);
    }
    EXPECT_EQ(sent(row.packets.size()), row.packets);
  }

  // Everything still down is let go, with no modifier but the extended bit.
  m_Handler->raiseAllKeys();
  std::vector<std::string> released = sent(15);
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{
                          "key up 800D mod 10 flags 00", "key up 801C mod 00 flags 00", "key up 8026 mod 10 flags 00",
                          "key up 802C mod 10 flags 00", "key up 8030 mod 00 flags 00", "key up 8039 mod 00 flags 00",
                          "key up 8051 mod 00 flags 00", "key up 8060 mod 00 flags 00", "key up 8061 mod 00 flags 00",
                          "key up 807B mod 00 flags 00", "key up 807C mod 00 flags 00", "key up 80A3 mod 10 flags 00",
                          "key up 80A5 mod 10 flags 00", "key up 80DC mod 00 flags 01", "key up 80E2 mod 00 flags 01"}));
  m_Handler->raiseAllKeys();
  EXPECT_TRUE(sent(0).empty());

  // A release whose press came before is still sent.
  push(key(false, SDL_SCANCODE_B));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key up 8042 mod 00 flags 00"}));
}

TEST_F(InputHandler, CommandKeysReachTheHostOnlyWithSystemKeyCapture)
{
  m_Prefs.captureSysKeysMode = StreamingPreferences::CSK_ALWAYS;
  makeHandler();
  m_Handler->setCaptureActive(true);
  ASSERT_TRUE(m_Handler->isSystemKeyCaptureActive());
  push(key(true, SDL_SCANCODE_LGUI, KMOD_LGUI));
  push(key(true, SDL_SCANCODE_Q, KMOD_LGUI));
  EXPECT_EQ(sent(2), (std::vector<std::string>{"key down 805B mod 18 flags 00", "key down 8051 mod 08 flags 00"}));
  m_Handler->setCaptureActive(false);
}

TEST_F(InputHandler, FocusLossReleasesHeldKeysAndAWindowedRelativeCapture)
{
  makeHandler();
  m_Handler->setCaptureActive(true);
  ASSERT_TRUE(m_Handler->isCaptureActive());
  push(key(true, SDL_SCANCODE_RCTRL, KMOD_RCTRL));
  push(key(true, SDL_SCANCODE_A, KMOD_RCTRL));
  ASSERT_EQ(sent(2).size(), 2u);

  // Another window takes the focus for real.
  const unsigned long other = g_X->create_window({.x = 1200, .y = 100, .width = 200, .height = 200, .title = "other"});
  ASSERT_NE(other, 0u);
  g_X->xdotool({"windowactivate", "--sync", std::to_string(other)});
  std::vector<std::string> released = sent(2);
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<std::string>{"key up 8041 mod 00 flags 00", "key up 80A3 mod 10 flags 00"}));
  EXPECT_FALSE(m_Handler->isCaptureActive());
  g_X->destroy_window(other);
}

TEST_F(InputHandler, FocusLossInAbsoluteModeKeepsCaptureButReleasesKeys)
{
  m_Prefs.absoluteMouseMode = true;
  makeHandler();
  pointerTo(990, 5); // outside the picture: capture sends no position
  m_Handler->setCaptureActive(true);
  push(key(true, SDL_SCANCODE_B));
  ASSERT_EQ(sent(1).size(), 1u);
  const unsigned long other = g_X->create_window({.x = 1200, .y = 100, .width = 200, .height = 200, .title = "other"});
  g_X->xdotool({"windowactivate", "--sync", std::to_string(other)});
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key up 8042 mod 00 flags 00"}));
  EXPECT_TRUE(m_Handler->isCaptureActive());
  m_Handler->setCaptureActive(false);
  g_X->destroy_window(other);
}

TEST_F(InputHandler, RelativeMotionQueuedTogetherIsOneMoveWithoutTouchMotion)
{
  makeHandler();
  m_Handler->setCaptureActive(true);
  ASSERT_TRUE(SDL_GetRelativeMouseMode());
  sent(0, 300ms); // whatever the mode change itself produced
  push(motion(0, 0, 2, 0));
  push(motion(0, 0, 3, -1));
  push(motion(0, 0, 40, 40, SDL_TOUCH_MOUSEID));
  SDL_Event first;
  ASSERT_EQ(SDL_PeepEvents(&first, 1, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION), 1);
  m_Handler->handleMouseMotionEvent(&first.motion);
  EXPECT_EQ(SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION), 0);
  EXPECT_EQ(sent(1), (std::vector<std::string>{"move 5 -1"}));

  // Touch mouse motion alone moves nothing; nor does motion without capture.
  push(motion(0, 0, 7, 7, SDL_TOUCH_MOUSEID));
  EXPECT_TRUE(sent(0).empty());
  m_Handler->setCaptureActive(false);
  push(motion(0, 0, 7, 7));
  EXPECT_TRUE(sent(0).empty());
}

TEST_F(InputHandler, AbsolutePositionsAreSentWithinTheVideoRegion)
{
  m_Prefs.absoluteMouseMode = true;
  makeHandler();
  const SDL_Rect region = m_Handler->videoRegion();
  EXPECT_EQ((std::vector<int>{region.x, region.y, region.w, region.h}), (std::vector<int>{0, 218, 1000, 563}));
  struct Row {
    int x, y;
    bool inside;
  };
  for (const Row& row : {Row{0, 218, true}, Row{1000, 781, true}, Row{500, 217, false}, Row{500, 782, false}}) {
    EXPECT_EQ(m_Handler->isMouseInVideoRegion(row.x, row.y), row.inside) << row.x << "," << row.y;
  }
  // The region of another window size.
  EXPECT_TRUE(m_Handler->isMouseInVideoRegion(0, 0, 1920, 1080));
  EXPECT_FALSE(m_Handler->isMouseInVideoRegion(0, 0, 1000, 1000));

  pointerTo(500, 100); // above the picture
  m_Handler->setCaptureActive(true);
  sent(0, 300ms);
  push(motion(500, 100, 0, 0));
  EXPECT_TRUE(sent(0).empty());
  push(motion(500, 500, 0, 0));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"pos 500 282 of 1000x563"}));
  // Leaving the picture sends the clamped edge once, then nothing.
  push(motion(500, 900, 0, 0));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"pos 500 563 of 1000x563"}));
  push(motion(500, 950, 0, 0));
  EXPECT_TRUE(sent(0).empty());
  // A press outside the picture is dropped; a release is always sent.
  push(button(true, SDL_BUTTON_LEFT, 500, 950));
  push(button(false, SDL_BUTTON_LEFT, 500, 950));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"button up 1"}));
  m_Handler->setCaptureActive(false);
}

TEST_F(InputHandler, CaptureTurningOnMovesTheHostPointerToTheLocalCursor)
{
  m_Prefs.absoluteMouseMode = true;
  makeHandler();
  pointerTo(250, 500);
  m_Handler->setCaptureActive(true);
  EXPECT_EQ(sent(1), (std::vector<std::string>{"pos 250 282 of 1000x563"}));
  m_Handler->setCaptureActive(false);
}

// The X server's own buttons: a drag out of the window keeps sending positions clamped to
// the edge until the button is up.
TEST_F(InputHandler, ADragOutOfTheWindowIsClampedUntilTheRelease)
{
  m_Prefs.absoluteMouseMode = true;
  makeHandler();
  pointerTo(500, 100);
  m_Handler->setCaptureActive(true);
  sent(0, 300ms);

  pointerTo(600, 500);
  EXPECT_EQ(sent(1), (std::vector<std::string>{"pos 600 282 of 1000x563"}));
  g_X->xdotool({"mousedown", "1"});
  EXPECT_EQ(sent(1), (std::vector<std::string>{"button down 1"}));
  pointerTo(1300, 500); // right of the window
  std::vector<std::string> dragged = sent(1);
  ASSERT_FALSE(dragged.empty());
  // The right edge: SDL itself may already stop the window's last column.
  EXPECT_TRUE(dragged.back() == "pos 1000 282 of 1000x563" || dragged.back() == "pos 999 282 of 1000x563")
      << dragged.back();
  pointerTo(1300, 1100); // below and right
  dragged = sent(1);
  ASSERT_FALSE(dragged.empty());
  EXPECT_EQ(dragged.back(), "pos 1000 563 of 1000x563");
  g_X->xdotool({"mouseup", "1"});
  EXPECT_EQ(sent(1), (std::vector<std::string>{"button up 1"}));
  pointerTo(1350, 1120);
  EXPECT_TRUE(sent(0).empty());
  m_Handler->setCaptureActive(false);
}

TEST_F(InputHandler, ButtonsSwappedAndUnknownButtonsDropped)
{
  struct Row {
    bool swap;
    Uint8 button;
    std::string sent;
  };
  const Row rows[] = {{false, SDL_BUTTON_LEFT, "button down 1"},  {false, SDL_BUTTON_RIGHT, "button down 3"},
                      {false, SDL_BUTTON_X2, "button down 5"},    {true, SDL_BUTTON_LEFT, "button down 3"},
                      {true, SDL_BUTTON_MIDDLE, "button down 2"}, {true, SDL_BUTTON_RIGHT, "button down 1"},
                      {true, SDL_BUTTON_X1, "button down 4"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent);
    m_Prefs.swapMouseButtons = row.swap;
    makeHandler();
    m_Handler->setCaptureActive(true);
    sent(0, 100ms);
    push(button(true, row.button));
    EXPECT_EQ(sent(1), std::vector<std::string>{row.sent});
    m_Handler->setCaptureActive(false);
    m_Handler.reset();
  }
  makeHandler();
  m_Handler->setCaptureActive(true);
  push(button(true, 9));
  EXPECT_TRUE(sent(0).empty());
  m_Handler->setCaptureActive(false);
}

TEST_F(InputHandler, WheelAmountsInHundredTwentiethsClampedToOneNotch)
{
  struct Row {
    bool reverse;
    float x, y;
    std::vector<std::string> sent;
  };
  const Row rows[] = {
      {false, 0, 2.5f, {"scroll 120"}},     {false, 0, -0.25f, {"scroll -30"}},
      {true, 0, 0.25f, {"scroll -30"}},     {false, 0.5f, 0, {"hscroll 60"}},
      {true, -1.0f, 0, {"hscroll 120"}},    {false, -0.3f, 1.0f, {"scroll 120", "hscroll -36"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.x) + " " + std::to_string(row.y));
    m_Prefs.reverseScrollDirection = row.reverse;
    makeHandler();
    m_Handler->setCaptureActive(true);
    sent(0, 100ms);
    push(wheel(row.x, row.y));
    EXPECT_EQ(sent(row.sent.size()), row.sent);
    m_Handler->setCaptureActive(false);
    m_Handler.reset();
  }
}

TEST_F(InputHandler, AClickWithoutCaptureTurnsCaptureOnAndIsNotSent)
{
  makeHandler();
  ASSERT_FALSE(m_Handler->isCaptureActive());
  push(button(true, SDL_BUTTON_LEFT, 500, 500));
  push(button(false, SDL_BUTTON_RIGHT, 500, 500));
  EXPECT_TRUE(sent(0).empty());
  EXPECT_FALSE(m_Handler->isCaptureActive());
  push(button(false, SDL_BUTTON_LEFT, 500, 500));
  EXPECT_TRUE(sent(0).empty());
  EXPECT_TRUE(m_Handler->isCaptureActive());
  m_Handler->setCaptureActive(false);
}

TEST_F(InputHandler, KeyboardGrabFollowsTheModeAndTheToolAction)
{
  m_Prefs.captureSysKeysMode = StreamingPreferences::CSK_FULLSCREEN;
  makeHandler();
  m_Handler->setCaptureActive(true);
  EXPECT_FALSE(SDL_GetWindowKeyboardGrab(m_Window));
  EXPECT_FALSE(m_Handler->isSystemKeyCaptureActive());

  SDL_SetWindowFullscreen(m_Window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  m_Handler->updateKeyboardGrabState();
  EXPECT_TRUE(SDL_GetWindowKeyboardGrab(m_Window));
  SDL_SetWindowFullscreen(m_Window, 0);
  m_Handler->updateKeyboardGrabState();
  EXPECT_FALSE(SDL_GetWindowKeyboardGrab(m_Window));

  // The tool bar's "keyboard to the game" switches between never and always.
  m_Handler->performToolsAction(Tools::Action::KeyboardGrab);
  EXPECT_TRUE(SDL_GetWindowKeyboardGrab(m_Window));
  pumpUntil([&] { return m_Handler->isSystemKeyCaptureActive(); }, 2s);
  EXPECT_TRUE(m_Handler->isSystemKeyCaptureActive());
  m_Handler->performToolsAction(Tools::Action::KeyboardGrab);
  EXPECT_FALSE(SDL_GetWindowKeyboardGrab(m_Window));
  EXPECT_FALSE(m_Handler->isSystemKeyCaptureActive());

  // Capture off lets go of the keyboard whatever the mode.
  m_Handler->performToolsAction(Tools::Action::KeyboardGrab);
  EXPECT_TRUE(SDL_GetWindowKeyboardGrab(m_Window));
  m_Handler->setCaptureActive(false);
  EXPECT_FALSE(SDL_GetWindowKeyboardGrab(m_Window));
}

TEST_F(InputHandler, WithoutADesktopSystemKeysAreAlwaysCapturedAndDesktopActionsDoNothing)
{
  setenv("HAS_DESKTOP_ENVIRONMENT", "0", 1);
  makeHandler();
  m_Handler->setCaptureActive(true);
  EXPECT_TRUE(SDL_GetWindowKeyboardGrab(m_Window));
  m_Handler->performToolsAction(Tools::Action::MouseKeysBack);
  EXPECT_TRUE(m_Handler->isCaptureActive());
  m_Handler->performToolsAction(Tools::Action::KeyboardGrab);
  EXPECT_TRUE(SDL_GetWindowKeyboardGrab(m_Window));
  m_Handler->performToolsAction(Tools::Action::Minimize);
  pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(SDL_GetWindowFlags(m_Window) & SDL_WINDOW_MINIMIZED, 0u);
  unsetenv("HAS_DESKTOP_ENVIRONMENT");
  m_Handler->setCaptureActive(false);
}

TEST_F(InputHandler, ToolActionsForCaptureMouseModeAndHeldInput)
{
  makeHandler();
  m_Handler->performToolsAction(Tools::Action::MouseKeysBack);
  EXPECT_TRUE(m_Handler->isCaptureActive());
  EXPECT_TRUE(SDL_GetRelativeMouseMode());
  push(key(true, SDL_SCANCODE_C));
  ASSERT_EQ(sent(1).size(), 1u);
  m_Handler->performToolsAction(Tools::Action::MouseKeysBack);
  EXPECT_FALSE(m_Handler->isCaptureActive());
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key up 8043 mod 00 flags 00"}));

  // Mouse mode flips to absolute capture, which shows no relative mode.
  m_Handler->setCaptureActive(true);
  pointerTo(500, 500);
  m_Handler->performToolsAction(Tools::Action::MouseMode);
  // SDL learns the position from motion outside relative mode.
  pointerTo(510, 510);
  ASSERT_TRUE(pumpUntil([&] {
    int x = 0;
    SDL_GetMouseState(&x, nullptr);
    return SDL_GetMouseFocus() == m_Window && x == 510;
  }));
  m_Handler->updateHostCursor(false);
  EXPECT_TRUE(m_Handler->isCaptureActive());
  EXPECT_FALSE(SDL_GetRelativeMouseMode());
  // Over the picture the local cursor follows the cursor switch, which only works in the
  // absolute mode.
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  m_Handler->performToolsAction(Tools::Action::Cursor);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  m_Handler->performToolsAction(Tools::Action::MouseMode);
  EXPECT_TRUE(SDL_GetRelativeMouseMode());
  sent(0);

  push(key(true, SDL_SCANCODE_D));
  ASSERT_EQ(sent(1).size(), 1u);
  m_Handler->releaseHeldInput(true, false);
  EXPECT_EQ(sent(6), (std::vector<std::string>{"key up 8044 mod 00 flags 00", "button up 1", "button up 2",
                                               "button up 3", "button up 4", "button up 5"}));
  m_Handler->releaseHeldInput(false, true);
  EXPECT_TRUE(sent(0).empty());
  m_Handler->setCaptureActive(false);
}

TEST_F(InputHandler, ClipboardTextIsTypedWithCrLfAsLf)
{
  makeHandler();
  ASSERT_EQ(SDL_SetClipboardText("one\r\ntwo\rthree\r\n"), 0) << SDL_GetError();
  m_Handler->performToolsAction(Tools::Action::TypeClipboard);
  EXPECT_EQ(sent(1), (std::vector<std::string>{"text one\ntwo\rthree\n"}));
}

TEST_F(InputHandler, IgnoredControllerHintsAreExtendedForTheStreamAndRestored)
{
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES, "0xaaaa/0xbbbb");
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT, "0xcccc/0xdddd");
  setenv("STREAM_GAMECONTROLLER_IGNORE_DEVICES", "0x1234/0x5678", 1);
  unsetenv("STREAM_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT");
  makeHandler();
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES), "0x1234/0x5678,0xaaaa/0xbbbb");
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT), "");
  m_Handler.reset();
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES), "0xaaaa/0xbbbb");
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT), "0xcccc/0xdddd");

  unsetenv("STREAM_GAMECONTROLLER_IGNORE_DEVICES");
  makeHandler();
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES), "0xaaaa/0xbbbb");
  m_Handler.reset();
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES, "");
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT, "");
}

TEST_F(InputHandler, ThePointerIsKeptOnThePictureWhenTheUserOrFullScreenAsks)
{
  m_Prefs.absoluteMouseMode = true;
  makeHandler();
  pointerTo(500, 500);
  m_Handler->setCaptureActive(true);
  // A window gets no lock by itself.
  EXPECT_EQ(SDL_GetWindowMouseRect(m_Window), nullptr);

  // Exclusive full screen locks; the picture fills the screen's width there.
  SDL_SetWindowFullscreen(m_Window, SDL_WINDOW_FULLSCREEN);
  pumpUntil([&] { return false; }, 300ms);
  m_Handler->updatePointerRegionLock();
  const SDL_Rect* rect = SDL_GetWindowMouseRect(m_Window);
  ASSERT_NE(rect, nullptr);
  const SDL_Rect region = m_Handler->videoRegion();
  EXPECT_EQ((std::vector<int>{rect->x, rect->y, rect->w, rect->h}),
            (std::vector<int>{region.x, region.y, region.w, region.h}));
  SDL_SetWindowFullscreen(m_Window, 0);
  pumpUntil([&] { return false; }, 300ms);
  m_Handler->updatePointerRegionLock();
  EXPECT_EQ(SDL_GetWindowMouseRect(m_Window), nullptr);

  // The user's choice holds from then on, and capture off lets go.
  m_Handler->performToolsAction(Tools::Action::PointerLock);
  rect = SDL_GetWindowMouseRect(m_Window);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ((std::vector<int>{rect->x, rect->y, rect->w, rect->h}), (std::vector<int>{0, 218, 1000, 563}));
  m_Handler->setCaptureActive(false);
  EXPECT_EQ(SDL_GetWindowMouseRect(m_Window), nullptr);
  m_Handler->setCaptureActive(true);
  EXPECT_NE(SDL_GetWindowMouseRect(m_Window), nullptr);
  m_Handler->performToolsAction(Tools::Action::PointerLock);
  EXPECT_EQ(SDL_GetWindowMouseRect(m_Window), nullptr);
  m_Handler->setCaptureActive(false);
}

TEST_F(InputHandler, TheToolBarTakesItsKeysFirst)
{
  std::vector<Tools::Action> performed;
  Tools::Host host;
  host.perform = [&](Tools::Action action) { performed.push_back(action); };
  Tools::Bar& bar = Tools::Bar::instance();
  bar.start(host, Tools::Platform::Mac, 0);
  makeHandler();
  const Uint16 chord = KMOD_LCTRL | KMOD_LALT | KMOD_LSHIFT;

  // A chord that opens the bar lets go at the host of what is held there; the chord's key is
  // not sent, and its release is swallowed even once the bar has closed again.
  push(key(true, SDL_SCANCODE_A));
  ASSERT_EQ(sent(1), (std::vector<std::string>{"key down 8041 mod 00 flags 00"}));
  push(key(true, SDL_SCANCODE_T, chord));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key up 8041 mod 00 flags 00"}));
  EXPECT_TRUE(bar.open);
  // While the bar is open, releases of other keys stay with it.
  push(key(false, SDL_SCANCODE_A));
  EXPECT_TRUE(sent(0).empty());
  push(key(true, SDL_SCANCODE_T, chord));
  EXPECT_TRUE(sent(0).empty());
  EXPECT_FALSE(bar.open);
  push(key(false, SDL_SCANCODE_T));
  EXPECT_TRUE(sent(0).empty());

  // On a layout whose letters differ, the chord goes by the key's place.
  SDL_Event moved = key(true, SDL_SCANCODE_Z, chord);
  moved.key.keysym.sym = SDLK_y;
  push(moved);
  EXPECT_TRUE(sent(0).empty());
  EXPECT_EQ(performed, std::vector<Tools::Action>{Tools::Action::MouseKeysBack});

  // Keys that are no chord go to the host, unless the user's keyboard is switched off.
  push(key(true, SDL_SCANCODE_B, KMOD_LCTRL));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key down 8042 mod 02 flags 00"}));
  bar.mouseKeysMine = false;
  push(key(false, SDL_SCANCODE_B));
  push(key(true, SDL_SCANCODE_C));
  EXPECT_TRUE(sent(0).empty());
  bar.mouseKeysMine = true;
  bar.stop();
}

// Control, Alt and Shift reach the host as they are pressed and let go: the bar's chord keeps
// only its own key, and opening the bar lets go of the modifiers held for it at once; a tap,
// a Control+click and a Control held alone are the host's as they happen.
TEST_F(InputHandler, ChordModifiersReachTheHostAsPressedAndLetGo)
{
  Tools::Host host;
  host.perform = [](Tools::Action) {};
  Tools::Bar& bar = Tools::Bar::instance();
  bar.start(host, Tools::Platform::Mac, 0);
  makeHandler();
  m_Handler->setCaptureActive(true);
  const Uint16 chord = KMOD_LCTRL | KMOD_LALT | KMOD_LSHIFT;

  // The bar's chord, opening the bar and closing it again.
  push(key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL));
  push(key(true, SDL_SCANCODE_LALT, KMOD_LCTRL | KMOD_LALT));
  push(key(true, SDL_SCANCODE_LSHIFT, chord));
  EXPECT_EQ(sent(0), (std::vector<std::string>{"key down 80A2 mod 02 flags 00", "key down 80A4 mod 06 flags 00",
                                               "key down 80A0 mod 07 flags 00"}));
  push(key(true, SDL_SCANCODE_T, chord));
  std::vector<std::string> raised = sent(3);
  std::sort(raised.begin(), raised.end());
  EXPECT_EQ(raised, (std::vector<std::string>{"key up 80A0 mod 00 flags 00", "key up 80A2 mod 00 flags 00",
                                              "key up 80A4 mod 00 flags 00"}));
  EXPECT_TRUE(bar.open);
  push(key(false, SDL_SCANCODE_T, chord));
  push(key(true, SDL_SCANCODE_T, chord));
  push(key(false, SDL_SCANCODE_T, chord));
  EXPECT_TRUE(sent(0).empty());
  EXPECT_FALSE(bar.open);
  // Their releases, let go already, still go to the host as they come.
  push(key(false, SDL_SCANCODE_LSHIFT, KMOD_LCTRL | KMOD_LALT));
  push(key(false, SDL_SCANCODE_LALT, KMOD_LCTRL));
  push(key(false, SDL_SCANCODE_LCTRL));
  EXPECT_EQ(sent(3), (std::vector<std::string>{"key up 80A0 mod 06 flags 00", "key up 80A4 mod 02 flags 00",
                                               "key up 80A2 mod 00 flags 00"}));

  // A Control tap, its press at once; Shift with a key.
  push(key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL));
  EXPECT_EQ(sent(0), (std::vector<std::string>{"key down 80A2 mod 02 flags 00"}));
  push(key(false, SDL_SCANCODE_LCTRL));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key up 80A2 mod 00 flags 00"}));
  push(key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
  push(key(true, SDL_SCANCODE_B, KMOD_LSHIFT));
  push(key(false, SDL_SCANCODE_B, KMOD_LSHIFT));
  push(key(false, SDL_SCANCODE_LSHIFT));
  EXPECT_EQ(sent(4), (std::vector<std::string>{"key down 80A0 mod 01 flags 00", "key down 8042 mod 01 flags 00",
                                               "key up 8042 mod 01 flags 00", "key up 80A0 mod 00 flags 00"}));

  // Control+click.
  push(key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL));
  push(button(true, SDL_BUTTON_LEFT));
  push(button(false, SDL_BUTTON_LEFT));
  push(key(false, SDL_SCANCODE_LCTRL));
  EXPECT_EQ(sent(4), (std::vector<std::string>{"key down 80A2 mod 02 flags 00", "button down 1", "button up 1",
                                               "key up 80A2 mod 00 flags 00"}));

  // Held alone when the focus goes: let go there and then.
  push(key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL));
  EXPECT_EQ(sent(0), (std::vector<std::string>{"key down 80A2 mod 02 flags 00"}));
  m_Handler->notifyFocusLost();
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key up 80A2 mod 00 flags 00"}));
  push(key(false, SDL_SCANCODE_LCTRL));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key up 80A2 mod 00 flags 00"}));
  m_Handler->raiseAllKeys();
  EXPECT_TRUE(sent(0).empty()) << "nothing is held at the host";
  bar.stop();
}

// The bar's hit regions take the pointer before the host: a click on the closed bar's handle
// opens it and reaches nobody else, a click beside the open bar closes it, and only then do
// clicks reach the host again. While the bar is open plain keys stay with it, releases too,
// except the release of a key the host still holds.
TEST_F(InputHandler, TheToolBarTakesThePointerOverItsRegionsAndPlainKeysWhileOpen)
{
  m_Prefs.absoluteMouseMode = true;
  Tools::Bar& bar = Tools::Bar::instance();
  bar.start(Tools::Host{}, Tools::Platform::Mac, 0);
  makeHandler();
  m_Handler->setCaptureActive(true);
  sent(0, 300ms);
  Tools::Bar::Target handle;
  handle.kind = 1;
  handle.x = 480;
  handle.y = 520;
  handle.w = 40;
  handle.h = 20;
  bar.targets = {handle};

  push(key(true, SDL_SCANCODE_A));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key down 8041 mod 00 flags 00"}));
  push(button(true, SDL_BUTTON_LEFT, 490, 530));
  push(button(false, SDL_BUTTON_LEFT, 490, 530));
  EXPECT_TRUE(sent(0).empty());
  EXPECT_TRUE(bar.open);
  // A key held at the host before the bar opened this way still goes up there.
  push(key(false, SDL_SCANCODE_A));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key up 8041 mod 00 flags 00"}));
  push(key(true, SDL_SCANCODE_P));
  push(key(false, SDL_SCANCODE_P));
  EXPECT_TRUE(sent(0).empty());

  push(button(true, SDL_BUTTON_LEFT, 300, 500));
  push(button(false, SDL_BUTTON_LEFT, 300, 500));
  EXPECT_TRUE(sent(0).empty());
  EXPECT_FALSE(bar.open);

  push(button(true, SDL_BUTTON_LEFT, 300, 500));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"button down 1"}));
  push(button(false, SDL_BUTTON_LEFT, 300, 500));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"button up 1"}));
  push(key(true, SDL_SCANCODE_P));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key down 8050 mod 00 flags 00"}));
  push(key(false, SDL_SCANCODE_P));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"key up 8050 mod 00 flags 00"}));
  m_Handler->setCaptureActive(false);
  bar.stop();
}

// Leave asks for a second press within 4 s, counted by the presses' own times: SDL's stamps of
// when it read them. Presses read a second apart and handled after the loop stalled for more
// than 4 s still leave; presses read more than 4 s apart arm the confirmation again even when
// they are handled together. Keys and clicks on the Leave tile alike.
TEST_F(InputHandler, TheLeaveConfirmationCountsThePressesOwnTimes)
{
  m_Prefs.absoluteMouseMode = true;
  std::vector<Tools::Action> performed;
  Tools::Host host;
  host.perform = [&](Tools::Action action) { performed.push_back(action); };
  Tools::Bar& bar = Tools::Bar::instance();
  bar.start(host, Tools::Platform::Mac, 0);
  Uint32 ticks = 100000; // SDL's clock, as the handler reads it
  makeHandler([&ticks] { return ticks; });
  m_Handler->setCaptureActive(true);
  sent(0, 300ms);
  const Uint16 chord = KMOD_LCTRL | KMOD_LALT | KMOD_LSHIFT;
  const auto leaveKey = [&](Uint32 at) {
    queueAt(key(true, SDL_SCANCODE_Q, chord), at);
    queueAt(key(false, SDL_SCANCODE_Q, chord), at);
  };
  Tools::Bar::Target tile;
  tile.kind = 2;
  tile.action = static_cast<std::int32_t>(Tools::Action::Leave);
  tile.x = 600;
  tile.y = 900;
  tile.w = 60;
  tile.h = 60;
  bar.targets = {tile};
  const auto leaveClick = [&](Uint32 at) {
    queueAt(button(true, SDL_BUTTON_LEFT, 630, 930), at);
    queueAt(button(false, SDL_BUTTON_LEFT, 630, 930), at);
  };

  leaveKey(ticks);
  dispatch();
  EXPECT_TRUE(performed.empty());
  EXPECT_EQ(bar.armed, Tools::Action::Leave);
  // The loop stalls; the second press was read a second after the first.
  std::this_thread::sleep_for(4200ms);
  ticks += 4200;
  leaveClick(ticks - 3200);
  dispatch();
  EXPECT_EQ(performed, std::vector<Tools::Action>{Tools::Action::Leave});

  // Read 4.1 s apart, handled at once: the second press asks again, a third confirms it.
  ticks += 10000;
  queueAt(key(true, SDL_SCANCODE_ESCAPE), ticks - 5000);
  queueAt(key(false, SDL_SCANCODE_ESCAPE), ticks - 5000);
  dispatch();
  ASSERT_EQ(bar.armed, Tools::Action::NoAction);
  leaveClick(ticks - 4150);
  leaveKey(ticks - 50);
  dispatch();
  EXPECT_EQ(performed, std::vector<Tools::Action>{Tools::Action::Leave});
  EXPECT_EQ(bar.armed, Tools::Action::Leave);
  leaveClick(ticks);
  dispatch();
  EXPECT_EQ(performed, (std::vector<Tools::Action>{Tools::Action::Leave, Tools::Action::Leave}));
  // Nothing of it reached the host.
  EXPECT_TRUE(sent(0).empty());
  m_Handler->setCaptureActive(false);
  bar.stop();
}

} // namespace

class InputHandlerTestAccess {
public:
  static InputTimers& timers(SdlInputHandler& handler) { return handler.m_Timers; }
};

namespace {

// SDL does not wait for a running timer callback when a timer is removed: the handler's
// destruction waits for a callback already running, and no later one reaches it.
TEST_F(InputHandler, TimerWorkNeverRunsOnAHandlerThatIsGone)
{
  makeHandler();
  SdlInputHandler& handler = *m_Handler;
  std::atomic<bool> working{false};
  std::atomic<bool> finished{false};
  std::atomic<int> runs{0};
  InputHandlerTestAccess::timers(handler).start(InputTimers::HostCursor, 1, [&]() -> Uint32 {
    if (runs++ == 0) {
      working = true;
      std::this_thread::sleep_for(300ms);
      // Still whole: its state can be read.
      EXPECT_TRUE(handler.isMouseInVideoRegion(0, 0, 1920, 1080));
      finished = true;
    }
    return 1;
  });
  while (!working) {
    std::this_thread::sleep_for(1ms);
  }
  m_Handler.reset();
  EXPECT_TRUE(finished.load());
  const int runsAtEnd = runs.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs.load(), runsAtEnd);
}

// The engine's cursor as the local one, with the engine's messages fed to the cursor client as
// the launcher does: the image scaled to the picture, then the pointer moved where the host
// cursor went once the user's own motion has had time to reach the host.
TEST_F(InputHandler, TheHostCursorIsTheLocalCursorAtItsScaleAndThePointerGoesWhereTheHostMovedIt)
{
  m_Prefs.absoluteMouseMode = true;
  makeHandler();
  CursorClient::Client* cursor = CursorClient::Client::instance();
  std::vector<std::vector<uint8_t>> modes;
  cursor->start(true, [&](uint16_t type, const uint8_t* data, size_t length) {
    if (type == 0x5642) {
      modes.emplace_back(data, data + length);
    }
  });
  pointerTo(500, 500);
  m_Handler->setCaptureActive(true);
  EXPECT_EQ(modes, (std::vector<std::vector<uint8_t>>{{1, 1, 0, 0}})) << "capture in the absolute mode draws";
  sent(0);

  // 32 × 32, the left 15 columns opaque red, the rest clear green; hot spot (8, 4).
  constexpr int k_Side = 32;
  std::vector<uint8_t> pixels(k_Side * k_Side * 4, 0);
  for (int i = 0; i < k_Side * k_Side; i++) {
    const bool red = i % k_Side < 15;
    pixels[i * 4 + 0] = red ? 255 : 0;
    pixels[i * 4 + 1] = red ? 0 : 255;
    pixels[i * 4 + 3] = red ? 255 : 0;
  }
  const auto chunks = static_cast<uint16_t>((pixels.size() + 479) / 480);
  bool complete = false;
  for (uint16_t i = 0; i < chunks; i++) {
    std::vector<uint8_t> chunk(20, 0);
    chunk[0] = 1;
    chunk[2] = static_cast<uint8_t>(i);
    chunk[4] = static_cast<uint8_t>(chunks);
    chunk[8] = 77;
    chunk[12] = k_Side;
    chunk[14] = k_Side;
    chunk[16] = 8;
    chunk[18] = 4;
    const size_t from = i * 480u;
    chunk.insert(chunk.end(), pixels.begin() + from, pixels.begin() + std::min(pixels.size(), from + 480));
    complete = cursor->receive(0x5640, chunk.data(), chunk.size(), QbGetMillis());
  }
  ASSERT_TRUE(complete);
  const auto state = cursorState;
  const std::vector<uint8_t> here = state(1, 500.0f / 1000.0f, 282.0f / 563.0f);
  ASSERT_TRUE(cursor->receive(0x5641, here.data(), here.size(), QbGetMillis()));
  m_Handler->updateHostCursor(false);

  Display* display = XOpenDisplay(g_X->display().c_str());
  ASSERT_NE(display, nullptr);
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 48);
  EXPECT_EQ(image->height, 48);
  EXPECT_EQ(image->xhot, 12);
  EXPECT_EQ(image->yhot, 6);
  // Red where the image is red, clear where it is clear, and the column across the edge part
  // red and part clear: never green.
  int edge = 0;
  for (int i = 0; i < image->width * image->height; i++) {
    const auto argb = static_cast<uint32_t>(image->pixels[i]);
    ASSERT_EQ((argb >> 8) & 0xFF, 0u) << "green at " << i % image->width << "," << i / image->width;
    const uint32_t alpha = argb >> 24;
    if (alpha != 0 && alpha != 255) {
      edge++;
      EXPECT_EQ(i % image->width, 22) << std::hex << argb;
      EXPECT_EQ((argb >> 16) & 0xFF, 255u) << std::hex << argb;
    }
  }
  EXPECT_EQ(edge, 48);
  EXPECT_EQ(static_cast<uint32_t>(image->pixels[0]), 0xFFFF0000u);
  EXPECT_EQ(static_cast<uint32_t>(image->pixels[47]) >> 24, 0u);
  XFree(image);
  XCloseDisplay(display);

  // The host cursor moves on while the user's pointer has just moved: the handler waits on a
  // one-shot timer, whose refresh (user event 106) moves the pointer to the host cursor's
  // place in the picture.
  const std::vector<uint8_t> there = state(2, 0.25f, 0.75f);
  pointerTo(505, 500);
  ASSERT_TRUE(cursor->receive(0x5641, there.data(), there.size(), QbGetMillis()));
  m_Handler->updateHostCursor(false);
  // The session loop's part for the refresh.
  EXPECT_TRUE(pointerFollows(250, 218 + 422, true));
  EXPECT_EQ(m_Refreshes, 1);
  m_Handler->setCaptureActive(false);
  EXPECT_EQ(modes.back(), (std::vector<uint8_t>{1, 0, 0, 0}));
  cursor->stop();
}

// Turning capture on reports where the local cursor is before any motion of the user's: the
// host cursor moving away afterwards brings the pointer along with no local motion at all.
TEST_F(InputHandler, AfterCaptureTurnsOnThePointerFollowsTheHostWithoutALocalMotion)
{
  m_Prefs.absoluteMouseMode = true;
  makeHandler();
  CursorClient::Client* cursor = CursorClient::Client::instance();
  cursor->start(true, [](uint16_t, const uint8_t*, size_t) {});
  pointerTo(500, 500);
  m_Handler->setCaptureActive(true);
  const std::vector<uint8_t> there = cursorState(1, 0.25f, 0.75f);
  ASSERT_TRUE(cursor->receive(0x5641, there.data(), there.size(), QbGetMillis()));
  m_Handler->updateHostCursor(false);
  EXPECT_TRUE(pointerFollows(250, 218 + 422, false));
  m_Handler->setCaptureActive(false);
  cursor->stop();
}

} // namespace

int main(int argc, char** argv)
{
  keepTlsStateUntilProcessEnd();
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  // Settings of this run only.
  tp_test::usePrivateHome();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QCoreApplication::setOrganizationName(QStringLiteral("Tallowfen"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player Input Test"));
  QCoreApplication app(argc, argv);

  tf::testsupport::x_session_t x{{.width = 1920, .height = 1200}};
  if (!x.ok()) {
    std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
    return 1;
  }
  x.use_as_default();
  g_X = &x;
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  SDL_Quit();
  g_X = nullptr;
  return result;
}
