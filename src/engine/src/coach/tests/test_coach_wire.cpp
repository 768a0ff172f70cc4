#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "coach/coach_wire.h"
#include "coach/tests/python_reference.h"

namespace {

using namespace coach;
using bytes_t = std::vector<std::uint8_t>;
using json = nlohmann::json;

std::string hex(const bytes_t& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto v : b) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// A message of size bytes: version 1, the given leading bytes, zeros after.
bytes_t message(std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
  bytes_t b(size, 0);
  if (size > 0) {
    b[0] = 1;
  }
  for (const auto& [at, v] : set) {
    b.at(at) = v;
  }
  return b;
}

std::vector<point_t> some_points(std::size_t n) {
  std::vector<point_t> ps;
  for (std::size_t i = 0; i < n; ++i) {
    ps.push_back({static_cast<std::uint16_t>(0x1000 + i * 0x111),
                  static_cast<std::uint16_t>(0xF000 - i * 0x203)});
  }
  return ps;
}

json points_json(const std::vector<point_t>& ps) {
  json out = json::array();
  for (const auto& p : ps) {
    out.push_back({{"x", p.x}, {"y", p.y}});
  }
  return out;
}

// Field values with every byte distinct where the width allows, so a swapped or shifted field
// shows in the bytes.
pointer_t sample_pointer() {
  return {0x03, 0xA1B2, {0x1234, 0xFEDC}, 0x0A0B0C0D, 0x1122334455667788ULL, 0xCAFEF00D};
}

pointers_t sample_pointers(std::size_t n) {
  pointers_t p;
  p.generation = 0x01020304;
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::uint8_t>(i);
    p.entries.push_back({k, static_cast<std::uint8_t>(i % 2 ? 0x19 : 0x0D),
                         static_cast<std::uint16_t>(0x4000 + k),
                         static_cast<std::uint16_t>(0x8000 - k),
                         static_cast<std::uint16_t>(0x100 * k + 7), 0x8877665544332211ULL + k});
  }
  return p;
}

ink_t sample_ink(std::uint8_t kind, std::size_t n) {
  return {kind,       0x05,          0x2A, 0xBEEF, 0x0102, 0x0D0C0B0A, 0x0123456789ABCDEFULL,
          0x77665544, some_points(n)};
}

ink_relay_t sample_relay(std::size_t n) {
  return {
      0x00,          0x0B, 0x3C, 0xD00D, 0x0304, 0x07, 0xFFEE, 0x11223344, 0xF0E0D0C0B0A09080ULL,
      some_points(n)};
}

// The last name is 40 bytes whose 32nd and 33rd bytes are one two-byte character.
const std::string long_name = std::string(31, 'm') + "\xC3\xA9" + std::string(7, 'z');

roster_t sample_roster() {
  return {0x13,
          0x02,
          40,
          0xDEADBEEF,
          {{0, 0, 0x07, 0, "Host"},
           {2, 3, 0x0D, 2,
            "Sk\xC3\xA5"
            "dwyn"},
           {5, 7, 0x01, 3, long_name}}};
}

json to_json(const pointer_t& p) {
  return {{"type", "pointer"}, {"flags", p.flags},           {"seq", p.seq},   {"x", p.point.x},
          {"y", p.point.y},    {"generation", p.generation}, {"time", p.time}, {"epoch", p.epoch}};
}
json to_json(const pointers_t& p) {
  json entries = json::array();
  for (const auto& e : p.entries) {
    entries.push_back({{"id", e.id},
                       {"flags", e.flags},
                       {"seq", e.seq},
                       {"x", e.x},
                       {"y", e.y},
                       {"time", e.time}});
  }
  return {{"type", "pointers"}, {"generation", p.generation}, {"entries", entries}};
}
json to_json(const ink_t& i) {
  return {{"type", "ink"},
          {"kind", i.kind},
          {"flags", i.flags},
          {"style", i.style},
          {"stroke", i.stroke},
          {"offset", i.offset},
          {"generation", i.generation},
          {"time", i.time},
          {"epoch", i.epoch},
          {"points", points_json(i.points)}};
}
json to_json(const ink_relay_t& r) {
  return {{"type", "ink_relay"},
          {"kind", r.kind},
          {"flags", r.flags},
          {"style", r.style},
          {"stroke", r.stroke},
          {"offset", r.offset},
          {"owner", r.owner},
          {"age", r.age},
          {"generation", r.generation},
          {"time", r.time},
          {"points", points_json(r.points)}};
}
json to_json(const roster_t& r) {
  json entries = json::array();
  for (const auto& e : r.entries) {
    entries.push_back({{"id", e.id},
                       {"colour", e.colour},
                       {"rights", e.rights},
                       {"role", e.role},
                       {"name", e.name}});
  }
  return {{"type", "roster"}, {"flags", r.flags}, {"you", r.you},
          {"hold", r.hold},   {"seq", r.seq},     {"entries", entries}};
}
json to_json(const clear_t& c) {
  return {{"type", "clear"}, {"who", c.who}, {"reason", c.reason}, {"rewind", c.rewind}};
}

