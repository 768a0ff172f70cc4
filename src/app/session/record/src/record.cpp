#include "session/record.h"

#include "shell/push.h"
#include "shell/shell.h"
#include "webshell/app.h"
#include "webshell/runtime.h"

#include <utility>

namespace session {
namespace {

using nlohmann::json;

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

} // namespace

std::string_view entry_word(EntryKind entry) {
  switch (entry) {
  case EntryKind::own:
    return "own";
  case EntryKind::by_friend:
    return "friend";
  case EntryKind::id:
    return "id";
  case EntryKind::invite:
    return "invite";
  case EntryKind::room:
    return "room";
  case EntryKind::link:
    return "link";
  }
  return "own";
}

ConnectStatus ConnectStatus::make(std::string computer_id, std::string name, EntryKind entry,
                                  std::string phase, std::optional<std::string> message) {
  ConnectStatus status;
  status.computer_id = std::move(computer_id);
  status.name = std::move(name);
  status.entry = entry;
  status.phase = std::move(phase);
  status.message = std::move(message);
  return status;
}

json ConnectStatus::to_json() const {
  // nlohmann's object keeps its keys in ascending byte order.
  json card = json::object();
  card["again"] = again;
  card["computer_id"] = computer_id;
  card["detail"] = text_or_null(detail);
  card["entry"] = std::string{entry_word(entry)};
  card["inputs"] = inputs;
  card["marks"] = marks;
  card["message"] = text_or_null(message);
  card["mode"] = text_or_null(mode);
  card["name"] = name;
  card["phase"] = phase;
  card["picture"] = picture;
  card["player"] = player ? json(*player ? "classic" : "kestrove") : json(nullptr);
  card["quality_error"] = quality_error;
  card["quality_pending"] = quality_pending;
  card["reason"] = text_or_null(reason);
  card["reason_code"] = text_or_null(reason_code);
  card["retry"] = retry;
  card["retrying"] = retrying;
  card["stats"] = stats;
  card["stats_on"] = stats_on;
  card["switched"] = text_or_null(switched);
  card["view"] = text_or_null(view);
  card["view_choice"] = text_or_null(view_choice);
  card["view_only"] = view_only;
  return card;
}

void Session::raise_ended() {
  {
    std::lock_guard lock(m_ended_mutex);
    m_ended = true;
  }
  m_ended_wake.notify_all();
}

bool Session::is_cancelled() const {
  std::lock_guard lock(m_ended_mutex);
  return m_ended;
}

bool Session::wait_ended_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(m_ended_mutex);
  return m_ended_wake.wait_until(lock, deadline, [this] { return m_ended; });
}

std::shared_ptr<Session> Sessions::current() const {
  std::lock_guard lock(m_mutex);
  return m_current;
}

std::shared_ptr<Session> Sessions::begin(StartRequest request, bool again) {
  std::lock_guard lock(m_mutex);
  if (m_current) {
    return nullptr;
  }
  auto status = ConnectStatus::make(request.computer_id, request.name, request.entry,
                                    "connecting", "Joining…");
  status.again = again;
  auto session = std::make_shared<Session>(m_next_id.fetch_add(1), std::move(request));
  session->status.set(std::move(status));
  m_current = session;
  return session;
}

bool Sessions::clear_if_current(const Session& session, const std::function<void()>& publish) {
  std::lock_guard lock(m_mutex);
  if (!m_current || m_current->id != session.id) {
    return false;
  }
  if (publish) {
    publish();
  }
  m_current.reset();
  return true;
}

bool Sessions::publish_if_current(const Session& session, const std::function<void()>& publish) {
  std::lock_guard lock(m_mutex);
  if (!m_current || m_current->id != session.id) {
    return false;
  }
  publish();
  return true;
}

bool Sessions::is_current(const Session& session) const {
  std::lock_guard lock(m_mutex);
  return m_current && m_current->id == session.id;
}

void report_if_current(const webshell::App& app, const Session& session,
                       const ConnectStatus& status) {
  const auto sessions = app.state<Sessions>();
  if (!sessions) {
    return;
  }
  // Stored while the session is known current: a card checked first and stored after the
  // session ended would outlive it (a status line racing the cancel).
  auto card = status.to_json();
  const auto shell = app.state<shell::Shell>();
  const bool current = sessions->publish_if_current(session, [&] {
    if (shell) {
      shell->set_connect_card(std::move(card));
    }
  });
  if (current) {
    shell::push_state(app);
  }
}

void finish(const webshell::App& app, Session& session, std::optional<ConnectStatus> final_status) {
  session.raise_ended();
  const auto sessions = app.state<Sessions>();
  if (!sessions) {
    return;
  }
  auto card = final_status ? final_status->to_json() : json(nullptr);
  const auto shell = app.state<shell::Shell>();
  const bool current = sessions->clear_if_current(session, [&] {
    if (shell) {
      shell->set_connect_card(std::move(card));
    }
  });
  if (current) {
    shell::push_state(app); // else a newer session owns the card
  }
}

std::optional<std::string> connect_mode(const Session& session) {
  return session.status.with([](const ConnectStatus& status) { return status.mode; });
}

void update_card(const webshell::App& app, Session& session,
                 const std::function<void(ConnectStatus&)>& change) {
  const auto copy = session.status.with([&](ConnectStatus& status) {
    change(status);
    return status;
  });
  report_if_current(app, session, copy);
}

std::string_view switched_text(std::uint8_t reason) {
  switch (reason) {
  case 0:
    return "Kestrove Player stopped unexpectedly";
  case 1:
    return "its video decoder or display failed";
  case 2:
    return "it couldn't start the stream";
  case 3:
    return "no picture in 8 s";
  default:
    return "Kestrove Player stopped unexpectedly";
  }
}

ConnectStatus set_switched(Session& session, std::uint8_t reason) {
  return session.status.with([&](ConnectStatus& status) {
    status.switched = std::string{switched_text(reason)};
    return status;
  });
}

void set_view_choice(const webshell::App& app, Session& session, std::string choice) {
  update_card(app, session, [&](ConnectStatus& status) { status.view_choice = std::move(choice); });
}

void leave(const webshell::App& app, Session& session) {
  const auto label = session.browser_window.with([](auto& window) { return std::exchange(window, {}); });
  if (label) {
    app.run_on_main_sync([&] {
      if (auto window = app.get_window(*label)) {
        window->close();
      }
    });
  }
  // Taken out so that the host hears the leave once; the request waits on the network, so it
  // runs on a blocking worker, never on the caller's thread (the page's commands call this).
  auto release = session.release_guest.with([](auto& hook) { return std::exchange(hook, {}); });
  if (release) {
    (void)webshell::runtime::spawn_blocking(std::move(release));
  }
}

} // namespace session
