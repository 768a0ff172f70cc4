#include "tools_rig.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kp_tools_test {

std::uint32_t Shot::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height)
    return 0;
  return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
}

namespace {
// A window that is not mapped (yet, or any more) fails its screenshot rather than the test.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}
} // namespace

std::optional<Shot> screenshot(const std::string& display_name, const std::string& window) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr)
    return std::nullopt;
  // Errors are ignored only while these calls run: a toolkit in the process keeps its handler.
  XSync(display, False);
  const auto previous = XSetErrorHandler(ignore_x_error);
  std::optional<Shot> shot;
  XWindowAttributes attributes{};
  const auto id = static_cast<::Window>(std::stoul(window));
  int left = 0, top = 0;
  ::Window child = 0;
  if (XGetWindowAttributes(display, id, &attributes) && attributes.width > 0 &&
      attributes.height > 0 &&
      XTranslateCoordinates(display, id, attributes.root, 0, 0, &left, &top, &child)) {
    // Only the part on the screen can be read; a frame can push the window's edge past it, and
    // what lies beyond reads as black.
    const int x0 = std::max(0, -left), y0 = std::max(0, -top);
    const int x1 = std::min(attributes.width, WidthOfScreen(attributes.screen) - left);
    const int y1 = std::min(attributes.height, HeightOfScreen(attributes.screen) - top);
    if (x1 > x0 && y1 > y0) {
      if (XImage* image = XGetImage(display, id, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0),
                                    AllPlanes, ZPixmap)) {
        Shot s{attributes.width, attributes.height, {}};
        s.pixels.assign(std::size_t(s.width) * std::size_t(s.height), 0);
        const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
        for (int y = 0; y < y1 - y0; ++y) {
          const char* row = image->data + std::ptrdiff_t(y) * image->bytes_per_line;
          for (int x = 0; x < x1 - x0; ++x) {
            std::uint32_t value = 0;
            if (direct)
              std::memcpy(&value, row + std::ptrdiff_t(x) * 4, 4);
            else
              value = static_cast<std::uint32_t>(XGetPixel(image, x, y));
            s.pixels[std::size_t(y + y0) * std::size_t(s.width) + std::size_t(x + x0)] =
                value & 0xFFFFFF;
          }
        }
        XDestroyImage(image);
        shot = std::move(s);
      }
    }
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return shot;
}

bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

int count(const Shot& s, std::uint32_t colour, int x0, int y0, int x1, int y1, int tolerance) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      n += near(s.at(x, y), colour, tolerance) ? 1 : 0;
  return n;
}

int changed(const Shot& a, const Shot& b, int x0, int y0, int x1, int y1, int tolerance) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      n += near(a.at(x, y), b.at(x, y), tolerance) ? 0 : 1;
  return n;
}

int accent(const Shot& s, int x0, int y0, int x1, int y1) {
  return count(s, 0xB7B5FF, x0, y0, x1, y1) + count(s, 0x5548A5, x0, y0, x1, y1);
}

bool shows_picture(const Shot& s) {
  const int cx = s.width / 2, cy = s.height / 2;
  return count(s, 0x808080, cx - 20, cy - 20, cx + 20, cy + 20, 16) >= 1500;
}

bool shows_tools_tab(const Shot& s) {
  const int cx = s.width / 2, h = s.height;
  return shows_picture(s) &&
         count(s, 0x808080, cx - 50, h - 50, cx + 50, h - 26, 16) <= 100 * 24 / 5;
}

Card card_of(int window_width) {
  Card c;
  c.w = std::min(window_width - 24, 304);
  c.x = window_width - 16 - c.w;
  return c;
}

