#include "network.h"

#include <arpa/inet.h>

#include "config.h"
#include "logging.h"

namespace net {

af_e af_from_enum_string(std::string_view text) {
  return text == "ipv4" ? ipv4 : both;
}

af_e get_effective_address_family(af_e af) {
  if (af == ipv4 || config::brindlow.bind_address.empty()) {
    return af;
  }
  in_addr v4{};
  return inet_pton(AF_INET, config::brindlow.bind_address.c_str(), &v4) == 1 ? ipv4 : both;
}

std::string get_bind_address(af_e af) {
  if (!config::brindlow.bind_address.empty()) {
    return config::brindlow.bind_address;
  }
  return af == ipv4 ? "0.0.0.0" : "::";
}

std::uint16_t map_port(int offset) {
  const auto port = static_cast<std::uint16_t>(config::brindlow.port + offset);
  if (port <= 1023) {
    TF_LOG(warning) << "Port out of range: " << port;
  }
  return port;
}

} // namespace net
