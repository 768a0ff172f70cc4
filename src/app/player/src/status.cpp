#include "player/status.h"

#include "json_member.h"
#include "player/picture.h"
#include "player/route.h"
#include "player/status_text.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace player {
namespace {

using nlohmann::json;

std::optional<std::string> text_of(const json& value) {
  return value.is_string() ? std::optional<std::string>{value.get<std::string>()} : std::nullopt;
}

void toast(const RunContext& context, std::string text, std::string tone) {
  if (const auto shell = context.app.state<shell::Shell>()) {
    shell->add_toast(std::move(text), std::move(tone));
  }
}

// The picture these lines are read against: this host's own, or the one for every computer.
shell::Picture host_picture(const RunContext& context) {
  return session::prefs_for_host(context.app, context.session->request).default_picture();
}

// The readout texts of the card's picture block, when they are texts.
std::pair<std::optional<std::string>, std::optional<std::string>>
readout(const session::ConnectStatus& status) {
  return {text_of(member(status.picture, "now")), text_of(member(status.picture, "limited"))};
}

// How `line` answers the pending change, read under the change's lock; the finish takes that
// lock again, so it is released first.
std::optional<session::QualityAnswer>
answer_to_pending(session::Session& session, std::uint64_t generation, const json& line) {
  return session.quality_change.with([&](const std::optional<session::QualityChange>& change)
                                         -> std::optional<session::QualityAnswer> {
    return change ? session::quality_answer(*change, generation, line) : std::nullopt;
  });
}

// The request id of a change waiting for this run's reconnection (a replay).
std::optional<std::uint64_t> replay_request(session::Session& session, std::uint64_t generation) {
  return session.quality_change.with(
      [&](const std::optional<session::QualityChange>& change) -> std::optional<std::uint64_t> {
        if (change && !change->live && change->generation == generation) {
          return change->request_id;
        }
        return std::nullopt;
      });
}

bool quality_pending(session::Session& session) {
  return session.quality_change.with(
      [](const std::optional<session::QualityChange>& change) { return change.has_value(); });
}

} // namespace

void on_connected(const RunContext& context, const json& line) {
  auto& session = *context.session;
  const auto& app = context.app;

  // The browser view goes once the player shows the stream.
  auto label = session.browser_window.with(
      [](std::optional<std::string>& held) { return std::exchange(held, std::nullopt); });
  if (label) {
    app.run_on_main([app, label = std::move(*label)] {
      if (auto window = app.get_window(label)) {
        window->close();
      }
    });
  }

  session.codec.set(text_of(member(line, "codec")));
  auto picture = session::picture_json(session, app, std::nullopt, std::nullopt);

  const auto reported = text_of(member(line, "view")).value_or("fit");
  const auto old_pending = session.pending_view.with([&](std::optional<std::string>& pending) {
    auto old = pending;
    if (pending == reported) {
      pending.reset();
    }
    return old;
  });
  const auto message = "Connected via " + route_label(context.route);

  session::update_card(app, session, [&](session::ConnectStatus& status) {
    status.phase = "playing";
    status.message = message;
    status.mode = "player";
    status.player = context.classic;
    status.reason.reset();
    status.reason_code.reset();
    status.detail.reset();
    status.retry = false;
    status.retrying = false;
    if (!status.view_choice) {
      status.view_choice = normalize_view(context.host_prefs.view);
    }
    // A view the app didn't ask for is the user's own switch inside the player.
    if (status.view && *status.view != reported && old_pending != reported) {
      status.view_choice = reported;
    }
    status.view = reported;
    status.picture = std::move(picture);
  });

  if (const auto replayed = replay_request(session, context.generation)) {
    session::finish_quality_change(app, session, *replayed, std::nullopt);
  }
}

void on_stats(const RunContext& context, const json& line) {
  auto& session = *context.session;
  if (session::connect_mode(session) != "player") {
    return;
  }
  const auto& budget = member(line, "budget");
  const auto source = text_of(member(budget, "source_aspect"));
  const auto screen = text_of(member(budget, "screen_aspect"));
  if (source && screen) {
    session.aspects.set(std::pair{*source, *screen});
  }

  auto stats = stats_json(line);
  const auto now = now_text(stats, session.codec.get());
  const auto limits = session.picture_limits.get();
  const auto limited =
      limited_text(host_picture(context), limits.native_height, limits.native_fps, stats);
  const bool stats_on = session.stats_on.load();

  bool changed = false;
  const auto copy = session.status.with([&](session::ConnectStatus& status) {
    if (status.picture.is_object()) {
      const auto before = status.picture;
      status.picture["now"] = now ? json(*now) : json(nullptr);
      status.picture["limited"] = limited ? json(*limited) : json(nullptr);
      changed = status.picture != before;
    }
    if (stats_on) {
      status.stats = std::move(stats);
    }
    return status;
  });
  // Without the gauge, an unchanged readout is nothing new for the page.
  if (stats_on || changed) {
    session::report_if_current(context.app, session, copy);
  }
}

