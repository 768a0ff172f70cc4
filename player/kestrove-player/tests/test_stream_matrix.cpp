// The player as a user runs it, once in each of its window modes, against our engine capturing
// an X desktop of its own: the desktop's picture in the player's window, typed keys, clicks
// and wheel steps at the host, and then one of the ways a user ends a stream; and every key a
// user presses let go at the host (player_keys.h). The player gets only what a user's session
// gives it (its display, a sound server, a home and its XDG folders) and picks its renderer
// itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "engine_host.h"
#include "eventually.h"
#include "image_psnr.h"
#include "player_process.h"
#include "player_keys.h"
#include "pulse_session.h"
#include "x_event_recorder.h"
#include "x_picture.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::PlayerProcess;
using kp_test::write_file;
using tf::testsupport::x_event_recorder_t;
using tf::testsupport::x_session_t;

namespace {

// The host's desktop is smaller than the player's window in every mode, so that the picture is
// never shown smaller than it is (fine strokes scaled down lose what a comparison needs), and
// of another shape than the player's screen, so that the stream is letterboxed.
constexpr int desktop_width = 1024;
constexpr int desktop_height = 576;
constexpr int player_window_width = 1600;
constexpr int player_window_height = 1000;
const std::string title = "Den \xE2\x80\x94 Kestrove";

enum class ending_t { quit_command, close_button, sigterm };

struct mode_case_t {
  const char* name;
  std::vector<std::string> mode_options;
  int window_width, window_height; // the window's inner size in this mode
  ending_t ending;
  std::string last_line;
};

std::ostream& operator<<(std::ostream& out, const mode_case_t& c) { return out << c.name; }

// What a user's session may carry that would choose a renderer, a driver or a test path for
// the player: none of it reaches the player here.
const std::vector<std::string> switches = {
    "VT_FORCE_METAL", "SDL_RENDER_DRIVER", "SDL_VIDEODRIVER", "LIBGL_ALWAYS_SOFTWARE", "PLVK_ALLOW_SOFTWARE",
    "GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE", "KESTROVE_PLAYER_TEST_SILENT_AUDIO",
    "KESTROVE_PLAYER_TEST_INPUT", "KESTROVE_PLAYER_DEBUG", "KESTROVE_PLAYER_GS_LOG", "KESTROVE_PLAYER_PRESENT_TRACE"};

// The keys the test types: letters and digits in a scrambled order, so that a dropped,
// doubled or swapped key shows.
std::string typed_text(std::size_t count) {
  static constexpr char key_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  unsigned state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    text += key_letters[(state >> 16) % (sizeof key_letters - 1)];
  }
  return text;
}

std::string joined(const std::vector<std::string>& events) {
  std::ostringstream out;
  for (const auto& e : events) out << e << "; ";
  return out.str();
}

