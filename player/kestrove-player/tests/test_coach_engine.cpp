// The coach overlay between two players against our engine: the engine captures a flat grey X
// desktop of its own with the coach on and a 2-second hold; each player runs under an X display
// of its own. A draws and points with xdotool in its window; screenshots of B's window tell
// where B shows A's marks, and both players' standard output carries their "marks" status. A
// player whose stream restarts, or who joins while marks are up, hears what its joining brought.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_host.h"
#include "player_process.h"
#include "x_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kp_test::PlayerProcess;
using kp_test::write_file;
using tf::testsupport::x_session_t;

// Named: the stream tests share one unity file.
namespace coach_engine_test {

constexpr int host_width = 1280;
constexpr int host_height = 720;
constexpr std::uint32_t label_ink = 0x0C0C14;

// Our engine on `display` with the software encoder and the coach in draw mode; two paired
// players that may point and draw.
struct Engine {
  explicit Engine(const std::string& display) {
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      host.emplace(TF_ENGINE_PATH);
      host->set_display(display);
      host->add_option("encoder=software");
      host->add_option("coach_mode=draw");
      host->add_option("coach_ink_hold_ms=2000");
      host->pair_client("keeper");
      host->pair_other_client("Ashgrove", 991);
      host->pair_other_client("Bracken", 991);
      started = host->start() && host->hold_lease();
    }
    if (!started) return;
    identity(a_id, host->other_client_cert("Ashgrove"), host->other_client_key("Ashgrove"));
    identity(b_id, host->other_client_cert("Bracken"), host->other_client_key("Bracken"));
    write_file(cert, host->server_cert_pem());
  }
  void identity(const fs::path& dir, const fs::path& pem, const fs::path& key) const {
    fs::create_directories(dir);
    fs::copy_file(pem, dir / "client.pem");
    fs::copy_file(key, dir / "client.key");
    write_file(dir / "uniqueid.txt", "0123456789ABCDEF\n");
  }
  std::vector<std::string> args(const fs::path& id, const std::string& name) const {
    return {"stream",         "--host",     "127.0.0.1",
            "--https-port",   std::to_string(host->https_port()),
            "--http-port",    std::to_string(host->http_port()),
            "--identity-dir", id.string(),
            "--server-cert",  cert.string(),
            "--name",         name,
            "--control-stdin", "--codec", "h264", "--windowed", "--absolute-mouse"};
  }
  test::temp_dir_t tmp;
  fs::path a_id = tmp.path() / "a";
  fs::path b_id = tmp.path() / "b";
  fs::path cert = tmp.path() / "host.pem";
  std::optional<test::engine_host_t> host;
  bool started = false;
};

std::vector<std::string> debug_env(const std::string& display, std::vector<std::string> extra = {}) {
  auto env = kp_test::user_env(display);
  env.insert(env.end(), {"KESTROVE_PLAYER_DEBUG=1", "KESTROVE_PLAYER_TEST_NO_WARP=1"});
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::string player_window(const x_session_t& x) {
  for (int i = 0; i < 300; ++i) {
    const std::string id = x.xdotool({"search", "--onlyvisible", "--name", "."}).output;
    if (!id.empty()) return id.substr(0, id.find('\n'));
    std::this_thread::sleep_for(100ms);
  }
  return "";
}

// A window's pixels as 0xRRGGBB, row by row.
struct shot_t {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
  }
};

