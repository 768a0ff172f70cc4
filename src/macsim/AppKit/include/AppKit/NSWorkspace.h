#pragma once
// The workspace's URL opener, and the reduce-motion preference.
//
// URLs of the System Settings scheme ("x-apple.systempreferences:...") open a pane of the
// stand-in's System Settings: the URL is remembered (see opened_settings_panes) and, when
// TALLOWFEN_MACSIM_SETTINGS_LOG names a file, appended to it as one line. Every other URL
// is handed to the desktop's open tool, and the result is whether that tool succeeded.

#include <memory>
#include <string>
#include <vector>

class NSRunningApplication;

class NSWorkspace {
public:
  static NSWorkspace& sharedWorkspace();

  // True when the URL was opened.
  bool openURL(const std::string& url);
  // The application that owns the window manager's active window (the process it names
  // in _NET_WM_PID, else the local client that created it); empty when none is active, its
  // process is unknown or no X server is reachable.
  std::shared_ptr<NSRunningApplication> frontmostApplication();
  // Whether the user asked the desktop for less motion: true only when the desktop's
  // animations setting is off (its interface settings' "enable-animations"); false when the
  // desktop has no such setting or no session bus to read it over (unless GSETTINGS_BACKEND
  // names a store of its own).
  bool accessibilityDisplayShouldReduceMotion();

private:
  NSWorkspace() = default;
};

namespace macsim::appkit {
inline constexpr const char* settings_log_variable = "TALLOWFEN_MACSIM_SETTINGS_LOG";

// The System Settings URLs opened by this process, oldest first.
std::vector<std::string> opened_settings_panes();
// Test hooks: whether System Settings can be opened (default true), and forgetting the
// panes opened so far.
void set_settings_available(bool available);
void reset();
} // namespace macsim::appkit