// The host's desktop showing the test picture, an engine capturing it and a player's desktop
// of the given size.
class StreamRig : public ::testing::Test {
protected:
  // software_encoder: the cheapest picture for the engine to keep up on a loaded machine; without
  // it the engine picks its encoder as it does for users.
  StreamRig(int player_width, int player_height, bool software_encoder = true)
      : player_x{{.width = player_width, .height = player_height}}, software_encoder{software_encoder} {}

  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN); // a player that ended early must fail the test, not end it
    ASSERT_TRUE(host_x.ok()) << host_x.error();
    ASSERT_TRUE(player_x.ok()) << player_x.error();
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    ASSERT_TRUE(recorder.ok());
    // The host's desktop: the test picture in the recording window, which has the focus. The
    // picture is drawn again while the window manager may still be giving the window its size.
    host_x.xdotool({"windowactivate", "--sync", std::to_string(recorder.window())});
    ASSERT_TRUE(tf::testsupport::eventually(
        [&] {
          if (!tf::testsupport::show_test_picture(host_x.display(), recorder.window())) return false;
          const auto shown = tf::testsupport::grab_window(host_x.display(), recorder.window());
          const auto picture = tf::testsupport::test_picture(shown.width, shown.height);
          return !shown.empty() &&
                 tf::testsupport::luma_psnr(picture, shown, {0, 0, shown.width, shown.height}) > 40;
        },
        20s))
        << "the host's desktop does not show the test picture";
    bool started = false;
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      host.emplace(TF_ENGINE_PATH);
      host->set_display(host_x.display());
      if (software_encoder) host->add_option("encoder=software");
      host->pair_client("player");
      started = host->start() && host->hold_lease();
    }
    ASSERT_TRUE(started) << host->output();
    fs::create_directories(id);
    fs::copy_file(host->client_cert(), id / "client.pem");
    fs::copy_file(host->client_key(), id / "client.key");
    write_file(id / "uniqueid.txt", "0123456789ABCDEF\n");
    // A returning user, who answered the tools' first-run card in an earlier stream: the card
    // would otherwise cover part of the picture these cases compare.
    write_file(id / "tools-first-run-seen", "");
    write_file(cert, host->server_cert_pem());
    for (const char* folder : {"home/.config", "home/.cache", "home/.local/share", "runtime"})
      fs::create_directories(tmp.path() / folder);
    fs::permissions(tmp.path() / "runtime", fs::perms::owner_all);
  }

  PlayerProcess::Setup player_setup(const std::vector<std::string>& mode_options) const {
    std::vector<std::string> args = {"stream",         "--host",         "127.0.0.1",
                                     "--https-port",   std::to_string(host->https_port()),
                                     "--http-port",    std::to_string(host->http_port()),
                                     "--identity-dir", id.string(),
                                     "--server-cert",  cert.string(),
                                     "--name",         "Den",
                                     "--control-stdin"};
    args.insert(args.end(), mode_options.begin(), mode_options.end());
    const fs::path home = tmp.path() / "home";
    return {args,
            {"DISPLAY=" + player_x.display(), "PULSE_SERVER=" + pulse.server(), "HOME=" + home.string(),
             "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
             "XDG_DATA_HOME=" + (home / ".local/share").string(),
             "XDG_RUNTIME_DIR=" + (tmp.path() / "runtime").string()},
            switches};
  }

  std::string diagnostics(const PlayerProcess& p) const {
    return "\nplayer out:\n" + p.out() + "\nplayer err:\n" + p.err() + "\nengine:\n" + host->output();
  }

  // Clicks until a left click reaches the host: the player's first click may only take the
  // pointer, and input flows once its event loop runs freely.
  bool wait_until_clicks_go_through() {
    for (int i = 0; i < 40; ++i) {
      player_x.xdotool({"click", "1"});
      const auto seen = recorder.take(2, 1s);
      for (const auto& e : seen)
        if (e == "button 1 down") {
          recorder.take(2, 2s); // its release, if it is still on its way
          return true;
        }
    }
    return false;
  }

  test::temp_dir_t tmp;
  fs::path id = tmp.path() / "id";
  fs::path cert = tmp.path() / "host.pem";
  x_session_t host_x{{.width = desktop_width, .height = desktop_height}};
  x_session_t player_x;
  bool software_encoder = true;
  tf::testsupport::pulse_session_t pulse;
  x_event_recorder_t recorder{host_x.display(), desktop_width, desktop_height};
  std::optional<test::engine_host_t> host;
};

class StreamMatrix : public StreamRig, public ::testing::WithParamInterface<mode_case_t> {
protected:
  StreamMatrix() : StreamRig(player_window_width, player_window_height) {}
};

// A screen of 21:9, of the host's width, so that the centre of the host's 16:9 desktop is
// shown at its own size: scaled, its fine strokes would blur past what a comparison needs.
constexpr int wide_width = desktop_width;
constexpr int wide_height = desktop_width * 9 / 21;

class StreamFill : public StreamRig {
protected:
  // The engine's own encoder: users' Fill goes through it.
  StreamFill() : StreamRig(wide_width, wide_height, false) {}
};

// The last view region the engine logged for the player, as fractions of its picture.
std::optional<std::array<double, 4>> last_view_region(const std::string& log) {
  static const std::string prefix = "Kestrove Player view region ";
  const auto at = log.rfind(prefix);
  if (at == std::string::npos) return std::nullopt;
  std::array<double, 4> r{};
  if (std::sscanf(log.c_str() + at + prefix.size(), "%lf,%lf %lfx%lf", &r[0], &r[1], &r[2], &r[3]) != 4)
    return std::nullopt;
  return r;
}

