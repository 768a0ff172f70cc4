#include "host_key_maker.h"

#include "base64url.h"
#include "secret_wipe.h"
#include "text.h"

#include <fcntl/fcntl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <utf8/utf8.h>

namespace link_proto::auth {
namespace {

// A key line is 71 bytes; room for generous white space around it, and no more, so a path
// that names something endless (a device, a huge file) is refused rather than read whole.
constexpr std::size_t MAX_KEY_FILE = 64 * 1024;
constexpr std::size_t KEY_LINE_SIZE = 71;

class fd_guard_t {
public:
  explicit fd_guard_t(int fd) : m_fd(fd) {}
  ~fd_guard_t() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  fd_guard_t(const fd_guard_t&) = delete;
  fd_guard_t& operator=(const fd_guard_t&) = delete;
  int get() const { return m_fd; }
  // Closes now, so the caller sees the failure.
  int close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd);
  }

private:
  int m_fd;
};

// A temporary file removed by its destructor unless it was kept.
class temp_file_guard_t {
public:
  explicit temp_file_guard_t(std::string path) : m_path(std::move(path)) {}
  ~temp_file_guard_t() { ::unlink(m_path.c_str()); }
  temp_file_guard_t(const temp_file_guard_t&) = delete;
  temp_file_guard_t& operator=(const temp_file_guard_t&) = delete;

private:
  std::string m_path;
};

key_error_t not_a_host_key(const std::filesystem::path& path) {
  return key_error(key_errc_e::invalid_data, path.string() + " is not a Kestrove Link host key");
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int full_sync(int fd) {
  int rc = 0;
  do {
    rc = macsim_fcntl(fd, F_FULLFSYNC);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// The key line for `seed`, written whole to the new file `fd_in`, synchronised and closed.
std::optional<key_error_t> write_key_file(int fd_in,
                                          std::span<const std::uint8_t, SEED_SIZE> seed) {
  fd_guard_t fd{fd_in};
  std::array<char, KEY_LINE_SIZE> line{};
  const wipe_on_exit_t wipe_line{line.data(), line.size()};
  std::string seed_text = base64url::encode(seed);
  const wipe_on_exit_t wipe_text{seed_text.data(), seed_text.size()};
  if (HOST_KEY_TAG.size() + 1 + seed_text.size() + 1 != line.size()) {
    return key_error(key_errc_e::crypto, "the seed's text has the wrong length");
  }
  auto at = std::copy(HOST_KEY_TAG.begin(), HOST_KEY_TAG.end(), line.begin());
  *at++ = ' ';
  at = std::copy(seed_text.begin(), seed_text.end(), at);
  *at = '\n';
  if (write_all(fd.get(), line.data(), line.size()) != 0 || full_sync(fd.get()) != 0 ||
      fd.close() != 0) {
    return system_error(errno);
  }
  return std::nullopt;
}

} // namespace

key_result_t read_host_key(const std::filesystem::path& path) {
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) {
    return {system_error(errno)};
  }
  fd_guard_t fd{opened};
  // As a private key of a secure shell: a key others may read is no longer this computer's
  // alone, and one they may write could be replaced.
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    return {system_error(errno)};
  }
  if (S_ISREG(status.st_mode) && (status.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return {key_error_t{std::make_error_code(std::errc::permission_denied),
                        "permissions " + std::string{mode} + " of " + path.string() +
                            " are too open: a host key must be readable by its owner only "
                            "(chmod 600)"}};
  }
  std::vector<char> content(MAX_KEY_FILE + 1);
  const wipe_on_exit_t wipe_content{content.data(), content.size()};
  std::size_t size = 0;
  while (size < content.size()) {
    const ssize_t n = ::read(fd.get(), content.data() + size, content.size() - size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {system_error(errno)};
    }
    if (n == 0) {
      break;
    }
    size += static_cast<std::size_t>(n);
  }
  if (size > MAX_KEY_FILE) {
    return {not_a_host_key(path)};
  }
  const std::string_view whole{content.data(), size};
  if (!utf8::valid(whole)) {
    return {key_error(key_errc_e::invalid_data, path.string() + " is not UTF-8 text")};
  }
  const std::string_view line = text::trim_white_space(whole);
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || line.substr(0, blank) != HOST_KEY_TAG) {
    return {not_a_host_key(path)};
  }
  auto seed = base64url::decode(line.substr(blank + 1));
  if (!seed) {
    return {not_a_host_key(path)};
  }
  const wipe_on_exit_t wipe_seed{seed->data(), seed->size()};
  if (seed->size() != SEED_SIZE) {
    return {not_a_host_key(path)};
  }
  auto key =
      key_maker_t::from_seed(std::span<const std::uint8_t, SEED_SIZE>{seed->data(), SEED_SIZE});
  if (!key) {
    return {key_error(key_errc_e::crypto, "the crypto library could not load the host key")};
  }
  return {std::move(*key)};
}

key_result_t load_or_create_host_key(const std::filesystem::path& path) {
  auto existing = read_host_key(path);
  if (existing.ok() || !existing.error().not_found()) {
    return existing;
  }
  if (path.filename().empty()) {
    return {key_error_t{std::make_error_code(std::errc::invalid_argument),
                        "\"" + path.string() + "\" names no file"}};
  }
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    // Owner-only whatever the file-creation mask: in a folder others may write, another user
    // could put a key of their own in place of this one.
    std::filesystem::path made;
    for (const auto& part : folder) {
      made /= part;
      if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
        return {system_error(errno)};
      }
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      return {system_error(ec ? ec : std::make_error_code(std::errc::not_a_directory))};
    }
  }

  std::array<std::uint8_t, SEED_SIZE> seed{};
  const wipe_on_exit_t wipe_seed{seed.data(), seed.size()};
  if (::getentropy(seed.data(), seed.size()) != 0) {
    const int error_number = errno;
    return {key_error(key_errc_e::random_source,
                      "the system's random source failed: " +
                          std::error_code{error_number, std::system_category()}.message())};
  }
  auto key = key_maker_t::from_seed(seed);
  if (!key) {
    return {key_error(key_errc_e::crypto, "the crypto library could not make a host key")};
  }

  // The line is written whole under a temporary name beside the key and linked into place, so
  // a failed write or flush leaves no partial key file behind to fail every later enroll. The
  // link is as exclusive as creating the name: when two processes race, exactly one links
  // and the other reads the winner's complete file.
  const std::filesystem::path temp_folder = folder.empty() ? std::filesystem::path{"."} : folder;
  std::string temp_path = (temp_folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp_path.data(), O_CLOEXEC);
  if (fd < 0) {
    return {system_error(errno)};
  }
  const temp_file_guard_t remove_temp{temp_path};
  if (auto failed = write_key_file(fd, seed)) {
    return {std::move(*failed)};
  }
  if (::link(temp_path.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) {
      return read_host_key(path);
    }
    return {system_error(errno)};
  }
  return {std::move(*key)};
}

} // namespace link_proto::auth
