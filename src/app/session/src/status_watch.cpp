#include "session/status_watch.h"

#include "logging/logging.h"
#include "player/picture.h"
#include "session/browser_view.h"
#include "session/guest_join.h"
#include "shell/shell.h"
#include "webshell/runtime.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace session {
namespace {

using json = nlohmann::json;

bool same_limits(const PictureLimits& a, const PictureLimits& b) {
  return a.max_height == b.max_height && a.max_fps == b.max_fps && a.native_width == b.native_width &&
         a.native_height == b.native_height && a.native_fps == b.native_fps;
}

// Pauses for the round's time, cut short by the read-now signal; true when the session ended.
bool wait_round(Session& session) {
  const bool fast = session.stats_on && connect_mode(session) == "browser";
  const auto deadline = std::chrono::steady_clock::now() + (fast ? watch_stats_pause : watch_pause);
  // The ended signal and the read-now signal are separate: look at the first in short slices.
  while (!session.is_cancelled()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    if (session.read_now.wait_until(std::min(deadline, now + std::chrono::milliseconds{100}))) {
      return session.is_cancelled();
    }
  }
  return true;
}

std::string ended_text(const json& reason) {
  if (reason == "left") {
    return "Disconnected.";
  }
  if (reason == "kicked") {
    return "The host removed you.";
  }
  return "The host ended the session.";
}

// The host ended the guest while the browser view plays: a toast, and the session goes.
void end_by_host(const webshell::App& app, Session& session, const json& status) {
  const auto reason = status.contains("reason") ? status["reason"] : json(nullptr);
  logging::Logger{"session"}.info("session " + std::string{entry_word(session.request.entry)} +
                                  ": guest ended (" + (reason.is_string() ? reason.get<std::string>() : "?") + ")");
  if (const auto shell = app.state<shell::Shell>()) {
    shell->add_toast(ended_text(reason), "info");
  }
  session.browser_window.set(std::nullopt);
  finish(app, session, std::nullopt);
}

// What the card shows from the status; reported only when it changed.
void refresh(const webshell::App& app, Session& session, const json& status) {
  const auto limits = picture_limits(status);
  const auto caps = encoder_caps(status);
  const bool limits_changed = !same_limits(session.picture_limits.get(), limits);
  const bool caps_changed = !(session.encoder_caps.get() == caps);
  if (limits_changed) {
    session.picture_limits.set(limits);
  }
  if (caps_changed) {
    session.encoder_caps.set(caps);
  }
  const auto options = limits_changed || caps_changed ? std::optional{picture_options(session)} : std::nullopt;
  const bool read_only = view_only(status);
  const bool browser_stats_on = session.stats_on;
  auto changed = session.status.with([&](ConnectStatus& card) -> std::optional<ConnectStatus> {
    const auto before = card.to_json();
    if (options && card.picture.is_object()) {
      card.picture["options"] = *options;
    }
    card.view_only = read_only;
    if (browser_stats_on && card.mode == "browser") {
      card.stats = browser_stats(status);
    }
    if (card.to_json() == before) {
      return std::nullopt;
    }
    return card;
  });
  if (changed) {
    report_if_current(app, session, *changed);
  }
}

} // namespace

void watch_guest(const webshell::App& app, const std::shared_ptr<Session>& session) {
  const auto slot = session->guest.get();
  if (!slot || !session->request.client) {
    return;
  }
  while (!wait_round(*session)) {
    auto read = guest_status(*session->request.client, *slot);
    if (std::holds_alternative<std::string>(read)) {
      continue; // a failed read only skips this round
    }
    if (session->is_cancelled()) {
      return;
    }
    const auto& status = std::get<json>(read);
    if (status.is_object() && status.value("state", json(nullptr)) == "ended") {
      // The player's run reports its own end.
      if (connect_mode(*session) != "browser" || session->starting) {
        continue;
      }
      end_by_host(app, *session, status);
      return;
    }
    refresh(app, *session, status);
  }
}

std::optional<std::string> connect_stats(const webshell::App& app, bool on) {
  const auto sessions = app.state<Sessions>();
  const auto current = sessions ? sessions->current() : nullptr;
  if (!current) {
    return "You're not playing right now.";
  }
  current->stats_on = on;
  update_card(app, *current, [on](ConnectStatus& card) {
    card.stats_on = on;
    card.stats = nullptr;
  });
  if (on) {
    current->read_now.notify();
  }
  return std::nullopt;
}

void spawn_guest_watch(const webshell::App& app, std::shared_ptr<Session> session) {
  (void)webshell::runtime::spawn_blocking([app, session = std::move(session)] { watch_guest(app, session); });
}

} // namespace session