// The part of a picture of `size` pixels that a region's fractions cover, in whole even
// pixels, as the host crops it.
std::pair<int, int> crop_span(double start, double length, int size) {
  int pixels = static_cast<int>(length * size + 0.5) & ~1;
  pixels = std::clamp(pixels, 2, size);
  const int from = std::clamp(static_cast<int>(start * size + 0.5), 0, size - pixels);
  return {from, pixels};
}

tf::testsupport::rgb_image_t cut(const tf::testsupport::rgb_image_t& image, const tf::testsupport::rect_t& r) {
  tf::testsupport::rgb_image_t out{r.width, r.height, {}};
  out.pixels.reserve(static_cast<std::size_t>(r.width) * r.height);
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) out.pixels.push_back(image.at(x, y));
  return out;
}

const std::string quit_requested_line = R"({"event":"ended","exit_code":0,"reason":"quit_requested"})";

} // namespace

TEST_P(StreamMatrix, PictureKeysClicksAndTheEnd) {
  const mode_case_t& c = GetParam();
  PlayerProcess p(player_setup(c.mode_options));
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 120s)) << diagnostics(p);
  const std::string window = kp_test::find_window(player_x, title);
  ASSERT_FALSE(window.empty()) << diagnostics(p);

  // The picture: what the engine captures, in the part of the window it occupies. The stream
  // is fitted into the window, and the desktop into the stream, whose shape the player picks
  // before the host has told its own (its screen's, for a first stream).
  const auto desktop = tf::testsupport::grab_window(host_x.display());
  ASSERT_FALSE(desktop.empty());
  const auto connected = kp_test::events(p, "connected").at(0);
  const int stream_width = connected["width"].get<int>(), stream_height = connected["height"].get<int>();
  const auto video_area = [&](int window_width, int window_height) {
    const auto stream = tf::testsupport::fit_rect(stream_width, stream_height, window_width, window_height);
    auto area = tf::testsupport::fit_rect(desktop.width, desktop.height, stream.width, stream.height);
    area.x += stream.x;
    area.y += stream.y;
    return area;
  };
  double psnr = 0;
  tf::testsupport::rect_t area;
  int shown_width = 0, shown_height = 0;
  for (auto end = std::chrono::steady_clock::now() + 60s; psnr <= 30 && std::chrono::steady_clock::now() < end;) {
    const auto shown = tf::testsupport::grab_window(player_x.display(), std::stoul(window));
    if (!shown.empty()) {
      shown_width = shown.width, shown_height = shown.height;
      area = video_area(shown.width, shown.height);
      psnr = tf::testsupport::luma_psnr(desktop, shown, area);
    }
    if (psnr <= 30) std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(std::pair(shown_width, shown_height), std::pair(c.window_width, c.window_height)) << "the window's size";
  RecordProperty("luma_psnr_db", std::to_string(psnr));
  EXPECT_GT(psnr, 30) << "window " << shown_width << "x" << shown_height << ", stream " << stream_width << "x"
                      << stream_height << ", desktop " << area.width << "x"
                      << area.height << "+" << area.x << "+" << area.y << diagnostics(p);

  // The pointer rests in the window, where the user clicks.
  player_x.xdotool({"mousemove", "--window", window, std::to_string(shown_width / 2), std::to_string(shown_height / 2)});
  ASSERT_TRUE(wait_until_clicks_go_through()) << joined(recorder.take(0)) << diagnostics(p);

  // Keys: each one pressed and released once, in the order typed.
  const std::string text = typed_text(200);
  player_x.run({"xdotool", "type", "--delay", "12", text}, 60'000);
  std::vector<std::string> expected;
  for (char key : text) {
    expected.push_back(std::string("press ") + key);
    expected.push_back(std::string("release ") + key);
  }
  const auto typed = recorder.take(expected.size(), 60s);
  EXPECT_EQ(typed, expected) << joined(typed) << diagnostics(p);
  EXPECT_TRUE(tf::testsupport::eventually([&] { return tf::testsupport::keys_down(host_x.display()).empty(); }, 20s))
      << "keys left held at the host: " << joined(tf::testsupport::keys_down(host_x.display()));

  // The stats chord, on and off again: its modifiers reach the host as pressed and let go, its
  // own key never does. The key typed next arrives.
  player_x.xdotool({"key", "--delay", "100", "ctrl+alt+shift+s", "ctrl+alt+shift+s"});
  player_x.xdotool({"key", "x"});
  std::vector<std::string> after_chords;
  for (const auto& e : recorder.take(14)) {
    EXPECT_FALSE(e.ends_with(" s") || e.ends_with(" S")) << e;
    if (!e.ends_with("_L")) after_chords.push_back(e);
  }
  EXPECT_EQ(after_chords, (std::vector<std::string>{"press x", "release x"})) << joined(after_chords) << diagnostics(p);
  EXPECT_TRUE(tf::testsupport::eventually([&] { return tf::testsupport::keys_down(host_x.display()).empty(); }, 20s))
      << "keys left held at the host: " << joined(tf::testsupport::keys_down(host_x.display()));

  // Clicks of the three buttons and wheel steps both ways.
  for (const auto& [button, name] : std::vector<std::pair<std::string, std::string>>{
           {"1", "left"}, {"3", "right"}, {"2", "middle"}, {"4", "wheel up"}, {"5", "wheel down"}}) {
    player_x.xdotool({"click", button});
    EXPECT_EQ(recorder.take(2), (std::vector<std::string>{"button " + button + " down", "button " + button + " up"}))
        << name << diagnostics(p);
  }

  switch (c.ending) {
  case ending_t::quit_command: p.write_stdin("quit\n"); break;
  case ending_t::close_button: kp_test::close_window(player_x, window); break;
  case ending_t::sigterm: p.signal(SIGTERM); break;
  }
  EXPECT_EQ(p.wait(60s), 0) << diagnostics(p);
  const auto lines = p.out_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), c.last_line) << diagnostics(p);
}

