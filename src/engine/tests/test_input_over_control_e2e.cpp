// A player's keyboard and mouse over a real control connection drive a private X desktop:
// a paired player launches over HTTPS, runs the RTSP handshake and connects the control
// channel (Debian's reliable-UDP library as its side), pings the video port until the
// stream's first datagram arrives (the capture of the X screen has then published its
// touch port), and sends input packets framed as its negotiated control mode wants. The X
// server shows the result: the pointer where the touch port maps the player's point, and a
// small recording window of the test that sees the clicks, wheel, keys and text in order,
// and every held key and button let go when the player leaves.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "stream/tests/control_message_support.h"
#include "core/crypto.h"
#include "reference_enet.h"
#include "core/globals.h"
#include "input/input.h"
#include "input/tests/input_test_support.h"
#include "testing/kept_creds.h"
#include "testing/log_capture.h"
#include "gamestream/tests/nvhttp_launch_support.h"
#include "platform/common.h"
#include "vhid/macos/morrowdeck_input.h"
#include "gamestream/tests/stream_launch_support.h"
#include "stream/tests/stream_test_support.h"
#include "video/video_encoder.h"
#include "video/video_probe.h"
#include "x_session.h"

namespace {

using namespace stream_test;
using control_test::bytes;

// How the player frames input on its control stream.
enum class mode_e {
  legacy,     // plaintext stream: input with its own encryption, the IV chained
  envelope16, // encrypted stream, 16-byte IV scheme
  envelope12, // encrypted stream, 12-byte IV scheme
};

// The X screen is 4:3 while the stream is 16:9: the picture is letterboxed left and right.
constexpr int screen_width = 1024;
constexpr int screen_height = 768;
constexpr int stream_width = 1280;
constexpr int stream_height = 720;

// Key generation is slow under the sanitizers: one player certificate for the program.
const crypto::creds_t& player_creds() {
  static const crypto::creds_t creds = test::kept_creds("deck");
  return creds;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs{path ? path : ""};
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::error_code ec;
    if (!dir.empty() && std::filesystem::exists(std::filesystem::path{dir} / program, ec)) {
      return true;
    }
  }
  return false;
}

// Where the host pointer lands for a player's point (x, y) in its w x h frame: the frame is
// the 1280x720 stream, the screen is fitted into it at the largest scale and centred, and
// points on the bars go to the nearest screen edge.
std::pair<int, int> mapped(double x, double y, double w, double h) {
  const double scale =
      std::min(double{stream_width} / screen_width, double{stream_height} / screen_height);
  const double bar_x = (stream_width - screen_width * scale) / 2;
  const double bar_y = (stream_height - screen_height * scale) / 2;
  const auto axis = [scale](double p, double frame, double stream, double bar, int screen) {
    const double c = std::clamp(p * stream / frame, bar, stream - bar);
    return std::clamp(static_cast<int>((c - bar) / scale), 0, screen - 1);
  };
  return {axis(x, w, stream_width, bar_x, screen_width),
          axis(y, h, stream_height, bar_y, screen_height)};
}

// A window of the test that records what the X server delivers to it.
class recorder_t {
public:
  explicit recorder_t(const std::string& display) : display_{XOpenDisplay(display.c_str())} {
    if (!display_) {
      return;
    }
    const int screen = DefaultScreen(display_);
    // Nearly the whole screen, so the points clicked below fall inside it wherever the
    // window manager puts it.
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 1000, 700, 0, 0,
                                  WhitePixel(display_, screen));
    XStoreName(display_, window_, "input recorder");
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
    // The server's own key repeat would add release and press pairs while a key is held on a
    // slow machine; only what the engine sends is under test here.
    XAutoRepeatOff(display_);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~recorder_t() {
    if (display_) {
      XCloseDisplay(display_);
    }
  }
  recorder_t(const recorder_t&) = delete;
  recorder_t& operator=(const recorder_t&) = delete;

  bool ok() const { return display_ != nullptr; }
  Window window() const { return window_; }

