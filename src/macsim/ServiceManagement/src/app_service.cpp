#include "ServiceManagement/ServiceManagement.h"

#include "atomic_file/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::filesystem::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') {
    return xdg;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path{home != nullptr ? home : "/"} / ".config";
}

// One argument of an Exec line, quoted as the desktop entry format asks.
std::string exec_quote(const std::string& argument) {
  bool plain = !argument.empty();
  for (char c : argument) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`=%", c) != nullptr) {
      plain = false;
    }
  }
  if (plain) {
    return argument;
  }
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  quoted += '"';
  // The file format escapes backslashes once more in string values.
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

// A value of a desktop entry key: one line.
std::string single_line(const std::string& text) {
  std::string result;
  for (char c : text) {
    result += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return result;
}

} // namespace

SMAppService SMAppService::agentServiceWithName(std::string name, std::string program,
                                                std::vector<std::string> arguments) {
  SMAppService service;
  service.m_name = std::move(name);
  service.m_program = std::move(program);
  service.m_arguments = std::move(arguments);
  return service;
}

std::string SMAppService::plistPath() const {
  return (config_home() / "autostart" / (m_name + ".desktop")).string();
}

std::string SMAppService::registerService() const {
  const std::filesystem::path path = plistPath();
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) {
    return error.message();
  }
  std::string exec = exec_quote(m_program);
  for (const auto& argument : m_arguments) {
    exec += ' ' + exec_quote(argument);
  }
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << single_line(m_name) << "\n"
        << "Comment=" << single_line(m_name) << " starts at login\n"
        << "Exec=" << single_line(exec) << "\n"
        << "StartupNotify=false\n"
        << "Terminal=false\n";
  error = atomic_file::replace(path, entry.str(), 0644);
  return error ? error.message() : std::string{};
}

std::string SMAppService::unregisterService() const {
  std::error_code error;
  std::filesystem::remove(plistPath(), error);
  return error ? error.message() : std::string{};
}

SMAppServiceStatus SMAppService::status(std::string* error_text) const {
  std::ifstream in(plistPath());
  if (!in) {
    std::error_code error;
    const bool exists = std::filesystem::exists(plistPath(), error);
    if ((exists || error) && error_text != nullptr) {
      *error_text = error ? error.message() : "the login item cannot be read";
    }
    return SMAppServiceStatus::NotRegistered;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true") {
      return SMAppServiceStatus::NotRegistered;
    }
  }
  return SMAppServiceStatus::Enabled;
}
