#include "player/command_line.h"

#include "logging/logging.h"
#include "player/picture.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <algorithm>
#include <array>
#include <limits>

namespace player {
namespace {

// Options whose next argument is their value: the filter removes both together.
constexpr std::array<std::string_view, 17> valued_options{
    "--host",       "--https-port", "--http-port", "--app",  "--identity-dir", "--server-cert",
    "--name",       "--codec",      "--view",      "--goal", "--quality",      "--tier",
    "--resolution", "--fps",        "--bitrate",   "--link", "--path"};

// Removed for a player that gave no capabilities: an older player doesn't know them.
constexpr std::array<std::string_view, 7> newer_options{
    "--goal", "--mic", "--link", "--path", "--yuv444", "--no-yuv444", "--no-hdr"};

constexpr std::array<std::string_view, 5> mark_modes{"off", "point", "draw", "clear", "ask"};

template <class List> bool holds(const List& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::optional<std::uint32_t> tier_of(const std::string& resolution) {
  if (resolution == "native") {
    return 2160;
  }
  const auto height = shell::parse_u32(resolution);
  if (height && (*height == 720 || *height == 1080 || *height == 1440 || *height == 2160)) {
    return height;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> rate_of(const std::string& rate, std::uint32_t native_fps) {
  if (rate == "native") {
    return native_fps == 0 ? std::nullopt : std::optional{native_fps};
  }
  const auto fps = shell::parse_u32(rate);
  if (fps && *fps >= 1 && *fps <= 65534) {
    return fps;
  }
  return std::nullopt;
}

std::vector<std::string> full_list(const CommandLineInputs& in) {
  const auto& prefs = in.prefs;
  std::vector<std::string> list{"stream",
                                "--host",
                                in.address,
                                "--https-port",
                                std::to_string(in.https_port),
                                "--http-port",
                                std::to_string(in.http_port),
                                "--app",
                                in.app,
                                "--identity-dir",
                                in.identity_dir.string(),
                                "--server-cert",
                                in.server_cert.string(),
                                "--name",
                                in.host_name,
                                "--codec",
                                prefs.codec,
                                prefs.fullscreen ? "--fullscreen" : "--windowed",
                                "--view",
                                normalize_view(prefs.view),
                                "--control-stdin",
                                "--goal",
                                normalize_goal(prefs.goal)};

  const auto tier = tier_of(prefs.resolution);
  const auto rate = rate_of(prefs.rate, in.native_fps);
  const auto bitrate = prefs.bitrate_kbps == 0 ? std::nullopt : std::optional{prefs.bitrate_kbps};
  list.insert(list.end(), {"--quality", tier || rate || bitrate ? "fixed" : "auto"});
  if (tier) {
    list.insert(list.end(), {"--tier", std::to_string(*tier)});
  }
  if (rate) {
    list.insert(list.end(), {"--fps", std::to_string(*rate)});
  }
  if (bitrate) {
    list.insert(list.end(), {"--bitrate", std::to_string(*bitrate)});
  }

  if (prefs.colour == "444") {
    list.emplace_back("--yuv444");
  } else if (prefs.colour == "420") {
    list.emplace_back("--no-yuv444");
  }
  if (prefs.hdr == "off") {
    list.emplace_back("--no-hdr");
  }
  if (prefs.stats) {
    list.emplace_back("--overlay");
  }
  list.emplace_back("--stats");
  if (prefs.mic && in.host_offers_mic) {
    list.emplace_back("--mic");
  }
  return list;
}

std::vector<std::string> filtered(const std::vector<std::string>& list,
                                  const std::optional<Capabilities>& caps) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& argument = list[i];
    if (!argument.starts_with("--")) {
      kept.push_back(argument);
      continue;
    }
    const bool valued = holds(valued_options, argument) && i + 1 < list.size();
    // The value goes with its option, kept or removed, whatever it looks like.
    const std::optional<std::string> value = valued ? std::optional{list[++i]} : std::nullopt;
    const bool accepted = caps ? holds(caps->options, argument) : !holds(newer_options, argument);
    if (!accepted) {
      continue;
    }
    if (argument == "--goal" && value) {
      if (!caps || caps->goals.empty() || holds(caps->goals, *value)) {
        kept.insert(kept.end(), {argument, *value});
      } else if (caps->default_goal) {
        kept.insert(kept.end(), {argument, *caps->default_goal});
      }
      continue;
    }
    if (argument == "--view" && value && *value == "auto" &&
        !(caps && holds(caps->stdin_commands, "view toggle"))) {
      continue;
    }
    if (argument == "--mic" && !Capabilities::has_mic(caps)) {
      continue;
    }
    kept.push_back(argument);
    if (value) {
      kept.push_back(*value);
    }
  }
  return kept;
}

bool can_edit_clips(const std::optional<Capabilities>& caps) {
  if (!caps) {
    return false;
  }
  const bool finishes = std::any_of(caps->stdin_commands.begin(), caps->stdin_commands.end(),
                                    [](const std::string& line) {
                                      return line == "clip done" || line.starts_with("clip done ");
                                    });
  return (holds(caps->caps, "clip_edit") || holds(caps->tools, "clip_edit")) &&
         holds(caps->options, "--clip-editor") && finishes;
}

bool can_show_marks(const std::optional<Capabilities>& caps) {
  if (!caps || !holds(caps->caps, "coach")) {
    return false;
  }
  return std::all_of(mark_modes.begin(), mark_modes.end(), [&](std::string_view mode) {
    return holds(caps->stdin_commands, "marks " + std::string{mode});
  });
}

std::string mic_notice(const CommandLineInputs& in) {
  if (in.classic) {
    return "Update Kestrove to talk through your microphone. This stream plays without it.";
  }
  if (in.prefs.choice == "kestrove" && Capabilities::has_mic(in.classic_capabilities)) {
    return "Kestrove Player (new) can't send your microphone yet, so this stream plays without "
           "it. To talk, choose Auto or Classic in Settings → Client → Player.";
  }
  return "Kestrove Player can't send your microphone yet. This stream plays without it.";
}

} // namespace

CommandLine build_command_line(const CommandLineInputs& inputs) {
  const auto& caps = inputs.capabilities;
  const auto list = full_list(inputs);
  CommandLine line;
  if (holds(list, "--mic") && !Capabilities::has_mic(caps)) {
    line.mic_notice = mic_notice(inputs);
  }
  line.arguments = filtered(list, caps);
  line.flags.clip_editor = can_edit_clips(caps);
  if (line.flags.clip_editor) {
    line.arguments.emplace_back("--clip-editor");
  }
  line.flags.marks = can_show_marks(caps);
  line.flags.own_inputs = can_switch_inputs(caps);
  line.flags.live_quality = caps && holds(caps->stdin_commands, "prefs quality");
  return line;
}

void tell_mic_notice(const webshell::App& app, const CommandLineInputs& inputs,
                     const std::string& notice) {
  const std::string player = inputs.classic ? "the classic player" : "Kestrove Player";
  logging::Logger{"session"}.info("session " + inputs.entry + ": " + player +
                                  " plays without the microphone (" + notice + ")");
  if (const auto shell = app.state<shell::Shell>()) {
    shell->add_toast(notice, "info");
  }
}

} // namespace player

namespace session {

bool has_stats_option(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), "--stats") != arguments.end();
}

} // namespace session
