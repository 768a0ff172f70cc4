// The player as users run it, once in each of its window modes: the player's own default, full
// screen and windowed, each stream started with only a desktop's environment. Every stream
// shows the engine's desktop faithfully, carries a long run of keys, the three buttons and the
// wheel to the host, and then ends in one of the three ways a user ends a stream, so that every
// mode and every ending is seen once.

#include "input_rig.h"

#include "eventually.h"
#include "image_psnr.h"
#include "pulse_session.h"
#include "x_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tf::testsupport::rect_t;
using tf::testsupport::rgb_image_t;

constexpr double k_MinPsnr = 30.0;

// A picture scaled into an area of another size, bilinear, as a renderer scales a frame.
rgb_image_t scaled(const rgb_image_t& source, int width, int height)
{
  rgb_image_t result;
  result.width = width;
  result.height = height;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const double sx = std::clamp((x + 0.5) * source.width / width - 0.5, 0.0, source.width - 1.0);
      const double sy = std::clamp((y + 0.5) * source.height / height - 0.5, 0.0, source.height - 1.0);
      const int x0 = static_cast<int>(sx);
      const int y0 = static_cast<int>(sy);
      const int x1 = std::min(x0 + 1, source.width - 1);
      const int y1 = std::min(y0 + 1, source.height - 1);
      uint32_t pixel = 0;
      for (int shift : {16, 8, 0}) {
        auto c = [&](int px, int py) { return static_cast<double>((source.at(px, py) >> shift) & 0xFF); };
        const double fx = sx - x0;
        const double fy = sy - y0;
        const double v = (c(x0, y0) * (1 - fx) + c(x1, y0) * fx) * (1 - fy) + (c(x0, y1) * (1 - fx) + c(x1, y1) * fx) * fy;
        pixel |= static_cast<uint32_t>(std::lround(v)) << shift;
      }
      result.pixels.push_back(pixel);
    }
  }
  return result;
}

// `inner` drawn at `at` on a black picture of the given size.
rgb_image_t placed(const rgb_image_t& inner, int width, int height, int atX, int atY)
{
  rgb_image_t result{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, 0)};
  for (int y = 0; y < inner.height; y++) {
    for (int x = 0; x < inner.width; x++) {
      if (x + atX >= 0 && x + atX < width && y + atY >= 0 && y + atY < height) {
        result.pixels[static_cast<size_t>(y + atY) * width + x + atX] = inner.at(x, y);
      }
    }
  }
  return result;
}

} // namespace

// The check the streams rely on: the test picture shown whole at another size passes it,
// letterboxed or not; shown off by a few pixels, at a wrong scale, with its colour channels
// swapped or not at all (a flat or stale picture) fails it.
TEST(PictureCheck, PassesTheTestPictureShownWholeAndFailsEachWrongShowing)
{
  const rgb_image_t desktop = tf::testsupport::test_picture(tp_test::k_HostWidth, tp_test::k_HostHeight);
  const rgb_image_t full = scaled(desktop, 1920, 1080);
  rgb_image_t swapped = full;
  for (uint32_t& p : swapped.pixels) {
    p = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
  }
  const rgb_image_t gradientsOnly = scaled(tf::testsupport::test_picture(640, 360), 1920, 1080);
  struct Case {
    const char* name;
    rgb_image_t shown;
    bool passes;
  };
  const Case cases[] = {
      {"full screen", full, true},
      {"letterboxed", placed(scaled(desktop, 1440, 810), 1440, 900, 0, 45), true},
      {"pillarboxed", placed(scaled(desktop, 1600, 900), 1700, 900, 50, 0), true},
      {"same size", desktop, true},
      {"off by six pixels", placed(full, 1920, 1080, 6, 0), false},
      {"off by four rows", placed(full, 1920, 1080, 0, 4), false},
      {"stretched the wrong way", placed(scaled(desktop, 1800, 1080), 1920, 1080, 0, 0), false},
      {"red and blue swapped", swapped, false},
      {"flat white", rgb_image_t{1920, 1080, std::vector<uint32_t>(1920 * 1080, 0xFFFFFF)}, false},
      {"another picture", gradientsOnly, false},
  };
  for (const Case& c : cases) {
    const rect_t area = tf::testsupport::fit_rect(desktop.width, desktop.height, c.shown.width, c.shown.height);
    const double psnr = tf::testsupport::luma_psnr(desktop, c.shown, area);
    EXPECT_EQ(psnr > k_MinPsnr, c.passes) << c.name << ": " << psnr << " dB";
  }
}

