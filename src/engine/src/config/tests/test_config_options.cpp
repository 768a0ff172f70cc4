// The option table: option lines against the records they produce, with the ranges,
// corrections and warnings of every option group.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/tests/test_config_support.h"

namespace {

using namespace std::chrono_literals;
using config_test::apply_text;

class ConfigOptions : public ::testing::Test {
protected:
  void SetUp() override { config_test::reset_records(); }
  void TearDown() override { config_test::reset_records(); }
};

struct table_case_t {
  const char* text;
  std::function<bool()> holds;
};

void run_table(const std::vector<table_case_t>& cases) {
  for (const auto& c : cases) {
    config_test::reset_records();
    ASSERT_EQ(apply_text(c.text), 0) << c.text;
    EXPECT_TRUE(c.holds()) << c.text;
  }
}

TEST_F(ConfigOptions, DefaultsAfterAnEmptyConfiguration) {
  ASSERT_EQ(apply_text(""), 0);
  const auto appdata = config_test::appdata().string();

  EXPECT_EQ(config::brindlow.port, 47989);
  EXPECT_EQ(config::brindlow.min_log_level, 2);
  EXPECT_EQ(config::brindlow.locale, "en");
  EXPECT_TRUE(config::brindlow.flags.none());
  EXPECT_EQ(config::brindlow.log_file, appdata + "/brindlow.log");
  EXPECT_EQ(config::nvhttp.file_state, appdata + "/brindlow_state.json");
  EXPECT_EQ(config::brindlow.credentials_file, config::nvhttp.file_state);
  EXPECT_EQ(config::nvhttp.pkey, appdata + "/credentials/cakey.pem");
  EXPECT_EQ(config::nvhttp.cert, appdata + "/credentials/cacert.pem");
  EXPECT_TRUE(std::filesystem::is_directory(appdata + "/credentials"));
  EXPECT_EQ(config::webrtc.link_host_key, appdata + "/link_host_key");
  EXPECT_EQ(config::stream.file_apps, appdata + "/apps.json");
  EXPECT_FALSE(config::nvhttp.brindlow_name.empty());

  EXPECT_EQ(config::input.keybindings,
            (std::unordered_map<int, int>{{0x10, 0xA0}, {0x11, 0xA2}, {0x12, 0xA4}}));
  EXPECT_EQ(config::input.kbm_gamepad, kbm_gamepad::default_profile());
  EXPECT_DOUBLE_EQ(config::input.key_repeat_period.count(), 1 / 24.9);
  EXPECT_EQ(config::video.svtav1_preset, 11);
  EXPECT_EQ(config::video.amd_max_au_size, std::nullopt);
  EXPECT_EQ(config::video.vt_coder, -1);
  EXPECT_EQ(config::audio.audio_exclude_apps.size(), 5u);
  EXPECT_EQ(config::rewind.rewind_private_apps.size(), 6u);
  EXPECT_EQ(config::rewind.rewind_seconds, -1);
  EXPECT_TRUE(config::webrtc.webrtc_cert.empty());
  EXPECT_EQ(config::webrtc.webrtc_stun_servers.find("stun:"), 0u);
  EXPECT_EQ(config::brindlow.csrf_allowed_origins,
            (std::vector<std::string>{"https://localhost", "https://127.0.0.1", "https://[::1]",
                                      "https://localhost:47990", "https://127.0.0.1:47990",
                                      "https://[::1]:47990"}));
  EXPECT_FALSE(config::desktop_app_owns_tray());
  EXPECT_TRUE(config::brindlow.system_tray);
}

// The shipped STUN list must be servers that resolve: a name under a reserved domain never
// answers, and a fresh engine's network check and its browser guests then go without one.
TEST_F(ConfigOptions, TheDefaultStunServersAreTwoPublicOnes) {
  std::vector<std::string> entries;
  std::string_view list = config::webrtc.webrtc_stun_servers;
  while (!list.empty()) {
    const auto comma = list.find(',');
    entries.emplace_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  ASSERT_EQ(entries.size(), 2u) << config::webrtc.webrtc_stun_servers;
  EXPECT_NE(entries[0], entries[1]);
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry);
    ASSERT_EQ(entry.rfind("stun:", 0), 0u);
    const std::string host_port = entry.substr(5);
    const auto colon = host_port.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    const std::string host = host_port.substr(0, colon);
    const int port = std::stoi(host_port.substr(colon + 1));
    EXPECT_GT(port, 0);
    EXPECT_LE(port, 65535);
    // A host name (two labels at least), not an address, outside every reserved domain.
    EXPECT_NE(host.find('.'), std::string::npos);
    EXPECT_TRUE(std::any_of(host.begin(), host.end(), [](unsigned char c) { return std::isalpha(c); }));
    for (const char* reserved : {".invalid", ".test", ".example", ".localhost", ".local", ".internal"}) {
      EXPECT_FALSE(host.ends_with(reserved)) << reserved;
    }
    for (const char* documentation : {"example.com", "example.net", "example.org"}) {
      EXPECT_FALSE(host.ends_with(documentation)) << documentation;
    }
  }
}

