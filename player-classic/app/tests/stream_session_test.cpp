// Whole streams of the built tallowfen-player against our engine on loopback, run as the
// desktop app runs it: the status lines from "starting" to the one final line, the stream
// window's picture, and each way a stream ends.

#include "player_run.h"
#include "support.h"

#include "engine_host.h"
#include "pulse_session.h"
#include "send_refusal.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using tp_test::field;
using tp_test::RunOptions;
using tp_test::RunResult;

std::vector<std::string> linesOf(const std::string& text)
{
  RunResult r;
  r.out = text;
  return r.lines();
}

// The status lines after the identity line, if any.
std::vector<std::string> statusLines(const std::string& out)
{
  std::vector<std::string> lines = linesOf(out);
  if (!lines.empty() && field(lines[0], "event") == "identity") {
    lines.erase(lines.begin());
  }
  return lines;
}

// Our engine with its synthetic picture, the desktop app's lease held and the player's
// identity paired; the player on a private X display of its own, run as a user runs it.
struct StreamRig : tp_test::PlayerFiles {
  test::engine_host_t engine{TF_ENGINE_PATH};
  tf::testsupport::x_session_t x{{.width = 1920, .height = 1080}};
  // Extra environment of every player run (a sound test gives it its own PulseAudio server).
  std::vector<std::pair<std::string, std::string>> playerEnv;
  // The player's standard input (it reads commands there), fresh for each run.
  std::unique_ptr<tp_test::InputPipe> input;
  int pid = -1;

  bool start(bool lease = true)
  {
    tp_test::preparePlayerFolders(cwd, home);
    engine.pair_client();
    engine.set_apps_json(R"({"env":{},"apps":[{"name":"Desktop"}]})");
    if (!x.ok() || !tp_test::sharedSound().ok() || !engine.start() || (lease && !engine.hold_lease())) {
      return false;
    }
    tp_test::pairPlayerIdentity(engine, identity, serverCert);
    return true;
  }

  RunOptions options(const std::vector<std::pair<std::string, std::string>>& extraEnv = {}) const
  {
    RunOptions o;
    o.cwd = cwd;
    o.env = tp_test::userEnv(home, x.display());
    o.env.insert(o.env.end(), playerEnv.begin(), playerEnv.end());
    o.env.insert(o.env.end(), extraEnv.begin(), extraEnv.end());
    return o;
  }

  std::vector<std::string> args(const std::vector<std::string>& extra = {}) const
  {
    std::vector<std::string> a = tp_test::playerStreamArgs(TP_PLAYER_BIN, engine, identity, serverCert);
    a.insert(a.end(), {"--codec", "auto", "--stats"});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  void spawn(const std::vector<std::string>& extra = {}, const std::vector<std::pair<std::string, std::string>>& env = {})
  {
    spawnArgs(args(extra), env);
  }

  void spawnArgs(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {})
  {
    input = std::make_unique<tp_test::InputPipe>();
    RunOptions o = options(env);
    o.stdinFd = input->readEnd();
    pid = tp_test::spawn(argv, o, out, err);
    input->closeReadEnd();
  }

  bool waitForEvent(const std::string& event, int timeoutMs = 120000) const
  {
    return tp_test::waitForEvents(out, event, 1, timeoutMs);
  }

  int finish(int timeoutMs = 120000)
  {
    const int status = tp_test::waitForPlayer(pid, timeoutMs, out, err);
    pid = -1;
    return status;
  }

  std::string log() const { return tp_test::playerLogs(cwd); }

  // The engine's own lines above debug level: why it ended a stream shows there.
  std::string engineLines() const
  {
    std::string kept;
    for (const std::string& line : linesOf(engine.output())) {
      if (line.find(": Debug: ") == std::string::npos && line.find(": Verbose: ") == std::string::npos) {
        kept += line + "\n";
      }
    }
    return kept;
  }

  std::string diagnostics() const
  {
    return "stdout:\n" + tp_test::readFile(out) + "\nstderr:\n" + tp_test::readFile(err) + "\nlog:\n" + log() +
           "\nengine:\n" + engineLines();
  }

  ~StreamRig()
  {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      tp_test::waitFor(pid, 10000);
    }
  }
};

