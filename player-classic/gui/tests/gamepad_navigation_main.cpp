// The gamepad navigation tests: one private X server for the whole process, a Qt GUI
// application on it (so windows really take the keyboard focus) and a private home made fresh
// for each process.

#include "path.h"
#include "support.h"
#include "tlsexit.h"
#include "x_session.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The X client libraries, the D-Bus connection SDL makes and Qt Quick's caches keep data they
// never free; those allocations are the libraries', not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libX11.so\nleak:libxcb\nleak:libdbus-1.so\nleak:libSDL2-2.0.so\n"
         "leak:libQt6Quick.so\nleak:libQt6XcbQpa.so\nleak:libfontconfig\nleak:libGLX_mesa.so\n"
         "leak:libgallium\nleak:swrast_dri.so\nleak:libLLVM\nleak:libglapi.so\n";
}
#endif

// Mesa's drivers are unloaded while the process ends, before the leak checker runs: what they
// still held would count as leaked, with no name to suppress it by. Here no library is ever
// unloaded.
extern "C" int dlclose(void*) { return 0; }

int main(int argc, char** argv) {
  keepTlsStateUntilProcessEnd();
  testing::InitGoogleTest(&argc, argv);
  // Listing the cases needs neither the application nor its display.
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }

  tp_test::usePrivateHome();
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_GAMECONTROLLERCONFIG");
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  tf::testsupport::x_session_t x({.width = 1024, .height = 768, .window_manager = false});
  if (!x.ok()) {
    std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
    return 1;
  }
  x.use_as_default();

  QCoreApplication::setOrganizationName(QStringLiteral("Tallowfen"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("tallowfen.invalid"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player"));
  QGuiApplication app(argc, argv);
  Path::initialize(false);
  return RUN_ALL_TESTS();
}
