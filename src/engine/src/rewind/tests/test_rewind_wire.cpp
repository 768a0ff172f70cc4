#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rewind/rewind_wire.h"

namespace {

using namespace rewind_track;
using bytes_t = std::vector<std::uint8_t>;

// Little-endian bytes of v, size wide: the tables below spell messages out field by field.
bytes_t le(std::uint64_t v, std::size_t size) {
  bytes_t out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return out;
}

bytes_t cat(std::initializer_list<bytes_t> parts) {
  bytes_t out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

bytes_t cloud_id(const std::string& text) {
  bytes_t out(16, 0);
  std::copy(text.begin(), text.end(), out.begin());
  return out;
}

page_message_t position_message() {
  page_message_t m;
  m.kind = 1;
  m.mode = 2;
  m.speed = 150;
  m.epoch = 0x01020304;
  m.position_us = 0x1122334455667788ULL;
  m.position_tag = 0xA1B2C3D4;
  return m;
}

page_message_t clip_message() {
  page_message_t m;
  m.kind = 2;
  m.flags = 4;
  m.tag = 0xBEEF;
  m.clip_epoch = 7;
  m.start_us = 0x0000000100000002ULL;
  m.end_us = 0x0000000300000004ULL;
  const auto id = cloud_id("night-run");
  std::copy(id.begin(), id.end(), m.cloud_clip.begin());
  m.part_index = 3;
  m.audience = 1;
  m.expire_days = 0x0102;
  return m;
}

page_message_t cancel_message() {
  page_message_t m;
  m.kind = 3;
  m.tag = 0x1234;
  return m;
}

page_message_t fetch_message() {
  page_message_t m;
  m.kind = 4;
  m.fetch_epoch = 0xCAFE0001;
  m.fetch_us = 987654321012ULL;
  m.count = 5;
  m.rendition = 1;
  m.fetch_flags = 1;
  return m;
}

page_message_t state_request_message() {
  page_message_t m;
  m.kind = 5;
  return m;
}

void expect_same(const page_message_t& a, const page_message_t& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.speed, b.speed);
  EXPECT_EQ(a.epoch, b.epoch);
  EXPECT_EQ(a.position_us, b.position_us);
  EXPECT_EQ(a.position_tag, b.position_tag);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.tag, b.tag);
  EXPECT_EQ(a.clip_epoch, b.clip_epoch);
  EXPECT_EQ(a.start_us, b.start_us);
  EXPECT_EQ(a.end_us, b.end_us);
  EXPECT_EQ(a.cloud_clip, b.cloud_clip);
  EXPECT_EQ(a.part_index, b.part_index);
  EXPECT_EQ(a.audience, b.audience);
  EXPECT_EQ(a.expire_days, b.expire_days);
  EXPECT_EQ(a.fetch_epoch, b.fetch_epoch);
  EXPECT_EQ(a.fetch_us, b.fetch_us);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.rendition, b.rendition);
  EXPECT_EQ(a.fetch_flags, b.fetch_flags);
}

struct page_case_t {
  const char* name;
  page_message_t message;
  bytes_t bytes;
};

std::vector<page_case_t> page_cases() {
  return {
      {"position", position_message(),
       cat({{25, 1, 1, 2},
            le(150, 2),
            le(0x01020304, 4),
            le(0x1122334455667788ULL, 8),
            le(0xA1B2C3D4, 4)})},
      {"clip request", clip_message(),
       cat({{25, 1, 2, 4},
            le(0xBEEF, 2),
            le(7, 4),
            le(0x0000000100000002ULL, 8),
            le(0x0000000300000004ULL, 8),
            cloud_id("night-run"),
            {3, 1},
            le(0x0102, 2)})},
      {"clip cancel", cancel_message(), cat({{25, 1, 3}, le(0x1234, 2)})},
      {"fetch", fetch_message(),
       cat({{25, 1, 4}, le(0xCAFE0001, 4), le(987654321012ULL, 8), {5, 1, 1}})},
      {"state request", state_request_message(), {25, 1, 5}},
  };
}

