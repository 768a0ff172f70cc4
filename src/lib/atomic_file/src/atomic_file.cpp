#include "atomic_file/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atomic_file {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// "." + the file's name + "." + 16 random hex digits + ".tmp": hidden, never a name of its own
// that a reader of the folder takes for the file, and not one another process can guess.
std::filesystem::path temporary_name(const std::filesystem::path& path) {
  unsigned char random[8] = {};
  std::size_t got = 0;
  while (got < sizeof random) {
    const auto n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break; // the exclusive create still refuses whatever is there
    }
    got += static_cast<std::size_t>(n);
  }
  char tag[sizeof random * 2 + 1] = {};
  for (std::size_t i = 0; i < sizeof random; ++i) {
    std::snprintf(tag + 2 * i, 3, "%02x", random[i]);
  }
  return path.parent_path() / ("." + path.filename().string() + "." + tag + ".tmp");
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        errno = EIO;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int retry_on_interrupt(int (*call)(int), int fd) {
  int result = 0;
  do {
    result = call(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

} // namespace

std::error_code replace(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                        bool* opened) {
  if (opened != nullptr) {
    *opened = false;
  }
  if (path.filename().empty()) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  std::filesystem::path temporary;
  int fd = -1;
  // A fresh name each time: one taken (a planted file or link, a crashed write's leftover)
  // is never opened, only passed over.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporary_name(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) {
      return last_error();
    }
  }
  if (fd < 0) {
    return last_error();
  }
  if (opened != nullptr) {
    *opened = true;
  }
  std::error_code error;
  // The bits as asked, whatever the umask: the writer chose the rights of the file it replaces.
  if (::fchmod(fd, mode & 07777) != 0 || !write_all(fd, bytes) ||
      retry_on_interrupt(&::fsync, fd) != 0) {
    error = last_error();
  }
  if (::close(fd) != 0 && !error && errno != EINTR) {
    error = last_error();
  }
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = last_error();
  }
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself reaches the disk with the folder's entry.
  const auto folder = path.parent_path().empty() ? std::filesystem::path{"."} : path.parent_path();
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    retry_on_interrupt(&::fsync, dir);
    ::close(dir);
  }
  return {};
}

mode_t mode_of(const std::filesystem::path& path, mode_t fallback) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fallback;
  }
  return st.st_mode & 07777;
}

int open_not_through_link(const std::filesystem::path& path, int flags, mode_t mode) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0) {
    // Exclusive: a link planted again since the unlink is refused, not followed.
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
  }
  return fd;
}

} // namespace atomic_file