  // What arrived since the last call: "press A", "release Shift_L", "button 3 down"...
  std::vector<std::string> take() {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (auto text = describe(event); !text.empty()) {
        events_.push_back(std::move(text));
      }
    }
    return std::exchange(events_, {});
  }

  // Whether the server has any key or mouse button down right now.
  bool anything_held() {
    char keys[32]{};
    XQueryKeymap(display_, keys);
    Window root = 0;
    Window child = 0;
    int rx = 0;
    int ry = 0;
    int wx = 0;
    int wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, window_, &root, &child, &rx, &ry, &wx, &wy, &mask);
    const auto buttons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
    return std::any_of(std::begin(keys), std::end(keys), [](char k) { return k != 0; }) ||
           (mask & buttons) != 0;
  }

private:
  // The key's symbol as the server maps it now, on the level the event's Shift state picks.
  // Read from the server rather than from Xlib's cached map: typed text arrives on spare
  // keys that are remapped on the fly (and left mapped), and the change notice does not
  // always reach a client that loaded its map earlier before the key event does.
  KeySym server_keysym(const XKeyEvent& key) {
    int per_key = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(key.keycode), 1, &per_key);
    if (!syms) {
      return NoSymbol;
    }
    KeySym lower = per_key > 0 ? syms[0] : NoSymbol;
    KeySym upper = per_key > 1 ? syms[1] : NoSymbol;
    XFree(syms);
    if (upper == NoSymbol) {
      XConvertCase(lower, &lower, &upper);
    }
    return (key.state & ShiftMask) ? upper : lower;
  }

  std::string describe(XEvent& event) {
    switch (event.type) {
    case KeyPress:
    case KeyRelease: {
      const char* name = XKeysymToString(server_keysym(event.xkey));
      return (event.type == KeyPress ? "press " : "release ") + std::string{name ? name : "?"};
    }
    case ButtonPress:
    case ButtonRelease:
      return "button " + std::to_string(event.xbutton.button) +
             (event.type == ButtonPress ? " down" : " up");
    default:
      return {};
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::vector<std::string> events_;
};

bytes abs_move(std::int16_t x, std::int16_t y, std::int16_t w, std::int16_t h) {
  return test::packet_builder_t{5, 14}
      .be16(static_cast<std::uint16_t>(x))
      .be16(static_cast<std::uint16_t>(y))
      .zeros(2)
      .be16(static_cast<std::uint16_t>(w))
      .be16(static_cast<std::uint16_t>(h))
      .build();
}

bytes text(const std::string& utf8) {
  test::packet_builder_t b{23, static_cast<std::uint32_t>(4 + utf8.size())};
  for (char c : utf8) {
    b.u8(static_cast<std::uint8_t>(c));
  }
  return b.build();
}

class InputOverControl : public launch_fixture_t {
protected:
  void SetUp() override {
    std::string why;
    if (!enet_reference::available(&why)) {
      GTEST_SKIP() << "Debian's reliable-UDP library is not usable: " << why;
    }
    for (const char* program : {"Xvfb", "openbox", "xdotool"}) {
      if (!on_path(program)) {
        GTEST_SKIP() << program << " is not installed";
      }
    }
    x_ = std::make_unique<tf::testsupport::x_session_t>(tf::testsupport::x_session_t::options_t{
        .width = screen_width, .height = screen_height});
    ASSERT_TRUE(x_->ok()) << x_->error();
    x_->use_as_default();
    // The display services read this X server (and let go of it before it goes).
    macsim::display::setBackend(macsim::display::makeXBackend(x_->display()));
    displays_set_ = true;
    recorder_ = std::make_unique<recorder_t>(x_->display());
    ASSERT_TRUE(recorder_->ok());
    x_->xdotool({"windowactivate", "--sync", std::to_string(recorder_->window())});
    x_->xdotool({"mousemove", "1", "1"});

    // As at the engine's start: the platform records the capture permission, the encoders
    // are probed on this desktop, and player input drives it.
    platform_ = platf::init();
    ASSERT_TRUE(platform_);
    probed_ = true;
    ASSERT_EQ(video::probe_encoders(), 0) << "no encoder passed the probe on the X display";
    saved_input_ = config::input;
    config::input.key_repeat_delay = std::chrono::milliseconds{0}; // no repeats in the record
    platf::macos::install_desktop_input_backend();
    input_guard_ = input::init();
    input_set_ = true;

    config_fixture_t::SetUp();
    config_set_ = true;
    launch_test::reset();
    config::webrtc.hosting_enabled = false;
    // The video's start-up under the sanitizers must not cost the player its session.
    config::stream.ping_timeout = std::chrono::milliseconds{120000};
  }

  void TearDown() override {
    if (HasFailure()) {
      // What the host said is the quickest way to see why.
      const auto lines = logs_.messages();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < 60 || i + 60 >= lines.size()) {
          std::cerr << "log: " << lines[i] << "\n";
        }
      }
    }
    if (shutdown_) {
      stop_host();
    } else if (config_set_) {
      config_fixture_t::TearDown();
    }
    if (input_set_) {
      input_guard_.reset();
      platf::set_input_backend(nullptr);
      config::input = saved_input_;
    }
    if (probed_) {
      video::chosen_encoder = nullptr;
    }
    platform_.reset();
    recorder_.reset();
    if (displays_set_) {
      macsim::display::setBackend(nullptr);
    }
    x_.reset();
  }

  // The host with the encryption the test asks for, and a player playing in `mode`: its
  // control connection up and the first video datagram received.
  void start(mode_e mode) {
    // Encryption offered to players that can use it, or not at all. (Mandatory encryption
    // would also seal the RTSP handshake, which the test's player does in the clear.)
    const int encryption = mode == mode_e::legacy ? 0 : 1;
    config::stream.lan_encryption_mode = encryption;
    config::stream.wan_encryption_mode = encryption;
    start_host(player_creds());
    ASSERT_FALSE(HasFatalFailure());

    // An encrypted control stream is asked for with control protocol 13; bit 0x01 of the
    // encryption flags picks the 12-byte IV scheme. Video and audio are sealed too.
    std::string announce;
    if (mode != mode_e::legacy) {
      announce = "a=x-nv-general.useReliableUdp:13\r\na=x-bl-general.encryptionEnabled:" +
                 std::string{mode == mode_e::envelope12 ? "7" : "6"} + "\r\n";
    }
    client_ = play(logs_, announce);
    ASSERT_TRUE(client_);
    ASSERT_FALSE(HasFailure());
    // The /launch key and the IV its rikeyid=1 stands for.
    const auto key = control_test::hex("00112233445566778899aabbccddeeff");
    if (mode == mode_e::legacy) {
      seal_ = [input =
                   control_test::legacy_input_t{
                       key, control_test::hex("00000001 00000000 00000000 00000000")}](
                  const bytes& packet) mutable { return input.seal(packet); };
    } else {
      seal_ = [input = control_test::envelope_input_t{key, mode == mode_e::envelope12}](
                  const bytes& packet) mutable { return input.seal(packet); };
    }

    // Pings on the video port until the stream's first datagram comes back.
    video_ =
        std::make_unique<udp::socket>(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    video_->non_blocking(true);
    const udp::endpoint host{asio::ip::make_address("127.0.0.1"),
                             static_cast<std::uint16_t>(base_ + 9)};
    std::uint32_t n = 0;
    auto next_ping = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until(
        [&] {
          if (std::chrono::steady_clock::now() >= next_ping) {
            std::string ping = ping_payload_ + std::string(4, '\0');
            std::memcpy(ping.data() + 16, &n, 4);
            ++n;
            video_->send_to(asio::buffer(ping), host);
            next_ping += 100ms;
          }
          char buffer[2048];
          udp::endpoint from;
          boost::system::error_code ec;
          return video_->receive_from(asio::buffer(buffer), from, 0, ec) > 0;
        },
        60s))
        << "no video from the host";
  }

  // Sends one input packet as the player does on its control stream.
  void send(const bytes& packet) {
    const auto message = seal_(packet);
    ASSERT_EQ(client_->send(0, 0, message.data(), message.size(), enet_reference::flag_reliable),
              0);
    client_->flush();
  }

  // Services the player's connection while waiting for pred.
  template <class Pred> bool pump_until(Pred pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      enet_reference::event_t event;
      while (client_ && client_->service(event, 5) > 0) {
        // Acknowledgements and the host's messages: nothing here waits for them.
      }
    }
    return true;
  }

  std::optional<std::pair<int, int>> pointer() {
    const auto out = x_->xdotool({"getmouselocation", "--shell"}).output;
    int x = -1;
    int y = -1;
    if (std::sscanf(out.c_str(), "X=%d\nY=%d", &x, &y) != 2) {
      return std::nullopt;
    }
    return std::pair{x, y};
  }

  // The recorder's events once `count` arrived (or what came within the wait).
  std::vector<std::string> recorded(std::size_t count) {
    pump_until([&] {
      auto more = recorder_->take();
      events_.insert(events_.end(), more.begin(), more.end());
      return events_.size() >= count;
    });
    return std::exchange(events_, {});
  }

  std::unique_ptr<tf::testsupport::x_session_t> x_;
  std::unique_ptr<recorder_t> recorder_;
  std::unique_ptr<enet_reference::host_t> client_;
  std::function<bytes(const bytes&)> seal_;
  test::log_capture_t logs_;

