#include "clips/names.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include <utf8/utf8.h>

namespace clips {
namespace {

bool forbidden(char32_t code) {
  if (code <= 31 || (code >= 127 && code <= 159)) {
    return true;
  }
  return std::u32string_view{U"/\\<>:\"|?*"}.find(code) != std::u32string_view::npos;
}

} // namespace

std::string safe_file_name(std::string_view title) {
  std::string name;
  for (std::size_t count = 0; !title.empty() && count < 120; ++count) {
    const auto one = utf8::decode(title);
    // A byte that is not UTF-8 would make a name some file systems refuse.
    if (!one.valid || forbidden(one.code_point)) {
      name += '-';
    } else {
      name.append(title.substr(0, one.length));
    }
    title.remove_prefix(one.valid ? one.length : 1);
  }
  const auto first = name.find_first_not_of(" .");
  if (first == std::string::npos) {
    return "Clip";
  }
  const auto last = name.find_last_not_of(" .");
  return name.substr(first, last - first + 1);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

int OpenFile::close() {
  if (m_fd < 0) {
    return 0;
  }
  const int result = ::close(std::exchange(m_fd, -1));
  return result == 0 ? 0 : errno;
}

std::variant<UniqueFile, std::string> unique_path(const std::filesystem::path& folder,
                                                  std::string_view name) {
  for (int n = 1; n <= 999; ++n) {
    std::string file{name};
    if (n > 1) {
      file += " (" + std::to_string(n) + ")";
    }
    file += ".mp4";
    auto path = folder / file;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return UniqueFile{std::move(path), OpenFile{fd}};
    }
    if (errno != EEXIST) {
      return std::string{std::strerror(errno)};
    }
  }
  return std::string{"999 clips with this name"};
}

std::string lossy_utf8(std::string_view bytes) {
  return utf8::replace_invalid(bytes, utf8::replace_e::byte);
}

} // namespace clips
