#include "libdisplaydevice/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace display_device {
namespace {

using testing::HasSubstr;

TEST(JsonForms, ConfigurationWithOnlyADeviceRoundTripsWithNulls) {
  SingleDisplayConfiguration config;
  config.device_id = "macos-edid-0123456789abcdef";
  config.device_prep = SingleDisplayConfiguration::DevicePreparation::VerifyOnly;

  const auto text = toJson(config, JSON_COMPACT);
  EXPECT_EQ(text, R"({"device_id":"macos-edid-0123456789abcdef","device_prep":"VerifyOnly",)"
                  R"("hdr_state":null,"refresh_rate":null,"resolution":null})");
  SingleDisplayConfiguration read;
  ASSERT_TRUE(fromJson(text, read));
  EXPECT_EQ(read, config);
}

TEST(JsonForms, ConfigurationWithEveryFieldRoundTrips) {
  SingleDisplayConfiguration config{
      "id", SingleDisplayConfiguration::DevicePreparation::EnsureOnlyDisplay,
      Resolution{2560, 1440}, Rational{2997, 50}, HdrState::Enabled};
  SingleDisplayConfiguration read;
  std::string error;
  ASSERT_TRUE(fromJson(toJson(config, 2), read, &error)) << error;
  EXPECT_EQ(read, config);
}

TEST(JsonForms, ReadingFailuresKeepTheValueAndReportTheReason) {
  struct case_t {
    const char* name;
    std::string text;
    std::string message;
  };
  const case_t cases[] = {
      {"missing hdr_state",
       R"({"device_id":"a","device_prep":"VerifyOnly","refresh_rate":null,"resolution":null})",
       "key 'hdr_state' not found"},
      {"lower-case preparation",
       R"({"device_id":"a","device_prep":"verifyonly","hdr_state":null,"refresh_rate":null,"resolution":null})",
       "SingleDisplayConfiguration::DevicePreparation is missing enum mapping!"},
      {"numeric preparation",
       R"({"device_id":"a","device_prep":0,"hdr_state":null,"refresh_rate":null,"resolution":null})",
       "SingleDisplayConfiguration::DevicePreparation is missing enum mapping!"},
      {"unknown variant tag",
       R"({"device_id":"a","device_prep":"VerifyOnly","hdr_state":null,"resolution":null,"refresh_rate":{"type":"float","value":60}})",
       "Could not parse variant from type float!"},
      {"boolean as a number",
       R"({"device_id":"a","device_prep":"VerifyOnly","hdr_state":null,"refresh_rate":null,"resolution":{"width":true,"height":1}})",
       "type must be number, but is boolean"},
      {"width beyond every integer",
       R"({"device_id":"a","device_prep":"VerifyOnly","hdr_state":null,"refresh_rate":null,"resolution":{"width":1.1e48,"height":1}})",
       "'width' is out of range"},
      {"negative width",
       R"({"device_id":"a","device_prep":"VerifyOnly","hdr_state":null,"refresh_rate":null,"resolution":{"width":-1,"height":1}})",
       "'width' is out of range"},
      {"height past 32 bits",
       R"({"device_id":"a","device_prep":"VerifyOnly","hdr_state":null,"refresh_rate":null,"resolution":{"width":1,"height":4294967296}})",
       "'height' is out of range"},
      {"comment", R"({"device_id":"a" /* no */})", "parse_error"},
      {"not json", "{", "parse_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SingleDisplayConfiguration value{"untouched", {}, Resolution{1, 2}, {}, {}};
    const auto before = value;
    std::string error = "stale";
    EXPECT_FALSE(fromJson(c.text, value, &error));
    EXPECT_THAT(error, HasSubstr(c.message));
    EXPECT_EQ(value, before);
  }
}

TEST(JsonForms, NullHdrStateReadsAsAbsent) {
  SingleDisplayConfiguration value;
  value.hdr_state = HdrState::Enabled;
  ASSERT_TRUE(fromJson(
      R"({"device_id":"a","device_prep":"EnsurePrimary","hdr_state":null,"refresh_rate":null,"resolution":null})",
      value));
  EXPECT_FALSE(value.hdr_state);
  EXPECT_EQ(value.device_prep, SingleDisplayConfiguration::DevicePreparation::EnsurePrimary);
}

TEST(JsonForms, DeviceWithoutIsInternalIsNotInternalButEdidIsRequired) {
  const std::string base =
      R"("device_id":"a","display_name":"1","friendly_name":"Desk","info":null)";
  EnumeratedDevice device;
  device.is_internal = true;
  ASSERT_TRUE(fromJson(
      "{" + base + R"(,"edid":{"manufacturer_id":"ABC","product_code":"1234","serial_number":7}})",
      device));
  EXPECT_FALSE(device.is_internal);
  ASSERT_TRUE(device.edid);
  EXPECT_EQ(*device.edid, (EdidData{"ABC", "1234", 7}));

  std::string error;
  EXPECT_FALSE(fromJson("{" + base + "}", device, &error));
  EXPECT_THAT(error, HasSubstr("key 'edid' not found"));
}

TEST(JsonForms, EnumeratedDeviceIsWrittenWithSortedKeys) {
  EnumeratedDevice device{"macos-cg-0000000000000001",
                          "1",
                          "Desk",
                          EdidData{"ABC", "000A", 1},
                          EnumeratedDevice::Info{Resolution{2880, 1800}, Rational{200, 100},
                                                 Rational{60, 1}, true, Point{-1440, 0},
                                                 std::nullopt},
                          false};
  EXPECT_EQ(
      toJson(device, JSON_COMPACT),
      R"({"device_id":"macos-cg-0000000000000001","display_name":"1",)"
      R"("edid":{"manufacturer_id":"ABC","product_code":"000A","serial_number":1},)"
      R"("friendly_name":"Desk","info":{"hdr_state":null,"origin_point":{"x":-1440,"y":0},)"
      R"("primary":true,"refresh_rate":{"type":"rational","value":{"denominator":1,"numerator":60}},)"
      R"("resolution":{"height":1800,"width":2880},)"
      R"("resolution_scale":{"type":"rational","value":{"denominator":100,"numerator":200}}},)"
      R"("is_internal":false})");
  EnumeratedDeviceList read;
  ASSERT_TRUE(fromJson(toJson(EnumeratedDeviceList{device}, 2), read));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], device);
}

