#include "context/permissions.h"

#include <algorithm>

namespace context {
namespace {

// The commands of the launcher grant (the main window).
const std::vector<std::string>& launcher_commands() {
  static const std::vector<std::string> commands{
      "account_delete", "account_export", "account_overview", "clip_always",
      "clip_folder_choose", "clip_folder_default", "clip_reveal", "clip_save", "clips_call",
      "computer_connect", "computers_reload", "connect_again", "connect_cancel",
      "connect_dismiss", "connect_inputs", "connect_marks", "connect_retry_player",
      "connect_set_picture", "connect_set_view", "connect_stats", "device_link_answer",
      "device_link_requests", "device_rename", "device_revoke", "devices_list", "engine_call",
      "friend_remove", "friend_request_accept", "friend_request_cancel",
      "friend_request_decline", "friend_request_send", "friend_set_defaults", "guest_answer",
      "guest_answer_control", "guest_dismiss_draw", "guest_kick", "guest_set_coach",
      "guest_set_permissions", "host_fix", "host_open", "host_retry", "host_status",
      "hosting_set", "identity_copy_id", "identity_link_cancel", "identity_link_device",
      "identity_link_wait", "identity_set_name", "invite_dismiss", "invite_join", "invite_send",
      "join_cancel", "join_confirm", "join_id", "join_prepare", "link_device_code",
      "mac_host_set", "notification_dismiss", "open_url", "player_clip_discard",
      "player_clip_read", "player_clip_save", "prefs_set", "recovery_codes_new",
      "recovery_codes_save", "recovery_sign_in", "session_revoke", "sessions_revoke_others",
      "share_copy_link", "share_show_playing", "shell_state", "squad_call", "squad_open",
      "take_pending_link", "watch_always", "window_close", "window_minimize",
      "window_start_drag", "window_state", "window_toggle_maximize"};
  return commands;
}

const std::vector<std::string>& indicator_commands() {
  static const std::vector<std::string> commands{
      "indicator_clear_marks", "indicator_drag",  "indicator_draw",        "indicator_layout",
      "indicator_open_people", "indicator_state", "indicator_stop_sharing"};
  return commands;
}

std::vector<std::string> allow_all(const std::vector<std::string>& commands) {
  std::vector<std::string> result;
  for (const auto& command : commands) {
    result.push_back(permission_identifier(command, true));
  }
  return result;
}

Manifest manifest_of(std::string name, const std::vector<std::string>& commands) {
  Manifest manifest{std::move(name), {}, {}};
  for (const auto& command : commands) {
    manifest.permissions.push_back({permission_identifier(command, true), {command}, {}});
    manifest.permissions.push_back({permission_identifier(command, false), {}, {command}});
  }
  return manifest;
}

} // namespace

std::string permission_identifier(std::string_view command, bool allow) {
  std::string name{allow ? "allow-" : "deny-"};
  for (char c : command) {
    name += c == '_' ? '-' : c;
  }
  return name;
}

const std::vector<std::string>& app_commands() {
  static const std::vector<std::string> commands = [] {
    std::vector<std::string> all = launcher_commands();
    all.insert(all.end(), indicator_commands().begin(), indicator_commands().end());
    std::sort(all.begin(), all.end());
    return all;
  }();
  return commands;
}

const std::vector<Manifest>& permission_catalogue() {
  static const std::vector<Manifest> catalogue{
      manifest_of("app", app_commands()),
      // The shell's plugins whose page scripts call them; nothing grants them.
      manifest_of("dialog", {"confirm", "message"}),
      manifest_of("opener", {"open_url"}),
  };
  return catalogue;
}

const std::vector<Grant>& grants() {
  static const std::vector<Grant> all{
      {"launcher", "main", allow_all(launcher_commands())},
      {"indicator", "indicator", allow_all(indicator_commands())},
      {"squad", "squad-*", allow_all({"clips_call", "squad_call"})},
  };
  return all;
}

const std::map<std::string, std::vector<GrantEntry>>& resolved_grants() {
  static const std::map<std::string, std::vector<GrantEntry>> resolved = [] {
    std::map<std::string, std::vector<GrantEntry>> table;
    const Manifest& app = permission_catalogue().front();
    for (const auto& grant : grants()) {
      for (const auto& identifier : grant.permissions) {
        const auto permission =
            std::find_if(app.permissions.begin(), app.permissions.end(),
                         [&](const Permission& p) { return p.identifier == identifier; });
        if (permission == app.permissions.end()) {
          continue;
        }
        for (const auto& command : permission->allow) {
          table[command].push_back({true, {grant.window}, {}});
        }
      }
    }
    return table;
  }();
  return resolved;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: the last "*".
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

bool command_allowed(std::string_view label, bool local, std::string_view command) {
  const auto& table = resolved_grants();
  const auto found = table.find(std::string{command});
  if (found == table.end()) {
    return false;
  }
  for (const auto& entry : found->second) {
    if (entry.local_only && !local) {
      continue;
    }
    for (const auto& pattern : entry.windows) {
      if (glob_match(pattern, label)) {
        return true;
      }
    }
  }
  return false;
}

} // namespace context
