#pragma once
// Whose sound the engine streams: all of it, one app's process tree, or all but some apps;
// and how that choice reads for the user. Works on a snapshot of processes and audio
// sessions from the platform layer. Here single processes cannot be captured, so the
// current plan is always all audio; make_plan still holds for any inputs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platf {

struct process_entry_t {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;       // 0 when none
  std::string name;             // executable file name
  std::uint64_t start_time = 0; // 0 when unknown; later start is larger
};

struct audio_session_entry_t {
  std::uint32_t pid = 0;
  bool active = false;
  std::string name;
};

// This platform captures no single process: false, and empty snapshots.
bool process_loopback_supported();
std::vector<process_entry_t> list_processes();
std::vector<audio_session_entry_t> list_audio_sessions();

} // namespace platf

namespace audio_source {

enum mode_e : std::int32_t { MODE_AUTO = 0, MODE_SYSTEM = 1, MODE_APP = 2, MODE_EXCLUDE = 3 };

enum kind_e : std::int32_t {
  KIND_ALL = 0,
  KIND_TREE = 1,
  KIND_ALL_EXCEPT = 2,
  KIND_TREES = 3,
  KIND_NOTHING = 4,
};

struct inputs_t {
  std::int32_t mode = MODE_AUTO;
  std::string app;
  std::vector<std::string> exclude;
  std::optional<std::uint32_t> shared_window;
  std::vector<platf::process_entry_t> processes;
  std::vector<platf::audio_session_entry_t> sessions;
  std::uint32_t self_pid = 0;
  bool renderer_running = false;
  bool loopback_supported = false;
};

struct plan_t {
  std::int32_t kind = KIND_ALL;
  std::vector<std::uint32_t> pids; // ascending root process ids
  std::string label;
};

struct app_entry_t {
  std::string exe;
  bool playing = false;
  bool excluded = false;
};

std::int32_t parse_mode(std::string_view text);
plan_t make_plan(const inputs_t& inputs);
plan_t current_plan();

void set_shared_window(std::optional<std::uint32_t> pid);
std::optional<std::uint32_t> shared_window_pid();

std::uint32_t app_root(const std::vector<platf::process_entry_t>& processes, std::uint32_t pid);
bool in_tree(const std::vector<platf::process_entry_t>& processes, std::uint32_t pid,
             std::uint32_t root);
std::vector<app_entry_t> list_apps(const std::vector<platf::process_entry_t>& processes,
                                   const std::vector<platf::audio_session_entry_t>& sessions,
                                   const std::vector<std::string>& chosen, std::uint32_t self_pid);
std::vector<app_entry_t> current_apps();

bool valid_exe(std::string_view name);
std::string encode_list(const std::vector<std::string>& names);

} // namespace audio_source
