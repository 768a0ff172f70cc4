// The registry's rights and requests: roles and rights set by the host, the guest's role
// and pointing requests with their answers, and the guest's own input switches.
#include "guest/guest_session.h"

namespace guest_session {

namespace {

// A request that went to the host less than this long ago is refused.
constexpr std::chrono::microseconds request_interval{10'000'000};

bool covers(const permissions_t& p, role_e role) {
  switch (role) {
  case role_e::controller:
    return p.gamepad && (p.keyboard_as_controller || p.keyboard);
  case role_e::keyboard_mouse:
    return p.gamepad && p.keyboard && p.mouse;
  case role_e::watch:
    break;
  }
  return true;
}

// Rights set from outside answer the pending requests they cover or do not cover.
void apply_rights(guest_t& g, const permissions_t& permissions) {
  const auto level = level_of(permissions);
  if (g.request_pending) {
    g.request_answer =
        level >= g.request_role ? request_answer_e::granted : request_answer_e::denied;
    g.request_pending = false;
  }
  if (g.point_draw_pending && permissions.point_draw) {
    g.point_draw_pending = false;
    g.point_draw_answer = request_answer_e::granted;
  } else if (!permissions.point_draw && g.point_draw_answer == request_answer_e::granted) {
    g.point_draw_answer = request_answer_e::none;
  }
  g.permissions = permissions;
  g.role = level;
}

} // namespace

bool registry_t::set_role(const std::string& id, role_e role) {
  return change(id, true, true, [&](guest_t& g) {
    apply_rights(g, with_input(g.permissions, preset(role)));
    return true;
  });
}

bool registry_t::set_permissions(const std::string& id, const permissions_t& permissions) {
  return change(id, true, true, [&](guest_t& g) {
    apply_rights(g, permissions);
    return true;
  });
}

bool registry_t::set_rewind_rights(const std::string& id, std::optional<bool> rewind,
                                   std::optional<bool> clip) {
  return change(id, true, true, [&](guest_t& g) {
    g.rewind = rewind.value_or(g.rewind);
    g.clip = clip.value_or(g.clip);
    return true;
  });
}

bool registry_t::set_self_off(const std::string& id, std::optional<bool> gamepad_off,
                              std::optional<bool> keyboard_mouse_off) {
  return change(id, true, true, [&](guest_t& g) {
    g.self_off.gamepad = gamepad_off.value_or(g.self_off.gamepad);
    g.self_off.keyboard_mouse = keyboard_mouse_off.value_or(g.self_off.keyboard_mouse);
    return true;
  });
}

request_result_e registry_t::request_role(const std::string& id, role_e role, time_point_t now) {
  auto result = request_result_e::not_admitted;
  {
    std::lock_guard lg{mutex_};
    auto* g = find_locked(id);
    if (!g || g->state != state_e::admitted) {
      return result;
    }
    if (role != role_e::watch && !covers(g->permissions, role)) {
      if (g->last_request_at && now - *g->last_request_at < request_interval) {
        return request_result_e::rate_limited;
      }
      g->last_request_at = now;
      g->request_role = role;
      g->request_since = now;
      g->request_pending = true;
      g->request_answer = request_answer_e::none;
      result = request_result_e::pending;
    } else {
      // A covered request also resets custom rights to the role's preset.
      g->role = role;
      g->permissions = with_input(g->permissions, preset(role));
      g->request_pending = false;
      result = request_result_e::applied;
    }
  }
  notify();
  return result;
}

bool registry_t::ask_point_draw(const std::string& id, time_point_t now) {
  return change(id, true, true, [&](guest_t& g) {
    g.point_draw_pending = true;
    g.point_draw_asked_at = now;
    g.point_draw_answer = request_answer_e::none;
    return true;
  });
}

bool registry_t::deny_point_draw(const std::string& id) {
  return change(id, false, true, [](guest_t& g) {
    if (!g.point_draw_pending) {
      return false;
    }
    g.point_draw_pending = false;
    g.point_draw_answer = request_answer_e::denied;
    return true;
  });
}

bool registry_t::grant_request(const std::string& id) {
  return change(id, false, true, [](guest_t& g) {
    if (!g.request_pending) {
      return false;
    }
    g.role = g.request_role;
    g.permissions = with_input(g.permissions, preset(g.request_role));
    g.request_pending = false;
    g.request_answer = request_answer_e::granted;
    return true;
  });
}

bool registry_t::deny_request(const std::string& id) {
  return change(id, false, true, [](guest_t& g) {
    if (!g.request_pending) {
      return false;
    }
    g.request_pending = false;
    g.request_answer = request_answer_e::denied;
    return true;
  });
}

} // namespace guest_session
