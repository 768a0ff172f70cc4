// What the configuration view knows of each option: the group it belongs to in the
// configuration file's order, and its kind (flag, number, choice or text). Options the
// table does not know are shown as text in "Other", so nothing the route returns is hidden.

const flag = { kind: "flag" };
const number = { kind: "number" };
const text = { kind: "text" };
const choice = (...choices) => ({ kind: "choice", choices });

const table = [
  ["General", {
    locale: choice("en", "de", "fr", "es", "it", "ja", "pt", "ru", "sv", "zh"),
    brindlow_name: text, min_log_level: choice("verbose", "debug", "info", "warning", "error", "fatal", "none"),
    system_tray: flag, log_path: text, file_state: text, credentials_file: text, global_prep_cmd: text,
    hosting_enabled: flag, notify_pre_releases: flag,
  }],
  ["Network", {
    address_family: choice("ipv4", "both"), bind_address: text, port: number, upnp: flag,
    origin_web_ui_allowed: choice("pc", "lan", "wan"), csrf_allowed_origins: text, external_ip: text,
    pkey: text, cert: text, lan_encryption_mode: choice("0", "1", "2"), wan_encryption_mode: choice("0", "1", "2"),
    packetsize: number, fec_percentage: number, idle_kick_minutes: number,
  }],
  ["Apps", { file_apps: text, approved_apps: text }],
  ["Audio", {
    audio_sink: text, virtual_sink: text, stream_audio: flag, external_audio: flag,
    audio_source: choice("host", "app", "none"), audio_source_app: text, audio_exclude_apps: text,
    owner_mic: flag, mic_device: text,
  }],
  ["Input", {
    keybindings: text, key_rightalt_to_key_win: flag, back_button_timeout: number, key_repeat_delay: number,
    key_repeat_frequency: number, gamepad_driver: text, gamepad: text, ds4_back_as_touchpad_click: flag,
    motion_as_ds4: flag, touchpad_as_ds4: flag, morrowdeck_randomize_mac: flag, mouse: flag, keyboard: flag,
    controller: flag, always_send_scancodes: flag, high_resolution_scrolling: flag, native_pen_touch: flag,
    kbm_gamepad_map: text, host_priority: flag, host_priority_hold_ms: number,
  }],
  ["Display", {
    dd_configuration_option: choice("disabled", "verify_only", "ensure_active", "ensure_primary", "ensure_only_display"),
    dd_resolution_option: choice("disabled", "auto", "manual"), dd_manual_resolution: text,
    dd_refresh_rate_option: choice("disabled", "auto", "manual"), dd_manual_refresh_rate: text,
    dd_hdr_option: choice("disabled", "auto"), dd_config_revert_on_disconnect: flag, dd_mode_remapping: text,
    dd_wa_hdr_toggle_delay: number, virtual_display: text, virtual_display_driver: text,
    adapter_name: text, output_name: text, warp_overscan_percent: number,
  }],
  ["Video", {
    capture: text, encoder: text, qp: number, min_threads: number, hevc_mode: choice("0", "1", "2", "3"),
    av1_mode: choice("0", "1", "2", "3"), max_bitrate: number, minimum_fps_target: number,
    fp16_sdr_gamma_encoded: flag, sw_preset: choice("ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"),
    sw_tune: choice("film", "animation", "grain", "stillimage", "fastdecode", "zerolatency"),
    vt_coder: choice("auto", "cabac", "cavlc"), vt_software: choice("auto", "disabled", "allowed", "forced"),
    vt_realtime: flag,
  }],
  ["Streaming limits", {
    stream_goal: text, stream_guest_max_height: number, stream_guest_max_fps: number, stream_remote_limit: flag,
    stream_lan_ceiling_kbps: number, stream_remote_ceiling_kbps: number, stream_upload_share_percent: number,
    stream_upload_reserve_kbps: number,
  }],
  ["Browser streaming", {
    webrtc_port: number, webrtc_allowed: text, webrtc_max_viewers: number, webrtc_max_width: number,
    webrtc_max_height: number, webrtc_fps: number, webrtc_bitrate_kbps: number, webrtc_bitrate_min_kbps: number,
    webrtc_udp_port_min: number, webrtc_udp_port_max: number, webrtc_bind_address: text, webrtc_stun_servers: text,
    webrtc_turn_url: text, webrtc_turn_username: text, webrtc_turn_credential: { kind: "secret" },
    webrtc_turn_secret: { kind: "secret" }, webrtc_trusted_proxy: text, webrtc_max_encoder_sessions: number,
    webrtc_temporal_layers: number, webrtc_adaptive_bitrate: flag, webtransport: flag, webtransport_port: number,
    share_default_source: text, link_server_url: text, link_host_key: text,
  }],
  ["Replays", {
    rewind_seconds: text, rewind_before_join: text, rewind_clips: text, rewind_private_apps: text,
    rewind_quality: text, rewind_max_mb: number, rewind_clip_max_seconds: number, rewind_save_local: flag,
    rewind_clip_dir: text, rewind_notice_seen: flag,
  }],
  ["Coaching", { coach_mode: text, coach_host_screen: flag, coach_ink_hold_ms: number }],
];

