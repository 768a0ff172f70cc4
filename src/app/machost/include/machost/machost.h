#pragma once
// Hosting this computer with the engine in the app's own bundle. The bundle exists only when
// the app runs from "Contents/MacOS" of one; a build tree or a system install has none, and
// then this computer is not hosted by the app. The engine runs as this app's child while
// hosting is on; engines of the same path and the same user that this app did not start are
// stopped first.

#include <SystemTools/SystemTools.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace machost {

using clock_type = std::chrono::steady_clock;

// The bundle's "Contents" folder: two levels above the executable, when its folder is named
// "MacOS" and that folder's parent "Contents"; none otherwise.
std::optional<std::filesystem::path> bundle_contents(const std::filesystem::path& executable);
// Inside "Contents": the engine's executable and its property list.
std::filesystem::path engine_executable(const std::filesystem::path& contents);
std::filesystem::path engine_plist(const std::filesystem::path& contents);

// The system tools the gate and the launch-agent clean-up run, by their system paths.
struct Tools {
  std::filesystem::path plutil = macsim_system_tool("/usr/bin/plutil");
  std::filesystem::path sw_vers = macsim_system_tool("/usr/bin/sw_vers");
  std::filesystem::path launchctl = macsim_system_tool("/bin/launchctl");
};

// The clock a stop's grace is measured on, slept on between looks at the child (tests
// replace it).
struct StopClock {
  std::function<clock_type::time_point()> now;
  std::function<void(clock_type::duration)> sleep;
  static StopClock real();
};

// The engine started by this app.
struct Child {
  pid_t pid = -1;
};

struct HostingState {
  std::optional<std::string> last_start_error;
  std::optional<Child> child;
  clock_type::time_point last_start{};
  std::optional<clock_type::time_point> next_restart;
  std::uint32_t quick_restarts = 0;
  bool enabled = false;
};

// Why a system of version `system` cannot run an engine that needs `minimum`; none when it
// can, or when either version does not parse.
std::optional<std::string> version_blocker(const std::string& minimum, const std::string& system);

class MacHost {
public:
  explicit MacHost(std::optional<std::filesystem::path> contents, Tools tools = {},
                   StopClock stop_clock = StopClock::real())
      : m_contents(std::move(contents)), m_tools(std::move(tools)),
        m_stop_clock(std::move(stop_clock)) {}

  const std::optional<std::filesystem::path>& contents() const { return m_contents; }
  const Tools& tools() const { return m_tools; }
  // What switching hosting off waits on.
  const StopClock& stop_clock() const { return m_stop_clock; }
  // The bundle holds the engine executable as a regular file.
  bool has_engine() const;
  // Why this computer cannot host, computed once on the first call.
  const std::optional<std::string>& blocker() const;
  // This computer could host, but hosting is switched off.
  bool hosting_off();

  // The hosting record; held for a whole switch, so two never interleave.
  std::mutex& lock() { return m_lock; }
  HostingState& state() { return m_state; }

private:
  std::optional<std::filesystem::path> m_contents;
  Tools m_tools;
  StopClock m_stop_clock;
  std::mutex m_lock;
  HostingState m_state;
  mutable std::once_flag m_blocker_once;
  mutable std::optional<std::string> m_blocker;
};

// The version gate: the engine's minimum system version against this system's.
std::optional<std::string> check_macos_version(const MacHost& host);

// Switches hosting on (starting the engine) or off (stopping it). Blocking: run it on a
// blocking worker. Empty on success, else the message for the user.
std::optional<std::string> set_hosting(MacHost& host, bool on);

// Starts the engine with no arguments, in "/", with null standard streams, after stopping
// stray engines of the same path. Call with the hosting record locked. Empty on success.
std::optional<std::string> start_engine(HostingState& state,
                                        const std::filesystem::path& engine_path);
// The same, recording `now` as the start time (the supervisor's clock).
std::optional<std::string> start_engine(HostingState& state,
                                        const std::filesystem::path& engine_path,
                                        clock_type::time_point now);
// How long a stopped engine has between SIGTERM and SIGKILL.
inline constexpr std::chrono::seconds stop_grace{5};

// SIGTERM, then SIGKILL when it is still there after `grace`; always reaps it.
void stop_engine(Child child, std::chrono::milliseconds grace = stop_grace,
                 const StopClock& clock = StopClock::real());
// A process as the search for stray engines sees it; what could not be read is none.
struct process_entry_t {
  pid_t pid = 0;
  std::optional<std::string> executable;
  // Its real user: whose process it is.
  std::optional<uid_t> user;
};
// Whether `entry` is a stray engine this app may stop: it runs `engine_path` (resolved), it
// is not this app (`own_pid`), and it is a process of this app's user (`own_user`), even when
// the app could signal the processes of others (as root).
bool is_stray_engine(const process_entry_t& entry, const std::string& engine_path,
                     uid_t own_user, pid_t own_pid);
// Stops every process of this app's user running `engine_path` that this app did not start.
void stop_stray_engines(const std::filesystem::path& engine_path,
                        std::chrono::milliseconds grace = std::chrono::seconds{5});
// The old per-user launch agent of the engine: booted out when loaded, its file removed.
void remove_old_launch_agent(MacHost& host);

// The delay before restarting an engine that exited after `quick_restarts` quick exits.
std::chrono::seconds restart_delay(std::uint32_t quick_restarts);

// The supervisor's watch of the child, at time `now`: an exit is noted and a restart set
// after the back-off; a restart that is due is made. True when the page's state changed.
bool watch_engine_child(MacHost& host, clock_type::time_point now);

} // namespace machost
