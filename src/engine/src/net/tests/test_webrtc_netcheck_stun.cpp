// The network check's STUN messages, its verdict over sets of probes and its JSON report.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/webrtc_netcheck.h"

namespace webrtc_netcheck_stun_test {

using namespace webrtc_netcheck;
using bytes_t = std::vector<std::uint8_t>;

const transaction_id_t tid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

void put16(bytes_t& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// A Binding success header; the length field is the attributes' size unless given.
bytes_t response(const bytes_t& attributes, std::optional<unsigned> length = std::nullopt,
                 unsigned type = 0x0101, std::uint32_t cookie = magic_cookie,
                 const transaction_id_t& id = tid) {
  bytes_t b;
  put16(b, type);
  put16(b, length.value_or(static_cast<unsigned>(attributes.size())));
  put16(b, cookie >> 16);
  put16(b, cookie & 0xFFFF);
  b.insert(b.end(), id.begin(), id.end());
  b.insert(b.end(), attributes.begin(), attributes.end());
  return b;
}

bytes_t attribute(unsigned type, const bytes_t& value) {
  bytes_t b;
  put16(b, type);
  put16(b, static_cast<unsigned>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
  while (b.size() % 4) {
    b.push_back(0);
  }
  return b;
}

// 203.0.113.7:40000, plain and XORed.
const bytes_t mapped_v4 = {0, 1, 0x9C, 0x40, 203, 0, 113, 7};
const bytes_t xor_v4 = {0, 1, 0x9C ^ 0x21, 0x40 ^ 0x12, 203 ^ 0x21, 0 ^ 0x12, 113 ^ 0xA4, 7 ^ 0x42};
// 198.51.100.1:1234, plain.
const bytes_t other_v4 = {0, 1, 0x04, 0xD2, 198, 51, 100, 1};

bytes_t xor_v6() {
  // 2001:db8::5 port 5000, XORed with the cookie and the transaction id.
  const std::uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  const std::uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  bytes_t v = {0, 2, 0x13 ^ 0x21, 0x88 ^ 0x12};
  for (int i = 0; i < 16; ++i) {
    v.push_back(address[i] ^ mask[i]);
  }
  return v;
}

bytes_t concat(std::initializer_list<bytes_t> parts) {
  bytes_t out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

TEST(StunMessages, BindingRequest) {
  const auto r = binding_request(tid);
  EXPECT_EQ(bytes_t(r.begin(), r.end()),
            (bytes_t{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                     10, 11, 12}));
}

TEST(StunMessages, ResponseParsing) {
  const transaction_id_t other_id = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  struct case_t {
    const char* name;
    bytes_t datagram;
    std::optional<std::string> want; // "address port"
  };
  const bytes_t truncated_v6 = [] {
    bytes_t v = xor_v6();
    v.resize(19);
    return v;
  }();
  const case_t cases[] = {
      {"XOR-MAPPED-ADDRESS v4", response(attribute(0x20, xor_v4)), "203.0.113.7 40000"},
      {"MAPPED-ADDRESS only", response(attribute(0x01, mapped_v4)), "203.0.113.7 40000"},
      {"XOR-MAPPED-ADDRESS v6", response(attribute(0x20, xor_v6())), "2001:db8::5 5000"},
      {"XOR form wins over a plain one before it",
       response(concat({attribute(0x01, other_v4), attribute(0x20, xor_v4)})),
       "203.0.113.7 40000"},
      {"the first plain one that decodes",
       response(concat({attribute(0x01, {0, 3, 0, 1, 1, 2, 3, 4}), attribute(0x01, other_v4),
                        attribute(0x01, mapped_v4)})),
       "198.51.100.1 1234"},
      {"an XOR form that does not decode falls back",
       response(concat({attribute(0x20, truncated_v6), attribute(0x01, mapped_v4)})),
       "203.0.113.7 40000"},
      {"unknown attributes are skipped",
       response(concat({attribute(0x8022, {'s', 'r', 'v'}), attribute(0x20, xor_v4)})),
       "203.0.113.7 40000"},
      {"wrong transaction id",
       response(attribute(0x20, xor_v4), std::nullopt, 0x0101, magic_cookie, other_id),
       std::nullopt},
      {"wrong magic cookie", response(attribute(0x01, mapped_v4), std::nullopt, 0x0101, 0x2112A443),
       std::nullopt},
      {"a Binding error", response(attribute(0x20, xor_v4), std::nullopt, 0x0111), std::nullopt},
      {"a Binding request", response(attribute(0x20, xor_v4), std::nullopt, 0x0001),
       std::nullopt},
      {"no attributes", response({}), std::nullopt},
      {"length says none though bytes follow", response(attribute(0x20, xor_v4), 0u),
       std::nullopt},
      {"length of 3", response(attribute(0x20, xor_v4), 3u), std::nullopt},
      {"an attribute running past the end", response(attribute(0x20, xor_v4), 8u),
       std::nullopt},
      {"length beyond the datagram is capped", response(attribute(0x20, xor_v4), 400u),
       "203.0.113.7 40000"},
      {"a short address value", response(attribute(0x20, {0, 1, 0, 1, 2, 3, 4})),
       std::nullopt},
      {"an IPv6 family with 8 bytes", response(attribute(0x01, {0, 2, 0, 1, 1, 2, 3, 4})),
       std::nullopt},
      {"19 bytes", bytes_t(19, 0), std::nullopt},
      {"empty", bytes_t{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_binding_response(c.datagram, tid);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->address().to_string() + " " + std::to_string(got->port()), *c.want);
    }
  }
}

TEST(StunMessages, TransactionIdsDiffer) {
  const auto a = new_transaction_id();
  const auto b = new_transaction_id();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

probe_t answered(bool ipv6, const char* address, std::uint16_t port, const char* server = "stun:s:3478") {
  probe_t p;
  p.server = server;
  p.ipv6 = ipv6;
  p.mapped = endpoint_t{boost::asio::ip::make_address(address), port};
  p.rtt_ms = 3;
  return p;
}

probe_t failed(bool ipv6, const char* error) {
  probe_t p;
  p.server = "stun:s:3478";
  p.ipv6 = ipv6;
  p.error = error;
  return p;
}

TEST(NetworkCheckVerdict, Table) {
  const std::string same =
      "Direct connections likely. Guests on most networks connect straight to this PC.";
  const std::string over_v6 =
      "Direct connections likely over IPv6. Guests without IPv6 may need a relay.";
  const std::string changes = "May need relay. This network changes the port for every "
                              "destination, so guests behind similar networks can't connect "
                              "directly.";
  const std::string none = "May need relay. No STUN server answered: outgoing UDP may be "
                           "blocked, or no STUN server is set.";
  const std::string one =
      "Probably direct, but only one STUN server answered, so this is not certain.";
  struct case_t {
    const char* name;
    std::vector<probe_t> probes;
    mapping_e mapping;
    bool direct;
    std::string message;
    std::vector<std::string> v4;
    std::vector<std::string> v6;
  };
  const case_t cases[] = {
      {"same mapping, IPv6 too",
       {answered(false, "203.0.113.7", 40000), answered(false, "203.0.113.7", 40000),
        answered(true, "2001:db8::5", 5000)},
       mapping_e::endpoint_independent, true, same, {"203.0.113.7"}, {"2001:db8::5"}},
      {"different ports",
       {answered(false, "203.0.113.7", 40000), answered(false, "203.0.113.7", 40001)},
       mapping_e::endpoint_dependent, false, changes, {"203.0.113.7"}, {}},
      {"different ports with IPv6",
       {answered(false, "203.0.113.7", 40000), answered(false, "203.0.113.7", 40001),
        answered(true, "2001:db8::5", 5000), answered(true, "2001:db8::5", 5001)},
       mapping_e::endpoint_dependent, true, over_v6, {"203.0.113.7"}, {"2001:db8::5"}},
      {"one IPv4 answer",
       {answered(false, "203.0.113.7", 40000), failed(false, "No answer")},
       mapping_e::unknown, true, one, {"203.0.113.7"}, {}},
      {"nothing answered", {failed(false, "No answer"), failed(true, "No answer")},
       mapping_e::unknown, false, none, {}, {}},
      {"no probes", {}, mapping_e::unknown, false, none, {}, {}},
      {"IPv6 only", {failed(false, "No answer"), answered(true, "2001:db8::5", 5000)},
       mapping_e::unknown, true, over_v6, {}, {"2001:db8::5"}},
      {"two addresses listed in probe order",
       {answered(false, "198.51.100.1", 1), answered(false, "203.0.113.7", 1),
        answered(false, "198.51.100.1", 1)},
       mapping_e::endpoint_dependent, false, changes, {"198.51.100.1", "203.0.113.7"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = evaluate(c.probes);
    EXPECT_EQ(r.mapping, c.mapping);
    EXPECT_EQ(r.direct_likely, c.direct);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.public_ipv4, c.v4);
    EXPECT_EQ(r.public_ipv6, c.v6);
  }
}

TEST(NetworkCheckReport, JsonKeys) {
  auto quiet = answered(true, "2001:db8::5", 5000, "stun:[::1]:3478");
  quiet.rtt_ms.reset();
  const std::vector<probe_t> probes = {answered(false, "203.0.113.7", 40000, "stun:a:3478"),
                                       failed(false, "No answer"), quiet};
  const auto json = to_json(probes, evaluate(probes));
  EXPECT_EQ(json, nlohmann::json::parse(R"({
    "servers": [
      {"server": "stun:a:3478", "family": "ipv4", "address": "203.0.113.7", "port": 40000,
       "rtt_ms": 3},
      {"server": "stun:s:3478", "family": "ipv4", "error": "No answer"},
      {"server": "stun:[::1]:3478", "family": "ipv6", "address": "2001:db8::5", "port": 5000,
       "rtt_ms": null}],
    "public_ipv4": ["203.0.113.7"],
    "public_ipv6": ["2001:db8::5"],
    "ipv6": true,
    "mapping": "unknown",
    "verdict": "direct_likely",
    "message": "Direct connections likely over IPv6. Guests without IPv6 may need a relay."})"));
  const auto empty = to_json({}, evaluate({}));
  EXPECT_EQ(empty["verdict"], "may_need_relay");
  EXPECT_EQ(empty["ipv6"], false);
  EXPECT_EQ(empty["servers"], nlohmann::json::array());
  EXPECT_EQ(empty["public_ipv4"], nlohmann::json::array());
}

} // namespace webrtc_netcheck_stun_test
