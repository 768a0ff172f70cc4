// The option table: every option of the file and the command line, in the order in which
// it is applied, with the word conversions behind the word options.
#include <cmath>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/config_internal.h"
#include "config/kbm_profile.h"
#include "core/logging.h"
#include "config/virtual_display_words.h"

namespace fs = std::filesystem;

namespace config {

namespace sw {
int svtav1_preset_from_view(std::string_view preset) {
  if (preset == "veryslow") {
    return 1;
  }
  if (preset == "slower") {
    return 2;
  }
  if (preset == "slow") {
    return 4;
  }
  if (preset == "medium") {
    return 5;
  }
  if (preset == "fast") {
    return 7;
  }
  if (preset == "faster") {
    return 9;
  }
  if (preset == "veryfast") {
    return 10;
  }
  if (preset == "ultrafast") {
    return 12;
  }
  return 11; // "superfast" and every other word
}
} // namespace sw

namespace vt {
int coder_from_view(std::string_view coder) {
  if (coder == "auto") {
    return 0;
  }
  if (coder == "cabac" || coder == "ac") {
    return 1;
  }
  if (coder == "cavlc" || coder == "vlc") {
    return 2;
  }
  return -1;
}

int allow_software_from_view(std::string_view software) {
  return software == "allowed" || software == "forced" ? 1 : 0;
}

int force_software_from_view(std::string_view software) {
  return software == "forced" ? 1 : 0;
}

int rt_from_view(std::string_view rt) {
  return rt == "0" || rt == "off" || rt == "disabled" ? 0 : 1;
}
} // namespace vt

namespace nv {
int twopass_from_view(std::string_view preset) {
  if (preset == "disabled") {
    return 0;
  }
  if (preset == "quarter_res") {
    return 1;
  }
  if (preset == "full_res") {
    return 2;
  }
  TF_LOG(warning) << "config: unknown nvenc_twopass value: " << preset;
  return 1;
}

int split_encode_from_view(std::string_view preset) {
  if (preset == "disabled") {
    return 0;
  }
  if (preset == "driver_decides") {
    return 1;
  }
  if (preset == "enabled") {
    return 2;
  }
  TF_LOG(warning) << "config: unknown nvenc_split_encode value: " << preset;
  return 1;
}

int tuning_from_view(std::string_view tuning) {
  if (tuning == "ultra_low_latency") {
    return 0;
  }
  if (tuning == "low_latency") {
    return 1;
  }
  if (tuning == "high_quality") {
    return 2;
  }
  TF_LOG(warning) << "config: unknown nvenc_tuning value: " << tuning;
  return 0;
}

std::string ffmpeg_preset_from_quality(int quality) {
  return "p" + std::to_string(quality);
}
} // namespace nv

namespace qsv {
std::optional<int> preset_from_view(std::string_view preset) {
  constexpr std::string_view words[] = {"veryslow", "slower", "slow",    "medium",
                                        "fast",     "faster", "veryfast"};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    if (preset == words[i]) {
      return static_cast<int>(i) + 1;
    }
  }
  return std::nullopt;
}

std::optional<int> coder_from_view(std::string_view coder) {
  if (coder == "auto" || coder == "cabac" || coder == "ac") {
    return 0;
  }
  if (coder == "cavlc" || coder == "vlc") {
    return 1;
  }
  return std::nullopt;
}
} // namespace qsv

namespace amd {
int coder_from_view(std::string_view coder) {
  if (coder == "cabac" || coder == "ac") {
    return 1;
  }
  if (coder == "cavlc" || coder == "vlc") {
    return 2;
  }
  return 0; // "auto" and every other word
}

namespace {
template <class E>
std::optional<int> usage_of(std::string_view usage, const std::optional<int>& current) {
  if (usage == "transcoding") {
    return static_cast<int>(E::transcoding);
  }
  if (usage == "ultralowlatency") {
    return static_cast<int>(E::ultralowlatency);
  }
  if (usage == "lowlatency") {
    return static_cast<int>(E::lowlatency);
  }
  if (usage == "webcam") {
    return static_cast<int>(E::webcam);
  }
  if (usage == "lowlatency_high_quality") {
    return static_cast<int>(E::lowlatency_high_quality);
  }
  return current;
}
} // namespace

std::optional<int> usage_from_view(std::string_view usage, const std::optional<int>& current,
                                   usage_hevc_e) {
  return usage_of<usage_hevc_e>(usage, current);
}

std::optional<int> usage_from_view(std::string_view usage, const std::optional<int>& current,
                                   usage_av1_e) {
  return usage_of<usage_av1_e>(usage, current);
}
} // namespace amd

