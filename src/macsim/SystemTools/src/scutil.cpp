// scutil stand-in: `scutil --get ComputerName` answers the host name, the computer's name
// here. Every other use fails with exit status 1 and a message.

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--get") == 0 && std::strcmp(argv[2], "ComputerName") == 0) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
      std::fputs("ComputerName: not set\n", stderr);
      return 1;
    }
    std::printf("%s\n", name);
    return 0;
  }
  std::fputs("usage: scutil --get ComputerName\n", stderr);
  return 1;
}