// Each window mode once, each ending once.
INSTANTIATE_TEST_SUITE_P(
    , StreamMatrix,
    ::testing::Values(
        mode_case_t{"DefaultModeQuitCommand", {}, player_window_width, player_window_height, ending_t::quit_command, quit_requested_line},
        mode_case_t{"FullScreenCloseButton", {"--fullscreen"}, player_window_width, player_window_height, ending_t::close_button,
                    R"({"event":"ended","exit_code":0,"reason":"user_quit"})"},
        // At the shell's own size, given, so that the stream has the window's size: a stream
        // of the screen's size would be shown smaller, and linear filtering blurs fine strokes.
        mode_case_t{"WindowedSigterm", {"--windowed", "--width", "1280", "--height", "720"}, 1280, 720, ending_t::sigterm,
                    quit_requested_line}),
    [](const ::testing::TestParamInfo<mode_case_t>& info) { return std::string(info.param.name); });

// The fill view on a 21:9 screen, wider in shape than the host's 16:9 desktop: the host streams
// the centre of its picture that has the screen's shape, so the player's whole window shows
// it, with no bars.
TEST_F(StreamFill, FillOnAWideScreenShowsTheHostsCentreWithoutBars) {
  // Both pointers in the middle: the view follows the host's only when it nears the view's
  // edge, and pans while the player's rests at the window's edge.
  host_x.xdotool({"mousemove", std::to_string(desktop_width / 2), std::to_string(desktop_height / 2)});
  player_x.xdotool({"mousemove", std::to_string(wide_width / 2), std::to_string(wide_height / 2)});
  {
    // The engine knows its picture's size once it has captured it: a first stream.
    PlayerProcess first(player_setup({"--fullscreen", "--view", "fill"}));
    ASSERT_TRUE(first.wait_for_out("\"connected\"", 120s)) << diagnostics(first);
    first.write_stdin("quit\n");
    ASSERT_EQ(first.wait(60s), 0) << diagnostics(first);
  }
  const std::size_t log_from = host->output().size();
  PlayerProcess p(player_setup({"--fullscreen", "--view", "fill"}));
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 120s)) << diagnostics(p);
  const auto connected = kp_test::events(p, "connected").at(0);
  ASSERT_EQ(connected.value("view", ""), "fill") << connected;
  const std::string window = kp_test::find_window(player_x, title);
  ASSERT_FALSE(window.empty()) << diagnostics(p);
  ASSERT_TRUE(host->process()->wait_for_output("Kestrove Player view region", 30s)) << host->output();
  std::optional<std::array<double, 4>> region;
  ASSERT_TRUE(tf::testsupport::eventually(
      [&] { return (region = last_view_region(host->output().substr(log_from))).has_value(); }, 30s))
      << host->output();
  EXPECT_LT((*region)[3], 0.9) << "a wide screen sees less than the host's whole height";

  const auto desktop = tf::testsupport::grab_window(host_x.display());
  ASSERT_FALSE(desktop.empty());
  // The window's top five sixths (the tools' tab rests at the bottom of a picture without
  // bars) and all but a few columns at the sides, which the fill may cut where the stream's
  // shape differs from the window's by a pixel.
  const int side = 8;
  struct crop_t {
    int x = 0, y = 0, width = 0, height = 0, compared = 0;
  };
  const auto crop_of = [&](const std::array<double, 4>& r) {
    crop_t c;
    std::tie(c.x, c.width) = crop_span(r[0], r[2], desktop.width);
    std::tie(c.y, c.height) = crop_span(r[1], r[3], desktop.height);
    c.compared = c.height * 5 / 6;
    return c;
  };

  // Each round compares with the region the engine was last asked for: should the view pan
  // (a pointer that comes near an edge), the window rightly shows the moved region.
  double psnr = 0;
  int shown_width = 0, shown_height = 0;
  crop_t crop;
  for (auto end = std::chrono::steady_clock::now() + 60s; psnr <= 30 && std::chrono::steady_clock::now() < end;) {
    region = last_view_region(host->output().substr(log_from)).value_or(*region);
    crop = crop_of(*region);
    const auto shown = tf::testsupport::grab_window(player_x.display(), std::stoul(window));
    if (!shown.empty()) {
      shown_width = shown.width, shown_height = shown.height;
      const auto centre = cut(desktop, {crop.x + side, crop.y, crop.width - 2 * side, crop.compared});
      // The picture covers the window: scaled by the larger of the two ratios, centred.
      const double scale = std::max(static_cast<double>(shown.width) / crop.width,
                                    static_cast<double>(shown.height) / crop.height);
      const double left = (shown.width - crop.width * scale) / 2, top = (shown.height - crop.height * scale) / 2;
      const tf::testsupport::rect_t area{static_cast<int>(std::lround(left + side * scale)),
                                         static_cast<int>(std::lround(top)),
                                         static_cast<int>(std::lround((crop.width - 2 * side) * scale)),
                                         static_cast<int>(std::lround(crop.compared * scale))};
      psnr = tf::testsupport::luma_psnr(centre, shown, area);
    }
    if (psnr <= 30) std::this_thread::sleep_for(250ms);
  }
  RecordProperty("luma_psnr_db", std::to_string(psnr));
  EXPECT_EQ(std::pair(shown_width, shown_height), std::pair(wide_width, wide_height)) << "the window's size";
  EXPECT_GT(psnr, 30) << "the whole window against the host's centre " << crop.width << "x" << crop.height << "+"
                      << crop.x << "+" << crop.y << ", stream " << connected["width"] << "x" << connected["height"]
                      << diagnostics(p);
  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(60s), 0) << diagnostics(p);
}

class StreamKeys : public StreamRig {
protected:
  StreamKeys() : StreamRig(player_window_width, player_window_height) {}
};

// A windowed stream, so that another window can take the focus: every key the user presses on
// the player's window is let go at the host, the chords' own keys never reach it.
TEST_F(StreamKeys, EveryKeyPressedIsLetGoAtTheHost) {
  PlayerProcess p(player_setup({"--windowed", "--width", "1280", "--height", "720"}));
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 120s)) << diagnostics(p);
  const std::string window = kp_test::find_window(player_x, title);
  ASSERT_FALSE(window.empty()) << diagnostics(p);
  player_x.xdotool({"mousemove", "--window", window, "640", "360"});
  ASSERT_TRUE(wait_until_clicks_go_through()) << joined(recorder.take(0)) << diagnostics(p);
  tf::testsupport::press_keys_as_a_user({player_x, window, recorder, host_x.display(),
                                         [&] {
                                           p.write_stdin("quit\n");
                                           EXPECT_EQ(p.wait(60s), 0) << diagnostics(p);
                                         },
                                         [&] { return diagnostics(p); }});
}
