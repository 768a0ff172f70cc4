// The STUN messages of the network check, its verdict and its report: pure, no I/O.

#include <algorithm>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "core/byte_order.h"
#include "net/webrtc_netcheck.h"

namespace webrtc_netcheck {
namespace {

constexpr std::uint16_t binding_request_type = 0x0001;
constexpr std::uint16_t binding_success_type = 0x0101;
constexpr std::uint16_t mapped_address = 0x0001;
constexpr std::uint16_t xor_mapped_address = 0x0020;

std::optional<endpoint_t> decode_address(std::span<const std::uint8_t> value, bool xored,
                                         const transaction_id_t& id) {
  if (value.size() < 8) {
    return std::nullopt;
  }
  std::uint16_t port = byte_order::load_be16(value.data() + 2);
  if (xored) {
    port ^= static_cast<std::uint16_t>(magic_cookie >> 16);
  }
  std::array<std::uint8_t, 16> mask{};
  byte_order::store_be32(mask.data(), magic_cookie);
  std::copy(id.begin(), id.end(), mask.begin() + 4);
  if (value[1] == 0x01) {
    boost::asio::ip::address_v4::bytes_type a{};
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = value[4 + i] ^ (xored ? mask[i] : 0);
    }
    return endpoint_t{boost::asio::ip::address_v4{a}, port};
  }
  if (value[1] == 0x02 && value.size() >= 20) {
    boost::asio::ip::address_v6::bytes_type a{};
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = value[4 + i] ^ (xored ? mask[i] : 0);
    }
    return endpoint_t{boost::asio::ip::address_v6{a}, port};
  }
  return std::nullopt;
}

} // namespace

std::array<std::uint8_t, 20> binding_request(const transaction_id_t& id) {
  std::array<std::uint8_t, 20> out{};
  byte_order::store_be16(out.data(), binding_request_type);
  byte_order::store_be16(out.data() + 2, 0);
  byte_order::store_be32(out.data() + 4, magic_cookie);
  std::copy(id.begin(), id.end(), out.begin() + 8);
  return out;
}

std::optional<endpoint_t> parse_binding_response(std::span<const std::uint8_t> datagram,
                                                 const transaction_id_t& id) {
  if (datagram.size() < 20 || byte_order::load_be16(datagram.data()) != binding_success_type ||
      byte_order::load_be32(datagram.data() + 4) != magic_cookie ||
      !std::equal(id.begin(), id.end(), datagram.begin() + 8)) {
    return std::nullopt;
  }
  const std::size_t end =
      std::min<std::size_t>(20 + byte_order::load_be16(datagram.data() + 2), datagram.size());
  if (end <= 23) {
    return std::nullopt;
  }
  std::optional<endpoint_t> plain;
  std::size_t at = 20;
  while (at + 4 <= end) {
    const std::uint16_t type = byte_order::load_be16(datagram.data() + at);
    const std::size_t length = byte_order::load_be16(datagram.data() + at + 2);
    if (at + 4 + length > end) {
      break; // runs past the message
    }
    const auto value = datagram.subspan(at + 4, length);
    if (type == xor_mapped_address) {
      if (auto e = decode_address(value, true, id)) {
        return e;
      }
    } else if (type == mapped_address && !plain) {
      plain = decode_address(value, false, id);
    }
    at += 4 + (length + 3) / 4 * 4;
  }
  return plain;
}

std::optional<transaction_id_t> new_transaction_id() {
  transaction_id_t id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
    return std::nullopt;
  }
  return id;
}

report_t evaluate(const std::vector<probe_t>& probes) {
  report_t report;
  std::vector<endpoint_t> v4;
  for (const auto& p : probes) {
    if (!p.mapped) {
      continue;
    }
    auto& list = p.ipv6 ? report.public_ipv6 : report.public_ipv4;
    const std::string address = p.mapped->address().to_string();
    if (std::find(list.begin(), list.end(), address) == list.end()) {
      list.push_back(address);
    }
    if (!p.ipv6) {
      v4.push_back(*p.mapped);
    }
  }
  if (v4.size() >= 2) {
    if (std::all_of(v4.begin(), v4.end(), [&](const endpoint_t& e) { return e == v4.front(); })) {
      report.mapping = mapping_e::endpoint_independent;
      report.direct_likely = true;
      report.message =
          "Direct connections likely. Guests on most networks connect straight to this PC.";
      return report;
    }
    report.mapping = mapping_e::endpoint_dependent;
  }
  if (!report.public_ipv6.empty()) {
    report.direct_likely = true;
    report.message =
        "Direct connections likely over IPv6. Guests without IPv6 may need a relay.";
  } else if (report.mapping == mapping_e::endpoint_dependent) {
    report.message = "May need relay. This network changes the port for every destination, so "
                     "guests behind similar networks can't connect directly.";
  } else if (v4.empty()) {
    report.message = "May need relay. No STUN server answered: outgoing UDP may be blocked, or "
                     "no STUN server is set.";
  } else {
    report.direct_likely = true;
    report.message =
        "Probably direct, but only one STUN server answered, so this is not certain.";
  }
  return report;
}

nlohmann::json to_json(const std::vector<probe_t>& probes, const report_t& report) {
  auto servers = nlohmann::json::array();
  for (const auto& p : probes) {
    nlohmann::json s = {{"server", p.server}, {"family", p.ipv6 ? "ipv6" : "ipv4"}};
    if (p.mapped) {
      s["address"] = p.mapped->address().to_string();
      s["port"] = p.mapped->port();
      s["rtt_ms"] = p.rtt_ms ? nlohmann::json(*p.rtt_ms) : nlohmann::json(nullptr);
    } else {
      s["error"] = p.error;
    }
    servers.push_back(std::move(s));
  }
  const char* mapping = report.mapping == mapping_e::endpoint_independent ? "endpoint_independent"
                        : report.mapping == mapping_e::endpoint_dependent ? "endpoint_dependent"
                                                                          : "unknown";
  return {{"servers", std::move(servers)},
          {"public_ipv4", report.public_ipv4},
          {"public_ipv6", report.public_ipv6},
          {"ipv6", !report.public_ipv6.empty()},
          {"mapping", mapping},
          {"verdict", report.direct_likely ? "direct_likely" : "may_need_relay"},
          {"message", report.message}};
}

} // namespace webrtc_netcheck
