// The stream command as the desktop app runs it, against our engine: the host checks, the
// launch, the picture in the player's window, the status lines and the ends of a run.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <csignal>
#include <mutex>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "engine_host.h"
#include "player_process.h"
#include "CoreAudio/macsim_pulse.h"
#include "pulse_session.h"
#include "send_refusal.h"
#include "x_session.h"

#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::events;
using kp_test::PlayerProcess;
using kp_test::write_file;
using tf::testsupport::x_session_t;

namespace {

// An engine on free loopback ports (its synthetic picture, or the X display given) with the
// player's identity paired.
struct Engine {
  explicit Engine(bool lease = true, std::string apps = {}, std::string display = {}) {
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      host.emplace(TF_ENGINE_PATH);
      host->pair_client("player");
      if (!apps.empty()) host->set_apps_json(apps);
      if (!display.empty()) host->set_display(display);
      started = host->start() && (!lease || host->hold_lease());
    }
    if (!started) return;
    fs::create_directories(id);
    fs::copy_file(host->client_cert(), id / "client.pem");
    fs::copy_file(host->client_key(), id / "client.key");
    write_file(id / "uniqueid.txt", "0123456789ABCDEF\n");
    // A returning user, who answered the tools' first-run card in an earlier stream: the card
    // would otherwise cover part of the picture these cases compare.
    write_file(id / "tools-first-run-seen", "");
    write_file(cert, host->server_cert_pem());
  }
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {"stream",         "--host",         "127.0.0.1",
                                  "--https-port",   std::to_string(host->https_port()),
                                  "--http-port",    std::to_string(host->http_port()),
                                  "--identity-dir", id.string(),
                                  "--server-cert",  cert.string(),
                                  "--name",         "Den"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  test::temp_dir_t tmp;
  fs::path id = tmp.path() / "id";
  fs::path cert = tmp.path() / "host.pem";
  std::optional<test::engine_host_t> host;
  bool started = false;
};

std::optional<nlohmann::json> event(const PlayerProcess& p, const std::string& name) {
  for (const auto& line : p.out_lines()) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == name) return j;
  }
  return std::nullopt;
}

// Waits up to the time-out for a "stats" line after the first `after` of them that pred
// accepts; the last one seen otherwise.
template <typename Pred>
std::optional<nlohmann::json> wait_for_stats(const PlayerProcess& p, std::size_t after, Pred pred,
                                             std::chrono::seconds timeout) {
  std::optional<nlohmann::json> last;
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    const auto all = events(p, "stats");
    for (std::size_t i = after; i < all.size(); ++i) {
      last = all[i];
      if (pred(all[i])) return all[i];
    }
    std::this_thread::sleep_for(250ms);
  }
  return last;
}

std::string last_line(const PlayerProcess& p) {
  const auto lines = p.out_lines();
  return lines.empty() ? "" : lines.back();
}

// What differs on the player's screen from the engine's synthetic picture (eight colour bars,
// allowing for its sweeping grey bar and its clock) shown over the whole screen; empty when
// nothing does.
std::string picture_faults(const std::string& display_name, int width, int height) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return "no X display";
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    return "no screenshot";
  }
  auto rgb = [&](int x, int y) { return static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu; };
  auto near = [](std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 48) return false;
    return true;
  };
  static constexpr std::uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                            0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  std::ostringstream faults;
  faults << std::hex;
  for (int i = 0; i < 8; ++i) {
    const int centre = width / 16 + i * width / 8;
    for (int y : {height * 3 / 100, height / 2, height * 78 / 100}) {
      int matches = 0;
      for (int dx : {-width / 40, 0, width / 40}) matches += near(rgb(centre + dx, y), bars[i]) ? 1 : 0;
      if (matches < 2) faults << "bar " << i << " row " << std::dec << y << std::hex << ": " << rgb(centre, y) << "; ";
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  return faults.str();
}

// The frequency of the loudest half second of a 48 kHz recording by its rising zero
// crossings; 0 when all of it is near silence.
double loudest_frequency(const std::vector<float>& mono) {
  const std::size_t window = 24'000;
  if (mono.size() < window) return 0;
  std::size_t best = 0;
  double best_energy = -1;
  for (std::size_t at = 0; at + window <= mono.size(); at += window / 4) {
    double e = 0;
    for (std::size_t i = at; i < at + window; ++i) e += double(mono[i]) * mono[i];
    if (e > best_energy) best_energy = e, best = at;
  }
  if (std::sqrt(best_energy / window) < 0.02) return 0;
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = best + 1; i < best + window; ++i) {
    if (mono[i - 1] < 0 && mono[i] >= 0) {
      const double t = double(i - 1) + mono[i - 1] / double(mono[i - 1] - mono[i]);
      first = first < 0 ? t : first;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * 48'000.0 / (last - first) : 0;
}

// Waits up to 30 s for the picture on the player's screen; the faults of the last look.
std::string wait_for_picture(const x_session_t& x) {
  std::string faults = "nothing checked";
  for (int i = 0; i < 120 && !faults.empty(); ++i) {
    std::this_thread::sleep_for(250ms);
    faults = picture_faults(x.display(), 1280, 720);
  }
  return faults;
}

class StreamEngine : public ::testing::Test {
protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN); // a player that ended early must fail the test, not end it
    ASSERT_TRUE(x.ok()) << x.error();
  }
  std::vector<std::string> env() const { return kp_test::user_env(x.display()); }
  x_session_t x{{.width = 1280, .height = 720}};
};