// The stream window's pixels as 0xRRGGBB.
std::vector<uint32_t> windowPixels(const StreamRig& rig, int& width, int& height)
{
  return tp_test::windowPixels(rig.x, tp_test::streamWindow(rig.x, rig.pid), rig.dir.file("shot.xwd"), width, height);
}

} // namespace

TEST(PlayerSession, StreamsTheEnginePictureReportsEveryStageAndEndsOnSigint)
{
  StreamRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn();
  ASSERT_TRUE(rig.waitForEvent("connected")) << rig.diagnostics();

  // The picture: the window shows the engine's bars once frames flow.
  double psnr = 0;
  int width = 0;
  int height = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<uint32_t> shot = windowPixels(rig, width, height);
    if (!shot.empty() && shot.size() == static_cast<size_t>(width) * height) {
      psnr = tp_test::barPsnr(shot, width, height);
      if (psnr >= 25.0) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_GE(psnr, 25.0) << width << "x" << height << "\n" << rig.diagnostics();
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);

  kill(rig.pid, SIGINT);
  EXPECT_EQ(rig.finish(), 0) << rig.diagnostics();

  const std::vector<std::string> lines = statusLines(tp_test::readFile(rig.out));
  ASSERT_GE(lines.size(), 3u) << rig.diagnostics();
  EXPECT_EQ(field(lines.front(), "event"), "starting");

  // One "stage" per connection stage, in the library's order, then "connected".
  std::vector<std::string> stages;
  size_t connectedAt = 0;
  for (size_t i = 1; i < lines.size(); i++) {
    const std::string event = field(lines[i], "event");
    if (event == "stage") {
      stages.push_back(field(lines[i], "stage"));
    } else if (event == "connected") {
      connectedAt = i;
      break;
    }
  }
  ASSERT_NE(connectedAt, 0u) << rig.diagnostics();
  EXPECT_EQ(stages.size(), 11u) << rig.diagnostics();
  EXPECT_EQ(std::set<std::string>(stages.begin(), stages.end()).size(), stages.size());

  const std::string& connected = lines[connectedAt];
  EXPECT_EQ(tp_test::jq(connected, "keys | join(\",\")"),
            "audio_channels,bitrate_kbps,codec,connection,data_saver,event,fps,goal,goal_source,hdr,height,quality,"
            "requested,rtt_ms,tallowfen_caps,view,view_auto,width,yuv444");
  EXPECT_EQ(tp_test::jq(connected, "[.width,.height,.hdr,.yuv444,.audio_channels,.view,.quality,.data_saver,.goal,"
                                   ".goal_source,.view_auto,.connection] | map(tostring) | join(\" \")"),
            "1280 720 false false 2 fit fixed false balanced player true lan");
  EXPECT_TRUE(std::regex_match(field(connected, "codec"), std::regex("H264|HEVC|AV1"))) << connected;
  EXPECT_GT(std::stoi(field(connected, "fps")), 0);
  EXPECT_GT(std::stoi(field(connected, "bitrate_kbps")), 0);
  EXPECT_EQ(tp_test::jq(connected, ".requested | [.width,.height] | map(tostring) | join(\" \")"), "1280 720");
  EXPECT_EQ(tp_test::jq(connected, ".requested.bitrate_kbps"), field(connected, "bitrate_kbps"));
  EXPECT_TRUE(std::regex_match(tp_test::jq(connected, ".tallowfen_caps.host"), std::regex("[0-9a-f]+")));
  EXPECT_TRUE(std::regex_match(tp_test::jq(connected, ".tallowfen_caps.effective"), std::regex("[0-9a-f]+")));

  // Exactly one final line, the last one.
  int finals = 0;
  for (const std::string& line : lines) {
    const std::string event = field(line, "event");
    finals += (event == "ended" || event == "error") ? 1 : 0;
  }
  EXPECT_EQ(finals, 1) << rig.diagnostics();
  EXPECT_EQ(tp_test::jq(lines.back(), "[.event,.reason,.exit_code] | map(tostring) | join(\" \")"),
            "ended quit_requested 0");
}

