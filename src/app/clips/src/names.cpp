#include "clips/names.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace clips {
namespace {

struct Decoded {
  char32_t code = 0;
  std::size_t length = 1;
  bool valid = false;
};

// The character at the start of `bytes`; an ill-formed sequence is one invalid byte.
Decoded decode(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  // Sequence length, the lead byte's value bits, and the smallest code it may carry.
  struct Form {
    unsigned char mask;
    unsigned char marker;
    std::size_t length;
    char32_t least;
  };
  constexpr Form forms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  const Form* form = nullptr;
  for (const auto& candidate : forms) {
    if ((lead & candidate.mask) == candidate.marker) {
      form = &candidate;
    }
  }
  if (form == nullptr) {
    return {};
  }
  const std::size_t length = form->length;
  const char32_t least = form->least;
  char32_t code = lead & static_cast<unsigned char>(~form->mask);
  if (bytes.size() < length) {
    return {};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) {
      return {};
    }
    code = (code << 6) | (next & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {};
  }
  return {code, length, true};
}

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
    const auto one = decode(title);
    // A byte that is not UTF-8 would make a name some file systems refuse.
    if (!one.valid || forbidden(one.code)) {
      name += '-';
    } else {
      name.append(title.substr(0, one.length));
    }
    title.remove_prefix(one.length);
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

bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto one = decode(bytes);
    if (!one.valid) {
      return false;
    }
    bytes.remove_prefix(one.length);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  while (!bytes.empty()) {
    const auto one = decode(bytes);
    text.append(one.valid ? bytes.substr(0, one.length) : std::string_view{"\xEF\xBF\xBD"});
    bytes.remove_prefix(one.length);
  }
  return text;
}

} // namespace clips
