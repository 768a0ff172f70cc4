#include "player/run.h"

#include "core/child_process.h"
#include "core/wait_clock.h"
#include "line_reader.h"
#include "logging/logging.h"
#include "player/clip_handover.h"
#include "player/status.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>

namespace player {
namespace {

using nlohmann::json;
using clock = std::chrono::steady_clock;

// Longer status lines are skipped whole: no honest status line comes near it.
constexpr std::size_t line_bound = 1024 * 1024;
constexpr auto exit_wait = std::chrono::seconds(5);

// What the run learns from the lines, before any handler sees them.
struct Watch {
  bool connected = false;
  bool picture_seen = false;
  std::optional<clock::time_point> deadline;
  std::optional<std::string> last_error;
  std::optional<std::string> end_reason;
};

std::optional<std::string> text_member(const json& line, const char* key) {
  const auto it = line.find(key);
  if (it == line.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

void watch_pass(const RunContext& context, core::WaitClock& time, Watch& watch,
                const std::string& event, const json& line) {
  if (event == "error") {
    watch.last_error = text_member(line, "message");
  } else if (event == "ended") {
    watch.end_reason = text_member(line, "reason");
  } else if (event == "stats") {
    const auto fps = line.find("fps_rendered");
    if (fps != line.end() && fps->is_number() && fps->get<double>() > 0) {
      watch.picture_seen = true;
      watch.deadline.reset();
    }
  } else if (event == "connected") {
    watch.connected = true;
    if (!watch.picture_seen && !watch.deadline && context.picture_watch) {
      watch.deadline = time.now() + *context.picture_watch;
    }
  }
}

using Handler = void (*)(const RunContext&, const json&);

// The handler of `event` when its condition holds now, else nullptr.
Handler handler_for(const RunContext& context, const std::string& event) {
  if (event == "connected") {
    return on_connected;
  }
  if (event == "stats") {
    return session::connect_mode(*context.session) == "player" ? on_stats : nullptr;
  }
  if (event == "marks") {
    return context.marks ? on_marks : nullptr;
  }
  if (event == "inputs") {
    return context.own_inputs ? on_inputs : nullptr;
  }
  if (event == "input_rights") {
    return context.own_inputs ? on_input_rights : nullptr;
  }
  if (event == "mic") {
    return on_mic;
  }
  if (event == "prefs") {
    return on_prefs;
  }
  if (event == "quality_error") {
    return on_quality_error;
  }
  if (event == "clip") {
    return context.clip_editor ? on_clip : nullptr;
  }
  return nullptr;
}

void handle_line(const RunContext& context, core::WaitClock& time, Watch& watch,
                 const std::string& text) {
  const auto line = json::parse(text, nullptr, false);
  if (line.is_discarded() || !line.is_object()) {
    return;
  }
  const auto event = text_member(line, "event");
  if (!event) {
    return;
  }
  watch_pass(context, time, watch, *event, line);
  const auto handler = handler_for(context, *event);
  if (!handler) {
    return;
  }
  // A handler's failure costs its line only, never the run.
  try {
    handler(context, line);
  } catch (const std::exception& failure) {
    logging::Logger{"player"}.warn("player: the " + *event + " line failed: " + failure.what());
  } catch (...) {
    logging::Logger{"player"}.warn("player: the " + *event + " line failed");
  }
}

bool decoder_or_display_error(const std::optional<std::string>& last_error) {
  if (!last_error) {
    return false;
  }
  std::string lower = *last_error;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
  });
  static constexpr std::array<std::string_view, 8> words{
      "decod", "present", "render", "videotoolbox", "metal", "d3d11", "dxgi", "swap chain"};
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

BreakReason break_reason(const core::ExitStatus& status,
                         const std::optional<std::string>& last_error) {
  if (!status.exited_normally) {
    return BreakReason::stopped;
  }
  switch (status.code) {
  case 2:
    return BreakReason::start;
  case 3:
  case 4:
  case 5:
  case 6:
  case 9:
    return BreakReason::none;
  case 7:
    return decoder_or_display_error(last_error) ? BreakReason::decoder : BreakReason::start;
  case 8:
    return decoder_or_display_error(last_error) ? BreakReason::decoder : BreakReason::none;
  default:
    return BreakReason::stopped;
  }
}

Outcome judge(const core::ExitStatus& status, const Watch& watch) {
  if (status.success()) {
    std::string message = "Disconnected.";
    if (watch.end_reason == "connection_lost") {
      message = "The connection to the host was lost.";
    } else if (watch.end_reason == "host_ended") {
      message = "The host ended the session.";
    }
    return {OutcomeKind::normal, message, watch.connected, BreakReason::none};
  }
  return {watch.connected ? OutcomeKind::lost : OutcomeKind::failed,
          exit_message(status.exited_normally, static_cast<std::uint8_t>(status.code),
                       watch.last_error),
          watch.connected, break_reason(status, watch.last_error)};
}

} // namespace

Outcome run(RunContext context) {
  auto spawned = core::ChildProcess::spawn(
      context.program, context.arguments,
      core::SpawnOptions{core::Stdio::pipe, core::Stdio::pipe, core::Stdio::null});
  if (auto* error = std::get_if<std::string>(&spawned)) {
    return {OutcomeKind::failed, "Kestrove Player didn't start (" + *error + ").", false,
            BreakReason::stopped};
  }
  auto& child = std::get<core::ChildProcess>(spawned);
  const auto slot = context.session->control;
  slot->put(child.take_stdin());

  auto& time = context.clock != nullptr ? *context.clock : core::WaitClock::steady();
  Watch watch;
  {
    LineReader reader(child.take_stdout(), line_bound, time);
    std::string line;
    while (true) {
      const auto next = reader.next(line, watch.deadline);
      if (next == LineReader::Next::end) {
        break;
      }
      if (next == LineReader::Next::deadline) {
        child.kill();
        child.wait();
        slot->empty();
        return {OutcomeKind::lost, "Kestrove Player showed no picture.", watch.connected,
                BreakReason::no_picture};
      }
      handle_line(context, time, watch, line);
    }
  }

  const auto status = child.wait_until(time.now() + exit_wait, time);
  if (!status) {
    child.kill();
    child.wait();
    slot->empty();
    return {OutcomeKind::lost, "Kestrove Player stopped responding.", watch.connected,
            BreakReason::stopped};
  }
  slot->empty();
  return judge(*status, watch);
}

std::string exit_message(bool exited_normally, std::uint8_t code,
                         const std::optional<std::string>& last_error) {
  std::string text = "Kestrove Player stopped unexpectedly.";
  if (exited_normally) {
    switch (code) {
    case 2:
      text = "Kestrove Player was started wrongly (please update Kestrove).";
      break;
    case 3:
      text = "Kestrove Player couldn't load its identity.";
      break;
    case 4:
      text = "The host couldn't be reached directly.";
      break;
    case 5:
      text = "The host didn't recognise this computer, or its identity changed. Try connecting "
             "again.";
      break;
    case 6:
      text = "The host has nothing to stream.";
      break;
    case 7:
      text = "The stream couldn't start (video, ports or decoder).";
      break;
    case 8:
      text = "The connection to the host was lost.";
      break;
    case 9:
      text = "The host is already streaming something else.";
      break;
    default:
      break;
    }
  }
  if (last_error && !last_error->empty()) {
    text += " (" + *last_error + ")";
  }
  return text;
}

} // namespace player
