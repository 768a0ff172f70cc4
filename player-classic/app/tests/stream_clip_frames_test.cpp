// Clips of a 1920×1080 stream from our engine, taken by the built player as the desktop app's
// standard-input commands take them through the tools bar's clip card: the host's desktop
// shows its own stream time, and the saved file ends at the picture the window showed when
// the clip was asked for and lasts the 30 s asked for, not all that the host holds. Not
// started by the desktop app, the player lets the host drop its copy once saved, and a second
// clip saves too.

#include "player_run.h"
#include "support.h"

#include "engine_host.h"
#include "x_clock.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Named: the stream tests share one unity file.
namespace clip_frames_test {

using tp_test::field;

int luma(std::uint32_t rgb)
{
  return static_cast<int>((((rgb >> 16) & 0xFF) * 299 + ((rgb >> 8) & 0xFF) * 587 + (rgb & 0xFF) * 114) / 1000);
}

// The stream time a window shows: the 16:9 picture fitted and centred in it.
std::optional<std::uint32_t> shownTenths(const tf::testsupport::x_session_t& x, const std::string& window,
                                         const std::string& dump)
{
  int width = 0;
  int height = 0;
  const std::vector<uint32_t> pixels = tp_test::windowPixels(x, window, dump, width, height);
  if (pixels.empty()) {
    return std::nullopt;
  }
  const double scale = std::min(width / 1920.0, height / 1080.0);
  const double w = 1920 * scale;
  const double h = 1080 * scale;
  const double left = (width - w) / 2;
  const double top = (height - h) / 2;
  return tf::testsupport::x_clock_read([&](double fx, double fy) {
    const int px = std::clamp(static_cast<int>(left + fx * w), 0, width - 1);
    const int py = std::clamp(static_cast<int>(top + fy * h), 0, height - 1);
    return luma(pixels[static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)]);
  });
}

// The stream time of a clip's first or last picture, decoded by ffmpeg at a quarter size.
std::optional<std::uint32_t> clipTenths(const std::string& file, const std::string& frames, bool last)
{
  std::vector<std::string> args = {"ffmpeg", "-v", "error"};
  if (last) {
    args.insert(args.end(), {"-sseof", "-3"});
  }
  args.insert(args.end(), {"-i", file});
  if (!last) {
    args.insert(args.end(), {"-frames:v", "1"});
  }
  args.insert(args.end(), {"-vf", "scale=480:270,format=gray", "-f", "rawvideo", "-y", frames});
  if (tp_test::run(args).status != 0) {
    return std::nullopt;
  }
  const std::string bytes = tp_test::readFile(frames);
  constexpr size_t frame = 480 * 270;
  if (bytes.size() < frame) {
    return std::nullopt;
  }
  const size_t at = last ? bytes.size() - bytes.size() % frame - frame : 0;
  return tf::testsupport::x_clock_read([&](double fx, double fy) {
    const size_t px = std::min<size_t>(static_cast<size_t>(fx * 480), 479);
    const size_t py = std::min<size_t>(static_cast<size_t>(fy * 270), 269);
    return static_cast<int>(static_cast<unsigned char>(bytes[at + py * 480 + px]));
  });
}

double probeSeconds(const std::string& file)
{
  const auto r = tp_test::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                               "default=noprint_wrappers=1:nokey=1", file});
  return r.status == 0 ? std::atof(r.out.c_str()) : -1;
}

