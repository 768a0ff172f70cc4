#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "video/wgc_helper.h"

namespace {

using namespace wgc_helper;
using namespace std::chrono_literals;
using bytes_t = std::vector<std::uint8_t>;

// A body written by hand, little-endian, independent of the codec's writer.
struct body_t {
  bytes_t b;
  body_t& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  body_t& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return *this;
  }
  body_t& u16(std::uint16_t v) { return le(v, 2); }
  body_t& u32(std::uint32_t v) { return le(v, 4); }
  body_t& u64(std::uint64_t v) { return le(v, 8); }
};

bytes_t frame_bytes(std::uint32_t length, std::uint16_t type, const bytes_t& body) {
  body_t f;
  f.u32(length).u16(type).u16(0);
  f.b.insert(f.b.end(), body.begin(), body.end());
  return f.b;
}

started_t good_started() {
  return {7, 1920, 1080, 87, {11, 12, 13}};
}

// Every message type survives encode then decode, with the exact frame header and body size.
TEST(WgcHelperCodec, RoundTripsEveryType) {
  const std::vector<std::pair<message_t, std::size_t>> cases = {
      {hello_t{3, 4242, 0xFFFFFFFF, 1}, 11},
      {query_t{9, {1, 2, 0xFFFFFFFFFFFFFFFF}}, 8 + 24},
      {query_t{9, {}}, 8},
      {query_reply_t{9, {0, 1, 1}}, 8 + 3},
      {start_t{5, 2, 0xABCDEF, 1280, 720, 10, 1}, 26},
      {good_started(), 44},
      {frame_t{7, 2, 100, 55, 16384, 0}, 32},
      {cursor_t{7, 0}, 5},
      {stop_t{7}, 4},
      {closed_t{7, 4, 0x80004005}, 9},
  };
  for (const auto& [message, body_size] : cases) {
    const bytes_t frame = encode(message);
    ASSERT_EQ(frame.size(), header_size + body_size) << message.index();
    EXPECT_EQ(frame[0] | frame[1] << 8 | frame[2] << 16 | frame[3] << 24, body_size);
    EXPECT_EQ(frame[4] | frame[5] << 8, message.index() + 1);
    EXPECT_EQ(frame[6], 0);
    EXPECT_EQ(frame[7], 0);
    const auto back = decode(static_cast<std::uint16_t>(message.index() + 1),
                             std::span(frame).subspan(header_size));
    ASSERT_TRUE(back) << message.index();
    EXPECT_EQ(back->index(), message.index());
    EXPECT_EQ(encode(*back), frame);
  }
  // Fields land at the offsets of the format.
  const bytes_t start = encode(start_t{0x01020304, 2, 0x1122334455667788, 5, 6, 87, 1});
  const bytes_t expected =
      body_t{}.u32(0x01020304).u8(2).u64(0x1122334455667788).u32(5).u32(6).u32(87).u8(1).b;
  EXPECT_EQ(bytes_t(start.begin() + header_size, start.end()), expected);
}

TEST(WgcHelperCodec, EncodeRefusesWhatDecodeWouldRefuse) {
  started_t two = good_started();
  two.slots.pop_back();
  started_t zero_slot = good_started();
  zero_slot.slots[1] = 0;
  started_t tiny = good_started();
  tiny.width = 1;
  const std::vector<std::pair<const char*, message_t>> cases = {
      {"hello process 0", hello_t{1, 0, 0, 0}},
      {"hello flag 2", hello_t{1, 1, 0, 2}},
      {"query 4097 items", query_t{1, std::vector<std::uint64_t>(4097, 1)}},
      {"reply answer 2", query_reply_t{1, {0, 2}}},
      {"start stream 0", start_t{0, 1, 1, 0, 0, 10, 0}},
      {"start kind 3", start_t{1, 3, 1, 0, 0, 10, 0}},
      {"start target 0", start_t{1, 1, 0, 0, 0, 10, 0}},
      {"start format 28", start_t{1, 1, 1, 0, 0, 28, 0}},
      {"start cursor 2", start_t{1, 1, 1, 0, 0, 87, 2}},
      {"started two slots", two},
      {"started slot 0", zero_slot},
      {"started width 1", tiny},
      {"frame slot 3", frame_t{1, 3, 1, 1, 1, 1}},
      {"frame height 16385", frame_t{1, 0, 1, 1, 1, 16385}},
      {"cursor 2", cursor_t{1, 2}},
      {"stop 0", stop_t{0}},
      {"closed reason 0", closed_t{1, 0, 0}},
      {"closed reason 5", closed_t{1, 5, 0}},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_TRUE(encode(message).empty()) << name;
  }
}

