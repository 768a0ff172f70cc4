#include <gtest/gtest.h>

#include <string>

#include "gs_http/app_list.h"
#include "gs_http/launch_params.h"
#include "gs_http/numbers.h"
#include "gs_http/server_info.h"
#include "gs_http/xml.h"

using namespace gs_http;

namespace {

std::string root(const std::string& children) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><root status_code=\"200\">" + children +
         "</root>";
}

std::string element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + text + "</" + name + ">";
}

} // namespace

TEST(Numbers, QtToLongLong) {
  struct row_t {
    const char* text;
    int base;
    std::optional<std::int64_t> value;
  };
  const row_t rows[] = {
      {"42", 10, 42},
      {"  -42 \n", 10, -42},
      {"+7", 10, 7},
      {"", 10, std::nullopt},
      {"  ", 10, std::nullopt},
      {"-", 10, std::nullopt},
      {"4 2", 10, std::nullopt},
      {"0x10", 10, std::nullopt},
      {"0x10", 16, 16},
      {"-0XfF", 16, -255},
      {"0x", 16, std::nullopt},
      {"ff", 10, std::nullopt},
      {"9223372036854775807", 10, INT64_MAX},
      {"9223372036854775808", 10, std::nullopt},
      {"-9223372036854775808", 10, INT64_MIN},
      {"-9223372036854775809", 10, std::nullopt},
      {"99999999999999999999", 10, std::nullopt},
      {"7fffffffffffffff", 16, INT64_MAX},
      {"8000000000000000", 16, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(qt_to_long_long(row.text, row.base), row.value) << row.text << " base " << row.base;
  }
}

TEST(Numbers, TallowfenCaps) {
  EXPECT_EQ(parse_tallowfen_caps("7d9"), 0x7d9u);
  EXPECT_EQ(parse_tallowfen_caps("7D9"), 0x7d9u);
  EXPECT_EQ(parse_tallowfen_caps("ffffffff"), 0xffffffffu);
  for (const char* bad : {"0x7d9", "+7d9", " 7d9", "7d9 ", "123456789", "", "7g"}) {
    EXPECT_EQ(parse_tallowfen_caps(bad), std::nullopt) << bad;
  }
}

TEST(ServerInfoParse, DefaultsOfARootWithoutChildren) {
  const auto info = ServerInfo::parse("<root status_code=\"200\"/>", 47989);
  EXPECT_EQ(info.host_name, "UNKNOWN");
  EXPECT_EQ(info.https_port, 47984);
  EXPECT_EQ(info.external_port, 47989);
  EXPECT_EQ(info.server_codec_mode_support, 1);
  EXPECT_FALSE(info.paired);
  EXPECT_EQ(info.current_game, 0);
  ASSERT_TRUE(info.mac);
  EXPECT_EQ(*info.mac, std::vector<std::uint8_t>{0});
  EXPECT_FALSE(info.tallowfen_caps);
  EXPECT_FALSE(info.tallowfen_host);
  EXPECT_FALSE(info.local_address);
  EXPECT_FALSE(info.external_address);
  EXPECT_FALSE(info.tallowfen_budget_path);
  EXPECT_FALSE(info.tallowfen_goal);
  EXPECT_TRUE(info.display_modes.empty());
  EXPECT_EQ(info.gpu_type, "");
}

TEST(ServerInfoParse, EveryField) {
  const auto text = root(
      element("hostname", "den") + element("uniqueid", "0123456789ABCDEF") +
      element("mac", "aa:bb:cc:dd:ee:ff") + element("LocalIP", "192.168.1.2") +
      element("ExternalIP", "203.0.113.9") + element("HttpsPort", "48000") +
      element("ExternalPort", "48005") + element("state", "BRINDLOW_SERVER_BUSY") +
      element("currentgame", "5") + element("PairStatus", "1") +
      element("appversion", "7.1.431.-1") + element("GfeVersion", "3.23.0.74") +
      element("gputype", "synthetic") + element("ServerCodecModeSupport", "259") +
      element("MaxLumaPixelsHEVC", "1869449984") + element("TallowfenCaps", "659") +
      element("TallowfenDisplayWidth", "2560") + element("TallowfenDisplayHeight", "1440") +
      element("TallowfenDisplayFps", "120") + element("TallowfenBudgetPath", "lan") +
      element("TallowfenGoal", "balanced") + element("TallowfenBudgetMaxKbps", "80000") +
      element("TallowfenBudgetUploadKbps", "2147483648") +
      element("TallowfenBudgetReservedKbps", "-1"));
  const auto info = ServerInfo::parse(text, 47989);
  EXPECT_EQ(info.host_name, "den");
  EXPECT_EQ(info.unique_id, "0123456789ABCDEF");
  EXPECT_EQ(info.mac, (std::vector<std::uint8_t>{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
  EXPECT_EQ(info.local_address, "192.168.1.2");
  EXPECT_EQ(info.external_address, "203.0.113.9");
  EXPECT_EQ(info.https_port, 48000);
  EXPECT_EQ(info.external_port, 48005);
  EXPECT_EQ(info.current_game, 5);
  EXPECT_TRUE(info.paired);
  EXPECT_FALSE(info.gamestream_server);
  EXPECT_EQ(info.app_version, "7.1.431.-1");
  EXPECT_EQ(info.gfe_version, "3.23.0.74");
  EXPECT_EQ(info.gpu_type, "synthetic");
  EXPECT_EQ(info.server_codec_mode_support, 259);
  EXPECT_EQ(info.max_luma_pixels_hevc, 1869449984);
  EXPECT_EQ(info.tallowfen_caps, 0x659u);
  EXPECT_TRUE(info.tallowfen_host);
  EXPECT_EQ(info.tallowfen_display_width, 2560);
  EXPECT_EQ(info.tallowfen_display_height, 1440);
  EXPECT_EQ(info.tallowfen_display_fps, 120);
  EXPECT_EQ(info.tallowfen_budget_path, "lan");
  EXPECT_EQ(info.tallowfen_goal, "balanced");
  EXPECT_EQ(info.tallowfen_budget_max_kbps, 80000);
  EXPECT_EQ(info.tallowfen_budget_upload_kbps, 0); // beyond the signed 32-bit range
  EXPECT_EQ(info.tallowfen_budget_reserved_kbps, 0);
  EXPECT_EQ(info.raw_reply, text);
}

TEST(ServerInfoParse, FieldRules) {
  for (const char* port : {"0", "abc", "70000", "-1", ""}) {
    const auto info = ServerInfo::parse(root(element("HttpsPort", port) + element("ExternalPort", port)), 47000);
    EXPECT_EQ(info.https_port, 47984) << port;
    EXPECT_EQ(info.external_port, 47000) << port;
  }
  EXPECT_FALSE(ServerInfo::parse(root(element("LocalIP", "127.0.0.1")), 1).local_address);
  EXPECT_EQ(ServerInfo::parse(root(element("LocalIP", "")), 1).local_address, "");
  EXPECT_EQ(ServerInfo::parse(root(element("LocalIP", "127")), 1).local_address, "127");
  EXPECT_FALSE(ServerInfo::parse(root(element("mac", "00:00:00:00:00:00")), 1).mac);
  EXPECT_EQ(ServerInfo::parse(root(element("mac", "1ff:x:0x10")), 1).mac,
            (std::vector<std::uint8_t>{0xff, 0x00, 0x10}));
  EXPECT_EQ(ServerInfo::parse(root(element("hostname", "")), 1).host_name, "UNKNOWN");
  EXPECT_FALSE(ServerInfo::parse(root(element("ExternalIP", "")), 1).external_address);
  EXPECT_EQ(ServerInfo::parse(root(element("TallowfenBudgetPath", "")), 1).tallowfen_budget_path, "");
  EXPECT_EQ(ServerInfo::parse(root(element("ServerCodecModeSupport", "")), 1).server_codec_mode_support, 1);
  EXPECT_EQ(ServerInfo::parse(root(element("ServerCodecModeSupport", "x")), 1).server_codec_mode_support, 0);

  // The current game counts only while the host is busy.
  EXPECT_EQ(ServerInfo::parse(root(element("state", "BRINDLOW_SERVER_BUSY") + element("currentgame", "5")), 1).current_game, 5);
  EXPECT_EQ(ServerInfo::parse(root(element("state", "BRINDLOW_SERVER_FREE") + element("currentgame", "5")), 1).current_game, 0);
  EXPECT_EQ(ServerInfo::parse(root(element("state", "BRINDLOW_SERVER_BUSY") + element("currentgame", "4294967296")), 1).current_game, 0);
  EXPECT_TRUE(ServerInfo::parse(root(element("state", "MJOLNIR_STATE_SERVER_BUSY")), 1).gamestream_server);
  for (const char* pair : {"0", " 1", "true", ""}) {
    EXPECT_FALSE(ServerInfo::parse(root(element("PairStatus", pair)), 1).paired) << pair;
  }
  for (const char* caps : {"0x7d9", "+7d9", " 7d9", "123456789"}) {
    EXPECT_FALSE(ServerInfo::parse(root(element("TallowfenCaps", caps)), 1).tallowfen_caps) << caps;
  }
  // Elements are found by local name anywhere, the first one counting.
  const auto nested = ServerInfo::parse(
      "<root xmlns:x='urn:x'><x:hostname>first</x:hostname><hostname>second</hostname></root>", 1);
  EXPECT_EQ(nested.host_name, "first");
}

TEST(ServerInfoParse, DisplayModesSortByPixelRate) {
  const auto mode = [](const char* w, const char* h, const char* r) {
    return "<DisplayMode>" + element("Width", w) + element("Height", h) + element("RefreshRate", r) +
           "</DisplayMode>";
  };
  auto info = ServerInfo::parse(root("<DisplayModes>" + mode("1920", "1080", "60") +
                                     mode("1280", "720", "120") + mode("3840", "2160", "30") +
                                     "</DisplayModes>"),
                                1);
  EXPECT_EQ(info.display_modes, (std::vector<DisplayMode>{{1280, 720, 120}, {1920, 1080, 60}, {3840, 2160, 30}}));

  // Equal products keep document order; a negative product sorts after every positive one;
  // values before the first DisplayMode are ignored; a broken document keeps what was read.
  info = ServerInfo::parse(root(element("Width", "9") + mode("100", "10", "1") + mode("-1", "1", "1") +
                                mode("10", "100", "1") + "<DisplayMode><Width>5</Width><Height>&bad;"),
                           1);
  EXPECT_EQ(info.display_modes,
            (std::vector<DisplayMode>{{5, 0, 0}, {100, 10, 1}, {10, 100, 1}, {-1, 1, 1}}));
}

TEST(AppList, EngineStyleList) {
  auto apps = parse_app_list(root("<App><IsHdrSupported>0</IsHdrSupported><AppTitle>Desktop</AppTitle><ID>881448767</ID></App>"
                                  "<App><IsHdrSupported>1</IsHdrSupported><AppTitle>Tide &amp; Tallow</AppTitle><ID>-2</ID>"
                                  "<IsAppCollectorGame>1</IsAppCollectorGame></App>"));
  ASSERT_TRUE(apps) << apps.error();
  EXPECT_EQ(*apps, (std::vector<App>{{"Desktop", 881448767, false, false}, {"Tide & Tallow", -2, true, true}}));
}

TEST(AppList, ValidationAndBrokenDocuments) {
  // A second App before the first has a title and a non-zero id.
  for (const char* first : {"<App><ID>1</ID></App>", "<App><AppTitle>x</AppTitle></App>",
                            "<App><AppTitle>x</AppTitle><ID>0</ID></App>"}) {
    auto apps = parse_app_list(root(std::string{first} + "<App/>"));
    ASSERT_FALSE(apps) << first;
    EXPECT_EQ(apps.error().text(), "Invalid applist XML");
    ASSERT_TRUE(apps.error().as_message());
  }
  // The last app needs neither.
  auto apps = parse_app_list(root("<App><AppTitle>x</AppTitle><ID>1</ID></App><App/>"));
  ASSERT_TRUE(apps);
  EXPECT_EQ(apps->size(), 2u);
  apps = parse_app_list(root("<App/>"));
  ASSERT_TRUE(apps);
  EXPECT_EQ(apps->size(), 1u);
  // Malformed XML after some apps keeps them.
  apps = parse_app_list("<root><App><AppTitle>x</AppTitle><ID>1</ID></App><App><AppTitle>y");
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[1].title, "");
  // Fields before the first App are ignored; a title counts once given, even empty.
  apps = parse_app_list(root("<ID>7</ID><App><AppTitle></AppTitle><ID>3</ID></App><App/>"));
  ASSERT_TRUE(apps);
  EXPECT_EQ((*apps)[0].id, 3);
}

TEST(ResponseStatus, RootStatusCodes) {
  struct row_t {
    std::string text;
    std::optional<std::int32_t> code; // none: success
    std::string message;
  };
  const row_t rows[] = {
      {"<root status_code=\"200\"/>", std::nullopt, ""},
      {"<root status_code=\"200\" status_message=\"odd\"/>", std::nullopt, ""},
      {"<x:root xmlns:x='u' status_code='200'/>", std::nullopt, ""},
      {"<outer><root status_code=\"200\"/></outer>", std::nullopt, ""},
      {"<root status_code=\"401\" status_message=\"The client is not authorized.\"/>", 401,
       "The client is not authorized."},
      {"<root status_code=\"4294967295\" status_message=\"Invalid\"/>", 418,
       "Missing audio capture device. Reinstalling the host software should resolve this error."},
      {"<root status_code=\"4294967295\" status_message=\"Other\"/>", -1, "Other"},
      {"<root status_code=\"4294967296\"/>", 0, ""},
      {"<root status_code=\"-5\"/>", 0, ""},
      {"<root/>", 0, ""},
      {"<root status_code=\" 503 \"/>", 503, ""},
      {"", -1, "Malformed XML (missing root element)"},
      {"<other/>", -1, "Malformed XML (missing root element)"},
      {"<a></a><root status_code='200'/>", -1, "Malformed XML (missing root element)"},
      {"<a>&bad;<root status_code='200'/></a>", -1, "Malformed XML (missing root element)"},
  };
  for (const auto& row : rows) {
    const auto result = xml::verify_response_status(row.text);
    if (!row.code) {
      EXPECT_TRUE(result) << row.text;
      continue;
    }
    ASSERT_FALSE(result) << row.text;
    ASSERT_TRUE(result.error().as_status()) << row.text;
    EXPECT_EQ(result.error().as_status()->code, *row.code) << row.text;
    EXPECT_EQ(result.error().as_status()->message, row.message) << row.text;
  }
  EXPECT_EQ(xml::verify_response_status("").error().text(),
            "Malformed XML (missing root element) (-1)");
}

TEST(LaunchParamsArguments, Query) {
  LaunchParams p;
  p.app_id = 881448767;
  p.width = 1920;
  p.height = 1080;
  p.fps = 120;
  p.sops = true;
  for (std::size_t i = 0; i < 16; ++i) {
    p.remote_input_key[i] = static_cast<std::uint8_t>(i * 17);
  }
  p.remote_input_key_id = {0xFF, 0xFF, 0xFF, 0xFE, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  p.audio_configuration = 0x302CA;
  p.controller_bitmap = 3;
  p.extension_query = "&corever=1&tfcaps=651";
  EXPECT_EQ(p.arguments(),
            "appid=881448767&mode=1920x1080x120&additionalStates=1&sops=1"
            "&rikey=00112233445566778899aabbccddeeff&rikeyid=-2&localAudioPlayMode=0"
            "&surroundAudioInfo=196610&remoteControllersBitmap=3&gcmap=3&gcpersist=0"
            "&corever=1&tfcaps=651");

  p.gamestream_server_quirk = true;
  EXPECT_NE(p.arguments().find("&mode=1920x1080x0&"), std::string::npos);
  p.fps = 60;
  EXPECT_NE(p.arguments().find("&mode=1920x1080x60&"), std::string::npos);

  const std::string hdr =
      "&hdrMode=1&clientHdrCapVersion=0&clientHdrCapSupportedFlagsInUint32=0"
      "&clientHdrCapMetaDataId=NV_STATIC_METADATA_TYPE_1&clientHdrCapDisplayData=0x0x0x0x0x0x0x0x0x0x0";
  EXPECT_EQ(hdr.size(), 164u);
  for (std::uint32_t formats : {0x0200u, 0x0800u, 0x2000u, 0x8000u, 0x0301u}) {
    p.video_formats = formats;
    EXPECT_NE(p.arguments().find("&rikeyid=-2" + hdr + "&localAudioPlayMode="), std::string::npos)
        << std::hex << formats;
  }
  for (std::uint32_t formats : {0x0001u, 0x0100u, 0x0400u, 0x5501u}) {
    p.video_formats = formats;
    EXPECT_EQ(p.arguments().find("hdrMode"), std::string::npos) << std::hex << formats;
  }
  p.play_audio_on_host = true;
  p.keep_controllers = true;
  p.sops = false;
  p.audio_configuration = 0xFFFF06CA;
  const auto q = p.arguments();
  EXPECT_NE(q.find("&sops=0&"), std::string::npos);
  EXPECT_NE(q.find("&localAudioPlayMode=1&surroundAudioInfo=-65530&"), std::string::npos) << q;
  EXPECT_NE(q.find("&gcpersist=1&"), std::string::npos);
}