TEST_F(ConfigOptions, GeneralNetworkAndHostService) {
  const auto appdata = config_test::appdata().string();
  run_table({
      {"port = 1018", [] { return config::brindlow.port == 47989; }},
      {"port = 65515", [] { return config::brindlow.port == 47989; }},
      {"port = 1019", [] { return config::brindlow.port == 1019; }},
      {"port = 65514", [] { return config::brindlow.port == 65514; }},
      // The comment does not reach the value any more.
      {"port = 47990 # base", [] { return config::brindlow.port == 47990; }},
      {"port = 48000",
       [] {
         const auto& o = config::brindlow.csrf_allowed_origins;
         return o.size() == 6 && o[3] == "https://localhost:48001" &&
                o[4] == "https://127.0.0.1:48001" && o[5] == "https://[::1]:48001";
       }},
      {"min_log_level = 4x", [] { return config::brindlow.min_log_level == 4; }},
      {"min_log_level = Warning", [] { return config::brindlow.min_log_level == 2; }},
      {"min_log_level = none", [] { return config::brindlow.min_log_level == 6; }},
      {"min_log_level = 7", [] { return config::brindlow.min_log_level == 2; }},
      {"locale = pt_BR", [] { return config::brindlow.locale == "pt_BR"; }},
      {"locale = PT", [] { return config::brindlow.locale == "en"; }},
      {"address_family = both", [] { return config::brindlow.address_family == "both"; }},
      {"address_family = ipv6", [] { return config::brindlow.address_family == "ipv4"; }},
      {"origin_web_ui_allowed = wan", [] { return config::nvhttp.origin_web_ui_allowed == "wan"; }},
      {"ping_timeout = -1", [] { return config::stream.ping_timeout == 10000ms; }},
      {"ping_timeout = -7", [] { return config::stream.ping_timeout == 10000ms; }},
      {"ping_timeout = 0", [] { return config::stream.ping_timeout == 0ms; }},
      {"lan_encryption_mode = 3", [] { return config::stream.lan_encryption_mode == 0; }},
      {"wan_encryption_mode = 2", [] { return config::stream.wan_encryption_mode == 2; }},
      {"fec_percentage = 101", [] { return config::stream.fec_percentage == 20; }},
      {"packetsize = 1400", [] { return config::stream.packetsize == 1400; }},
      {"upnp = on", [] { return config::brindlow.flags.test(config::flag::upnp); }},
      {"upnp = off", [] { return config::brindlow.flags.none(); }},
      {"flags = 1p", [] { return config::brindlow.flags.to_ulong() == 0b1010; }},
      {"flags = 00", [] { return config::brindlow.flags.none(); }},
      // "upnp" and "p" each toggle the same bit.
      {"upnp = yes\nflags = p", [] { return config::brindlow.flags.none(); }},
      {"system_tray = off", [] { return !config::brindlow.system_tray; }},
      {"brindlow_name = Living room ",
       [] { return config::nvhttp.brindlow_name == "Living room"; }},
      {"external_ip = 203.0.113.7", [] { return config::nvhttp.external_ip == "203.0.113.7"; }},
      {"file_state = state.json",
       [appdata] {
         return config::nvhttp.file_state == appdata + "/state.json" &&
                config::brindlow.credentials_file == appdata + "/state.json";
       }},
      {"file_state = state.json\ncredentials_file = /tmp/creds.json",
       [appdata] {
         return config::nvhttp.file_state == appdata + "/state.json" &&
                config::brindlow.credentials_file == "/tmp/creds.json";
       }},
      {"log_path = logs/engine.log",
       [appdata] {
         return config::brindlow.log_file == appdata + "/logs/engine.log" &&
                std::filesystem::is_directory(appdata + "/logs");
       }},
      {R"(global_prep_cmd = [{"do": "echo a", "undo": "echo b", "elevated": true}, {"do": "x"}])",
       [] {
         const auto& p = config::brindlow.prep_cmds;
         return p.size() == 2 && p[0].do_cmd == "echo a" && p[0].undo_cmd == "echo b" &&
                p[0].elevated && p[1].do_cmd == "x" && p[1].undo_cmd.empty() && !p[1].elevated;
       }},
  });
}