const std::string quit_line = R"({"event":"ended","exit_code":0,"reason":"quit_requested"})";

} // namespace

TEST_F(StreamEngine, ConnectsShowsThePictureAndQuits) {
  Engine engine;
  ASSERT_TRUE(engine.started) << engine.host->output();
  const fs::path trace = engine.tmp.path() / "present.csv";
  auto with_trace = env();
  with_trace.push_back("KESTROVE_PLAYER_PRESENT_TRACE=" + trace.string());
  const fs::path latency_log = engine.tmp.path() / "latency.csv";
  PlayerProcess p({engine.args({"--control-stdin", "--stats", "--latency-log", latency_log.string()}), with_trace});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err() << engine.host->output();
  const auto lines = p.out_lines();
  EXPECT_TRUE(lines[0].find(R"("event":"starting")") != std::string::npos) << lines[0];
  const auto c = *event(p, "connected");
  // Both are offered; the engine picks by what its encoders can do on this machine.
  EXPECT_TRUE(c["codec"] == "H264" || c["codec"] == "HEVC") << c;
  EXPECT_EQ(c["connection"], "lan");
  EXPECT_EQ(c["hdr"], false);
  EXPECT_EQ(c["yuv444"], false);
  EXPECT_EQ(c["audio_channels"], 2);
  EXPECT_EQ(c["view"], "fit");
  const auto host_caps = std::stoul(c["tallowfen_caps"]["host"].get<std::string>(), nullptr, 16);
  EXPECT_NE(host_caps, 0u);
  EXPECT_EQ(c["tallowfen_caps"]["effective"], [&] {
    char b[16];
    std::snprintf(b, sizeof b, "%lx", host_caps & 0x7d1);
    return std::string(b);
  }());
  EXPECT_EQ(c["width"], c["requested"]["width"]);
  EXPECT_EQ(c["height"], c["requested"]["height"]);
  ASSERT_TRUE(c["source"].is_object()) << c;
  // The engine's synthetic display, known before its first capture.
  EXPECT_EQ(c["source"].value("width", 0), 1920) << c;
  EXPECT_EQ(c["source"].value("height", 0), 1080) << c;

  const std::string faults = wait_for_picture(x);
  EXPECT_EQ(faults, "") << c << p.err() << engine.host->output();

  // Once a second the video path's counters, with the budget.
  const auto stats = wait_for_stats(
      p, 0,
      [](const nlohmann::json& j) {
        return j.value("fps_received", 0.0) > 0 && j.value("fps_decoded", 0.0) > 0 && j.value("fps_rendered", 0.0) > 0;
      },
      60s);
  ASSERT_TRUE(stats) << p.out() << p.err();
  EXPECT_EQ((*stats)["codec"], c["codec"]) << *stats;
  EXPECT_EQ((*stats)["width"], c["width"]) << *stats;
  EXPECT_EQ((*stats)["height"], c["height"]) << *stats;
  EXPECT_GT(stats->value("fps_rendered", 0.0), 0) << *stats;
  EXPECT_GE(stats->value("bitrate_mbps", -1.0), 0) << *stats;
  EXPECT_TRUE((*stats)["budget"].is_object()) << *stats;
  EXPECT_EQ((*stats)["budget"]["view"], "fit") << *stats;
  // With timing agreed the engine summarises its frame stages once a second; its encoder
  // reports when each frame went in and came out, so the encode stage is never empty.
  const auto staged = wait_for_stats(
      p, 0, [](const nlohmann::json& j) { return j.contains("host_stages_ms"); }, 30s);
  ASSERT_TRUE(staged && staged->contains("host_stages_ms")) << p.out() << engine.host->output();
  const auto& stages = (*staged)["host_stages_ms"];
  for (const char* stage : {"capture_to_encode", "encode", "packetize", "send"}) {
    ASSERT_TRUE(stages.contains(stage)) << stages;
    EXPECT_GE(stages[stage].value("max", -1.0), stages[stage].value("avg", -1.0)) << stages;
    EXPECT_GE(stages[stage].value("avg", -1.0), 0.0) << stages;
  }
  EXPECT_GT(stages["encode"].value("avg", 0.0), 0.0) << stages;
  EXPECT_TRUE((*stats)["budget"]["plays"].is_object()) << *stats;
  // Lines come once a second, not faster.
  const std::size_t seen = events(p, "stats").size();
  std::this_thread::sleep_for(3s);
  EXPECT_LE(events(p, "stats").size(), seen + 4) << p.out();

  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(20s), 0) << p.err();
  EXPECT_EQ(last_line(p), quit_line);

  // One trace line per displayed frame, ten numbers each.
  const std::string text = test::read_text(trace);
  EXPECT_TRUE(text.starts_with("rtp_ts,frame,received_us,decode_submitted_us,decoded_us,scheduled_us,"
                               "render_start_us,drawable_us,committed_us,presented_us\n"))
      << text.substr(0, 200);
  std::istringstream trace_lines(text);
  std::string line;
  std::getline(trace_lines, line);
  int rows = 0;
  while (std::getline(trace_lines, line)) {
    ++rows;
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 9) << line;
  }
  EXPECT_GT(rows, 0);

  // The latency log: its header, then one line of ten numbers per displayed frame.
  const std::string log = test::read_text(latency_log);
  const std::string header = "rtp_timestamp,capture_local_us,host_us,network_us,receive_us,decode_us,queue_us,"
                             "render_us,display_us,total_us\n";
  ASSERT_EQ(header.size(), 110u);
  EXPECT_TRUE(log.starts_with(header)) << log.substr(0, 200);
  std::istringstream log_lines(log.substr(std::min(log.size(), header.size())));
  int frames = 0;
  while (std::getline(log_lines, line)) {
    ++frames;
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 9) << line;
    EXPECT_EQ(line.find_first_not_of("0123456789,-"), std::string::npos) << line;
  }
  EXPECT_GT(frames, 0) << p.err();
}

