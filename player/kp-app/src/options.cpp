#include "kp_app/options.h"

#include <array>
#include <charconv>
#include <limits>

#include "kp_app/features.h"
#include "kp_app/text.h"
#include "number_text.h"

namespace kestrove_player::options {

namespace {

using namespace features;

constexpr std::array<OptionRow, 39> option_rows{{
    {"help", "", meta},
    {"version", "", meta},
    {"host", "addr", base},
    {"https-port", "n", base},
    {"http-port", "n", base},
    {"app", "name", base},
    {"identity-dir", "dir", identity},
    {"server-cert", "pem", base},
    {"name", "name", base},
    {"resolution", "WxH", base},
    {"tier", "lines", base},
    {"width", "n", base},
    {"height", "n", base},
    {"fps", "n", base},
    {"bitrate", "kbps", base},
    {"codec", "codec", base},
    {"fullscreen", "", base},
    {"windowed", "", base},
    {"view", "mode", base},
    {"hdr", "", hdr},
    {"no-hdr", "", hdr},
    {"yuv444", "", yuv444},
    {"no-yuv444", "", yuv444},
    {"absolute-mouse", "", base},
    {"no-absolute-mouse", "", base},
    {"overlay", "", overlay},
    {"stats", "", base},
    {"quality", "mode", quality_budget},
    {"goal", "goal", quality_budget},
    {"auto-tuning", "", quality_budget},
    {"data-saver", "", quality_budget},
    {"control-stdin", "", base},
    {"present", "mode", base},
    {"latency-log", "csv", base},
    {"mic", "", microphone},
    {"mic-device", "name", microphone},
    {"mic-muted", "", microphone},
    {"status-json", "", base},
    {"clip-editor", "", rewind_clips},
}};

constexpr std::string_view help =
    "Kestrove Player 0.2.8\n"
    "\n"
    "Usage:\n"
    "  kestrove-player stream --host <addr> --identity-dir <dir> --server-cert <pem> [options]\n"
    "  kestrove-player identity --identity-dir <dir>\n"
    "  kestrove-player capabilities    Print what this Player supports (JSON)\n"
    "\n"
    "Stream options:\n"
    "  --host <addr>            Host address (IPv4, IPv6 or DNS name)\n"
    "  --https-port <n>         Host HTTPS port (default 47984)\n"
    "  --http-port <n>          Host HTTP port (default 47989)\n"
    "  --app <name>             App to stream (default Desktop)\n"
    "  --identity-dir <dir>     Client identity: client.pem, client.key, uniqueid.txt\n"
    "                           (generated if absent)\n"
    "  --server-cert <pem>      Pinned host certificate (PEM)\n"
    "  --name <host name>       Host name shown in the window title\n"
    "  --resolution <WxH>       Top stream size (default: client screen/window, host aspect)\n"
    "  --tier <lines>           2160|1440|1080|720|540: top stream height, host aspect (fill: client aspect)\n"
    "  --width <n> --height <n> Same as --resolution\n"
    "  --fps <n>                Top frame rate (default: client display refresh, capped by host)\n"
    "  --bitrate <kbps>         Bitrate cap (default: none)\n"
    "  --codec <c>              auto|h264|hevc|av1 (default auto)\n"
    "  --quality <auto|fixed>   auto: follow the screen/window, ignore the four options above\n"
    "                           (default fixed: use them when given)\n"
    "  --data-saver             Cap at 1080 lines, 30 fps, 4000 kbps (unless the fixed choice is lower)\n"
    "  --goal <g>               performance|balanced|quality (default: the host's goal): with\n"
    "                           --auto-tuning, what to keep when the network cannot carry everything\n"
    "  --auto-tuning            Adapt size, frame rate and bitrate to this connection, the decoder and\n"
    "                           the host's network caps (default off: the screen or the options above\n"
    "                           at a fixed bitrate for that picture)\n"
    "  --fullscreen|--windowed  Window mode\n"
    "  --view <auto|fit|fill>   fit: whole host display; fill: the middle at the client aspect (the host\n"
    "                           crops); auto (default): fill when the host is 1.5x wider than the screen\n"
    "                           (32:9 on 16:9), else fit. Ctrl+Alt+Shift+F switches fit <-> fill\n"
    "  --hdr|--no-hdr           HDR streaming\n"
    "  --yuv444|--no-yuv444     YUV 4:4:4 if supported\n"
    "  --absolute-mouse|--no-absolute-mouse  Remote-desktop mouse mode\n"
    "  --overlay                Accepted; this Player has no performance overlay yet\n"
    "  --stats                  Emit a \"stats\" JSON event every second\n"
    "  --clip-editor            The app opens clips in its Clip editor (the clip card offers Edit)\n"
    "  --present <mode>         lowest|balanced|smooth (default balanced): lowest = no V-sync,\n"
    "                           newest frame wins; balanced = V-sync, newest frame wins;\n"
    "                           smooth = frame pacing\n"
    "  --latency-log <csv>      Write one line per displayed frame with its latency stages\n"
    "  --mic                    Send this computer's microphone to the host (owner sessions only)\n"
    "  --mic-device <name>      Input device for --mic (default: system default)\n"
    "  --mic-muted              Start --mic muted\n"
    "  --control-stdin          Read commands from stdin: quit, view fit|fill|toggle,\n"
    "                           prefs data-saver on|off, prefs max-fps <n>, prefs max-bitrate <kbps>,\n"
    "                           mic mute|unmute|on|off, marks off|point|draw|clear|ask\n"
    "\n"
    "Status: one JSON object per line on stdout. Exit codes: 0 ended, 1 internal,\n"
    "2 bad_args, 3 identity, 4 host_unreachable, 5 not_paired, 6 app_not_found,\n"
    "7 stream_start_failed, 8 connection_lost, 9 host_busy.\n";

const OptionRow* find_option(std::string_view name) {
  for (const OptionRow& row : option_rows)
    if (row.name == name) return &row;
  return nullptr;
}

// The option occurrences in command-line order.
class Raw {
public:
  void add(std::string_view name, std::optional<std::string> value) {
    entries_.push_back({std::string(name), std::move(value)});
  }
  std::string value(std::string_view name) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
      if (it->name == name) return it->value.value_or("");
    return {};
  }
  bool is_set(std::string_view name) const {
    for (const Entry& e : entries_)
      if (e.name == name) return true;
    return false;
  }

private:
  struct Entry {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Entry> entries_;
};

using number_text::all_digits;
using number_text::parse_signed32;
using number_text::parse_unsigned;

std::string invalid(std::string_view name, std::string_view value) {
  return "Invalid --" + std::string(name) + ": " + std::string(value);
}

std::optional<std::string> parse_port(const Raw& raw, std::string_view name,
                                      std::uint16_t& target) {
  if (!raw.is_set(name)) return std::nullopt;
  const std::string value = raw.value(name);
  const auto v = parse_unsigned<std::uint32_t>(value);
  if (!v || *v < 1 || *v > 65535) return invalid(name, value);
  target = static_cast<std::uint16_t>(*v);
  return std::nullopt;
}

std::optional<std::string> parse_positive(const Raw& raw, std::string_view name,
                                          std::int32_t& target) {
  if (!raw.is_set(name)) return std::nullopt;
  const std::string value = raw.value(name);
  const auto v = parse_signed32(value);
  if (!v || *v < 1) return invalid(name, value);
  target = *v;
  return std::nullopt;
}

std::optional<bool> toggle(const Raw& raw, std::string_view name) {
  if (raw.is_set("no-" + std::string(name))) return false;
  if (raw.is_set(name)) return true;
  return std::nullopt;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::optional<std::string> parse_stream(const Raw& raw, Options& o) {
  o.host = raw.value("host");
  o.identity_dir = raw.value("identity-dir");
  o.server_cert = raw.value("server-cert");
  if (o.host.empty() || o.identity_dir.empty() || o.server_cert.empty())
    return "stream requires --host, --identity-dir and --server-cert";
  if (raw.is_set("app")) o.app = raw.value("app");
  o.name = raw.is_set("name") ? raw.value("name") : o.host;
  if (auto e = parse_port(raw, "https-port", o.https_port)) return e;
  if (auto e = parse_port(raw, "http-port", o.http_port)) return e;
  if (auto e = parse_positive(raw, "width", o.width)) return e;
  if (auto e = parse_positive(raw, "height", o.height)) return e;
  if (auto e = parse_positive(raw, "fps", o.fps)) return e;
  if (o.fps >= 65535) return "Invalid --fps: " + raw.value("fps") + " (expected 1..65534)";
  if (auto e = parse_positive(raw, "bitrate", o.bitrate_kbps)) return e;
  if (raw.is_set("resolution")) {
    const std::string value = raw.value("resolution");
    const std::size_t x = value.find_first_of("xX");
    const std::string message = "Invalid --resolution: " + value + " (expected WxH)";
    if (x == std::string::npos) return message;
    const std::string_view w = std::string_view(value).substr(0, x);
    const std::string_view h = std::string_view(value).substr(x + 1);
    if (!all_digits(w) || !all_digits(h)) return message;
    const auto wv = parse_signed32(w), hv = parse_signed32(h);
    if (!wv || !hv || *wv < 1 || *hv < 1) return message;
    o.width = *wv;
    o.height = *hv;
  }
  if ((o.width == 0) != (o.height == 0)) return "--width and --height must be given together";
  if (raw.is_set("tier")) {
    const std::string value = raw.value("tier");
    const auto t = parse_signed32(value);
    if (!t || (*t != 2160 && *t != 1440 && *t != 1080 && *t != 720 && *t != 540))
      return "Invalid --tier: " + value + " (2160|1440|1080|720|540)";
    if (o.width != 0) return "--tier and --resolution are mutually exclusive";
    o.tier = *t;
  }
  if (raw.is_set("codec")) {
    const std::string value = raw.value("codec");
    const std::string lower = text::ascii_lower(value);
    if (lower != "auto" && lower != "h264" && lower != "hevc" && lower != "av1")
      return "Invalid --codec: " + value + " (auto|h264|hevc|av1)";
    o.codec = lower;
  }
  const bool fullscreen = raw.is_set("fullscreen"), windowed = raw.is_set("windowed");
  if (fullscreen && windowed) return "--fullscreen and --windowed are mutually exclusive";
  o.window_mode = fullscreen ? WindowMode::fullscreen
                  : windowed ? WindowMode::windowed
                             : WindowMode::default_mode;
  if (raw.is_set("view")) {
    const std::string value = raw.value("view");
    const std::string lower = text::ascii_lower(value);
    if (lower == "fit") o.view = View::fit;
    else if (lower == "fill") o.view = View::fill;
    else if (lower == "auto") o.view = View::automatic;
    else return "Invalid --view: " + value + " (auto|fit|fill)";
  }
  o.absolute_mouse = toggle(raw, "absolute-mouse");
  o.overlay = raw.is_set("overlay");
  o.clip_editor = raw.is_set("clip-editor");
  o.stats = raw.is_set("stats");
  o.control_stdin = raw.is_set("control-stdin");
  o.data_saver = raw.is_set("data-saver");
  if (raw.is_set("goal")) {
    const std::string value = raw.value("goal");
    o.goal_given = true;
    const auto g = parse_goal(text::ascii_lower(value));
    if (!g) return "Invalid --goal: " + value + " (performance|balanced|quality)";
    o.goal = *g;
  }
  o.auto_tuning = raw.is_set("auto-tuning");
  if (raw.is_set("present")) {
    const std::string value = raw.value("present");
    const auto p = parse_present(text::ascii_lower(value));
    if (!p) return "Invalid --present: " + value + " (lowest|balanced|smooth)";
    o.present = *p;
  }
  o.latency_log = raw.value("latency-log");
  o.mic = raw.is_set("mic");
  o.mic_muted = raw.is_set("mic-muted");
  o.mic_device = raw.value("mic-device");
  if ((!o.mic_device.empty() || o.mic_muted) && !o.mic)
    return "--mic-device and --mic-muted need --mic";
  if (raw.is_set("quality")) {
    const std::string value = raw.value("quality");
    const std::string lower = text::ascii_lower(value);
    if (lower == "auto") o.quality_auto = true;
    else if (lower == "fixed") o.quality_auto = false;
    else return "Invalid --quality: " + value + " (auto|fixed)";
  }
  if (o.quality_auto) o.width = o.height = o.fps = o.bitrate_kbps = o.tier = 0;
  return std::nullopt;
}

} // namespace

std::span<const OptionRow> option_table() { return option_rows; }

std::string_view help_text() { return help; }

std::optional<Goal> parse_goal(std::string_view text) {
  if (text == "performance") return Goal::performance;
  if (text == "balanced") return Goal::balanced;
  if (text == "quality") return Goal::quality;
  return std::nullopt;
}

std::optional<PresentMode> parse_present(std::string_view text) {
  if (text == "lowest") return PresentMode::lowest;
  if (text == "balanced") return PresentMode::balanced;
  if (text == "smooth") return PresentMode::smooth;
  return std::nullopt;
}

Outcome parse(const std::vector<std::string>& arguments) {
  Raw raw;
  std::vector<std::string> positionals;
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--") {
      positionals.insert(positionals.end(), arguments.begin() + static_cast<long>(i) + 1,
                         arguments.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      positionals.push_back(arg);
      continue;
    }
    const std::size_t dashes = arg.starts_with("--") ? 2 : 1;
    const std::string_view candidate = std::string_view(arg).substr(dashes);
    const std::size_t eq = candidate.find('=');
    const std::string_view name = candidate.substr(0, eq);
    std::optional<std::string> inline_value;
    if (eq != std::string_view::npos) inline_value = std::string(candidate.substr(eq + 1));
    const OptionRow* row = find_option(name);
    if (!row) {
      unknown.emplace_back(name);
      continue;
    }
    if (!row->value.empty()) {
      if (!inline_value) {
        if (i + 1 >= arguments.size()) return ParseError{"Missing value after '" + arg + "'."};
        inline_value = arguments[++i];
      }
      raw.add(name, std::move(inline_value));
    } else {
      if (inline_value)
        return ParseError{"Unexpected value after '" + arg.substr(0, dashes + name.size()) +
                          "'."};
      raw.add(name, std::nullopt);
    }
  }
  if (unknown.size() == 1) return ParseError{"Unknown option '" + unknown[0] + "'."};
  if (unknown.size() > 1) return ParseError{"Unknown options: " + join(unknown, ", ") + "."};
  if (raw.is_set("help")) return HelpRequested{};
  if (raw.is_set("version")) return VersionRequested{};
  Options o;
  if (positionals.empty()) return o;
  if (positionals.size() > 1)
    return ParseError{"Unexpected arguments: " +
                      join({positionals.begin() + 1, positionals.end()}, " ")};
  const std::string word = text::ascii_lower(positionals[0]);
  if (word == "identity") {
    o.command = Command::identity;
    o.identity_dir = raw.value("identity-dir");
    if (o.identity_dir.empty()) return ParseError{"identity requires --identity-dir"};
    return o;
  }
  if (word == "capabilities") {
    o.command = Command::capabilities;
    return o;
  }
  if (word != "stream") return ParseError{"Unknown command: " + positionals[0]};
  o.command = Command::stream;
  if (auto error = parse_stream(raw, o)) return ParseError{std::move(*error)};
  return o;
}

} // namespace kestrove_player::options