TEST(JsonForms, RefreshRateAlternatives) {
  const auto readRate = [](const std::string& form) {
    SingleDisplayConfiguration config;
    const bool ok = fromJson(
        R"({"device_id":"","device_prep":"VerifyOnly","hdr_state":null,"resolution":null,"refresh_rate":)" +
            form + "}",
        config);
    std::optional<DoubleOrRational> rate;
    if (ok && config.refresh_rate) {
      rate = *config.refresh_rate;
    }
    return rate;
  };
  const auto integer = readRate(R"({"type":"double","value":60})");
  ASSERT_TRUE(integer && std::holds_alternative<double>(*integer));
  EXPECT_EQ(std::get<double>(*integer), 60.0);
  const auto rational =
      readRate(R"({"type":"rational","value":{"numerator":60000,"denominator":1001}})");
  ASSERT_TRUE(rational && std::holds_alternative<Rational>(*rational));
  EXPECT_EQ(std::get<Rational>(*rational), (Rational{60000, 1001}));
  EXPECT_FALSE(readRate(R"({"type":"double","value":"60"})"));

  const SingleDisplayConfiguration as_double{
      "", {}, std::nullopt, DoubleOrRational{59.94}, std::nullopt};
  EXPECT_THAT(toJson(as_double), HasSubstr(R"("refresh_rate":{"type":"double","value":59.94})"));
  const SingleDisplayConfiguration config{"", {}, std::nullopt, Rational{2997, 50}, std::nullopt};
  SingleDisplayConfiguration read;
  ASSERT_TRUE(fromJson(toJson(config), read));
  EXPECT_EQ(read.refresh_rate, config.refresh_rate);
}

TEST(JsonForms, IndentAndCompactForms) {
  const DeviceIdSet ids{"b", "a"};
  EXPECT_EQ(toJson(ids, JSON_COMPACT), R"(["a","b"])");
  EXPECT_EQ(toJson(ids, 2), "[\n  \"a\",\n  \"b\"\n]");
  EXPECT_EQ(toJson(DeviceIdSet{}), "[]");
  EXPECT_EQ(toJson(EnumeratedDeviceList{}), "[]");
  EXPECT_EQ(toJson(true), "true");
  EXPECT_EQ(toJson(std::string{"macos-edid-1"}), R"("macos-edid-1")");
  EXPECT_EQ(toJson(EdidData{"ABC", "1234", 5}, 2),
            "{\n  \"manufacturer_id\": \"ABC\",\n  \"product_code\": \"1234\",\n  "
            "\"serial_number\": 5\n}");
}

TEST(JsonForms, InvalidUtf8IsReportedInsteadOfWritten) {
  bool success = true;
  const auto text = toJson(std::string{"bad \xC3\x28 text"}, JSON_COMPACT, &success);
  EXPECT_FALSE(success);
  EXPECT_THAT(text, HasSubstr("invalid UTF-8"));
  EXPECT_EQ(toJson(std::string{"gr\xC3\xBC\xC3\x9F"}, JSON_COMPACT, &success),
            "\"gr\xC3\xBC\xC3\x9F\"");
  EXPECT_TRUE(success);
}

} // namespace
} // namespace display_device