TEST_F(ConfigOptions, RejectedOriginsAndBadPrepCommandsAreReported) {
  config_test::log_capture_t log;
  ASSERT_EQ(apply_text("csrf_allowed_origins = https://a.example, http://b.example"), 0);
  EXPECT_EQ(config::brindlow.csrf_allowed_origins,
            (std::vector<std::string>{"https://localhost", "https://127.0.0.1", "https://[::1]",
                                      "https://a.example", "https://localhost:47990",
                                      "https://127.0.0.1:47990", "https://[::1]:47990"}));
  EXPECT_EQ(log.count(warning.severity,
                      "Invalid 'csrf_allowed_origins' entry rejected: http://b.example"),
            1);
  int pointers = 0;
  for (const auto& line : log.lines()) {
    pointers += line.text.starts_with("Please refer to: ");
  }
  EXPECT_EQ(pointers, 1);

  // The origins are secret in the log.
  EXPECT_EQ(log.count(info.severity, "config: 'csrf_allowed_origins' = [redacted]"), 1);

  for (const char* bad : {"global_prep_cmd = [{\"do\": 1}]", "global_prep_cmd = {\"do\": \"x\"}",
                          "global_prep_cmd = [not json", "global_prep_cmd = [\"x\"]"}) {
    config_test::reset_records();
    config::brindlow.prep_cmds = {{"keep", "", false}};
    ASSERT_EQ(apply_text(bad), 0) << bad;
    ASSERT_EQ(config::brindlow.prep_cmds.size(), 1u) << bad;
    EXPECT_EQ(config::brindlow.prep_cmds[0].do_cmd, "keep") << bad;
  }
}

