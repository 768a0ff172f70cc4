#include "player/control.h"

#include "logging/logging.h"
#include "session/record.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace player {
namespace {

bool holds(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A whole decimal number above 0 (no sign, blanks, infinity or NaN).
std::optional<double> positive_number(std::string_view text) {
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value) || value <= 0) {
    return std::nullopt;
  }
  return value;
}

} // namespace

std::optional<std::string> inputs_line(const std::optional<Capabilities>& capabilities,
                                       std::string_view input, bool on) {
  if (!can_switch_inputs(capabilities)) {
    return std::nullopt;
  }
  const std::string state = on ? "on" : "off";
  if (holds(capabilities->caps, "self_inputs")) {
    if (input == "gamepad" || input == "keyboard_mouse") {
      return "inputs " + std::string{input} + " " + state;
    }
    return std::nullopt;
  }
  if (input == "keyboard_mouse") {
    return "controls mouse-keys " + state;
  }
  if (input == "gamepad") {
    return "controls controller " + state;
  }
  return std::nullopt;
}

void send_quit(ControlSlot& slot) { slot.send_quit(); }

std::optional<double> parse_aspect(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto left = positive_number(text.substr(0, colon));
  const auto right = positive_number(text.substr(colon + 1));
  if (!left || !right) {
    return std::nullopt;
  }
  return *left / *right;
}

std::optional<std::string> auto_view(std::string_view source, std::string_view screen) {
  const auto source_ratio = parse_aspect(source);
  const auto screen_ratio = parse_aspect(screen);
  if (!source_ratio || !screen_ratio) {
    return std::nullopt;
  }
  // A host at least one and a half times wider than this screen fills it.
  return *source_ratio < *screen_ratio * 1.5 - 1e-9 ? "fit" : "fill";
}

std::optional<std::string> connect_set_view(const webshell::App& app, const std::string& view) {
  if (view != "auto" && view != "fit" && view != "fill") {
    return "View must be auto, fit or fill.";
  }
  const auto sessions = app.state<session::Sessions>();
  const auto session = sessions ? sessions->current() : nullptr;
  if (!session || session::connect_mode(*session) != "player") {
    return "You're not playing right now.";
  }
  const auto shown = session->status.with([](const session::ConnectStatus& card) { return card.view; });
  std::optional<std::string> wanted;
  if (view == "auto") {
    if (const auto aspects = session->aspects.get()) {
      wanted = auto_view(aspects->first, aspects->second);
    }
  } else {
    wanted = view;
  }
  if (wanted && shown != wanted) {
    // Tells the card's next "connected" line that this change was the app's own.
    session->pending_view.set(wanted);
    if (auto failure = session->control->write_line("view " + *wanted)) {
      session->pending_view.set(std::nullopt);
      return failure;
    }
  }
  if (const auto shell = app.state<shell::Shell>()) {
    if (const auto error = shell->set_host_prefs(view); !error.empty()) {
      logging::Logger{"session"}.warn("could not remember the view: " + error);
    }
  }
  session::set_view_choice(app, *session, view);
  return std::nullopt;
}

void connect_cancel(const webshell::App& app) {
  const auto sessions = app.state<session::Sessions>();
  const auto session = sessions ? sessions->current() : nullptr;
  if (!session) {
    shell::set_connection(app, nullptr);
    return;
  }
  session::finish(app, *session, std::nullopt);
  send_quit(*session->control);
  session::leave(app, *session);
}

} // namespace player
