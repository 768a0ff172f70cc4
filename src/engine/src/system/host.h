#pragma once
// How the engine fits into its host: permissions, owner watch, restart, process groups and
// mDNS.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/common.h"

namespace platf {

// ---- Permissions ---------------------------------------------------------------------

struct permission_status_t {
  std::string id;
  // "granted", "denied", "not_determined", "unknown" or "on_use" (asked by the system at
  // first use; cannot be read beforehand).
  std::string status;
  bool required = false;    // the present configuration needs it
  bool verifiable = false;  // read from the system rather than fixed
  bool requestable = false; // the engine can ask for it
};

// screen_recording, input, microphone, system_audio, local_network (newer systems only),
// notifications; built fresh on every call.
std::vector<permission_status_t> get_permission_statuses();
// True when every entry that is both required and verifiable is granted.
bool required_permissions_granted(const std::vector<permission_status_t>& statuses);
// Asks interactively (the system prompt, or the matching System Settings pane when a prompt
// is no longer possible); false for an unknown id.
bool request_permission(std::string_view id);
// Opens the id's System Settings pane; false when it has none.
bool open_permission_settings(std::string_view id);
std::optional<std::string> permission_settings_url(std::string_view id);

// The start-up policy: which entries are asked for when the engine starts.
bool should_request_startup_permission(const permission_status_t& status,
                                       bool include_notifications);
void request_startup_permissions(bool include_notifications);
// Asks for system audio once per user account, and only when no audio sink is configured.
void request_startup_system_audio_permission();

// The rules above without side effects.
// "granted", else "not_determined" below remembered state 1, else "denied".
std::string coregraphics_permission_status(bool granted, int remembered_state);
// 0 nothing to do, 1 show the system prompt, 2 open the settings pane.
int permission_request_action(bool granted, int remembered_state, bool at_startup, bool can_prompt);
bool should_request_startup_system_audio_permission(bool already_requested, bool audio_sink_set);
bool supports_local_network_privacy(long major_version);

// ---- Owner watch, restart and process groups ------------------------------------------

// Stops the engine when the process that started it (the desktop app or a restart
// supervisor) exits; empty when there is no owner to watch.
[[nodiscard]] std::unique_ptr<deinit_t> watch_owner_process();
// Asks for a normal shutdown, after which the engine starts again with the same arguments.
void restart();
// The exit handler that restart() registers; runs after main has returned.
void restart_on_exit();

// Sends SIGTERM to the process group; true when sent or when the group is gone already.
bool request_process_group_exit(pid_t group);
// True while the engine has a child in the group (an ended child is reaped on the way).
bool process_group_running(pid_t group);

// ---- mDNS ----------------------------------------------------------------------------

namespace publish {
// Announces the GameStream service on the local network; empty when that failed at once.
[[nodiscard]] std::unique_ptr<deinit_t> start();
} // namespace publish

} // namespace platf
