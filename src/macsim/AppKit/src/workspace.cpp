#include "AppKit/NSWorkspace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>

#include "LaunchServices/open_tool.h"

#include <gio/gio.h>

extern char** environ;

namespace {

constexpr std::string_view settings_scheme = "x-apple.systempreferences:";

std::mutex panes_mutex;
std::vector<std::string> panes;
std::atomic<bool> settings_available{true};

bool open_settings_pane(const std::string& url) {
  if (!settings_available.load()) {
    return false;
  }
  std::lock_guard lock{panes_mutex};
  panes.push_back(url);
  if (const char* log = std::getenv(macsim::appkit::settings_log_variable);
      log != nullptr && *log != '\0') {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", url.c_str());
      std::fclose(f);
    }
  }
  return true;
}

// Runs the open tool with the URL as its one argument and waits for it.
bool run_open_tool(const std::string& url) {
  const char* tool = macsim::launch_services::open_tool_path();
  char* argv[] = {const_cast<char*>(tool), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, tool, nullptr, nullptr, argv, environ) != 0) {
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

NSWorkspace& NSWorkspace::sharedWorkspace() {
  static NSWorkspace instance;
  return instance;
}

bool NSWorkspace::openURL(const std::string& url) {
  if (std::string_view{url}.substr(0, settings_scheme.size()) == settings_scheme) {
    return open_settings_pane(url);
  }
  return run_open_tool(url);
}

namespace macsim::appkit {

std::vector<std::string> opened_settings_panes() {
  std::lock_guard lock{panes_mutex};
  return panes;
}

void set_settings_available(bool available) {
  settings_available = available;
}

void reset() {
  std::lock_guard lock{panes_mutex};
  panes.clear();
  settings_available = true;
}

} // namespace macsim::appkit

bool NSWorkspace::accessibilityDisplayShouldReduceMotion() {
  // The desktop's settings store is reached over the session bus; without one, asking would
  // start a bus of its own tied to the X display (which ends the process with the display).
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* backend = std::getenv("GSETTINGS_BACKEND");
  if ((bus == nullptr || *bus == '\0') && (backend == nullptr || *backend == '\0')) {
    return false;
  }
  // Looked up first, so that a desktop without the schema answers false instead of aborting.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) {
    return false;
  }
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) {
    return false;
  }
  const bool has_key = g_settings_schema_has_key(schema, "enable-animations");
  g_settings_schema_unref(schema);
  if (!has_key) {
    return false;
  }
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  const bool animations = g_settings_get_boolean(settings, "enable-animations");
  g_object_unref(settings);
  return !animations;
}
