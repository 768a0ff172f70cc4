#include "engine_target.h"

#include "pinned_tls.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace link_client::engine {
namespace {

std::string errno_text(int error)
{
  return std::error_code(error, std::generic_category()).message();
}

std::variant<std::vector<char>, std::string> read_whole_file(const std::filesystem::path& path)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno_text(errno);
  }
  std::vector<char> content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(fd);
      return errno_text(error);
    }
    if (got == 0) {
      break;
    }
    content.insert(content.end(), buffer, buffer + got);
  }
  ::close(fd);
  return content;
}

} // namespace

pin_result_t pin_from_certificate_file(const std::filesystem::path& path)
{
  auto read = read_whole_file(path);
  if (const auto* error = std::get_if<std::string>(&read)) {
    return {*error};
  }
  const auto& content = std::get<std::vector<char>>(read);
  const std::string missing = "no certificate in " + path.string();
  if (content.empty()) {
    return {missing};
  }
  BIO* bio = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  if (bio == nullptr) {
    return {missing};
  }
  std::optional<pin_t> found;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // Any section, whatever its label: keys and requests before the certificate are passed over.
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
      break;
    }
    const bool certificate = std::string_view(name) == "CERTIFICATE";
    if (certificate) {
      pin_t pin{};
      SHA256(data, static_cast<std::size_t>(length), pin.data());
      found = pin;
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (certificate) {
      break;
    }
  }
  BIO_free(bio);
  if (!found) {
    return {missing};
  }
  return {*found};
}

std::string pin_hex(const pin_t& pin)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(pin.size() * 2);
  for (const auto byte : pin) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

engine_target_t::engine_target_t(boost::asio::ip::address address, std::uint16_t port,
                                 std::filesystem::path certificate, std::string link_secret)
    : m_address(std::move(address)), m_port(port), m_certificate(std::move(certificate)),
      m_link_secret(std::move(link_secret))
{
}

std::string engine_target_t::endpoint_text() const
{
  return m_address.to_string() + ":" + std::to_string(m_port);
}

std::variant<std::shared_ptr<const pinned_tls_t>, std::string> engine_target_t::tls_for_next_connection()
{
  struct stat info {};
  if (::stat(m_certificate.c_str(), &info) != 0) {
    return errno_text(errno);
  }
  const file_stamp_t stamp{info.st_mtim, static_cast<std::int64_t>(info.st_size)};
  {
    std::lock_guard lock(m_mutex);
    if (m_cache && m_cache->stamp == stamp) {
      return m_cache->tls;
    }
  }
  // The file is read without the lock, so a slow disk never holds up the other streams.
  const auto pin = pin_from_certificate_file(m_certificate);
  if (!pin.ok()) {
    return pin.error();
  }
  std::lock_guard lock(m_mutex);
  if (m_cache && m_cache->pin == pin.pin()) {
    m_cache->stamp = stamp;
    return m_cache->tls;
  }
  auto tls = engine_tls_config(pin.pin());
  if (!tls) {
    return std::string("cannot set up TLS for the pinned certificate");
  }
  m_cache = pin_cache_t{stamp, pin.pin(), tls};
  return tls;
}

void announce_engine_pin(const engine_target_t& target, const link_proto::log_fn_t& log)
{
  if (!log) {
    return;
  }
  static constexpr std::string_view program_target = "tallowfen_link_client";
  const auto pin = pin_from_certificate_file(target.certificate());
  if (pin.ok()) {
    const link_proto::log_field_t fields[] = {{"engine", target.endpoint_text()},
                                              {"cert_sha256", pin_hex(pin.pin())}};
    log(program_target, link_proto::log_level_e::info, "engine certificate pinned", fields);
    return;
  }
  const std::string message = "engine certificate not readable yet (" + pin.error() + "); requests fail until it is";
  log(program_target, link_proto::log_level_e::warn, message, {});
}

} // namespace link_client::engine
