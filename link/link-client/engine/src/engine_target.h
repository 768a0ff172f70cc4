#pragma once
// Where the engine's viewer server listens and which certificate it must present. One target
// serves every forwarding of a run; its pin follows the certificate file as the engine rewrites it.

#include "link_proto/log.h"

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace link_client::engine {

using pin_t = std::array<std::uint8_t, 32>;

struct pinned_tls_t;

struct pin_result_t {
  std::variant<pin_t, std::string> value;
  bool ok() const { return value.index() == 0; }
  const pin_t& pin() const { return std::get<0>(value); }
  const std::string& error() const { return std::get<1>(value); }
};

// The SHA-256 of the first CERTIFICATE section of a PEM file; other sections before it are
// skipped. "no certificate in <path>" when there is none, the file system's text when unreadable.
pin_result_t pin_from_certificate_file(const std::filesystem::path& path);
// 64 lower-case hexadecimal digits.
std::string pin_hex(const pin_t& pin);

class engine_target_t {
public:
  // link_secret: what the engine started this run with; it goes with every forwarded request, so
  // that the engine takes the client addresses in them from this program only.
  engine_target_t(boost::asio::ip::address address, std::uint16_t port, std::filesystem::path certificate,
                  std::string link_secret = {});

  const boost::asio::ip::address& address() const { return m_address; }
  std::uint16_t port() const { return m_port; }
  const std::filesystem::path& certificate() const { return m_certificate; }
  const std::string& link_secret() const { return m_link_secret; }
  // "127.0.0.1:47991", "::1:47991": the address as printed, without brackets.
  std::string endpoint_text() const;

  // The TLS settings that pin the certificate file's current certificate; the file is read
  // again only when its modification time or size changed since the last lookup.
  std::variant<std::shared_ptr<const pinned_tls_t>, std::string> tls_for_next_connection();

private:
  struct file_stamp_t {
    std::timespec modified{};
    std::int64_t size = 0;
    bool operator==(const file_stamp_t& other) const
    {
      return modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
             size == other.size;
    }
  };
  struct pin_cache_t {
    file_stamp_t stamp;
    pin_t pin{};
    std::shared_ptr<const pinned_tls_t> tls;
  };

  boost::asio::ip::address m_address;
  std::uint16_t m_port;
  std::filesystem::path m_certificate;
  std::string m_link_secret;
  std::mutex m_mutex;
  std::optional<pin_cache_t> m_cache;
};

// At the start of a run: "engine certificate pinned" with its digest, or the warning that
// requests fail until the certificate is readable. Fills no cache.
void announce_engine_pin(const engine_target_t& target, const link_proto::log_fn_t& log);

} // namespace link_client::engine