TEST(WgcHelperCodec, DecodeChecksSizesAndTypes) {
  const bytes_t hello = body_t{}.u16(1).u32(1).u32(0).u8(0).b;
  bytes_t hello_long = hello;
  hello_long.push_back(0);
  body_t q4097;
  q4097.u32(1).u32(4097);
  for (int i = 0; i < 4097; ++i) {
    q4097.u64(1);
  }
  auto started_with = [](std::uint32_t count) {
    body_t b;
    b.u32(1).u32(640).u32(480).u32(10).u32(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      b.u64(i + 1);
    }
    return b.b;
  };
  struct case_t {
    const char* name;
    std::uint16_t type;
    bytes_t body;
    bool ok;
  };
  const case_t cases[] = {
      {"hello", 1, hello, true},
      {"hello one byte long", 1, hello_long, false},
      {"hello one byte short", 1, bytes_t(hello.begin(), hello.end() - 1), false},
      {"type 0", 0, hello, false},
      {"type 10", 10, hello, false},
      {"empty query", 2, body_t{}.u32(1).u32(0).b, true},
      {"query count larger than body", 2, body_t{}.u32(1).u32(2).u64(5).b, false},
      {"query 4097 items", 2, q4097.b, false},
      {"query shorter than its head", 2, body_t{}.u32(1).b, false},
      {"reply", 3, body_t{}.u32(1).u32(2).u8(1).u8(0).b, true},
      {"started with 3 slots", 5, started_with(3), true},
      {"started with 2 slots", 5, started_with(2), false},
      {"started with 4 slots", 5, started_with(4), false},
      {"body above 65536", 2, bytes_t(65537, 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.type, c.body).has_value(), c.ok) << c.name;
  }
  EXPECT_TRUE(from_helper(type_e::frame));
  EXPECT_FALSE(from_helper(type_e::start));
  EXPECT_FALSE(from_helper(static_cast<type_e>(10)));
}

