// Host presence lines: reading, the checks in their order, and the re-encoded bytes that are
// forwarded; the WebTransport offer's own reading and writing.
#include "link_proto/presence.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace link_proto;

const std::string fp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string endpoint(std::string_view kind, std::string_view address_member, int https = 47984, int http = 47989)
{
  std::string out = "{\"kind\":\"" + std::string(kind) + "\"";
  if (!address_member.empty()) {
    out += ",\"address\":" + std::string(address_member);
  }
  return out + ",\"https_port\":" + std::to_string(https) + ",\"http_port\":" + std::to_string(http) + "}";
}

std::string lan(std::string_view address)
{
  return endpoint("lan", "\"" + std::string(address) + "\"");
}

std::string line_of(const std::vector<std::string>& endpoints, std::string_view fingerprint = fp,
                    std::string_view tail = "")
{
  std::string out = "{\"type\":\"presence\",\"endpoints\":[";
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    out += (i ? "," : "") + endpoints[i];
  }
  return out + "],\"server_cert_sha256\":\"" + std::string(fingerprint) + "\"" + std::string(tail) + "}";
}

std::string text_of(const read_result_t<std::vector<std::uint8_t>>& result)
{
  return result.ok() ? std::string(result.get().begin(), result.get().end()) : "error: " + result.error().text;
}

struct presence_case_t {
  const char* name;
  std::string line;
  std::string result; // the forwarded text, or "error: " and the refusal
};