Rig::Rig(RigOptions options)
    // The player's desktop is larger than its window with the frame around it, so the whole
    // window can be read back.
    : options_(std::move(options)),
      host_x_({.width = options_.host_width, .height = options_.host_height, .window_manager = false}),
      x_({.width = options_.player_width, .height = options_.player_height}) {
  for (auto* x : {&host_x_, &x_})
    if (!x->ok()) {
      error_ = x->error();
      return;
    }
  if (!pulse_.ok()) {
    error_ = pulse_.error();
    return;
  }
  // The engine's sound server is its own: it inherits this one, the players get theirs.
  pulse_.use_as_default();
  tone_ = pulse_.play_tone(440, 600.0, 0.4);
  if (host_x_.run({"xsetroot", "-solid", "#808080"}).status != 0) {
    error_ = "xsetroot failed on the host's desktop";
    return;
  }
  host_x_.xdotool({"mousemove", std::to_string(options_.host_width - 1), std::to_string(options_.host_height - 1)});
  if (options_.record_host_input) {
    // Without a window manager the window lies at the top left; 20 more each way than the
    // screen covers all of it, wherever the host's pointer goes.
    recorder_.emplace(host_x_.display(), options_.host_width + 20, options_.host_height + 20, 0x808080);
    if (!recorder_->ok()) {
      error_ = "the recorder did not show on the host's desktop";
      return;
    }
  }
  if (options_.clock) {
    clock_.emplace(host_x_.display(), options_.host_width, options_.host_height);
    if (!clock_->ok()) {
      error_ = "the clock did not show on the host's desktop";
      return;
    }
  }
  home_ = tmp_.path() / "home";
  identity_ = tmp_.path() / "data" / "player" / "identity";
  cert_ = tmp_.path() / "host.pem";
  fs::create_directories(home_);
  // The desktop names a videos folder of its own, where clips go.
  fs::create_directories(home_ / ".config");
  kp_test::write_file(home_ / ".config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    host_.emplace(TF_ENGINE_PATH);
    host_->set_display(host_x_.display());
    for (const auto& option : options_.engine_options)
      host_->add_option(option);
    host_->pair_client("player");
    started = host_->start() && host_->hold_lease();
  }
  if (!started) {
    error_ = "the engine did not start:\n" + host_->output();
    return;
  }
  fs::create_directories(identity_);
  fs::copy_file(host_->client_cert(), identity_ / "client.pem");
  fs::copy_file(host_->client_key(), identity_ / "client.key");
  kp_test::write_file(identity_ / "uniqueid.txt", "0123456789ABCDEF\n");
  kp_test::write_file(cert_, host_->server_cert_pem());
}

Rig::~Rig() {
  if (tone_ > 0)
    pulse_.stop(tone_);
}