namespace vaapi {
std::optional<int> rc_from_view(std::string_view rc, const std::optional<int>& current) {
  if (rc == "cbr") {
    return static_cast<int>(rc_e::cbr);
  }
  if (rc == "vbr") {
    return static_cast<int>(rc_e::vbr);
  }
  if (rc == "cqp") {
    return static_cast<int>(rc_e::cqp);
  }
  if (rc == "icq") {
    return static_cast<int>(rc_e::icq);
  }
  if (rc == "qvbr") {
    return static_cast<int>(rc_e::qvbr);
  }
  if (rc == "avbr") {
    return static_cast<int>(rc_e::avbr);
  }
  return current;
}
} // namespace vaapi

namespace dd {
using dd_t = video_t::dd_t;

dd_t::config_option_e config_option_from_view(std::string_view value) {
  if (value == "verify_only") {
    return dd_t::config_option_e::verify_only;
  }
  if (value == "ensure_active") {
    return dd_t::config_option_e::ensure_active;
  }
  if (value == "ensure_primary") {
    return dd_t::config_option_e::ensure_primary;
  }
  if (value == "ensure_only_display") {
    return dd_t::config_option_e::ensure_only_display;
  }
  return dd_t::config_option_e::disabled;
}

dd_t::resolution_option_e resolution_option_from_view(std::string_view value) {
  if (value == "auto") {
    return dd_t::resolution_option_e::automatic;
  }
  if (value == "manual") {
    return dd_t::resolution_option_e::manual;
  }
  return dd_t::resolution_option_e::disabled;
}

dd_t::refresh_rate_option_e refresh_rate_option_from_view(std::string_view value) {
  if (value == "auto") {
    return dd_t::refresh_rate_option_e::automatic;
  }
  if (value == "manual") {
    return dd_t::refresh_rate_option_e::manual;
  }
  return dd_t::refresh_rate_option_e::disabled;
}

dd_t::hdr_option_e hdr_option_from_view(std::string_view value) {
  return value == "auto" ? dd_t::hdr_option_e::automatic : dd_t::hdr_option_e::disabled;
}

std::optional<dd_t::mode_remapping_t> mode_remapping_from_view(std::string_view value) {
  auto json =
      nlohmann::json::parse("{\"dd_mode_remapping\": " + std::string{value} + "}", nullptr, false);
  if (json.is_discarded()) {
    return std::nullopt;
  }
  const auto& node = json["dd_mode_remapping"];
  if (!node.is_object()) {
    return std::nullopt;
  }

  auto read_list = [&node](const char* key,
                           std::vector<dd_t::mode_remapping_entry_t>& out) -> bool {
    auto list = node.find(key);
    if (list == node.end() || !list->is_array()) {
      return false;
    }
    for (const auto& element : *list) {
      if (!element.is_object()) {
        return false;
      }
      dd_t::mode_remapping_entry_t entry;
      auto text_of = [&element](const char* member, std::string& field) {
        auto it = element.find(member);
        if (it == element.end()) {
          return true;
        }
        if (!it->is_string()) {
          return false;
        }
        field = it->get<std::string>();
        return true;
      };
      if (!text_of("requested_resolution", entry.requested_resolution) ||
          !text_of("requested_fps", entry.requested_fps) ||
          !text_of("final_resolution", entry.final_resolution) ||
          !text_of("final_refresh_rate", entry.final_refresh_rate)) {
        return false;
      }
      out.push_back(std::move(entry));
    }
    return true;
  };

  dd_t::mode_remapping_t remapping;
  if (!read_list("mixed", remapping.mixed) ||
      !read_list("resolution_only", remapping.resolution_only) ||
      !read_list("refresh_rate_only", remapping.refresh_rate_only)) {
    return std::nullopt;
  }
  return remapping;
}
} // namespace dd