void on_marks(const RunContext& context, const json& line) {
  if (!context.marks) {
    return;
  }
  auto marks = marks_json(line);
  session::update_card(context.app, *context.session,
                       [&](session::ConnectStatus& status) { status.marks = std::move(marks); });
}

namespace {

// The card's own-inputs row, for a run that may switch the guest's inputs.
void set_inputs(const RunContext& context, json inputs) {
  if (!context.own_inputs) {
    return;
  }
  session::update_card(context.app, *context.session,
                       [&](session::ConnectStatus& status) { status.inputs = std::move(inputs); });
}

} // namespace

void on_inputs(const RunContext& context, const json& line) { set_inputs(context, inputs_json(line)); }

void on_input_rights(const RunContext& context, const json& line) {
  set_inputs(context, input_rights_json(line));
}

void on_mic(const RunContext& context, const json& line) {
  const auto& state = member(line, "state");
  if (state == "refused") {
    toast(context,
          context.host_name +
              " didn't accept your microphone. Turn on Settings \u2192 Host \u2192 Talk through "
              "this PC there.",
          "info");
  } else if (state == "unavailable") {
    toast(context,
          "Kestrove Player couldn't open your microphone. Check that Kestrove Player may use it "
          "in your system's privacy settings.",
          "info");
  }
}

void on_prefs(const RunContext& context, const json& line) {
  auto& session = *context.session;
  const auto& app = context.app;
  if (member(line, "native_quality") != true) {
    return;
  }
  const auto& request_id = member(line, "request_id");
  if (request_id.is_number_unsigned()) {
    if (auto answer = answer_to_pending(session, context.generation, line)) {
      session::finish_quality_change(app, session, request_id.get<std::uint64_t>(),
                                     std::move(answer->error));
    }
    return;
  }
  if (!request_id.is_null() || quality_pending(session)) {
    return;
  }

  // The player changed its quality itself, from its own toolbar.
  const auto applied = applied_picture(host_picture(context), line);
  if (std::holds_alternative<NotApplied>(applied)) {
    auto picture = session::picture_json(session, app, std::nullopt, std::nullopt);
    session::update_card(app, session, [&](session::ConnectStatus& status) {
      status.phase = "connecting";
      status.message = "Applying quality in the Player\u2026";
      status.quality_pending = true;
      status.quality_error = false;
      status.stats = nullptr;
      status.picture = std::move(picture);
    });
    return;
  }
  if (const auto* error = std::get_if<std::string>(&applied)) {
    toast(context, "Couldn't read the Player's quality choice: " + *error, "danger");
    return;
  }
  const auto& chosen = std::get<shell::Picture>(applied);
  const auto shell = app.state<shell::Shell>();
  const auto saved = shell ? shell->set_picture(session::picture_key(session.request), chosen)
                           : std::string{"the preferences aren't loaded"};
  if (!saved.empty()) {
    toast(context, "Player quality changed, but the choice couldn't be saved: " + saved, "danger");
    return;
  }
  session.committed_picture.set(chosen);
  const auto [now, limited] = session.status.with(readout);
  auto picture = session::picture_json(session, app, now, limited);
  session::update_card(app, session, [&](session::ConnectStatus& status) {
    status.quality_pending = false;
    status.quality_error = false;
    status.picture = std::move(picture);
  });
}

void on_quality_error(const RunContext& context, const json& line) {
  auto& session = *context.session;
  const auto& app = context.app;
  const auto& request_id = member(line, "request_id");
  if (request_id.is_number_unsigned()) {
    if (auto answer = answer_to_pending(session, context.generation, line)) {
      session::finish_quality_change(app, session, request_id.get<std::uint64_t>(),
                                     std::move(answer->error));
      return;
    }
  }
  if (line.is_object() && line.contains("request_id")) {
    return; // an answer to a request that is no longer pending
  }
  if (quality_pending(session)) {
    return;
  }
  const auto& message = member(line, "message");
  const auto error = message.is_string() ? message.get<std::string>() : "Quality change failed.";
  auto picture = session::picture_json(session, app, std::nullopt, std::nullopt);
  session::update_card(app, session, [&](session::ConnectStatus& status) {
    status.phase = "connecting";
    status.message = error;
    status.quality_pending = false;
    status.quality_error = true;
    status.stats = nullptr;
    status.marks = nullptr;
    status.inputs = nullptr;
    status.picture = std::move(picture);
  });
}

} // namespace player
