#pragma once
// The program's entry: its start options, the preparation of the process, and the
// application assembled from the shell, its plugins, schemes, handlers and set-up.

#include "webshell/app.h"

#include <optional>
#include <string>
#include <vector>

namespace entry {

struct StartOptions {
  // The first argument after the program path that begins with "tallowfen:" or "https://".
  std::optional<std::string> initial_link;
  // Some argument, the program path included, is exactly "--background".
  bool background = false;
};

// `args`: the program path first.
StartOptions read_start_options(const std::vector<std::string>& args);

// Before anything else: SIGPIPE is ignored (a write to a closed pipe fails instead of ending
// the process), closed standard descriptors are reopened on /dev/null, the main thread is
// named "main".
void prepare_process();

// Builds the application and runs its event loop; the process ends from inside it.
// "error while building Kestrove: <error>" and status 1 when building fails.
[[noreturn]] void run();

// The set-up step with the start options.
std::string setup(const webshell::App& app, const StartOptions& options);

} // namespace entry
