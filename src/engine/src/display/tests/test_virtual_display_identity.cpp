// Monitor identity, option words and the "mttvdd" settings document edits.
#include <gtest/gtest.h>

#include "display/virtual_display.h"

namespace {

using namespace virtual_display;

guid_t counting_guid() {
  guid_t guid{};
  for (std::size_t i = 0; i < guid.size(); ++i) {
    guid[i] = static_cast<std::uint8_t>(i);
  }
  return guid;
}

TEST(virtual_display_identity, guid_text_and_serials) {
  const auto guid = counting_guid();
  EXPECT_EQ(guid_string(guid), "{00010203-0405-0607-0809-0a0b0c0d0e0f}");
  EXPECT_EQ(parse_guid("{00010203-0405-0607-0809-0a0b0c0d0e0f}"), guid);
  EXPECT_EQ(parse_guid("{00010203-0405-0607-0809-0A0B0C0D0E0F}"), guid);
  EXPECT_EQ(monitor_serial(guid), "0A0B0C0D0E0F");
  EXPECT_EQ(edid_serial_number(guid), 0x0C0D0E0Fu);
}

TEST(virtual_display_identity, parse_guid_refuses_other_forms) {
  for (const char* text : {
           "00010203-0405-0607-0809-0a0b0c0d0e0f",   // no braces
           "{00010203-0405-0607-0809-0a0b0c0d0e0f",  // no closing brace
           "{00010203-0405-0607-0809-0a0b0c0d0e0}",  // 37 characters
           "{00010203-0405-0607-0809-0a0b0c0d0e0g}", // not hex
           "{00010203 0405-0607-0809-0a0b0c0d0e0f}", // blank for a dash
           "{+0010203-0405-0607-0809-0a0b0c0d0e0f}", // sign
           "{000102030-405-0607-0809-0a0b0c0d0e0f}", // dash moved
           "",
       }) {
    EXPECT_FALSE(parse_guid(text)) << text;
  }
}

TEST(virtual_display_identity, monitor_guid_is_a_stable_version_5_layout) {
  // Known answer from an independent SHA-256 of "tallowfen-vdd\nheadless-guest".
  EXPECT_EQ(guid_string(monitor_guid("headless-guest")), "{9cb0ed23-40c9-5964-ae8f-bc70072782d4}");
  EXPECT_EQ(monitor_guid("client"), monitor_guid("client"));
  EXPECT_NE(monitor_guid("headless-guest"), monitor_guid("Headless-guest"));
  for (const char* identity : {"", "a", "headless-guest", "\xff\xfe"}) {
    const auto guid = monitor_guid(identity);
    EXPECT_EQ(guid[6] & 0xF0, 0x50) << identity;
    EXPECT_EQ(guid[8] & 0xC0, 0x80) << identity;
    EXPECT_EQ(parse_guid(guid_string(guid)), guid);
  }
}

TEST(virtual_display_identity, option_words_are_exact) {
  EXPECT_EQ(mode_from_view("extend "), mode_e::headless);
  EXPECT_EQ(mode_from_view("Off"), mode_e::headless);
  EXPECT_EQ(mode_from_view("private"), mode_e::private_);
  EXPECT_EQ(driver_from_view("SudoVDA"), driver_e::automatic);
  EXPECT_EQ(driver_from_view("mttvdd"), driver_e::mttvdd);
}

TEST(virtual_display_identity, tag_int) {
  const struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"<width>1920</width>", 1920},
      {"<width> \t1920</width>", 1920},
      {"<width>\n1920</width>", std::nullopt},
      {"<width>-5</width>", -5},
      {"<width>+5</width>", std::nullopt},
      {"<width>wide</width>", std::nullopt},
      {"<width>2147483648</width>", std::nullopt},
      {"<width>12px</width>", 12},
      {"<height>12</height>", std::nullopt},
      {"<width>", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tag_int(c.text, "width"), c.value) << c.text;
  }
}

