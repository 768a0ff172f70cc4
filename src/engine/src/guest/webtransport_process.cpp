// The sidecar's process contract on the engine's side: the configuration line it reads, the
// ready line it writes, and the check that a connection to the viewer port is its own.
#include <algorithm>
#include <cctype>
#include <limits>

#include <openssl/crypto.h>

#include "guest/webtransport.h"
#include "net/network.h"

namespace webtransport {

namespace {

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

} // namespace

std::string config_line(std::string_view secret) {
  nlohmann::json line = nlohmann::json::object();
  line["secret"] = std::string{secret};
  return line.dump();
}

std::optional<ready_t> parse_ready(std::string_view line) {
  const auto doc = nlohmann::json::parse(line, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::nullopt;
  }
  const auto type = doc.find("type");
  const auto port = doc.find("port");
  const auto cert = doc.find("cert_sha256");
  const auto not_after = doc.find("not_after");
  if (type == doc.end() || !type->is_string() || type->get_ref<const std::string&>() != "ready" ||
      port == doc.end() || !port->is_number_unsigned() || cert == doc.end() || !cert->is_string() ||
      not_after == doc.end() || !not_after->is_number_integer()) {
    return std::nullopt;
  }
  const auto port_value = port->get<std::uint64_t>();
  const auto& digest = cert->get_ref<const std::string&>();
  // An unsigned expiry beyond the signed range cannot be passed on unchanged.
  if (not_after->is_number_unsigned() &&
      not_after->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  const auto expiry = not_after->get<std::int64_t>();
  if (port_value < 1 || port_value > 65535 || !is_hex_digest(digest) || expiry <= 0) {
    return std::nullopt;
  }
  ready_t ready;
  ready.port = static_cast<std::uint16_t>(port_value);
  ready.cert_sha256.resize(digest.size());
  std::transform(digest.begin(), digest.end(), ready.cert_sha256.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  ready.not_after = expiry;
  return ready;
}

bool secret_matches(std::string_view presented, std::string_view expected) {
  return !expected.empty() && presented.size() == expected.size() &&
         CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

std::optional<std::string> sidecar_client(const boost::asio::ip::address& peer,
                                          std::string_view presented_secret,
                                          std::string_view presented_client,
                                          std::string_view expected_secret) {
  if (!net::normalize_address(peer).is_loopback()) {
    return std::nullopt;
  }
  if (!secret_matches(presented_secret, expected_secret)) {
    return std::nullopt;
  }
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(std::string{presented_client}, ec);
  // ::ffff:0.0.0.0 is as unusable as 0.0.0.0.
  const auto client = net::normalize_address(parsed);
  if (ec || client.is_unspecified()) {
    return std::nullopt;
  }
  return net::addr_to_normalized_string(client);
}

} // namespace webtransport
