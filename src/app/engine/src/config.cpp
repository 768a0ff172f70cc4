#include "engine/config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace host {
namespace {

namespace fs = std::filesystem;

// A variable that exists but is empty counts as unset.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string{value};
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// An unsigned 16-bit decimal number, one leading "+" allowed.
std::optional<std::uint16_t> parse_port(std::string text) {
  if (!text.empty() && text.front() == '+') {
    text.erase(0, 1);
  }
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// One line of the engine's file as the engine reads it: a "#" starts a comment ("\#" is a
// "#" of the value), a line without a name, an "=" or a value sets nothing.
std::optional<std::pair<std::string, std::string>> config_line(const std::string& line) {
  auto cut = line.find('#');
  while (cut != std::string::npos && cut > 0 && line[cut - 1] == '\\') {
    cut = line.find('#', cut + 1);
  }
  const std::string content = line.substr(0, cut);
  const auto equals = content.find('=');
  if (equals == std::string::npos) {
    return std::nullopt;
  }
  std::string key = trim(content.substr(0, equals));
  std::string value;
  const std::string raw = trim(content.substr(equals + 1));
  for (std::size_t at = 0; at < raw.size(); ++at) {
    if (raw[at] == '\\' && at + 1 < raw.size() && raw[at + 1] == '#') {
      continue;
    }
    value += raw[at];
  }
  if (key.empty() || value.empty()) {
    return std::nullopt;
  }
  return std::pair{std::move(key), std::move(value)};
}

bool is_regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

} // namespace

EngineConfig read_engine_config() {
  // The engine's own folder: under the home folder, whatever XDG_CONFIG_HOME says, and the
  // account's home when HOME is unset, as the engine finds it.
  fs::path home;
  if (auto given = env("HOME")) {
    home = *given;
  } else {
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
      home = found->pw_dir;
    }
  }
  std::error_code error;
  const fs::path engine_dir = home / ".config" / "brindlow";

  EngineConfig config;
  if (auto file = env("TALLOWFEN_CONFIG_FILE")) {
    config.config_file = fs::path{*file};
  } else if (is_regular(engine_dir / "brindlow.conf")) {
    config.config_file = engine_dir / "brindlow.conf";
  }

  bool port_seen = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> cert;
  if (config.config_file) {
    std::ifstream in(*config.config_file, std::ios::binary);
    std::ostringstream text;
    if (in) {
      text << in.rdbuf();
    }
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);) {
      const auto option = config_line(line);
      if (!option) {
        continue;
      }
      // The first line of a name is the one the engine takes, also when it is broken.
      const auto& [key, value] = *option;
      if (key == "port" && !port_seen) {
        port_seen = true;
        port = parse_port(value);
      } else if (key == "cert" && !cert) {
        cert = value;
      }
    }
  }
  config.admin_port =
      port_seen && port ? static_cast<std::uint16_t>(std::min(*port + 1, 65535)) : 47990;
  if (const char* raw = std::getenv("TALLOWFEN_ADMIN_PORT")) {
    if (auto given = parse_port(raw)) {
      config.admin_port = *given;
    }
  }

  if (auto file = env("TALLOWFEN_CERT_FILE")) {
    config.cert_file = *file;
  } else if (cert && cert->starts_with("-----BEGIN")) {
    config.cert_pem = *cert;
    config.cert_file = engine_dir / "credentials" / "cacert.pem";
  } else if (cert) {
    config.cert_file = cert->front() == '/' ? fs::path{*cert} : engine_dir / *cert;
  } else {
    config.cert_file = engine_dir / "credentials" / "cacert.pem";
  }
  if (auto file = env("TALLOWFEN_TOKEN_FILE")) {
    config.token_file = *file;
  } else {
    config.token_file = engine_dir / "app_token";
  }

  config.found = config.config_file.has_value() || is_regular(config.cert_file) ||
                 fs::is_directory(engine_dir, error);
  return config;
}

std::optional<std::string> read_engine_certificate(const EngineConfig& config) {
  if (config.cert_pem) {
    return config.cert_pem;
  }
  std::ifstream in(config.cert_file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  return text.str();
}

} // namespace host