// Keys of the configuration reply that describe the engine, not options of the file.
export const reply_only = new Set(["status", "platform", "version", "app_owns_tray", "instance_id"]);

// Encoder families each have many options of their own; they group by their prefix.
const prefix_groups = [["nvenc_", "Video"], ["qsv_", "Video"], ["amd_", "Video"], ["vaapi_", "Video"], ["vk_", "Video"]];

export function describe(name) {
  for (const [group, options] of table) {
    if (Object.hasOwn(options, name)) return { group, ...options[name] };
  }
  for (const [prefix, group] of prefix_groups) {
    if (name.startsWith(prefix)) return { group, kind: "text" };
  }
  return { group: "Other", kind: "text" };
}

const flag_words = new Set(["true", "false", "enabled", "disabled", "on", "off", "yes", "no", "1", "0"]);

// The kind a value is shown with: the table's, unless the stored value does not fit it
// (a flag stored as a word outside the usual ones stays editable as text).
export function kind_of(name, value) {
  const d = describe(name);
  const v = String(value ?? "");
  if (d.kind === "flag" && v !== "" && !flag_words.has(v.toLowerCase())) return "text";
  if (d.kind === "number" && v !== "" && !/^-?\d+(\.\d+)?$/.test(v)) return "text";
  if (d.kind === "choice" && v !== "" && !d.choices.includes(v)) return "text";
  return d.kind;
}

const flag_pairs = [["true", "false"], ["enabled", "disabled"], ["on", "off"], ["yes", "no"], ["1", "0"]];

// A flag written back in the words the file already used for it.
export function flag_word(original, checked) {
  const v = String(original ?? "").toLowerCase();
  const pair = flag_pairs.find((p) => p.includes(v)) || flag_pairs[0];
  return checked ? pair[0] : pair[1];
}

export function is_true(value) {
  return ["true", "enabled", "on", "yes", "1"].includes(String(value).toLowerCase());
}

// The options of a configuration reply, in groups in the file's order, each group's
// options in the table's order and unknown ones after them by name.
export function group_options(reply) {
  const names = Object.keys(reply || {}).filter((n) => !reply_only.has(n));
  const groups = new Map(table.map(([group]) => [group, []]));
  groups.set("Other", []);
  for (const name of names) groups.get(describe(name).group).push(name);
  const order = (name) => {
    for (const [, options] of table) {
      const i = Object.keys(options).indexOf(name);
      if (i >= 0) return i;
    }
    return Number.MAX_SAFE_INTEGER;
  };
  const result = [];
  for (const [group, list] of groups) {
    if (!list.length) continue;
    list.sort((a, b) => order(a) - order(b) || a.localeCompare(b));
    result.push({ group, options: list });
  }
  return result;
}

// Every known option that is not in the reply, for adding one.
export function known_options(reply) {
  const present = new Set(Object.keys(reply || {}));
  return table.flatMap(([, options]) => Object.keys(options)).filter((n) => !present.has(n)).sort();
}

// The option named in a refusal of the configuration route ("Option 'x' cannot be saved…").
export function refused_option(message) {
  const m = /^Option '([^']+)'/.exec(message || "");
  return m ? m[1] : null;
}