namespace {

// Applies a word option through a conversion that always yields a value.
template <class T, class F>
void word_f(option_map_t& vars, std::string_view name, T& input, F&& from_view) {
  generic_f(vars, name, input,
            [&from_view](std::string_view value) { return std::optional<T>{from_view(value)}; });
}

void int_ms_at_least_zero(option_map_t& vars, std::string_view name,
                          std::chrono::milliseconds& input) {
  int temp = static_cast<int>(input.count());
  int_between_f(vars, name, temp, {0, std::numeric_limits<int>::max()});
  input = std::chrono::milliseconds{temp};
}

// "speed", "balanced" and "quality" of the VA-API and Vulkan encoders.
std::optional<int> quality_from_view(std::string_view word) {
  if (word == "speed") {
    return 1;
  }
  if (word == "balanced") {
    return 2;
  }
  if (word == "quality") {
    return 3;
  }
  return std::nullopt;
}

void min_log_level_f(option_map_t& vars, int& level) {
  std::string value;
  string_f(vars, "min_log_level", value);
  if (value.empty()) {
    return;
  }
  constexpr std::string_view words[] = {"verbose", "debug", "info", "warning",
                                        "error",   "fatal", "none"};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    if (value == words[i]) {
      level = static_cast<int>(i);
      return;
    }
  }
  if (value[0] >= '0' && value[0] <= '6') {
    level = value[0] - '0';
  }
}

