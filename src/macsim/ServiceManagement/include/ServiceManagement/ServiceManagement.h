#pragma once
// ServiceManagement stand-in: a per-user launch agent that starts a program at login.
//
// On Linux the agent is an XDG autostart entry: "<name>.desktop" in the autostart folder of
// the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), whose Name is the
// agent's name and whose Exec line runs the program with the agent's arguments.

#include <string>
#include <vector>

enum class SMAppServiceStatus { NotRegistered, Enabled };

class SMAppService {
public:
  static SMAppService agentServiceWithName(std::string name, std::string program,
                                           std::vector<std::string> arguments);

  // Empty on success, else the reason.
  std::string registerService() const;
  // Removing an agent that is not there succeeds.
  std::string unregisterService() const;
  // Enabled when the entry exists and is not hidden; the reason in `error` when the folder
  // cannot be read.
  SMAppServiceStatus status(std::string* error = nullptr) const;

  // The entry's file.
  std::string plistPath() const;

private:
  std::string m_name;
  std::string m_program;
  std::vector<std::string> m_arguments;
};