struct reference_case_t {
  std::string name;
  bytes_t encoded;
  json record;
};

TEST(CoachWire, EncodersMatchAnIndependentPacking) {
  const roster_t no_one{0x10, 1, 0, 7, {}};
  const std::vector<reference_case_t> cases = {
      {"pointer", encode(sample_pointer()), to_json(sample_pointer())},
      {"pointers of 1", encode(sample_pointers(1)), to_json(sample_pointers(1))},
      {"pointers of 16", encode(sample_pointers(16)), to_json(sample_pointers(16))},
      {"ink stroke of 3", encode(sample_ink(0, 3)), to_json(sample_ink(0, 3))},
      {"ink stroke of 32", encode(sample_ink(0, 32)), to_json(sample_ink(0, 32))},
      {"ink ping", encode(sample_ink(1, 1)), to_json(sample_ink(1, 1))},
      {"ink clear", encode(sample_ink(2, 0)), to_json(sample_ink(2, 0))},
      {"relay of 0", encode(sample_relay(0)), to_json(sample_relay(0))},
      {"relay of 32", encode(sample_relay(32)), to_json(sample_relay(32))},
      {"roster", encode(sample_roster()), to_json(sample_roster())},
      {"empty roster", encode(no_one), to_json(no_one)},
      {"clear", encode(clear_t{everyone_id, 5, 1}), to_json(clear_t{everyone_id, 5, 1})},
      {"mode", encode_mode(7), {{"type", "mode"}, {"value", 7}}},
      {"request", encode_request(2), {{"type", "request"}, {"value", 2}}},
  };
  json records = json::array();
  for (const auto& c : cases) {
    records.push_back(c.record);
  }
  const auto lines = coach_test::python_reference("coach_wire_reference.py", records);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(hex(cases[i].encoded), lines[i]) << cases[i].name;
  }
}

TEST(CoachWire, EncodedRecordsParseBackUnchanged) {
  for (const auto& p : {sample_pointer(), pointer_t{}}) {
    EXPECT_EQ(parse_pointer(encode(p)), p);
  }
  for (const std::size_t n : {1, 16}) {
    EXPECT_EQ(parse_pointers(encode(sample_pointers(n))), sample_pointers(n)) << n;
  }
  for (const auto& ink :
       {sample_ink(0, 0), sample_ink(0, 32), sample_ink(1, 1), sample_ink(2, 0)}) {
    EXPECT_EQ(parse_ink(encode(ink)), ink) << int{ink.kind} << " " << ink.points.size();
  }
  for (const std::size_t n : {0, 1, 32}) {
    EXPECT_EQ(parse_ink_relay(encode(sample_relay(n))), sample_relay(n)) << n;
  }
  for (const auto& c : {clear_t{}, clear_t{everyone_id, 5, 1}, clear_t{9, 3, 0}}) {
    EXPECT_EQ(parse_clear(encode(c)), c);
  }
  for (const std::uint8_t flags : {0, 1, 7, 0xFF}) {
    EXPECT_EQ(encode_mode(flags), (bytes_t{1, flags, 0, 0}));
    EXPECT_EQ(parse_mode(encode_mode(flags)), flags);
  }
  for (const std::uint8_t kind : {1, 2, 3}) {
    EXPECT_EQ(encode_request(kind), (bytes_t{1, kind, 0, 0}));
    EXPECT_EQ(parse_request(encode_request(kind)), kind);
  }

  // The roster comes back whole except the name cut at 32 bytes.
  auto expected = sample_roster();
  expected.entries[2].name = long_name.substr(0, 32);
  EXPECT_EQ(parse_roster(encode(sample_roster())), expected);
}

TEST(CoachWire, LongNameIsCutAtThirtyTwoBytesEvenInsideACharacter) {
  ASSERT_EQ(long_name.size(), 40U);
  const auto bytes = encode(roster_t{0x10, 1, 0, 1, {{3, 2, 1, 3, long_name}}});
  ASSERT_EQ(bytes.size(), 12U + 5 + 32);
  EXPECT_EQ(bytes[12 + 4], 32);
  EXPECT_EQ(bytes.back(), 0xC3); // the character's first byte, its second left out
  const auto parsed = parse_roster(bytes);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->entries.size(), 1U);
  EXPECT_EQ(parsed->entries[0].name, long_name.substr(0, 32));
}

