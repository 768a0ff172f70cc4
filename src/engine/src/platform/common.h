#pragma once
// The platform layer's shared interface: what the rest of the engine asks of the operating
// system. Child processes are in platform/run_command.h so that Boost.Process stays out of
// this widely included header.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace platf {

// Base of the guards that the engine's start functions return; destroying one undoes
// what its start function did.
class deinit_t {
public:
  virtual ~deinit_t() = default;
};

// Scheduling classes for the engine's threads, lowest first.
enum class thread_priority_e : int {
  utility = 0,     // background work: the rewind encoder
  standard = 1,    // the default class
  responsive = 2,  // media broadcast, audio encode, capture loops
  interactive = 3, // control broadcast, display and audio capture
};

// Platform start-up check. Empty when screen capture is not allowed (two error lines are
// logged); the engine carries on and waits for the permission.
[[nodiscard]] std::unique_ptr<deinit_t> init();

// The engine's per-user data folder (not created here).
std::filesystem::path appdata();
std::filesystem::path get_xdg_restore_token_path();

// The running executable's full path; empty if it cannot be read.
std::filesystem::path executable_path();

// Opens the URL with the desktop's opener and lets it run on unattended.
void open_url(const std::string& url);

// Both act on the calling thread only.
void adjust_thread_priority(thread_priority_e priority);
void set_thread_name(std::string_view name);
// The full name last given to the calling thread (the system may keep a shortened copy).
const std::string& thread_name();

// Sleeps for pacing; a timer that reports false is unusable.
class high_precision_timer {
public:
  virtual ~high_precision_timer() = default;
  virtual void sleep_for(const std::chrono::nanoseconds& duration) = 0;
  virtual operator bool() = 0;
};
std::unique_ptr<high_precision_timer> create_high_precision_timer();

// Hooks that other platforms fill.
std::filesystem::path resolve_render_device();
void enable_mouse_keys();
void streaming_will_start();
void streaming_will_stop();

// True when the path is an existing folder that the process may read, write and search.
bool can_access_directory(const std::filesystem::path& path);

// Whether screen capture was found allowed by init; safe to read from any thread.
bool is_screen_capture_allowed();

} // namespace platf

namespace dyn {

using apiproc = void (*)();
using handle_t = void*;

// Opens the first of the libraries that loads; nullptr (and one error line) when none does.
handle_t handle(const std::vector<const char*>& libs);

// Fills each slot with its symbol (nullptr when missing). In strict mode every missing
// symbol is logged and makes the result -1; the remaining slots are still filled.
int load(handle_t handle, const std::vector<std::tuple<apiproc*, const char*>>& funcs,
         bool strict = true);

} // namespace dyn
