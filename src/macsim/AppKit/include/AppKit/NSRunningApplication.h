#pragma once
// A running application as the workspace knows it, looked up by process id.
//
// Linux has no application bundles: the stand-in reads a process's bundle identifier from
// its TALLOWFEN_MACSIM_BUNDLE_ID environment variable (the variable the stand-in's own
// NSBundle reads), its executable from /proc/<pid>/exe and its name from
// /proc/<pid>/comm.

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

class NSRunningApplication {
public:
  // Empty when no such process runs (or it cannot be read).
  static std::shared_ptr<NSRunningApplication> runningApplicationWithProcessIdentifier(pid_t pid);

  pid_t processIdentifier() const { return m_pid; }
  // Empty when the process has none.
  const std::optional<std::string>& bundleIdentifier() const { return m_bundle_id; }
  // The executable's path (a file URL's path); empty when unknown.
  const std::optional<std::string>& executableURL() const { return m_executable; }
  const std::string& localizedName() const { return m_name; }

private:
  NSRunningApplication() = default;
  pid_t m_pid = 0;
  std::optional<std::string> m_bundle_id;
  std::optional<std::string> m_executable;
  std::string m_name;
};
