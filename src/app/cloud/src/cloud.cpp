#include "cloud/cloud.h"

#include "logger.h"
#include "logging/logging.h"

#include "link_proto/device_key.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <strings.h>

#include <utf8/utf8.h>

namespace cloud {
namespace {

bool is_loopback_host(std::string host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) {
    return true;
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

struct url_parts_t {
  std::string scheme;
  std::string host;
  std::optional<std::string> port;
};

std::optional<url_parts_t> parse_url(const std::string& text) {
  CURLU* url = curl_url();
  if (url == nullptr) {
    return std::nullopt;
  }
  std::optional<url_parts_t> parts;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      parts = url_parts_t{scheme, host, std::nullopt};
      if (curl_url_get(url, CURLUPART_PORT, &port, 0) == CURLUE_OK && port != nullptr) {
        parts->port = port;
      }
      for (auto& c : parts->scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      for (auto& c : parts->host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(url);
  return parts;
}

} // namespace

std::string choose_base_url(const std::optional<std::string>& configured) {
  if (!configured || !utf8::valid(*configured)) {
    return default_url;
  }
  const auto parts = parse_url(*configured);
  if (!parts) {
    return default_url;
  }
  if (parts->scheme == "https" || (parts->scheme == "http" && is_loopback_host(parts->host))) {
    return *configured;
  }
  return default_url;
}

CloudError offline(std::string_view error) {
  logger.warn("cloud: " + std::string{error});
  return CloudError{"offline", "Can't reach Kestrove Cloud \u00b7 check your internet", "null"};
}

namespace {

link_proto::auth::device_key_t key_from(const DeviceKey::Seed& seed) {
  auto key = link_proto::auth::device_key_t::from_seed(seed);
  if (!key) {
    throw std::runtime_error("the device key could not be derived");
  }
  return std::move(*key);
}

} // namespace

DeviceKey::DeviceKey(const Seed& seed) : m_key(key_from(seed)) {}

std::string DeviceKey::sign(std::string_view message) const {
  return link_proto::auth::sign(
      m_key, std::span{reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
}

Cloud::Cloud(std::string base_url, std::shared_ptr<tls::HttpClient> client,
             std::shared_ptr<const DeviceKey> device_key, std::string device_name)
    : m_base_url(std::move(base_url)), m_client(std::move(client)),
      m_device_key(std::move(device_key)), m_device_name(std::move(device_name)) {
  m_audience = link_proto::auth::normalize_audience(audience_host());
}

std::string Cloud::audience_host() const {
  const auto parts = parse_url(m_base_url);
  if (!parts) {
    return {};
  }
  std::string host = parts->host;
  const std::string standard = parts->scheme == "https" ? "443" : parts->scheme == "http" ? "80" : "";
  if (parts->port && *parts->port != standard) {
    host += ":" + *parts->port;
  }
  return host;
}

std::string Cloud::api_url(std::string_view path) const {
  const auto parts = parse_url(m_base_url);
  if (!parts) {
    return std::string{default_url} + "/api/v1" + std::string{path};
  }
  // The API lives at the origin: a path of the base address is not kept, nor a port that is
  // the scheme's own.
  const std::string standard = parts->scheme == "https" ? "443" : parts->scheme == "http" ? "80" : "";
  std::string origin = parts->scheme + "://" + parts->host;
  if (parts->port && *parts->port != standard) {
    origin += ":" + *parts->port;
  }
  return origin + "/api/v1" + std::string{path};
}

} // namespace cloud
