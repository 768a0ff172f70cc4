#include "shell/downloads.h"

#include "core/files.h"
#include "logger.h"
#include "logging/logging.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace shell {
namespace {

std::optional<std::filesystem::path> home() {
  const char* value = std::getenv("HOME");
  if (value != nullptr && *value == '/') {
    return std::filesystem::path{value};
  }
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir == '/') {
    return std::filesystem::path{entry->pw_dir};
  }
  return std::nullopt;
}

// The n-th name to try: the name itself, then "<stem> (n).<ext>" ("<stem> (n)" without a dot).
std::string candidate(std::string_view file_name, int n) {
  if (n == 1) {
    return std::string{file_name};
  }
  const auto dot = file_name.rfind('.');
  const auto stem = file_name.substr(0, dot);
  std::string name = std::string{stem} + " (" + std::to_string(n) + ")";
  if (dot != std::string_view::npos) {
    name += file_name.substr(dot);
  }
  return name;
}

struct written_t {
  std::filesystem::path path;
  std::string error; // empty when the file was written
};

written_t write_new(const std::filesystem::path& folder, std::string_view file_name,
                    std::string_view bytes) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    return {{}, made.message()};
  }
  for (int n = 1; n <= 99; ++n) {
    auto path = folder / candidate(file_name, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return {{}, std::strerror(errno)};
    }
    // The mode is the user's alone whatever the process mask.
    bool ok = ::fchmod(fd, 0600) == 0 && core::write_all(fd, bytes) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) {
      // Half a file is of no use to anyone; the name was ours alone.
      ::unlink(path.c_str());
      return {{}, std::strerror(error)};
    }
    return {std::move(path), {}};
  }
  return {{}, "too many files named " + std::string{file_name}};
}

} // namespace

std::optional<std::filesystem::path> downloads_dir() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder != nullptr && *folder == '/') {
    return std::filesystem::path{folder};
  }
  if (auto base = home()) {
    return *base / "Downloads";
  }
  return std::nullopt;
}

std::variant<nlohmann::json, std::string> save_into(const std::optional<std::filesystem::path>& folder,
                                                    std::string_view file_name,
                                                    std::string_view bytes) {
  if (!folder) {
    return std::string{"Couldn\u2019t find your Downloads folder."};
  }
  const auto written = write_new(*folder, file_name, bytes);
  if (!written.error.empty()) {
    log.warn("saving " + std::string{file_name} + " in " + folder->string() + ": " + written.error);
    return "Couldn\u2019t save " + std::string{file_name} + " in Downloads.";
  }
  return nlohmann::json{{"file", written.path.filename().string()}, {"path", written.path.string()}};
}

std::variant<nlohmann::json, std::string> save_to_downloads(const webshell::App&,
                                                            std::string_view file_name,
                                                            std::string_view bytes) {
  return save_into(downloads_dir(), file_name, bytes);
}

} // namespace shell