void apply_general(option_map_t& vars) {
  string_restricted_f(vars, "address_family", brindlow.address_family, {"ipv4", "both"});
  string_f(vars, "bind_address", brindlow.bind_address);

  bool_f(vars, "system_tray", brindlow.system_tray);
  if (desktop_app_owns_tray()) {
    brindlow.system_tray = false;
  }

  path_f(vars, "log_path", brindlow.log_file);

  path_f(vars, "file_state", nvhttp.file_state);
  // By default the credentials live in the paired-client state file.
  brindlow.credentials_file = nvhttp.file_state;
  path_f(vars, "credentials_file", brindlow.credentials_file);

  list_prep_cmd_f(vars, "global_prep_cmd", brindlow.prep_cmds);

  string_restricted_f(vars, "origin_web_ui_allowed", nvhttp.origin_web_ui_allowed,
                      {"pc", "lan", "wan"});

  std::vector<std::string> origins;
  string_list_f(vars, "csrf_allowed_origins", origins);
  brindlow.csrf_allowed_origins = {"https://localhost", "https://127.0.0.1", "https://[::1]"};
  bool rejected = false;
  for (auto& origin : origins) {
    if (origin.size() > 8 && origin.starts_with("https://")) {
      brindlow.csrf_allowed_origins.push_back(std::move(origin));
    } else {
      TF_LOG(warning) << "Invalid 'csrf_allowed_origins' entry rejected: " << origin;
      rejected = true;
    }
  }
  if (rejected) {
    TF_LOG(warning)
        << "Please refer to: https://kestrove.invalid/docs/configuration#csrf_allowed_origins";
  }

  path_f(vars, "pkey", nvhttp.pkey);
  path_f(vars, "cert", nvhttp.cert);
  string_f(vars, "brindlow_name", nvhttp.brindlow_name);
  string_f(vars, "external_ip", nvhttp.external_ip);

  path_f(vars, "file_apps", stream.file_apps);
  if (!fs::exists(stream.file_apps)) {
    // The working folder is the executable's, so the template sits beside it.
    fs::copy_file("../Resources/assets/apps.json", stream.file_apps);
    fs::permissions(stream.file_apps, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
  }

  int_ms_at_least_zero(vars, "ping_timeout", stream.ping_timeout);
  int_between_f(vars, "lan_encryption_mode", stream.lan_encryption_mode, {0, 2});
  int_between_f(vars, "wan_encryption_mode", stream.wan_encryption_mode, {0, 2});
  int_between_f(vars, "packetsize", stream.packetsize, {0, 65535});
  int_between_f(vars, "fec_percentage", stream.fec_percentage, {0, 100});
}

void apply_video(option_map_t& vars) {
  int_f(vars, "qp", video.qp);
  int_between_f(vars, "hevc_mode", video.hevc_mode, {0, 3});
  int_between_f(vars, "av1_mode", video.av1_mode, {0, 3});
  int_f(vars, "min_threads", video.min_threads);

  string_f(vars, "sw_preset", video.sw_preset);
  if (!video.sw_preset.empty()) {
    video.svtav1_preset = sw::svtav1_preset_from_view(video.sw_preset);
  }
  string_f(vars, "sw_tune", video.sw_tune);

  string_f(vars, "capture", video.capture);
  string_f(vars, "encoder", video.encoder);
  string_f(vars, "adapter_name", video.adapter_name);
  string_f(vars, "output_name", video.output_name);
  bool_f(vars, "fp16_sdr_gamma_encoded", video.fp16_sdr_gamma_encoded);
  int_f(vars, "max_bitrate", video.max_bitrate);
  double_between_f(vars, "minimum_fps_target", video.minimum_fps_target, {0.0, 1000.0});

  word_f(vars, "vt_coder", video.vt_coder, vt::coder_from_view);
  std::string vt_software;
  string_f(vars, "vt_software", vt_software);
  if (!vt_software.empty()) {
    video.vt_allow_software = vt::allow_software_from_view(vt_software);
    video.vt_force_software = vt::force_software_from_view(vt_software);
  }
  word_f(vars, "vt_realtime", video.vt_realtime, vt::rt_from_view);

  int_between_f(vars, "nvenc_preset", video.nvenc_preset, {1, 7});
  word_f(vars, "nvenc_twopass", video.nvenc_twopass, nv::twopass_from_view);
  int_between_f(vars, "nvenc_vbv_increase", video.nvenc_vbv_increase, {0, 400});
  bool_f(vars, "nvenc_spatial_aq", video.nvenc_spatial_aq);
  int_between_f(vars, "nvenc_aq_strength", video.nvenc_aq_strength, {0, 15});
  bool_f(vars, "nvenc_temporal_aq", video.nvenc_temporal_aq);
  int_between_f(vars, "nvenc_refs_per_frame", video.nvenc_refs_per_frame, {0, 4});
  word_f(vars, "nvenc_tuning", video.nvenc_tuning, nv::tuning_from_view);
  bool_f(vars, "nvenc_weighted_prediction", video.nvenc_weighted_prediction);
  bool_f(vars, "nvenc_min_qp", video.nvenc_min_qp);
  bool_f(vars, "nvenc_h264_cavlc", video.nvenc_h264_cavlc);
  word_f(vars, "nvenc_split_encode", video.nvenc_split_encode, nv::split_encode_from_view);
  bool_f(vars, "nvenc_realtime_hags", video.nvenc_realtime_hags);
  bool_f(vars, "nvenc_opengl_vulkan_on_dxgi", video.nvenc_opengl_vulkan_on_dxgi);
  bool_f(vars, "nvenc_latency_over_power", video.nvenc_latency_over_power);

  // An unknown word unsets these two.
  word_f(vars, "qsv_preset", video.qsv_preset, qsv::preset_from_view);
  word_f(vars, "qsv_coder", video.qsv_coder, qsv::coder_from_view);
  bool_f(vars, "qsv_slow_hevc", video.qsv_slow_hevc);

  std::string amd_usage;
  string_f(vars, "amd_usage", amd_usage);
  if (!amd_usage.empty()) {
    video.amd_usage_h264 =
        amd::usage_from_view(amd_usage, video.amd_usage_h264, amd::usage_hevc_e{});
    video.amd_usage_hevc =
        amd::usage_from_view(amd_usage, video.amd_usage_hevc, amd::usage_hevc_e{});
    video.amd_usage_av1 = amd::usage_from_view(amd_usage, video.amd_usage_av1, amd::usage_av1_e{});
  }

  struct triple_t {
    std::string_view word;
    int h264, hevc, av1;
  };
  auto apply_triple = [&vars](std::string_view name, std::initializer_list<triple_t> table,
                              std::optional<int>& h264, std::optional<int>& hevc,
                              std::optional<int>& av1) {
    std::string word;
    string_f(vars, name, word);
    for (const auto& row : table) {
      if (row.word == word) {
        h264 = row.h264;
        hevc = row.hevc;
        av1 = row.av1;
        return;
      }
    }
  };
  apply_triple(
      "amd_rc",
      {{"cqp", 0, 0, 0}, {"cbr", 1, 3, 3}, {"vbr_peak", 2, 2, 2}, {"vbr_latency", 3, 1, 1}},
      video.amd_rc_h264, video.amd_rc_hevc, video.amd_rc_av1);
  bool_f(vars, "amd_enforce_hrd", video.amd_enforce_hrd);
  apply_triple("amd_quality",
               {{"speed", 1, 10, 100}, {"quality", 2, 0, 30}, {"balanced", 0, 5, 70}},
               video.amd_quality_h264, video.amd_quality_hevc, video.amd_quality_av1);
  bool_f(vars, "amd_preanalysis", video.amd_preanalysis);
  bool_f(vars, "amd_vbaq", video.amd_vbaq);
  std::optional<int> au_size;
  int_f(vars, "amd_max_au_size", au_size);
  if (au_size && *au_size >= -1) {
    video.amd_max_au_size = au_size;
  }
  word_f(vars, "amd_coder", video.amd_coder, amd::coder_from_view);

  std::string vaapi_quality;
  string_f(vars, "vaapi_quality", vaapi_quality);
  if (auto quality = quality_from_view(vaapi_quality)) {
    video.vaapi_quality = *quality;
  }
  string_f(vars, "vaapi_rc", video.vaapi_rc);
  if (!video.vaapi_rc.empty()) {
    video.vaapi_rc_mode = vaapi::rc_from_view(video.vaapi_rc, video.vaapi_rc_mode);
  }
  bool_f(vars, "vaapi_blbrc", video.vaapi_blbrc);
  bool_f(vars, "vaapi_strict_rc_buffer", video.vaapi_strict_rc_buffer);

  int_f(vars, "vk_tune", video.vk_tune);
  int_f(vars, "vk_rc_mode", video.vk_rc_mode);
  std::string vk_quality;
  string_f(vars, "vk_quality", vk_quality);
  if (auto quality = quality_from_view(vk_quality)) {
    video.vk_quality = *quality;
  }
}

void apply_display(option_map_t& vars) {
  auto& dd = video.dd;
  word_f(vars, "dd_configuration_option", dd.configuration_option, dd::config_option_from_view);
  word_f(vars, "dd_resolution_option", dd.resolution_option, dd::resolution_option_from_view);
  string_f(vars, "dd_manual_resolution", dd.manual_resolution);
  word_f(vars, "dd_refresh_rate_option", dd.refresh_rate_option, dd::refresh_rate_option_from_view);
  string_f(vars, "dd_manual_refresh_rate", dd.manual_refresh_rate);
  word_f(vars, "dd_hdr_option", dd.hdr_option, dd::hdr_option_from_view);
  int_ms_at_least_zero(vars, "dd_config_revert_delay", dd.config_revert_delay);
  bool_f(vars, "dd_config_revert_on_disconnect", dd.config_revert_on_disconnect);
  generic_f(vars, "dd_mode_remapping", dd.mode_remapping, [](std::string_view value) {
    auto remapping = dd::mode_remapping_from_view(value);
    if (!remapping) {
      TF_LOG(warning) << "config: Ignoring option [dd_mode_remapping]: expected an object with "
                         "the arrays \"mixed\", \"resolution_only\" and \"refresh_rate_only\"";
    }
    return remapping;
  });

  // Rewritten on every start: an absent or out-of-range value gives 0.
  int hdr_toggle_delay = 0;
  int_between_f(vars, "dd_wa_hdr_toggle_delay", hdr_toggle_delay, {0, 3000});
  dd.hdr_toggle_delay = std::chrono::milliseconds{hdr_toggle_delay};

  word_f(vars, "virtual_display", video.vdisplay.mode, virtual_display::mode_from_view);
  word_f(vars, "virtual_display_driver", video.vdisplay.driver, virtual_display::driver_from_view);
}

void apply_audio(option_map_t& vars) {
  string_f(vars, "audio_sink", audio.audio_sink);
  string_f(vars, "virtual_sink", audio.virtual_sink);
  bool_f(vars, "stream_audio", audio.stream_audio);
  bool_f(vars, "install_steam_audio_drivers", audio.install_steam_audio_drivers);
  bool_f(vars, "external_audio", audio.external_audio);
  string_restricted_f(vars, "audio_source", audio.audio_source,
                      {"auto", "system", "app", "exclude"});
  string_f(vars, "audio_source_app", audio.audio_source_app);
  list_string_f(vars, "audio_exclude_apps", audio.audio_exclude_apps);
  bool_f(vars, "owner_mic", audio.owner_mic);
  string_f(vars, "mic_device", audio.mic_device);
}

void apply_input(option_map_t& vars) {
  map_int_int_f(vars, "keybindings", input.keybindings);
  bool_f(vars, "key_rightalt_to_key_win", input.key_rightalt_to_key_win);
  if (input.key_rightalt_to_key_win) {
    input.keybindings.emplace(0xA5, 0x5B); // right Alt to the left Windows key
  }

  int back_button_timeout = static_cast<int>(input.back_button_timeout.count());
  int_f(vars, "back_button_timeout", back_button_timeout);
  input.back_button_timeout = std::chrono::milliseconds{back_button_timeout};

  double frequency = 0;
  double_f(vars, "key_repeat_frequency", frequency);
  if (frequency > 0 && std::isfinite(frequency)) {
    input.key_repeat_period = std::chrono::duration<double>{1 / frequency};
  }
  int_ms_at_least_zero(vars, "key_repeat_delay", input.key_repeat_delay);

  string_restricted_f(vars, "gamepad_driver", input.gamepad_driver,
                      {"all", "morrowdeck", "vigembus", "none"});
  string_restricted_f(vars, "gamepad", input.gamepad, get_supported_gamepad_options());
  bool_f(vars, "ds4_back_as_touchpad_click", input.ds4_back_as_touchpad_click);
  bool_f(vars, "motion_as_ds4", input.motion_as_ds4);
  bool_f(vars, "touchpad_as_ds4", input.touchpad_as_ds4);
  bool_f(vars, "morrowdeck_randomize_mac", input.morrowdeck_randomize_mac);

  bool_f(vars, "mouse", input.mouse);
  bool_f(vars, "keyboard", input.keyboard);
  bool_f(vars, "controller", input.controller);

  bool_f(vars, "always_send_scancodes", input.always_send_scancodes);
  bool_f(vars, "high_resolution_scrolling", input.high_resolution_scrolling);
  bool_f(vars, "native_pen_touch", input.native_pen_touch);

  std::string kbm_map;
  string_f(vars, "kbm_gamepad_map", kbm_map);
  auto profile = kbm_gamepad::parse_profile(kbm_map);
  for (const auto& text : profile.warnings) {
    TF_LOG(warning) << "kbm_gamepad_map: " << text;
  }
  input.kbm_gamepad = profile.map;

  bool_f(vars, "host_priority", input.host_priority);
  int_between_f(vars, "host_priority_hold_ms", input.host_priority_hold_ms, {1, 5000});
}

void apply_webrtc(option_map_t& vars) {
  int_between_f(vars, "webrtc_port", webrtc.webrtc_port, {0, 65535});
  string_restricted_f(vars, "webrtc_allowed", webrtc.webrtc_allowed, {"pc", "lan", "wan"});
  int_between_f(vars, "webrtc_max_viewers", webrtc.webrtc_max_viewers, {0, 16});
  int_between_f(vars, "webrtc_max_width", webrtc.webrtc_max_width, {320, 7680});
  int_between_f(vars, "webrtc_max_height", webrtc.webrtc_max_height, {180, 4320});
  int_between_f(vars, "webrtc_fps", webrtc.webrtc_fps, {10, 240});

  int_between_f(vars, "webrtc_bitrate_kbps", webrtc.webrtc_bitrate_kbps, {500, 100000});
  int_between_f(vars, "webrtc_bitrate_min_kbps", webrtc.webrtc_bitrate_min_kbps, {300, 100000});
  if (webrtc.webrtc_bitrate_min_kbps > webrtc.webrtc_bitrate_kbps) {
    TF_LOG(warning) << "webrtc_bitrate_min_kbps is above webrtc_bitrate_kbps; using "
                    << webrtc.webrtc_bitrate_kbps << " kbps for both";
    webrtc.webrtc_bitrate_min_kbps = webrtc.webrtc_bitrate_kbps;
  }

  int_between_f(vars, "webrtc_udp_port_min", webrtc.webrtc_udp_port_min, {1024, 65535});
  int_between_f(vars, "webrtc_udp_port_max", webrtc.webrtc_udp_port_max, {1024, 65535});
  if (webrtc.webrtc_udp_port_max < webrtc.webrtc_udp_port_min) {
    TF_LOG(warning) << "webrtc_udp_port_min is above webrtc_udp_port_max; swapping them";
    std::swap(webrtc.webrtc_udp_port_min, webrtc.webrtc_udp_port_max);
  }

  string_f(vars, "webrtc_bind_address", webrtc.webrtc_bind_address);
  string_f(vars, "webrtc_stun_servers", webrtc.webrtc_stun_servers);
  string_f(vars, "webrtc_turn_url", webrtc.webrtc_turn_url);
  string_f(vars, "webrtc_turn_username", webrtc.webrtc_turn_username);
  string_f(vars, "webrtc_turn_credential", webrtc.webrtc_turn_credential);
  string_f(vars, "webrtc_turn_secret", webrtc.webrtc_turn_secret);
  string_restricted_f(vars, "webrtc_trusted_proxy", webrtc.webrtc_trusted_proxy,
                      {"auto", "none", "funnel", "link"});
  string_f(vars, "link_server_url", webrtc.link_server_url);
  path_f(vars, "link_host_key", webrtc.link_host_key);
  bool_f(vars, "webtransport", webrtc.webtransport);
  int_between_f(vars, "webtransport_port", webrtc.webtransport_port, {0, 65535});
  bool_f(vars, "hosting_enabled", webrtc.hosting_enabled);
  string_f(vars, "share_default_source", webrtc.share_default_source);

  int_between_f(vars, "idle_kick_minutes", webrtc.idle_kick_minutes, {0, 1440});
  if (webrtc.idle_kick_minutes >= 1 && webrtc.idle_kick_minutes <= 4) {
    webrtc.idle_kick_minutes = 5;
  }

  list_string_f(vars, "approved_apps", webrtc.approved_apps);
  int_between_f(vars, "webrtc_max_encoder_sessions", webrtc.webrtc_max_encoder_sessions, {0, 64});
  int_between_f(vars, "webrtc_temporal_layers", webrtc.webrtc_temporal_layers, {1, 4});
  bool_f(vars, "webrtc_adaptive_bitrate", webrtc.webrtc_adaptive_bitrate);

  // Empty means none configured, so an absent option must not become the data folder.
  for (auto [name, field] : {std::pair{"webrtc_cert", &webrtc.webrtc_cert},
                             std::pair{"webrtc_pkey", &webrtc.webrtc_pkey}}) {
    field->clear();
    if (vars.contains(std::string_view{name})) {
      path_f(vars, name, *field);
    }
  }
}

void apply_rewind_and_stream(option_map_t& vars) {
  std::string seconds;
  string_restricted_f(vars, "rewind_seconds", seconds, {"0", "30", "60", "120"});
  if (!seconds.empty()) {
    rewind.rewind_seconds = parse_config_integer(seconds);
  }
  string_restricted_f(vars, "rewind_before_join", rewind.rewind_before_join,
                      {"none", "friends", "everyone"});
  string_restricted_f(vars, "rewind_clips", rewind.rewind_clips, {"ask", "friends", "off"});
  list_string_f(vars, "rewind_private_apps", rewind.rewind_private_apps);
  string_restricted_f(vars, "rewind_quality", rewind.rewind_quality,
                      {"standard", "1440p60", "2160p60", "high_fps", "max", "auto", "sharp"});
  whole_int_between_f(vars, "rewind_max_mb", rewind.rewind_max_mb, {0, 65536});
  whole_int_between_f(vars, "rewind_clip_max_seconds", rewind.rewind_clip_max_seconds, {10, 60});
  bool_f(vars, "rewind_save_local", rewind.rewind_save_local);
  string_f(vars, "rewind_clip_dir", rewind.rewind_clip_dir);
  bool_f(vars, "rewind_notice_seen", rewind.rewind_notice_seen);

  int_between_f(vars, "warp_overscan_percent", stream.warp_overscan_percent, {0, 20});
  string_restricted_f(vars, "stream_goal", stream.stream_goal,
                      {"performance", "balanced", "quality"});

  // Rewritten on every start: an absent or unlisted value gives 0.
  int guest_max_height = 0;
  int_f(vars, "stream_guest_max_height", guest_max_height);
  stream.stream_guest_max_height = is_guest_max_height(guest_max_height) ? guest_max_height : 0;
  int guest_max_fps = 0;
  int_f(vars, "stream_guest_max_fps", guest_max_fps);
  stream.stream_guest_max_fps = is_guest_max_fps(guest_max_fps) ? guest_max_fps : 0;

  bool_f(vars, "stream_remote_limit", stream.stream_remote_limit);
  int_between_f(vars, "stream_lan_ceiling_kbps", stream.stream_lan_ceiling_kbps, {1000, 1000000});
  int_between_f(vars, "stream_remote_ceiling_kbps", stream.stream_remote_ceiling_kbps,
                {1000, 1000000});

  string_restricted_f(vars, "coach_mode", stream.coach_mode, {"off", "point", "draw"});
  bool_f(vars, "coach_host_screen", stream.coach_host_screen);
  int ink_hold_ms = stream.coach_ink_hold_ms;
  int_f(vars, "coach_ink_hold_ms", ink_hold_ms);
  if (ink_hold_ms == 0 || ink_hold_ms == 2000 || ink_hold_ms == 4000 || ink_hold_ms == 8000) {
    stream.coach_ink_hold_ms = ink_hold_ms;
  }

  int_between_f(vars, "stream_upload_share_percent", stream.stream_upload_share_percent, {10, 90});
  int_between_f(vars, "stream_upload_reserve_kbps", stream.stream_upload_reserve_kbps, {0, 100000});
}

void apply_last(option_map_t& vars) {
  int port = brindlow.port;
  int_between_f(vars, "port", port, {1019, 65514});
  brindlow.port = static_cast<std::uint16_t>(port);
  // The local API's own origins, on the base port plus 1.
  auto api_port = std::to_string((port + 1) % 65536);
  brindlow.csrf_allowed_origins.push_back("https://localhost:" + api_port);
  brindlow.csrf_allowed_origins.push_back("https://127.0.0.1:" + api_port);
  brindlow.csrf_allowed_origins.push_back("https://[::1]:" + api_port);

  bool upnp = false;
  bool_f(vars, "upnp", upnp);
  if (upnp) {
    brindlow.flags.flip(flag::upnp);
  }

  string_restricted_f(vars, "locale", brindlow.locale,
                      {"bg", "cs", "de", "en", "en_GB", "en_US", "es",    "fr",
                       "hu", "it", "ja", "ko", "pl",    "pt",    "pt_BR", "ru",
                       "sv", "tr", "uk", "vi", "zh",    "zh_TW"});

  min_log_level_f(vars, brindlow.min_log_level);
}

} // namespace

void apply_options(option_map_t& vars) {
  apply_general(vars);
  apply_video(vars);
  apply_display(vars);
  apply_audio(vars);
  apply_input(vars);
  apply_webrtc(vars);
  apply_rewind_and_stream(vars);
  apply_last(vars);
}

} // namespace config