private:
  bool displays_set_ = false;
  bool input_set_ = false;
  bool config_set_ = false;
  bool probed_ = false;
  std::unique_ptr<platf::deinit_t> platform_;
  std::unique_ptr<platf::deinit_t> input_guard_;
  config::input_t saved_input_;
  launch_test::lease_holder_t lease_;
  asio::io_context io_;
  std::unique_ptr<udp::socket> video_;
  std::vector<std::string> events_;
};

// Plaintext control stream, input in its legacy encryption with the IV chained from message
// to message (the absolute moves are long enough to pass a new IV on, the relative ones not).
TEST_F(InputOverControl, PointerLandsWhereTheTouchPortMapsIt) {
  ASSERT_NO_FATAL_FAILURE(start(mode_e::legacy));
  struct row_t {
    const char* what;
    std::int16_t x, y, w, h;
  };
  const row_t rows[] = {
      {"a point of the picture", 400, 180, 1280, 720},
      {"the same point in a half-size frame", 200, 90, 640, 360},
      {"the middle", 640, 360, 1280, 720},
      {"on the left bar: the left edge", 50, 705, 1280, 720},
      {"on the right bar: the last column", 1250, 15, 1280, 720},
      {"past the frame: the bottom right corner", 1400, 800, 1280, 720},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto want = mapped(row.x, row.y, row.w, row.h);
    send(abs_move(row.x, row.y, row.w, row.h));
    EXPECT_TRUE(pump_until([&] { return pointer() == want; }))
        << "pointer at " << pointer().value_or(std::pair{-1, -1}).first << ","
        << pointer().value_or(std::pair{-1, -1}).second << ", expected " << want.first << ","
        << want.second;
  }
  EXPECT_EQ(mapped(640, 360, 1280, 720), (std::pair{512, 384}));
  EXPECT_EQ(mapped(1250, 15, 1280, 720), (std::pair{1023, 16}));

  // Relative motion from the middle, then back.
  send(abs_move(640, 360, 1280, 720));
  send(test::rel_move(15, -10));
  EXPECT_TRUE(pump_until([&] { return pointer() == std::pair{527, 374}; }));
  send(test::rel_move(-40, 25));
  EXPECT_TRUE(pump_until([&] { return pointer() == std::pair{487, 399}; }));
  EXPECT_EQ(logs_.count("Failed to verify tag"), 0);
}