TEST_F(StreamEngine, HostEndsAndConnectionLoss) {
  {
    Engine engine;
    ASSERT_TRUE(engine.started) << engine.host->output();
    // A trace that cannot be written changes nothing else.
    auto unwritable = env();
    unwritable.push_back("KESTROVE_PLAYER_PRESENT_TRACE=" + (engine.tmp.path() / "missing" / "t.csv").string());
    // So does a latency log that cannot be written: a warning, and the stream goes on.
    const std::string log = (engine.tmp.path() / "missing" / "latency.csv").string();
    PlayerProcess p({engine.args({"--control-stdin", "--latency-log", log}), unwritable});
    ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err();
    const auto warning = event(p, "warning");
    ASSERT_TRUE(warning) << p.out();
    EXPECT_EQ((*warning)["message"], "Cannot write the latency log " + log);
    EXPECT_FALSE(event(p, "stats")) << "without --stats the lines only go to the window";
    // The notice counts as the host's end once frames came.
    EXPECT_EQ(wait_for_picture(x), "") << p.err() << engine.host->output();
    engine.host->stop();
    EXPECT_EQ(p.wait(30s), 0) << p.out() << p.err();
    EXPECT_EQ(last_line(p), R"({"event":"ended","exit_code":0,"reason":"host_ended"})");
  }
  {
    Engine engine;
    ASSERT_TRUE(engine.started) << engine.host->output();
    PlayerProcess p({engine.args({"--control-stdin"}), env()});
    ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err();
    EXPECT_EQ(wait_for_picture(x), "") << p.err() << engine.host->output();
    // A host that is gone says nothing more: the transport's time-out ends the stream.
    engine.host->process()->signal(SIGKILL);
    EXPECT_EQ(p.wait(60s), 8) << p.out() << p.err();
    EXPECT_EQ(last_line(p),
              R"x({"code":"connection_lost","event":"error","exit_code":8,"message":"The host stopped answering."})x")
        << p.err();
  }
}