TEST(PlayerSession, WithoutTheLeaseTheLaunchRefusalEndsWithStreamStartFailed)
{
  StreamRig rig;
  ASSERT_TRUE(rig.start(false)) << rig.x.error() << rig.engine.output();
  rig.spawn();
  const int status = rig.finish();
  EXPECT_EQ(status, 7) << rig.diagnostics();
  // The launch check's warnings (software decoding here) come before the launch itself.
  std::vector<std::string> lines = statusLines(tp_test::readFile(rig.out));
  std::erase_if(lines, [](const std::string& line) { return field(line, "event") == "warning"; });
  ASSERT_EQ(lines.size(), 2u) << rig.diagnostics();
  EXPECT_EQ(field(lines[0], "event"), "starting");
  EXPECT_EQ(tp_test::jq(lines[1], "[.event,.code,.exit_code] | map(tostring) | join(\" \")"),
            "error stream_start_failed 7");
  // The engine's own refusal, as the host client words it.
  EXPECT_TRUE(std::regex_match(field(lines[1], "message"), std::regex("Host returned error: .+ \\(Error 503\\)")))
      << lines[1];
}

TEST(PlayerSession, ACancelFromElsewhereEndsAsHostEndedOrConnectionLost)
{
  StreamRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn();
  ASSERT_TRUE(rig.waitForEvent("connected")) << rig.diagnostics();

  // Another client of the same pairing ends the app on the host.
  const RunResult cancel = tp_test::run(
      {"curl", "-sk", "--max-time", "60", "--cert", rig.engine.client_cert().string(), "--key",
       rig.engine.client_key().string(),
       "https://127.0.0.1:" + std::to_string(rig.engine.https_port()) + "/cancel?uniqueid=0123456789ABCDEF&uuid=9"});
  ASSERT_NE(cancel.out.find("status_code=\"200\""), std::string::npos) << cancel.out;

  const int status = rig.finish();
  const std::vector<std::string> lines = statusLines(tp_test::readFile(rig.out));
  ASSERT_FALSE(lines.empty()) << rig.diagnostics();
  const std::string& last = lines.back();
  if (status == 0) {
    // The engine's termination notice: a graceful end.
    EXPECT_EQ(tp_test::jq(last, "[.event,.reason,.exit_code] | map(tostring) | join(\" \")"), "ended host_ended 0");
  } else {
    // The control connection dropped without the notice.
    EXPECT_EQ(status, 8) << rig.diagnostics();
    EXPECT_EQ(tp_test::jq(last, "[.event,.code,.exit_code] | map(tostring) | join(\" \")"),
              "error connection_lost 8");
    EXPECT_FALSE(field(last, "message").empty());
    // The host let go of the player; it did not stop answering.
    EXPECT_NE(field(last, "message"), "The host stopped answering.") << rig.diagnostics();
  }
  int finals = 0;
  for (const std::string& line : lines) {
    const std::string event = field(line, "event");
    finals += (event == "ended" || event == "error") ? 1 : 0;
  }
  EXPECT_EQ(finals, 1) << rig.diagnostics();
}

// An engine that is gone says nothing more: the control stream's time-out ends the stream, and
// the player says that the host stopped answering.
TEST(PlayerSession, AKilledEngineEndsWithTheHostStoppedAnswering)
{
  StreamRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn();
  ASSERT_TRUE(rig.waitForEvent("connected")) << rig.diagnostics();
  ASSERT_NE(rig.engine.process(), nullptr);
  rig.engine.process()->signal(SIGKILL);

  EXPECT_EQ(rig.finish(), 8) << rig.diagnostics();
  const std::vector<std::string> lines = statusLines(tp_test::readFile(rig.out));
  ASSERT_FALSE(lines.empty()) << rig.diagnostics();
  EXPECT_EQ(tp_test::jq(lines.back(), "[.event,.code,.exit_code,.message] | map(tostring) | join(\" \")"),
            "error connection_lost 8 The host stopped answering.")
      << rig.diagnostics();
}

