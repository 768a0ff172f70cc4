#include "libdisplaydevice/types.h"

#include "libdisplaydevice/tests/display_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace display_device {
namespace {

using Level = Logger::LogLevel;
using test::makeEdid;
using test::toBytes;

// Fixture blocks: a 1080p desk monitor, and a TV-like one with a CTA extension.
const auto desk_monitor = makeEdid("KFN", 0x24A1, 0x00C0FFEE, "KF24 Desk");
const auto living_room = makeEdid("TLV", 0x0A00, 1, "TLV Panel", 1);

std::string runEdidDecode(const std::vector<std::uint8_t>& edid) {
  const auto path =
      std::filesystem::temp_directory_path() /
      ("h7-edid-" + std::to_string(::getpid()) + "-" + std::to_string(edid.size()) + ".bin");
  std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(edid.data()),
                                              static_cast<std::streamsize>(edid.size()));
  std::string output;
  if (FILE* pipe = ::popen(("edid-decode " + path.string() + " 2>&1").c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (const auto read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
      output.append(buffer.data(), read);
    }
    ::pclose(pipe);
  }
  std::filesystem::remove(path);
  return output;
}

TEST(EdidParse, FixturesAreValidForAnIndependentDecoder) {
  // The fixtures must be real EDIDs, or the tests below prove nothing.
  const auto desk = runEdidDecode(desk_monitor);
  EXPECT_THAT(desk, testing::HasSubstr("Manufacturer: KFN"));
  EXPECT_THAT(desk, testing::HasSubstr("Model: 9377"));
  EXPECT_THAT(desk, testing::HasSubstr("Display Product Name: 'KF24 Desk'"));
  EXPECT_THAT(desk, testing::Not(testing::HasSubstr("Checksum: 0x00 (should be")));
  const auto tv = runEdidDecode(living_room);
  EXPECT_THAT(tv, testing::HasSubstr("Manufacturer: TLV"));
  EXPECT_THAT(tv, testing::HasSubstr("CTA-861"));
}

TEST(EdidParse, ReadsIdentityOfFixtures) {
  test::log_capture_t capture;
  EXPECT_EQ(EdidData::parse(toBytes(desk_monitor)), (EdidData{"KFN", "24A1", 0x00C0FFEE}));
  EXPECT_EQ(EdidData::parse(toBytes(living_room)), (EdidData{"TLV", "0A00", 1}));
  EXPECT_TRUE(capture.lines().empty());
}

TEST(EdidParse, OnlyTheBaseBlockIsChecked) {
  auto edid = living_room;
  edid[200] ^= 0x5A; // breaks the extension's checksum
  EXPECT_EQ(EdidData::parse(toBytes(edid)), (EdidData{"TLV", "0A00", 1}));
}

TEST(EdidParse, FieldEncodings) {
  const auto withBytes = [](std::size_t offset, std::vector<std::uint8_t> bytes) {
    auto edid = desk_monitor;
    std::copy(bytes.begin(), bytes.end(), edid.begin() + static_cast<std::ptrdiff_t>(offset));
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) {
      sum += edid[i];
    }
    edid[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
    return EdidData::parse(toBytes(edid));
  };
  EXPECT_EQ(withBytes(8, {0x04, 0x43})->manufacturer_id, "ABC");
  EXPECT_EQ(withBytes(8, {0x6B, 0x5A})->manufacturer_id, "ZZZ");
  EXPECT_EQ(withBytes(10, {0x34, 0x12})->product_code, "1234");
  EXPECT_EQ(withBytes(10, {0x0A, 0x00})->product_code, "000A");
  EXPECT_EQ(withBytes(10, {0xFF, 0xFF})->product_code, "FFFF");
  EXPECT_EQ(withBytes(12, {0x01, 0x00, 0x00, 0x00})->serial_number, 1u);
  EXPECT_EQ(withBytes(12, {0xFF, 0xFF, 0xFF, 0xFF})->serial_number, 0xFFFFFFFFu);

  test::log_capture_t capture;
  EXPECT_FALSE(withBytes(8, {0x00, 0x00}));
  EXPECT_FALSE(withBytes(8, {0x6F, 0xFF})); // 27 in every letter
  EXPECT_EQ(capture.count("EDID manufacturer id is out of range."), 2u);
}

TEST(EdidParse, RejectionsAreLoggedAsWarnings) {
  struct case_t {
    const char* name;
    std::vector<std::uint8_t> data;
    const char* log;
  };
  auto bad_header = desk_monitor;
  bad_header[0] = 0x01;
  auto bad_checksum = desk_monitor;
  bad_checksum[127] ^= 1;
  const case_t cases[] = {
      {"short", std::vector<std::uint8_t>(desk_monitor.begin(), desk_monitor.begin() + 127),
       "EDID data size is too small: 127"},
      {"header", bad_header, "EDID data does not contain fixed header."},
      {"checksum", bad_checksum, "EDID checksum verification failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::log_capture_t capture;
    EXPECT_FALSE(EdidData::parse(toBytes(c.data)));
    EXPECT_TRUE(capture.contains(Level::warning, c.log));
  }

  test::log_capture_t capture;
  EXPECT_FALSE(EdidData::parse({}));
  EXPECT_TRUE(capture.lines().empty()) << "an empty EDID is not worth a warning";
}

} // namespace
} // namespace display_device
