#include "core/file_handler.h"

#include "atomic_file/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/logging.h"

namespace fs = std::filesystem;

namespace file_handler {

std::string get_parent_directory(const std::string& path) {
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') {
    trimmed.pop_back();
  }
  return fs::path{trimmed}.parent_path().string();
}

bool make_directory(const std::string& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    return true;
  }
  if (ec) {
    return false;
  }
  fs::create_directories(path, ec);
  return !ec && fs::is_directory(path, ec);
}

std::string read_file(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    TF_LOG(debug) << "Missing file: " << path;
    return {};
  }
  // C stdio rather than streams: a read error (such as a folder) must give "" rather
  // than an exception from the stream buffer.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file{std::fopen(path.c_str(), "rb"),
                                                          &std::fclose};
  if (!file) {
    return {};
  }
  std::string content;
  char chunk[16384];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
    content.append(chunk, n);
  }
  if (std::ferror(file.get())) {
    return {};
  }
  return content;
}

int write_file(const std::string& path, std::string_view content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    return -1;
  }
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // A write that did not reach the file (disk full, I/O error) is a failure too: callers
  // rewrite state files in place and must not take a cut-off file for a saved one.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? 0 : -1;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string write_file_atomic(const std::string& path, std::string_view content, unsigned mode) {
  const auto error = atomic_file::replace(path, content, static_cast<mode_t>(mode));
  return error ? error.message() : std::string{};
}

std::string replace_file(const std::string& path, std::string_view content, unsigned default_mode) {
  return write_file_atomic(path, content,
                           atomic_file::mode_of(path, static_cast<mode_t>(default_mode)));
}

} // namespace file_handler