// A firewall that refuses every datagram for a while (each send fails at once, EPERM) loses no
// host: the stream goes on once sends pass again, and the engine's log says so in a line or
// two, not one per datagram. Refused for good, the stream ends at the transport's own time-out
// (5 s at the least) and no sooner.
TEST_F(StreamEngine, RefusedSendsForAWhileKeepTheStream) {
  Engine engine;
  ASSERT_TRUE(engine.started) << engine.host->output();
  PlayerProcess p({engine.args({"--control-stdin", "--stats"}), env()});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err();
  ASSERT_EQ(wait_for_picture(x), "") << p.err() << engine.host->output();
  const int first = engine.host->base_port() - 5, last = engine.host->base_port() + 21;
  {
    host_services::send_refusal_t refusal{first, last};
    ASSERT_FALSE(refusal.error()) << *refusal.error();
    const auto before = engine.host->output().size();
    std::this_thread::sleep_for(3s);
    refusal.lift();
    const auto logged = engine.host->output().substr(before);
    EXPECT_LE(test::engine_host_t::warning_lines(logged), 4u) << logged.substr(0, 2000);
  }
  ASSERT_FALSE(p.wait(0ms)) << p.out() << p.err() << engine.host->output();
  const auto again = wait_for_stats(
      p, events(p, "stats").size() + 1, [](const nlohmann::json& j) { return j.value("fps_received", 0.0) > 0; }, 30s);
  EXPECT_TRUE(again && again->value("fps_received", 0.0) > 0) << p.out() << p.err();

  const auto refused_at = std::chrono::steady_clock::now();
  host_services::send_refusal_t refusal{first, last};
  ASSERT_FALSE(refusal.error()) << *refusal.error();
  EXPECT_EQ(p.wait(60s), 8) << p.out() << p.err();
  EXPECT_GE(std::chrono::steady_clock::now() - refused_at, 5s) << p.out() << p.err();
  EXPECT_EQ(last_line(p),
            R"x({"code":"connection_lost","event":"error","exit_code":8,"message":"The host stopped answering."})x")
      << p.err();
}

// A quit from another client of the host drops this player without the end notice.
TEST_F(StreamEngine, QuitFromElsewhereIsAConnectionLoss) {
  Engine engine;
  ASSERT_TRUE(engine.started) << engine.host->output();
  PlayerProcess p({engine.args({"--control-stdin"}), env()});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err();
  EXPECT_EQ(wait_for_picture(x), "") << p.err();
  const auto reply = test::shell_output(
      "curl -s -k --cert " + engine.host->client_cert().string() + " --key " + engine.host->client_key().string() +
      " 'https://127.0.0.1:" + std::to_string(engine.host->https_port()) + "/cancel?uniqueid=0123456789ABCDEF'");
  EXPECT_TRUE(test::contains(reply, "<cancel>1</cancel>")) << reply;
  EXPECT_EQ(p.wait(60s), 8) << p.out() << p.err();
  EXPECT_EQ(last_line(p), R"x({"code":"connection_lost","event":"error","exit_code":8,"message":"Connection terminated (error -1)"})x");
  const std::string out = p.out();
  EXPECT_EQ(out.find(R"("event":"error")"), out.rfind(R"("event":"error")")) << "the run ends once: " << out;
}