namespace {

enum class Ending { QuitCommand, CloseButton, Sigterm };

struct StreamCase {
  const char* name;
  const char* windowMode; // the launcher's flag; "" for the player's own default
  bool fullScreen;        // whether the stream window covers the player's screen
  Ending ending;
  const char* finalLine;  // event, reason and exit code of the one final line
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
  *os << c.name;
}

class UserStream : public testing::TestWithParam<StreamCase> {};

// The picture on the player's screen against the engine's desktop, until they match (frames
// take a while to flow) or the limit passes; the last PSNR and what it was read from.
struct ShownPicture {
  double psnr = 0;
  rgb_image_t shown;
  rect_t area;
};

// The picture's top rows.
rgb_image_t topRows(const rgb_image_t& picture, int rows)
{
  rgb_image_t top{picture.width, rows, {}};
  top.pixels.assign(picture.pixels.begin(), picture.pixels.begin() + static_cast<std::ptrdiff_t>(picture.width) * rows);
  return top;
}

// The tools' handle and first-run card sit over the video at the window's foot, so the
// comparison takes the top two thirds of both pictures.
ShownPicture comparePictures(tp_test::InputRig& rig)
{
  ShownPicture check;
  tf::testsupport::eventually(
      [&] {
        // The desktop as the engine captures it now: the recorder window with the picture,
        // its frame and the root around it.
        const rgb_image_t desktop = tf::testsupport::grab_window(rig.hostX.display());
        check.shown = tf::testsupport::grab_window(rig.playerX.display(), std::stoul(rig.playerWindow));
        check.area = tf::testsupport::fit_rect(desktop.width, desktop.height, check.shown.width, check.shown.height);
        if (desktop.empty()) {
          check.psnr = 0;
        } else {
          const int rows = desktop.height * 2 / 3;
          rect_t upper = check.area;
          upper.height = static_cast<int>(std::lround(static_cast<double>(check.area.height) * rows / desktop.height));
          check.psnr = tf::testsupport::luma_psnr(topRows(desktop, rows), check.shown, upper);
        }
        if (check.psnr > k_MinPsnr) {
          return true;
        }
        std::this_thread::sleep_for(500ms);
        return false;
      },
      60s);
  return check;
}

std::vector<std::string> pressedAndReleased(const std::string& keys)
{
  std::vector<std::string> events;
  for (const char c : keys) {
    events.push_back(std::string("press ") + c);
    events.push_back(std::string("release ") + c);
  }
  return events;
}

} // namespace