std::optional<shot_t> screenshot(const std::string& display_name, const std::string& window) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return std::nullopt;
  std::optional<shot_t> shot;
  XWindowAttributes attributes{};
  const auto id = static_cast<::Window>(std::stoul(window));
  if (XGetWindowAttributes(display, id, &attributes) && attributes.width > 0 && attributes.height > 0) {
    if (XImage* image = XGetImage(display, id, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                  AllPlanes, ZPixmap)) {
      shot_t s{attributes.width, attributes.height, {}};
      s.pixels.resize(std::size_t(s.width) * std::size_t(s.height));
      // Read straight from the image where it holds 32-bit pixels: pixel calls one by one are
      // slow enough on a loaded machine for marks to fade between two screenshots.
      const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
      for (int y = 0; y < s.height; ++y) {
        const char* row = image->data + std::ptrdiff_t(y) * image->bytes_per_line;
        for (int x = 0; x < s.width; ++x) {
          std::uint32_t value = 0;
          if (direct) std::memcpy(&value, row + std::ptrdiff_t(x) * 4, 4);
          else value = static_cast<std::uint32_t>(XGetPixel(image, x, y));
          s.pixels[std::size_t(y) * std::size_t(s.width) + std::size_t(x)] = value & 0xFFFFFF;
        }
      }
      XDestroyImage(image);
      shot = std::move(s);
    }
  }
  XCloseDisplay(display);
  return shot;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// Pixels of this colour in the box [x0, x1) × [y0, y1).
int count(const shot_t& s, std::uint32_t colour, int x0, int y0, int x1, int y1, int tolerance = 10) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += near(s.at(x, y), colour, tolerance) ? 1 : 0;
  return n;
}

// Where the video lies in a window of this size (fit or fill), as the frame rectangle in
// window pixels: x, y, w, h.
struct frame_rect_t {
  double x = 0, y = 0, w = 0, h = 0;
};
frame_rect_t frame_rect(int width, int height, bool fill) {
  if (fill) {
    const double k = std::max(double(width) / host_width, double(height) / host_height);
    const double fw = host_width * k, fh = host_height * k;
    return {(width - fw) / 2, (height - fh) / 2, fw, fh};
  }
  const auto needed = int(std::ceil(float(width) * host_height / host_width));
  if (height >= needed) return {0, double((height - needed) / 2), double(width), double(needed)};
  const auto vw = int(std::ceil(float(height) * host_width / host_height));
  return {double((width - vw) / 2), 0, double(vw), double(height)};
}

// A point of the frame, in fractions of it, in window pixels.
struct spot_t {
  int x = 0, y = 0;
};
spot_t place(const frame_rect_t& r, double fx, double fy) {
  return {int(std::lround(r.x + r.w * fx)), int(std::lround(r.y + r.h * fy))};
}

// A horizontal stroke from (x0, y) to (x1, y): its colour lies on nearly every column of the
// line and not 12 pixels above or below it.
bool shows_line(const shot_t& s, std::uint32_t colour, spot_t from, spot_t to) {
  int columns = 0, hit = 0, off = 0;
  for (int x = from.x + 6; x < to.x - 6; x += 3) {
    ++columns;
    hit += count(s, colour, x, from.y - 3, x + 1, from.y + 4) > 0 ? 1 : 0;
    off += count(s, colour, x, from.y - 14, x + 1, from.y - 10) + count(s, colour, x, from.y + 10, x + 1, from.y + 14);
  }
  return columns > 0 && hit * 10 >= columns * 9 && off == 0;
}

// Nothing of the stroke, short of its end where the pointer stays.
bool shows_none(const shot_t& s, std::uint32_t colour, spot_t from, spot_t to) {
  return count(s, colour, from.x - 6, from.y - 6, to.x - 16, to.y + 6) == 0;
}

// Polls the window until pred accepts a screenshot; whether one did.
bool wait_shot(const x_session_t& x, const std::string& window, const std::function<bool(const shot_t&)>& pred,
               std::chrono::milliseconds timeout = 30s, const std::function<void()>& between = {}) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (const auto s = screenshot(x.display(), window); s && pred(*s)) return true;
    if (between) between();
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Waits for a "marks" line that pred accepts; the last one seen.
std::optional<nlohmann::json> wait_marks(const PlayerProcess& p, const std::function<bool(const nlohmann::json&)>& pred,
                                         std::chrono::seconds timeout = 60s) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    for (const auto& line : kp_test::events(p, "marks"))
      if (pred(line)) return line;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

const nlohmann::json* person(const nlohmann::json& marks, const std::string& name) {
  const auto people = marks.find("people");
  if (people == marks.end() || !people->is_array()) return nullptr;
  for (const auto& p : *people)
    if (p.value("name", "") == name) return &p;
  return nullptr;
}

