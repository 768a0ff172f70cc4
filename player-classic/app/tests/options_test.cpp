// The parsed record of the player command line: defaults and the values each option stores.
// The messages of failing lines are checked against the built program (cli_test.cpp).

#include "playeroptions.h"

#include <gtest/gtest.h>

namespace {

PlayerOptions parsed(QStringList args, bool expectOk = true)
{
  args.prepend(QStringLiteral("tallowfen-player"));
  PlayerOptions options;
  QString error;
  EXPECT_EQ(options.parse(args, &error), expectOk) << error.toStdString();
  return options;
}

QStringList streamArgs(const QStringList& extra = {})
{
  return QStringList{"stream", "--host", "h", "--identity-dir", "d", "--server-cert", "c"} + extra;
}

TEST(PlayerOptions, StreamWithTheThreeRequiredOptionsTakesEveryDefault)
{
  const PlayerOptions o = parsed(streamArgs());
  EXPECT_EQ(o.command, PlayerOptions::CommandStream);
  EXPECT_EQ(o.host, "h");
  EXPECT_EQ(o.httpsPort, 47984);
  EXPECT_EQ(o.httpPort, 47989);
  EXPECT_EQ(o.app, "Desktop");
  EXPECT_EQ(o.name, "h");
  EXPECT_EQ(o.codec, "auto");
  EXPECT_EQ(o.view, PlayerOptions::ViewAuto);
  EXPECT_EQ(o.hdr, -1);
  EXPECT_EQ(o.yuv444, -1);
  EXPECT_EQ(o.absoluteMouse, -1);
  EXPECT_EQ(o.present, PresentModeBalanced);
  EXPECT_EQ(o.goal, QualityPlan::Goal::Balanced);
  EXPECT_FALSE(o.goalSet);
  EXPECT_EQ(o.width, 0);
  EXPECT_EQ(o.windowMode, 0);
  EXPECT_EQ(o.tier, 0);
  EXPECT_FALSE(o.stats || o.overlay || o.clipEditor || o.controlStdin || o.dataSaver || o.mic || o.qualityAuto);
}

TEST(PlayerOptions, NoCommandWordParsesAsNoCommand)
{
  EXPECT_EQ(parsed({}).command, PlayerOptions::CommandNone);
  EXPECT_EQ(parsed({"--fps", "0"}).command, PlayerOptions::CommandNone);
}

TEST(PlayerOptions, IdentityAndCapabilitiesLookAtNothingElse)
{
  const PlayerOptions identity = parsed({"IDENTITY", "--identity-dir", "x", "--fps", "0", "--view", "bad"});
  EXPECT_EQ(identity.command, PlayerOptions::CommandIdentity);
  EXPECT_EQ(identity.identityDir, "x");
  EXPECT_EQ(identity.fps, 0);
  EXPECT_EQ(parsed({"capabilities", "--tier", "7"}).command, PlayerOptions::CommandCapabilities);
}

TEST(PlayerOptions, EachOptionStoresItsValue)
{
  PlayerOptions o = parsed(streamArgs({"--app", "", "--name", "Den", "--https-port", "65535", "--http-port", "1",
                                       "--resolution", "1920X1080", "--fps", "65534", "--bitrate", "8000", "--codec",
                                       "HEVC", "--windowed", "--view", "Fill", "--hdr", "--no-hdr", "--yuv444",
                                       "--no-absolute-mouse", "--overlay", "--stats", "--control-stdin",
                                       "--clip-editor", "--data-saver", "--goal", "QUALITY", "--auto-tuning",
                                       "--present", "Smooth", "--latency-log", "l.csv", "--mic", "--mic-device",
                                       "Built-in", "--mic-muted", "--status-json"}));
  EXPECT_EQ(o.app, "");
  EXPECT_EQ(o.name, "Den");
  EXPECT_EQ(o.httpsPort, 65535);
  EXPECT_EQ(o.httpPort, 1);
  EXPECT_EQ(o.width, 1920);
  EXPECT_EQ(o.height, 1080);
  EXPECT_EQ(o.fps, 65534);
  EXPECT_EQ(o.bitrateKbps, 8000);
  EXPECT_EQ(o.codec, "hevc");
  EXPECT_EQ(o.windowMode, 2);
  EXPECT_EQ(o.view, PlayerOptions::ViewFill);
  EXPECT_EQ(o.hdr, 0);
  EXPECT_EQ(o.yuv444, 1);
  EXPECT_EQ(o.absoluteMouse, 0);
  EXPECT_TRUE(o.overlay && o.stats && o.controlStdin && o.clipEditor && o.dataSaver && o.autoTuning);
  EXPECT_TRUE(o.goalSet);
  EXPECT_EQ(o.goal, QualityPlan::Goal::Quality);
  EXPECT_EQ(o.present, PresentModeSmooth);
  EXPECT_EQ(o.latencyLog, "l.csv");
  EXPECT_TRUE(o.mic && o.micMuted);
  EXPECT_EQ(o.micDevice, "Built-in");

  EXPECT_EQ(parsed(streamArgs({"--fullscreen"})).windowMode, 1);
  EXPECT_EQ(parsed(streamArgs({"--tier", "540"})).tier, 540);
}

TEST(PlayerOptions, SingleDashEqualsSignsAndRepeatsAreAccepted)
{
  const PlayerOptions o = parsed({"-host", "a", "--host=b", "-identity-dir=d", "-server-cert", "c", "Stream"});
  EXPECT_EQ(o.command, PlayerOptions::CommandStream);
  EXPECT_EQ(o.host, "b");
  EXPECT_EQ(o.identityDir, "d");
}

TEST(PlayerOptions, ResolutionWinsOverWidthAndHeight)
{
  const PlayerOptions o = parsed(streamArgs({"--resolution", "1280x720", "--width", "640", "--height", "480"}));
  EXPECT_EQ(o.width, 1280);
  EXPECT_EQ(o.height, 720);
}

TEST(PlayerOptions, AutoQualityClearsThePictureChoicesButNotTheCodec)
{
  const PlayerOptions o = parsed(streamArgs({"--quality", "AUTO", "--tier", "720", "--fps", "30", "--bitrate", "8000",
                                             "--codec", "av1"}));
  EXPECT_TRUE(o.qualityAuto);
  EXPECT_EQ(o.tier, 0);
  EXPECT_EQ(o.fps, 0);
  EXPECT_EQ(o.bitrateKbps, 0);
  EXPECT_EQ(o.codec, "av1");
  EXPECT_FALSE(parsed(streamArgs({"--quality", "fixed"})).qualityAuto);
}

TEST(PlayerOptions, UsageHasTheVersionFilledIn)
{
  const QString usage = PlayerOptions::usage();
  EXPECT_TRUE(usage.startsWith("Kestrove Player 0.2.8\n\nUsage:\n"));
  EXPECT_TRUE(usage.endsWith("9 host_busy.\n"));
  EXPECT_FALSE(usage.contains("%1"));
}

} // namespace