// One parser with a shortest message it accepts, for the checks every parser shares.
struct parser_case_t {
  const char* name;
  bytes_t accepted;
  std::function<bool(std::span<const std::uint8_t>)> parses;
};

std::vector<parser_case_t> every_parser() {
  return {
      {"pointer", message(24, {}), [](auto b) { return parse_pointer(b).has_value(); }},
      {"pointers", message(24, {{1, 1}}), [](auto b) { return parse_pointers(b).has_value(); }},
      {"ink", message(28, {}), [](auto b) { return parse_ink(b).has_value(); }},
      {"ink relay", message(24, {}), [](auto b) { return parse_ink_relay(b).has_value(); }},
      {"roster", message(12, {}), [](auto b) { return parse_roster(b).has_value(); }},
      {"clear", message(4, {}), [](auto b) { return parse_clear(b).has_value(); }},
      {"mode", message(4, {}), [](auto b) { return parse_mode(b).has_value(); }},
      {"request", message(4, {{1, 2}}), [](auto b) { return parse_request(b).has_value(); }},
  };
}

TEST(CoachWire, EveryParserTakesAnyNonzeroVersionAndNeedsItsFixedPart) {
  for (const auto& c : every_parser()) {
    SCOPED_TRACE(c.name);
    auto b = c.accepted;
    for (const std::uint8_t version : {1, 2, 0xFF}) {
      b[0] = version;
      EXPECT_TRUE(c.parses(b)) << int{version};
    }
    b[0] = 0;
    EXPECT_FALSE(c.parses(b));
    b[0] = 1;
    EXPECT_FALSE(c.parses(std::span{b}.first(b.size() - 1)));
    EXPECT_FALSE(c.parses({}));
    // Bytes beyond the message are ignored.
    b.resize(b.size() + 9, 0xEE);
    EXPECT_TRUE(c.parses(b));
  }
}

TEST(CoachWire, PointerTakesAnyFlagsAndCopiesEveryField) {
  auto b = encode(sample_pointer());
  b[1] = 0xFF;
  const auto p = parse_pointer(b);
  ASSERT_TRUE(p);
  auto expected = sample_pointer();
  expected.flags = 0xFF;
  EXPECT_EQ(*p, expected);
  EXPECT_FALSE(parse_pointer(std::span{b}.first(23)));
}