// A firewall that refuses every datagram for a while (each send fails at once, EPERM) loses no
// host: the stream goes on once sends pass again, and the engine's log says so in a line or
// two, not one per datagram. Refused for good, the stream ends at the transport's own time-out
// (5 s at the least) and no sooner.
TEST(PlayerSession, RefusedSendsForAWhileKeepTheStream)
{
  StreamRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn();
  ASSERT_TRUE(rig.waitForEvent("connected")) << rig.diagnostics();
  const auto stats = [&] {
    std::vector<std::string> found;
    for (const std::string& line : statusLines(tp_test::readFile(rig.out))) {
      if (field(line, "event") == "stats") {
        found.push_back(line);
      }
    }
    return found;
  };
  // Frames in a stats line after the first `after` of them, within 30 s.
  const auto framesAfter = [&](size_t after) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;) {
      const auto lines = stats();
      for (size_t i = after; i < lines.size(); i++) {
        if (std::stod(field(lines[i], "fps_received")) > 0) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  };
  ASSERT_TRUE(framesAfter(0)) << rig.diagnostics();
  const int first = rig.engine.base_port() - 5, last = rig.engine.base_port() + 21;
  {
    host_services::send_refusal_t refusal{first, last};
    ASSERT_FALSE(refusal.error()) << *refusal.error();
    const size_t before = rig.engine.output().size();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    refusal.lift();
    const std::string logged = rig.engine.output().substr(before);
    EXPECT_LE(test::engine_host_t::warning_lines(logged), 4u) << logged.substr(0, 2000);
  }
  ASSERT_FALSE(tp_test::endedWithin(rig.pid, 0)) << rig.diagnostics();
  EXPECT_TRUE(framesAfter(stats().size() + 1)) << rig.diagnostics();

  const auto refusedAt = std::chrono::steady_clock::now();
  host_services::send_refusal_t refusal{first, last};
  ASSERT_FALSE(refusal.error()) << *refusal.error();
  EXPECT_EQ(rig.finish(60000), 8) << rig.diagnostics();
  EXPECT_GE(std::chrono::steady_clock::now() - refusedAt, std::chrono::seconds(5)) << rig.diagnostics();
  const std::vector<std::string> lines = statusLines(tp_test::readFile(rig.out));
  ASSERT_FALSE(lines.empty()) << rig.diagnostics();
  EXPECT_EQ(tp_test::jq(lines.back(), "[.event,.code,.exit_code,.message] | map(tostring) | join(\" \")"),
            "error connection_lost 8 The host stopped answering.")
      << rig.diagnostics();
}

// The host's sound reaches this computer's speakers: the engine's PulseAudio server plays a
// tone into its sink, the engine sends it, and the player plays it through SDL into the sink of
// a PulseAudio server of its own, whose monitor is recorded and measured with sox.
TEST(PlayerSession, PlaysTheEnginesToneIntoItsOwnSink)
{
  tf::testsupport::pulse_session_t hostSound;
  ASSERT_TRUE(hostSound.ok()) << hostSound.error();
  tf::testsupport::pulse_session_t playerSound;
  ASSERT_TRUE(playerSound.ok()) << playerSound.error();
  // The engine captures the default sink's monitor of the server it starts with.
  hostSound.use_as_default();
  const pid_t tone = hostSound.play_tone(440, 240.0, 0.5);
  ASSERT_GT(tone, 0);
  // A recorder of the player's sink gets data at once only while one stream keeps it awake.
  ASSERT_GT(playerSound.keep_sink_awake(), 0);

  StreamRig rig;
  rig.playerEnv = {{"PULSE_SERVER", playerSound.server()}};
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn();
  ASSERT_TRUE(rig.waitForEvent("connected")) << rig.diagnostics();

  // Recorded in rounds until a round carries the tone: the first packets may still be on
  // their way when the stream has just connected.
  const std::string raw = rig.dir.file("sink.raw");
  RunOptions record;
  record.env = {{"PULSE_SERVER", playerSound.server()}};
  double rms = 0;
  double hz = 0;
  std::string stat;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const int recorder = tp_test::spawn({"parec", "-d", "tfsink.monitor", "--rate=48000", "--channels=1",
                                         "--format=s16le", "--raw", "--latency-msec=20"},
                                        record, raw, rig.dir.file("parec.err"));
    ASSERT_GT(recorder, 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(-recorder, SIGTERM);
    tp_test::waitFor(recorder, 10000);
    // The last second of the round: steady sound, away from the recorder's start.
    const RunResult measured = tp_test::run(
        {"sox", "-t", "raw", "-r", "48000", "-e", "signed-integer", "-b", "16", "-c", "1", raw, "-n", "trim", "-1",
         "stat"});
    stat = measured.err;
    std::smatch m;
    if (std::regex_search(stat, m, std::regex(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))"))) {
      rms = std::stod(m[1]);
    }
    if (std::regex_search(stat, m, std::regex(R"(Rough\s+frequency:\s+([0-9.eE+-]+))"))) {
      hz = std::stod(m[1]);
    }
    if (rms > 0.05 && std::fabs(hz - 440) < 20) {
      break;
    }
  }
  hostSound.stop(tone);
  // A sine of amplitude 0.5 has an RMS of about 0.35; Opus and the resampling keep it close.
  EXPECT_GT(rms, 0.05) << stat << rig.diagnostics();
  EXPECT_NEAR(hz, 440, 20) << stat;
  // The player's sound went through SDL's PulseAudio output.
  EXPECT_NE(rig.log().find("SDL audio driver: pulseaudio"), std::string::npos) << rig.diagnostics();

  kill(rig.pid, SIGINT);
  EXPECT_EQ(rig.finish(), 0) << rig.diagnostics();
  const std::vector<std::string> lines = statusLines(tp_test::readFile(rig.out));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(tp_test::jq(lines.back(), "[.event,.reason,.exit_code] | map(tostring) | join(\" \")"),
            "ended quit_requested 0");
}