TEST(RewindWire, PageMessagesMatchTheirByteTablesBothWays) {
  for (const auto& c : page_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_page_message(c.message), c.bytes);
    const auto parsed = parse_page_message(c.bytes);
    ASSERT_TRUE(parsed.has_value());
    expect_same(*parsed, c.message);
    // Fixed lengths are minimums: trailing bytes change nothing; one byte short is refused.
    auto longer = c.bytes;
    longer.insert(longer.end(), {9, 9, 9});
    const auto parsed_longer = parse_page_message(longer);
    ASSERT_TRUE(parsed_longer.has_value());
    expect_same(*parsed_longer, c.message);
    const bytes_t shorter(c.bytes.begin(), c.bytes.end() - 1);
    if (c.message.kind != 2) {
      EXPECT_FALSE(parse_page_message(shorter).has_value());
    }
  }
}

TEST(RewindWire, FieldsAKindDoesNotCarryKeepTheirDefaults) {
  const auto parsed = parse_page_message(encode_page_message(cancel_message()));
  ASSERT_TRUE(parsed.has_value());
  page_message_t expected;
  expected.kind = 3;
  expected.tag = 0x1234;
  expect_same(*parsed, expected);
  EXPECT_EQ(parsed->speed, 100);
  EXPECT_EQ(parsed->count, 1);
  EXPECT_EQ(parsed->rendition, 2);
}

TEST(RewindWire, OutOfRangeValuesAreClampedAndAnUnknownModeRefused) {
  struct clamp_case_t {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    page_message_t base;
    std::uint16_t page_message_t::*field16;
    std::uint8_t page_message_t::*field8;
    int expected; // -1: refused
  };
  const std::vector<clamp_case_t> cases = {
      {"speed 10", 4, 10, position_message(), &page_message_t::speed, nullptr, 25},
      {"speed 25", 4, 25, position_message(), &page_message_t::speed, nullptr, 25},
      {"speed 24", 4, 24, position_message(), &page_message_t::speed, nullptr, 25},
      {"speed 200", 4, 200, position_message(), &page_message_t::speed, nullptr, 200},
      {"mode 2", 3, 2, position_message(), nullptr, &page_message_t::mode, 2},
      {"mode 3", 3, 3, position_message(), nullptr, nullptr, -1},
      {"mode 255", 3, 255, position_message(), nullptr, nullptr, -1},
      {"count 0", 15, 0, fetch_message(), nullptr, &page_message_t::count, 1},
      {"count 8", 15, 8, fetch_message(), nullptr, &page_message_t::count, 8},
      {"count 20", 15, 20, fetch_message(), nullptr, &page_message_t::count, 8},
      {"rendition 2", 16, 2, fetch_message(), nullptr, &page_message_t::rendition, 2},
      {"rendition 7", 16, 7, fetch_message(), nullptr, &page_message_t::rendition, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = encode_page_message(c.base);
    bytes[c.offset] = c.value;
    if (c.field16 != nullptr) {
      bytes[c.offset + 1] = 0;
    }
    const auto parsed = parse_page_message(bytes);
    if (c.expected < 0) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    if (c.field16 != nullptr) {
      EXPECT_EQ((*parsed).*(c.field16), c.expected);
    } else {
      EXPECT_EQ((*parsed).*(c.field8), c.expected);
    }
  }
  // A speed whose high byte is set (500) is read whole, then limited to 200.
  auto fast = encode_page_message(position_message());
  fast[4] = 500 & 0xFF;
  fast[5] = 500 >> 8;
  ASSERT_TRUE(parse_page_message(fast).has_value());
  EXPECT_EQ(parse_page_message(fast)->speed, 200);
}

TEST(RewindWire, HeaderChecksRefuseOtherFamiliesVersionZeroAndUnknownKinds) {
  const auto good = encode_page_message(state_request_message());
  struct header_case_t {
    const char* name;
    bytes_t bytes;
    bool accepted;
  };
  const std::vector<header_case_t> cases = {
      {"version 1", good, true},        {"version 2", {25, 2, 5}, true},
      {"version 0", {25, 0, 5}, false}, {"engine family", {0x8F, 1, 5}, false},
      {"kind 0", {25, 1, 0}, false},    {"kind 6", {25, 1, 6}, false},
      {"two bytes", {25, 1}, false},    {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_page_message(c.bytes).has_value(), c.accepted);
  }
  auto position = encode_page_message(position_message());
  position[1] = 2;
  EXPECT_TRUE(parse_page_message(position).has_value());
  position[1] = 0;
  EXPECT_FALSE(parse_page_message(position).has_value());
}

TEST(RewindWire, ClipRequestReadsTheCloudFieldsOnlyFromFortySixBytes) {
  const auto full = encode_page_message(clip_message());
  ASSERT_EQ(full.size(), 46U);
  for (const std::size_t size : {26U, 45U}) {
    SCOPED_TRACE(size);
    const auto parsed = parse_page_message(std::span{full}.first(size));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->tag, 0xBEEF);
    EXPECT_EQ(parsed->end_us, clip_message().end_us);
    EXPECT_EQ(parsed->cloud_clip, (std::array<std::uint8_t, 16>{}));
    EXPECT_EQ(parsed->part_index, 0);
    EXPECT_EQ(parsed->audience, 0);
    EXPECT_EQ(parsed->expire_days, 0);
  }
  const auto parsed = parse_page_message(full);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->cloud_clip, clip_message().cloud_clip);
  EXPECT_EQ(parsed->part_index, 3);
  EXPECT_EQ(parsed->audience, 1);
  EXPECT_EQ(parsed->expire_days, 0x0102);
  EXPECT_FALSE(parse_page_message(std::span{full}.first(25)).has_value());
}

