// WebSocket framing of the viewer fallback and the app lease: the accept key, subprotocol
// entries, server frame headers, close reasons and client frames as a hostile browser sends.
#include "net/webrtc_transport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

namespace ws = webrtc_transport;

// A client frame: first byte, the length form the size asks for, the key, masked payload.
std::string client_frame(std::uint8_t first, const std::string& payload, bool mask = true) {
  std::string out(1, static_cast<char>(first));
  const char bit = mask ? '\x80' : '\0';
  const std::uint64_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(bit | static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(bit | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(bit | 127);
    for (int i = 7; i >= 0; --i) {
      out += static_cast<char>((n >> (8 * i)) & 0xFF);
    }
  }
  const char key[4] = {'\x5a', '\x0f', '\xc3', '\x81'};
  if (mask) {
    out.append(key, 4);
  }
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out += static_cast<char>(payload[i] ^ (mask ? key[i % 4] : 0));
  }
  return out;
}

TEST(websocket_framing, accept_key_of_the_sample_key_with_or_without_spaces) {
  for (const char* key : {"dGhlIHNhbXBsZSBub25jZQ==", " \tdGhlIHNhbXBsZSBub25jZQ== "}) {
    EXPECT_EQ(ws::websocket_accept_key(key), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") << key;
  }
}

TEST(websocket_framing, token_from_subprotocol_lists) {
  const struct {
    const char* header;
    std::optional<std::string> token;
  } cases[] = {
      {"brindlow-viewer, t.first, t.second", "second"},
      {" t.abc ,brindlow-viewer ", "abc"},
      {"brindlow-viewer,t.", std::nullopt},    // a bare "t." carries nothing
      {"brindlow-viewer, t., t.kept", "kept"}, // and does not hide an earlier one
      {"brindlow-viewer, t.kept, t.", "kept"},
      {"t.abc, g.guest", std::nullopt},          // the subprotocol was not offered
      {"brindlow-viewer2, t.abc", std::nullopt}, // only the exact name counts
      {"brindlow-viewer", std::nullopt},
      {"", std::nullopt},
      {",,,", std::nullopt},
      {"brindlow-viewer,T.abc", std::nullopt},
      {"brindlow-viewer,t.a b", "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws::token_from_protocols(c.header), c.token) << '"' << c.header << '"';
  }
}

TEST(websocket_framing, first_protocol_entry_with_a_value) {
  const struct {
    const char* header;
    const char* prefix;
    std::optional<std::string> value;
  } cases[] = {
      {"brindlow-viewer, g., g.abc, g.later", "g.", "abc"},
      {"g.x", "g.", "x"},
      {"brindlow-viewer, t.tok, c.avc1.64001f;opus", "c.", "avc1.64001f;opus"},
      {"brindlow-viewer, t.tok", "g.", std::nullopt},
      {"brindlow-viewer, g.", "g.", std::nullopt},
      {"  c.hev1  ,c.av01", "c.", "hev1"},
      {"", "g.", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws::protocol_entry(c.header, c.prefix), c.value)
        << '"' << c.header << "\" " << c.prefix;
  }
}

TEST(websocket_framing, server_frame_headers_by_payload_length) {
  const struct {
    std::size_t length;
    std::string header;
  } cases[] = {
      {0, std::string("\x82\x00", 2)},
      {125, std::string("\x82\x7d", 2)},
      {126, std::string("\x82\x7e\x00\x7e", 4)},
      {65535, std::string("\x82\x7e\xff\xff", 4)},
      {65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    std::string payload(c.length, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
      payload[i] = static_cast<char>(i * 7);
    }
    const auto frame = ws::encode_frame(ws::opcode_e::binary, payload);
    ASSERT_EQ(frame.size(), c.header.size() + c.length) << c.length;
    EXPECT_EQ(frame.substr(0, c.header.size()), c.header) << c.length;
    EXPECT_EQ(frame.substr(c.header.size()), payload) << c.length;
  }
  EXPECT_EQ(ws::encode_frame(ws::opcode_e::close, "ab"), "\x88\x02"
                                                         "ab");
}

TEST(websocket_framing, close_reasons_are_cut_before_a_split_character) {
  const std::string a122(122, 'a');
  const std::string a121(121, 'a');
  const std::string a123(123, 'a');
  const struct {
    const char* name;
    std::string reason;
    std::size_t kept;
  } cases[] = {
      {"short", "no heartbeat", 12},
      {"200 ascii", std::string(200, 'x'), 123},
      {"exactly 123", a123, 123},
      {"two-byte letter across the cut", a122 + "\xC3\xA9" + "tail", 122},
      {"two-byte letter ending at the cut", a121 + "\xC3\xA9" + "tail", 123},
      {"three-byte letter across the cut", a121 + "\xE2\x82\xAC" + "tail", 121},
      {"four-byte letter across the cut", a121 + "\xF0\x9F\x8E\xAE" + "tail", 121},
      {"four-byte letter ending at the cut", std::string(119, 'a') + "\xF0\x9F\x8E\xAE" + "z", 123},
  };
  for (const auto& c : cases) {
    const auto payload = ws::close_payload(4408, c.reason);
    ASSERT_GE(payload.size(), 2u) << c.name;
    EXPECT_EQ(payload.substr(0, 2), "\x11\x38") << c.name;
    EXPECT_EQ(payload.substr(2), c.reason.substr(0, c.kept)) << c.name;
  }
}

TEST(websocket_framing, client_frames_and_protocol_errors) {
  const std::string big(200, 'p');
  const std::string over(1025, 'o');
  const struct {
    const char* name;
    std::string bytes;
    int status;
  } cases[] = {
      {"empty", "", ws::parse_incomplete},
      {"one byte", "\x81", ws::parse_incomplete},
      {"unmasked, first two bytes only", std::string("\x81\x05", 2), ws::parse_error},
      {"unmasked, whole", client_frame(0x81, "hello", false), ws::parse_error},
      {"reserved bit, first two bytes only", std::string("\xC1\x85", 2), ws::parse_error},
      {"reserved bit 4", client_frame(0x91, "x"), ws::parse_error},
      {"16-bit length not yet there", std::string("\x82\xFE\x01", 3), ws::parse_incomplete},
      {"64-bit length not yet there", std::string("\x82\xFF\0\0\0\0\0", 7), ws::parse_incomplete},
      {"ping of 126 bytes", client_frame(0x89, std::string(126, 'i')), ws::parse_error},
      {"ping of 126 bytes, header only", client_frame(0x89, std::string(126, 'i')).substr(0, 4),
       ws::parse_error},
      {"fragmented close", client_frame(0x08, "ab"), ws::parse_error},
      {"text above the limit, header only", client_frame(0x81, over).substr(0, 4), ws::parse_error},
      {"huge 64-bit length", std::string("\x82\xFF\x7f\xff\xff\xff\xff\xff\xff\xff", 10),
       ws::parse_error},
      {"key not yet there", client_frame(0x82, "abc").substr(0, 4), ws::parse_incomplete},
      {"payload cut short", client_frame(0x82, big).substr(0, 100), ws::parse_incomplete},
      {"ping of 125 bytes", client_frame(0x89, std::string(125, 'i')), ws::parse_complete},
      {"non-final text", client_frame(0x01, "part"), ws::parse_complete},
      {"text at the limit", client_frame(0x81, std::string(1024, 't')), ws::parse_complete},
  };
  for (const auto& c : cases) {
    ws::frame_t frame;
    std::size_t used = 0;
    EXPECT_EQ(ws::parse_client_frame(c.bytes, 1024, frame, used), c.status) << c.name;
  }
}

// Without a limit, a length at the top of the 64-bit range must not wrap the frame's size
// into something the buffer seems to hold.
TEST(websocket_framing, a_length_near_the_top_of_the_range_waits_for_bytes) {
  const std::string bytes = std::string("\x82\xFF\xff\xff\xff\xff\xff\xff\xff\xff", 10) +
                            "\x01\x02\x03\x04" + std::string(64, 'x');
  ws::frame_t frame;
  std::size_t used = 0;
  EXPECT_EQ(ws::parse_client_frame(bytes, SIZE_MAX, frame, used), ws::parse_incomplete);
  EXPECT_EQ(used, 0u);
}

TEST(websocket_framing, one_and_a_half_frames) {
  const auto first = client_frame(0x82, std::string(300, '\x01') + "end");
  const auto second = client_frame(0x01, "continued later");
  const auto bytes = first + second.substr(0, second.size() / 2);
  ws::frame_t frame;
  std::size_t used = 0;
  ASSERT_EQ(ws::parse_client_frame(bytes, 1024, frame, used), ws::parse_complete);
  EXPECT_EQ(used, first.size());
  EXPECT_EQ(frame.opcode, 2);
  EXPECT_TRUE(frame.final);
  EXPECT_EQ(frame.payload, std::string(300, '\x01') + "end");
  ws::frame_t rest;
  std::size_t rest_used = 0;
  EXPECT_EQ(ws::parse_client_frame(std::string_view{bytes}.substr(used), 1024, rest, rest_used),
            ws::parse_incomplete);
  ASSERT_EQ(ws::parse_client_frame(second, 1024, rest, rest_used), ws::parse_complete);
  EXPECT_FALSE(rest.final);
  EXPECT_EQ(rest.opcode, 1);
  EXPECT_EQ(rest.payload, "continued later");
  EXPECT_EQ(rest_used, second.size());
}

} // namespace
