#pragma once
// The command permission table: which window may call which command. Fixed when the app is
// built; pages reach no command that is not granted here.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace context {

struct Permission {
  std::string identifier; // "allow-account-delete"
  std::vector<std::string> allow; // commands
  std::vector<std::string> deny;  // commands
};

struct Manifest {
  std::string name; // "app", or the component that defines the commands
  std::vector<Permission> permissions;
  std::vector<std::string> default_set; // none in this app
};

// What may be granted: the app's 87 commands, each with "allow-<name>" and "deny-<name>"
// ("_" as "-"), and the shell's plugins that pages could call.
const std::vector<Manifest>& permission_catalogue();

struct Grant {
  std::string name;                     // "launcher", "indicator", "squad"
  std::string window;                   // glob pattern of window labels
  std::vector<std::string> permissions; // identifiers of the app's manifest
};
const std::vector<Grant>& grants();

// One resolved entry: the calling page must be of the app's own origin (`local_only`) and
// the calling window's label must match one of `windows`.
struct GrantEntry {
  bool local_only = true;
  std::vector<std::string> windows;
  std::vector<std::string> webviews; // none in this app
};
// Command → its entries, in grant order.
const std::map<std::string, std::vector<GrantEntry>>& resolved_grants();

// The 87 commands the app's command handler answers, sorted.
const std::vector<std::string>& app_commands();

// "allow-<name>" / "deny-<name>" of a command.
std::string permission_identifier(std::string_view command, bool allow);

// Glob over the whole text: "*" matches any run (even none), every other character itself.
bool glob_match(std::string_view pattern, std::string_view text);

// May window `label`, showing a page of the app's own origin (`local`) or not, call `command`?
bool command_allowed(std::string_view label, bool local, std::string_view command);

} // namespace context
