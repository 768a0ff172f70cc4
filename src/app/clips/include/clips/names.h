#pragma once
// Clip file names: safe on every file system the user may pick, and never replacing a file.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace clips {

// The title's first 120 characters, control characters and / \ < > : " | ? * turned into
// "-", spaces and full stops trimmed from both ends; "Clip" when nothing is left.
std::string safe_file_name(std::string_view title);

// An open file descriptor, closed when dropped.
class OpenFile {
public:
  explicit OpenFile(int fd = -1) : m_fd(fd) {}
  OpenFile(OpenFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { close(); }

  int fd() const { return m_fd; }
  // Closes now: 0, or the errno of a failed close.
  int close();

private:
  int m_fd;
};

struct UniqueFile {
  std::filesystem::path path;
  OpenFile file; // open for writing
};

// Creates "<name>.mp4", else "<name> (2).mp4" up to "<name> (999).mp4", in `folder`: the first
// that did not exist, made exclusively so an existing file is never opened. Else the error text:
// the system's, or "999 clips with this name".
std::variant<UniqueFile, std::string> unique_path(const std::filesystem::path& folder,
                                                  std::string_view name);

// `bytes` with each byte that begins no well-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace clips
