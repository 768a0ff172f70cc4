#pragma once
// The engine's configuration: process-wide records built with their defaults before main,
// then overwritten once from the configuration file and the command line by config::parse.
// Everything else reads the fields directly, except those below that change while it runs.

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/kbm_profile.h"
#include "core/utility.h"

namespace config {

// One preparation command, run before an app (do) and after it (undo).
struct prep_cmd_t {
  prep_cmd_t() = default;
  prep_cmd_t(std::string do_cmd, std::string undo_cmd, bool elevated)
      : do_cmd{std::move(do_cmd)}, undo_cmd{std::move(undo_cmd)}, elevated{elevated} {}

  std::string do_cmd;
  std::string undo_cmd;
  bool elevated = false;
};

struct video_t {
  int qp;

  int hevc_mode;
  int av1_mode;

  int min_threads;
  std::string sw_preset;
  std::string sw_tune;
  std::optional<int> svtav1_preset; // follows sw_preset

  int nvenc_preset;
  int nvenc_twopass;
  int nvenc_vbv_increase;
  bool nvenc_weighted_prediction;
  bool nvenc_spatial_aq;
  int nvenc_aq_strength;
  bool nvenc_temporal_aq;
  int nvenc_refs_per_frame;
  int nvenc_tuning;
  bool nvenc_min_qp;
  int nvenc_min_qp_h264;
  int nvenc_min_qp_hevc;
  int nvenc_min_qp_av1;
  bool nvenc_h264_cavlc;
  int nvenc_split_encode;
  bool nvenc_realtime_hags;
  bool nvenc_opengl_vulkan_on_dxgi;
  bool nvenc_latency_over_power;

  std::optional<int> qsv_preset;
  std::optional<int> qsv_coder;
  bool qsv_slow_hevc;

  std::optional<int> amd_usage_h264;
  std::optional<int> amd_usage_hevc;
  std::optional<int> amd_usage_av1;
  std::optional<int> amd_rc_h264;
  std::optional<int> amd_rc_hevc;
  std::optional<int> amd_rc_av1;
  std::optional<int> amd_enforce_hrd;
  std::optional<int> amd_quality_h264;
  std::optional<int> amd_quality_hevc;
  std::optional<int> amd_quality_av1;
  std::optional<int> amd_preanalysis;
  std::optional<int> amd_vbaq;
  std::optional<int> amd_max_au_size;
  int amd_coder;

  int vt_allow_software;
  int vt_force_software;
  int vt_realtime;
  int vt_coder;

  std::optional<int> vaapi_blbrc;
  std::optional<int> vaapi_quality;
  std::optional<int> vaapi_rc_mode; // follows vaapi_rc
  std::string vaapi_rc;
  bool vaapi_strict_rc_buffer;

  int vk_tune;
  int vk_rc_mode;
  int vk_quality;

  std::string capture;
  bool fp16_sdr_gamma_encoded;
  std::string encoder;
  std::string adapter_name;
  std::string output_name;

  // Display-device options; the numeric values are compared by the displays subsystem.
  struct dd_t {
    enum class config_option_e : int {
      disabled = 0,
      verify_only = 1,
      ensure_active = 2,
      ensure_primary = 3,
      ensure_only_display = 4,
    };
    enum class resolution_option_e : int {
      disabled = 0,
      automatic = 1,
      manual = 2,
    };
    enum class refresh_rate_option_e : int {
      disabled = 0,
      automatic = 1,
      manual = 2,
    };
    enum class hdr_option_e : int {
      disabled = 0,
      automatic = 1,
    };

    struct mode_remapping_entry_t {
      std::string requested_resolution;
      std::string requested_fps;
      std::string final_resolution;
      std::string final_refresh_rate;
    };

    struct mode_remapping_t {
      std::vector<mode_remapping_entry_t> mixed;
      std::vector<mode_remapping_entry_t> resolution_only;
      std::vector<mode_remapping_entry_t> refresh_rate_only;
    };

    config_option_e configuration_option;
    resolution_option_e resolution_option;
    std::string manual_resolution;
    refresh_rate_option_e refresh_rate_option;
    std::string manual_refresh_rate;
    hdr_option_e hdr_option;
    std::chrono::milliseconds config_revert_delay;
    bool config_revert_on_disconnect;
    mode_remapping_t mode_remapping;
    std::chrono::milliseconds hdr_toggle_delay;
  } dd;

  int max_bitrate;
  double minimum_fps_target;