// Encrypted control stream with the 12-byte IV scheme: clicks, both wheels, keys with
// modifiers and text reach the focused X client in order.
TEST_F(InputOverControl, ClicksWheelKeysAndTextArriveInOrder) {
  ASSERT_NO_FATAL_FAILURE(start(mode_e::envelope12));
  send(abs_move(640, 360, 1280, 720));
  ASSERT_TRUE(pump_until([&] { return pointer() == std::pair{512, 384}; }));

  send(test::button(true, 3));
  send(test::button(false, 3));
  send(test::scroll(-120)); // one detent down each; merged or not, two detents
  send(test::scroll(-120));
  EXPECT_EQ(recorded(6), (std::vector<std::string>{"button 3 down", "button 3 up", "button 5 down",
                                                   "button 5 up", "button 5 down", "button 5 up"}));
  send(test::scroll(120));
  send(test::button(true, 1));
  send(test::button(false, 1)); // a left release of an absolute pointer leaves 10 ms later
  EXPECT_EQ(recorded(4), (std::vector<std::string>{"button 4 down", "button 4 up", "button 1 down",
                                                   "button 1 up"}));
  // A scroll to the right, as players send it, then one to the left (one at a time: queued
  // together the two would cancel out).
  send(test::hscroll(120));
  EXPECT_EQ(recorded(2), (std::vector<std::string>{"button 7 down", "button 7 up"}));
  send(test::hscroll(-120));
  EXPECT_EQ(recorded(2), (std::vector<std::string>{"button 6 down", "button 6 up"}));

  send(test::key(true, 0xA0)); // left Shift
  send(test::key(true, 0x41)); // A
  send(test::key(false, 0x41));
  send(test::key(false, 0xA0));
  send(test::key(true, 0x42, 0, 0x01)); // B with Shift only in the modifiers
  send(test::key(false, 0x42));
  send(test::key(true, 0xA2)); // left Control
  send(test::key(true, 0x43)); // C
  send(test::key(false, 0x43));
  send(test::key(false, 0xA2));
  send(text("h\xC3\xA9"));
  EXPECT_EQ(recorded(16), (std::vector<std::string>{
                              "press Shift_L", "press A", "release A", "release Shift_L",
                              "press Shift_L", "press B", "release Shift_L", "release b",
                              "press Control_L", "press c", "release c", "release Control_L",
                              "press h", "release h", "press eacute", "release eacute"}));
  EXPECT_FALSE(recorder_->anything_held());
}