TEST_F(ConfigOptions, VideoAndEncoders) {
  using config::video;
  run_table({
      {"vt_software = forced",
       [] { return video.vt_allow_software == 1 && video.vt_force_software == 1; }},
      {"vt_software = allowed",
       [] { return video.vt_allow_software == 1 && video.vt_force_software == 0; }},
      {"vt_software = Forced",
       [] { return video.vt_allow_software == 0 && video.vt_force_software == 0; }},
      {"vt_realtime = off", [] { return video.vt_realtime == 0; }},
      {"vt_realtime = no", [] { return video.vt_realtime == 1; }},
      {"vt_coder = cavlc", [] { return video.vt_coder == 2; }},
      {"vt_coder = other", [] { return video.vt_coder == -1; }},
      {"sw_preset = medium", [] { return video.svtav1_preset == 5; }},
      {"sw_preset = placebo",
       [] { return video.svtav1_preset == 11 && video.sw_preset == "placebo"; }},
      {"hevc_mode = 4", [] { return video.hevc_mode == 0; }},
      {"hevc_mode = 3", [] { return video.hevc_mode == 3; }},
      {"nvenc_preset = 0", [] { return video.nvenc_preset == 1; }},
      {"nvenc_preset = 7", [] { return video.nvenc_preset == 7; }},
      {"amd_max_au_size = -2", [] { return video.amd_max_au_size == std::nullopt; }},
      {"amd_max_au_size = -1", [] { return video.amd_max_au_size == -1; }},
      {"minimum_fps_target = 1000.5", [] { return video.minimum_fps_target == 0; }},
      {"minimum_fps_target = 59.94", [] { return video.minimum_fps_target == 59.94; }},
      {"qsv_preset = slow", [] { return video.qsv_preset == 3; }},
      {"qsv_preset = placebo", [] { return video.qsv_preset == std::nullopt; }},
      {"qsv_coder = vlc", [] { return video.qsv_coder == 1; }},
      {"amd_usage = lowlatency",
       [] {
         return video.amd_usage_h264 == 2 && video.amd_usage_hevc == 2 && video.amd_usage_av1 == 1;
       }},
      {"amd_usage = fast",
       [] {
         return video.amd_usage_h264 == 1 && video.amd_usage_hevc == 1 && video.amd_usage_av1 == 2;
       }},
      {"amd_rc = cbr",
       [] { return video.amd_rc_h264 == 1 && video.amd_rc_hevc == 3 && video.amd_rc_av1 == 3; }},
      {"amd_quality = speed",
       [] {
         return video.amd_quality_h264 == 1 && video.amd_quality_hevc == 10 &&
                video.amd_quality_av1 == 100;
       }},
      {"amd_vbaq = off", [] { return video.amd_vbaq == 0; }},
      {"amd_enforce_hrd = on", [] { return video.amd_enforce_hrd == 1; }},
      {"amd_coder = cabac", [] { return video.amd_coder == 1; }},
      {"vaapi_rc = qvbr", [] { return video.vaapi_rc == "qvbr" && video.vaapi_rc_mode == 1024; }},
      {"vaapi_rc = odd", [] { return video.vaapi_rc == "odd" && video.vaapi_rc_mode == 0; }},
      {"vaapi_quality = quality", [] { return video.vaapi_quality == 3; }},
      {"vaapi_quality = best", [] { return video.vaapi_quality == 0; }},
      {"vk_quality = speed", [] { return video.vk_quality == 1; }},
      {"vk_quality = best", [] { return video.vk_quality == 2; }},
      {"nvenc_tuning = high_quality", [] { return video.nvenc_tuning == 2; }},
      {"nvenc_split_encode = enabled", [] { return video.nvenc_split_encode == 2; }},
      {"qp = 0x10", [] { return video.qp == 16; }},
  });
  EXPECT_EQ(config::nv::ffmpeg_preset_from_quality(4), "p4");
}

TEST_F(ConfigOptions, UnknownEncoderWordsWarn) {
  config_test::log_capture_t log;
  ASSERT_EQ(apply_text("nvenc_twopass = half_res\nnvenc_tuning = x\nnvenc_split_encode = y"), 0);
  EXPECT_EQ(config::video.nvenc_twopass, 1);
  EXPECT_EQ(config::video.nvenc_tuning, 0);
  EXPECT_EQ(config::video.nvenc_split_encode, 1);
  EXPECT_EQ(log.count(warning.severity, "config: unknown nvenc_twopass value: half_res"), 1);
  EXPECT_EQ(log.count(warning.severity, "config: unknown nvenc_tuning value: x"), 1);
  EXPECT_EQ(log.count(warning.severity, "config: unknown nvenc_split_encode value: y"), 1);
}

