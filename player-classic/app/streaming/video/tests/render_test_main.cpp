// The renderer tests: a Qt core application (for the data files in the resources) and
// GoogleTest; the tests that draw start their own X server.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The X and GL drivers keep per-process data that they never free.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libGLX_mesa.so\nleak:libgallium\nleak:swrast_dri.so\nleak:libX11.so\nleak:libdbus-1."
         "so\n"
         "leak:libLLVM\nleak:libglapi.so\nleak:libvulkan_lvp.so\n"
         // SDL's own per-thread data on the GL worker of the Metal stand-in.
         "leak:libSDL2-2.0.so\n"
         // The font caches of the text painted over video.
         "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\n";
}

// From the leak-check object linked into every sanitized test program: past a crash of the
// checker's own tracer in this early check, the cases' status stands.
extern "C" __attribute__((weak)) void tf_leak_check_at_end(int status);
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  // SDL unloads the GL drivers and the Vulkan loader its driver when its video ends; kept loaded, their leftovers at exit can
  // be told apart from ours by name.
  dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
  dlopen("/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
  // Checked now, while the drivers' worker threads wait: at exit their handlers stop those
  // threads while the checker suspends every thread, and the checker crashed on one of them.
  if (tf_leak_check_at_end != nullptr) {
    tf_leak_check_at_end(status);
  } else {
    __lsan_do_leak_check();
  }
#endif
  return status;
}