TEST_F(StreamEngine, FailuresEndWithTheirTextAndCode) {
  Engine engine(false, R"({"env":{},"apps":[{"name":"Desktop"},{"name":"Notes"}]})");
  ASSERT_TRUE(engine.started) << engine.host->output();
  {
    // Without the desktop app's lease the engine refuses the launch.
    PlayerProcess p({engine.args(), env()});
    p.close_stdin();
    EXPECT_EQ(p.wait(60s), 7) << p.out() << p.err();
    const auto error = event(p, "error");
    ASSERT_TRUE(error) << p.out();
    EXPECT_TRUE((*error)["message"].get<std::string>().starts_with("Unable to start the app: ")) << *error;
  }
  {
    PlayerProcess p({engine.args({"--app", "Atlas"}), env()});
    p.close_stdin();
    EXPECT_EQ(p.wait(30s), 6) << p.out() << p.err();
    EXPECT_EQ((*event(p, "error"))["message"], "App \"Atlas\" is not on the host (available: Desktop, Notes)");
  }
  {
    // Another identity: not paired.
    test::temp_dir_t other;
    kp_test::run_player({{"identity", "--identity-dir", (other.path() / "id").string()}});
    auto args = engine.args();
    args[8] = (other.path() / "id").string();
    PlayerProcess p({args, env()});
    p.close_stdin();
    EXPECT_EQ(p.wait(30s), 5) << p.out() << p.err();
  }
  {
    // The window shell refuses windows over 16384 points a side.
    PlayerProcess p({engine.args({"--windowed", "--width", "20000", "--height", "20000"}), env()});
    p.close_stdin();
    EXPECT_EQ(p.wait(30s), 7);
    EXPECT_EQ(last_line(p), R"({"code":"stream_start_failed","event":"error","exit_code":7,"message":"The Player window could not be created"})");
    EXPECT_TRUE(p.err().starts_with("kestrove-player: cannot create the window: ")) << p.err();
  }
  {
    const int https = engine.host->https_port(), http = engine.host->http_port();
    engine.host->stop();
    auto args = engine.args();
    PlayerProcess p({args, env()});
    p.close_stdin();
    EXPECT_EQ(p.wait(30s), 4) << p.out() << p.err();
    EXPECT_TRUE((*event(p, "error"))["message"].get<std::string>().starts_with("Unable to reach 127.0.0.1: "))
        << p.out() << https << http;
  }
}

TEST_F(StreamEngine, CommandsChangeTheLiveStream) {
  Engine engine;
  ASSERT_TRUE(engine.started) << engine.host->output();
  PlayerProcess p({engine.args({"--control-stdin", "--stats"}), env()});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err();
  EXPECT_TRUE(engine.host->process()->wait_for_output("Kestrove Player window shown", 20s)) << engine.host->output();

  p.write_stdin("view toggle\n");
  ASSERT_TRUE(p.wait_for_out(R"("view":"fill")", 60s)) << p.out() << p.err();
  EXPECT_EQ(wait_for_picture(x), "") << "the window has the picture's shape: nothing to crop";

  const std::size_t stats_before = events(p, "stats").size();
  p.write_stdin("prefs max-fps 30\n");
  ASSERT_TRUE(p.wait_for_out(R"("event":"prefs")", 20s)) << p.out();
  auto prefs = *event(p, "prefs");
  EXPECT_EQ(prefs["applied"], true);
  EXPECT_EQ(prefs["fps"], 30);
  EXPECT_EQ(events(p, "prefs").size(), 1u) << p.out();
  // The host now sends at most 30 frames a second: a later second shows it (loosely, as the
  // engine may send fewer under load; a full second may straddle the change).
  const auto slower = wait_for_stats(
      p, stats_before, [](const nlohmann::json& j) { const double f = j.value("fps_received", 1e9); return f > 0 && f <= 36; },
      30s);
  ASSERT_TRUE(slower) << p.out();
  EXPECT_LE(slower->value("fps_received", 1e9), 36) << *slower;

  p.write_stdin("prefs quality 9 720 30 2000\n");
  bool reconnected = false;
  for (int i = 0; i < 240 && !reconnected; ++i) {
    std::this_thread::sleep_for(250ms);
    int connected = 0;
    for (const auto& line : p.out_lines()) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.value("event", "") == "connected" && ++connected == 3) {
        EXPECT_EQ(j["quality_selection"], (nlohmann::json{{"height", 720}, {"fps", 30}, {"bitrate_kbps", 2000}}));
        EXPECT_EQ(j["requested"]["fps"], 30);
        EXPECT_EQ(j["requested"]["bitrate_kbps"], 2000);
        reconnected = true;
      }
    }
  }
  EXPECT_TRUE(reconnected) << p.out() << p.err();
  EXPECT_TRUE(p.wait_for_out(R"("request_id":9)", 20s)) << p.out();

  p.close_stdin();
  EXPECT_EQ(p.wait(20s), 0) << p.err();
  EXPECT_EQ(last_line(p), quit_line);
}

// An engine whose sound server (its own, which it inherits) plays a 440 Hz tone.
struct TonedEngine {
  tf::testsupport::pulse_session_t pulse;
  pid_t tone = pulse.ok() ? (pulse.use_as_default(), pulse.play_tone(440, 120.0, 0.5)) : -1;
  Engine engine;
  ~TonedEngine() {
    if (tone > 0) pulse.stop(tone);
  }
};

// A tone played into the engine's sound server is heard on the player's own.
TEST_F(StreamEngine, ToneOfTheHostIsPlayed) {
  TonedEngine toned;
  ASSERT_TRUE(toned.pulse.ok()) << toned.pulse.error();
  ASSERT_GT(toned.tone, 0);
  Engine& engine = toned.engine;
  ASSERT_TRUE(engine.started) << engine.host->output();

  tf::testsupport::pulse_session_t player_pulse;
  ASSERT_TRUE(player_pulse.ok()) << player_pulse.error();
  player_pulse.use_as_default(); // the player inherits this one
  const pid_t awake = player_pulse.keep_sink_awake();
  std::mutex heard_mutex;
  std::vector<float> heard;
  auto recorder = macsim::pulse::capture_t::open(
      "tfsink.monitor", 48'000, 1, 480,
      [&](const float* s, std::uint32_t frames) {
        const std::lock_guard lock{heard_mutex};
        if (s) heard.insert(heard.end(), s, s + frames);
        else heard.insert(heard.end(), frames, 0.0f);
      },
      false);
  ASSERT_TRUE(recorder);

  PlayerProcess p({engine.args({"--control-stdin"}), {"DISPLAY=" + x.display()}});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err();
  double frequency = 0;
  for (int i = 0; i < 60 && std::abs(frequency - 440.0) > 4.4; ++i) {
    std::this_thread::sleep_for(500ms);
    const std::lock_guard lock{heard_mutex};
    frequency = loudest_frequency(heard);
    if (heard.size() > 48'000 * 4) heard.erase(heard.begin(), heard.end() - 48'000 * 2);
  }
  EXPECT_NEAR(frequency, 440.0, 4.4) << p.err();
  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(20s), 0) << p.err();
  recorder.reset();
  player_pulse.stop(awake);
}

// The engine runs one app at a time: a player asking for another one is told which.
TEST_F(StreamEngine, AnotherAppLaunchedThereIsBusy) {
  Engine engine(true, R"({"env":{},"apps":[{"name":"Desktop"},{"name":"Notes"}]})");
  ASSERT_TRUE(engine.started) << engine.host->output();
  PlayerProcess first({engine.args({"--control-stdin"}), env()});
  ASSERT_TRUE(first.wait_for_out("\"connected\"", 60s)) << first.out() << first.err() << engine.host->output();

  PlayerProcess second({engine.args({"--app", "notes"}), env()});
  second.close_stdin();
  EXPECT_EQ(second.wait(30s), 9) << second.out() << second.err();
  EXPECT_EQ(last_line(second),
            R"x({"code":"host_busy","event":"error","exit_code":9,"message":"The host is streaming another app (Desktop)"})x");

  first.write_stdin("quit\n");
  EXPECT_EQ(first.wait(20s), 0) << first.err();
  EXPECT_EQ(last_line(first), quit_line);
}

// Without a sound server for the player the host's sound has nowhere to go: one message, and
// the picture goes on.
TEST_F(StreamEngine, WithoutSoundOutputTheVideoGoesOn) {
  TonedEngine toned;
  ASSERT_TRUE(toned.pulse.ok()) << toned.pulse.error();
  ASSERT_GT(toned.tone, 0);
  Engine& engine = toned.engine;
  ASSERT_TRUE(engine.started) << engine.host->output();

  const fs::path nowhere = engine.tmp.path() / "no-sound-server";
  // H.264, whose encoder on the engine starts quickest on a loaded machine: this is about sound.
  PlayerProcess p({engine.args({"--control-stdin", "--stats", "--codec", "h264"}),
                   {"DISPLAY=" + x.display(), "PULSE_SERVER=unix:" + nowhere.string()}});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err();
  EXPECT_EQ(wait_for_picture(x), "") << p.err();
  const std::string unavailable = "kestrove-player: audio output unavailable: ";
  for (int i = 0; i < 120 && !test::contains(p.err(), unavailable); ++i) std::this_thread::sleep_for(250ms);
  const std::string err = p.err();
  ASSERT_TRUE(test::contains(err, unavailable)) << err;
  // Frames are still shown after it.
  const auto later = wait_for_stats(
      p, events(p, "stats").size(), [](const nlohmann::json& j) { return j.value("fps_rendered", 0.0) > 0; }, 30s);
  ASSERT_TRUE(later) << p.out();
  EXPECT_GT(later->value("fps_rendered", 0.0), 0) << *later;
  EXPECT_EQ(p.err().find(unavailable), p.err().rfind(unavailable)) << "told once: " << p.err();

  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(20s), 0) << p.err();
  EXPECT_EQ(last_line(p), quit_line);
}

// The fill view as the engine receives it: the launch's view word and the region of the host
// picture that has the shape of the player's screen (4:3 here), centred.
TEST(StreamEngineView, FillViewReachesTheEngine) {
  std::signal(SIGPIPE, SIG_IGN);
  x_session_t x{{.width = 960, .height = 720}};
  ASSERT_TRUE(x.ok()) << x.error();
  Engine engine;
  ASSERT_TRUE(engine.started) << engine.host->output();
  const std::vector<std::string> env = kp_test::user_env(x.display());
  {
    // The engine tells its picture's size once it has captured it: a first stream.
    PlayerProcess first({engine.args({"--control-stdin", "--codec", "h264"}), env});
    ASSERT_TRUE(first.wait_for_out("\"connected\"", 60s)) << first.out() << first.err() << engine.host->output();
    EXPECT_TRUE(engine.host->process()->wait_for_output("Kestrove Player view region 0.0000,0.0000 1.0000x1.0000", 20s))
        << engine.host->output();
    EXPECT_TRUE(test::contains(engine.host->output(), "tfview -- fit")) << engine.host->output();
    first.write_stdin("quit\n");
    ASSERT_EQ(first.wait(20s), 0) << first.err();
  }
  PlayerProcess p({engine.args({"--control-stdin", "--codec", "h264"}), env});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err() << engine.host->output();
  const auto fit = *event(p, "connected");
  EXPECT_EQ(fit["view"], "fit");

  const double source_w = fit["source"]["width"].get<double>(), source_h = fit["source"]["height"].get<double>();
  ASSERT_GT(source_w * 3, source_h * 4) << "the host's picture must be wider than 4:3: " << fit;
  const double width = (4.0 / 3.0) / (source_w / source_h);
  char region[96];
  std::snprintf(region, sizeof region, "Kestrove Player view region %.4f,0.0000 %.4fx1.0000", (1 - width) / 2, width);

  p.write_stdin("view toggle\n");
  ASSERT_TRUE(p.wait_for_out(R"("view":"fill")", 60s)) << p.out() << p.err();
  EXPECT_TRUE(engine.host->process()->wait_for_output(region, 20s)) << region << "\n" << engine.host->output();
  EXPECT_TRUE(test::contains(engine.host->output(), "tfview -- fill")) << engine.host->output();

  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(20s), 0) << p.err();
}

// With auto-tuning the live budget follows the stream: a bitrate the picture cannot hold
// moves its plan down, which a "budget" line tells, and the stream is launched again smaller.
TEST_F(StreamEngine, AutoTuningMovesThePlanAndRelaunches) {
  Engine engine;
  ASSERT_TRUE(engine.started) << engine.host->output();
  // H.264: the engine's encoders start again at the relaunch, and its HEVC one is slow to
  // start on a loaded machine.
  PlayerProcess p({engine.args({"--control-stdin", "--stats", "--auto-tuning", "--codec", "h264"}), env()});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err();
  const auto first = *event(p, "connected");

  p.write_stdin("prefs max-bitrate 1000\n");
  std::optional<nlohmann::json> relaunch;
  for (int i = 0; i < 360 && !relaunch; ++i) {
    std::this_thread::sleep_for(250ms);
    for (const auto& b : events(p, "budget"))
      if (b.value("reconnect", false)) relaunch = b;
  }
  ASSERT_TRUE(relaunch) << p.out() << p.err();
  EXPECT_EQ((*relaunch)["max_kbps"], 1000) << *relaunch;
  EXPECT_EQ((*relaunch)["view"], "fit") << *relaunch;
  EXPECT_EQ((*relaunch)["path"], "lan") << *relaunch;
  EXPECT_TRUE((*relaunch)["host_max_kbps"].is_null()) << "the engine advises no bitrate on the LAN: " << *relaunch;
  EXPECT_LT((*relaunch)["plays"]["height"].get<int>(), first["height"].get<int>()) << *relaunch << first;

  ASSERT_TRUE(p.wait_for_out(R"("reconnect":true)", 1s)) << p.out();
  bool again = false;
  for (int i = 0; i < 240 && !again; ++i) {
    std::this_thread::sleep_for(250ms);
    again = events(p, "connected").size() >= 2;
  }
  ASSERT_TRUE(again) << p.out() << p.err();
  const auto second = events(p, "connected")[1];
  EXPECT_EQ(second["height"], (*relaunch)["plays"]["height"]) << second;
  EXPECT_LE(second["bitrate_kbps"].get<int>(), 1000) << second;

  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(20s), 0) << p.err();
  EXPECT_EQ(last_line(p), quit_line);
}

// An engine capturing an X desktop of its own: the player's first stream already knows that
// desktop's size.
TEST_F(StreamEngine, FirstStreamKnowsTheSizeOfTheHostsXDesktop) {
  x_session_t host_desktop{{.width = 1600, .height = 900}};
  ASSERT_TRUE(host_desktop.ok()) << host_desktop.error();
  Engine engine(true, {}, host_desktop.display());
  ASSERT_TRUE(engine.started) << engine.host->output();
  PlayerProcess p({engine.args({"--control-stdin"}), env()});
  ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err() << engine.host->output();
  const auto c = *event(p, "connected");
  ASSERT_TRUE(c["source"].is_object()) << c;
  EXPECT_EQ(c["source"].value("width", 0), 1600) << c;
  EXPECT_EQ(c["source"].value("height", 0), 900) << c;
  p.write_stdin("quit\n");
  EXPECT_EQ(p.wait(20s), 0) << p.err();
  EXPECT_EQ(last_line(p), quit_line);
}

// The player's X display going away mid-stream ends the run at once with one final line, the
// internal failure's, whose code is the exit code; a SIGTERM that comes right after the loss
// still ends it, with one final line.
TEST(StreamEngineDisplay, LostDisplayEndsTheRunOnce) {
  std::signal(SIGPIPE, SIG_IGN);
  Engine engine;
  ASSERT_TRUE(engine.started) << engine.host->output();
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  for (const bool sigterm_after : {false, true}) {
    SCOPED_TRACE(sigterm_after ? "SIGTERM after the loss" : "the loss alone");
    x_session_t x{{.width = 1280, .height = 720}};
    ASSERT_TRUE(x.ok()) << x.error();
    const std::string display = x.display();
    PlayerProcess p({engine.args({"--control-stdin", "--codec", "h264"}), {"DISPLAY=" + display, "PULSE_SERVER=" + pulse.server()}});
    ASSERT_TRUE(p.wait_for_out("\"connected\"", 60s)) << p.out() << p.err() << engine.host->output();
    ASSERT_EQ(wait_for_picture(x), "") << p.err();
    x.kill_server();
    if (sigterm_after) p.signal(SIGTERM);
    const auto code = p.wait(60s);
    ASSERT_TRUE(code.has_value()) << "still running after its display went: " << p.out() << p.err();
    std::vector<nlohmann::json> finals;
    for (const char* name : {"ended", "error"})
      for (auto& j : events(p, name)) finals.push_back(j);
    ASSERT_EQ(finals.size(), 1u) << "exit code " << *code << "\n" << p.out() << p.err();
    EXPECT_EQ(finals[0]["exit_code"], *code) << p.out();
    EXPECT_EQ(nlohmann::json::parse(last_line(p)), finals[0]) << "the final line is the last: " << p.out();
    if (!sigterm_after) {
      EXPECT_EQ(*code, 1) << p.err();
      EXPECT_EQ(last_line(p), R"({"code":"internal","event":"error","exit_code":1,"message":"The connection to the X display )" +
                                  display + R"( was lost"})")
          << p.err();
    }
  }
}
