// Starts the stand-in's GL worker through a device, lets it go and ends, as a program probing
// renderers does. Its own leak suppressions replace the stand-in's, so whatever the worker
// leaves behind at exit shows as a leak and a failing exit status.
#include <Metal/Metal.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libLLVM\nleak:swrast_dri.so\n";
}
#endif

int main() {
  for (int i = 0; i < 2; ++i) {
    auto device = MTLCreateSystemDefaultDevice();
    if (!device) {
      std::fputs("no Metal device\n", stderr);
      return 2;
    }
  }
  return 0;
}
