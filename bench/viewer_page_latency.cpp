// A browser guest's latency: the viewer page in headless Chromium on its own peer connection,
// in the browser-room namespace, against the second player on the same engine (its synthetic
// display, 1080p60 H.264). The page times each frame it shows: requestVideoFrameCallback gives
// the frame's RTP time and when it was presented, the clock pongs that answer the page's pings
// give the host's clock and the host time of RTP time 0, so each shown frame's capture to
// presentation is on the host's clock (window.kestroveViewerStats()). Beside it the browser's
// own jitter buffer delay as its statistics report it, then kestrove-player's capture to
// present from its once-a-second "stats" lines over as long a stream. The ratio comes last:
// the page's capture to presentation against the player's plus the browser's jitter buffer,
// the wait a browser adds by its own choice.
//
//   bench_viewer_page_latency [seconds]      (default 30 for each of the two)

#include "stream_host.h"
#include "viewer_page_rig.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The host's address in the room, where the page reaches it.
constexpr const char* room_address = "10.231.0.1";

// What the page counted between two of its figures: the change of its totals.
struct page_window_t {
  double ms = 0;
  double decoded = 0;
  double timed = 0;
  double capture_to_present_ms = 0; // summed over the timed frames
  double received = 0;
  double capture_to_receive_ms = 0;
  double buffered = 0;
  double jitter_buffer_ms = 0;

  double per_timed(double sum) const { return timed > 0 ? sum / timed : 0.0; }
};

page_window_t page_window(const json& begin, const json& end) {
  page_window_t w;
  if (!begin.is_object() || !end.is_object() || !begin["stats"].is_object() ||
      !end["stats"].is_object()) {
    return w;
  }
  const auto change = [&](const char* name) {
    return end["stats"].value(name, 0.0) - begin["stats"].value(name, 0.0);
  };
  w.ms = static_cast<double>(end.value("t", std::int64_t{0}) - begin.value("t", std::int64_t{0}));
  w.decoded = change("frames_decoded");
  w.timed = change("timed_frames");
  w.capture_to_present_ms = change("capture_to_present_ms_total");
  w.received = change("received_frames");
  w.capture_to_receive_ms = change("capture_to_receive_ms_total");
  w.buffered = change("jitter_buffer_frames");
  w.jitter_buffer_ms = change("jitter_buffer_ms_total");
  return w;
}

// A sender's stages of each frame: capture to encode, encode, packetize, send, and for the
// page's frames the hand-over to its peer connection (part of packetize); means weighted by
// the frames of each summary.
struct host_stages_t {
  static constexpr int count = 5;
  double frames = 0;
  double sums[count] = {};

  void add(double n, const double (&means)[count]) {
    frames += n;
    for (int i = 0; i < count; ++i) {
      sums[i] += means[i] * n;
    }
  }
  double mean(int i) const { return frames > 0 ? sums[i] / frames : 0.0; }
  double total() const { return mean(0) + mean(1) + mean(2) + mean(4); }
};

// The engine's own stages of the page's frames, from its "frame timing" lines (one about each
// second), after the first `skip` (the start).
host_stages_t page_host_stages(const std::string& log, int skip) {
  host_stages_t t;
  std::istringstream in{log};
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    const auto at = line.find("frame timing of ");
    int n = 0;
    double v[host_stages_t::count] = {};
    double most = 0;
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at,
                    "frame timing of %d frames: capture to encode %lf / %lf ms, encode %lf / %lf "
                    "ms, packetize %lf / %lf ms (to the peer connection %lf / %lf ms), send %lf / "
                    "%lf ms",
                    &n, &v[0], &most, &v[1], &most, &v[2], &most, &v[3], &most, &v[4],
                    &most) != 11 ||
        seen++ < skip) {
      continue;
    }
    t.add(n, v);
  }
  return t;
}

void print_stages(const host_stages_t& t, bool handover) {
  std::printf("  host stages over %.0f frames: capture to encode %.2f ms, encode %.2f ms, "
              "packetize %.2f ms",
              t.frames, t.mean(0), t.mean(1), t.mean(2));
  if (handover) {
    std::printf(" (of it to the peer connection %.2f ms)", t.mean(3));
  }
  std::printf(", send %.2f ms; capture to sent %.2f ms\n", t.mean(4), t.total());
}

// The second player's capture to present (and to glass, where its display says when it
// showed the frame), weighted by frames over its stats windows after the first `skip`, and
// the host's stages it was told.
struct player_latency_t {
  double frames = 0;
  double present_sum = 0;
  double glass_frames = 0;
  double glass_sum = 0;
  int windows = 0;
  std::string codec;
  host_stages_t host;
};

player_latency_t player_latency(const std::string& output, int skip) {
  player_latency_t p;
  std::istringstream in{output};
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    const auto j = json::parse(line, nullptr, false);
    if (!j.is_object() || j.value("event", "") != "stats" || seen++ < skip) {
      continue;
    }
    ++p.windows;
    p.codec = j.value("codec", "");
    const auto l = j.value("latency", json::object());
    const double frames = l.value("frames", 0.0);
    if (frames <= 0 || !l.contains("capture_to_present_ms")) {
      continue;
    }
    p.frames += frames;
    p.present_sum += l["capture_to_present_ms"].value("avg", 0.0) * frames;
    if (const auto stages = j.value("host_stages_ms", json::object()); !stages.empty()) {
      const auto mean = [&](const char* name) {
        return stages.value(name, json::object()).value("avg", 0.0);
      };
      p.host.add(frames, {mean("capture_to_encode"), mean("encode"), mean("packetize"), 0.0,
                          mean("send")});
    }
    if (l.contains("capture_to_glass_ms") && l["capture_to_glass_ms"].is_object()) {
      p.glass_frames += frames;
      p.glass_sum += l["capture_to_glass_ms"].value("avg", 0.0) * frames;
    }
  }
  return p;
}

