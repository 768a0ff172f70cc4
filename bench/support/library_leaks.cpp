// The leak checker's list for the benchmarks that paint and open windows: the libraries' own
// list, and what Qt Quick and the Vulkan and GL drivers of the classic player's renderers keep
// for the life of the process. An object of its own, linked whole, so that the checker finds it.

#if defined(__SANITIZE_ADDRESS__)

#include <string>

#include "library_leaks/library_leaks.h"

extern "C" const char* __lsan_default_suppressions() {
  // Never destroyed: the checker reads it after the static destructors have run.
  static const std::string* const list =
      new std::string(std::string(tf::library_leak_suppressions) +
                      "leak:libQt6Quick.so\nleak:libvulkan_lvp.so\nleak:libglapi.so\nleak:libgallium\n");
  return list->c_str();
}

#endif
