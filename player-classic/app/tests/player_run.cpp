#include "player_run.h"

#include "child_process.h"
#include "engine_host.h"
#include "x_session.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace tp_test {

void preparePlayerFolders(const std::string& cwd, const std::string& home)
{
  std::filesystem::create_directories(cwd);
  std::filesystem::create_directories(home);
  writeFile(cwd + "/portable.dat", "");
}

void pairPlayerIdentity(const test::engine_host_t& engine, const std::string& identity, const std::string& serverCert)
{
  std::filesystem::create_directories(identity);
  std::filesystem::copy_file(engine.client_cert(), identity + "/client.pem");
  std::filesystem::copy_file(engine.client_key(), identity + "/client.key");
  writeFile(serverCert, engine.server_cert_pem());
}

void pairOtherIdentity(const test::engine_host_t& engine, const std::string& name, const std::string& identity,
                       const std::string& serverCert)
{
  std::filesystem::create_directories(identity);
  std::filesystem::copy_file(engine.other_client_cert(name), identity + "/client.pem");
  std::filesystem::copy_file(engine.other_client_key(name), identity + "/client.key");
  writeFile(serverCert, engine.server_cert_pem());
}

std::vector<std::string> playerStreamArgs(const std::string& player, const test::engine_host_t& engine,
                                          const std::string& identity, const std::string& serverCert)
{
  return playerStreamArgs(player, engine, identity, serverCert, "--windowed");
}

std::vector<std::string> playerStreamArgs(const std::string& player, const test::engine_host_t& engine,
                                          const std::string& identity, const std::string& serverCert,
                                          const std::string& windowMode)
{
  std::vector<std::string> args = {player,         "stream",        "--host",         "127.0.0.1",
                                   "--https-port", std::to_string(engine.https_port()),
                                   "--http-port",  std::to_string(engine.http_port()),
                                   "--app",        "Desktop",       "--identity-dir", identity,
                                   "--server-cert", serverCert,     "--name",         "Test"};
  if (!windowMode.empty()) {
    args.push_back(windowMode);
  }
  args.insert(args.end(), {"--view", "auto", "--control-stdin", "--goal", "balanced", "--quality", "fixed", "--tier",
                           "720"});
  return args;
}

tf::testsupport::pulse_session_t& sharedSound()
{
  // One server for the whole test process: starting one takes a while, and each run of the
  // player makes its own streams on it.
  static tf::testsupport::pulse_session_t sound;
  return sound;
}

const std::string& sharedSessionBus()
{
  // A desktop session has a bus: without one, the libraries the player uses start their own
  // through dbus-launch, and that daemon outlives the test.
  struct bus_t {
    test::temp_dir_t dir;
    test::child_process_t daemon{"/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}, {},
                                 dir.path() / "bus.log"};
    std::string address;
    bus_t()
    {
      if (daemon.wait_for_output("\n", std::chrono::seconds{10})) {
        const std::string text = daemon.output();
        address = text.substr(0, text.find('\n'));
      }
    }
  };
  static bus_t bus;
  return bus.address;
}

Env userEnv(const std::string& home, const std::string& display)
{
  return userEnv(home, display, sharedSound().server());
}

Env userEnv(const std::string& home, const std::string& display, const std::string& soundServer)
{
  // The runtime folder a session manager makes: private to the user.
  const std::string runtime = home + "/.run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  Env env = {{"HOME", home},
             {"XDG_CONFIG_HOME", home + "/.config"},
             {"XDG_CACHE_HOME", home + "/.cache"},
             {"XDG_DATA_HOME", home + "/.local/share"},
             {"XDG_RUNTIME_DIR", runtime},
             {"DISPLAY", display},
             {"WAYLAND_DISPLAY", ""},
             {"PULSE_SERVER", soundServer},
             {"DBUS_SESSION_BUS_ADDRESS", sharedSessionBus()}};
  // Variables that would pick a renderer, driver, decoder or back end are cleared, should the
  // test process itself have them: the player chooses as it does on a desktop. A test about one
  // of them adds it after these.
  for (const char* name : {"QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "FORCE_QT_GLES", "SDL_AUDIODRIVER", "SDL_VIDEODRIVER",
                           "SDL_RENDER_DRIVER", "SDL_FRAMEBUFFER_ACCELERATION", "VT_FORCE_METAL", "VT_FORCE_INDIRECT",
                           "VULKAN_IS_SLOW", "GL_IS_SLOW", "LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER",
                           "MESA_LOADER_DRIVER_OVERRIDE", "PLVK_ALLOW_SOFTWARE", "H264_DECODER_HINT",
                           "HEVC_DECODER_HINT", "AV1_DECODER_HINT", "SEPARATE_TEST_DECODER", "DECODER_CAPS",
                           "GENHWACCEL_CAPS", "FW_AUDIO", "HAS_DESKTOP_ENVIRONMENT", "MATCH_DISPLAY_MODE_TO_VIDEO",
                           "TALLOWFEN_PLAYER_SCREEN"}) {
    env.emplace_back(name, "");
  }
  return env;
}

