#include "link_proto/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace link_proto::mux {
void PrintTo(const frame_error_t& e, std::ostream* os)
{
  *os << "frame_error_t{" << e.text() << "}";
}
} // namespace link_proto::mux

namespace {

using namespace link_proto::mux;
using bytes_v = std::vector<std::uint8_t>;

bytes_v hex(std::string_view text)
{
  bytes_v out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

bytes_v be(std::uint64_t value, std::size_t width)
{
  bytes_v out;
  for (std::size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * (width - 1 - i))));
  }
  return out;
}

bytes_v cat(std::initializer_list<bytes_v> parts)
{
  bytes_v out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

bytes_v filled(std::size_t size, std::uint8_t byte = 'x')
{
  return bytes_v(size, byte);
}

// One wire message: type, stream id, body.
bytes_v wire(std::uint8_t type, std::uint32_t stream, const bytes_v& body = {})
{
  return cat({{type}, be(stream, 4), body});
}

// A str16 or bytes16 field.
bytes_v field(const bytes_v& content)
{
  return cat({be(content.size(), 2), content});
}
bytes_v field(std::string_view content)
{
  return field(bytes_v(content.begin(), content.end()));
}

std::string text_of(std::size_t size, char c = 'h')
{
  return std::string(size, c);
}

frame_error_t err(frame_error_e kind, std::uint8_t type = 0)
{
  return frame_error_t{kind, type};
}

// Decodes through both entry points and checks that they agree.
frame_result_t<mux_frame_t> decode_both(const bytes_v& message)
{
  const auto copied = decode_frame(std::span<const std::uint8_t>(message));
  const auto shared = decode_frame(std::make_shared<const bytes_v>(message));
  EXPECT_EQ(copied.ok(), shared.ok());
  if (copied.ok() && shared.ok()) {
    EXPECT_TRUE(copied.get() == shared.get());
  } else if (!copied.ok() && !shared.ok()) {
    EXPECT_EQ(copied.error(), shared.error());
  }
  return copied;
}

bytes_t payload(std::size_t size, std::uint8_t byte = 0xAB)
{
  return bytes_t(filled(size, byte));
}

TEST(MuxFrameWire, ExamplesEncodeAndDecodeExactly)
{
  struct case_t {
    const char* name;
    mux_frame_t frame;
    const char* wire;
  };
  const case_t cases[] = {
      {"end of stream 7", end_t{.stream = 7}, "04 00 00 00 07"},
      {"reset of stream 3, refused", reset_t{.stream = 3, .code = reset_code_e::refused}, "05 00 00 00 03 02"},
      {"credit of 32768 on stream 1", credit_t{.stream = 1, .credit = 32768}, "06 00 00 00 01 00 00 80 00"},
      {"ping carrying 1", ping_t{.value = 1}, "07 00 00 00 00 00 00 00 00 00 00 00 01"},
      {"head of stream 5, 200, no headers", head_t{.stream = 5, .status = 200, .headers = {}},
       "02 00 00 00 05 00 C8 00 00"},
      {"open of stream 9, GET /", open_t{.stream = 9, .upgrade = false, .method = "GET", .path = "/", .headers = {}},
       "01 00 00 00 09 00 00 03 47 45 54 00 01 2F 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto encoded = encode_frame(c.frame);
    ASSERT_TRUE(encoded.ok()) << encoded.error().text();
    EXPECT_EQ(encoded.get(), hex(c.wire));
    const auto decoded = decode_both(hex(c.wire));
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    EXPECT_TRUE(decoded.get() == c.frame);
  }
}

TEST(MuxFrameWire, EveryFrameTypeWithItsFields)
{
  const header_list_t headers = {{"Host", "a"}, {"x-Twice", "1"}, {"x-Twice", std::string("\xFF\x00", 2)}, {"", ""}};
  struct case_t {
    const char* name;
    mux_frame_t frame;
    bytes_v wire;
  };
  const bytes_v header_wire = cat({be(4, 2), field("Host"), field("a"), field("x-Twice"), field("1"),
                                   field("x-Twice"), field(hex("FF 00")), field(""), field("")});
  const case_t cases[] = {
      {"open, upgrade, headers in order",
       open_t{.stream = 0xFFFFFFFF, .upgrade = true, .method = "GET", .path = "/ws?a=1", .headers = headers},
       wire(1, 0xFFFFFFFF, cat({{0x01}, field("GET"), field("/ws?a=1"), header_wire}))},
      {"open, empty method and path", open_t{.stream = 2, .upgrade = false, .method = "", .path = "", .headers = {}},
       wire(1, 2, hex("00 0000 0000 0000"))},
      {"head with headers", head_t{.stream = 5, .status = 65535, .headers = headers},
       wire(2, 5, cat({hex("FFFF"), header_wire}))},
      {"data", data_t{.stream = 4, .payload = bytes_t(hex("00 01 02"))}, wire(3, 4, hex("00 01 02"))},
      {"reset, too large", reset_t{.stream = 1, .code = reset_code_e::too_large}, wire(5, 1, hex("04"))},
      {"credit, largest", credit_t{.stream = 1, .credit = 0xFFFFFFFF}, wire(6, 1, hex("FFFFFFFF"))},
      {"pong", pong_t{.value = 0x0102030405060708}, wire(8, 0, hex("0102030405060708"))},
      {"meta", meta_t{.payload = bytes_t(hex("7B 7D"))}, wire(9, 0, hex("7B 7D"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto encoded = encode_frame(c.frame);
    ASSERT_TRUE(encoded.ok()) << encoded.error().text();
    EXPECT_EQ(encoded.get(), c.wire);
    const auto decoded = decode_both(c.wire);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    EXPECT_TRUE(decoded.get() == c.frame);
  }
}

TEST(MuxFrameErrors, Texts)
{
  const std::pair<frame_error_t, const char*> cases[] = {
      {err(frame_error_e::too_short), "frame too short"},
      {err(frame_error_e::too_large), "frame larger than 98304 bytes"},
      {err(frame_error_e::unknown_type, 10), "unknown frame type 10"},
      {err(frame_error_e::unknown_type, 0), "unknown frame type 0"},
      {err(frame_error_e::unknown_type, 255), "unknown frame type 255"},
      {err(frame_error_e::trailing_bytes), "trailing bytes after frame"},
      {err(frame_error_e::invalid_utf8), "invalid UTF-8 in frame"},
      {err(frame_error_e::field_too_long), "field too long"},
      {err(frame_error_e::bad_data_size), "empty data frame or data frame over 32768 bytes"},
      {err(frame_error_e::bad_stream_id), "stream id 0 used for a stream frame, or nonzero for a connection frame"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.text(), text);
  }
}

TEST(MuxFrameDecode, RefusedMessages)
{
  struct case_t {
    const char* name;
    bytes_v message;
    frame_error_t error;
  };
  const case_t cases[] = {
      // size, then short, then id, then body
      {"98305 bytes of zeros", filled(98305, 0), err(frame_error_e::too_large)},
      {"98305 bytes, a ping with a wrong id", wire(7, 5, filled(98300)), err(frame_error_e::too_large)},
      {"empty", {}, err(frame_error_e::too_short)},
      {"four bytes", hex("04 00 00 00"), err(frame_error_e::too_short)},
      {"ping with id 5", wire(7, 5, filled(8)), err(frame_error_e::bad_stream_id)},
      {"pong with id 1", wire(8, 1, filled(8)), err(frame_error_e::bad_stream_id)},
      {"meta with id 1", wire(9, 1, filled(8)), err(frame_error_e::bad_stream_id)},
      {"data with id 0, empty", wire(3, 0), err(frame_error_e::bad_stream_id)},
      {"end with id 0", wire(4, 0), err(frame_error_e::bad_stream_id)},
      {"type 0 with id 0", wire(0, 0), err(frame_error_e::bad_stream_id)},
      {"type 10 with id 0", wire(10, 0), err(frame_error_e::bad_stream_id)},
      {"type 0 with id 1", wire(0, 1), err(frame_error_e::unknown_type, 0)},
      {"type 10 with id 1", wire(10, 1, hex("01 02")), err(frame_error_e::unknown_type, 10)},
      {"type 255 with id 1", wire(255, 1), err(frame_error_e::unknown_type, 255)},
      // open
      {"open without flags", wire(1, 1), err(frame_error_e::too_short)},
      {"open with flags only", wire(1, 1, hex("00")), err(frame_error_e::too_short)},
      {"open, method longer than the rest", wire(1, 1, hex("00 0003 4745")), err(frame_error_e::too_short)},
      {"open, no path", wire(1, 1, cat({hex("00"), field("GET")})), err(frame_error_e::too_short)},
      {"open, no header count", wire(1, 1, cat({hex("00"), field("GET"), field("/")})),
       err(frame_error_e::too_short)},
      {"open, half a header count", wire(1, 1, cat({hex("00"), field("GET"), field("/"), hex("00")})),
       err(frame_error_e::too_short)},
      {"open, method not UTF-8", wire(1, 1, cat({hex("00"), field(hex("C0 AF")), field("/"), be(0, 2)})),
       err(frame_error_e::invalid_utf8)},
      {"open, path not UTF-8", wire(1, 1, cat({hex("00"), field("GET"), field(hex("ED A0 80")), be(0, 2)})),
       err(frame_error_e::invalid_utf8)},
      {"open, trailing byte", wire(1, 1, cat({hex("00"), field("GET"), field("/"), be(0, 2), hex("00")})),
       err(frame_error_e::trailing_bytes)},
      // header lists
      {"header count 3 with 11 bytes after it, first name not UTF-8",
       wire(2, 1, cat({hex("00C8"), be(3, 2), field(hex("FF")), field(""), hex("00 00 00 00 00 00")})),
       err(frame_error_e::too_short)},
      {"header name not UTF-8", wire(2, 1, cat({hex("00C8"), be(1, 2), field(hex("FF")), field("v")})),
       err(frame_error_e::invalid_utf8)},
      {"header value cut short", wire(2, 1, cat({hex("00C8"), be(1, 2), field("a"), hex("0005 6162")})),
       err(frame_error_e::too_short)},
      {"header name cut short", wire(2, 1, cat({hex("00C8"), be(1, 2), hex("0009 61 00 00")})),
       err(frame_error_e::too_short)},
      {"second header missing",
       wire(2, 1, cat({hex("00C8"), be(2, 2), field("a"), field("b"), hex("00 00 00")})),
       err(frame_error_e::too_short)},
      // head
      {"head without status", wire(2, 1), err(frame_error_e::too_short)},
      {"head with one status byte", wire(2, 1, hex("00")), err(frame_error_e::too_short)},
      {"head without header count", wire(2, 1, hex("00C8")), err(frame_error_e::too_short)},
      {"head, trailing byte", wire(2, 1, hex("00C8 0000 00")), err(frame_error_e::trailing_bytes)},
      // data and meta
      {"empty data", wire(3, 1), err(frame_error_e::bad_data_size)},
      {"data of 32769 bytes", wire(3, 1, filled(32769)), err(frame_error_e::bad_data_size)},
      {"empty meta", wire(9, 0), err(frame_error_e::bad_data_size)},
      {"meta of 32769 bytes", wire(9, 0, filled(32769)), err(frame_error_e::bad_data_size)},
      // the fixed bodies
      {"end with a byte", wire(4, 7, hex("00")), err(frame_error_e::trailing_bytes)},
      {"reset without code", wire(5, 1), err(frame_error_e::too_short)},
      {"reset with two bytes", wire(5, 1, hex("00 00")), err(frame_error_e::trailing_bytes)},
      {"credit of 3 bytes", wire(6, 1, hex("00 00 01")), err(frame_error_e::too_short)},
      {"credit of 5 bytes", wire(6, 1, hex("00 00 00 01 00")), err(frame_error_e::trailing_bytes)},
      {"ping of 7 bytes", wire(7, 0, filled(7)), err(frame_error_e::too_short)},
      {"ping of 9 bytes", wire(7, 0, filled(9)), err(frame_error_e::trailing_bytes)},
      {"pong of 0 bytes", wire(8, 0), err(frame_error_e::too_short)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_both(c.message);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(MuxFrameDecode, EdgesThatDecode)
{
  struct case_t {
    const char* name;
    bytes_v message;
    mux_frame_t frame;
  };
  // A head of exactly 98304 bytes: its header list is larger than an encoder may write.
  const std::string big_a = text_of(65535, 'a');
  const std::string big_b = text_of(32750, 'b');
  const bytes_v largest_head = wire(2, 1, cat({hex("00C8"), be(2, 2), field("a"), field(big_a), field("b"), field(big_b)}));
  const case_t cases[] = {
      {"end of stream 7 in 5 bytes", hex("04 00 00 00 07"), end_t{.stream = 7}},
      {"a message of exactly 98304 bytes",
       largest_head, head_t{.stream = 1, .status = 200, .headers = {{"a", big_a}, {"b", big_b}}}},
      {"data of 32768 bytes", wire(3, 1, filled(32768)), data_t{.stream = 1, .payload = bytes_t(filled(32768))}},
      {"data of 1 byte", wire(3, 1, hex("00")), data_t{.stream = 1, .payload = bytes_t(hex("00"))}},
      {"meta of 32768 bytes", wire(9, 0, filled(32768)), meta_t{.payload = bytes_t(filled(32768))}},
      {"reset code 200 is cancel", wire(5, 3, hex("C8")), reset_t{.stream = 3, .code = reset_code_e::cancel}},
      {"reset code 5 is cancel", wire(5, 3, hex("05")), reset_t{.stream = 3, .code = reset_code_e::cancel}},
      {"reset code 3 is upstream", wire(5, 3, hex("03")), reset_t{.stream = 3, .code = reset_code_e::upstream}},
      {"open flags 0xFF: upgrade and nothing else", wire(1, 1, cat({hex("FF"), field("GET"), field("/"), be(0, 2)})),
       open_t{.stream = 1, .upgrade = true, .method = "GET", .path = "/", .headers = {}}},
      {"open flags 0xFE: no upgrade", wire(1, 1, cat({hex("FE"), field("GET"), field("/"), be(0, 2)})),
       open_t{.stream = 1, .upgrade = false, .method = "GET", .path = "/", .headers = {}}},
      {"header value not UTF-8", wire(2, 1, cat({hex("00C8"), be(1, 2), field("x"), field(hex("FF FE C0"))})),
       head_t{.stream = 1, .status = 200, .headers = {{"x", "\xFF\xFE\xC0"}}}},
      {"UTF-8 beyond ASCII in method and path",
       wire(1, 1, cat({hex("00"), field("G\xC3\xA9T"), field("/\xF0\x9F\x90\x9F"), be(0, 2)})),
       open_t{.stream = 1, .upgrade = false, .method = "G\xC3\xA9T", .path = "/\xF0\x9F\x90\x9F", .headers = {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_both(c.message);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    EXPECT_TRUE(decoded.get() == c.frame);
  }
  EXPECT_EQ(largest_head.size(), MAX_FRAME);
}

TEST(MuxFrameDecode, SharedBufferPayloadIsNotCopied)
{
  for (const std::uint8_t type : {std::uint8_t{3}, std::uint8_t{9}}) {
    SCOPED_TRACE(int(type));
    auto message = std::make_shared<const bytes_v>(wire(type, type == 3 ? 1 : 0, filled(32768)));
    const auto decoded = decode_frame(message);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    const bytes_t& shared = type == 3 ? std::get<data_t>(decoded.get()).payload : std::get<meta_t>(decoded.get()).payload;
    EXPECT_EQ(shared.span().data(), message->data() + 5);
    EXPECT_EQ(shared.size(), 32768u);

    // The other entry point owns its payload: the caller's message may go away.
    auto copied_from = std::make_unique<bytes_v>(*message);
    const auto copied = decode_frame(std::span<const std::uint8_t>(*copied_from));
    ASSERT_TRUE(copied.ok());
    const bytes_t& owned = type == 3 ? std::get<data_t>(copied.get()).payload : std::get<meta_t>(copied.get()).payload;
    EXPECT_NE(owned.span().data(), copied_from->data() + 5);
    copied_from.reset();
    EXPECT_TRUE(owned == bytes_t(filled(32768)));
  }
}

TEST(MuxFrameDecode, NoBufferIsTooShort)
{
  const auto decoded = decode_frame(std::shared_ptr<const bytes_v>());
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), err(frame_error_e::too_short));
}

TEST(MuxFrameEncode, RefusedFrames)
{
  // 70000 bytes of header list in a frame under 98304 bytes.
  const header_list_t list_70000 = {{"a", text_of(65535)}, {"b", text_of(70000 - 2 - 10 - 65535)}};
  // The largest list an encoder writes, and one byte more.
  const header_list_t list_65536 = {{"a", text_of(65536 - 2 - 5)}};
  header_list_t list_65537 = list_65536;
  list_65537.back().value += 'x';
  const header_list_t too_many(65536, header_t{});

  struct case_t {
    const char* name;
    mux_frame_t frame;
    frame_error_t error;
  };
  const case_t cases[] = {
      {"head with a 70000-byte header list", head_t{.stream = 1, .status = 200, .headers = list_70000},
       err(frame_error_e::too_large)},
      {"head with a 65537-byte header list", head_t{.stream = 1, .status = 200, .headers = list_65537},
       err(frame_error_e::too_large)},
      {"empty data", data_t{.stream = 1, .payload = bytes_t()}, err(frame_error_e::bad_data_size)},
      {"data of 32769 bytes", data_t{.stream = 1, .payload = payload(32769)}, err(frame_error_e::bad_data_size)},
      {"empty meta", meta_t{.payload = bytes_t(bytes_v{})}, err(frame_error_e::bad_data_size)},
      {"meta of 32769 bytes", meta_t{.payload = payload(32769)}, err(frame_error_e::bad_data_size)},
      {"method of 65536 bytes", open_t{.stream = 1, .upgrade = false, .method = text_of(65536), .path = "/", .headers = {}},
       err(frame_error_e::field_too_long)},
      {"path of 65536 bytes", open_t{.stream = 1, .upgrade = false, .method = "GET", .path = text_of(65536), .headers = {}},
       err(frame_error_e::field_too_long)},
      {"header name of 65536 bytes", head_t{.stream = 1, .status = 200, .headers = {{text_of(65536), ""}}},
       err(frame_error_e::field_too_long)},
      {"header value of 65536 bytes", head_t{.stream = 1, .status = 200, .headers = {{"a", text_of(65536)}}},
       err(frame_error_e::field_too_long)},
      {"65536 headers", head_t{.stream = 1, .status = 200, .headers = too_many}, err(frame_error_e::field_too_long)},
      {"method and path together over the frame limit",
       open_t{.stream = 1, .upgrade = false, .method = text_of(65535), .path = text_of(65535), .headers = {}},
       err(frame_error_e::too_large)},
      {"method not UTF-8", open_t{.stream = 1, .upgrade = false, .method = "G\xFF", .path = "/", .headers = {}},
       err(frame_error_e::invalid_utf8)},
      {"path not UTF-8", open_t{.stream = 1, .upgrade = false, .method = "GET", .path = "/\xC0\xAF", .headers = {}},
       err(frame_error_e::invalid_utf8)},
      {"header name not UTF-8", head_t{.stream = 1, .status = 200, .headers = {{"\xED\xA0\x80", ""}}},
       err(frame_error_e::invalid_utf8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto encoded = encode_frame(c.frame);
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error(), c.error);
  }

  // The largest header list is written, and its head decodes back.
  const mux_frame_t largest = head_t{.stream = 1, .status = 200, .headers = list_65536};
  const auto encoded = encode_frame(largest);
  ASSERT_TRUE(encoded.ok()) << encoded.error().text();
  EXPECT_EQ(encoded.get().size(), 5u + 2u + 65536u);
  const auto decoded = decode_both(encoded.get());
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(decoded.get() == largest);
}

TEST(MuxFrameEncode, DataFrameBufferIsExactlyItsSize)
{
  for (const std::size_t size : {std::size_t{1}, std::size_t{1000}, MAX_DATA}) {
    SCOPED_TRACE(size);
    const auto encoded = encode_frame(data_t{.stream = 0x01020304, .payload = payload(size, 0x5A)});
    ASSERT_TRUE(encoded.ok()) << encoded.error().text();
    EXPECT_EQ(encoded.get().size(), 5 + size);
    EXPECT_EQ(encoded.get().capacity(), 5 + size);
    EXPECT_EQ(encoded.get(), wire(3, 0x01020304, filled(size, 0x5A)));
  }
}

TEST(MuxFrameEncode, StreamIdsAsGiven)
{
  // The encoder writes a stream frame's id as it is, even 0; connection frames carry 0.
  const std::pair<mux_frame_t, bytes_v> cases[] = {
      {end_t{.stream = 0}, hex("04 00000000")},
      {credit_t{.stream = 0, .credit = 1}, hex("06 00000000 00000001")},
      {ping_t{.value = 0xFFFFFFFFFFFFFFFF}, hex("07 00000000 FFFFFFFFFFFFFFFF")},
      {meta_t{.payload = bytes_t(hex("01"))}, hex("09 00000000 01")},
  };
  for (const auto& [frame, bytes] : cases) {
    const auto encoded = encode_frame(frame);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(encoded.get(), bytes);
  }
}

TEST(MuxFrameRoundTrip, DecodeThenEncodeGivesTheSameBytes)
{
  const bytes_v same[] = {
      hex("04 00 00 00 07"),
      hex("05 00 00 00 03 02"),
      hex("06 00 00 00 01 00 00 80 00"),
      hex("07 00 00 00 00 00 00 00 00 00 00 00 01"),
      hex("02 00 00 00 05 00 C8 00 00"),
      hex("01 00 00 00 09 00 00 03 47 45 54 00 01 2F 00 00"),
      wire(1, 9, cat({hex("01"), field("GET"), field("/chat"), be(2, 2), field("Upgrade"), field("websocket"),
                      field("upgrade"), field(hex("00 FF"))})),
      wire(3, 1, filled(32768, 0xEE)),
      wire(9, 0, hex("7B 7D")),
      wire(8, 0, hex("FF EE DD CC BB AA 99 88")),
  };
  for (const auto& message : same) {
    const auto decoded = decode_both(message);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    const auto encoded = encode_frame(decoded.get());
    ASSERT_TRUE(encoded.ok()) << encoded.error().text();
    EXPECT_EQ(encoded.get(), message);
  }

  // The listed exceptions: reserved flag bits and unknown reset codes are not kept.
  const std::pair<bytes_v, bytes_v> changed[] = {
      {wire(1, 1, cat({hex("FF"), field("GET"), field("/"), be(0, 2)})),
       wire(1, 1, cat({hex("01"), field("GET"), field("/"), be(0, 2)}))},
      {wire(1, 1, cat({hex("FE"), field("GET"), field("/"), be(0, 2)})),
       wire(1, 1, cat({hex("00"), field("GET"), field("/"), be(0, 2)}))},
      {wire(5, 3, hex("C8")), wire(5, 3, hex("00"))},
      {wire(5, 3, hex("05")), wire(5, 3, hex("00"))},
  };
  for (const auto& [message, again] : changed) {
    const auto decoded = decode_both(message);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    const auto encoded = encode_frame(decoded.get());
    ASSERT_TRUE(encoded.ok()) << encoded.error().text();
    EXPECT_EQ(encoded.get(), again);
  }

  // A header list over 65536 bytes decodes but is not written again.
  const bytes_v over = wire(2, 1, cat({hex("00C8"), be(2, 2), field("a"), field(text_of(65535)), field("b"), field("c")}));
  const auto decoded = decode_both(over);
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  const auto encoded = encode_frame(decoded.get());
  ASSERT_FALSE(encoded.ok());
  EXPECT_EQ(encoded.error(), err(frame_error_e::too_large));
}

// Frames made at random from a fixed seed come back from their bytes unchanged.
TEST(MuxFrameRoundTrip, RandomFramesSurviveTheWire)
{
  std::mt19937 random(79);
  auto number = [&](std::uint64_t below) { return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(random); };
  auto some_bytes = [&](std::size_t size) {
    std::string out(size, '\0');
    for (auto& c : out) {
      c = static_cast<char>(number(256));
    }
    return out;
  };
  auto some_text = [&](std::size_t size) {
    std::string out(size, '\0');
    for (auto& c : out) {
      c = static_cast<char>(' ' + number(95));
    }
    return out;
  };
  auto some_headers = [&] {
    header_list_t list(number(6));
    for (auto& h : list) {
      h = {some_text(number(20)), some_bytes(number(40))};
    }
    return list;
  };
  auto stream = [&] { return static_cast<std::uint32_t>(1 + number(0xFFFFFFFE)); };
  for (int i = 0; i < 500; ++i) {
    mux_frame_t frame;
    switch (number(9)) {
    case 0:
      frame = open_t{.stream = stream(), .upgrade = number(2) == 1, .method = some_text(number(8)),
                     .path = some_text(number(60)), .headers = some_headers()};
      break;
    case 1:
      frame = head_t{.stream = stream(), .status = static_cast<std::uint16_t>(number(65536)), .headers = some_headers()};
      break;
    case 2:
      frame = data_t{.stream = stream(), .payload = payload(1 + number(MAX_DATA), static_cast<std::uint8_t>(i))};
      break;
    case 3:
      frame = end_t{.stream = stream()};
      break;
    case 4:
      frame = reset_t{.stream = stream(), .code = static_cast<reset_code_e>(number(5))};
      break;
    case 5:
      frame = credit_t{.stream = stream(), .credit = static_cast<std::uint32_t>(number(1ull << 32))};
      break;
    case 6:
      frame = ping_t{.value = random()};
      break;
    case 7:
      frame = pong_t{.value = random()};
      break;
    default:
      frame = meta_t{.payload = payload(1 + number(MAX_DATA), static_cast<std::uint8_t>(i))};
      break;
    }
    SCOPED_TRACE(i);
    const auto encoded = encode_frame(frame);
    ASSERT_TRUE(encoded.ok()) << encoded.error().text();
    const auto decoded = decode_both(encoded.get());
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    EXPECT_TRUE(decoded.get() == frame);
  }
}

TEST(MuxFrameNames, ResetCodesAndStreams)
{
  const std::pair<reset_code_e, const char*> names[] = {
      {reset_code_e::cancel, "Cancel"},     {reset_code_e::protocol, "Protocol"},
      {reset_code_e::refused, "Refused"},   {reset_code_e::upstream, "Upstream"},
      {reset_code_e::too_large, "TooLarge"}, {static_cast<reset_code_e>(200), "Cancel"},
  };
  for (const auto& [code, name] : names) {
    EXPECT_EQ(reset_code_name(code), name);
  }

  const std::pair<mux_frame_t, std::uint32_t> streams[] = {
      {open_t{.stream = 9, .upgrade = false, .method = "GET", .path = "/", .headers = {}}, 9},
      {head_t{.stream = 5, .status = 200, .headers = {}}, 5},
      {data_t{.stream = 4, .payload = payload(1)}, 4},
      {end_t{.stream = 7}, 7},
      {reset_t{.stream = 3, .code = reset_code_e::cancel}, 3},
      {credit_t{.stream = 0xFFFFFFFF, .credit = 1}, 0xFFFFFFFF},
      {ping_t{.value = 8}, 0},
      {pong_t{.value = 8}, 0},
      {meta_t{.payload = payload(1)}, 0},
  };
  for (const auto& [frame, id] : streams) {
    EXPECT_EQ(frame_stream(frame), id);
  }
}

} // namespace
