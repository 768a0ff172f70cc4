#include <gtest/gtest.h>

#include "kp_app/options.h"

namespace kp_app_options_tests {

using namespace kestrove_player::options;

namespace {

const std::vector<std::string> base = {"stream", "--identity-dir", "/id", "--server-cert", "/c.pem"};

Options stream_with(std::vector<std::string> extra) {
  std::vector<std::string> args = base;
  args.insert(args.end(), extra.begin(), extra.end());
  const Outcome o = parse(args);
  if (const auto* e = std::get_if<ParseError>(&o)) ADD_FAILURE() << e->message;
  return std::holds_alternative<Options>(o) ? std::get<Options>(o) : Options{};
}

std::string error_of(std::vector<std::string> args) {
  const Outcome o = parse(args);
  const auto* e = std::get_if<ParseError>(&o);
  return e ? e->message : "(no error)";
}

} // namespace

TEST(Options, ValueFormsAndDefaults) {
  for (const auto& form : std::vector<std::vector<std::string>>{
           {"--host=10.0.0.2"}, {"--host", "10.0.0.2"}, {"-host", "10.0.0.2"}}) {
    const Options o = stream_with(form);
    EXPECT_EQ(o.host, "10.0.0.2");
    EXPECT_EQ(o.name, "10.0.0.2");
    EXPECT_EQ(o.app, "Desktop");
    EXPECT_EQ(o.https_port, 47984);
    EXPECT_EQ(o.http_port, 47989);
    EXPECT_EQ(o.view, View::automatic);
    EXPECT_EQ(o.window_mode, WindowMode::default_mode);
    EXPECT_FALSE(o.absolute_mouse.has_value());
  }
  EXPECT_EQ(stream_with({"--host", "h", "--name", "--fps"}).name, "--fps");
  EXPECT_EQ(stream_with({"--host", "h", "--app="}).app, "");
  EXPECT_EQ(stream_with({"--host", "h", "--https-port", "+443"}).https_port, 443);
  EXPECT_EQ(stream_with({"--host", "h", "--fps", "60", "--fps", "30"}).fps, 30);
  const Options r = stream_with({"--host", "h", "--resolution", "1920X1080", "--width", "1280"});
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1080);
  EXPECT_EQ(stream_with({"--host", "h", "--absolute-mouse", "--no-absolute-mouse"}).absolute_mouse, false);
  EXPECT_EQ(stream_with({"--host", "h", "--no-absolute-mouse", "--absolute-mouse"}).absolute_mouse, false);
  EXPECT_EQ(stream_with({"--host", "h", "--absolute-mouse"}).absolute_mouse, true);
  const Options a = stream_with({"--host", "h", "--quality", "AUTO", "--fps", "60", "--tier", "1080"});
  EXPECT_TRUE(a.quality_auto);
  EXPECT_EQ(a.fps, 0);
  EXPECT_EQ(a.tier, 0);
  const Options f = stream_with({"--host", "h", "--quality", "fixed", "--fps", "60", "--tier", "1080"});
  EXPECT_EQ(f.fps, 60);
  EXPECT_EQ(f.tier, 1080);
  const Options m = stream_with({"--host", "h", "--mic", "--mic-muted", "--hdr", "--yuv444", "--codec", "HEVC",
                                 "--view", "Fill", "--goal", "Quality", "--present", "SMOOTH", "--windowed"});
  EXPECT_TRUE(m.mic && m.mic_muted);
  EXPECT_EQ(m.codec, "hevc");
  EXPECT_EQ(m.view, View::fill);
  EXPECT_TRUE(m.goal_given);
  EXPECT_EQ(m.goal, Goal::quality);
  EXPECT_EQ(m.present, PresentMode::smooth);
  EXPECT_EQ(m.window_mode, WindowMode::windowed);
  const Outcome s = parse({"--", "stream", "--host"});
  ASSERT_TRUE(std::holds_alternative<ParseError>(s));
  EXPECT_EQ(std::get<ParseError>(s).message, "Unexpected arguments: --host");
  EXPECT_TRUE(std::holds_alternative<Options>(parse({"STREAM", "--host", "h", "--identity-dir", "d",
                                                     "--server-cert", "c"})));
}

TEST(Options, CommandsHelpAndVersion) {
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse({"--version", "--help"})));
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse({"--help", "nonsense"})));
  EXPECT_TRUE(std::holds_alternative<VersionRequested>(parse({"--version"})));
  const Outcome none = parse({});
  ASSERT_TRUE(std::holds_alternative<Options>(none));
  EXPECT_EQ(std::get<Options>(none).command, Command::none);
  const Outcome id = parse({"identity", "--identity-dir", "/x", "--tier", "900"});
  ASSERT_TRUE(std::holds_alternative<Options>(id));
  EXPECT_EQ(std::get<Options>(id).identity_dir, "/x");
  EXPECT_EQ(std::get<Options>(id).name, "");
  EXPECT_EQ(error_of({"identity", "--identity-dir="}), "identity requires --identity-dir");
  EXPECT_EQ(error_of({"identity", "--identity-dir", "/x", "--bogus"}), "Unknown option 'bogus'.");
  EXPECT_EQ(error_of({"--foo", "--host"}), "Missing value after '--host'.");
  EXPECT_EQ(error_of({"-overlay=1"}), "Unexpected value after '-overlay'.");
  EXPECT_EQ(error_of({"stream", "--host", "h", "--identity-dir", "d", "--server-cert", "c", "--fps", "-+3"}),
            "Invalid --fps: -+3");
  EXPECT_EQ(option_table().size(), 39u);
}

// No performance overlay is drawn here, neither at start nor on its shortcut: the help says so
// of --overlay, which stays accepted for launchers that pass it.
TEST(Options, HelpPromisesNoPerformanceOverlay) {
  const std::string help{help_text()};
  EXPECT_EQ(help.find("Show the performance overlay"), std::string::npos);
  EXPECT_EQ(help.find("Ctrl+Alt+Shift+S"), std::string::npos);
  EXPECT_NE(help.find("  --overlay                Accepted; this Player has no performance overlay yet\n"),
            std::string::npos)
      << help;
  EXPECT_TRUE(stream_with({"--host", "h", "--overlay"}).overlay);
}

} // namespace kp_app_options_tests