// Encrypted control stream with the 16-byte IV scheme: what the player holds when it
// leaves is let go on the host.
TEST_F(InputOverControl, HeldKeysAndButtonsAreReleasedWhenThePlayerLeaves) {
  ASSERT_NO_FATAL_FAILURE(start(mode_e::envelope16));
  send(abs_move(640, 360, 1280, 720));
  ASSERT_TRUE(pump_until([&] { return pointer() == std::pair{512, 384}; }));
  // Text once more, on this test's own X server: keys that an earlier server had spare and
  // remapped mean nothing here.
  send(text("h"));
  EXPECT_EQ(recorded(2), (std::vector<std::string>{"press h", "release h"}));

  send(test::key(true, 0xA2)); // left Control
  send(test::key(true, 0x56)); // V
  send(test::button(true, 1));
  EXPECT_EQ(recorded(3), (std::vector<std::string>{"press Control_L", "press v", "button 1 down"}));
  EXPECT_TRUE(recorder_->anything_held());

  client_->disconnect(0, 0);
  client_->flush();
  EXPECT_TRUE(wait_for([&] { return logs_.contains("Session ended"); }));
  auto released = recorded(3);
  ASSERT_EQ(released.size(), 3u) << testing::PrintToString(released);
  // The buttons go first, then the keys (in no particular order between them).
  EXPECT_EQ(released[0], "button 1 up");
  std::sort(released.begin() + 1, released.end());
  EXPECT_EQ(released, (std::vector<std::string>{"button 1 up", "release Control_L", "release v"}));
  EXPECT_FALSE(recorder_->anything_held());
}

} // namespace
