// The configuration records and their defaults, built before main runs.
#include "config/config.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "config/config_internal.h"
#include "platform/common.h"
#include "platform/macos/host_name.h"
#include "platform/macos/input.h"

namespace config {

const std::string& appdata_text() {
  // Taken once: every default and every relative path refers to the same folder.
  static const std::string folder = platf::appdata().string();
  return folder;
}

option_map_t modified_config_settings;

// The default apps path is plain concatenation, like the other file defaults below.
static const std::string default_apps_path = appdata_text() + "/apps.json";

video_t video{
    .qp = 28,
    .hevc_mode = 0,
    .av1_mode = 0,
    .min_threads = 2,
    .sw_preset = "superfast",
    .sw_tune = "zerolatency",
    .svtav1_preset = 11,

    .nvenc_preset = 1,
    .nvenc_twopass = 1,
    .nvenc_vbv_increase = 0,
    .nvenc_weighted_prediction = false,
    .nvenc_spatial_aq = false,
    .nvenc_aq_strength = 0,
    .nvenc_temporal_aq = false,
    .nvenc_refs_per_frame = 0,
    .nvenc_tuning = 0,
    .nvenc_min_qp = false,
    .nvenc_min_qp_h264 = 19,
    .nvenc_min_qp_hevc = 23,
    .nvenc_min_qp_av1 = 23,
    .nvenc_h264_cavlc = false,
    .nvenc_split_encode = 1,
    .nvenc_realtime_hags = true,
    .nvenc_opengl_vulkan_on_dxgi = true,
    .nvenc_latency_over_power = true,

    .qsv_preset = 4,
    .qsv_coder = 0,
    .qsv_slow_hevc = false,

    .amd_usage_h264 = 1,
    .amd_usage_hevc = 1,
    .amd_usage_av1 = 2,
    .amd_rc_h264 = 3,
    .amd_rc_hevc = 1,
    .amd_rc_av1 = 1,
    .amd_enforce_hrd = 0,
    .amd_quality_h264 = 0,
    .amd_quality_hevc = 5,
    .amd_quality_av1 = 70,
    .amd_preanalysis = 0,
    .amd_vbaq = 1,
    .amd_max_au_size = std::nullopt,
    .amd_coder = 0,

    .vt_allow_software = 0,
    .vt_force_software = 0,
    .vt_realtime = 1,
    .vt_coder = -1,

    .vaapi_blbrc = 0,
    .vaapi_quality = 0,
    .vaapi_rc_mode = 0,
    .vaapi_rc = {},
    .vaapi_strict_rc_buffer = false,

    .vk_tune = 2,
    .vk_rc_mode = 2,
    .vk_quality = 2,

    .capture = {},
    .fp16_sdr_gamma_encoded = false,
    .encoder = {},
    .adapter_name = {},
    .output_name = {},

    .dd =
        {
            .configuration_option = video_t::dd_t::config_option_e::disabled,
            .resolution_option = video_t::dd_t::resolution_option_e::automatic,
            .manual_resolution = {},
            .refresh_rate_option = video_t::dd_t::refresh_rate_option_e::automatic,
            .manual_refresh_rate = {},
            .hdr_option = video_t::dd_t::hdr_option_e::automatic,
            .config_revert_delay = std::chrono::milliseconds{3000},
            .config_revert_on_disconnect = false,
            .mode_remapping = {},
            .hdr_toggle_delay = std::chrono::milliseconds{0},
        },

    .max_bitrate = 0,
    .minimum_fps_target = 0,

    .vdisplay =
        {
            .mode = video_t::vdisplay_t::mode_e::headless,
            .driver = video_t::vdisplay_t::driver_e::automatic,
        },
};

audio_t audio{
    .audio_sink = {},
    .virtual_sink = {},
    .stream_audio = true,
    .install_steam_audio_drivers = true,
    .external_audio = false,
    .audio_source = "auto",
    .audio_source_app = {},
    .audio_exclude_apps = {"discord.exe", "discordptb.exe", "discordcanary.exe",
                           "tallowfen-app.exe", "tallowfen.exe"},
    .owner_mic = true,
    .mic_device = {},
};

stream_t stream{
    .ping_timeout = std::chrono::milliseconds{10000},
    .file_apps = default_apps_path,
    .fec_percentage = 20,
    .lan_encryption_mode = 0,
    .wan_encryption_mode = 1,
    .packetsize = 0,
    .warp_overscan_percent = 0,
    .stream_goal = "balanced",
    .stream_guest_max_height = 0,
    .stream_guest_max_fps = 0,
    .stream_remote_limit = false,
    .stream_lan_ceiling_kbps = 150000,
    .stream_remote_ceiling_kbps = 50000,
    .stream_upload_share_percent = 60,
    .stream_upload_reserve_kbps = 5000,
    .coach_mode = "draw",
    .coach_host_screen = true,
    .coach_ink_hold_ms = 4000,
};

nvhttp_t nvhttp{
    .origin_web_ui_allowed = "lan",
    .pkey = "credentials/cakey.pem",
    .cert = "credentials/cacert.pem",
    .brindlow_name = platf::get_host_name(),
    .file_state = "brindlow_state.json",
    .external_ip = {},
};

static input_t make_input() {
  input_t record{
      .keybindings = {},
      .back_button_timeout = std::chrono::milliseconds{-1},
      .key_repeat_delay = std::chrono::milliseconds{500},
      .key_repeat_period = std::chrono::duration<double>{1 / 24.9},
      .gamepad = "auto",
      .gamepad_driver = {},
      .ds4_back_as_touchpad_click = true,
      .motion_as_ds4 = true,
      .touchpad_as_ds4 = true,
      .morrowdeck_randomize_mac = true,
      .keyboard = true,
      .key_rightalt_to_key_win = false,
      .mouse = true,
      .controller = true,
      .always_send_scancodes = true,
      .high_resolution_scrolling = true,
      .native_pen_touch = true,
      .kbm_gamepad = kbm_gamepad::default_profile(),
      .host_priority = true,
      .host_priority_hold_ms = 1000,
  };
  record.keybindings.max_load_factor(1.0f);
  // Shift, Control and Alt to their left-hand keys (Windows virtual-key codes).
  record.keybindings.emplace(0x10, 0xA0);
  record.keybindings.emplace(0x11, 0xA2);
  record.keybindings.emplace(0x12, 0xA4);
  return record;
}

input_t input = make_input();

brindlow_t brindlow{
    .locale = "en",
    .min_log_level = 2,
    .flags = {},
    .credentials_file = {},
    .username = {},
    .password = {},
    .salt = {},
    .config_file = appdata_text() + "/brindlow.conf",
    .cmd = {},
    .port = 47989,
    .address_family = "ipv4",
    .bind_address = {},
    .log_file = appdata_text() + "/brindlow.log",
    .system_tray = true,
    .prep_cmds = {},
    .csrf_allowed_origins = {},
};

webrtc_t webrtc{
    .webrtc_port = 0,
    .webrtc_allowed = "lan",
    .webrtc_max_viewers = 8,
    .webrtc_max_width = 3840,
    .webrtc_max_height = 2160,
    .webrtc_fps = 60,
    .webrtc_bitrate_kbps = 100000,
    .webrtc_bitrate_min_kbps = 1500,
    .webrtc_udp_port_min = 48100,
    .webrtc_udp_port_max = 48199,
    .webrtc_bind_address = {},
    // Two large public providers' STUN services: a browser guest from outside the LAN needs a
    // server-reflexive candidate, and the network check needs a server that answers.
    .webrtc_stun_servers = "stun:stun.l.google.com:19302,stun:stun.cloudflare.com:3478",
    .webrtc_turn_url = {},
    .webrtc_turn_username = {},
    .webrtc_turn_credential = {},
    .webrtc_turn_secret = {},
    .webrtc_trusted_proxy = "auto",
    .link_server_url = {},
    .link_host_key = "link_host_key",
    .webtransport = false,
    .webtransport_port = 0,
    .hosting_enabled = true,
    .share_default_source = {},
    .idle_kick_minutes = 0,
    .approved_apps = {},
    .webrtc_max_encoder_sessions = 0,
    .webrtc_temporal_layers = 1,
    .webrtc_adaptive_bitrate = false,
    .webrtc_cert = {},
    .webrtc_pkey = {},
};

rewind_t rewind{
    .rewind_seconds = -1,
    .rewind_before_join = "friends",
    .rewind_clips = "ask",
    .rewind_private_apps = {"1Password.exe", "Bitwarden.exe", "KeePassXC.exe", "1Password",
                            "Bitwarden", "KeePassXC"},
    .rewind_quality = "standard",
    .rewind_max_mb = 0,
    .rewind_clip_max_seconds = 60,
    .rewind_save_local = false,
    .rewind_clip_dir = {},
    .rewind_notice_seen = false,
};

namespace {
std::mutex& rewind_mutex() {
  static std::mutex mutex;
  return mutex;
}
} // namespace

rewind_t rewind_snapshot() {
  std::lock_guard lg{rewind_mutex()};
  return rewind;
}

void set_rewind(rewind_t record) {
  std::lock_guard lg{rewind_mutex()};
  rewind = std::move(record);
}

namespace {
std::mutex& audio_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::mutex& coach_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::mutex& stream_limits_mutex() {
  static std::mutex mutex;
  return mutex;
}
} // namespace

audio_t audio_snapshot() {
  std::lock_guard lg{audio_mutex()};
  return audio;
}

bool owner_mic_enabled() {
  std::lock_guard lg{audio_mutex()};
  return audio.owner_mic;
}

void update_audio(const std::function<void(audio_t&)>& change) {
  std::lock_guard lg{audio_mutex()};
  change(audio);
}

coach_options_t coach_options() {
  std::lock_guard lg{coach_mutex()};
  return {stream.coach_mode, stream.coach_host_screen, stream.coach_ink_hold_ms};
}

void set_coach_options(coach_options_t options) {
  std::lock_guard lg{coach_mutex()};
  stream.coach_mode = std::move(options.mode);
  stream.coach_host_screen = options.host_screen;
  stream.coach_ink_hold_ms = options.ink_hold_ms;
}

stream_limits_t stream_limits() {
  std::lock_guard lg{stream_limits_mutex()};
  return {stream.stream_goal, stream.stream_guest_max_height, stream.stream_guest_max_fps};
}

void set_stream_goal(std::string goal) {
  std::lock_guard lg{stream_limits_mutex()};
  stream.stream_goal = std::move(goal);
}

void set_stream_guest_max_height(int height) {
  std::lock_guard lg{stream_limits_mutex()};
  stream.stream_guest_max_height = height;
}

void set_stream_guest_max_fps(int fps) {
  std::lock_guard lg{stream_limits_mutex()};
  stream.stream_guest_max_fps = fps;
}

const std::vector<std::string_view>& get_supported_gamepad_options() {
  static const std::vector<std::string_view> options = [] {
    // The names must outlive the platform's list, which is rebuilt on every call.
    static std::vector<std::string> names;
    for (const auto& gamepad : platf::supported_gamepads(nullptr)) {
      names.push_back(gamepad.name);
    }
    return std::vector<std::string_view>{names.begin(), names.end()};
  }();
  return options;
}

bool is_guest_max_height(int height) {
  return height == 0 || height == 720 || height == 1080 || height == 1440 || height == 2160;
}

bool is_guest_max_fps(int fps) {
  return fps == 0 || fps == 30 || fps == 60 || fps == 120 || fps == 144;
}

bool desktop_app_installed_in(std::string_view folder) {
  if (folder.empty()) {
    return false;
  }
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path{folder} / "Tallowfen.exe", ec);
}

bool desktop_app_owns_tray() {
  return desktop_app_installed_in({});
}

} // namespace config