TEST(CoachWire, PointersNeedOneToSixteenEntriesAllPresent) {
  struct {
    std::uint8_t count;
    std::size_t size;
    bool accepted;
  } const cases[] = {
      {0, 8, false},    {0, 264, false}, {1, 23, false},           {1, 24, true},
      {16, 263, false}, {16, 264, true}, {17, 8 + 16 * 17, false}, {255, 8 + 16 * 255, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_pointers(message(c.size, {{1, c.count}}));
    EXPECT_EQ(parsed.has_value(), c.accepted) << int{c.count} << " entries in " << c.size;
    if (parsed) {
      EXPECT_EQ(parsed->entries.size(), c.count);
    }
  }
}

TEST(CoachWire, InkPointCountMustSuitItsKind) {
  struct {
    std::uint8_t kind;
    std::uint8_t count;
    bool accepted;
  } const cases[] = {
      {0, 0, true},  {0, 1, true}, {0, 32, true}, {0, 33, false}, {1, 1, true},  {1, 0, false},
      {1, 2, false}, {2, 0, true}, {2, 1, false}, {3, 0, false},  {3, 1, false}, {0xFF, 0, false},
  };
  for (const auto& c : cases) {
    // Every point's bytes are present, so only the count and kind decide.
    const auto bytes = message(28 + 4 * c.count, {{1, c.kind}, {20, c.count}});
    const auto parsed = parse_ink(bytes);
    EXPECT_EQ(parsed.has_value(), c.accepted) << "kind " << int{c.kind} << ", " << int{c.count};
    if (parsed) {
      EXPECT_EQ(parsed->points.size(), c.count);
    }
  }
  // A stroke piece whose last point is cut short.
  EXPECT_FALSE(parse_ink(message(28 + 4 * 3 - 1, {{20, 3}})));
}

TEST(CoachWire, RejectedInkStillNamesItsStroke) {
  auto oversized = encode(sample_ink(0, 32));
  oversized[20] = 33;
  oversized.resize(oversized.size() + 4, 0);
  ASSERT_FALSE(parse_ink(oversized));
  struct {
    const char* what;
    bytes_t bytes;
    std::optional<std::uint16_t> stroke;
  } const cases[] = {
      {"33 points", oversized, 0xBEEF},
      {"six bytes", {1, 0, 0, 0, 0x34, 0x12}, 0x1234},
      {"any version", {9, 7, 0, 0, 0x01, 0x00}, 0x0001},
      {"five bytes", {1, 0, 0, 0, 0x34}, std::nullopt},
      {"version 0", {0, 0, 0, 0, 0x34, 0x12}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ink_stroke_of(c.bytes), c.stroke) << c.what;
  }
}

TEST(CoachWire, InkRelayLimitsOnlyItsPointCount) {
  for (const std::uint8_t count : {0, 32}) {
    const auto parsed =
        parse_ink_relay(message(24 + 4 * count, {{1, 0xFF}, {2, 0xFF}, {9, count}}));
    ASSERT_TRUE(parsed) << int{count};
    EXPECT_EQ(parsed->kind, 0xFF);
    EXPECT_EQ(parsed->flags, 0xFF);
    EXPECT_EQ(parsed->points.size(), count);
  }
  EXPECT_FALSE(parse_ink_relay(message(24 + 4 * 33, {{9, 33}})));
  EXPECT_FALSE(parse_ink_relay(message(24 + 4 * 2 - 1, {{9, 2}})));
}

TEST(CoachWire, RosterIsRejectedWholeWhenAnyEntryIsBad) {
  const auto two = [](std::uint8_t second_length, std::size_t second_bytes) {
    bytes_t b = message(12, {{3, 2}});
    b.insert(b.end(), {1, 1, 1, 3, 2, 'A', 'b'});
    b.insert(b.end(), {2, 2, 1, 3, second_length});
    b.insert(b.end(), second_bytes, 'c');
    return b;
  };
  const auto cut = [](bytes_t b) {
    b.pop_back();
    return b;
  };
  struct {
    const char* what;
    bytes_t bytes;
    std::optional<std::size_t> entries;
  } const cases[] = {
      {"no entries", message(12, {}), 0},
      {"two good entries", two(32, 32), 2},
      {"second claims 33 bytes, all there", two(33, 33), std::nullopt},
      {"second name cut short", two(4, 3), std::nullopt},
      {"second entry head cut short", cut(two(0, 0)), std::nullopt},
      {"count of 33", message(12 + 5 * 33, {{3, 33}}), std::nullopt},
      {"count of 32 with empty names", message(12 + 5 * 32, {{3, 32}}), 32},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_roster(c.bytes);
    ASSERT_EQ(parsed.has_value(), c.entries.has_value()) << c.what;
    if (parsed) {
      EXPECT_EQ(parsed->entries.size(), *c.entries) << c.what;
    }
  }
  const auto parsed = parse_roster(two(3, 3));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->entries[0].name, "Ab");
  EXPECT_EQ(parsed->entries[1].name, "ccc");
}

TEST(CoachWire, ModeAndRequestBytes) {
  EXPECT_EQ(parse_mode(bytes_t{1, 0xFF, 0, 0}), 0xFF);
  EXPECT_EQ(parse_mode(bytes_t{1, 0, 0, 0}), 0);
  for (int kind = 0; kind <= 0xFF; ++kind) {
    const auto k = static_cast<std::uint8_t>(kind);
    const auto parsed = parse_request(bytes_t{1, k, 0, 0});
    EXPECT_EQ(parsed.has_value(), kind >= 1 && kind <= 3) << kind;
  }
  const auto c = parse_clear(bytes_t{3, 0xFE, 0x42, 0x99});
  EXPECT_EQ(c, (clear_t{0xFE, 0x42, 0x99}));
}

TEST(CoachWire, NormalizeAndDenormalize) {
  struct {
    double v;
    double size;
    std::uint16_t w;
  } const normal[] = {
      {960, 1920, 32768},
      {-1, 100, 0},
      {50, 0, 0},
      {50, -10, 0},
      {100, 100, 65535},
      {1e9, 100, 65535},
      {99.998, 100, 65534},
      {0.001, 100, 0},
      {0.002, 100, 1},
      {0, 100, 0},
      {std::numeric_limits<double>::quiet_NaN(), 100, 0},
      {50, std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 100, 65535},
  };
  for (const auto& c : normal) {
    EXPECT_EQ(normalize(c.v, c.size), c.w) << c.v << " of " << c.size;
  }
  struct {
    std::uint16_t w;
    double size;
    double v;
  } const back[] = {
      {32768, 1920, 960.0146484375},
      {0, 1920, 0.0146484375},
      {65535, 1920, 1919.9853515625},
  };
  for (const auto& c : back) {
    EXPECT_DOUBLE_EQ(denormalize(c.w, c.size), c.v) << c.w;
  }
  // A cell's centre lands back in the same cell.
  for (const std::uint16_t w : {0, 1, 12345, 32768, 65534, 65535}) {
    EXPECT_EQ(normalize(denormalize(w, 1080), 1080), w);
  }
}

} // namespace