  struct vdisplay_t {
    enum class mode_e : int {
      off = 0,
      headless = 1,
      extend = 2,
      private_ = 3, // "private"
    };
    enum class driver_e : int {
      automatic = 0, // "auto"
      tallowfen = 1,
      sudovda = 2,
      mttvdd = 3,
    };

    mode_e mode;
    driver_e driver;
  } vdisplay;
};

struct audio_t {
  std::string audio_sink;
  std::string virtual_sink;
  bool stream_audio;
  bool install_steam_audio_drivers;
  bool external_audio;
  std::string audio_source;
  std::string audio_source_app;
  std::vector<std::string> audio_exclude_apps;
  bool owner_mic;
  std::string mic_device;
};

struct stream_t {
  std::chrono::milliseconds ping_timeout;

  std::string file_apps;

  int fec_percentage;

  int lan_encryption_mode;
  int wan_encryption_mode;

  int packetsize;

  int warp_overscan_percent;

  std::string stream_goal;
  int stream_guest_max_height;
  int stream_guest_max_fps;
  bool stream_remote_limit;
  int stream_lan_ceiling_kbps;
  int stream_remote_ceiling_kbps;
  int stream_upload_share_percent;
  int stream_upload_reserve_kbps;

  std::string coach_mode;
  bool coach_host_screen;
  int coach_ink_hold_ms;
};

struct nvhttp_t {
  std::string origin_web_ui_allowed;

  std::string pkey;
  std::string cert;

  std::string brindlow_name;
  std::string file_state;

  std::string external_ip;
};

struct input_t {
  std::unordered_map<int, int> keybindings;

  std::chrono::milliseconds back_button_timeout;
  std::chrono::milliseconds key_repeat_delay;
  std::chrono::duration<double> key_repeat_period;

  std::string gamepad;
  std::string gamepad_driver;
  bool ds4_back_as_touchpad_click;
  bool motion_as_ds4;
  bool touchpad_as_ds4;
  bool morrowdeck_randomize_mac;

  bool keyboard;
  bool key_rightalt_to_key_win;
  bool mouse;
  bool controller;

  bool always_send_scancodes;
  bool high_resolution_scrolling;
  bool native_pen_touch;

  kbm_gamepad::profile_t kbm_gamepad;

  bool host_priority;
  int host_priority_hold_ms;
};

namespace flag {
// Bits of brindlow_t::flags, toggled by the single-letter flags "0", "1", "2" and "p".
enum flag_e : std::size_t {
  pin_stdin = 0,                  // "0": the pairing PIN is read from standard input
  fresh_state = 1,                // "1": state files are neither loaded nor saved
  force_video_header_replace = 2, // "2": validated encoders lose one capability
  upnp = 3,                       // "p": ports are mapped over UPnP
  flag_size = 4,
};
} // namespace flag

struct brindlow_t {
  std::string locale;
  int min_log_level;
  std::bitset<flag::flag_size> flags;
  std::string credentials_file;

  std::string username;
  std::string password; // the salted hash, as the credentials file stores it
  std::string salt;

  std::string config_file;

  // The command requested on the command line; an empty name means none.
  struct cmd_t {
    std::string name;
    int argc = 0;
    char** argv = nullptr;
  } cmd;

  std::uint16_t port;
  std::string address_family;
  std::string bind_address;

  std::string log_file;
  bool system_tray;
  std::vector<prep_cmd_t> prep_cmds;

