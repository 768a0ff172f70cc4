#include "player_run.h"

#include "engine_host.h"

#include <chrono>
#include <filesystem>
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

Env playerEnv(const std::string& home, const std::string& display)
{
  return {{"HOME", home},
          {"XDG_CONFIG_HOME", home + "/.config"},
          {"XDG_CACHE_HOME", home + "/.cache"},
          {"XDG_RUNTIME_DIR", ""},
          {"DISPLAY", display},
          {"WAYLAND_DISPLAY", ""},
          {"QT_QPA_PLATFORM", "offscreen"},
          {"TALLOWFEN_PLAYER_SCREEN", "1920x1080@60"},
          // Where the SDL renderer draws, it presents through X itself: SDL's texture
          // framebuffer would bring up Mesa's software GL for the window and unload it again
          // before the process's leak check, which then cannot tell Mesa's own leftovers from
          // ours.
          {"SDL_FRAMEBUFFER_ACCELERATION", "0"},
          // The Vulkan renderer finds only a software device here and is turned away after
          // seconds of set-up; skipping it keeps the decoder's re-creation short.
          {"VULKAN_IS_SLOW", "1"},
          {"H264_DECODER_HINT", "h264"},
          {"HEVC_DECODER_HINT", "hevc"},
          {"SDL_AUDIODRIVER", "dummy"}};
}

Env userEnv(const std::string& home, const std::string& display, const std::string& soundServer)
{
  // The runtime folder a session manager makes: private to the user.
  const std::string runtime = home + "/.run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  // Variables that would pick a renderer, driver or back end are cleared, should the test
  // process itself have them: the player chooses as it does on a desktop.
  return {{"HOME", home},
          {"XDG_CONFIG_HOME", home + "/.config"},
          {"XDG_CACHE_HOME", home + "/.cache"},
          {"XDG_DATA_HOME", home + "/.local/share"},
          {"XDG_RUNTIME_DIR", runtime},
          {"DISPLAY", display},
          {"WAYLAND_DISPLAY", ""},
          {"PULSE_SERVER", soundServer},
          {"QT_QPA_PLATFORM", ""},
          {"SDL_AUDIODRIVER", ""},
          {"SDL_VIDEODRIVER", ""},
          {"SDL_RENDER_DRIVER", ""},
          {"VT_FORCE_METAL", ""},
          {"VULKAN_IS_SLOW", ""},
          {"LIBGL_ALWAYS_SOFTWARE", ""},
          {"PLVK_ALLOW_SOFTWARE", ""},
          {"TALLOWFEN_PLAYER_SCREEN", ""}};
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
