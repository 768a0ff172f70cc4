// The viewer page in headless Chromium against the second player on the same engine (its
// synthetic display), in the browser-room namespace: the time from the host letting a guest
// in to the page's first decoded frame, against kestrove-player's time from its start to its
// first presented frame, each the median of its runs; then the page's frames decoded per
// second over a window at 1080p60, against the 60 a second the host captures and sends. The
// engine and the page reach a STUN server in the room, coturn, as on a machine with a way out;
// then, on a second engine, one that never answers, as on a machine without: there the page's
// first frame waits for the host's gathering, at most 1.5 s, and the figure less the answering
// case's is compared with that floor. The ratios come last.
//
//   bench_viewer_page_first_frame [runs] [seconds]      (default 5 runs, a 20-second window)

#include "stream_host.h"
#include "viewer_page_rig.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The host's address in the room, where the page reaches it, and the STUN servers' ports
// there: the room is this program's own namespace, so fixed ports are free.
constexpr const char* room_address = "10.231.0.1";
constexpr int answering_stun_port = 3478;
constexpr int silent_stun_port = 3479;
// What the host waits for its ICE gathering at most before it answers an offer.
constexpr double gathering_floor_ms = 1500;

// Whether a STUN server on the room's address answers a Binding request within a second.
bool stun_answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    return false;
  }
  timeval wait{0, 100'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, room_address, &to.sin_addr);
  // Binding request: type 1, no attributes, the magic cookie, a transaction id.
  unsigned char request[20] = {0, 1, 0, 0, 0x21, 0x12, 0xa4, 0x42};
  std::random_device random;
  for (int i = 8; i < 20; ++i) {
    request[i] = static_cast<unsigned char>(random());
  }
  bool answered = false;
  for (int i = 0; i < 10 && !answered; ++i) {
    ::sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    unsigned char reply[512];
    const auto n = ::recv(fd, reply, sizeof reply, 0);
    answered = n >= 20 && reply[0] == 0x01 && reply[1] == 0x01 &&
               std::equal(request + 8, request + 20, reply + 8);
  }
  ::close(fd);
  return answered;
}

// coturn as a STUN server on the room's address, once it answers; null (said on stderr) when
// it does not.
std::unique_ptr<test::child_process_t> start_coturn(const test::temp_dir_t& dir) {
  auto server = std::make_unique<test::child_process_t>(
      "/usr/bin/turnserver",
      std::vector<std::string>{"-n", "--no-cli", "--no-tls", "--no-dtls", "--stun-only",
                               std::string{"--listening-ip="} + room_address,
                               "--listening-port=" + std::to_string(answering_stun_port),
                               "--db=" + (dir.path() / "turndb").string(),
                               "--pidfile=" + (dir.path() / "turnserver.pid").string(),
                               "--log-file=stdout", "--simple-log"},
      std::vector<std::string>{}, dir.path() / "turnserver.log");
  for (int i = 0; i < 50; ++i) {
    if (stun_answers(answering_stun_port)) {
      return server;
    }
  }
  std::fprintf(stderr, "coturn did not answer STUN (is Debian's coturn installed?):\n%s\n",
               server->output().c_str());
  return nullptr;
}

// A STUN server that never answers: a port that takes every request and reads none.
class silent_stun_t {
public:
  silent_stun_t() : fd_{::socket(AF_INET, SOCK_DGRAM, 0)} {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(silent_stun_port));
    ::inet_pton(AF_INET, room_address, &at.sin_addr);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  }
  ~silent_stun_t() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  silent_stun_t(const silent_stun_t&) = delete;
  silent_stun_t& operator=(const silent_stun_t&) = delete;
  bool bound() const { return bound_; }

private:
  int fd_;
  bool bound_ = false;
};

// The engine's ICE settings: the STUN server on that port, and candidates on the host's own
// address in the room, as a host with one way out has. The room's second address is the far
// end of its link, where no host candidate of a real host would be: the ICE agent's request
// from it to the STUN server went unanswered, which held every gathering for its time-out.
void ice_options(test::engine_host_t& host, int stun_port) {
  host.add_option("webrtc_stun_servers=stun:" + std::string{room_address} + ":" +
                  std::to_string(stun_port));
  host.add_option("webrtc_bind_address=" + std::string{room_address});
}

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

// Milliseconds since the epoch of an engine log line's stamp ("[2027-01-04 14:06:08.581]"),
// which is the local time; 0 for a line without one.
std::int64_t stamp_ms(const std::string& line) {
  std::tm t{};
  int ms = 0;
  if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t.tm_hour, &t.tm_min, &t.tm_sec, &ms) != 7) {
    return 0;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t)) * 1000 + ms;
}

// Where a run's time went, from the engine's log: when the offer came, when it was answered
// and when the media started, each after the host let the guest in; -1 for what did not come.
struct stages_t {
  double offer = -1;
  double answered = -1;
  double media = -1;
};

stages_t say_stages(const std::string& log, std::int64_t admitted, std::int64_t first) {
  std::int64_t offer = 0, answered = 0, media = 0;
  std::istringstream in{log};
  std::string line;
  while (std::getline(in, line)) {
    const auto at = stamp_ms(line);
    if (at < admitted) {
      continue;
    }
    if (offer == 0 && line.find("bytes taken for admission") != std::string::npos) {
      offer = at;
    } else if (offer != 0 && answered == 0 && line.find(": admitted with invite ") != std::string::npos) {
      answered = at;
    } else if (answered != 0 && media == 0 && line.find(": streaming from encode ") != std::string::npos) {
      media = at;
    }
  }
  const auto since = [&](std::int64_t t) { return t ? static_cast<double>(t - admitted) : -1.0; };
  std::printf("    run: offer at %.0f ms, answered %.0f, media started %.0f, first frame %.0f\n",
              since(offer), since(answered), since(media), since(first));
  return {since(offer), since(answered), since(media)};
}