std::string streamWindow(const tf::testsupport::x_session_t& x, int pid)
{
  const auto found = x.xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
  if (found.status != 0) {
    return "";
  }
  std::string window;
  long bestArea = 0;
  std::istringstream ids(found.output);
  for (std::string id; std::getline(ids, id);) {
    int width = 0;
    int height = 0;
    const std::string geometry = x.xdotool({"getwindowgeometry", "--shell", id}).output;
    if (std::sscanf(geometry.c_str(), "WINDOW=%*d\nX=%*d\nY=%*d\nWIDTH=%d\nHEIGHT=%d", &width, &height) == 2 &&
        static_cast<long>(width) * height > bestArea) {
      bestArea = static_cast<long>(width) * height;
      window = id;
    }
  }
  return window;
}

std::vector<std::string> eventLines(const std::string& outFile, const std::string& event)
{
  RunResult r;
  r.out = readFile(outFile);
  std::vector<std::string> found;
  for (const std::string& line : r.lines()) {
    if (line.find("\"event\":\"" + event + "\"") != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

bool waitForEvents(const std::string& outFile, const std::string& event, size_t n, int timeoutMs)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (eventLines(outFile, event).size() >= n) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string playerLogs(const std::string& cwd)
{
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(cwd)) {
    if (entry.path().filename().string().rfind("TallowfenPlayer-", 0) == 0) {
      text += readFile(entry.path().string());
    }
  }
  return text;
}

std::vector<uint32_t> windowPixels(const tf::testsupport::x_session_t& x, const std::string& window, const std::string& dumpFile,
                                   int& width, int& height)
{
  std::vector<uint32_t> pixels;
  if (window.empty() || x.run({"xwd", "-silent", "-id", window, "-out", dumpFile}).status != 0) {
    return pixels;
  }
  // A big-endian header, the colour map, then Z-pixmap rows of 32-bit pixels in the dump's
  // byte order.
  const std::string bytes = tp_test::readFile(dumpFile);
  auto word = [&](size_t index) -> uint32_t {
    const size_t at = index * 4;
    if (at + 4 > bytes.size()) {
      return 0;
    }
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
  };
  const uint32_t headerSize = word(0);
  const uint32_t byteOrder = word(7);
  const uint32_t bitsPerPixel = word(11);
  const uint32_t bytesPerLine = word(12);
  const uint32_t colours = word(19);
  width = static_cast<int>(word(4));
  height = static_cast<int>(word(5));
  const size_t data = headerSize + static_cast<size_t>(colours) * 12;
  if (bitsPerPixel != 32 || width <= 0 || height <= 0 ||
      data + static_cast<size_t>(bytesPerLine) * height > bytes.size()) {
    return pixels;
  }
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + data + static_cast<size_t>(y) * bytesPerLine + x * 4);
      const uint32_t value = byteOrder == 0 ? (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]
                                            : (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
      pixels.push_back(value & 0xFFFFFF);
    }
  }
  return pixels;
}

double barPsnr(const std::vector<uint32_t>& shot, int width, int height)
{
  static const uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  double sum = 0;
  long count = 0;
  const int edge = width / 100 + 4;
  for (int y = 0; y < height * 2 / 3; y += 2) {
    for (int x = 0; x < width; x++) {
      const int band = x * 8 / width;
      if (x - band * width / 8 < edge || (band + 1) * width / 8 - x <= edge) {
        continue;
      }
      const uint32_t got = shot[static_cast<size_t>(y) * width + x];
      for (int shift : {16, 8, 0}) {
        const double d = static_cast<double>((got >> shift) & 0xFF) - ((bars[band] >> shift) & 0xFF);
        sum += d * d;
        count++;
      }
    }
  }
  const double mse = count == 0 ? 1e9 : sum / static_cast<double>(count);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::string localApi(const test::engine_host_t& engine, const std::string& path, const std::string& body)
{
  const std::string token = readFile((engine.appdata() / "app_token").string());
  std::vector<std::string> args = {"curl", "-sk", "--max-time", "60", "-H",
                                   "X-Tallowfen-App-Token: " + token.substr(0, token.find_last_not_of("\r\n") + 1)};
  if (!body.empty()) {
    args.insert(args.end(), {"-H", "Content-Type: application/json", "--data", body});
  }
  args.push_back("https://127.0.0.1:" + std::to_string(engine.local_api_port()) + path);
  RunOptions options;
  options.timeoutMs = 90000;
  return run(args, options).out;
}

} // namespace tp_test