TEST_P(UserStream, ShowsTheDesktopCarriesKeysButtonsAndWheelAndEndsAsTheUserEndsIt)
{
  const StreamCase& c = GetParam();
  tf::testsupport::pulse_session_t& sound = tp_test::sharedSound();
  ASSERT_TRUE(sound.ok()) << sound.error();
  tp_test::InputRig rig;
  ASSERT_TRUE(rig.start()) << rig.hostX.error() << rig.playerX.error() << rig.engine.output();
  tf::testsupport::x_event_recorder_t recorder(rig.hostX.display(), tp_test::k_HostWidth, tp_test::k_HostHeight);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(tf::testsupport::show_test_picture(rig.hostX.display(), recorder.window()));
  ASSERT_NO_FATAL_FAILURE(rig.streamAsUserTo(recorder, c.windowMode, sound.server()));

  // The picture, inside the part of the window the video fills.
  const ShownPicture picture = comparePictures(rig);
  EXPECT_GT(picture.psnr, k_MinPsnr) << "window " << picture.shown.width << "x" << picture.shown.height << ", video "
                                     << picture.area.width << "x" << picture.area.height << " at " << picture.area.x
                                     << "," << picture.area.y << "\n"
                                     << rig.diagnostics();
  if (c.fullScreen) {
    EXPECT_EQ(picture.shown.width, 1920);
    EXPECT_EQ(picture.shown.height, 1080);
  } else {
    EXPECT_LT(static_cast<long>(picture.shown.width) * picture.shown.height, 1920L * 1080L);
    EXPECT_GT(picture.shown.width, 0);
  }

  // 200 keys in order, each pressed and released once, none left held.
  ASSERT_TRUE(rig.waitUntilKeysGoThrough(recorder)) << rig.diagnostics();
  std::this_thread::sleep_for(500ms);
  recorder.take(0);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  for (size_t i = 0; i < 200; i++) {
    text += alphabet[(i * 7) % alphabet.size()];
  }
  rig.playerX.xdotool({"type", "--delay", "15", text});
  const std::vector<std::string> want = pressedAndReleased(text);
  EXPECT_EQ(recorder.take(want.size(), 60s), want) << rig.diagnostics();
  EXPECT_TRUE(recorder.take(0, 1s).empty());

  // The buttons and the wheel, with the host pointer over the recorder. A click that makes the
  // window capture the mouse is the player's own and is not sent, so one is given first.
  rig.playerX.xdotool({"click", "1"});
  rig.hostX.xdotool({"mousemove", "--sync", std::to_string(tp_test::k_HostWidth / 2),
                     std::to_string(tp_test::k_HostHeight / 2)});
  recorder.take(0, 1s);
  for (const auto& [button, name] : std::vector<std::pair<std::string, std::string>>{
           {"1", "left"}, {"3", "right"}, {"2", "middle"}, {"4", "wheel up"}, {"5", "wheel down"}}) {
    rig.playerX.xdotool({"click", button});
    EXPECT_EQ(recorder.take(2), (std::vector<std::string>{"button " + button + " down", "button " + button + " up"}))
        << name << "\n" << rig.diagnostics();
  }

  switch (c.ending) {
  case Ending::QuitCommand:
    ASSERT_TRUE(rig.input.write("QUIT\n")) << rig.diagnostics();
    break;
  case Ending::CloseButton:
    // The window manager's close, as a click on the window's close button asks for it.
    ASSERT_EQ(rig.playerX.wmctrl({"-i", "-c", rig.playerWindow}).status, 0) << rig.diagnostics();
    break;
  case Ending::Sigterm:
    ASSERT_EQ(kill(rig.pid, SIGTERM), 0);
    break;
  }
  const int status = tp_test::waitForPlayer(rig.pid, 120000, rig.out, rig.err);
  rig.pid = -1;
  EXPECT_EQ(status, 0) << rig.diagnostics();
  std::vector<std::string> finals;
  std::string last;
  tp_test::RunResult output;
  output.out = tp_test::readFile(rig.out);
  for (const std::string& line : output.lines()) {
    const std::string event = tp_test::field(line, "event");
    if (event == "ended" || event == "error") {
      finals.push_back(line);
    }
    last = line;
  }
  ASSERT_EQ(finals.size(), 1u) << rig.diagnostics();
  EXPECT_EQ(finals[0], last) << "the final line is the last one\n" << rig.diagnostics();
  EXPECT_EQ(tp_test::jq(finals[0], "[.event,.reason,.exit_code] | map(tostring) | join(\" \")"), c.finalLine)
      << rig.diagnostics();
  EXPECT_EQ(tp_test::jq(finals[0], "keys | join(\",\")"), "event,exit_code,reason") << finals[0];
}

INSTANTIATE_TEST_SUITE_P(
    WindowModes, UserStream,
    testing::Values(StreamCase{"DefaultModeQuitCommand", "", true, Ending::QuitCommand, "ended quit_requested 0"},
                    StreamCase{"FullScreenCloseButton", "--fullscreen", true, Ending::CloseButton, "ended user_quit 0"},
                    StreamCase{"WindowedSigterm", "--windowed", false, Ending::Sigterm, "ended quit_requested 0"}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });
