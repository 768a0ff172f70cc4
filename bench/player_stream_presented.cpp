// A 60-second 1080p60 stream (HEVC, the second player's own choice, and H.264 to each player)
// from our engine (its synthetic display) to each player, in the player's default
// mode on a 1920x1080 X display ($DISPLAY, or a private Xvfb): the frames
// the host sent, the frames the player received, presented and dropped, the host's own capture
// to sent (its frame headers' latency) and capture to present, summed from the player's
// once-a-second "stats" lines. The floor is the host's own
// count: a player that keeps up presents every frame it receives.
//
//   bench_player_stream_presented [seconds]      (default 60)

#include "child_process.h"
#include "engine_host.h"
#include "private_display.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct totals_t {
  double host = 0;     // frames the host sent (fps_total summed over the windows)
  double received = 0;
  double presented = 0;
  double dropped = 0;  // decoded and not presented
  double latency_sum = 0;
  double latency_frames = 0;
  double latency_max = 0;
  double host_sum = 0; // the host's capture to sent (frame headers), weighted by frames
  double host_frames = 0;
  double host_max = 0;
  int windows = 0;
  std::string codec;
  int width = 0;
  int height = 0;
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream{path} << text;
}

// The stats windows of a run, the first `skip` (start-up) left out.
totals_t sum_stats(const std::string& output, int skip) {
  totals_t t;
  std::istringstream in{output};
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || j.value("event", "") != "stats" || seen++ < skip) {
      continue;
    }
    ++t.windows;
    t.codec = j.value("codec", "");
    t.width = j.value("width", 0);
    t.height = j.value("height", 0);
    t.host += j.value("fps_total", 0.0);
    t.received += j.value("fps_received", 0.0);
    t.presented += j.value("fps_rendered", 0.0);
    t.dropped += j.value("fps_decoded", 0.0) * j.value("jitter_drop_pct", 0.0) / 100.0;
    if (j.contains("latency") && j["latency"].is_object()) {
      const auto& l = j["latency"];
      const double frames = l.value("frames", 0.0);
      if (l.contains("capture_to_present_ms") && frames > 0) {
        t.latency_sum += l["capture_to_present_ms"].value("avg", 0.0) * frames;
        t.latency_frames += frames;
        t.latency_max = std::max(t.latency_max, l["capture_to_present_ms"].value("max", 0.0));
      }
    }
    if (j.contains("host_latency_ms") && j["host_latency_ms"].is_object()) {
      const double frames = j.value("fps_received", 0.0);
      t.host_sum += j["host_latency_ms"].value("avg", 0.0) * frames;
      t.host_frames += frames;
      t.host_max = std::max(t.host_max, j["host_latency_ms"].value("max", 0.0));
    }
  }
  return t;
}

void report(const std::string& player, const totals_t& t) {
  std::printf("%s: %d one-second windows of %s %dx%d\n", player.c_str(), t.windows, t.codec.c_str(),
              t.width, t.height);
  if (t.windows == 0) {
    std::printf("  no stats lines: the stream did not run\n");
    return;
  }
  std::printf("  host sent %.0f, received %.0f, presented %.0f, dropped %.0f frames\n", t.host,
              t.received, t.presented, t.dropped);
  std::printf("  presented / received: %.1f %%\n", t.received > 0 ? 100.0 * t.presented / t.received : 0.0);
  std::printf("  presented frames per second: %.1f\n", t.presented / t.windows);
  if (t.latency_frames > 0) {
    std::printf("  capture to present: avg %.2f ms, max %.2f ms\n", t.latency_sum / t.latency_frames,
                t.latency_max);
  }
  if (t.host_frames > 0) {
    std::printf("  host stages, capture to sent: avg %.2f ms, max %.2f ms\n",
                t.host_sum / t.host_frames, t.host_max);
  }
}

totals_t run_player(const std::string& name, const std::string& binary,
                    const std::vector<std::string>& args, const test::engine_host_t& host,
                    int seconds) {
  test::temp_dir_t home;
  const fs::path out = home.path() / "out.txt";
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> env = {"HOME=" + home.path().string(),
                                  "XDG_CONFIG_HOME=" + (home.path() / ".config").string(),
                                  "XDG_CACHE_HOME=" + (home.path() / ".cache").string(),
                                  std::string{"DISPLAY="} + (display ? display : "")};
  test::child_process_t player{binary, args, env, out};
  if (!player.wait_for_output("\"connected\"", 60s)) {
    std::fprintf(stderr, "%s did not connect:\n%s\n", name.c_str(), player.output().c_str());
    player.signal(SIGTERM);
    player.wait(20s);
    return {};
  }
  std::this_thread::sleep_for(std::chrono::seconds{seconds + 2});
  player.signal(SIGTERM);
  player.wait(30s);
  (void)host;
  return sum_stats(player.output(), 2);
}

} // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  bench::private_display_t display;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no X display (is Xvfb installed?)\n");
    return 1;
  }
  test::engine_host_t host{TF_ENGINE_PATH};
  host.pair_client("player");
  if (!host.start() || !host.hold_lease()) {
    std::fprintf(stderr, "the engine did not start:\n%s\n", host.output().c_str());
    return 1;
  }
  test::temp_dir_t files;
  const fs::path id = files.path() / "id";
  const fs::path cert = files.path() / "host.pem";
  fs::create_directories(id);
  fs::copy_file(host.client_cert(), id / "client.pem");
  fs::copy_file(host.client_key(), id / "client.key");
  write_file(id / "uniqueid.txt", "0123456789ABCDEF\n");
  write_file(cert, host.server_cert_pem());
  const std::vector<std::string> common = {"stream", "--host", "127.0.0.1", "--https-port",
                                           std::to_string(host.https_port()), "--http-port",
                                           std::to_string(host.http_port()), "--identity-dir",
                                           id.string(), "--server-cert", cert.string(), "--stats"};

  auto second = common;
  second.insert(second.end(), {"--name", "Den", "--resolution", "1920x1080", "--fps", "60"});
  // Its own codec choice (HEVC), then H.264.
  report("kestrove-player", run_player("kestrove-player", KP_PLAYER_PATH, second, host, seconds));
  second.insert(second.end(), {"--codec", "h264"});
  report("kestrove-player", run_player("kestrove-player", KP_PLAYER_PATH, second, host, seconds));

  auto classic = common;
  classic.insert(classic.end(), {"--codec", "h264", "--name", "Den", "--app", "Desktop", "--tier",
                                 "1080", "--fps", "60"});
  report("tallowfen-player", run_player("tallowfen-player", TP_PLAYER_PATH, classic, host, seconds));
  host.stop();
  return 0;
}
