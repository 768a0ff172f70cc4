// The pill's seven commands. Each reads its arguments, then checks that the pill's own window
// called, then runs; the three that wait on the engine run as tasks.

#include "pill/commands.h"

#include "core/app_state.h"
#include "core/windows.h"
#include "engine/engine.h"
#include "hosting/actions.h"
#include "indicator/indicator.h"
#include "pill/geometry.h"
#include "pill/pill.h"
#include "pill/placement.h"
#include "webshell/display.h"
#include "webshell/runtime.h"

#include <nlohmann/json.hpp>

#include <map>
#include <utility>
#include <variant>
#include <vector>

namespace indicator {
namespace {

using nlohmann::json;

constexpr const char* open_live_hook =
    "window.tallowfen && window.tallowfen.openLive && window.tallowfen.openLive()";

enum class Arg { number, boolean };

struct Call {
  webshell::App app;
  json args;
  webshell::InvokeResponder responder;

  void answer(const json& value) const { responder.resolve(value.dump()); }
  void answer_null() const { responder.resolve("null"); }
  void fail(std::string text) const { responder.reject(std::move(text)); }
};

struct Command {
  bool task = false;
  std::vector<std::pair<const char*, Arg>> params;
  void (*body)(const Call&) = nullptr;
};

// The arguments by their keys, with the shell's texts for a missing or ill-typed one.
std::variant<json, std::string> read_args(const std::string& command, const Command& shape,
                                          const std::string& args_json) {
  const auto args = json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    return "invalid args for command `" + command + "`: expected an argument object, found " +
           (args.is_discarded() ? std::string{"nothing"} : std::string{args.type_name()});
  }
  json read = json::object();
  for (const auto& [key, type] : shape.params) {
    const auto it = args.find(key);
    if (it == args.end()) {
      return "command " + command + " missing required key " + key;
    }
    const bool fits = type == Arg::number ? it->is_number() : it->is_boolean();
    if (!fits) {
      return "invalid args `" + std::string{key} + "` for command `" + command +
             "`: invalid type: " + it->type_name() + ", expected " +
             (type == Arg::number ? "a number" : "a boolean");
    }
    read[key] = *it;
  }
  return read;
}

void indicator_state(const Call& call) {
  const auto view = view_json(call.app);
  if (const auto indicator = call.app.state<Indicator>()) {
    indicator->replace_view(view);
  }
  call.answer(view);
}

void indicator_layout(const Call& call) {
  auto layout =
      measured_layout(call.args.at("width").get<double>(), call.args.at("height").get<double>());
  if (auto* error = std::get_if<std::string>(&layout)) {
    call.fail(std::move(*error));
    return;
  }
  if (const auto indicator = call.app.state<Indicator>()) {
    indicator->set_layout(std::get<Layout>(layout));
  }
  if (const auto window = call.app.get_window(window_label)) {
    place_window(call.app, *window);
  }
  call.answer_null();
}

void indicator_drag(const Call& call) {
  const auto window = call.app.get_window(window_label);
  const auto indicator = call.app.state<Indicator>();
  if (!window || !indicator) {
    call.fail("No live status window");
    return;
  }
  indicator->dragging.store(true);
  if (auto error = window->start_dragging(); !error.empty()) {
    // No drag is under way, so no move may settle one.
    indicator->dragging.store(false);
    call.fail(std::move(error));
    return;
  }
  call.answer_null();
}

void indicator_open_people(const Call& call) {
  core::show_main_window(call.app);
  if (const auto main = call.app.get_window(core::main_label)) {
    main->eval(open_live_hook);
  }
  call.answer_null();
}

void indicator_stop_sharing(const Call& call) {
  host::stop_sharing(call.app);
  call.answer_null();
}

// One engine request of the coach overlay; the link's error text when it fails.
std::variant<json, std::string> coach_request(const webshell::App& app, const char* path,
                                              const json& body) {
  const auto state = app.state<core::AppState>();
  const auto link = state ? state->engine() : nullptr;
  if (!link) {
    return std::string{"The engine isn't running"};
  }
  auto answer = link->request("POST", path, &body);
  if (auto* error = std::get_if<engine::EngineError>(&answer)) {
    return std::move(error->message);
  }
  return std::get<json>(std::move(answer));
}

void indicator_clear_marks(const Call& call) {
  auto answer = coach_request(call.app, "/api/tallowfen/coach/clear", json::object());
  if (auto* error = std::get_if<std::string>(&answer)) {
    call.fail(std::move(*error));
    return;
  }
  call.answer_null();
}

void indicator_draw(const Call& call) {
  auto answer =
      coach_request(call.app, "/api/tallowfen/coach/draw", {{"on", call.args.at("on")}});
  if (auto* error = std::get_if<std::string>(&answer)) {
    call.fail(std::move(*error));
    return;
  }
  if (const auto indicator = call.app.state<Indicator>()) {
    indicator->set_drawing(std::get<json>(std::move(answer)));
  }
  refresh(call.app);
  call.answer_null();
}

const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> table = {
      {"indicator_state", {false, {}, indicator_state}},
      {"indicator_layout",
       {false, {{"width", Arg::number}, {"height", Arg::number}}, indicator_layout}},
      {"indicator_drag", {false, {}, indicator_drag}},
      {"indicator_open_people", {false, {}, indicator_open_people}},
      {"indicator_stop_sharing", {true, {}, indicator_stop_sharing}},
      {"indicator_clear_marks", {true, {}, indicator_clear_marks}},
      {"indicator_draw", {true, {{"on", Arg::boolean}}, indicator_draw}},
  };
  return table;
}

void run(const webshell::App& app, const std::string& name, const Command& command,
         const webshell::Invoke& call, const webshell::InvokeResponder& responder) {
  auto args = read_args(name, command, call.args_json);
  if (auto* error = std::get_if<std::string>(&args)) {
    responder.reject(std::move(*error));
    return;
  }
  if (auto refusal = only_indicator_window(call.label)) {
    responder.reject(std::move(*refusal));
    return;
  }
  command.body(Call{app, std::get<json>(std::move(args)), responder});
}

} // namespace

std::optional<std::string> only_indicator_window(std::string_view label) {
  if (label == window_label) {
    return std::nullopt;
  }
  return std::string{"Not allowed from this window"};
}

void invoke_handler(const webshell::App& app, webshell::Invoke call,
                    webshell::InvokeResponder responder) {
  const auto found = commands().find(call.command);
  if (found == commands().end()) {
    responder.reject(webshell::unknown_command(call.command));
    return;
  }
  if (!found->second.task) {
    run(app, found->first, found->second, call, responder);
    return;
  }
  // The task owns the call; nothing waits for it.
  webshell::runtime::spawn([app, name = found->first, command = found->second,
                            call = std::move(call), responder = std::move(responder)] {
    run(app, name, command, call, responder);
  });
}

} // namespace indicator
