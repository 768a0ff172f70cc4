// A fresh process for the locked-memory tests: prints the soft locked-memory limit, locks a
// buffer of the size given, and prints the limit again, whether it locked, and the count.
#include "rewind/rewind_locked.h"

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

namespace {

long long soft_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
    return -1;
  }
  return limit.rlim_cur == RLIM_INFINITY ? -2 : static_cast<long long>(limit.rlim_cur);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BYTES\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') {
    std::fprintf(stderr, "not a byte count: %s\n", argv[1]);
    return 2;
  }
  std::printf("soft_before %lld\n", soft_limit());
  rewind_track::secure_buffer_t buffer;
  const bool locked = buffer.reserve(bytes);
  std::printf("soft_after %lld\nlocked %d\ncount %llu\n", soft_limit(), locked ? 1 : 0,
              static_cast<unsigned long long>(rewind_track::locked_bytes()));
  return 0;
}
