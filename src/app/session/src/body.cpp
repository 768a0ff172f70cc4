#include "session/browser_reasons.h"
#include "session/play.h"

#include "shell/shell.h"

#include <utility>

namespace session {
namespace {

BodyParts parts_of(const webshell::App& app) {
  const auto parts = app.state<BodyParts>();
  return parts ? *parts : BodyParts{};
}

void open_browser(const webshell::App& app, const BodyParts& parts,
                  const std::shared_ptr<Session>& session, std::uint8_t reason, std::string detail) {
  if (parts.browser_view) {
    parts.browser_view(app, session, reason, std::move(detail));
  } else {
    show_browser_reason(app, *session, reason, std::move(detail));
  }
}

// The browser view's reason when the availability leaves no player; none when one can play.
std::optional<StartFailure> unavailable(const PlayerIdentity& identity) {
  switch (identity.availability) {
  case Availability::off:
    return StartFailure{reason_off, "Kestrove Player is turned off in Settings → Client."};
  case Availability::missing:
    return StartFailure{reason_missing, "Kestrove Player isn't installed next to the app."};
  case Availability::no_identity:
    return StartFailure{reason_identity, "Kestrove Player couldn't create its identity."};
  case Availability::ready:
    if (identity.cert_pem.empty()) {
      return StartFailure{reason_identity, "Kestrove Player couldn't create its identity."};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Lets session::leave reach the host once the guest is admitted; a session ended before the
// hook was in place leaves at once.
void keep_leave_request(Session& session) {
  const auto slot = session.guest.get();
  const auto client = session.request.client;
  if (!slot || !client) {
    return;
  }
  session.release_guest.set([client, slot] { leave_request(*client, *slot); });
  if (session.is_cancelled()) {
    if (auto release = session.release_guest.with([](auto& hook) { return std::exchange(hook, {}); })) {
      release();
    }
  }
}

} // namespace

void show_browser_reason(const webshell::App& app, Session& session, std::uint8_t reason,
                         std::string detail) {
  update_card(app, session, [&](ConnectStatus& card) {
    card.phase = "playing";
    card.message.reset();
    card.mode = "browser";
    card.reason = std::string{reason_text(reason)};
    card.reason_code = std::string{reason_code(reason)};
    card.detail = std::move(detail);
    card.retry = reason_retry(reason);
    card.retrying = false;
  });
}

// The browser view's retry: the player identity asked anew, then play for the same guest.
void install_retry(const std::shared_ptr<Session>& session) {
  // Weak: the session holds its own hook.
  std::weak_ptr<Session> weak = session;
  session->retry_in_player.set(
      [weak](const webshell::App& app,
             Session&) -> std::optional<std::pair<std::uint8_t, std::string>> {
        const auto held = weak.lock();
        if (!held) {
          return std::nullopt;
        }
        const auto identity = player_identity(app);
        if (auto reason = unavailable(identity)) {
          return std::pair{reason->kind, std::move(reason->detail)};
        }
        auto result = play(app, held, identity);
        if (auto* failure = std::get_if<StartFailure>(&result)) {
          return std::pair{failure->kind, std::move(failure->detail)};
        }
        end_after_play(app, *held, std::get<PlayEnd>(result));
        return std::nullopt;
      });
}

void run(const webshell::App& app, const std::shared_ptr<Session>& session,
         const PlayerIdentity& identity) {
  const auto parts = parts_of(app);
  install_retry(session);
  if (session->request.entry == EntryKind::room) {
    // Rooms play in the browser; this app never joins them as a guest.
    open_browser(app, parts, session, reason_room, "A browser share plays in the browser view.");
    return;
  }
  // The account's name is known only when signed in, which the app isn't here.
  const std::string shown_name = display_name();
  if (!join(app, *session, shown_name, parts.clock)) {
    return;
  }
  keep_leave_request(*session);
  if (session->is_cancelled()) {
    return;
  }
  if (parts.status_watch) {
    parts.status_watch(app, session);
  }
  if (auto reason = unavailable(identity)) {
    open_browser(app, parts, session, reason->kind, std::move(reason->detail));
    return;
  }
  auto result = play(app, session, identity);
  if (auto* failure = std::get_if<StartFailure>(&result)) {
    open_browser(app, parts, session, failure->kind, std::move(failure->detail));
    return;
  }
  end_after_play(app, *session, std::get<PlayEnd>(result));
}

void end_after_play(const webshell::App& app, Session& session, const PlayEnd& end) {
  if (session.is_cancelled()) {
    return;
  }
  leave(app, session);
  if (end.kind == player::OutcomeKind::normal) {
    if (const auto shell = app.state<shell::Shell>()) {
      shell->add_toast(end.message, "info");
    }
    finish(app, session, std::nullopt);
    return;
  }
  fail(app, session, end.message);
}

void fail(const webshell::App& app, Session& session, const std::string& message) {
  auto card = session.status.with([&](ConnectStatus& status) {
    status.phase = "failed";
    status.message = message;
    status.mode.reset();
    status.stats = nullptr;
    return status;
  });
  finish(app, session, std::move(card));
}

} // namespace session
