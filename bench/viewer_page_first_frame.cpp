// The viewer page in headless Chromium against the second player on the same engine (its
// synthetic display), in the browser-room namespace: the time from the host letting a guest
// in to the page's first decoded frame, against kestrove-player's time from its start to its
// first presented frame, each the median of its runs; then the page's frames decoded per
// second over a window at 1080p60, against the 60 a second the host captures and sends. The
// ratios come last.
//
//   bench_viewer_page_first_frame [runs] [seconds]      (default 5 runs, a 20-second window)

#include "stream_host.h"
#include "viewer_page_rig.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The host's address in the room, where the page reaches it.
constexpr const char* room_address = "10.231.0.1";

double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Whether the screen shows the synthetic display's yellow bar anywhere: a player's picture.
bool shows_the_bars(Display* display) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  const int row = attributes.height / 4;
  XImage* image = XGetImage(display, root, 0, row, static_cast<unsigned>(attributes.width), 1,
                            AllPlanes, ZPixmap);
  if (image == nullptr) {
    return false;
  }
  int yellow = 0;
  for (int x = 0; x < attributes.width; ++x) {
    const auto pixel = XGetPixel(image, x, 0);
    const int r = static_cast<int>((pixel >> 16) & 0xFF), g = static_cast<int>((pixel >> 8) & 0xFF),
              b = static_cast<int>(pixel & 0xFF);
    yellow += r > 180 && g > 180 && b < 90;
  }
  XDestroyImage(image);
  return yellow > 40;
}

// One page run: the guest joins by a link that asks the host, the host lets it in, the page's
// video element gets its first frame. Milliseconds from letting in to that frame, or -1.
double page_first_frame(test::viewer_page_host_t& page, int run) {
  const auto url = page.make_invite("Bench", true, room_address);
  const auto name = "Guest " + std::to_string(run);
  const json steps = json::array({{{"do", "join"}, {"url", url}, {"name", name}},
                                  {{"do", "first_picture"}, {"every_ms", 2}, {"timeout_ms", 60000}}});
  auto driver = page.start_driver({.browser = "chromium", .steps = steps,
                                   .name = "first" + std::to_string(run), .size = "1280x800",
                                   .chromium = TF_CHROMIUM_PATH, .firefox = {}, .node = TF_NODE_PATH});
  const auto admitted = page.admit(name);
  const auto first = test::viewer_page_host_t::wait_step(*driver, 1, 90s);
  driver->wait(60s);
  if (admitted == 0 || !first.is_object() || first.value("at", std::int64_t{0}) == 0) {
    std::fprintf(stderr, "page run %d did not play:\n%s\n", run, driver->output().c_str());
    return -1;
  }
  return static_cast<double>(first["at"].get<std::int64_t>() - admitted);
}

// One player run: from its start to the bars on the screen. Milliseconds, or -1.
double player_first_frame(const std::vector<std::string>& args, int run) {
  test::temp_dir_t home;
  const char* name = std::getenv("DISPLAY");
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  test::child_process_t player{KP_PLAYER_PATH, args,
                               {"HOME=" + home.path().string(),
                                "XDG_CONFIG_HOME=" + (home.path() / ".config").string(),
                                "XDG_CACHE_HOME=" + (home.path() / ".cache").string()},
                               home.path() / "out.txt"};
  double took = -1;
  while (std::chrono::steady_clock::now() - start < 60s) {
    if (shows_the_bars(display)) {
      took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  player.signal(SIGTERM);
  player.wait(30s);
  XCloseDisplay(display);
  if (took < 0) {
    std::fprintf(stderr, "player run %d showed no picture:\n%s\n", run, player.output().c_str());
  }
  return took;
}

} // namespace

int main(int argc, char** argv) {
  bench::enter_room(TF_ROOM_SCRIPT, argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 20;
  // The engine captures its synthetic display: the players' windows stay out of its picture.
  bench::viewer_page_rig_t rig{TF_ENGINE_PATH};
  if (!rig.start()) {
    return 1;
  }
  auto& host = rig.engine();
  auto& page = rig.page();
  auto player_args = rig.stream_host().stream_args();
  player_args.insert(player_args.end(), {"--name", "Den", "--resolution", "1920x1080", "--fps",
                                         "60", "--codec", "h264"});

  std::vector<double> page_ms, player_ms;
  for (int run = 0; run < runs; ++run) {
    if (const double ms = page_first_frame(page, run); ms >= 0) {
      page_ms.push_back(ms);
    }
    if (const double ms = player_first_frame(player_args, run); ms >= 0) {
      player_ms.push_back(ms);
    }
  }

  // The page at 1080p60: a window large enough for the picture at its size, frames counted by
  // the page over the window once it plays.
  const auto url = page.make_invite("Bench 1080p60", false, room_address);
  const json steps = json::array({{{"do", "join"}, {"url", url}, {"name", "Watcher"}},
                                  {{"do", "frames"}, {"over", 120}, {"timeout_ms", 90000}},
                                  {{"do", "stats"}},
                                  {{"do", "pause"}, {"ms", seconds * 1000}},
                                  {{"do", "stats"}},
                                  {{"do", "shot"}, {"file", "1080p.png"}}});
  auto watcher = page.start_driver({.browser = "chromium", .steps = steps, .name = "rate",
                                    .size = "1960x1240", .chromium = TF_CHROMIUM_PATH,
                                    .firefox = {}, .node = TF_NODE_PATH});
  const auto begin = test::viewer_page_host_t::wait_step(*watcher, 2, 120s);
  const auto end = test::viewer_page_host_t::wait_step(*watcher, 4, std::chrono::seconds{seconds + 60});
  const auto shot = test::viewer_page_host_t::wait_step(*watcher, 5, 60s);
  watcher->wait(60s);
  double page_fps = 0;
  if (begin.is_object() && end.is_object() && begin["stats"].is_object() && end["stats"].is_object()) {
    const double frames = end["stats"].value("frames_decoded", 0.0) - begin["stats"].value("frames_decoded", 0.0);
    const double ms = static_cast<double>(end.value("t", std::int64_t{0}) - begin.value("t", std::int64_t{0}));
    page_fps = ms > 0 ? frames * 1000 / ms : 0;
  } else {
    std::fprintf(stderr, "the 1080p60 page did not play:\n%s\n", watcher->output().c_str());
  }
  const auto size = shot.is_object() && shot["place"].is_object() ? shot["place"]["size"] : json::array();
  host.release_lease();
  host.stop();

  std::printf("first frame, %d runs each (median, min, max):\n", runs);
  const auto line = [](const char* what, const std::vector<double>& ms) {
    if (ms.empty()) {
      std::printf("  %-46s no run played\n", what);
      return;
    }
    std::printf("  %-46s %8.1f ms %8.1f %8.1f  (%zu runs)\n", what, median(ms),
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
                ms.size());
  };
  line("viewer page, admission to first decoded frame", page_ms);
  line("kestrove-player, start to first presented frame", player_ms);
  std::printf("viewer page at 1080p60 (%s picture): %.1f frames decoded per second over %d s\n",
              size.dump().c_str(), page_fps, seconds);
  const double page_median = median(page_ms), player_median = median(player_ms);
  std::printf("ratio page / player, first frame: %.2f\n",
              player_median > 0 ? page_median / player_median : 0.0);
  std::printf("ratio page decoded / host's 60 frames per second: %.3f\n", page_fps / 60.0);
  return page_ms.empty() || player_ms.empty() || page_fps == 0 ? 1 : 0;
}
