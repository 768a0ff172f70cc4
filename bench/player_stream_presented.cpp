// A 60-second 1080p60 stream (HEVC, the second player's own choice, and H.264 to each player)
// from our engine (its synthetic display) to each player, in the player's default
// mode on a 1920x1080 X display ($DISPLAY, or a private Xvfb): the frames
// the host sent, the frames the player received, presented and dropped, the host's own capture
// to sent (its frame headers' latency) and capture to present, summed from the player's
// once-a-second "stats" lines. The floor is the host's own
// count: a player that keeps up presents every frame it receives. The classic player also
// writes its latency log, whose stage means show where its capture to present goes; the
// ratios against the second player's H.264 stream of the same run come last.
//
//   bench_player_stream_presented [seconds]      (default 60)

#include "private_display.h"
#include "stream_host.h"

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
  double render_sum = 0; // the player's own render stage, weighted by frames
  double glass_sum = 0;  // capture to the display's own presented time, where it reports one
  double glass_frames = 0;
  double host_sum = 0; // the host's capture to sent (frame headers), weighted by frames
  double host_frames = 0;
  double host_max = 0;
  int windows = 0;
  std::string codec;
  int width = 0;
  int height = 0;
};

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
        if (l.contains("stages_ms") && l["stages_ms"].contains("render")) {
          t.render_sum += l["stages_ms"]["render"].value("avg", 0.0) * frames;
        }
        if (l.contains("capture_to_glass_ms") && l["capture_to_glass_ms"].is_object()) {
          t.glass_sum += l["capture_to_glass_ms"].value("avg", 0.0) * frames;
          t.glass_frames += frames;
        }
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

// The classic player's own latency log: each stage's mean over the frames after the first
// `skip_frames` (start-up), so the report shows where its capture to present goes.
void report_stages(const fs::path& csv, int skip_frames) {
  std::ifstream in{csv};
  std::string line;
  if (!std::getline(in, line)) {
    std::printf("  no latency log\n");
    return;
  }
  static const char* names[] = {"host",  "network", "receive", "decode",
                                "queue", "render",  "display", "total"};
  double sums[8] = {};
  long long frames = 0;
  int seen = 0;
  while (std::getline(in, line)) {
    if (seen++ < skip_frames) {
      continue;
    }
    std::istringstream cells{line};
    std::string cell;
    std::vector<double> v;
    while (std::getline(cells, cell, ',')) {
      v.push_back(std::atof(cell.c_str()));
    }
    if (v.size() != 10) {
      continue;
    }
    for (int i = 0; i < 8; ++i) {
      sums[i] += v[static_cast<std::size_t>(i) + 2];
    }
    ++frames;
  }
  if (frames == 0) {
    std::printf("  latency log: no frames\n");
    return;
  }
  std::printf("  latency log, %lld frames, mean ms:", frames);
  for (int i = 0; i < 8; ++i) {
    std::printf(" %s %.2f", names[i], sums[i] / static_cast<double>(frames) / 1000.0);
  }
  std::printf("\n");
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
    std::printf("  capture to present: avg %.2f ms, max %.2f ms (render stage %.2f ms)\n",
                t.latency_sum / t.latency_frames, t.latency_max, t.render_sum / t.latency_frames);
  }
  if (t.glass_frames > 0) {
    std::printf("  capture to glass: avg %.2f ms\n", t.glass_sum / t.glass_frames);
  }
  if (t.host_frames > 0) {
    std::printf("  host stages, capture to sent: avg %.2f ms, max %.2f ms\n",
                t.host_sum / t.host_frames, t.host_max);
  }
}

totals_t run_player(const std::string& name, const std::string& binary,
                    std::vector<std::string> args, int seconds, bool latency_log = false) {
  test::temp_dir_t home;
  const fs::path csv = home.path() / "latency.csv";
  if (latency_log) {
    args.insert(args.end(), {"--latency-log", csv.string()});
  }
  const auto output = bench::stream_player(name, binary, args, home.path(), seconds);
  if (output.empty()) {
    return {};
  }
  auto totals = sum_stats(output, 2);
  if (latency_log) {
    report_stages(csv, 120);
  }
  return totals;
}

} // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  bench::private_display_t display;
  if (!bench::have_display()) {
    return 1;
  }
  bench::stream_host_t host{TF_ENGINE_PATH};
  if (!host.start()) {
    return 1;
  }
  auto common = host.stream_args();
  common.push_back("--stats");

  auto second = common;
  second.insert(second.end(), {"--name", "Den", "--resolution", "1920x1080", "--fps", "60"});
  // Its own codec choice (HEVC), then H.264.
  report("kestrove-player", run_player("kestrove-player", KP_PLAYER_PATH, second, seconds));
  second.insert(second.end(), {"--codec", "h264"});
  const totals_t second_h264 = run_player("kestrove-player", KP_PLAYER_PATH, second, seconds);
  report("kestrove-player", second_h264);

  auto classic = common;
  classic.insert(classic.end(), {"--codec", "h264", "--name", "Den", "--app", "Desktop", "--tier",
                                 "1080", "--fps", "60"});
  const totals_t classic_h264 =
      run_player("tallowfen-player", TP_PLAYER_PATH, classic, seconds, true);
  report("tallowfen-player", classic_h264);
  host.engine().stop();
  // Both H.264 1080p60 from the same engine in this run: the classic player's capture to
  // present against the second player's.
  if (second_h264.latency_frames > 0 && classic_h264.latency_frames > 0) {
    const double second_ms = second_h264.latency_sum / second_h264.latency_frames;
    const double classic_ms = classic_h264.latency_sum / classic_h264.latency_frames;
    // The classic renderer waits for its command buffer to complete, so its present is the
    // frame on the window; the second player's present is its commit, and its glass the time
    // the window showed it.
    if (second_h264.glass_frames > 0) {
      std::printf("ratio tallowfen-player present / kestrove-player glass (H.264): %.2f\n",
                  classic_ms / (second_h264.glass_sum / second_h264.glass_frames));
    }
    std::printf("ratio tallowfen-player / kestrove-player capture to present (H.264): %.2f\n",
                classic_ms / second_ms);
  }
  return 0;
}
