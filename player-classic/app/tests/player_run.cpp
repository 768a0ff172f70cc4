#include "player_run.h"

#include "engine_host.h"
#include "x_session.h"

#include <chrono>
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
             {"PULSE_SERVER", soundServer}};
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

} // namespace tp_test