// The cases in the order the checks run: reading, the fingerprint, the count, each endpoint.
TEST(link_presence, presence_lines_in_the_order_of_the_checks)
{
  const std::string lan1 = lan("192.168.1.20");
  const std::string fwd_lan1 = R"({"kind":"lan","address":"192.168.1.20","https_port":47984,"http_port":47989})";
  const std::string upper_pairs =
      "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF";
  const std::string public_empty = endpoint("public", "");
  const std::vector<presence_case_t> cases = {
      // Reading.
      {"not presence", R"({"type":"status","endpoints":[],"server_cert_sha256":"x"})",
       R"(error: member "type": unknown value "status", expected "presence" at line 1 column 16)"},
      {"port above 16 bits, address also bad", line_of({endpoint("lan", "\"bad_name\"", 70000)}),
       R"(error: member "endpoints[0].https_port": expected an integer from 0 to 65535, found 70000 at line 1 column 85)"},
      {"negative port", line_of({endpoint("lan", "\"h\"", 1, -1)}),
       R"(error: member "endpoints[0].http_port": expected an integer from 0 to 65535, found -1 at line 1 column 89)"},
      {"missing port", line_of({R"({"kind":"lan","address":"h","https_port":1})"}),
       R"(error: missing member "endpoints[0].http_port" at line 1 column 75)"},
      {"unknown kind", line_of({endpoint("wan", "\"h\"")}),
       R"(error: member "endpoints[0].kind": unknown value "wan", expected one of "lan", "tailscale", "public" at line 1 column 45)"},
      {"address null", line_of({endpoint("lan", "null")}),
       R"(error: member "endpoints[0].address": expected a string, found null at line 1 column 60)"},
      {"no fingerprint", R"({"type":"presence","endpoints":[]})",
       R"(error: missing member "server_cert_sha256" at line 1 column 34)"},
      {"endpoints not a list", R"({"type":"presence","endpoints":{},"server_cert_sha256":"x"})",
       R"(error: member "endpoints": expected an array, found an object at line 1 column 33)"},
      {"endpoint not an object", line_of({"7"}),
       R"(error: member "endpoints[0]": expected an object, found 7 at line 1 column 33)"},
      {"repeated endpoint member",
       line_of({R"({"kind":"lan","kind":"lan","address":"h","https_port":1,"http_port":1})"}),
       R"(error: duplicate member "endpoints[0].kind" at line 1 column 52)"},
      {"repeated fingerprint", line_of({}, fp, R"(,"server_cert_sha256":"x")"),
       R"(error: duplicate member "server_cert_sha256" at line 1 column 142)"},
      {"second line in one", line_of({}) + line_of({}),
       "error: syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 123"},
      // The fingerprint comes before the count.
      {"bad fingerprint and 9 endpoints", line_of(std::vector<std::string>(9, lan1), "abc"),
       "error: server_cert_sha256 must be 64 hex digits"},
      {"63 hex digits", line_of({lan1}, fp.substr(1)), "error: server_cert_sha256 must be 64 hex digits"},
      {"blank inside", line_of({lan1}, fp.substr(0, 32) + " " + fp.substr(32)),
       "error: server_cert_sha256 must be 64 hex digits"},
      {"upper-case pairs with colons", line_of({lan1}, upper_pairs),
       R"({"type":"presence","endpoints":[)" + fwd_lan1 + R"(],"server_cert_sha256":")" + upper_pairs + "\"}"},
      // The count, taken before any endpoint is looked at.
      {"8 endpoints", line_of(std::vector<std::string>(8, lan1)),
       R"({"type":"presence","endpoints":[)" + fwd_lan1 + "," + fwd_lan1 + "," + fwd_lan1 + "," + fwd_lan1 + "," +
           fwd_lan1 + "," + fwd_lan1 + "," + fwd_lan1 + "," + fwd_lan1 + R"(],"server_cert_sha256":")" + fp + "\"}"},
      {"9 repeated endpoints", line_of(std::vector<std::string>(9, lan1)), "error: at most 8 endpoints"},
      {"9 public endpoints without address", line_of(std::vector<std::string>(9, public_empty)),
       "error: at most 8 endpoints"},
      {"9 with a bad one", line_of({lan1, lan1, lan1, lan1, lan1, lan1, lan1, lan1, lan("bad_name")}),
       "error: at most 8 endpoints"},
      // Each endpoint: ports, then the address.
      {"https port 0 with a bad address", line_of({endpoint("lan", "\"bad_name\"", 0)}),
       "error: ports must be nonzero"},
      {"http port 0", line_of({endpoint("lan", "\"h\"", 1, 0)}), "error: ports must be nonzero"},
      {"first failing endpoint decides", line_of({lan("bad_name"), endpoint("lan", "\"h\"", 0)}),
       "error: invalid endpoint address 'bad_name'"},
      {"public without address", line_of({public_empty}),
       R"({"type":"presence","endpoints":[{"kind":"public","address":"","https_port":47984,"http_port":47989}],"server_cert_sha256":")" +
           fp + "\"}"},
      {"lan without address", line_of({endpoint("lan", "")}), "error: invalid endpoint address ''"},
      {"tailscale with blanks only", line_of({endpoint("tailscale", "\"  \"")}),
       "error: invalid endpoint address '  '"},
      {"public brackets only", line_of({endpoint("public", "\"[]\"")}),
       R"({"type":"presence","endpoints":[{"kind":"public","address":"[]","https_port":47984,"http_port":47989}],"server_cert_sha256":")" +
           fp + "\"}"},
      {"bracketed IPv6", line_of({lan("[fe80::1]")}),
       R"({"type":"presence","endpoints":[{"kind":"lan","address":"[fe80::1]","https_port":47984,"http_port":47989}],"server_cert_sha256":")" +
           fp + "\"}"},
      {"two pairs of brackets", line_of({lan("[[fe80::1]]")}),
       R"({"type":"presence","endpoints":[{"kind":"lan","address":"[[fe80::1]]","https_port":47984,"http_port":47989}],"server_cert_sha256":")" +
           fp + "\"}"},
      {"blanks around", line_of({lan(" 10.0.0.1\\t")}),
       R"({"type":"presence","endpoints":[{"kind":"lan","address":" 10.0.0.1\t","https_port":47984,"http_port":47989}],"server_cert_sha256":")" +
           fp + "\"}"},
      {"failing address quoted with its blanks", line_of({lan("  bad_name ")}),
       "error: invalid endpoint address '  bad_name '"},
      {"escaped address quoted as read", line_of({lan("a\\u005fb")}), "error: invalid endpoint address 'a_b'"},
      // What is forwarded.
      {"empty list", line_of({}), R"({"type":"presence","endpoints":[],"server_cert_sha256":")" + fp + "\"}"},
      {"unknown members dropped",
       R"({"x":1,"type":"presence","endpoints":[{"kind":"lan","y":[1,{}],"address":"h","https_port":1,"http_port":2,"y":0}],"server_cert_sha256":")" +
           fp + R"(","x":"again"})",
       R"({"type":"presence","endpoints":[{"kind":"lan","address":"h","https_port":1,"http_port":2}],"server_cert_sha256":")" +
           fp + "\"}"},
      {"any member order and white space",
       " \t{ \"server_cert_sha256\" : \"" + fp +
           "\" ,\n \"endpoints\" : [ { \"http_port\" : 2 , \"https_port\" : 1 , \"address\" : \"h\" , \"kind\" : "
           "\"tailscale\" } ] , \"type\" : \"presence\" } \r\n",
       R"({"type":"presence","endpoints":[{"kind":"tailscale","address":"h","https_port":1,"http_port":2}],"server_cert_sha256":")" +
           fp + "\"}"},
      {"webtransport null", line_of({}, fp, R"(,"webtransport":null)"),
       R"({"type":"presence","endpoints":[],"server_cert_sha256":")" + fp + "\"}"},
      {"webtransport sorted at every depth",
       line_of(
           {}, fp,
           R"(,"webtransport":{"port":4433,"not_after":9,"cert_sha256":["b","a"],"z":{"y":1,"x":[{"b":0,"a":0}]}})"),
       R"({"type":"presence","endpoints":[],"server_cert_sha256":")" + fp +
           R"(","webtransport":{"cert_sha256":["b","a"],"not_after":9,"port":4433,"z":{"x":[{"a":0,"b":0}],"y":1}}})"},
      {"webtransport string", line_of({}, fp, R"(,"webtransport":"udp:\/\/h\n")"),
       R"({"type":"presence","endpoints":[],"server_cert_sha256":")" + fp + R"(","webtransport":"udp://h\n"})"},
      {"webtransport number out of range",
       line_of({}, fp,
               R"(,"webtransport":[4433,-12,1.5,2.0,1e2,0.1,18446744073709551615,-9223372036854775808,1E400 ])"),
       "error: number overflow parsing '1E400' at line 1 column 210"},
      {"webtransport numbers",
       line_of(
           {}, fp,
           R"(,"webtransport":[4433,-12,1.5,2.0,1e2,0.1,18446744073709551615,-9223372036854775808,true,false,null])"),
       R"({"type":"presence","endpoints":[],"server_cert_sha256":")" + fp +
           R"(","webtransport":[4433,-12,1.5,2.0,100.0,0.1,18446744073709551615,-9223372036854775808,true,false,null]})"},
      {"webtransport repeated name keeps its last value", line_of({}, fp, R"(,"webtransport":{"b":1,"a":2,"b":3})"),
       R"({"type":"presence","endpoints":[],"server_cert_sha256":")" + fp + R"(","webtransport":{"a":2,"b":3}})"},
      {"webtransport given twice", line_of({}, fp, R"(,"webtransport":1,"webtransport":1)"),
       R"(error: duplicate member "webtransport" at line 1 column 153)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(presence_message(c.line)), c.result) << c.name << "\n" << c.line;
  }
}