// Leaving the stream window (the window manager's close) ends the stream from this side: the
// library reports no termination, so the one final line is "user_quit".
TEST(PlayerSession, ClosingTheStreamWindowEndsWithUserQuit)
{
  StreamRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn();
  ASSERT_TRUE(rig.waitForEvent("connected")) << rig.diagnostics();

  std::string window;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (window.empty() && std::chrono::steady_clock::now() < deadline) {
    window = tp_test::streamWindow(rig.x, rig.pid);
    if (window.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  ASSERT_FALSE(window.empty()) << rig.diagnostics();
  ASSERT_EQ(rig.x.wmctrl({"-i", "-c", window}).status, 0);

  EXPECT_EQ(rig.finish(), 0) << rig.diagnostics();
  const std::vector<std::string> lines = statusLines(tp_test::readFile(rig.out));
  ASSERT_FALSE(lines.empty()) << rig.diagnostics();
  int finals = 0;
  for (const std::string& line : lines) {
    const std::string event = field(line, "event");
    finals += (event == "ended" || event == "error") ? 1 : 0;
  }
  EXPECT_EQ(finals, 1) << rig.diagnostics();
  EXPECT_EQ(tp_test::jq(lines.back(), "[.event,.reason,.exit_code] | map(tostring) | join(\" \")"),
            "ended user_quit 0")
      << rig.diagnostics();
  // The window events after the close (its hiding among them) change no visibility.
  EXPECT_EQ(tp_test::readFile(rig.out).find("\"visibility\""), std::string::npos) << rig.diagnostics();
}

// The player's X server going away mid-stream, alone or with SIGTERM right after: the player
// ends by itself with exactly one final line and the exit code it names. Alone, that line is
// the internal error about the lost display.
TEST(PlayerSession, LosingItsXDisplayMidStreamEndsItWithOneFinalLine)
{
  struct Case {
    const char* name;
    bool sigterm;
  };
  for (const Case c : {Case{"display gone", false}, Case{"display gone, then SIGTERM", true}}) {
    SCOPED_TRACE(c.name);
    StreamRig rig;
    ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
    rig.spawn();
    ASSERT_TRUE(rig.waitForEvent("connected")) << rig.diagnostics();
    // The stream window is up and drawn to before its display goes.
    bool shown = false;
    for (int i = 0; i < 200 && !shown; i++) {
      shown = !tp_test::streamWindow(rig.x, rig.pid).empty();
      if (!shown) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    }
    ASSERT_TRUE(shown) << rig.diagnostics();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    rig.x.kill_server();
    if (c.sigterm) {
      kill(rig.pid, SIGTERM);
    }
    // A player stuck after losing its display never ends on its own: the bound catches it.
    const int status = rig.finish(60000);

    std::vector<std::string> finals;
    for (const std::string& line : statusLines(tp_test::readFile(rig.out))) {
      const std::string event = field(line, "event");
      if (event == "ended" || event == "error") {
        finals.push_back(line);
      }
    }
    ASSERT_EQ(finals.size(), 1u) << "exit status " << status << "\n" << rig.diagnostics();
    EXPECT_EQ(std::to_string(status), field(finals[0], "exit_code")) << rig.diagnostics();
    if (!c.sigterm) {
      EXPECT_EQ(tp_test::jq(finals[0], "[.event,.code,.exit_code] | map(tostring) | join(\" \")"), "error internal 1")
          << rig.diagnostics();
      EXPECT_NE(field(finals[0], "message").find("X display " + rig.x.display()), std::string::npos)
          << rig.diagnostics();
    } else {
      EXPECT_TRUE(status == 0 || status == 1) << "exit status " << status << "\n" << rig.diagnostics();
    }
  }
}

// Each codec setting against the engine's codec modes (H.264 and HEVC from its software
// encoders, no AV1): the format list keeps what the host can encode, the launch check warns
// about a forced codec the host lacks or a forced software decode, and the stream runs with
// the first format left.
TEST(PlayerSession, EachCodecSettingMeetsTheEnginesCodecModes)
{
  StreamRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  // The engine finds its encoders once, at start-up. On a machine busy enough for the HEVC
  // encoder's first packet to miss the engine's one-second wait it offers H.264 only, and
  // these cases need HEVC: such an engine is started once more.
  const auto foundHevc = [&] { return rig.engine.output().find("Found HEVC encoder") != std::string::npos; };
  if (!foundHevc()) {
    rig.engine.release_lease();
    rig.engine.stop();
    ASSERT_TRUE(rig.engine.start() && rig.engine.hold_lease()) << rig.engine.output();
  }
  // Still none (the machine stays that busy): the player's side of a host without HEVC is
  // what can be checked then.
  const bool hevc = foundHevc();
  struct Case {
    std::string codec;
    std::string warning;
    std::string streamed;
  };
  const Case cases[] = {
      {"h264",
       "Using software decoding due to your selection to force H.264 without GPU support. This may cause poor "
       "streaming performance.",
       "H264"},
      hevc ? Case{"hevc",
                  "Using software decoding due to your selection to force HEVC without GPU support. This may "
                  "cause poor streaming performance.",
                  "HEVC"}
           : Case{"hevc", "Your host PC doesn't support encoding HEVC.", "H264"},
      // Forcing AV1 keeps HEVC as the fallback the host can encode.
      {"av1", "Your host software or GPU doesn't support encoding AV1.", hevc ? "HEVC" : "H264"},
  };
  for (const Case& c : cases) {
    rig.out = rig.dir.file("out-" + c.codec);
    rig.err = rig.dir.file("err-" + c.codec);
    std::vector<std::string> args = rig.args();
    const auto at = std::find(args.begin(), args.end(), "--codec");
    ASSERT_NE(at, args.end());
    *(at + 1) = c.codec;
    rig.spawnArgs(args);
    ASSERT_TRUE(rig.waitForEvent("connected")) << c.codec << rig.diagnostics();
    kill(rig.pid, SIGINT);
    EXPECT_EQ(rig.finish(), 0) << c.codec << rig.diagnostics();

    std::vector<std::string> warnings;
    std::string codec;
    for (const std::string& line : statusLines(tp_test::readFile(rig.out))) {
      const std::string event = field(line, "event");
      if (event == "warning") {
        warnings.push_back(field(line, "message"));
      } else if (event == "connected") {
        codec = field(line, "codec");
      }
    }
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), c.warning), warnings.end())
        << c.codec << "\n" << tp_test::readFile(rig.out);
    EXPECT_EQ(codec, c.streamed) << c.codec;
  }
}