const char* const full_settings = "<vdd_settings>\n"
                                  "    <monitors>\n"
                                  "        <count>2</count>\n"
                                  "    </monitors>\n"
                                  "    <resolutions>\n"
                                  "        <resolution>\n"
                                  "            <width>1920</width>\n"
                                  "            <height>1080</height>\n"
                                  "            <refresh_rate>60</refresh_rate>\n"
                                  "        </resolution>\n"
                                  "    </resolutions>\n"
                                  "    <global>\n"
                                  "        <g_refresh_rate>60</g_refresh_rate>\n"
                                  "    </global>\n"
                                  "</vdd_settings>";

TEST(virtual_display_identity, mttvdd_settings_keep_a_listed_mode) {
  for (std::uint32_t millihertz : {60000u, 59940u}) {
    EXPECT_EQ(mttvdd_settings_with_mode(full_settings, {1920, 1080, millihertz, false}),
              std::string{full_settings})
        << millihertz;
  }
}

TEST(virtual_display_identity, mttvdd_settings_add_a_mode_and_its_rate) {
  const auto edited = mttvdd_settings_with_mode(full_settings, {2560, 1440, 143500, false});
  ASSERT_TRUE(edited);
  EXPECT_EQ(*edited, "<vdd_settings>\n"
                     "    <monitors>\n"
                     "        <count>2</count>\n"
                     "    </monitors>\n"
                     "    <resolutions>\n"
                     "        <resolution>\n"
                     "            <width>1920</width>\n"
                     "            <height>1080</height>\n"
                     "            <refresh_rate>60</refresh_rate>\n"
                     "        </resolution>\n"
                     "        <resolution>\n"
                     "            <width>2560</width>\n"
                     "            <height>1440</height>\n"
                     "            <refresh_rate>144</refresh_rate>\n"
                     "        </resolution>\n"
                     "    </resolutions>\n"
                     "    <global>\n"
                     "        <g_refresh_rate>60</g_refresh_rate>\n"
                     "        <g_refresh_rate>144</g_refresh_rate>\n"
                     "    </global>\n"
                     "</vdd_settings>");
}

TEST(virtual_display_identity, mttvdd_settings_without_sections) {
  // No resolutions section: a whole one is added before the closing element's line.
  EXPECT_EQ(
      mttvdd_settings_with_mode("<vdd_settings>\n</vdd_settings>\n", {1280, 720, 30000, false}),
      std::string{"<vdd_settings>\n"
                  "    <resolutions>\n"
                  "        <resolution>\n"
                  "            <width>1280</width>\n"
                  "            <height>720</height>\n"
                  "            <refresh_rate>30</refresh_rate>\n"
                  "        </resolution>\n"
                  "    </resolutions>\n"
                  "</vdd_settings>\n"});
  // A resolution but no refresh entry without a global section.
  const auto edited = mttvdd_settings_with_mode(
      "<vdd_settings><resolutions></resolutions></vdd_settings>", {800, 600, 60000, false});
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->find("g_refresh_rate"), std::string::npos);
  EXPECT_EQ(edited->find("        <resolution>\n"), 0u); // inserted at the document's start
  EXPECT_FALSE(mttvdd_settings_with_mode("<settings></settings>", {800, 600, 60000, false}));
  EXPECT_FALSE(mttvdd_settings_with_mode("<vdd_settings>", {800, 600, 60000, false}));
}

TEST(virtual_display_identity, mttvdd_monitor_count) {
  EXPECT_EQ(mttvdd_monitor_count(full_settings), 2);
  EXPECT_EQ(mttvdd_monitor_count("<vdd_settings></vdd_settings>"), std::nullopt);
  EXPECT_EQ(mttvdd_monitor_count("<monitors><count>two</count></monitors>"), std::nullopt);
  EXPECT_EQ(mttvdd_monitor_count("<monitors><count>3</count>"), 3); // runs to the end
  EXPECT_EQ(mttvdd_monitor_count("<monitors></monitors><count>3</count>"), std::nullopt);
}

} // namespace
