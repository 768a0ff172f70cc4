// tallowfen-app: the desktop app.

#include "entry/entry.h"

#include "webshell/app.h"

int main() {
  entry::prepare_process();
  // Before the shell runs: a help request or a mistyped option must not start the app or
  // make any of its folders.
  if (const auto status = entry::answer_command_line(webshell::process_arguments())) {
    return *status;
  }
  entry::run();
}