struct address_case_t {
  std::string address;
  bool passes;
};

TEST(link_presence, endpoint_addresses)
{
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::vector<address_case_t> cases = {
      // IPv4, and what only passes as a name.
      {"192.168.1.20", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"01.2.3.4", true},
      {"10.0.0.256", true},
      {"1.2.3", true},
      {"1.2.3.4.5", true},
      // IPv6 text forms.
      {"::", true},
      {"::1", true},
      {"1::", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:7::", true},
      {"::2:3:4:5:6:7:8", true},
      {"FE80::ABCD:1", true},
      {"0000:0000:0000:0000:0000:0000:0000:0001", true},
      {"::ffff:192.0.2.1", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"::1.2.3.4", true},
      {"[::1]", true},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7", false},
      {"1::2::3", false},
      {":1::", false},
      {"1::2:", false},
      {":::", false},
      {"12345::", false},
      {"::g", false},
      {"fe80::1%eth0", false},
      {"fe80::1%25eth0", false},
      {"::1.2.3", false},
      {"::256.1.1.1", false},
      {"::01.2.3.4", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
      {"1.2.3.4::", false},
      {"::1.2.3.4:1", false},
      {"[::1", true},
      {"[ ::1 ]", false},
      {std::string("::1\0", 4) + "x", false},
      // DNS names.
      {"den-pc", true},
      {"Den-PC.Home.Example", true},
      {"a", true},
      {"7", true},
      {label63 + ".x", true},
      {std::string(64, 'a') + ".x", false},
      {name253, true},
      {name253 + "b", false},
      {"bad_name", false},
      {"-den", false},
      {"den-", false},
      {"den.-x", false},
      {"a..b", false},
      {".a", false},
      {"a.", false},
      {".", false},
      {"a b", false},
      {"caf\xc3\xa9.test", false},
      {"a:b", false},
      {"h/x", false},
  };
  for (const auto& c : cases) {
    const auto result = presence_message(line_of({endpoint("lan", nlohmann::json(c.address).dump())}));
    EXPECT_EQ(result.ok(), c.passes) << "'" << c.address << "': " << text_of(result);
    if (!c.passes) {
      EXPECT_EQ(text_of(result), "error: invalid endpoint address '" + c.address + "'");
    }
  }
}

TEST(link_presence, fingerprints_normalize)
{
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {fp, fp},
      {"01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF",
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"\xe3\x80\x80 " + fp + "\n", fp},
      {"::" + fp + ":", fp},
      {fp.substr(1), std::nullopt},
      {fp + "0", std::nullopt},
      {fp.substr(0, 10) + " " + fp.substr(10), std::nullopt},
      {fp.substr(0, 10) + "-" + fp.substr(11), std::nullopt},
      {fp.substr(0, 63) + "g", std::nullopt},
      {fp.substr(0, 62) + "\xc3\xa9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, normalized] : cases) {
    EXPECT_EQ(normalize_fingerprint(text), normalized) << text;
  }
}

TEST(link_presence, a_line_is_trimmed_of_unicode_white_space)
{
  const std::string line = line_of({});
  const auto plain = presence_message(line);
  ASSERT_TRUE(plain.ok()) << plain.error().text;
  // U+3000 and U+00A0 are white space to the line, though not to JSON.
  EXPECT_EQ(text_of(presence_message("\xe3\x80\x80" + line + "\xc2\xa0\r")), text_of(plain));
  EXPECT_FALSE(presence_message("\xe3\x80\x80" + line + "x").ok());
}

TEST(link_presence, deep_webtransport_value_is_forwarded_without_recursion)
{
  const std::size_t depth = 100000;
  std::string value;
  for (std::size_t i = 0; i < depth; ++i) {
    value += "{\"b\":1,\"a\":[";
  }
  std::string closing;
  for (std::size_t i = 0; i < depth; ++i) {
    closing += "]}";
  }
  const auto result = presence_message(line_of({}, fp, ",\"webtransport\":" + value + closing));
  ASSERT_TRUE(result.ok()) << result.error().text;
  std::string expected;
  for (std::size_t i = 0; i < depth; ++i) {
    expected += "{\"a\":[";
  }
  for (std::size_t i = 0; i < depth; ++i) {
    expected += "],\"b\":1}";
  }
  const std::string text = text_of(result);
  EXPECT_EQ(text.substr(text.find("\"webtransport\":") + 15), expected + "}");
}

TEST(link_presence, web_transport_info_round_trips)
{
  const web_transport_info_t info{4433, {fp, "Ab:Cd"}, 18446744073709551615ull};
  const std::string text = write_web_transport_info(info);
  EXPECT_EQ(text, R"({"port":4433,"cert_sha256":[")" + fp + R"(","Ab:Cd"],"not_after":18446744073709551615})");
  const auto read = read_web_transport_info(text);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read.get(), info);
  EXPECT_EQ(write_web_transport_info({}), R"({"port":0,"cert_sha256":[],"not_after":0})");
}

TEST(link_presence, web_transport_info_reading)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"not_after":1,"x":null,"cert_sha256":["a"],"port":1})", ""},
      {R"({"port":1,"cert_sha256":["a",2],"not_after":1})",
       R"(member "cert_sha256[1]": expected a string, found 2 at line 1 column 30)"},
      {R"({"port":1,"cert_sha256":"a","not_after":1})",
       R"(member "cert_sha256": expected an array, found a string at line 1 column 27)"},
      {R"({"port":65536,"cert_sha256":[],"not_after":1})",
       R"(member "port": expected an integer from 0 to 65535, found 65536 at line 1 column 13)"},
      {R"({"port":1,"cert_sha256":[],"not_after":18446744073709551616})",
       R"(member "not_after": expected an integer from 0 to 18446744073709551615, found 18446744073709551616 at line 1 column 59)"},
      {R"({"port":1,"cert_sha256":[]})", R"(missing member "not_after" at line 1 column 27)"},
      {R"({"port":1,"port":1,"cert_sha256":[],"not_after":1})", R"(duplicate member "port" at line 1 column 16)"},
      {R"({"port":1,"cert_sha256":[],"not_after":1},)",
       "syntax error while parsing value - unexpected ','; expected end of input at line 1 column 42"},
  };
  for (const auto& [text, error] : cases) {
    const auto read = read_web_transport_info(text);
    EXPECT_EQ(read.ok() ? std::string() : read.error().text, error) << text;
  }
}

} // namespace
