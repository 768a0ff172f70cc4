#include "logging/logging.h"

#include "atomic_file/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace logging {
namespace {

struct sink_t {
  std::mutex mutex;
  bool configured = false;
  Settings settings;
  int fd = -1;
  std::size_t file_bytes = 0;
};

sink_t& sink() {
  // Never destroyed: threads may log while the process exits.
  static auto* instance = new sink_t;
  return *instance;
}

bool dropped(const Settings& settings, std::string_view target) {
  for (const auto& prefix : settings.dropped_targets) {
    if (target == prefix ||
        (target.size() > prefix.size() + 1 && target.substr(0, prefix.size()) == prefix &&
         target.substr(prefix.size(), 2) == "::")) {
      return true;
    }
  }
  return false;
}

// Never through a link planted at the log's name, which would append to or cut the file it
// names: a file of our own takes the link's place.
int open_log(const std::string& path, std::size_t& size, bool truncate) {
  const int fd = atomic_file::open_not_through_link(
      path, O_WRONLY | O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0), 0644);
  struct stat info {};
  size = fd >= 0 && ::fstat(fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  return fd;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const auto wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    done += static_cast<std::size_t>(wrote);
  }
}

} // namespace

const char* level_name(Level level) {
  switch (level) {
  case Level::trace:
    return "TRACE";
  case Level::debug:
    return "DEBUG";
  case Level::info:
    return "INFO";
  case Level::warn:
    return "WARN";
  case Level::error:
    return "ERROR";
  }
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point time, std::string_view target,
                        Level level, std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[40];
  std::snprintf(stamp, sizeof(stamp), "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string line = stamp;
  line += '[';
  line += target;
  line += "][";
  line += level_name(level);
  line += "] ";
  line += message;
  return line;
}

std::string configure(Settings settings) {
  auto& s = sink();
  int fd = -1;
  std::size_t size = 0;
  if (!settings.file_path.empty()) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path{settings.file_path}.parent_path(),
                                        error);
    if (error) {
      return "cannot create the log folder: " + error.message();
    }
    fd = open_log(settings.file_path, size, false);
    if (fd < 0) {
      return "cannot open " + settings.file_path + ": " + std::strerror(errno);
    }
  }
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) {
    ::close(s.fd);
  }
  s.settings = std::move(settings);
  s.fd = fd;
  s.file_bytes = size;
  s.configured = true;
  return {};
}

void reset() {
  auto& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) {
    ::close(s.fd);
  }
  s.fd = -1;
  s.configured = false;
  s.settings = {};
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& s = sink();
  std::lock_guard lock(s.mutex);
  if (!s.configured || level < s.settings.min_level || dropped(s.settings, target)) {
    return;
  }
  std::string line = format_line(std::chrono::system_clock::now(), target, level, message);
  line += '\n';
  if (s.settings.to_stdout) {
    write_all(STDOUT_FILENO, line);
  }
  if (s.fd < 0) {
    return;
  }
  const std::size_t limit = s.settings.max_file_bytes;
  if (limit > 0 && line.size() > limit) {
    // One record larger than the whole file: keep its start.
    line.resize(limit - 1);
    line += '\n';
  }
  if (limit > 0 && s.file_bytes + line.size() > limit) {
    ::close(s.fd);
    ::unlink(s.settings.file_path.c_str());
    s.fd = open_log(s.settings.file_path, s.file_bytes, true);
    if (s.fd < 0) {
      return;
    }
  }
  write_all(s.fd, line);
  s.file_bytes += line.size();
}

Logger::Logger(std::string_view module) {
  std::string target{app_target};
  if (!module.empty()) {
    target += "::";
    target += module;
  }
  // One copy of each name, never freed; a set's entries stay where they are.
  static auto* names = new std::set<std::string, std::less<>>;
  static auto* names_mutex = new std::mutex;
  std::lock_guard lock(*names_mutex);
  m_target = *names->insert(std::move(target)).first;
}

} // namespace logging
