#include "session/browser_view.h"

#include "cloud/cloud.h"
#include "logging/logging.h"
#include "player/picture.h"
#include "session/browser_reasons.h"
#include "session/view_address.h"
#include "shell/join_window.h"
#include "shell/player_prefs.h"
#include "shell/shell.h"
#include "tls/fingerprint.h"
#include "webshell/runtime.h"

#include <cmath>
#include <utility>

namespace session {
namespace {

using json = nlohmann::json;

const logging::Logger& log() {
  static const logging::Logger logger{"session"};
  return logger;
}

std::string prefix(const Session& session) {
  return "session " + std::string{entry_word(session.request.entry)} + ": ";
}

constexpr std::string_view bad_address_text = "Kestrove Cloud sent a bad address.";

// The reason fields of the card for `reason`.
void set_reason(ConnectStatus& card, std::uint8_t reason, const std::string& detail) {
  card.reason = std::string{reason_text(reason)};
  card.reason_code = std::string{reason_code(reason)};
  card.detail = detail.empty() ? std::nullopt : std::optional{detail};
  card.retry = reason_retry(reason);
  card.retrying = false;
}

// The index of the card's current reason ("start" when it names none).
std::uint8_t current_reason(const ConnectStatus& card) {
  for (std::uint8_t i = 0; i < browser_reasons.size(); ++i) {
    if (card.reason_code == browser_reasons[i].code) {
      return i;
    }
  }
  return reason_start;
}

// The host's own viewer page with this guest's query, pinned as the session is.
webshell::Result<std::string> open_host_view(const webshell::App& app, const Session& session) {
  const auto& location = session.request.view.address;
  auto address = parse_view_address(location.empty() ? session.request.viewer_base : location);
  if (!address) {
    return webshell::Result<std::string>::fail("That viewer address isn't a URL.");
  }
  auto query = viewer_query(app, session);
  if (!query) {
    return query;
  }
  address->query = *query.value;
  shell::JoinTarget target;
  target.viewer_url = address->text();
  target.host = address->host;
  target.port = address->port_or_default();
  if (session.request.pin) {
    target.digest = tls::Fingerprint{*session.request.pin};
  }
  return shell::open_join_window(app, target);
}

webshell::Result<std::string> open_view(const webshell::App& app, const Session& session) {
  const auto& location = session.request.view;
  switch (location.kind) {
  case ViewLocation::Kind::host:
    return open_host_view(app, session);
  case ViewLocation::Kind::cloud_page: {
    const auto page = parse_view_address(location.address);
    if (!page) {
      return webshell::Result<std::string>::fail(std::string{bad_address_text});
    }
    auto query = viewer_query(app, session);
    if (!query) {
      return query;
    }
    return open_cloud_view(app, join_view(*page).text(), *query.value);
  }
  case ViewLocation::Kind::room: {
    const auto room = parse_view_address(location.address);
    return open_cloud_view(app, location.address, room && room->query ? *room->query : std::string{});
  }
  }
  return webshell::Result<std::string>::fail(std::string{bad_address_text});
}

// The session fails with `message`: the card stays with phase "failed".
void fail_with(const webshell::App& app, Session& session, const std::string& message) {
  auto card = session.status.with([&](ConnectStatus& status) {
    status.phase = "failed";
    status.message = message;
    return status;
  });
  finish(app, session, std::move(card));
}

json copied_member(const json& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto found = object.find(key);
  return found == object.end() ? json(nullptr) : *found;
}

json text_or_null(const json& value) { return value.is_string() ? value : json(nullptr); }

} // namespace

webshell::Result<std::string> viewer_query(const webshell::App& app, const Session& session) {
  const auto slot = session.guest.get();
  if (!slot) {
    return webshell::Result<std::string>::fail("Not joined.");
  }
  const auto prefs = prefs_for_host(app, session.request);
  std::string query = "s=" + form_encode(slot->session_token) + "&g=" + form_encode(slot->guest_id);
  const auto add = [&query](std::string_view name, std::string_view value) {
    query += "&" + std::string{name} + "=" + form_encode(value);
  };
  add("goal", prefs.goal);
  if (prefs.resolution != "auto" && shell::valid_resolution(prefs.resolution)) {
    add("res", prefs.resolution);
  }
  if (prefs.rate != "auto" && shell::valid_rate(prefs.rate)) {
    add("rate", prefs.rate);
  }
  if (prefs.bitrate_kbps != 0) {
    add("quality", "fixed");
    add("bitrate_kbps", std::to_string(prefs.bitrate_kbps));
  }
  add("codec", prefs.codec);
  add("view", prefs.view == "fill" ? "fill" : "fit");
  if (prefs.warp) {
    add("warp", "auto");
  }
  return webshell::Result<std::string>::ok(std::move(query));
}

webshell::Result<std::string> open_cloud_view(const webshell::App& app, const std::string& address,
                                              const std::string& query) {
  auto parsed = parse_view_address(address);
  if (!parsed) {
    return webshell::Result<std::string>::fail(std::string{bad_address_text});
  }
  const auto cloud = app.state<cloud::Cloud>();
  const auto own = parse_view_address(cloud ? cloud->base_url() : std::string{cloud::default_url});
  if (parsed->scheme != "https" || !own || parsed->host != own->host) {
    return webshell::Result<std::string>::fail("Kestrove Cloud sent an address on another site.");
  }
  parsed->query = query;
  shell::JoinTarget target;
  target.viewer_url = parsed->text();
  target.host = parsed->host;
  target.port = parsed->port_or_default();
  return shell::open_join_window(app, target);
}

void open_browser_view(const webshell::App& app, Session& session, std::uint8_t reason,
                       const std::string& detail) {
  if (session.is_cancelled()) {
    return;
  }
  log().info(prefix(session) + "browser view for " + session.request.name + " (" +
             std::string{reason_code(reason)} + "): " + detail);
  auto opened = open_view(app, session);
  if (!opened) {
    leave(app, session);
    fail_with(app, session, opened.error);
    return;
  }
  session.browser_window.set(std::move(opened.value));
  update_card(app, session, [&](ConnectStatus& card) {
    card.phase = "playing";
    card.message.reset();
    card.mode = "browser";
    set_reason(card, reason, detail);
    card.view.reset();
    card.stats = nullptr;
  });
}

json browser_stats(const json& status) {
  const auto stream = copied_member(status, "stream");
  if (!stream.is_object()) {
    return nullptr;
  }
  const auto number = [](const json& value) { return value.is_number() ? value : json(nullptr); };
  json stats = json::object();
  stats["width"] = number(copied_member(stream, "width"));
  stats["height"] = number(copied_member(stream, "height"));
  stats["fps"] = number(copied_member(stream, "fps"));
  auto kbps = copied_member(stream, "bitrate_kbps");
  if (!kbps.is_number()) {
    kbps = copied_member(status, "bitrate_kbps");
  }
  stats["mbps"] = kbps.is_number() ? json(std::round(kbps.get<double>() / 100.0) / 10.0) : json(nullptr);
  stats["rtt_ms"] = number(copied_member(status, "rtt_ms"));
  const auto target = copied_member(stream, "target");
  const auto height = copied_member(target, "height");
  if (height.is_number_unsigned() || (height.is_number_integer() && height.get<std::int64_t>() >= 0)) {
    stats["target"] = {{"fps", copied_member(target, "fps")},
                       {"height", copied_member(target, "height")},
                       {"kbps", copied_member(target, "kbps")}};
  } else {
    stats["target"] = nullptr;
  }
  stats["limit"] = text_or_null(copied_member(stream, "limit"));
  stats["limit_detail"] = nullptr;
  stats["goal"] = text_or_null(copied_member(stream, "goal"));
  stats["goal_source"] = nullptr;
  return stats;
}

void mark_retrying(const webshell::App& app, Session& session) {
  update_card(app, session, [](ConnectStatus& card) { card.retrying = true; });
}

void retry_player(const webshell::App& app, const std::shared_ptr<Session>& session) {
  std::optional<std::pair<std::uint8_t, std::string>> still;
  if (session->request.entry == EntryKind::room) {
    still.emplace(reason_room, "A browser share plays in the browser view.");
  } else if (const auto retry = session->retry_in_player.get()) {
    still = retry(app, *session);
  } else {
    // No player road is installed for this session: the browser view stays as it is.
    still = session->status.with([](const ConnectStatus& card) {
      return std::pair{current_reason(card), card.detail.value_or("")};
    });
  }
  if (!still || session->is_cancelled()) {
    return;
  }
  const auto& [reason, detail] = *still;
  log().info(prefix(*session) + "still the browser view (" + std::string{reason_code(reason)} + "): " + detail);
  update_card(app, *session, [&](ConnectStatus& card) { set_reason(card, reason, detail); });
}

std::optional<std::string> connect_retry_player(const webshell::App& app) {
  const auto sessions = app.state<Sessions>();
  const auto current = sessions ? sessions->current() : nullptr;
  if (!current || current->request.entry == EntryKind::room || connect_mode(*current) != "browser") {
    return "Nothing is playing in the browser view.";
  }
  if (current->is_cancelled()) {
    return std::nullopt;
  }
  mark_retrying(app, *current);
  log().info(prefix(*current) + "retry in Kestrove Player");
  webshell::runtime::spawn([app, current] { retry_player(app, current); });
  return std::nullopt;
}

void browser_view_closed(const webshell::App& app, Session& session) {
  session.browser_window.set(std::nullopt);
  finish(app, session, std::nullopt);
  session.control->send_quit();
  leave(app, session);
}

} // namespace session