TEST_F(ConfigOptions, DisplayDeviceAndVirtualDisplay) {
  using dd_t = config::video_t::dd_t;
  using vd_t = config::video_t::vdisplay_t;
  const auto& dd = config::video.dd;
  run_table({
      {"dd_resolution_option = disabled",
       [&] { return dd.resolution_option == dd_t::resolution_option_e::disabled; }},
      {"dd_resolution_option = Auto",
       [&] { return dd.resolution_option == dd_t::resolution_option_e::disabled; }},
      {"dd_resolution_option = auto",
       [&] { return dd.resolution_option == dd_t::resolution_option_e::automatic; }},
      {"dd_refresh_rate_option = manual",
       [&] { return dd.refresh_rate_option == dd_t::refresh_rate_option_e::manual; }},
      {"dd_configuration_option = ensure_only_display",
       [&] { return dd.configuration_option == dd_t::config_option_e::ensure_only_display; }},
      {"dd_hdr_option = off", [&] { return dd.hdr_option == dd_t::hdr_option_e::disabled; }},
      {"dd_wa_hdr_toggle_delay = 5000", [&] { return dd.hdr_toggle_delay == 0ms; }},
      {"dd_wa_hdr_toggle_delay = -1", [&] { return dd.hdr_toggle_delay == 0ms; }},
      {"dd_wa_hdr_toggle_delay = 3000", [&] { return dd.hdr_toggle_delay == 3000ms; }},
      {"dd_config_revert_delay = -1", [&] { return dd.config_revert_delay == 3000ms; }},
      {"dd_config_revert_delay = 0", [&] { return dd.config_revert_delay == 0ms; }},
      {"dd_manual_resolution = 1920x1080", [&] { return dd.manual_resolution == "1920x1080"; }},
      {"virtual_display = mirror",
       [] { return config::video.vdisplay.mode == vd_t::mode_e::headless; }},
      {"virtual_display = off", [] { return config::video.vdisplay.mode == vd_t::mode_e::off; }},
      {"virtual_display_driver = mttvdd",
       [] { return config::video.vdisplay.driver == vd_t::driver_e::mttvdd; }},
      {R"(dd_mode_remapping = {"mixed": [{"requested_fps": "60", "final_refresh_rate": "120"}], )"
       R"("resolution_only": [], "refresh_rate_only": [{"final_resolution": "1280x720"}]})",
       [&] {
         const auto& m = dd.mode_remapping;
         return m.mixed.size() == 1 && m.mixed[0].requested_fps == "60" &&
                m.mixed[0].final_refresh_rate == "120" && m.mixed[0].requested_resolution.empty() &&
                m.resolution_only.empty() && m.refresh_rate_only.size() == 1 &&
                m.refresh_rate_only[0].final_resolution == "1280x720";
       }},
  });

  // A value that lacks a list changes nothing; three empty lists clear the remapping.
  config_test::reset_records();
  config::video.dd.mode_remapping.mixed.push_back({"a", "b", "c", "d"});
  ASSERT_EQ(apply_text(R"(dd_mode_remapping = {"mixed": []})"), 0);
  EXPECT_EQ(dd.mode_remapping.mixed.size(), 1u);
  ASSERT_EQ(
      apply_text(
          R"(dd_mode_remapping = {"mixed": [], "resolution_only": [], "refresh_rate_only": []})"),
      0);
  EXPECT_TRUE(dd.mode_remapping.mixed.empty());
}

TEST_F(ConfigOptions, AudioAndInput) {
  using config::audio;
  using config::input;
  run_table({
      {"audio_exclude_apps = []", [] { return audio.audio_exclude_apps.empty(); }},
      {"audio_exclude_apps = [a.exe]",
       [] { return audio.audio_exclude_apps == std::vector<std::string>{"a.exe"}; }},
      {"audio_source = app",
       [] { return audio.audio_source == "app" && audio.audio_source_app.empty(); }},
      {"audio_source = mic", [] { return audio.audio_source == "auto"; }},
      {"stream_audio = false", [] { return !audio.stream_audio; }},
      {"keybindings = [0x10, 0x11]",
       [] { return input.keybindings.size() == 3 && input.keybindings[0x10] == 0xA0; }},
      {"keybindings = [0x41, 0x42]",
       [] { return input.keybindings.size() == 4 && input.keybindings[0x41] == 0x42; }},
      {"key_rightalt_to_key_win = on", [] { return input.keybindings.at(0xA5) == 0x5B; }},
      {"keybindings = [0xA5, 0x5C]\nkey_rightalt_to_key_win = on",
       [] { return input.keybindings.at(0xA5) == 0x5C; }},
      {"key_repeat_frequency = 50",
       [] { return std::abs(input.key_repeat_period.count() - 0.02) < 1e-12; }},
      {"key_repeat_frequency = 0", [] { return input.key_repeat_period.count() == 1 / 24.9; }},
      {"key_repeat_frequency = -3", [] { return input.key_repeat_period.count() == 1 / 24.9; }},
      {"key_repeat_frequency = inf", [] { return input.key_repeat_period.count() == 1 / 24.9; }},
      {"key_repeat_frequency = fast", [] { return input.key_repeat_period.count() == 1 / 24.9; }},
      {"key_repeat_delay = -1", [] { return input.key_repeat_delay == 500ms; }},
      {"back_button_timeout = 2000", [] { return input.back_button_timeout == 2000ms; }},
      {"gamepad = ds4", [] { return input.gamepad == "ds4"; }},
      {"gamepad = DS4", [] { return input.gamepad == "auto"; }},
      {"gamepad_driver = none", [] { return input.gamepad_driver == "none"; }},
      {"host_priority_hold_ms = 0", [] { return input.host_priority_hold_ms == 1000; }},
      {"host_priority_hold_ms = 5001", [] { return input.host_priority_hold_ms == 1000; }},
      {"host_priority_hold_ms = 5000", [] { return input.host_priority_hold_ms == 5000; }},
      {"controller = off", [] { return !input.controller; }},
      {"kbm_gamepad_map = W=a",
       [] {
         return input.kbm_gamepad[0x57] == kbm_gamepad::target_e::a &&
                input.kbm_gamepad[0x41] == kbm_gamepad::target_e::none;
       }},
  });
}