std::uint32_t colour_of(const nlohmann::json& p) {
  return static_cast<std::uint32_t>(std::stoul(p.value("colour", "#000000").substr(1), nullptr, 16));
}

std::vector<std::string> coach_lines(const PlayerProcess& p);

// What a failure shows of a player: its coach lines and its last marks status.
std::string coach_text(const PlayerProcess& p) {
  std::string text;
  for (const auto& line : coach_lines(p)) text += line + "\n";
  const auto lines = kp_test::events(p, "marks");
  if (!lines.empty()) text += lines.back().dump() + "\n";
  return text;
}

std::vector<std::string> coach_lines(const PlayerProcess& p) {
  std::vector<std::string> lines;
  std::istringstream in(p.err());
  for (std::string line; std::getline(in, line);)
    if (line.rfind("coach: ", 0) == 0) lines.push_back(line);
  return lines;
}

std::optional<std::string> coach_line(const PlayerProcess& p, const std::string& head) {
  for (const auto& line : coach_lines(p))
    if (line.rfind(head, 0) == 0) return line;
  return std::nullopt;
}

// The numbers of a line in order.
std::vector<long> numbers(const std::string& line) {
  std::vector<long> out;
  for (std::size_t i = 0; i < line.size();) {
    if (std::isdigit(static_cast<unsigned char>(line[i]))) {
      std::size_t used = 0;
      out.push_back(std::stol(line.substr(i), &used));
      i += used;
    } else {
      ++i;
    }
  }
  return out;
}

struct xy_t {
  int x = 0, y = 0;
};