// The encode the engine put the page's viewer on ("tier:1080:h264:…"), from its log.
std::string encode_of(const std::string& log) {
  constexpr std::string_view said = "streaming from encode ";
  const auto at = log.find(said);
  return at == std::string::npos
             ? std::string{"unknown"}
             : log.substr(at + said.size(), log.find('\n', at) - at - said.size());
}

} // namespace

int main(int argc, char** argv) {
  bench::enter_room(TF_ROOM_SCRIPT, argc, argv);
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
  bench::viewer_page_rig_t rig{TF_ENGINE_PATH};
  if (!rig.start()) {
    return 1;
  }
  auto& host = rig.engine();
  auto& page = rig.page();

  // The page in a viewport that shows the 1080p picture at its size; once it plays, a moment
  // for its clock pings to find the host's clock, then the window.
  const auto url = page.make_invite("Bench latency", false, room_address);
  const json steps = json::array({{{"do", "join"}, {"url", url}, {"name", "Watcher"}},
                                  {{"do", "frames"}, {"over", 120}, {"timeout_ms", 90000}},
                                  {{"do", "pause"}, {"ms", 3000}},
                                  {{"do", "stats"}},
                                  {{"do", "pause"}, {"ms", seconds * 1000}},
                                  {{"do", "stats"}}});
  auto watcher = page.start_driver({.browser = "chromium", .steps = steps, .name = "latency",
                                    .size = "1960x1240", .chromium = TF_CHROMIUM_PATH,
                                    .firefox = {}, .node = TF_NODE_PATH});
  const auto begin = test::viewer_page_host_t::wait_step(*watcher, 3, 150s);
  const auto end = test::viewer_page_host_t::wait_step(*watcher, 5, std::chrono::seconds{seconds + 60});
  watcher->wait(60s);
  const auto w = page_window(begin, end);
  if (w.timed == 0) {
    std::fprintf(stderr, "the page timed no frame:\n%s\n", watcher->output().c_str());
  }
  const auto encode = encode_of(host.output());
  const auto page_stages = page_host_stages(host.output(), 3);

  // The second player on the same engine, the same picture: 1080p60 H.264.
  auto args = rig.stream_host().stream_args();
  args.insert(args.end(), {"--stats", "--name", "Den", "--resolution", "1920x1080", "--fps", "60",
                           "--codec", "h264"});
  test::temp_dir_t home;
  const auto player = player_latency(
      bench::stream_player("kestrove-player", KP_PLAYER_PATH, args, home.path(), seconds), 2);
  if (player.frames == 0) {
    // The player's own output is on stderr already; the engine's side says why it never
    // streamed.
    const auto log = host.output();
    std::fprintf(stderr, "the engine's log, its end:\n%s\n",
                 log.substr(log.size() > 12000 ? log.size() - 12000 : 0).c_str());
  }
  host.release_lease();
  host.stop();

  const double page_ms = w.per_timed(w.capture_to_present_ms);
  const double buffer_ms = w.buffered > 0 ? w.jitter_buffer_ms / w.buffered : 0.0;
  std::printf("viewer page (Chromium, its own peer connection, encode %s), %.1f s:\n",
              encode.c_str(), w.ms / 1000);
  std::printf("  frames decoded %.1f a second, shown and timed %.1f a second\n",
              w.ms > 0 ? w.decoded * 1000 / w.ms : 0.0, w.ms > 0 ? w.timed * 1000 / w.ms : 0.0);
  std::printf("  capture to presented frame: avg %.2f ms\n", page_ms);
  if (w.received > 0) {
    const double receive_ms = w.capture_to_receive_ms / w.received;
    std::printf("  capture to the frame's last packet received: avg %.2f ms; from there to "
                "presented %.2f ms\n",
                receive_ms, page_ms - receive_ms);
  }
  std::printf("  the browser's jitter buffer (getStats): avg %.2f ms over %.0f frames\n", buffer_ms,
              w.buffered);
  print_stages(page_stages, true);
  if (end.is_object() && end["stats"].is_object() && end["stats"]["clock_trip_ms"].is_number()) {
    std::printf("  the page's clock against the host's: off by at most %.2f ms (half the "
                "quickest clock ping's round trip)\n",
                end["stats"]["clock_trip_ms"].get<double>() / 2);
  }
  const double player_ms = player.frames > 0 ? player.present_sum / player.frames : 0.0;
  std::printf("kestrove-player, %d one-second windows of %s 1920x1080 at 60:\n", player.windows,
              player.codec.c_str());
  std::printf("  capture to present: avg %.2f ms over %.0f frames\n", player_ms, player.frames);
  print_stages(player.host, false);
  if (player.glass_frames > 0) {
    std::printf("  capture to glass: avg %.2f ms\n", player.glass_sum / player.glass_frames);
  }
  std::printf("ratio viewer page / kestrove-player, capture to present: %.2f\n",
              player_ms > 0 ? page_ms / player_ms : 0.0);
  std::printf("ratio viewer page / (kestrove-player + the page's jitter buffer), capture to "
              "present: %.2f\n",
              player_ms + buffer_ms > 0 ? page_ms / (player_ms + buffer_ms) : 0.0);
  return w.timed == 0 || player.frames == 0 ? 1 : 0;
}