  std::vector<std::string> csrf_allowed_origins;
};

struct webrtc_t {
  int webrtc_port;
  std::string webrtc_allowed;
  int webrtc_max_viewers;
  int webrtc_max_width;
  int webrtc_max_height;
  int webrtc_fps;
  int webrtc_bitrate_kbps;
  int webrtc_bitrate_min_kbps;
  int webrtc_udp_port_min;
  int webrtc_udp_port_max;
  std::string webrtc_bind_address;
  std::string webrtc_stun_servers;
  std::string webrtc_turn_url;
  std::string webrtc_turn_username;
  std::string webrtc_turn_credential;
  std::string webrtc_turn_secret;
  std::string webrtc_trusted_proxy;
  std::string link_server_url;
  std::string link_host_key;
  bool webtransport;
  int webtransport_port;
  bool hosting_enabled;
  std::string share_default_source;
  int idle_kick_minutes;
  std::vector<std::string> approved_apps;
  int webrtc_max_encoder_sessions;
  int webrtc_temporal_layers;
  bool webrtc_adaptive_bitrate;
  std::string webrtc_cert;
  std::string webrtc_pkey;
};

struct rewind_t {
  int rewind_seconds; // -1 when not configured
  std::string rewind_before_join;
  std::string rewind_clips;
  std::vector<std::string> rewind_private_apps;
  std::string rewind_quality;
  int rewind_max_mb;
  int rewind_clip_max_seconds;
  bool rewind_save_local;
  std::string rewind_clip_dir;
  bool rewind_notice_seen;
};

// Option name to option text; lookups by string view need no temporary string.
using option_map_t =
    std::unordered_map<std::string, std::string, util::transparent_string_hash, std::equal_to<>>;

extern video_t video;
extern audio_t audio;
extern stream_t stream;
extern nvhttp_t nvhttp;
extern input_t input;
extern brindlow_t brindlow;
extern webrtc_t webrtc;
// Written directly only by the reader at start-up, before other threads run; later writers
// go through set_rewind and readers on other threads take rewind_snapshot.
extern rewind_t rewind;
// Every option the file or the command line set, as text; main logs it once and empties it.
extern option_map_t modified_config_settings;

// The rewind record may change while the engine runs (the host's settings), so threads take a
// copy under its lock and writers replace it whole.
rewind_t rewind_snapshot();
void set_rewind(rewind_t record);

// The audio choice (audio_source, audio_source_app, audio_exclude_apps, owner_mic,
// mic_device) changes while capture, audio and streaming threads read it: those fields are
// read through these, under the record's lock; the start-up reader alone writes them directly.
audio_t audio_snapshot();
bool owner_mic_enabled();
// Runs change on the record under its lock; it should touch only those fields.
void update_audio(const std::function<void(audio_t&)>& change);

// The coach's options in the stream record, which the local API rewrites while the coach
// service may read them.
struct coach_options_t {
  std::string mode;
  bool host_screen = true;
  int ink_hold_ms = 4000;
};
coach_options_t coach_options();
void set_coach_options(coach_options_t options);
// The upload budget's goal and the guests' picture and frame-rate caps of `stream` change
// while streams run (the local API sets them), so other threads read them through a copy
// taken under their lock and writers go through the setters.
struct stream_limits_t {
  std::string goal;
  int guest_max_height = 0;
  int guest_max_fps = 0;
};
stream_limits_t stream_limits();
void set_stream_goal(std::string goal);
void set_stream_guest_max_height(int height);
void set_stream_guest_max_fps(int fps);

// --- Command line and file -------------------------------------------------------------

// 0 to go on; 1 when "--help" printed the usage text; -1 when the command line or the
// configuration was rejected (the reason is on standard error).
int parse(int argc, char* argv[]);

// Applies the single-letter flags; -1 when any letter was unknown (the others still apply).
int apply_flags(std::string_view letters);

// Applies every option of the merged map, then the flags, and reports the names that no
// option consumed. 0, or -1 after a file system error (reported on standard error).
int apply_config(option_map_t&& vars);

// Logs each option as "config: 'name' = value" (secrets redacted); with record true also
// keeps it in modified_config_settings.
void log_config_settings(const option_map_t& vars, bool record);

// --- Text format -----------------------------------------------------------------------

bool endline(char c);
bool space_tab(char c);
bool whitespace(char c);

// Text between begin and end with every comment ("#" to the end of its line) removed.
std::string to_string(const char* begin, const char* end);

struct option_parse_result_t {
  const char* resume;
  std::optional<std::pair<std::string, std::string>> option;
};

// One option starting at begin; end is the end of the whole text.
option_parse_result_t parse_option(const char* begin, const char* end);

// The options of a configuration text; the first occurrence of a name wins.
option_map_t parse_config(std::string_view text);

// The configuration text with the option set: the first line of that name is replaced,
// later ones dropped, or the option is appended. nullopt when the name or the value would
// not stay one option on one line.
std::optional<std::string> set_config_option(std::string_view text, std::string_view name,
                                             std::string_view value);

// Rewrites the option in the configuration file. The in-memory records are not touched.
bool persist_config_option(std::string_view name, std::string_view value);

// --- Typed readers ----------------------------------------------------------------------
// Each takes the value of its name out of the map; an absent name leaves the target as is.

int parse_config_integer(std::string_view text);
bool to_bool(std::string value);

void string_f(option_map_t& vars, std::string_view name, std::string& input);
void string_restricted_f(option_map_t& vars, std::string_view name, std::string& input,
                         const std::vector<std::string_view>& allowed);
void path_f(option_map_t& vars, std::string_view name, std::string& input);
void int_f(option_map_t& vars, std::string_view name, int& input);
void int_f(option_map_t& vars, std::string_view name, std::optional<int>& input);
void int_between_f(option_map_t& vars, std::string_view name, int& input,
                   const std::pair<int, int>& range);
// Only a whole decimal number (optionally in double quotes) inside the range is taken; any
// other text is ignored, where int_between_f would read digits out of it.
void whole_int_between_f(option_map_t& vars, std::string_view name, int& input,
                         const std::pair<int, int>& range);
void bool_f(option_map_t& vars, std::string_view name, bool& input);
void bool_f(option_map_t& vars, std::string_view name, std::optional<int>& input);
void double_f(option_map_t& vars, std::string_view name, double& input);
void double_between_f(option_map_t& vars, std::string_view name, double& input,
                      const std::pair<double, double>& range);
void list_string_f(option_map_t& vars, std::string_view name, std::vector<std::string>& input);
void string_list_f(option_map_t& vars, std::string_view name, std::vector<std::string>& input);
void list_int_f(option_map_t& vars, std::string_view name, std::vector<int>& input);
void map_int_int_f(option_map_t& vars, std::string_view name, std::unordered_map<int, int>& input);
void list_prep_cmd_f(option_map_t& vars, std::string_view name, std::vector<prep_cmd_t>& input);

// Reads the value with a conversion function; a conversion that yields nothing leaves the
// target unchanged.
template <class T, class F>
void generic_f(option_map_t& vars, std::string_view name, T& input, F&& from_view) {
  auto it = vars.find(name);
  if (it == vars.end()) {
    return;
  }
  std::string value = std::move(it->second);
  vars.erase(it);
  if (std::optional<T> converted = from_view(value)) {
    input = std::move(*converted);
  }
}

// --- Word conversions of the option table -----------------------------------------------

namespace sw {
int svtav1_preset_from_view(std::string_view preset);
} // namespace sw

namespace vt {
int coder_from_view(std::string_view coder);
int allow_software_from_view(std::string_view software);
int force_software_from_view(std::string_view software);
int rt_from_view(std::string_view rt);
} // namespace vt

namespace nv {
int twopass_from_view(std::string_view preset);
int split_encode_from_view(std::string_view preset);
int tuning_from_view(std::string_view tuning);
std::string ffmpeg_preset_from_quality(int quality);
} // namespace nv

namespace qsv {
std::optional<int> preset_from_view(std::string_view preset);
std::optional<int> coder_from_view(std::string_view coder);
} // namespace qsv

namespace amd {
enum class usage_hevc_e : int {
  transcoding = 0,
  ultralowlatency = 1,
  lowlatency = 2,
  webcam = 3,
  lowlatency_high_quality = 5,
};
enum class usage_av1_e : int {
  transcoding = 0,
  lowlatency = 1,
  ultralowlatency = 2,
  webcam = 3,
  lowlatency_high_quality = 5,
};

int coder_from_view(std::string_view coder);
// An unrecognised word returns the current value.
std::optional<int> usage_from_view(std::string_view usage, const std::optional<int>& current,
                                   usage_hevc_e);
std::optional<int> usage_from_view(std::string_view usage, const std::optional<int>& current,
                                   usage_av1_e);
} // namespace amd

namespace vaapi {
enum class rc_e : int {
  cbr = 2,
  vbr = 4,
  cqp = 16,
  icq = 64,
  qvbr = 1024,
  avbr = 2048,
};
// An unrecognised word returns the current value.
std::optional<int> rc_from_view(std::string_view rc, const std::optional<int>& current);
} // namespace vaapi

namespace dd {
video_t::dd_t::config_option_e config_option_from_view(std::string_view value);
video_t::dd_t::resolution_option_e resolution_option_from_view(std::string_view value);
video_t::dd_t::refresh_rate_option_e refresh_rate_option_from_view(std::string_view value);
video_t::dd_t::hdr_option_e hdr_option_from_view(std::string_view value);
// Nothing when the text is not an object with the three remapping lists.
std::optional<video_t::dd_t::mode_remapping_t> mode_remapping_from_view(std::string_view value);
} // namespace dd

// The allowed values of the `gamepad` option, computed once.
const std::vector<std::string_view>& get_supported_gamepad_options();

// Guest stream limits that the configuration and the local API accept.
bool is_guest_max_height(int height);
bool is_guest_max_fps(int fps);

// True when the folder holds the desktop app.
bool desktop_app_installed_in(std::string_view folder);
bool desktop_app_owns_tray();

} // namespace config