void mouse_to(const x_session_t& x, const std::string& window, xy_t at) {
  x.xdotool({"mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y)});
}

// Where a point of the picture, given as fractions of its width and height, lies in the window.
xy_t at(const frame_rect_t& r, double fx, double fy) {
  const spot_t s = place(r, fx, fy);
  return {s.x, s.y};
}

// Presses at 40 % across and half way down the picture and moves to 60 % in ten steps, holding
// the button: the stroke stays open.
void press_and_draw(const x_session_t& x, const std::string& window, const frame_rect_t& r) {
  mouse_to(x, window, at(r, 0.4, 0.5));
  x.xdotool({"mousedown", "1"});
  for (int i = 1; i <= 10; ++i) mouse_to(x, window, at(r, 0.4 + 0.02 * i, 0.5));
}


// The host's grey desktop and one desktop for each player, every pointer parked in a corner,
// off the windows, until a player draws.
struct desktops_t {
  x_session_t host_x{{.width = host_width, .height = host_height, .window_manager = false}};
  x_session_t ax{{.width = 1920, .height = 1080}};
  x_session_t bx{{.width = 1920, .height = 1080}};

  // Empty once all three are up and set.
  std::string error() {
    for (x_session_t* x : {&host_x, &ax, &bx}) {
      if (!x->ok()) {
        return x->error();
      }
    }
    if (host_x.run({"xsetroot", "-solid", "#808080"}).status != 0) {
      return "xsetroot failed on the host's desktop";
    }
    host_x.xdotool({"mousemove", "1279", "719"});
    ax.xdotool({"mousemove", "1919", "1079"});
    bx.xdotool({"mousemove", "1919", "1079"});
    return {};
  }
};

// A draws in its window: B shows the stroke in A's colour where A drew it, with A's pointer and
// name tag, and letterboxed as well; A's clear removes it, a finished stroke fades after
// the hold, and a click with the point tool shows rings. Both players report both people, and
// B's status does not change while only marks come. At stop, each counts what it sent and got.
TEST(CoachEngine, MarksOfOnePlayerShowOnTheOthersWindowAndGoAgain) {
  std::signal(SIGPIPE, SIG_IGN);
  desktops_t desktops;
  ASSERT_EQ(desktops.error(), "");
  x_session_t& host_x = desktops.host_x;
  x_session_t& ax = desktops.ax;
  x_session_t& bx = desktops.bx;

  Engine engine{host_x.display()};
  ASSERT_TRUE(engine.started) << engine.host->output();

  PlayerProcess a({engine.args(engine.a_id, "Ashgrove"), debug_env(ax.display()), {}});
  ASSERT_TRUE(a.wait_for_out("\"connected\"", 120s)) << a.out() << a.err() << engine.host->output();
  PlayerProcess b({engine.args(engine.b_id, "Bracken"), debug_env(bx.display()), {}});
  ASSERT_TRUE(b.wait_for_out("\"connected\"", 120s)) << b.out() << b.err() << engine.host->output();

  // Both people in both players' rosters, each marked as "you" only by itself.
  const auto both = [](const std::string& self, const std::string& other) {
    return [=](const nlohmann::json& m) {
      const auto* me = person(m, self);
      const auto* them = person(m, other);
      return m.value("available", false) && me && them && me->value("you", false) && !them->value("you", true);
    };
  };
  const auto b_sees = wait_marks(b, both("Bracken", "Ashgrove"));
  ASSERT_TRUE(b_sees) << b.out() << b.err() << engine.host->output();
  ASSERT_TRUE(wait_marks(a, both("Ashgrove", "Bracken"))) << a.out() << a.err();
  EXPECT_EQ(b_sees->value("session_draws", false), true) << b_sees->dump();
  const nlohmann::json a_person = *person(*b_sees, "Ashgrove");
  const std::uint32_t a_colour = colour_of(a_person);
  EXPECT_EQ(a_person.value("kind", ""), "owner") << a_person.dump();
  EXPECT_NE(a_colour, colour_of(*person(*b_sees, "Bracken")));

  a.write_stdin("marks draw\n");
  ASSERT_TRUE(wait_marks(a, [](const nlohmann::json& m) { return m.value("tool", "") == "draw"; }, 30s)) << a.out();

  const std::string aw = player_window(ax);
  const std::string bw = player_window(bx);
  ASSERT_FALSE(aw.empty());
  ASSERT_FALSE(bw.empty());
  const auto a_shot = screenshot(ax.display(), aw);
  ASSERT_TRUE(a_shot);
  const frame_rect_t a_frame = frame_rect(a_shot->width, a_shot->height, false);

  // A presses at 40 % across and half way down and moves to 60 %, holding the button: the
  // stroke stays open while the pen keeps moving on the spot at its end.
  const auto a_spot = [&](double fx, double fy) { return at(a_frame, fx, fy); };
  press_and_draw(ax, aw, a_frame);
  // A pixel down and back now and then: points that the stroke's simplification keeps, so the
  // engine sees the open stroke touched and the pointer moving, and far fewer than a stroke holds.
  bool wiggle = false;
  auto wiggled = std::chrono::steady_clock::now();
  const auto keep_drawing = [&] {
    if (std::chrono::steady_clock::now() - wiggled < 300ms) return;
    wiggled = std::chrono::steady_clock::now();
    wiggle = !wiggle;
    const xy_t end = a_spot(0.6, 0.5);
    mouse_to(ax, aw, {end.x, end.y + (wiggle ? 1 : 0)});
  };

  const auto b_line = [&](const shot_t& s, bool fill) {
    const frame_rect_t r = frame_rect(s.width, s.height, fill);
    return shows_line(s, a_colour, place(r, 0.4, 0.5), place(r, 0.6, 0.5));
  };
  // B's window in fit, as it opened: the stroke, and A's pointer at its end with the tag below
  // and right of it (A's colour on the pill, dark letters on it).
  // Dark letters inside the pill: between its left end and its last pixel of A's colour on the
  // pill's middle row.
  const auto letters_on_pill = [&](const shot_t& s, spot_t end) {
    const int mid = end.y + 25;
    int right = end.x + 14;
    for (int x = end.x + 14; x < end.x + 160; ++x)
      if (near(s.at(x, mid), a_colour, 10)) right = x;
    return right > end.x + 40 && count(s, label_ink, end.x + 18, end.y + 18, right - 2, end.y + 33, 40) >= 4;
  };
  const auto pointer_and_tag = [&](const shot_t& s) {
    const spot_t end = place(frame_rect(s.width, s.height, false), 0.6, 0.5);
    return count(s, a_colour, end.x + 1, end.y + 5, end.x + 6, end.y + 12) >= 4 &&
           count(s, a_colour, end.x + 13, end.y + 17, end.x + 20, end.y + 32) >= 20 &&
           letters_on_pill(s, end);
  };
  // What B's window shows of A's marks, for a failure's message.
  const auto seen = [&] {
    const auto s = screenshot(bx.display(), bw);
    if (!s) return std::string("no screenshot");
    const frame_rect_t r = frame_rect(s->width, s->height, false);
    const spot_t from = place(r, 0.4, 0.5), end = place(r, 0.6, 0.5);
    return "on the line " + std::to_string(count(*s, a_colour, from.x, from.y - 3, end.x, end.y + 4)) +
           ", pointer " + std::to_string(count(*s, a_colour, end.x + 1, end.y + 5, end.x + 6, end.y + 12)) +
           ", pill " + std::to_string(count(*s, a_colour, end.x + 13, end.y + 17, end.x + 20, end.y + 32)) +
           ", anywhere " + std::to_string(count(*s, a_colour, 0, 0, s->width, s->height)) + "\n";
  };
  EXPECT_TRUE(wait_shot(bx, bw, [&](const shot_t& s) { return b_line(s, false) && pointer_and_tag(s); }, 30s,
                        keep_drawing))
      << seen() << coach_text(b) << coach_text(a);
  const std::size_t b_statuses = kp_test::events(b, "marks").size();

  // Letterboxed: a taller window puts bars above and below the picture.
  {
    const auto s = screenshot(bx.display(), bw);
    ASSERT_TRUE(s);
    bx.xdotool({"windowsize", "--sync", bw, std::to_string(s->width), std::to_string(s->height + 180)});
  }
  EXPECT_TRUE(wait_shot(bx, bw,
                        [&](const shot_t& s) {
                          return frame_rect(s.width, s.height, false).y >= 60 && b_line(s, false);
                        },
                        30s, keep_drawing))
      << coach_text(b);
  // A resize brought no new marks status: only the revision makes one.
  EXPECT_EQ(kp_test::events(b, "marks").size(), b_statuses) << b.out();

  // A clears its marks: they leave B's window while A still holds the button.
  a.write_stdin("marks clear\n");
  const auto b_empty = [&](const shot_t& s) {
    const frame_rect_t r = frame_rect(s.width, s.height, false);
    return shows_none(s, a_colour, place(r, 0.4, 0.5), place(r, 0.6, 0.5));
  };
  EXPECT_TRUE(wait_shot(bx, bw, b_empty)) << coach_text(b);
  ax.xdotool({"mouseup", "1"});

  // A finished stroke stays for the hold and then fades and goes by itself; it is seen while
  // open, as a finished one could fade before a loaded machine shows it.
  press_and_draw(ax, aw, a_frame);
  EXPECT_TRUE(wait_shot(bx, bw, [&](const shot_t& s) { return b_line(s, false); }, 30s, keep_drawing))
      << coach_text(b);
  // Taken before the release: the hold runs from the stroke's end, which may reach the engine
  // and B before xdotool has returned.
  const auto drawn = std::chrono::steady_clock::now();
  ax.xdotool({"mouseup", "1"});
  EXPECT_TRUE(wait_shot(bx, bw, [&](const shot_t& s) {
    const frame_rect_t r = frame_rect(s.width, s.height, false);
    return count(s, a_colour, place(r, 0.4, 0.5).x, place(r, 0.4, 0.5).y - 6, place(r, 0.6, 0.5).x,
                 place(r, 0.4, 0.5).y + 6) == 0;
  })) << coach_text(b);
  EXPECT_GE(std::chrono::steady_clock::now() - drawn, 2000ms);

  // A click with the point tool: rings in A's colour around the place on B.
  a.write_stdin("marks point\n");
  ASSERT_TRUE(wait_marks(a, [](const nlohmann::json& m) { return m.value("tool", "") == "point"; }, 30s)) << a.out();
  mouse_to(ax, aw, a_spot(0.25, 0.25));
  // B shows the pointer there first: the picture the rings are told from.
  std::optional<shot_t> before;
  ASSERT_TRUE(wait_shot(bx, bw, [&](const shot_t& s) {
    const spot_t c = place(frame_rect(s.width, s.height, false), 0.25, 0.25);
    if (count(s, a_colour, c.x + 1, c.y + 5, c.x + 6, c.y + 12) < 4) return false;
    before = s;
    return true;
  })) << coach_text(b);
  // Up and left of the place, where the pointer's arrow does not reach, a ring changes pixels
  // between 5 and 32 pixels from it. A ping lives 600 ms: a loaded machine can let one pass
  // unseen, so A clicks again now and then.
  const auto rings = [&](const shot_t& s) {
    if (s.width != before->width || s.height != before->height) return false;
    const spot_t c = place(frame_rect(s.width, s.height, false), 0.25, 0.25);
    int ring = 0;
    for (int y = c.y - 32; y < c.y - 1; ++y)
      for (int x = c.x - 32; x < c.x - 1; ++x) {
        const double d = std::hypot(x - c.x, y - c.y);
        if (d >= 5 && d <= 32 && !near(s.at(x, y), before->at(x, y), 30)) ++ring;
      }
    return ring >= 8;
  };
  bool ringed = false;
  for (int click = 0; click < 8 && !ringed; ++click) {
    ax.xdotool({"click", "1"});
    ringed = wait_shot(bx, bw, rings, 2s);
  }
  EXPECT_TRUE(ringed) << coach_text(b);

  // At stop both count the coach messages, and the view names the most of each kind it showed.
  a.write_stdin("quit\n");
  b.write_stdin("quit\n");
  EXPECT_EQ(a.wait(30s), 0) << a.err();
  EXPECT_EQ(b.wait(30s), 0) << coach_text(b);
  const auto a_counts = coach_line(a, "coach: received rosters ");
  const auto b_counts = coach_line(b, "coach: received rosters ");
  ASSERT_TRUE(a_counts) << a.err();
  ASSERT_TRUE(b_counts) << coach_text(b);
  // rosters, pointer messages, others' entries, ink, points, pings, clears; sent pointer, ink,
  // points, mode, request, refused.
  const auto an = numbers(*a_counts);
  const auto bn = numbers(*b_counts);
  ASSERT_EQ(an.size(), 13u) << *a_counts;
  ASSERT_EQ(bn.size(), 13u) << *b_counts;
  EXPECT_GE(an[0], 1) << *a_counts;
  EXPECT_GE(an[7], 1) << *a_counts;  // pointer
  EXPECT_GE(an[8], 2) << *a_counts;  // two strokes' pieces and the ping
  EXPECT_GE(an[9], 4) << *a_counts;  // their points, straight runs simplified
  EXPECT_GE(an[10], 2) << *a_counts; // draw, point
  EXPECT_EQ(an[11], 0) << *a_counts;
  EXPECT_GE(bn[0], 1) << *b_counts;
  EXPECT_GE(bn[1], 1) << *b_counts;
  EXPECT_GE(bn[2], 1) << *b_counts;
  EXPECT_GE(bn[3], 2) << *b_counts;
  EXPECT_GE(bn[4], 4) << *b_counts;
  EXPECT_GE(bn[5], 1) << *b_counts;
  EXPECT_GE(bn[6], 1) << *b_counts;
  EXPECT_EQ(bn[7], 0) << *b_counts;
  EXPECT_EQ(bn[8], 0) << *b_counts;
  const auto b_most = coach_line(b, "coach: most in one scene: ");
  ASSERT_TRUE(b_most) << coach_text(b);
  const auto most = numbers(*b_most);
  ASSERT_EQ(most.size(), 5u) << *b_most;
  EXPECT_GE(most[0], 1) << *b_most;
  EXPECT_GE(most[1], 1) << *b_most;
  EXPECT_GE(most[2], 1) << *b_most;
  EXPECT_GE(most[3], 1) << *b_most;
}

// The "marks" lines of a player's standard output since its n-th "connected" line (1 the first).
std::vector<nlohmann::json> marks_since_connect(const PlayerProcess& p, std::size_t n) {
  std::vector<nlohmann::json> out;
  std::size_t connected = 0;
  for (const auto& line : p.out_lines()) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    const std::string name = j.value("event", "");
    if (name == "connected") ++connected;
    else if (name == "marks" && connected >= n) out.push_back(std::move(j));
  }
  return out;
}

// A view change restarts the stream: the new stream's coach hears the roster again, so the
// player still knows itself and may still draw.
TEST(CoachEngine, AfterTheStreamRestartsTheRosterComesAgain) {
  std::signal(SIGPIPE, SIG_IGN);
  x_session_t host_x{{.width = host_width, .height = host_height, .window_manager = false}};
  ASSERT_TRUE(host_x.ok()) << host_x.error();
  ASSERT_EQ(host_x.run({"xsetroot", "-solid", "#808080"}).status, 0);
  x_session_t ax{{.width = 1920, .height = 1080}};
  ASSERT_TRUE(ax.ok()) << ax.error();
  Engine engine{host_x.display()};
  ASSERT_TRUE(engine.started) << engine.host->output();

  PlayerProcess a({engine.args(engine.a_id, "Ashgrove"), debug_env(ax.display()), {}});
  ASSERT_TRUE(a.wait_for_out("\"connected\"", 120s)) << a.out() << a.err() << engine.host->output();
  const auto knows_itself = [](const nlohmann::json& m) {
    const auto* me = person(m, "Ashgrove");
    return m.value("available", false) && m.value("can_draw", false) && me && me->value("you", false);
  };
  const auto first = [&] {
    for (const auto& m : marks_since_connect(a, 1))
      if (knows_itself(m)) return true;
    return false;
  };
  for (auto end = std::chrono::steady_clock::now() + 60s; !first() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(first()) << a.out() << coach_text(a);

  a.write_stdin("view toggle\n");
  const auto restarted = [&] { return kp_test::events(a, "connected").size() >= 2; };
  for (auto end = std::chrono::steady_clock::now() + 120s; !restarted() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(restarted()) << a.out() << a.err();
  EXPECT_EQ(kp_test::events(a, "connected")[1].value("view", ""), "fill") << a.out();
  const auto again = [&] {
    for (const auto& m : marks_since_connect(a, 2))
      if (knows_itself(m)) return true;
    return false;
  };
  for (auto end = std::chrono::steady_clock::now() + 30s; !again() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(again()) << a.out() << coach_text(a);

  a.write_stdin("quit\n");
  EXPECT_EQ(a.wait(30s), 0) << a.err();
}

// A player that joins while another one's stroke is open sees that stroke: the host hands a
// joining player every current mark as it joins, before the new stream's coach has started.
TEST(CoachEngine, APlayerThatJoinsLateSeesTheMarksAlreadyThere) {
  std::signal(SIGPIPE, SIG_IGN);
  desktops_t desktops;
  ASSERT_EQ(desktops.error(), "");
  x_session_t& host_x = desktops.host_x;
  x_session_t& ax = desktops.ax;
  x_session_t& bx = desktops.bx;

  Engine engine{host_x.display()};
  ASSERT_TRUE(engine.started) << engine.host->output();

  PlayerProcess a({engine.args(engine.a_id, "Ashgrove"), debug_env(ax.display()), {}});
  ASSERT_TRUE(a.wait_for_out("\"connected\"", 120s)) << a.out() << a.err() << engine.host->output();
  const auto a_marks = wait_marks(a, [](const nlohmann::json& m) {
    const auto* me = person(m, "Ashgrove");
    return m.value("available", false) && me && me->value("you", false);
  });
  ASSERT_TRUE(a_marks) << a.out() << coach_text(a);
  const std::uint32_t a_colour = colour_of(*person(*a_marks, "Ashgrove"));
  a.write_stdin("marks draw\n");
  ASSERT_TRUE(wait_marks(a, [](const nlohmann::json& m) { return m.value("tool", "") == "draw"; }, 30s)) << a.out();

  // A draws a stroke and keeps it open, holding the button.
  const std::string aw = player_window(ax);
  ASSERT_FALSE(aw.empty());
  const auto a_shot = screenshot(ax.display(), aw);
  ASSERT_TRUE(a_shot);
  const frame_rect_t a_frame = frame_rect(a_shot->width, a_shot->height, false);
  press_and_draw(ax, aw, a_frame);
  const auto pressed = std::chrono::steady_clock::now();
  // From then on A's pen moves a pixel at the stroke's end now and then, so that its points
  // reach the host, and far fewer than a stroke holds: the host closes an open stroke that
  // gains no point for 5 s, and B's start alone can take longer than that on a busy machine.
  // A player that missed the stroke's start as it joined drops the pieces that follow and
  // shows none of it.
  std::jthread keep_drawing([&, end = at(a_frame, 0.6, 0.5)](std::stop_token stop) {
    for (bool wiggle = true; !stop.stop_requested(); wiggle = !wiggle) {
      mouse_to(ax, aw, {end.x, end.y + (wiggle ? 1 : 0)});
      std::this_thread::sleep_for(300ms);
    }
  });
  // A's own window shows the stroke: the host has had time to take it in.
  ASSERT_TRUE(wait_shot(ax, aw, [&](const shot_t& s) {
    const frame_rect_t r = frame_rect(s.width, s.height, false);
    return shows_line(s, a_colour, place(r, 0.4, 0.5), place(r, 0.6, 0.5));
  })) << coach_text(a);

  // B joins only now.
  PlayerProcess b({engine.args(engine.b_id, "Bracken"), debug_env(bx.display()), {}});
  ASSERT_TRUE(b.wait_for_out("\"connected\"", 120s)) << b.out() << b.err() << engine.host->output();
  const auto joined = std::chrono::steady_clock::now() - pressed;
  const std::string bw = player_window(bx);
  ASSERT_FALSE(bw.empty());
  const bool b_shows = wait_shot(bx, bw,
                                 [&](const shot_t& s) {
                                   const frame_rect_t r = frame_rect(s.width, s.height, false);
                                   return shows_line(s, a_colour, place(r, 0.4, 0.5), place(r, 0.6, 0.5));
                                 },
                                 60s);
  // What B's window shows of A's colour, on the stroke's line and anywhere, for a failure's
  // message; the players' counts of the marks they sent and received follow their end.
  std::string seen = "no screenshot of B's window";
  if (const auto s = screenshot(bx.display(), bw)) {
    const frame_rect_t r = frame_rect(s->width, s->height, false);
    const spot_t from = place(r, 0.4, 0.5), end = place(r, 0.6, 0.5);
    seen = "B's window " + std::to_string(s->width) + "x" + std::to_string(s->height) + ": A's colour on the line " +
           std::to_string(count(*s, a_colour, from.x, from.y - 3, end.x, end.y + 4)) + ", anywhere " +
           std::to_string(count(*s, a_colour, 0, 0, s->width, s->height));
  }

  keep_drawing = {};
  ax.xdotool({"mouseup", "1"});
  a.write_stdin("quit\n");
  b.write_stdin("quit\n");
  EXPECT_EQ(a.wait(30s), 0) << a.err();
  EXPECT_EQ(b.wait(30s), 0) << b.err();
  EXPECT_TRUE(b_shows) << "B connected "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(joined).count()
                       << " ms after A's stroke began; " << seen << "\nB:\n"
                       << coach_text(b) << "A:\n"
                       << coach_text(a) << b.err() << engine.host->output();
}

} // namespace coach_engine_test