state_t sample_state() {
  state_t s;
  s.flags = state_flag::recording | state_flag::may_clip | state_flag::cleared;
  s.reason = 3;
  s.clip_max_seconds = 120;
  s.epoch = 0x0A0B0C0D;
  s.range_start_us = 1'000'000;
  s.range_end_us = 31'000'000'123ULL;
  s.floor_us = 0x0102030405060708ULL;
  s.main_height = 1080;
  s.main_fps = 60;
  s.main_kbps = 20'000;
  s.low_height = 360;
  s.low_fps = 30;
  s.low_kbps = 1'500;
  s.live_us = 0x1112131415161718ULL;
  s.live_rtp = 0x90000;
  s.size_generation = 0xDEADBEEF;
  s.tier = 2;
  return s;
}

bytes_t sample_state_bytes() {
  return cat({{0x8F, 1, 1, 0x45, 3, 120},
              le(0x0A0B0C0D, 4),
              le(1'000'000, 8),
              le(31'000'000'123ULL, 8),
              le(0x0102030405060708ULL, 8),
              le(1080, 2),
              le(60, 2),
              le(20'000, 4),
              le(360, 2),
              le(30, 2),
              le(1'500, 4),
              le(0x1112131415161718ULL, 8),
              le(0x90000, 4),
              le(0xDEADBEEF, 4),
              {2, 0, 0, 0}});
}

TEST(RewindWire, StateMatchesItsByteTableAndReadsTheTierOnlyFromSeventyBytes) {
  const auto bytes = encode_state(sample_state());
  EXPECT_EQ(bytes, sample_state_bytes());
  ASSERT_EQ(bytes.size(), 70U);
  const auto parsed = parse_state(bytes);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, sample_state());

  const auto short_state = parse_state(std::span{bytes}.first(66));
  ASSERT_TRUE(short_state.has_value());
  EXPECT_EQ(short_state->tier, 0);
  EXPECT_EQ(short_state->size_generation, 0xDEADBEEF);
  EXPECT_FALSE(parse_state(std::span{bytes}.first(65)).has_value());

  struct refused_t {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
  };
  for (const auto& r : {refused_t{"page family", 0, 25}, refused_t{"version 0", 1, 0},
                        refused_t{"clip status kind", 2, 2}}) {
    SCOPED_TRACE(r.name);
    auto changed = bytes;
    changed[r.offset] = r.value;
    EXPECT_FALSE(parse_state(changed).has_value());
  }
  auto version_two = bytes;
  version_two[1] = 2;
  EXPECT_TRUE(parse_state(version_two).has_value());
}

clip_status_t sample_clip_status() {
  clip_status_t c;
  c.status = 4;
  c.tag = 0x0201;
  c.bytes = 0x12345678;
  c.duration_ms = 30'000;
  for (std::size_t i = 0; i < c.id.size(); ++i) {
    c.id[i] = static_cast<std::uint8_t>(0xF0 + i);
  }
  c.sent_kib = 77;
  c.total_kib = 0x01000000;
  return c;
}

TEST(RewindWire, ClipStatusMatchesItsByteTable) {
  bytes_t id;
  for (std::uint8_t i = 0; i < 16; ++i) {
    id.push_back(static_cast<std::uint8_t>(0xF0 + i));
  }
  const auto expected = cat({{0x8F, 1, 2, 4},
                             le(0x0201, 2),
                             le(0x12345678, 4),
                             le(30'000, 4),
                             le(0, 4),
                             id,
                             le(77, 4),
                             le(0x01000000, 4)});
  EXPECT_EQ(encode_clip_status(sample_clip_status()), expected);
  EXPECT_EQ(expected.size(), 42U);
}

TEST(RewindWire, PiecesCutThePayloadAndCarryIndexAndCount) {
  piece_header_t h;
  h.kind = 3;
  h.seq = 0x0A0B;
  h.epoch = 9;
  h.time_us = 0x0102030405060708ULL;
  h.span_us = 30'000'000;
  h.rendition = 1;
  h.piece_flags = 0x05;
  h.size_generation = 0x77;
  const auto header_of = [&](std::uint16_t index, std::uint16_t count) {
    return cat({{3, 2},
                le(index, 2),
                le(count, 2),
                le(0, 2),
                le(0x0A0B, 4),
                le(9, 4),
                le(0x0102030405060708ULL, 8),
                le(30'000'000, 4),
                {1, 5},
                le(0, 2),
                le(0x77, 4)});
  };
  const auto head = piece_header_bytes(h, 1, 2);
  EXPECT_EQ(bytes_t(head.begin(), head.end()), header_of(1, 2));

  struct piece_case_t {
    std::size_t payload;
    std::vector<std::size_t> sizes;
  };
  const std::vector<piece_case_t> cases = {
      {0, {36}},
      {1, {37}},
      {65'500, {65'536}},
      {65'501, {65'536, 37}},
      {3 * 65'500, {65'536, 65'536, 65'536}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    bytes_t payload(c.payload);
    for (std::size_t i = 0; i < payload.size(); ++i) {
      payload[i] = static_cast<std::uint8_t>(i * 7 + i / 65'500);
    }
    EXPECT_EQ(piece_count(c.payload), c.sizes.size());
    const auto pieces = make_pieces(h, payload);
    ASSERT_EQ(pieces.size(), c.sizes.size());
    bytes_t joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].size(), c.sizes[i]);
      const auto n = static_cast<std::uint16_t>(pieces.size());
      EXPECT_EQ(bytes_t(pieces[i].begin(), pieces[i].begin() + 36),
                header_of(static_cast<std::uint16_t>(i), n));
      joined.insert(joined.end(), pieces[i].begin() + 36, pieces[i].end());
    }
    EXPECT_EQ(joined, payload);
  }
}