TEST_F(ConfigOptions, InputWarnings) {
  config_test::log_capture_t log;
  ASSERT_EQ(apply_text("keybindings = [1, 2, 3]\nkbm_gamepad_map = W=jump"), 0);
  EXPECT_EQ(config::input.keybindings.size(), 3u);
  EXPECT_EQ(log.count(warning.severity,
                      "config: expected keybindings to have a multiple of two elements --> not 3"),
            1);
  EXPECT_EQ(
      log.count(warning.severity, "kbm_gamepad_map: ignoring 'W=jump': unknown gamepad target"), 1);
  EXPECT_EQ(log.count(warning.severity, "kbm_gamepad_map: no valid entries; using the default map"),
            1);
  EXPECT_EQ(config::input.kbm_gamepad, kbm_gamepad::default_profile());
}

TEST_F(ConfigOptions, BrowserPlayLinksAndGuests) {
  using config::webrtc;
  const auto appdata = config_test::appdata().string();
  run_table({
      {"webrtc_bitrate_kbps = 400", [] { return webrtc.webrtc_bitrate_kbps == 100000; }},
      {"webrtc_udp_port_max = 1023",
       [] { return webrtc.webrtc_udp_port_min == 48100 && webrtc.webrtc_udp_port_max == 48199; }},
      {"idle_kick_minutes = 3", [] { return webrtc.idle_kick_minutes == 5; }},
      {"idle_kick_minutes = 1441", [] { return webrtc.idle_kick_minutes == 0; }},
      {"idle_kick_minutes = 0", [] { return webrtc.idle_kick_minutes == 0; }},
      {"idle_kick_minutes = 30", [] { return webrtc.idle_kick_minutes == 30; }},
      {"webrtc_fps = 9", [] { return webrtc.webrtc_fps == 60; }},
      {"webrtc_fps = 241", [] { return webrtc.webrtc_fps == 60; }},
      {"webrtc_fps = 240", [] { return webrtc.webrtc_fps == 240; }},
      {"webrtc_allowed = WAN", [] { return webrtc.webrtc_allowed == "lan"; }},
      {"webrtc_trusted_proxy = funnel", [] { return webrtc.webrtc_trusted_proxy == "funnel"; }},
      {"webrtc_max_viewers = 0", [] { return webrtc.webrtc_max_viewers == 0; }},
      {"webrtc_max_viewers = 17", [] { return webrtc.webrtc_max_viewers == 8; }},
      {"hosting_enabled = false", [] { return !webrtc.hosting_enabled; }},
      {"approved_apps = [a, b]",
       [] {
         return webrtc.approved_apps == std::vector<std::string>{"a", "b"};
       }},
      {"webrtc_cert = viewer/cert.pem",
       [appdata] {
         return webrtc.webrtc_cert == appdata + "/viewer/cert.pem" && webrtc.webrtc_pkey.empty();
       }},
      {"webrtc_pkey = /etc/key.pem", [] { return webrtc.webrtc_pkey == "/etc/key.pem"; }},
      {"webrtc_turn_secret = s3cret", [] { return webrtc.webrtc_turn_secret == "s3cret"; }},
  });
}

