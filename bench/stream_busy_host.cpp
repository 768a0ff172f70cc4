// 1080p60 from our engine to the second player on a busy host: the engine and kestrove-player
// run as programs, as a user runs them, while this program keeps half of the cores it may run on
// busy with spinning threads of its own (a game taking cores). For H.264 and then HEVC it
// streams once on the quiet host and once with the load on, and prints the frames the player
// presented a second and the host's stages (capture to encode, encode, packetize, send, from
// the frame headers the player reports). The reference of each loaded figure is the same
// stream without the load, in the same run; the host's 60 frames a second is the floor, and
// for HEVC also x265's own rate at the engine's settings on the same host, quiet and loaded.
//
//   bench_stream_busy_host [seconds]      (default 30 per stream)

#include "private_display.h"
#include "stream_host.h"

#include <nlohmann/json.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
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

constexpr const char* stages[] = {"capture_to_encode", "encode", "packetize", "send"};

struct figures_t {
  int windows = 0;
  double presented = 0;
  double stage_sum[4] = {};
  double stage_frames = 0;
  std::string codec;

  double fps() const { return windows > 0 ? presented / windows : 0.0; }
  double stage(int i) const { return stage_frames > 0 ? stage_sum[i] / stage_frames : 0.0; }
};

// Busy threads, until stopped.
class load_t {
public:
  explicit load_t(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 100000; ++k) {
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
          }
        }
      });
    }
  }
  ~load_t() {
    stop_.store(true);
    for (auto& t : threads_) {
      t.join();
    }
  }
  load_t(const load_t&) = delete;
  load_t& operator=(const load_t&) = delete;

private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

figures_t sum_stats(const std::string& output, int skip) {
  figures_t f;
  std::istringstream in{output};
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || j.value("event", "") != "stats" || seen++ < skip) {
      continue;
    }
    ++f.windows;
    f.codec = j.value("codec", "");
    f.presented += j.value("fps_rendered", 0.0);
    if (j.contains("host_stages_ms") && j["host_stages_ms"].is_object()) {
      const double frames = j.value("fps_received", 0.0);
      for (int i = 0; i < 4; ++i) {
        const auto& s = j["host_stages_ms"];
        if (s.contains(stages[i]) && s[stages[i]].is_object()) {
          f.stage_sum[i] += s[stages[i]].value("avg", 0.0) * frames;
        }
      }
      f.stage_frames += frames;
    }
  }
  return f;
}

figures_t stream(const std::vector<std::string>& args, int seconds) {
  test::temp_dir_t home;
  const auto output = bench::stream_player("kestrove-player", KP_PLAYER_PATH, args, home.path(), seconds);
  return output.empty() ? figures_t{} : sum_stats(output, 2);
}

// x265's own rate at the engine's settings (its default preset and tune, 1080p 4:2:0) on the
// cores left over: the ffmpeg program encoding a test pattern, nothing else. Frames a second.
double x265_rate(int frames) {
  const std::string command =
      "ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=1920x1080:r=60 -frames:v " +
      std::to_string(frames) +
      " -pix_fmt yuv420p -c:v libx265 -preset superfast -tune zerolatency "
      "-x265-params info=0:log-level=error -f null - </dev/null";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == 0 && seconds > 0 ? frames / seconds : 0.0;
}

void report(const char* what, const figures_t& f) {
  std::printf("%s: %d one-second windows of %s\n", what, f.windows, f.codec.c_str());
  std::printf("  presented frames per second: %.1f\n", f.fps());
  std::printf("  host stages, ms:");
  for (int i = 0; i < 4; ++i) {
    std::printf(" %s %.2f", stages[i], f.stage(i));
  }
  std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
  bench::private_display_t display;
  if (!bench::have_display()) {
    return 1;
  }
  bench::stream_host_t host{TF_ENGINE_PATH};
  if (!host.start()) {
    return 1;
  }
  auto common = host.stream_args();
  common.insert(common.end(), {"--stats", "--name", "Den", "--resolution", "1920x1080", "--fps", "60"});
  // The cores this program may run on: on a machine shared out by cpusets, loading half of all
  // its cores would spin several threads on each of ours.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const unsigned cores = static_cast<unsigned>(
      std::max(2, sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 2));
  const unsigned busy = cores / 2;
  // 240 frames from 15 s per stream up; a brief run's five seconds take a third of that.
  const int x265_frames = std::min(240, 16 * seconds);
  std::printf("%u cores, %u busy threads while loaded, %d s per stream\n", cores, busy, seconds);

  struct result_t {
    const char* name;
    figures_t quiet;
    figures_t loaded;
    double x265_quiet;  // x265's own frames a second, the same encode outside the engine
    double x265_loaded;
  };
  std::vector<result_t> results;
  for (const char* codec : {"h264", "hevc"}) {
    auto args = common;
    args.insert(args.end(), {"--codec", codec});
    result_t r{codec, stream(args, seconds), {}, 0, 0};
    const bool hevc = std::string{codec} == "hevc";
    if (hevc) {
      r.x265_quiet = x265_rate(x265_frames);
    }
    {
      load_t load{busy};
      r.loaded = stream(args, seconds);
      if (hevc) {
        r.x265_loaded = x265_rate(x265_frames);
      }
    }
    report((std::string{codec} + ", quiet host").c_str(), r.quiet);
    report((std::string{codec} + ", half the cores busy").c_str(), r.loaded);
    if (hevc) {
      std::printf("x265 alone (ffmpeg program, same preset): %.1f frames a second quiet, %.1f busy\n",
                  r.x265_quiet, r.x265_loaded);
    }
    results.push_back(r);
  }
  host.engine().stop();
  for (const auto& r : results) {
    if (r.quiet.fps() > 0) {
      std::printf("ratio %s busy / quiet presented frames a second: %.2f\n", r.name,
                  r.loaded.fps() / r.quiet.fps());
    }
    if (r.x265_loaded > 0) {
      std::printf("ratio %s busy / x265 alone on the same busy host: %.2f\n", r.name,
                  r.loaded.fps() / std::min(60.0, r.x265_loaded));
    }
    std::printf("ratio %s busy / the host's 60 frames a second: %.2f\n", r.name, r.loaded.fps() / 60.0);
  }
  return 0;
}