TEST(RewindWire, GameStreamStateDropsTheLiveClock) {
  const auto full = encode_state(sample_state());
  const auto message = gamestream_message(full);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->first, control_type::state);
  const auto& p = message->second;
  ASSERT_EQ(p.size(), 56U);
  EXPECT_EQ(p, encode_gamestream_state(sample_state()));
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(bytes_t(p.begin() + 1, p.begin() + 48), bytes_t(full.begin() + 3, full.begin() + 50));
  EXPECT_EQ(bytes_t(p.begin() + 48, p.end()), cat({le(0xDEADBEEF, 4), {2, 0, 0, 0}}));
  // Nothing of live_us or live_rtp appears: two states differing only there agree.
  auto other = sample_state();
  other.live_us = 5;
  other.live_rtp = 6;
  EXPECT_EQ(encode_gamestream_state(other), p);
  // A 66-byte state still maps, with tier 0.
  const auto short_message = gamestream_message(std::span{full}.first(66));
  ASSERT_TRUE(short_message.has_value());
  EXPECT_EQ(short_message->second[52], 0);
}

TEST(RewindWire, GameStreamClipStatusIsTheStatusMessageAfterItsHeader) {
  const auto full = encode_clip_status(sample_clip_status());
  const auto message = gamestream_message(full);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->first, control_type::clip_status);
  const auto& p = message->second;
  ASSERT_EQ(p.size(), 40U);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(bytes_t(p.begin() + 1, p.end()), bytes_t(full.begin() + 3, full.end()));
  EXPECT_EQ(encode_gamestream_clip_status(sample_clip_status()), p);
}

