// Takes every base port it is given until none is left and prints them, a line each: the other
// test process of the free-port test.
#include <cstdio>
#include <stdexcept>

#include "child_process.h"

int main() {
  for (;;) {
    try {
      std::printf("%d\n", test::free_base_port());
    } catch (const std::runtime_error&) {
      return 0;
    }
  }
}
