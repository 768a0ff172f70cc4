// Prints what a fresh process reads as its lock limit, and the notice the memory decision
// builds from it for 60 s of the standard quality on a 1080p60 display (16 KiB pages). With
// the argument "again" it then lowers its own lock limit and prints the limit once more.

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "rewind/rewind_choose.h"
#include "rewind/rewind_plans.h"

int main(int argc, char** argv) {
  using namespace rewind_track;
  choose_input_t input;
  input.hardware = true;
  input.system_limit_bytes = system_limit_bytes();
  input.source = {1920, 1080, 60};
  input.page_bytes = 16384;
  std::printf("%llu\n%s\n", static_cast<unsigned long long>(input.system_limit_bytes),
              choose(input).notice.c_str());
  if (argc > 1 && std::strcmp(argv[1], "again") == 0) {
    const rlimit lower{1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_MEMLOCK, &lower) != 0) {
      std::perror("setrlimit");
      return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(system_limit_bytes()));
  }
  return 0;
}
