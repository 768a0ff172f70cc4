// The system facts' tests: a Qt core application for the queued decoder results, a private
// home made fresh for each process, and SDL's log lines caught for the checks. The tests
// that need displays start their own X server.

#include "path.h"
#include "system_properties_log.h"
#include "support.h"
#include "tlsexit.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The X, GL and Vulkan drivers keep per-process data that they never free.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa.so\nleak:libgallium\nleak:swrast_dri.so\nleak:libX11.so\nleak:libdbus-1."
         "so\n"
         "leak:libLLVM\nleak:libglapi.so\nleak:libvulkan_lvp.so\nleak:libSDL2-2.0.so\n";
}
#endif

namespace {

std::mutex g_Mutex;
std::vector<std::string> g_Lines;

void SDLCALL output(void*, int, SDL_LogPriority, const char* message) {
  std::lock_guard lock{g_Mutex};
  g_Lines.emplace_back(message);
}

} // namespace

namespace sysprops_test {

void clearLog() {
  std::lock_guard lock{g_Mutex};
  g_Lines.clear();
}

std::vector<std::string> logLines() {
  std::lock_guard lock{g_Mutex};
  return g_Lines;
}

bool logContains(const std::string& text) {
  std::lock_guard lock{g_Mutex};
  for (const std::string& line : g_Lines) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

} // namespace sysprops_test

int main(int argc, char** argv) {
  keepTlsStateUntilProcessEnd();
  testing::InitGoogleTest(&argc, argv);

  tp_test::usePrivateHome();
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_GAMECONTROLLERCONFIG");
  unsetenv("HAS_DESKTOP_ENVIRONMENT");

  QCoreApplication::setOrganizationName(QStringLiteral("Tallowfen"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("tallowfen.invalid"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player"));
  QCoreApplication app(argc, argv);
  Path::initialize(false);
  // SDL unloads the drivers when its video ends; kept loaded, their leftovers at exit can be
  // told apart from ours by name.
  dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
  dlopen("/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  SDL_LogSetAllPriority(SDL_LOG_PRIORITY_INFO);
  SDL_LogSetOutputFunction(output, nullptr);

  const int result = RUN_ALL_TESTS();
  return result;
}