std::vector<std::string> Rig::args(const std::vector<std::string>& extra) const {
  std::vector<std::string> a = {
      "stream", "--host", "127.0.0.1", "--https-port", std::to_string(host_->https_port()),
      "--http-port", std::to_string(host_->http_port()), "--identity-dir", identity_.string(),
      "--server-cert", cert_.string(), "--name", "Den", "--codec", "h264",
      "--resolution", options_.resolution, "--fps", options_.fps, "--windowed"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

std::vector<std::string> Rig::env(const std::vector<std::string>& extra) const {
  auto e = kp_test::user_env(x_.display());
  e.push_back("HOME=" + home_.string());
  e.push_back("XDG_CONFIG_HOME=" + (home_ / ".config").string());
  e.insert(e.end(), extra.begin(), extra.end());
  return e;
}

nlohmann::json Rig::api(const std::string& method, const std::string& path) const {
  test::temp_dir_t dir;
  const auto body = dir.path() / "body";
  const auto token = test::read_text(host_->appdata() / "app_token");
  test::child_process_t curl{
      "/usr/bin/curl",
      {"-s", "-k", "--max-time", "60", "-X", method, "-H", "X-Tallowfen-App-Token: " + token, "-o",
       body.string(), "https://127.0.0.1:" + std::to_string(host_->local_api_port()) + path},
      {},
      dir.path() / "out"};
  if (curl.wait(90s) != 0 || !fs::exists(body))
    return nullptr;
  return nlohmann::json::parse(test::read_text(body), nullptr, false);
}

bool Rig::wait_recorded(std::chrono::milliseconds length, std::chrono::seconds timeout) {
  for (const auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end;) {
    const auto list = api("GET", "/api/tallowfen/clips");
    if (list.is_object() &&
        list.value("available_ms", std::uint64_t{0}) >= std::uint64_t(length.count()))
      return true;
    std::this_thread::sleep_for(250ms);
  }
  return false;
}

std::string focused_window(const tf::testsupport::x_session_t& x) {
  for (int i = 0; i < 600; ++i) {
    const std::string ids = x.xdotool({"search", "--onlyvisible", "--name", "."}).output;
    if (!ids.empty()) {
      const std::string id = ids.substr(0, ids.find('\n'));
      x.xdotool({"windowactivate", "--sync", id});
      return id;
    }
    std::this_thread::sleep_for(100ms);
  }
  return "";
}

void key(const tf::testsupport::x_session_t& x, const std::string& keys) {
  x.xdotool({"key", "--clearmodifiers", keys});
}

bool wait_shot(const tf::testsupport::x_session_t& x, const std::string& window,
               const std::function<bool(const Shot&)>& pred, std::chrono::milliseconds timeout,
               const std::function<void()>& between) {
  for (const auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end;) {
    const auto s = screenshot(x.display(), window);
    if (s && pred(*s))
      return true;
    if (between)
      between();
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool open_bar(const tf::testsupport::x_session_t& x, const std::string& window,
              std::chrono::milliseconds timeout) {
  const auto before = screenshot(x.display(), window);
  if (!before)
    return false;
  const int cx = before->width / 2, h = before->height;
  key(x, "ctrl+alt+shift+t");
  return wait_shot(
      x, window,
      [&](const Shot& s) {
        return changed(*before, s, cx - 60, h - 72, cx + 60, h - 63) >= 120 * 9 * 8 / 10;
      },
      timeout);
}

bool shows_card(const Shot& s) {
  const Card card = card_of(s.width);
  const int area = (card.w - 40) * 32;
  return count(s, 0x808080, card.x + 20, card.y + 8, card.x + card.w - 20, card.y + 40, 16) <
         area / 2;
}

bool clip_until(const tf::testsupport::x_session_t& x, const std::string& window,
                const std::string& then, const std::function<bool()>& done,
                std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  key(x, "ctrl+alt+shift+c");
  auto seen_at = std::chrono::steady_clock::now();
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now > end)
      return false;
    if (const auto s = screenshot(x.display(), window); s && shows_card(*s)) {
      seen_at = now;
    } else if (now - seen_at > 5s) {
      key(x, "ctrl+alt+shift+c");
      seen_at = now;
    }
    if (!then.empty())
      key(x, then);
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

long probe_ms(const fs::path& file) {
  test::temp_dir_t dir;
  test::child_process_t probe{"/usr/bin/ffprobe",
                              {"-v", "error", "-show_entries", "format=duration", "-of",
                               "default=noprint_wrappers=1:nokey=1", file.string()},
                              {},
                              dir.path() / "out"};
  if (probe.wait(60s) != 0)
    return -1;
  const auto text = probe.output();
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? -1 : static_cast<long>(seconds * 1000.0 + 0.5);
}

long first_key_gap_ms(const fs::path& file) {
  test::temp_dir_t dir;
  test::child_process_t probe{"/usr/bin/ffprobe",
                              {"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries",
                               "frame=pts_time", "-of", "csv=p=0", "-read_intervals", "%+#2", file.string()},
                              {},
                              dir.path() / "out"};
  if (probe.wait(60s) != 0)
    return -1;
  std::istringstream lines{probe.output()};
  std::vector<double> times;
  for (std::string line; std::getline(lines, line) && times.size() < 2;) {
    char* end = nullptr;
    const double t = std::strtod(line.c_str(), &end);
    if (end != line.c_str())
      times.push_back(t);
  }
  return times.size() == 2 ? static_cast<long>((times[1] - times[0]) * 1000.0 + 0.5) : -1;
}

std::vector<nlohmann::ordered_json> clip_lines(const kp_test::PlayerProcess& p) {
  std::vector<nlohmann::ordered_json> out;
  for (const auto& line : p.out_lines()) {
    auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == "clip")
      out.push_back(std::move(j));
  }
  return out;
}

std::string tail(const std::string& text, std::size_t lines) {
  std::size_t at = text.size();
  for (std::size_t n = 0; at > 0 && n <= lines; ++n) {
    const auto nl = text.rfind('\n', at - 1);
    if (nl == std::string::npos)
      return text;
    at = nl;
  }
  return text.substr(at);
}

std::string diagnostics(const kp_test::PlayerProcess& p, Rig& rig) {
  return "stdout:\n" + p.out() + "\nstderr:\n" + p.err() + "\nengine:\n" + tail(rig.host().output());
}

std::vector<nlohmann::json> player_clips(const Rig& rig) {
  std::vector<nlohmann::json> out;
  const auto list = rig.api("GET", "/api/tallowfen/clips");
  if (list.is_object() && list["clips"].is_array())
    for (const auto& clip : list["clips"])
      if (clip.value("requester", "") == "player")
        out.push_back(clip);
  return out;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> err_lines(const kp_test::PlayerProcess& p, const std::string& head) {
  std::vector<std::string> lines;
  std::istringstream in(p.err());
  for (std::string line; std::getline(in, line);)
    if (line.rfind(head, 0) == 0)
      lines.push_back(line);
  return lines;
}

} // namespace kp_tools_test