template <typename F> bool eventually(F done, std::chrono::milliseconds limit)
{
  for (const auto end = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

} // namespace clip_frames_test

TEST(PlayerClipFrames, TwoClipsInARowEndAtThePictureShownAndSave)
{
  using namespace clip_frames_test;
  using namespace std::chrono_literals;
  std::signal(SIGPIPE, SIG_IGN);
  // The engine records its own desktop, which shows the stream time; the player's desktop is
  // larger than its window with the frame around it.
  tf::testsupport::x_session_t hostX{{.width = 1920, .height = 1080, .window_manager = false}};
  tf::testsupport::x_session_t x{{.width = 2560, .height = 1440}};
  ASSERT_TRUE(hostX.ok()) << hostX.error();
  ASSERT_TRUE(x.ok()) << x.error();
  tf::testsupport::x_clock_t clock{hostX.display(), 1920, 1080};
  ASSERT_TRUE(clock.ok());
  ASSERT_TRUE(tp_test::sharedSound().ok());
  // As a user's engine runs: its own encoder and recording, clips up to a minute long.
  test::engine_host_t engine{TF_ENGINE_PATH};
  engine.set_display(hostX.display());
  engine.pair_client();
  engine.set_apps_json(R"({"env":{},"apps":[{"name":"Desktop"}]})");
  engine.add_option("rewind_seconds=60");
  engine.add_option("rewind_clip_max_seconds=60");
  ASSERT_TRUE(engine.start()) << engine.output();
  ASSERT_TRUE(engine.hold_lease()) << engine.output();

  tp_test::PlayerFiles files;
  tp_test::preparePlayerFolders(files.cwd, files.home);
  tp_test::pairPlayerIdentity(engine, files.identity, files.serverCert);
  std::vector<std::string> args = tp_test::playerStreamArgs(TP_PLAYER_BIN, engine, files.identity, files.serverCert);
  const auto tier = std::find(args.begin(), args.end(), "--tier");
  ASSERT_NE(tier, args.end());
  *(tier + 1) = "1080";
  args.insert(args.end(), {"--fps", "30"});
  tp_test::InputPipe input;
  int pid = files.spawnWithInput(args, tp_test::userEnv(files.home, x.display()), input);
  ASSERT_GT(pid, 0);
  // A case that stops early takes the player down with it.
  struct Reaper {
    int& pid;
    ~Reaper()
    {
      if (pid > 0) {
        kill(-pid, SIGKILL);
        tp_test::waitFor(pid, 10000);
      }
    }
  } reaper{pid};
  const auto diagnostics = [&] {
    return "stdout:\n" + tp_test::readFile(files.out) + "\nstderr:\n" + tp_test::readFile(files.err) + "\nlog:\n" +
           tp_test::playerLogs(files.cwd) + "\nengine:\n" + engine.output() +
           "\nclips: " + tp_test::localApi(engine, "/api/tallowfen/clips");
  };
  const auto clipEvents = [&] { return tp_test::eventLines(files.out, "clip_status"); };
  const auto heldClips = [&] {
    return tp_test::jqProgram(tp_test::localApi(engine, "/api/tallowfen/clips"),
                              R"([.clips[] | select(.requester == "player")] | length)");
  };
  ASSERT_TRUE(tp_test::waitForEvents(files.out, "connected", 1, 120000)) << diagnostics();
  std::string window;
  ASSERT_TRUE(eventually([&] { return !(window = tp_test::streamWindow(x, pid)).empty(); }, 60s)) << diagnostics();
  const std::string dump = files.dir.file("window.xwd");
  ASSERT_TRUE(eventually([&] { return shownTenths(x, window, dump).has_value(); }, 60s))
      << "no clock in the window\n" << diagnostics();
  // More recorded than the 30 s the clip card asks for.
  ASSERT_TRUE(eventually(
      [&] {
        const std::string ms = tp_test::jqProgram(tp_test::localApi(engine, "/api/tallowfen/clips"), ".available_ms // 0");
        return std::atol(ms.c_str()) >= 40000;
      },
      180s))
      << diagnostics();

  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE("clip " + std::to_string(round));
    const size_t seen = clipEvents().size();
    const auto before = shownTenths(x, window, dump);
    ASSERT_TRUE(before) << "no clock in the window";
    ASSERT_TRUE(input.write("clip\n"));
    // The owner's clip is made at once: "preparing", then "ready".
    ASSERT_TRUE(tp_test::waitForEvents(files.out, "clip_status", seen + 1, 60000)) << diagnostics();
    const auto after = shownTenths(x, window, dump);
    ASSERT_TRUE(after) << "no clock in the window";
    ASSERT_TRUE(tp_test::waitForEvents(files.out, "clip_status", seen + 2, 120000)) << diagnostics();
    ASSERT_EQ(field(clipEvents().at(seen + 1), "state"), "ready") << diagnostics();
    ASSERT_TRUE(input.write("clip save\n"));
    ASSERT_TRUE(tp_test::waitForEvents(files.out, "clip_status", seen + 3, 180000)) << diagnostics();
    const std::string saved = clipEvents().at(seen + 2);
    ASSERT_EQ(field(saved, "state"), "saved") << diagnostics();
    const std::string file = field(saved, "file");

    // The 30 s asked for, not the minute the host may give.
    const double seconds = probeSeconds(file);
    EXPECT_GE(seconds, 29.0) << file;
    EXPECT_LE(seconds, 31.0) << file;
    // Its last picture is the one on screen when the clip was asked for, within a second of
    // stream time.
    const auto last = clipTenths(file, files.dir.file("frames.gray"), true);
    const auto start = clipTenths(file, files.dir.file("frames.gray"), false);
    ASSERT_TRUE(last && start) << file;
    EXPECT_GE(*last + 10, *before) << "shown " << *before << ".." << *after << ", clip ends at " << *last;
    EXPECT_LE(*last, *after + 10) << "shown " << *before << ".." << *after << ", clip ends at " << *last;
    EXPECT_NEAR(double(*last) - double(*start), 300.0, 15.0) << *start << ".." << *last;
    // Saved without the desktop app: the host lets go of its copy.
    EXPECT_TRUE(eventually([&] { return heldClips() == "0"; }, 60s)) << diagnostics();
  }

  ASSERT_TRUE(input.write("quit\n"));
  EXPECT_EQ(tp_test::waitForPlayer(pid, 120000, files.out, files.err), 0) << diagnostics();
  pid = -1;
}
