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

// What the command line asks for before anything starts: the app itself, its usage, or
// nothing at all because an option is unknown.
enum class StartAction { run, usage, refused };
struct StartCheck {
  StartAction action = StartAction::run;
  // The usage text, or the one line that says which option was refused.
  std::string text;
};
// The exit status of a refused command line.
inline constexpr int refused_status = 2;

// `args`: the program path first. An argument after it that begins with "-" is an option:
// "--background" runs, "--help" and "-h" ask for the usage, any other is refused. Other
// arguments (a link, or anything the app ignores) run.
StartCheck check_start_arguments(const std::vector<std::string>& args);

// Answers "--help" on standard output (status 0) and a refused option on standard error
// (status 2); none when the app is to start. Writes no file or folder.
std::optional<int> answer_command_line(const std::vector<std::string>& args);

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