// One page run: the guest joins by a link that asks the host, the host lets it in, the page's
// video element gets its first frame. Milliseconds from letting in to that frame, or -1.
double page_first_frame(test::engine_host_t& host, test::viewer_page_host_t& page, int run,
                        std::vector<stages_t>& stages) {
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
  stages.push_back(say_stages(host.output(), admitted, first["at"].get<std::int64_t>()));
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
  test::temp_dir_t stun_files;
  const auto coturn = start_coturn(stun_files);
  const silent_stun_t silent;
  if (!coturn || !silent.bound()) {
    std::fprintf(stderr, "no STUN servers in the room\n");
    return 1;
  }

  std::vector<double> page_ms, player_ms, silent_ms;
  std::vector<stages_t> page_stages, silent_stages;
  double page_fps = 0;
  nlohmann::json size = nlohmann::json::array();
  {
    // The engine captures its synthetic display: the players' windows stay out of its picture.
    bench::viewer_page_rig_t rig{TF_ENGINE_PATH};
    ice_options(rig.engine(), answering_stun_port);
    if (!rig.start()) {
      return 1;
    }
    auto& host = rig.engine();
    auto& page = rig.page();
    auto player_args = rig.stream_host().stream_args();
    player_args.insert(player_args.end(), {"--name", "Den", "--resolution", "1920x1080", "--fps",
                                           "60", "--codec", "h264"});
    for (int run = 0; run < runs; ++run) {
      if (const double ms = page_first_frame(host, page, run, page_stages); ms >= 0) {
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
    if (begin.is_object() && end.is_object() && begin["stats"].is_object() && end["stats"].is_object()) {
      const double frames = end["stats"].value("frames_decoded", 0.0) - begin["stats"].value("frames_decoded", 0.0);
      const double ms = static_cast<double>(end.value("t", std::int64_t{0}) - begin.value("t", std::int64_t{0}));
      page_fps = ms > 0 ? frames * 1000 / ms : 0;
    } else {
      std::fprintf(stderr, "the 1080p60 page did not play:\n%s\n", watcher->output().c_str());
    }
    if (shot.is_object() && shot["place"].is_object()) {
      size = shot["place"]["size"];
    }
    host.release_lease();
    host.stop();
  }
  {
    // A second engine whose STUN server never answers; the page's runs alone.
    bench::viewer_page_rig_t rig{TF_ENGINE_PATH};
    ice_options(rig.engine(), silent_stun_port);
    if (!rig.start()) {
      return 1;
    }
    for (int run = 0; run < runs; ++run) {
      if (const double ms = page_first_frame(rig.engine(), rig.page(), run, silent_stages); ms >= 0) {
        silent_ms.push_back(ms);
      }
    }
    rig.engine().release_lease();
    rig.engine().stop();
  }

  std::printf("first frame, %d runs each (median, min, max):\n", runs);
  const auto line = [](const char* what, const std::vector<double>& ms) {
    if (ms.empty()) {
      std::printf("  %-58s no run played\n", what);
      return;
    }
    std::printf("  %-58s %8.1f ms %8.1f %8.1f  (%zu runs)\n", what, median(ms),
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
                ms.size());
  };
  line("viewer page, admission to first decoded frame", page_ms);
  line("kestrove-player, start to first presented frame", player_ms);
  line("viewer page, a STUN server that never answers", silent_ms);
  // The page's own part (its status poll, its gathering) up to its offer, and the host's up to
  // its answer, which waits for the host's ICE gathering.
  const auto parts = [](const char* what, const std::vector<stages_t>& stages) {
    std::vector<double> offer, answer;
    for (const auto& s : stages) {
      if (s.offer >= 0 && s.answered >= 0) {
        offer.push_back(s.offer);
        answer.push_back(s.answered - s.offer);
      }
    }
    std::printf("  %s: the page's offer %.1f ms after admission, the host's answer %.1f ms "
                "after the offer (medians)\n",
                what, median(offer), median(answer));
    return median(answer);
  };
  const double answering_wait = parts("answering STUN server", page_stages);
  const double silent_wait = parts("silent STUN server", silent_stages);
  std::printf("viewer page at 1080p60 (%s picture): %.1f frames decoded per second over %d s\n",
              size.dump().c_str(), page_fps, seconds);
  const double page_median = median(page_ms), player_median = median(player_ms);
  const double silent_more = median(silent_ms) - page_median;
  std::printf("  the silent server's runs take %.1f ms more, of it the host's answer %.1f ms "
              "more, against the host's %.0f ms floor for gathering\n",
              silent_more, silent_wait - answering_wait, gathering_floor_ms);
  std::printf("ratio page / player, first frame: %.2f\n",
              player_median > 0 ? page_median / player_median : 0.0);
  std::printf("ratio page, a STUN server that never answers, more than answering / %.0f ms: "
              "%.2f\n",
              gathering_floor_ms, silent_more / gathering_floor_ms);
  std::printf("ratio page decoded / host's 60 frames per second: %.3f\n", page_fps / 60.0);
  return page_ms.empty() || player_ms.empty() || silent_ms.empty() || page_fps == 0 ? 1 : 0;
}
