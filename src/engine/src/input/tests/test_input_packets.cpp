#include "input/input_packets.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "input/input_seq.h"

namespace {

using bytes_t = std::vector<std::uint8_t>;

struct golden_t {
  const char* name;
  bytes_t bytes;
  input::render_level_e level;
  std::string rendering;
};

// Hand-written wire images of every packet type with the rendering of their fields.
std::vector<golden_t> golden_packets() {
  using input::render_level_e;
  return {
      {"keyboard",
       {0, 0, 0, 0x0A, 0x03, 0, 0, 0, 0x80, 0x41, 0x00, 0x01, 0, 0},
       render_level_e::debug,
       "--begin keyboard packet--\nkeyAction [00000003]\nkeyCode [0041]\nmodifiers [01]\n"
       "flags [80]\n--end keyboard packet--"},
      {"absolute mouse",
       {0, 0, 0, 0x0E, 0x05, 0, 0, 0, 0x01, 0x00, 0xFF, 0x38, 0, 0, 0x07, 0x80, 0x04, 0x38},
       render_level_e::debug,
       "--begin absolute mouse move packet--\nx      [256]\ny      [-200]\nwidth  [1920]\n"
       "height [1080]\n--end absolute mouse move packet--"},
      {"relative mouse",
       {0, 0, 0, 0x08, 0x07, 0, 0, 0, 0xFF, 0xFE, 0x00, 0x03},
       render_level_e::debug,
       "--begin relative mouse move packet--\ndeltaX [-2]\ndeltaY [3]\n"
       "--end relative mouse move packet--"},
      {"mouse button",
       {0, 0, 0, 0x05, 0x09, 0, 0, 0, 0x03},
       render_level_e::debug,
       "--begin mouse button packet--\naction [00000009]\nbutton [03]\n"
       "--end mouse button packet--"},
      {"scroll",
       {0, 0, 0, 0x0A, 0x0A, 0, 0, 0, 0xFF, 0x88, 0xFF, 0x88, 0, 0},
       render_level_e::debug,
       "--begin mouse scroll packet--\nscrollAmt1 [-120]\n--end mouse scroll packet--"},
      {"horizontal scroll",
       {0, 0, 0, 0x06, 0x01, 0, 0, 0x55, 0x00, 0x78},
       render_level_e::debug,
       "--begin mouse hscroll packet--\nscrollAmount [120]\n--end mouse hscroll packet--"},
      {"text",
       {0, 0, 0, 0x06, 0x17, 0, 0, 0, 'h', 'i'},
       render_level_e::debug,
       "--begin unicode packet--\ntext [hi]\n--end unicode packet--"},
      {"controller",
       {0,    0,    0,    0x1E, 0x0C, 0,    0,    0, 0, 0,    0x01, 0, 0x03, 0,    0, 0, 0x00,
        0x80, 0xFF, 0x10, 0x00, 0x80, 0xFF, 0x7F, 0, 0, 0x01, 0,    0, 0,    0x01, 0, 0, 0},
       render_level_e::verbose,
       "--begin controller packet--\ncontrollerNumber [1]\nactiveGamepadMask [0003]\n"
       "buttonFlags [00018000]\nleftTrigger [FF]\nrightTrigger [10]\nleftStickX [-32768]\n"
       "leftStickY [32767]\nrightStickX [0]\nrightStickY [1]\n--end controller packet--"},
      {"touch",
       {0, 0,    0, 0x20, 0x02, 0,    0, 0x55, 0x03, 0,    0x5A, 0, 0x07, 0,    0, 0, 0, 0,
        0, 0x3F, 0, 0,    0x80, 0x3E, 0, 0,    0x80, 0x3F, 0,    0, 0,    0x3E, 0, 0, 0, 0},
       render_level_e::debug,
       "--begin touch packet--\neventType [03]\npointerId [00000007]\nx [0.5]\ny [0.25]\n"
       "pressureOrDistance [1]\ncontactAreaMajor [0.125]\ncontactAreaMinor [0]\nrotation [90]\n"
       "--end touch packet--"},
      {"pen",
       {0,    0,    0, 0x20, 0x03, 0,    0,    0x55, 0x01, 0x01, 0x02, 0, 0, 0,    0, 0x3F, 0, 0,
        0x80, 0x3E, 0, 0,    0x80, 0x3F, 0x2D, 0,    0x1E, 0,    0,    0, 0, 0x3E, 0, 0,    0, 0},
       render_level_e::debug,
       "--begin pen packet--\neventType [01]\ntoolType [01]\npenButtons [02]\nx [0.5]\n"
       "y [0.25]\npressureOrDistance [1]\ncontactAreaMajor [0.125]\ncontactAreaMinor [0]\n"
       "rotation [45]\ntilt [30]\n--end pen packet--"},
      {"controller arrival",
       {0, 0, 0, 0x0C, 0x04, 0, 0, 0x55, 0x02, 0x02, 0x78, 0x00, 0xFF, 0xFF, 0x0F, 0x00},
       render_level_e::debug,
       "--begin controller arrival packet--\ncontrollerNumber [2]\ntype [02]\n"
       "capabilities [0078]\nsupportedButtonFlags [000FFFFF]\n"
       "--end controller arrival packet--"},
      {"controller touch",
       {0, 0, 0, 0x18, 0x05, 0,    0, 0x55, 0x01, 0x01, 0, 0, 0x09, 0,
        0, 0, 0, 0,    0,    0x3F, 0, 0,    0x80, 0x3E, 0, 0, 0x80, 0x3F},
       render_level_e::debug,
       "--begin controller touch packet--\ncontrollerNumber [1]\neventType [01]\n"
       "pointerId [00000009]\nx [0.5]\ny [0.25]\npressure [1]\n"
       "--end controller touch packet--"},
      {"controller motion",
       {0, 0, 0,    0x14, 0x06, 0, 0, 0x55, 0x00, 0x02, 0, 0,
        0, 0, 0xC0, 0x3F, 0,    0, 0, 0xC0, 0,    0,    0, 0},
       render_level_e::verbose,
       "--begin controller motion packet--\ncontrollerNumber [00]\nmotionType [02]\n"
       "x [1.5]\ny [-2]\nz [0]\n--end controller motion packet--"},
      {"controller battery",
       {0, 0, 0, 0x08, 0x07, 0, 0, 0x55, 0x00, 0x03, 0x64, 0x00},
       render_level_e::verbose,
       "--begin controller battery packet--\ncontrollerNumber [00]\nbatteryState [03]\n"
       "batteryPercentage [64]\n--end controller battery packet--"},
  };
}

TEST(input_packets, golden_bytes_validate_and_render_every_field) {
  for (const auto& golden : golden_packets()) {
    SCOPED_TRACE(golden.name);
    input::nv_input_header_t header;
    ASSERT_TRUE(input::validate_input_packet(golden.bytes, &header));
    EXPECT_EQ(header.size, golden.bytes.size() - 4);
    auto rendering = input::render_packet(golden.bytes);
    ASSERT_TRUE(rendering);
    EXPECT_EQ(rendering->level, golden.level);
    EXPECT_EQ(rendering->text, golden.rendering);
  }
}

TEST(input_packets, every_truncation_of_a_golden_packet_is_rejected) {
  for (const auto& golden : golden_packets()) {
    SCOPED_TRACE(golden.name);
    for (std::size_t length = 0; length < golden.bytes.size(); ++length) {
      bytes_t cut(golden.bytes.begin(), golden.bytes.begin() + static_cast<long>(length));
      EXPECT_FALSE(input::validate_input_packet(cut, nullptr)) << "length " << length;
      EXPECT_FALSE(input::render_packet(cut));
    }
  }
}

bytes_t with_header(std::uint32_t size, std::uint32_t type, std::size_t total) {
  bytes_t bytes(total, 0);
  if (total >= 8) {
    bytes[0] = static_cast<std::uint8_t>(size >> 24);
    bytes[1] = static_cast<std::uint8_t>(size >> 16);
    bytes[2] = static_cast<std::uint8_t>(size >> 8);
    bytes[3] = static_cast<std::uint8_t>(size);
    bytes[4] = static_cast<std::uint8_t>(type);
    bytes[5] = static_cast<std::uint8_t>(type >> 8);
    bytes[6] = static_cast<std::uint8_t>(type >> 16);
    bytes[7] = static_cast<std::uint8_t>(type >> 24);
  }
  return bytes;
}

TEST(input_packets, validation_checks_size_against_span_and_type) {
  struct case_t {
    const char* name;
    bytes_t bytes;
    bool accepted;
  };
  auto marker = input_seq::make_marker(77);
  bytes_t bad_marker(marker.begin(), marker.end());
  bad_marker[3] = 9; // length word must be 8
  bad_marker.push_back(0);
  const case_t cases[] = {
      {"relative move, size 8 in 12 bytes", with_header(8, 7, 12), true},
      {"relative move, size 9 beyond the span", with_header(9, 7, 12), false},
      {"relative move, size 9 fits but type needs 8", with_header(9, 7, 13), false},
      {"trailing bytes after the packet are ignored", with_header(8, 7, 20), true},
      {"seven bytes", bytes_t(7, 0), false},
      {"empty text", with_header(4, 23, 8), true},
      {"32 bytes of text", with_header(36, 23, 40), true},
      {"33 bytes of text", with_header(37, 23, 41), false},
      {"size below 4", with_header(3, 0x1234, 8), false},
      {"unknown type", with_header(4, 0x1234, 8), true},
      {"unknown type with the top bit set", with_header(4, 0x80000001, 8), true},
      {"size near 2^32 never wraps", with_header(0xFFFFFFFF, 0x1234, 8), false},
      {"marker", bytes_t(marker.begin(), marker.end()), true},
      {"marker with a bad body", bad_marker, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    input::nv_input_header_t header{1, 1};
    EXPECT_EQ(input::validate_input_packet(c.bytes, &header), c.accepted);
    if (c.bytes.size() >= 8) {
      // The header is filled whether or not the packet is accepted.
      EXPECT_EQ(header.size, byte_order::load_be32(c.bytes.data()));
      EXPECT_EQ(header.type, byte_order::load_le32(c.bytes.data() + 4));
    } else {
      EXPECT_EQ(header.size, 1u);
    }
  }
  // Markers and unknown types pass but have no rendering.
  EXPECT_FALSE(input::render_packet(bytes_t(marker.begin(), marker.end())));
  EXPECT_FALSE(input::render_packet(with_header(4, 0x1234, 8)));
}

bytes_t packet_of(std::uint32_t type,
                  std::initializer_list<std::pair<std::size_t, std::uint8_t>> fields) {
  auto bytes = with_header(*input::fixed_size(type), type, *input::fixed_size(type) + 4);
  for (auto [offset, value] : fields) {
    bytes[offset] = value;
  }
  return bytes;
}

TEST(input_packets, batch_rules_per_type) {
  using input::batch_result_e;
  constexpr auto touch = 0x55000002u, pen = 0x55000003u, ctouch = 0x55000005u, motion = 0x55000006u;
  struct case_t {
    const char* name;
    bytes_t current;
    bytes_t later;
    batch_result_e result;
  };
  const case_t cases[] = {
      {"different types", packet_of(7, {}), packet_of(10, {}), batch_result_e::stop},
      {"keys never merge", packet_of(3, {}), packet_of(3, {}), batch_result_e::stop},
      {"controller: other mask", packet_of(12, {{12, 1}}), packet_of(12, {{12, 3}}),
       batch_result_e::stop},
      {"controller: other number", packet_of(12, {{10, 0}}), packet_of(12, {{10, 1}}),
       batch_result_e::skip},
      {"controller: button change", packet_of(12, {}), packet_of(12, {{31, 1}}),
       batch_result_e::stop},
      {"controller: stick change", packet_of(12, {}), packet_of(12, {{20, 9}}),
       batch_result_e::merged},
      {"touch: down is never merged", packet_of(touch, {{8, 1}}), packet_of(touch, {{8, 1}}),
       batch_result_e::stop},
      {"touch: other pointer", packet_of(touch, {{8, 3}, {12, 1}}),
       packet_of(touch, {{8, 3}, {12, 2}}), batch_result_e::skip},
      {"touch: hover then move", packet_of(touch, {{8, 0}}), packet_of(touch, {{8, 3}}),
       batch_result_e::stop},
      {"touch: moves of one pointer", packet_of(touch, {{8, 3}}), packet_of(touch, {{8, 3}}),
       batch_result_e::merged},
      {"pen: other buttons", packet_of(pen, {{8, 3}}), packet_of(pen, {{8, 3}, {10, 1}}),
       batch_result_e::stop},
      {"pen: moves", packet_of(pen, {{8, 3}}), packet_of(pen, {{8, 3}}), batch_result_e::merged},
      {"controller touch: other pad", packet_of(ctouch, {{8, 0}, {9, 3}}),
       packet_of(ctouch, {{8, 1}, {9, 1}}), batch_result_e::skip},
      {"controller touch: later down", packet_of(ctouch, {{9, 3}}), packet_of(ctouch, {{9, 1}}),
       batch_result_e::stop},
      {"motion: other sensor", packet_of(motion, {{9, 1}}), packet_of(motion, {{9, 2}}),
       batch_result_e::skip},
      {"motion: same sensor", packet_of(motion, {{9, 1}}), packet_of(motion, {{9, 1}, {12, 5}}),
       batch_result_e::merged},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = c.current;
    EXPECT_EQ(input::batch(c.current, c.later), c.result);
    if (c.result == batch_result_e::merged) {
      EXPECT_EQ(c.current, c.later); // the newer state wins, header included
    } else {
      EXPECT_EQ(c.current, before);
    }
  }
}

TEST(input_packets, motion_sums_stop_at_the_i16_range) {
  auto p = packet_of(7, {{8, 0x7F}, {9, 0x00}}); // +32512
  auto e = packet_of(7, {{8, 0x00}, {9, 0xFF}}); // +255
  EXPECT_EQ(input::batch(p, e), input::batch_result_e::merged);
  EXPECT_EQ(byte_order::load_be<std::int16_t>(&p[8]), 32767);
  EXPECT_EQ(input::batch(p, e), input::batch_result_e::stop);
  EXPECT_EQ(byte_order::load_be<std::int16_t>(&p[8]), 32767);

  auto s = packet_of(10, {{8, 0xFF}, {9, 0x88}}); // -120
  EXPECT_EQ(input::batch(s, packet_of(10, {{8, 0xFF}, {9, 0x88}})), input::batch_result_e::merged);
  EXPECT_EQ(byte_order::load_be<std::int16_t>(&s[8]), -240);
  EXPECT_EQ(byte_order::load_be<std::int16_t>(&s[10]), -240); // both amounts carry the sum
}

TEST(input_packets, netfloats_and_key_ids) {
  auto bytes_of = [](float v) {
    const auto u = std::bit_cast<std::uint32_t>(v);
    return std::array<std::uint8_t, 4>{
        static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
        static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
  };
  EXPECT_EQ(input::from_clamped_netfloat(bytes_of(2.0f).data(), 0, 1), 1.0f);
  EXPECT_EQ(input::from_clamped_netfloat(bytes_of(-0.5f).data(), 0, 1), 0.0f);
  EXPECT_EQ(input::from_clamped_netfloat(bytes_of(0.25f).data(), 0, 1), 0.25f);
  EXPECT_TRUE(std::isnan(input::from_clamped_netfloat(
      bytes_of(std::numeric_limits<float>::quiet_NaN()).data(), 0, 1)));

  EXPECT_EQ(input::make_kpid(0x41, 0x80), 0x4180u);
  EXPECT_EQ(input::vk_from_kpid(0x4180), 0x41);
  EXPECT_EQ(input::flags_from_kpid(0x4180), 0x80);
}

TEST(input_seq, marker_round_trip_and_log_lookup) {
  const auto marker = input_seq::make_marker(0x01020304);
  EXPECT_EQ(bytes_t(marker.begin(), marker.end()),
            (bytes_t{0, 0, 0, 8, 0x01, 0x00, 0x46, 0x54, 1, 2, 3, 4}));
  EXPECT_EQ(input_seq::parse_marker(marker), 0x01020304u);

  input_seq::log_t log;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(log.at(t0));
  for (std::uint32_t i = 0; i < 100; ++i) {
    log.note(i, t0 + std::chrono::milliseconds(i));
  }
  EXPECT_EQ(log.at(t0 + std::chrono::milliseconds(99)), 99u);
  EXPECT_EQ(log.at(t0 + std::chrono::milliseconds(50)), 50u);
  // Only the newest 64 are kept: a time before all of them answers 0, not nothing.
  EXPECT_EQ(log.at(t0 + std::chrono::milliseconds(35)), 0u);
}

} // namespace

namespace {

TEST(input_seq, log_after_seventy_notes_keeps_the_newest_sixty_four) {
  using std::chrono::milliseconds;
  input_seq::log_t log;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::uint32_t i = 1; i <= 70; ++i) {
    log.note(1000 + i, t0 + milliseconds(10 * i));
  }
  struct case_t {
    int ms;
    std::optional<std::uint32_t> want;
  };
  // Notes 1..6 (at 10..60 ms) were overwritten; note 7 at 70 ms is the oldest kept.
  const case_t cases[] = {
      {0, 0u},      {60, 0u},     {69, 0u},    {70, 1007u}, {75, 1007u},
      {699, 1069u}, {700, 1070u}, {5000, 1070u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(log.at(t0 + milliseconds(c.ms)), c.want);
  }
}

TEST(input_seq, empty_log_answers_nothing) {
  const input_seq::log_t log;
  EXPECT_EQ(log.at(std::chrono::steady_clock::now()), std::nullopt);
}

} // namespace
