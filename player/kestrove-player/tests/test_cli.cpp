// The command line as the desktop app meets it: help and version texts, every option error as
// one "error" line with exit code 2, and arguments that are not UTF-8.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "player_process.h"

using kp_test::run_player;

namespace {

std::string help_text() {
  std::ifstream in(std::string(TF_SOURCE_DIR) + "/player/kestrove-player/tests/help.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string bad_args_line(const std::string& message) {
  return "{\"code\":\"bad_args\",\"event\":\"error\",\"exit_code\":2,\"message\":\"" + message + "\"}\n";
}

const std::vector<std::string> stream = {"stream", "--host", "h", "--identity-dir", "/nonexistent/id",
                                           "--server-cert", "/nonexistent/c.pem"};

std::vector<std::string> stream_with(std::vector<std::string> extra) {
  std::vector<std::string> args = stream;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

} // namespace

TEST(PlayerCli, HelpAndVersion) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"--version", "--help"}, {"--help", "stream"}, {"-help", "nonsense"}}) {
    const auto r = run_player({args});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, help_text());
    EXPECT_EQ(r.err, "");
  }
  const auto v = run_player({{"--version"}});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "0.2.8\n");
}

TEST(PlayerCli, EveryOptionErrorIsOneBadArgsLine) {
  const struct {
    std::vector<std::string> args;
    std::string message;
    bool help_on_stderr;
  } cases[] = {
      {{"stream", "--host"}, "Missing value after '--host'.", true},
      {{"--foo", "--host"}, "Missing value after '--host'.", true},
      {{"--overlay=1"}, "Unexpected value after '--overlay'.", true},
      {{"--help", "--foo"}, "Unknown option 'foo'.", true},
      {{"--foo", "--bar"}, "Unknown options: foo, bar.", true},
      {{"stream", "extra"}, "Unexpected arguments: extra", true},
      {{"play"}, "Unknown command: play", true},
      {{"identity"}, "identity requires --identity-dir", false},
      {{"Identity"}, "identity requires --identity-dir", true},
      {{"capabilities", "--bogus"}, "Unknown option 'bogus'.", false},
      {{"stream"}, "stream requires --host, --identity-dir and --server-cert", true},
      {stream_with({"--https-port", "0"}), "Invalid --https-port: 0", true},
      {stream_with({"--https-port", "65536"}), "Invalid --https-port: 65536", true},
      {stream_with({"--http-port", "-1"}), "Invalid --http-port: -1", true},
      {stream_with({"--fps", "65535"}), "Invalid --fps: 65535 (expected 1..65534)", true},
      {stream_with({"--fps", "0"}), "Invalid --fps: 0", true},
      {stream_with({"--fps", "abc"}), "Invalid --fps: abc", true},
      {stream_with({"--bitrate", "99999999999"}), "Invalid --bitrate: 99999999999", true},
      {stream_with({"--resolution", "1920x"}), "Invalid --resolution: 1920x (expected WxH)", true},
      {stream_with({"--resolution", "+1920x1080"}), "Invalid --resolution: +1920x1080 (expected WxH)", true},
      {stream_with({"--resolution", "0x1080"}), "Invalid --resolution: 0x1080 (expected WxH)", true},
      {stream_with({"--width", "1280"}), "--width and --height must be given together", true},
      {stream_with({"--tier", "900"}), "Invalid --tier: 900 (2160|1440|1080|720|540)", true},
      {stream_with({"--tier", "1080", "--width", "1280", "--height", "720"}), "--tier and --resolution are mutually exclusive", true},
      {stream_with({"--codec", "VP9"}), "Invalid --codec: VP9 (auto|h264|hevc|av1)", true},
      {stream_with({"--fullscreen", "--windowed"}), "--fullscreen and --windowed are mutually exclusive", true},
      {stream_with({"--view", "Zoom"}), "Invalid --view: Zoom (auto|fit|fill)", true},
      {stream_with({"--goal", "speed"}), "Invalid --goal: speed (performance|balanced|quality)", true},
      {stream_with({"--present", "fast"}), "Invalid --present: fast (lowest|balanced|smooth)", true},
      {stream_with({"--mic-muted"}), "--mic-device and --mic-muted need --mic", true},
      {stream_with({"--mic-device", "USB"}), "--mic-device and --mic-muted need --mic", true},
      {stream_with({"--quality", "best"}), "Invalid --quality: best (auto|fixed)", true},
      // Not UTF-8: the message shows the replacement character, nothing crashes.
      {{"--\xff\xfe"}, "Unknown option '\xEF\xBF\xBD\xEF\xBF\xBD'.", true},
      {{"str\xc3" "eam"}, "Unknown command: str\xEF\xBF\xBD" "eam", true},
      {stream_with({"--view", "\xe2\x82"}), "Invalid --view: \xEF\xBF\xBD (auto|fit|fill)", true},
  };
  for (const auto& c : cases) {
    const auto r = run_player({c.args});
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_EQ(r.out, bad_args_line(c.message));
    EXPECT_EQ(r.err, c.help_on_stderr ? help_text() : "") << c.message;
  }
}

TEST(PlayerCli, ClosedStandardOutputDoesNotEndThePlayer) {
  // The error line goes nowhere; the exit code is still the run's own, not a signal's.
  const auto r = run_player({{"stream"}, {}, {}, true});
  EXPECT_EQ(r.code, 2);
}