TEST(WgcHelperReader, SplitsAStreamFedInPieces) {
  bytes_t stream;
  for (const message_t& m : {message_t{hello_t{1, 2, 3, 1}}, message_t{frame_t{4, 1, 9, 0, 8, 8}},
                             message_t{closed_t{4, 1, 0}}}) {
    const auto f = encode(m);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  stream_reader_t reader(true);
  std::vector<message_t> got;
  for (std::size_t i = 0; i < stream.size(); i += 5) {
    reader.feed(std::span(stream).subspan(i, std::min<std::size_t>(5, stream.size() - i)));
    while (auto m = reader.next()) {
      got.push_back(*m);
    }
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(type_of(got[1]), type_e::frame);
  EXPECT_EQ(std::get<frame_t>(got[1]).sequence, 9u);
  EXPECT_FALSE(reader.broken());
}

TEST(WgcHelperReader, BreaksForGood) {
  struct case_t {
    const char* name;
    bool from_helper;
    bytes_t bytes;
    bool broken;
  };
  const bytes_t cursor = encode(cursor_t{1, 1});
  bytes_t nonzero_pad = encode(stop_t{1});
  nonzero_pad[6] = 1;
  const case_t cases[] = {
      {"65537-byte body announced", true, frame_bytes(65537, 2, {}), true},
      {"65536-byte body announced", false, frame_bytes(65536, 2, {}), false},
      {"start sent by the helper", true, encode(start_t{1, 1, 1, 0, 0, 10, 0}), true},
      {"cursor to the helper", false, cursor, false},
      {"helper message to the helper", false, encode(closed_t{1, 1, 0}), true},
      {"padding not zero", false, nonzero_pad, true},
      {"type 0", true, frame_bytes(0, 0, {}), true},
      {"bad body", true, frame_bytes(11, 1, body_t{}.u16(1).u32(0).u32(0).u8(0).b), true},
  };
  for (const auto& c : cases) {
    stream_reader_t reader(c.from_helper);
    reader.feed(c.bytes);
    (void)reader.next();
    EXPECT_EQ(reader.broken(), c.broken) << c.name;
    if (c.broken) {
      // Nothing more comes out, whatever follows.
      reader.feed(encode(closed_t{1, 1, 0}));
      reader.feed(encode(cursor_t{1, 1}));
      EXPECT_FALSE(reader.next()) << c.name;
    }
  }
}

TEST(WgcHelperSupervisor, Decisions) {
  const auto t0 = time_point_t{} + 1000s;
  struct case_t {
    const char* name;
    observation_t obs;
    time_point_t next_start;
    int decision;
  };
  const case_t cases[] = {
      {"running as wanted", {t0, 1, true, "d1", true, 1, "d1"}, {}, 0},
      {"wanted target empty", {t0, 1, true, "", true, 1, ""}, {}, 2},
      {"other id", {t0, 2, true, "d1", true, 1, "d1"}, {}, 2},
      {"other target", {t0, 1, true, "d2", true, 1, "d1"}, {}, 2},
      {"wanted, not running", {t0, 1, true, "d1", false, 0, ""}, {}, 1},
      {"wanted, backing off", {t0, 1, true, "d1", false, 0, ""}, t0 + 1s, 0},
      {"wanted, back-off over", {t0, 1, true, "d1", false, 0, ""}, t0, 1},
      {"wanted without target", {t0, 1, true, "", false, 0, ""}, {}, 0},
      {"not wanted, running", {t0, 0, false, "", true, 1, "d1"}, {}, 2},
      {"not wanted, stopped", {t0, 0, false, "", false, 0, ""}, {}, 0},
  };
  for (const auto& c : cases) {
    supervisor_t s;
    s.next_start = c.next_start;
    EXPECT_EQ(s.decide(c.obs), c.decision) << c.name;
  }
}

TEST(WgcHelperSupervisor, BackOff) {
  supervisor_t s;
  auto t = time_point_t{} + 5000s;
  std::vector<std::chrono::seconds> delays;
  for (int i = 0; i < 8; ++i) {
    s.on_started(t);
    t += 2s; // a quick failure
    s.on_ended(t, false);
    delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(s.next_start - t));
  }
  const std::vector<std::chrono::seconds> expected = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  EXPECT_EQ(delays, expected);
  EXPECT_EQ(s.started_at, time_point_t{});

  // A run of a minute starts the count afresh.
  s.on_started(t);
  t += 60s;
  s.on_ended(t, false);
  EXPECT_EQ(s.failures, 1);
  EXPECT_EQ(s.next_start - t, 1s);
  s.on_started(t);
  s.on_ended(t + 1s, false);
  EXPECT_EQ(s.next_start - (t + 1s), 2s);

  // A requested end allows a restart at once and leaves the count.
  s.on_ended(t + 2s, true);
  EXPECT_EQ(s.next_start, time_point_t{});
  EXPECT_EQ(s.failures, 2);
}

TEST(WgcHelperSlots, AnnounceTakeRelease) {
  frame_slots_t slots;
  std::vector<std::uint32_t> back{99};
  EXPECT_FALSE(slots.take_newest(back));
  EXPECT_TRUE(back.empty());

  EXPECT_TRUE(slots.announce({1, 1, 1, 0, 0, 0}));
  EXPECT_FALSE(slots.announce({1, 1, 2, 0, 0, 0})) << "slot 1 is already pending";
  EXPECT_FALSE(slots.announce({1, 3, 3, 0, 0, 0})) << "no slot 3";

  frame_slots_t three;
  EXPECT_TRUE(three.announce({1, 0, 5, 0, 0, 0}));
  EXPECT_TRUE(three.announce({1, 1, 6, 0, 0, 0}));
  EXPECT_TRUE(three.announce({1, 2, 7, 0, 0, 0}));
  EXPECT_TRUE(three.pending());
  const auto newest = three.take_newest(back);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->slot, 2u);
  EXPECT_EQ(newest->sequence, 7u);
  EXPECT_EQ(back, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_FALSE(three.pending());

  EXPECT_FALSE(three.announce({1, 2, 8, 0, 0, 0})) << "slot 2 is held";
  EXPECT_FALSE(three.announce({1, 0, 7, 0, 0, 0})) << "sequence not newer";
  three.release(1); // not the held slot: no effect
  EXPECT_FALSE(three.announce({1, 2, 8, 0, 0, 0}));
  three.release(2);
  EXPECT_TRUE(three.announce({1, 2, 8, 0, 0, 0}));
}

} // namespace