TEST(RewindWire, GameStreamMessageIgnoresWhatIsNotAnEngineMessage) {
  const auto state = encode_state(sample_state());
  const auto status = encode_clip_status(sample_clip_status());
  struct ignored_t {
    const char* name;
    bytes_t bytes;
  };
  auto version_zero = status;
  version_zero[1] = 0;
  auto unknown_kind = status;
  unknown_kind[2] = 3;
  const std::vector<ignored_t> cases = {
      {"empty", {}},
      {"header only", {0x8F, 1}},
      {"page message", encode_page_message(clip_message())},
      {"version 0", version_zero},
      {"unknown kind", unknown_kind},
      {"short clip status", bytes_t(status.begin(), status.begin() + 41)},
      {"short state", bytes_t(state.begin(), state.begin() + 65)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(gamestream_message(c.bytes).has_value());
  }
}

TEST(RewindWire, GameStreamPositionAndClipRequestReadAsPageMessages) {
  const auto page = encode_page_message(position_message());
  // The player's payload is the page message without family and kind.
  bytes_t payload{page[1]};
  payload.insert(payload.end(), page.begin() + 3, page.end());
  ASSERT_EQ(payload.size(), 20U);
  const auto pos = parse_gamestream_position(payload);
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(pos->mode, 2);
  EXPECT_EQ(pos->speed, 150);
  EXPECT_EQ(pos->epoch, 0x01020304U);
  EXPECT_EQ(pos->position_us, 0x1122334455667788ULL);
  EXPECT_EQ(pos->position_tag, 0xA1B2C3D4U);
  EXPECT_FALSE(parse_gamestream_position(std::span{payload}.first(19)).has_value());
  EXPECT_FALSE(parse_gamestream_position({}).has_value());
  auto version_zero = payload;
  version_zero[0] = 0;
  EXPECT_FALSE(parse_gamestream_position(version_zero).has_value());
  auto slow = payload;
  slow[2] = 1;
  slow[3] = 0;
  EXPECT_EQ(parse_gamestream_position(slow)->speed, 25);

  const auto clip_page = encode_page_message(clip_message());
  bytes_t clip{clip_page[1]};
  clip.insert(clip.end(), clip_page.begin() + 3, clip_page.end());
  ASSERT_EQ(clip.size(), 44U);
  const auto req = parse_gamestream_clip_request(clip);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->flags, 4);
  EXPECT_EQ(req->tag, 0xBEEF);
  EXPECT_EQ(req->clip_epoch, 7U);
  EXPECT_EQ(req->start_us, clip_message().start_us);
  EXPECT_EQ(req->end_us, clip_message().end_us);
  EXPECT_EQ(req->cloud_clip, clip_message().cloud_clip);
  EXPECT_EQ(req->part_index, 3);
  EXPECT_EQ(req->audience, 1);
  EXPECT_EQ(req->expire_days, 0x0102);
  const auto plain = parse_gamestream_clip_request(std::span{clip}.first(24));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->end_us, clip_message().end_us);
  EXPECT_EQ(plain->cloud_clip, (std::array<std::uint8_t, 16>{}));
  EXPECT_FALSE(parse_gamestream_clip_request(std::span{clip}.first(23)).has_value());
}

} // namespace