// With --stats and the data saver: the saver's frame-rate cap planned and sent to the engine,
// one "stats" line per statistics window once video flows (none before "connected"), each
// carrying the budget report; the engine's budget record folded into that report; and the
// capability bit the player does not know masked out of the effective bits.
TEST(PlayerSession, StatsLinesCarryTheDataSaversFrameRateAndTheEnginesBudget)
{
  StreamRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  // HEVC, which the engine's encoder stand-in keeps up with on a busy machine.
  std::vector<std::string> args = rig.args({"--data-saver", "--fps", "60"});
  const auto codec = std::find(args.begin(), args.end(), "--codec");
  ASSERT_NE(codec, args.end());
  *(codec + 1) = "hevc";
  rig.spawnArgs(args);
  ASSERT_TRUE(rig.waitForEvent("connected")) << rig.diagnostics();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  auto statsCount = [&] {
    const std::string text = tp_test::readFile(rig.out);
    size_t count = 0;
    for (size_t at = text.find("\"event\":\"stats\""); at != std::string::npos;
         at = text.find("\"event\":\"stats\"", at + 1)) {
      count++;
    }
    return count;
  };
  while (statsCount() < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  kill(rig.pid, SIGINT);
  EXPECT_EQ(rig.finish(), 0) << rig.diagnostics();

  const std::vector<std::string> lines = statusLines(tp_test::readFile(rig.out));
  std::string connected;
  std::vector<std::string> stats;
  for (const std::string& line : lines) {
    const std::string event = field(line, "event");
    if (event == "connected") {
      connected = line;
    } else if (event == "stats") {
      EXPECT_FALSE(connected.empty()) << "a stats line before the connection: " << line;
      stats.push_back(line);
    }
  }
  ASSERT_FALSE(connected.empty()) << rig.diagnostics();
  ASSERT_GE(stats.size(), 6u) << rig.diagnostics();

  // The saver's 30 frames per second were asked for at the launch.
  EXPECT_EQ(tp_test::jq(connected, ".requested.fps"), "30") << connected;
  EXPECT_EQ(tp_test::jq(connected, ".data_saver"), "true");
  const unsigned long hostCaps = std::stoul(tp_test::jq(connected, ".tallowfen_caps.host"), nullptr, 16);
  const unsigned long effective = std::stoul(tp_test::jq(connected, ".tallowfen_caps.effective"), nullptr, 16);
  EXPECT_NE(hostCaps & 0x10, 0u) << connected;
  EXPECT_EQ(effective & 0x10, 0u) << connected;
  EXPECT_NE(effective & 0x40, 0u) << connected; // the budget bit is agreed

  for (const std::string& line : stats) {
    EXPECT_EQ(tp_test::jq(line, "[keys[] | select(IN(\"host_latency_ms\",\"latency\",\"host_stages_ms\") | not)]"
                                " | join(\",\")"),
              "bitrate_mbps,budget,codec,decode_ms,event,fps_decoded,fps_received,fps_rendered,fps_total,height,"
              "jitter_drop_pct,network_drop_pct,queue_ms,reassembly_ms,render_ms,rtt_ms,rtt_variance_ms,width")
        << line;
    EXPECT_EQ(field(line, "codec"), field(connected, "codec"));
    EXPECT_EQ(tp_test::jq(line, "[.width,.height] | map(tostring) | join(\" \")"),
              tp_test::jq(connected, "[.width,.height] | map(tostring) | join(\" \")"));
    EXPECT_EQ(tp_test::jq(line, ".budget | keys | length"), "21") << line;
    EXPECT_EQ(tp_test::jq(line, "[.budget.plays.fps, .budget.max_kbps] | map(tostring) | join(\" \")"), "30 4000")
        << line;
  }
  // The engine keeps to the cap: after the first windows no more than 30 frames a second
  // arrive, a little over for a window's rounding. The windows run on when frames arrived, so
  // a decoder that lags on a busy machine does not fold a queue of them into one; frames the
  // host or the network held up may still arrive in the next window, so a window alone may
  // count a few more. An engine that sent its full rate would fill every window with twice as many.
  double received = 0;
  for (size_t i = 2; i < stats.size(); i++) {
    const double fps = std::stod(field(stats[i], "fps_received"));
    EXPECT_LE(fps, 40.0) << stats[i];
    received += fps;
  }
  EXPECT_LE(received / static_cast<double>(stats.size() - 2), 31.0);
  EXPECT_GT(std::stod(field(stats.back(), "fps_received")), 0.0) << stats.back();
  // The engine's budget record reached the report: its network path is known.
  EXPECT_NE(tp_test::jq(stats.back(), ".budget.path"), "null") << stats.back();
  // Every "budget" line is the report with the reconnect decision, never a reconnect here.
  for (const std::string& line : lines) {
    if (field(line, "event") == "budget") {
      EXPECT_EQ(tp_test::jq(line, "[(keys | length), .reconnect] | map(tostring) | join(\" \")"), "23 false") << line;
    }
  }
}

// With timing agreed the engine's frame timing summary reaches the "stats" lines: the four
// host stages, each average within its maximum, the encode stage never empty since the
// engine's encoder reports when each frame went in and came out.
TEST(PlayerSession, StatsLinesCarryTheEnginesFrameStages)
{
  StreamRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  rig.spawn();
  ASSERT_TRUE(rig.waitForEvent("connected")) << rig.diagnostics();
  ASSERT_TRUE(tp_test::waitForEvents(rig.out, "stats", 5, 90000)) << rig.diagnostics();
  kill(rig.pid, SIGINT);
  EXPECT_EQ(rig.finish(), 0) << rig.diagnostics();

  std::string connected;
  std::vector<std::string> staged;
  for (const std::string& line : statusLines(tp_test::readFile(rig.out))) {
    const std::string event = field(line, "event");
    if (event == "connected") {
      connected = line;
    } else if (event == "stats" && tp_test::jq(line, "has(\"host_stages_ms\")") == "true") {
      staged.push_back(line);
    }
  }
  const unsigned long effective = std::stoul(tp_test::jq(connected, ".tallowfen_caps.effective"), nullptr, 16);
  ASSERT_NE(effective & 0x1, 0u) << connected;
  // A summary a second: all but the first windows carry one.
  ASSERT_GE(staged.size(), 3u) << rig.diagnostics();
  for (const std::string& line : staged) {
    EXPECT_EQ(tp_test::jq(line, ".host_stages_ms | keys | join(\",\")"), "capture_to_encode,encode,packetize,send")
        << line;
    EXPECT_EQ(tp_test::jq(line, "[.host_stages_ms[] | .avg <= .max and .avg >= 0] | all"), "true") << line;
    EXPECT_EQ(tp_test::jq(line, ".host_stages_ms.encode.avg > 0"), "true") << line;
  }
}

TEST(PlayerSession, TheLatencyLogHasOneRowOfStagesPerPresentedFrame)
{
  StreamRig rig;
  ASSERT_TRUE(rig.start()) << rig.x.error() << rig.engine.output();
  const std::string log = rig.dir.file("latency.csv");
  rig.spawn({"--latency-log", log});
  ASSERT_TRUE(rig.waitForEvent("connected")) << rig.diagnostics();
  // Rows reach the file once a second: wait for the header and ten frames.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (linesOf(tp_test::readFile(log)).size() < 11 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  kill(rig.pid, SIGINT);
  EXPECT_EQ(rig.finish(), 0) << rig.diagnostics();
  EXPECT_TRUE(tp_test::eventLines(rig.out, "warning").empty()) << rig.diagnostics();

  const std::vector<std::string> rows = linesOf(tp_test::readFile(log));
  ASSERT_GE(rows.size(), 11u) << rig.diagnostics();
  EXPECT_EQ(rows[0], "rtp_timestamp,capture_local_us,host_us,network_us,receive_us,decode_us,queue_us,render_us,"
                     "display_us,total_us");
  std::set<long long> timestamps;
  for (size_t i = 1; i < rows.size(); i++) {
    std::vector<long long> values;
    std::stringstream in(rows[i]);
    for (std::string value; std::getline(in, value, ',');) {
      ASSERT_TRUE(std::regex_match(value, std::regex("-?[0-9]+"))) << rows[i];
      values.push_back(std::stoll(value));
    }
    ASSERT_EQ(values.size(), 10u) << rows[i];
    EXPECT_TRUE(timestamps.insert(values[0]).second) << "a frame logged twice: " << rows[i];
    EXPECT_GT(values[1], 0) << rows[i];
    // The stages split the whole time from the capture to the end of the rendering.
    EXPECT_EQ(values[2] + values[3] + values[4] + values[5] + values[6] + values[7], values[9]) << rows[i];
    EXPECT_GT(values[9], 0) << rows[i];
    EXPECT_LE(values[9], 10000000) << rows[i];
    // This renderer cannot tell when a frame reached the screen.
    EXPECT_EQ(values[8], -1) << rows[i];
  }
}
