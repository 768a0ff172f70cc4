// kestrove-player: the player the desktop app starts for a stream.

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "entry.h"
#include "kp_app/text.h"
#include "kp_tools/session_tools.h"

int main(int argc, char** argv) {
  // A closed standard output or socket gives a write error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(kestrove_player::text::utf8_lossy(argv[i]));
  const int code = kestrove_player::run_program(arguments);
  kestrove_player::session_tools::remove_edit_files();
  // Not fflush(nullptr): that would wait for standard input's lock, which the reader holds.
  std::fflush(stdout);
  std::fflush(stderr);
  // Background threads are never joined; the process ends with them.
  ::_exit(code);
}