TEST_F(ConfigOptions, BrowserCorrectionsWarn) {
  config_test::log_capture_t log;
  ASSERT_EQ(apply_text("webrtc_bitrate_kbps = 2000\nwebrtc_bitrate_min_kbps = 3000\n"
                       "webrtc_udp_port_min = 50000\nwebrtc_udp_port_max = 49000\n"
                       "webrtc_turn_credential = hunter2\nwebrtc_turn_secret = s3cret"),
            0);
  EXPECT_EQ(config::webrtc.webrtc_bitrate_kbps, 2000);
  EXPECT_EQ(config::webrtc.webrtc_bitrate_min_kbps, 2000);
  EXPECT_EQ(
      log.count(warning.severity,
                "webrtc_bitrate_min_kbps is above webrtc_bitrate_kbps; using 2000 kbps for both"),
      1);
  EXPECT_EQ(config::webrtc.webrtc_udp_port_min, 49000);
  EXPECT_EQ(config::webrtc.webrtc_udp_port_max, 50000);
  EXPECT_EQ(log.count(warning.severity,
                      "webrtc_udp_port_min is above webrtc_udp_port_max; swapping them"),
            1);

  // Secrets never reach the log, but the record keeps the real value.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
  }
  EXPECT_EQ(log.count(info.severity, "config: 'webrtc_turn_credential' = [redacted]"), 1);
  EXPECT_EQ(config::modified_config_settings["webrtc_turn_credential"], "hunter2");
  EXPECT_EQ(log.count(info.severity, "config: 'webrtc_bitrate_kbps' = 2000"), 1);
}

TEST_F(ConfigOptions, RewindBudgetAndCoach) {
  using config::rewind;
  using config::stream;
  run_table({
      {"rewind_seconds = 45", [] { return rewind.rewind_seconds == -1; }},
      {"rewind_seconds = 0", [] { return rewind.rewind_seconds == 0; }},
      {"rewind_seconds = 120", [] { return rewind.rewind_seconds == 120; }},
      {"rewind_private_apps = []", [] { return rewind.rewind_private_apps.empty(); }},
      {"rewind_quality = Standard", [] { return rewind.rewind_quality == "standard"; }},
      {"rewind_quality = sharp", [] { return rewind.rewind_quality == "sharp"; }},
      {"rewind_clip_max_seconds = 9", [] { return rewind.rewind_clip_max_seconds == 60; }},
      {"rewind_before_join = everyone", [] { return rewind.rewind_before_join == "everyone"; }},
      {"stream_guest_max_height = 900", [] { return stream.stream_guest_max_height == 0; }},
      {"stream_guest_max_height = 1440", [] { return stream.stream_guest_max_height == 1440; }},
      {"stream_guest_max_fps = 90", [] { return stream.stream_guest_max_fps == 0; }},
      {"stream_guest_max_fps = 144", [] { return stream.stream_guest_max_fps == 144; }},
      {"stream_guest_max_fps = 30", [] { return stream.stream_guest_max_fps == 30; }},
      {"coach_ink_hold_ms = 3000", [] { return stream.coach_ink_hold_ms == 4000; }},
      {"coach_ink_hold_ms = 0", [] { return stream.coach_ink_hold_ms == 0; }},
      {"stream_upload_share_percent = 95", [] { return stream.stream_upload_share_percent == 60; }},
      {"stream_upload_share_percent = 90", [] { return stream.stream_upload_share_percent == 90; }},
      {"stream_goal = quality", [] { return stream.stream_goal == "quality"; }},
      {"stream_goal = best", [] { return stream.stream_goal == "balanced"; }},
      {"coach_mode = point", [] { return stream.coach_mode == "point"; }},
      {"warp_overscan_percent = 21", [] { return stream.warp_overscan_percent == 0; }},
  });

  // The guest limits are rewritten on every start: an absent option gives 0 again.
  config::stream.stream_guest_max_height = 720;
  ASSERT_EQ(apply_text(""), 0);
  EXPECT_EQ(config::stream.stream_guest_max_height, 0);
}

