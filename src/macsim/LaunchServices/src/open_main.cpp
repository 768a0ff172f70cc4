// open URL: hands the URL to the desktop's opener (xdg-open). Exits non-zero when there is
// no opener or it cannot be started; otherwise the opener's own exit status stands.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: open URL\n");
    return 2;
  }
  char* opener_argv[] = {const_cast<char*>("xdg-open"), argv[1], nullptr};
  ::execvp("xdg-open", opener_argv);
  std::fprintf(stderr, "open: cannot start xdg-open: %s\n", std::strerror(errno));
  return 1;
}
