// A sanitized test program's leak check runs after its last exit handler, and the tracer that
// stops the threads to read their stacks can itself crash then ("Tracer caught signal"): the
// process then ends with the checker's failure, whatever its cases said. Past such a crash the
// program's own exit status stands, with a note; the players' test rigs take a spawned player's
// final line the same way. Whatever a sanitizer reported (a leak, an error) keeps its failure.
//
// Linked into every test program as an object, so that its initialiser always runs.

#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Set once exit() reached this module's handler, which runs after every handler installed
// later and before the leak check, installed by the runtime before anything else.
std::atomic<bool> g_exiting{false};
std::atomic<int> g_exit_status{0};
// Set by every report the sanitizers summarise: a leak, an address or undefined-behaviour error.
std::atomic<bool> g_reported{false};

void write_all(const char* text)
{
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t wrote = ::write(STDERR_FILENO, text, left);
    if (wrote <= 0) {
      return;
    }
    text += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

void remember_exit(int status, void*)
{
  g_exit_status.store(status);
  g_exiting.store(true);
}

void on_sanitizer_death()
{
  if (!g_exiting.load() || g_reported.load()) {
    return;
  }
  const int status = g_exit_status.load();
  char note[160];
  std::snprintf(note, sizeof note,
                "note: the leak checker crashed at the program's end; its exit status %d stands\n", status);
  std::fflush(nullptr);
  write_all(note);
  ::_exit(status);
}

struct install_t {
  install_t()
  {
    ::on_exit(remember_exit, nullptr);
    __sanitizer_set_death_callback(on_sanitizer_death);
  }
};

const install_t g_install;

} // namespace

// The runtime calls this with the summary line of each report it makes; the line is still
// printed as the runtime's own does.
extern "C" void __sanitizer_report_error_summary(const char* error_summary)
{
  g_reported.store(true);
  write_all(error_summary);
  write_all("\n");
}

// A program that runs the leak check itself before it returns (while worker threads of
// libraries still wait, say) gets the same cover: its status stands past a crashed tracer.
extern "C" void tf_leak_check_at_end(int status)
{
  remember_exit(status, nullptr);
  __lsan_do_leak_check();
}
