// The desktop app's token file and the checks made against the kept token.
#include "app_lease/app_token.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/crypto.h"
#include "core/logging.h"
#include "platform/common.h"
#include "core/utility.h"

namespace app_auth {

namespace {

std::mutex token_mutex;
std::string stored_token;

constexpr std::size_t token_size = 64;
constexpr std::size_t read_limit = 256;

std::string to_lower_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

enum class read_outcome_e { missing, unusable, token };

struct read_result_t {
  read_outcome_e outcome;
  std::string token;
};

read_result_t read_token_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return {errno == ENOENT ? read_outcome_e::missing : read_outcome_e::unusable, {}};
  }
  auto close_fd = util::fail_guard([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return {read_outcome_e::unusable, {}};
  }
  if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) {
    return {read_outcome_e::unusable, {}};
  }
  std::string content;
  char buffer[read_limit];
  while (content.size() < read_limit) {
    const auto n = ::read(fd, buffer, read_limit - content.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {read_outcome_e::unusable, {}};
    }
    if (n == 0) {
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  while (!content.empty() && (content.back() == ' ' || content.back() == '\t' ||
                              content.back() == '\n' || content.back() == '\r')) {
    content.pop_back();
  }
  if (!is_valid_token_format(content)) {
    return {read_outcome_e::unusable, {}};
  }
  return {read_outcome_e::token, std::move(content)};
}

std::optional<std::string> write_token_file(const std::filesystem::path& path) {
  const auto bytes = crypto::rand(32);
  if (!bytes) {
    return std::nullopt;
  }
  const std::string token = to_lower_hex(*bytes);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::nullopt;
  }
  auto close_fd = util::fail_guard([fd] { ::close(fd); });
  if (::fchmod(fd, 0600) != 0) {
    return std::nullopt;
  }
  std::size_t written = 0;
  while (written < token.size()) {
    const auto n = ::write(fd, token.data() + written, token.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return std::nullopt;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    return std::nullopt;
  }
  TF_LOG(info) << "Created Kestrove app token file " << path.string();
  return token;
}

} // namespace

std::filesystem::path token_path() {
  return platf::appdata() / "app_token";
}

std::optional<std::string> load_or_create_token(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto read = read_token_file(path);
    if (read.outcome == read_outcome_e::token) {
      return std::move(read.token);
    }
    if (read.outcome == read_outcome_e::unusable) {
      TF_LOG(warning) << "App token file " << path.string() << " is unusable; replacing it";
      // remove() takes a symbolic link itself, never its target.
      if (::remove(path.c_str()) != 0 && errno != ENOENT) {
        TF_LOG(error) << "Unable to remove app token file " << path.string() << ": "
                      << std::strerror(errno);
        return std::nullopt;
      }
    }
    if (auto token = write_token_file(path)) {
      return token;
    }
  }
  TF_LOG(error) << "Unable to create app token file " << path.string();
  return std::nullopt;
}

bool init() {
  auto token = load_or_create_token(token_path());
  std::lock_guard lg{token_mutex};
  stored_token = token.value_or(std::string{});
  return token.has_value();
}

bool verify(std::string_view remote, std::string_view presented) {
  std::string expected;
  {
    std::lock_guard lg{token_mutex};
    expected = stored_token;
  }
  return authorize(remote, presented, expected);
}

bool authorize(std::string_view remote, std::string_view presented, std::string_view expected) {
  if (expected.empty() || !is_valid_token_format(presented) || expected.size() != token_size ||
      !is_loopback(remote)) {
    return false;
  }
  return CRYPTO_memcmp(presented.data(), expected.data(), token_size) == 0;
}

bool is_loopback(std::string_view address) {
  const std::string text{address};
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
    return false;
  }
  static constexpr unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(v6.s6_addr, mapped_prefix, sizeof(mapped_prefix)) == 0) {
    return v6.s6_addr[12] == 127;
  }
  static constexpr unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(v6.s6_addr, one, sizeof(one)) == 0;
}

bool is_valid_token_format(std::string_view text) {
  if (text.size() != token_size) {
    return false;
  }
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cert_sha256(std::string_view pem) {
  if (pem.empty()) {
    return {};
  }
  auto cert = crypto::x509(pem);
  if (!cert) {
    return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert.get(), EVP_sha256(), digest, &size) != 1 || size != 32) {
    return {};
  }
  return to_lower_hex(std::string_view{reinterpret_cast<const char*>(digest), size});
}

std::jthread start_console_user_access_sync() {
  return {};
}

} // namespace app_auth
