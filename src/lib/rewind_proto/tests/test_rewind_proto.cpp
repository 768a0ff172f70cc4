// The clip request and status layouts byte by byte, as a player's request and an engine's
// status spell them out, and what a reader refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <rewind_proto/rewind_proto.h>

namespace {

using namespace rewind_proto;
using bytes_t = std::vector<std::uint8_t>;

// A message spelled out field by field: each value little-endian over its width in bytes.
struct field_t {
  std::uint64_t value;
  std::size_t width;
};
bytes_t fields(std::initializer_list<field_t> values) {
  bytes_t out;
  for (const auto& f : values) {
    for (std::size_t i = 0; i < f.width; ++i) {
      out.push_back(static_cast<std::uint8_t>(f.value >> (8 * i)));
    }
  }
  return out;
}
bytes_t operator+(bytes_t a, const bytes_t& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::array<std::uint8_t, 16> id_of(const std::string& text) {
  std::array<std::uint8_t, 16> id{};
  std::copy(text.begin(), text.end(), id.begin());
  return id;
}

clip_request_t cloud_request() {
  return {.flags = clip_flag::cloud,
          .tag = 0xBEEF,
          .clip_epoch = 7,
          .start_us = 0x0000000100000002ULL,
          .end_us = 0x0000000300000004ULL,
          .cloud_clip = id_of("night-run"),
          .part_index = 3,
          .audience = 1,
          .expire_days = 0x0102};
}

TEST(RewindProto, ClipRequestsAreTheirBytes) {
  struct case_t {
    const char* what;
    clip_request_t request;
    bytes_t bytes;
  };
  const bytes_t no_cloud(20, 0);
  const auto night_run = id_of("night-run");
  const case_t cases[] = {
      {"a clip of the last seconds",
       {.flags = 0,
        .tag = 1,
        .clip_epoch = 0x01020304,
        .start_us = 5'000'000,
        .end_us = 35'000'000},
       fields({{1, 1}, {0, 1}, {1, 2}, {0x01020304, 4}, {5'000'000, 8}, {35'000'000, 8}}) +
           no_cloud},
      {"a cancel",
       {.flags = clip_flag::cancel, .tag = 0xFFFF, .clip_epoch = 9},
       fields({{1, 1}, {2, 1}, {0xFFFF, 2}, {9, 4}, {0, 8}, {0, 8}}) + no_cloud},
      {"everything to the end",
       {.flags = 1, .tag = 2, .clip_epoch = 3, .start_us = 0, .end_us = ~std::uint64_t{0}},
       fields({{1, 1}, {1, 1}, {2, 2}, {3, 4}, {0, 8}, {~std::uint64_t{0}, 8}}) + no_cloud},
      {"a cloud part", cloud_request(),
       fields({{1, 1},
               {4, 1},
               {0xBEEF, 2},
               {7, 4},
               {0x0000000100000002ULL, 8},
               {0x0000000300000004ULL, 8}}) +
           bytes_t(night_run.begin(), night_run.end()) + fields({{3, 1}, {1, 1}, {0x0102, 2}})},
  };
  for (const auto& c : cases) {
    const auto bytes = encode_clip_request_message(c.request);
    EXPECT_EQ(bytes_t(bytes.begin(), bytes.end()), c.bytes) << c.what;
    EXPECT_EQ(parse_clip_request_message(c.bytes), c.request) << c.what;
    // A page's request is the same body behind its three header bytes.
    EXPECT_EQ(parse_clip_request_body(std::span{c.bytes}.subspan(1)), c.request) << c.what;
  }
}

TEST(RewindProto, ClipRequestsWithoutTheCloudFieldsAndWhatIsRefused) {
  const auto full = encode_clip_request_message(cloud_request());
  // Without the cloud fields (24 bytes on the control stream) the rest still reads.
  auto plain = cloud_request();
  plain.cloud_clip = {};
  plain.part_index = 0;
  plain.audience = 0;
  plain.expire_days = 0;
  for (const std::size_t size : {std::size_t{24}, std::size_t{30}, std::size_t{43}}) {
    EXPECT_EQ(parse_clip_request_message(std::span{full}.first(size)), plain) << size;
  }
  EXPECT_EQ(parse_clip_request_message(full), cloud_request());
  EXPECT_FALSE(parse_clip_request_message(std::span{full}.first(23)));
  EXPECT_FALSE(parse_clip_request_message({}));
  auto unversioned = full;
  unversioned[0] = 0;
  EXPECT_FALSE(parse_clip_request_message(unversioned));
  EXPECT_FALSE(parse_clip_request_body(std::span{full}.subspan(1, 22)));
}

TEST(RewindProto, ClipStatusesAreTheirBytes) {
  const clip_status_t status{.status = static_cast<std::uint8_t>(clip_status_e::ready),
                             .tag = 0xBEEF,
                             .bytes = 0x01020304,
                             .duration_ms = 30'000,
                             .reserved = 0,
                             .id = id_of("0123456789abcdef"),
                             .sent_kib = 12,
                             .total_kib = 34};
  const bytes_t expected =
      fields({{1, 1}, {2, 1}, {0xBEEF, 2}, {0x01020304, 4}, {30'000, 4}, {0, 4}}) +
      bytes_t(status.id.begin(), status.id.end()) + fields({{12, 4}, {34, 4}});
  const auto bytes = encode_clip_status_message(status);
  EXPECT_EQ(bytes_t(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(parse_clip_status_message(bytes), status);

  // Up to the end of the id the status reads, without the upload counts behind it.
  auto without_counts = status;
  without_counts.sent_kib = 0;
  without_counts.total_kib = 0;
  for (const std::size_t size : {clip_status_min_size, std::size_t{36}, std::size_t{39}}) {
    EXPECT_EQ(parse_clip_status_message(std::span{bytes}.first(size)), without_counts) << size;
  }
  EXPECT_FALSE(parse_clip_status_message(std::span{bytes}.first(clip_status_min_size - 1)));
  auto unversioned = bytes;
  unversioned[0] = 0;
  EXPECT_FALSE(parse_clip_status_message(unversioned));
  // A status this side does not know yet is read as sent.
  auto newer = bytes;
  newer[1] = 200;
  EXPECT_EQ(parse_clip_status_message(newer)->status, 200);
}

} // namespace
