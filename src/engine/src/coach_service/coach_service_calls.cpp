// The coach service's operations on the hub: participants, their messages, the settings, the
// host's drawing and the local API's lookups. Each follows the call pattern of drive().
#include <string>

#include "coach/coach_wire.h"
#include "coach_service/coach_service.h"
#include "coach_service/coach_service_calls.h"
#include "coach_service/coach_service_state.h"

namespace coach {
namespace service {

std::optional<std::uint8_t> join_locked(state_t& s, const identity_t& identity, link_t link,
                                        sink_t sink, time_point_t now, std::vector<out_t>& out) {
  if (!link.may_view && s.hooks.may_view) {
    // Asks the hook as installed when it is called, so a later set_rewind_hooks applies.
    link.may_view = [key = identity.key](std::uint64_t moment_us) {
      auto& st = state();
      return st.hooks.may_view && st.hooks.may_view(key, moment_us);
    };
  }
  const auto id = s.hub.join(identity, std::move(link), now, out);
  if (id) {
    s.sinks[*id] = std::move(sink);
  }
  return id;
}

void receive_locked(state_t& s, std::uint8_t id, std::uint16_t type,
                    std::span<const std::uint8_t> bytes, time_point_t now,
                    std::vector<out_t>& out) {
  switch (type) {
  case message_type::pointer:
    s.hub.on_pointer(id, bytes, now, out);
    break;
  case message_type::ink:
    s.hub.on_ink(id, bytes, now, out);
    break;
  case message_type::mode:
    s.hub.on_mode(id, bytes, now, out);
    break;
  case message_type::request:
    if (parse_request(bytes)) {
      s.hub.request_draw(id, now, out);
    }
    break;
  default:
    break;
  }
}

std::pair<std::map<std::uint8_t, sink_t>::node_type, deliveries_t> leave_locked(
    state_t& s, std::uint8_t id) {
  std::vector<out_t> out;
  s.hub.leave(id, std::chrono::steady_clock::now(), out);
  auto gone = s.sinks.extract(id);
  return {std::move(gone), route(s, out)};
}

} // namespace service

using service::drive;
using service::state_t;

std::optional<std::uint8_t> join(const identity_t& identity, link_t link, send_fn_t send) {
  return drive([&](state_t& s, time_point_t now, std::vector<out_t>& out) {
    return service::join_locked(s, identity, std::move(link), {std::move(send), nullptr}, now,
                                out);
  });
}

void update(std::uint8_t id, const identity_t& identity) {
  drive([&](state_t& s, time_point_t now, std::vector<out_t>& out) {
    s.hub.update(id, identity, now, out);
  });
}

void leave(std::uint8_t id) {
  auto& s = service::state();
  std::unique_lock ul{s.mutex};
  auto [gone, deliveries] = service::leave_locked(s, id);
  ul.unlock();
  // The leaver's send function is released here, without the lock.
  gone = {};
  service::deliver(deliveries);
}

void receive(std::uint8_t id, std::uint16_t type, std::span<const std::uint8_t> bytes) {
  drive([&](state_t& s, time_point_t now, std::vector<out_t>& out) {
    service::receive_locked(s, id, type, bytes, now, out);
  });
}

void set_hidden(std::uint8_t id, bool hidden) {
  auto& s = service::state();
  std::lock_guard lg{s.mutex};
  s.hub.set_hidden(id, hidden);
}

namespace service {

bool active_now() {
  auto& s = state();
  std::lock_guard lg{s.mutex};
  return s.running && !s.sinks.empty() && s.hub.settings().mode != mode_e::off;
}

settings_t settings_now() {
  auto& s = state();
  std::lock_guard lg{s.mutex};
  return s.hub.settings();
}

void set_settings_now(const settings_t& settings) {
  drive([&](state_t& s, time_point_t now, std::vector<out_t>& out) {
    s.hub.set_settings(settings, now, out);
  });
  if (settings.mode == mode_e::off || !settings.host_screen) {
    set_host_draw_now(false);
  }
}

void clear_all_now() {
  drive([](state_t& s, time_point_t now, std::vector<out_t>& out) { s.hub.clear_all(now, out); });
}

status_t status_now() {
  auto& s = state();
  std::lock_guard lg{s.mutex};
  return {.host_screen_supported = s.host_screen_supported,
          .drawing = s.drawing,
          .marking = s.hub.marking()};
}

std::optional<person_t> person_now(const std::string& key) {
  auto& s = state();
  std::lock_guard lg{s.mutex};
  return s.hub.person(key);
}

std::optional<person_t> guest_person_now(std::string_view guest_id, std::string_view player_id) {
  auto& s = state();
  std::lock_guard lg{s.mutex};
  if (!player_id.empty()) {
    if (auto found = s.hub.person(player_key(player_id))) {
      return found;
    }
  }
  return s.hub.person(browser_key(guest_id));
}

std::uint8_t request_draw_now(const std::string& key) {
  return drive([&](state_t& s, time_point_t now, std::vector<out_t>& out) {
    const auto id = s.hub.id_of(key);
    return id ? s.hub.request_draw(*id, now, out) : request_result::refused;
  });
}

void clear_guest_request_now(std::string_view guest_id, std::string_view player_id) {
  drive([&](state_t& s, time_point_t now, std::vector<out_t>& out) {
    if (const auto id = s.hub.id_of(browser_key(guest_id))) {
      s.hub.clear_request(*id, now, out);
    }
    if (player_id.empty()) {
      return;
    }
    if (const auto id = s.hub.id_of(player_key(player_id))) {
      s.hub.clear_request(*id, now, out);
    }
  });
}

} // namespace service
} // namespace coach