// Every rewind key takes only its accepted values; anything else keeps the default.
TEST_F(ConfigOptions, RewindKeysTakeOnlyTheirAcceptedValues) {
  using config::rewind;
  run_table({
      {"rewind_seconds = 30", [] { return rewind.rewind_seconds == 30; }},
      {"rewind_seconds = 60", [] { return rewind.rewind_seconds == 60; }},
      {"rewind_seconds = -1", [] { return rewind.rewind_seconds == -1; }},
      {"rewind_seconds = 30s", [] { return rewind.rewind_seconds == -1; }},
      {"rewind_seconds = 90", [] { return rewind.rewind_seconds == -1; }},
      {"rewind_max_mb = 0", [] { return rewind.rewind_max_mb == 0; }},
      {"rewind_max_mb = 500", [] { return rewind.rewind_max_mb == 500; }},
      {"rewind_max_mb = 65536", [] { return rewind.rewind_max_mb == 65536; }},
      {"rewind_max_mb = \"250\"", [] { return rewind.rewind_max_mb == 250; }},
      {"rewind_max_mb = 65537", [] { return rewind.rewind_max_mb == 0; }},
      {"rewind_max_mb = -1", [] { return rewind.rewind_max_mb == 0; }},
      {"rewind_max_mb = abc", [] { return rewind.rewind_max_mb == 0; }},
      {"rewind_max_mb = 1e3", [] { return rewind.rewind_max_mb == 0; }},
      {"rewind_max_mb = 5OO", [] { return rewind.rewind_max_mb == 0; }},
      {"rewind_max_mb = 0x100", [] { return rewind.rewind_max_mb == 0; }},
      {"rewind_max_mb = 4295017296", [] { return rewind.rewind_max_mb == 0; }},
      {"rewind_clip_max_seconds = 10", [] { return rewind.rewind_clip_max_seconds == 10; }},
      {"rewind_clip_max_seconds = 45", [] { return rewind.rewind_clip_max_seconds == 45; }},
      {"rewind_clip_max_seconds = 61", [] { return rewind.rewind_clip_max_seconds == 60; }},
      {"rewind_clip_max_seconds = 3O", [] { return rewind.rewind_clip_max_seconds == 60; }},
      {"rewind_clip_max_seconds = 4294967306",
       [] { return rewind.rewind_clip_max_seconds == 60; }},
      {"rewind_clip_max_seconds = ", [] { return rewind.rewind_clip_max_seconds == 60; }},
      {"rewind_private_apps = [Vaultkeeper, Locksmith.exe]",
       [] {
         return rewind.rewind_private_apps ==
                std::vector<std::string>{"Vaultkeeper", "Locksmith.exe"};
       }},
      {"rewind_before_join = none", [] { return rewind.rewind_before_join == "none"; }},
      {"rewind_before_join = nobody", [] { return rewind.rewind_before_join == "friends"; }},
      {"rewind_clips = off", [] { return rewind.rewind_clips == "off"; }},
      {"rewind_clips = never", [] { return rewind.rewind_clips == "ask"; }},
      {"rewind_quality = auto", [] { return rewind.rewind_quality == "auto"; }},
      {"rewind_quality = max", [] { return rewind.rewind_quality == "max"; }},
      {"rewind_quality = ultra", [] { return rewind.rewind_quality == "standard"; }},
      {"rewind_save_local = true", [] { return rewind.rewind_save_local; }},
      {"rewind_notice_seen = on", [] { return rewind.rewind_notice_seen; }},
      {"rewind_clip_dir = /srv/clips", [] { return rewind.rewind_clip_dir == "/srv/clips"; }},
  });
}

TEST_F(ConfigOptions, UnrecognisedOptionsAreNamedOnStandardOutput) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(apply_text("no_such_option = 1\nport = 48000"), 0);
  auto out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning: Unrecognized configurable option [no_such_option]\n"),
            std::string::npos);
  EXPECT_EQ(out.find("[port]"), std::string::npos);

  // Above the warning level they are not mentioned.
  testing::internal::CaptureStdout();
  ASSERT_EQ(apply_text("no_such_option = 1\nmin_log_level = error"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("no_such_option"), std::string::npos);
}

} // namespace
